#include "pellard/widgets/programPictures.h"

#include "pellard/widgets/browserToolbar.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "uiLib/resourceTable.h"
#include "users/systemFolders.h"
#include "xlog/messageLog.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <set>

namespace {

constexpr const char* kOwnPrefix = "rivno:";
constexpr const char* kUnreadCountPrefix = "rivno:unread-count:";

std::mutex gMutex;
std::string gFolder;  // empty: not chosen yet
std::map<std::string, QIcon> gIcons;
bool gThemeReady = false;
std::set<int32_t> gOffered;                  // bitmaps registerBitmap has seen
std::map<int32_t, std::string> gRegistered;  // and the bytes it put in the table

// Pictures are pixmaps, which only the GUI thread may make.
bool programPicturesOnGuiThread() { return qGuiApp && QThread::currentThread() == qGuiApp->thread(); }

// Pictures of commands: the freedesktop icon name where the naming
// standard has one, else our own drawing.
struct CommandPicture {
    int32_t command;
    const char* name;
};
const CommandPicture kCommandPictures[] = {
    // Channels
    {32847, "rivno:channel-new"},
    {33000, "package-x-generic"},
    {32828, "rivno:channel-update"},
    {33038, "view-refresh"},
    {32827, "document-properties"},
    {33048, "edit-delete"},
    {32845, "document-open"},
    {32858, "view-preview|document-preview"},
    {32963, "go-next"},
    {32952, "mail-mark-read"},
    {33041, "edit-clear-all|edit-clear"},
    {32831, "rivno:channel-root"},
    {33078, "rivno:channel-find"},
    // Print
    {57607, "document-print"},
    {57609, "document-print-preview"},
    // Tools
    {32835, "configure|preferences-system"},
    {32960, "bookmarks|bookmark-new"},
    {32962, "view-filter"},
    {32968, "view-statistics|x-office-document"},
    {33079, "accessories-text-editor|text-x-generic"},
    {33005, "tools|applications-utilities|system-run"},
    // Views
    {32803, "view-list-tree"},
    {32804, "view-history|text-x-generic"},
    {32805, "view-task|view-list-details"},
    // Search
    {32977, "edit-find"},
    {32976, "edit-find"},
    {33045, "rivno:agent-new"},
    {33046, "rivno:agent-match"},
    // Lists of the dialogs
    {32957, "list-add"},
    {33177, "edit-copy"},
    {32958, "edit-delete"},
    {32920, "go-up"},
    {32921, "go-down"},
    {32959, "document-properties"},
    // Browser bars
    {32909, "go-previous"},
    {32910, "go-next"},
    {33011, "process-stop"},
    {33012, "view-refresh"},
    {32915, "go-jump|media-playback-start"},
    {33200, "zoom-out"},
    {33211, "zoom-original"},
    {33201, "zoom-in"},
    {32996, "view-fullscreen"},
    {33013, "document-properties"},
    // The channel window's bar
    {33014, "view-preview|document-preview"},
    {33015, "rivno:channel-update"},
    {33016, "view-split-top-bottom|view-split-left-right"},
    {33017, "go-down"},
    {33018, "go-up"},
    {33053, "view-list-details|format-list-unordered"},
    {33124, "view-fullscreen"},
    // The tasks pane's menus: open, properties, update now.
    {33100, "document-open"},
    {33104, "document-open"},
    {33106, "document-open"},
    {33101, "document-properties"},
    {33105, "document-properties"},
    {33107, "document-properties"},
    {33108, "rivno:channel-update"},
    // Item filters
    {33165, "list-add"},
    {33166, "list-remove|edit-delete"},
    {33171, "list-add"},
    {33172, "list-remove|edit-delete"},
};

// Bitmaps that are image lists: every id of the group holds the same strip
// (the 32-bit and the 256-colour forms look alike here).
struct StripResource {
    std::vector<int32_t> ids;
    int width;
    int height;
    std::vector<std::string> names;  // empty name: a blank image
};

std::vector<std::string> treeImageNames() {
    std::vector<std::string> names = {"",
                                      "rivno:channel-root",
                                      "folder",
                                      "folder-open",
                                      "rivno:channel-new-content",
                                      "rivno:channel-error",
                                      "rivno:agent-match"};
    for (int n = 1; n <= 20; ++n) names.push_back(kUnreadCountPrefix + std::to_string(n));
    names.insert(names.end(), {"rivno:check-off", "rivno:check-on", "rivno:check-mixed"});
    return names;
}

const std::vector<StripResource>& stripResources() {
    static const std::vector<StripResource> strips = {
        // The channel trees: nothing, root, closed and open folder, new
        // content, error mode, search-agent match, unread 1 to 19 and 20
        // or more, check-box states.
        {{513, 514}, 16, 16, treeImageNames()},
        // The item rows: read, new, unread, new and unread with revisions,
        // search-agent match.
        {{253, 510},
         16,
         16,
         {"", "rivno:item-new", "rivno:item-unread", "rivno:item-new-revised", "rivno:item-unread-revised",
          "rivno:agent-match"}},
        // Status bar panes: feed found, updating, information.
        {{623, 624}, 12, 12, {"rivno:channel", "view-refresh", "dialog-information"}},
        // The logs' tabs: activity, errors.
        {{515, 516}, 16, 16, {"view-history|view-list-details", "dialog-warning"}},
        // The Control Center's tabs: My Channels, My Searches, Plugins.
        {{147, 525},
         16,
         16,
         {"rivno:channel-root", "rivno:agent-match", "preferences-plugin|plugins|application-x-addon"}},
        // The caption bar's feed-found mark.
        {{622, 526}, 16, 16, {"rivno:channel"}},
        // Buttons.
        {{635}, 16, 16, {"help-contents|help-about"}},
        {{587, 586}, 16, 16, {"internet-web-browser|applications-internet"}},
        {{659, 660}, 16, 16, {"document-open-folder|folder-open"}},
        {{692}, 16, 16, {"edit-select-all"}},
        {{693}, 16, 16, {"edit-select-all"}},
        {{694}, 16, 16, {"edit-select-none"}},
        {{695}, 16, 16, {"edit-select-none"}},
        {{534, 535}, 16, 16, {"document-properties"}},
        {{537, 536}, 16, 16, {"dialog-ok-apply|dialog-ok"}},
        {{575, 574}, 16, 16, {"help-about|dialog-information"}},
        {{608, 606}, 16, 16, {"edit-undo|document-revert"}},
        {{565, 564}, 16, 16, {"folder"}},
        {{691}, 24, 24, {"dialog-information"}},
        // The channel property sheet's pages: configuration, details,
        // (plug-in parameters), advanced, errors.
        {{504, 270},
         24,
         24,
         {"configure|preferences-system", "documentinfo|help-about", "preferences-other|configure", "dialog-warning"}},
        {{505, 276},
         24,
         24,
         {"configure|preferences-system", "documentinfo|help-about", "preferences-plugin|plugins|application-x-addon",
          "preferences-other|configure", "dialog-warning"}},
        // The channel hook sheet's pages: details, parameters, global, log.
        {{583, 582},
         24,
         24,
         {"documentinfo|help-about", "configure|preferences-system", "globe|applications-internet",
          "text-x-log|text-x-generic"}},
        // The plug-in sheet's pages: details (and parameters).
        {{527, 528}, 24, 24, {"documentinfo|help-about"}},
        {{532, 531}, 24, 24, {"documentinfo|help-about", "configure|preferences-system"}},
        // A plug-in page's Details and Global buttons.
        {{563, 562}, 16, 16, {"documentinfo|help-about", "globe|applications-internet"}},
        // Cleaning up channels: extend, keep, delete, and the channels in
        // error mode, with no recent content and expired.
        {{524, 523},
         16,
         16,
         {"appointment-new|view-calendar", "object-locked|emblem-locked", "edit-delete", "rivno:channel-error",
          "rivno:channel-stale", "rivno:channel-expired"}},
        // A channel window's Filters button, and its item pane button (the
        // second image).
        {{645, 644}, 16, 16, {"view-filter"}},
        {{377, 522}, 16, 16, {"view-preview", "view-split-top-bottom|view-split-left-right"}},
        // Feeds found on a page: check all, don't ask again, subscribe,
        // preview.
        {{576, 577}, 16, 16, {"edit-select-all", "dialog-cancel|process-stop", "rivno:channel-new", "view-preview"}},
        // A channel page's Show feed and Schedule buttons; Show last feed.
        {{561, 560}, 16, 16, {"rivno:channel", "view-calendar|appointment-new"}},
        {{567, 566}, 16, 16, {"rivno:channel"}},
        // The Processing button.
        {{553, 552}, 16, 16, {"run-build|system-run"}},
        // The application's logo.
        {{332}, 98, 98, {"rivno:app"}},
    };
    return strips;
}

// The program's tool bars and the high-colour bitmap of each.
struct ToolBarBitmaps {
    int32_t resource;
    int32_t highColour;
};
const ToolBarBitmaps kToolBarBitmaps[] = {
    {154, 487}, {482, 490}, {334, 488}, {129, 486}, {296, 489},
    {328, 494}, {432, 492}, {259, 491}, {636, 637}, {653, 654},
};

// The browser bars' bitmaps and the bar each belongs to.
struct BrowserBitmaps {
    int32_t bitmap;
    int32_t bar;
};
const BrowserBitmaps kBrowserBitmaps[] = {{333, 333}, {498, 333}, {330, 330}, {497, 330},
                                          {331, 331}, {329, 329}, {495, 329}};

// The icons of the dialogs.
struct IconResource {
    int32_t id;
    const char* name;
};
const IconResource kIconResources[] = {
    {605, "go-previous"},                                     // the hotkey table's assign button
    {634, "security-high|dialog-ok"},                         // safe feed content
    {646, "rivno:channel"},                                   // channel dialogs
    {647, "preferences-plugin|plugins|application-x-addon"},  // plug-in windows
    {674, "edit-delete"},                                     // deleting channels
    {540, "rivno:agent-new"},                                 // the search dialogs' new agent button
    {649, "edit-find"},                                       // searching with an agent's settings
    {696, "rivno:query-edit"},                                // editing a search query
};
constexpr int32_t kApplicationIcon = 128;
constexpr int32_t kFirstTrayFrame = 159, kTrayFrameCount = 30;
constexpr int32_t kWorkerAnimation = 679;
constexpr int32_t kBusyBars[] = {676, 677, 678};

QString programPicturesFolderPath() {
    if (gFolder.empty()) {
        const tools::DirPath install = users::getInstallFolder();
        gFolder = QDir(QString::fromStdString(install.str())).filePath(QStringLiteral("Resources/icons")).toStdString();
    }
    return QString::fromStdString(gFolder);
}

QString ownFile(const QString& name) {
    return QDir(programPicturesFolderPath()).filePath(name + QStringLiteral(".svg"));
}

QImage readSvg(QIODevice& device, QSize size) {
    QImageReader reader(&device, "svg");
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull()) return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// One of our drawings at a size; null when the file is missing or cannot
// be drawn (no SVG reader installed).
QImage renderOwn(const QString& name, QSize size) {
    QFile file(ownFile(name));
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    return readSvg(file, size);
}

QImage renderUnreadCount(int count, QSize size) {
    QFile file(ownFile(QStringLiteral("unread-count")));
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    QByteArray text = file.readAll();
    const bool many = count >= 20;
    text.replace("@COUNT@", many ? QByteArray("20+") : QByteArray::number(count));
    text.replace("@SIZE@", many ? QByteArray("6.5") : count >= 10 ? QByteArray("8") : QByteArray("9.5"));
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    return readSvg(buffer, size);
}

QIcon iconOfImages(const std::function<QImage(QSize)>& draw, std::initializer_list<int> sizes) {
    QIcon icon;
    for (int s : sizes) {
        QImage image = draw(QSize(s, s));
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// The application icon: the small drawing up to 24 pixels, where the
// large one's detail turns to mud.
QImage renderApplication(QSize size) {
    return renderOwn(size.width() <= 24 ? QStringLiteral("app/rivno-small") : QStringLiteral("app/rivno"), size);
}

// Frame i of the notification-area animation: the arcs brighten in turn,
// as if the channel were broadcasting, twice around the thirty frames.
QImage renderTrayFrame(int frame, QSize size) {
    QImage image = renderOwn(QStringLiteral("tray/base"), size);
    if (image.isNull()) return image;
    QPainter p(&image);
    const double phase = frame / 15.0;
    const QString arcs[] = {QStringLiteral("tray/arc-near"), QStringLiteral("tray/arc-far")};
    for (int k = 0; k < 2; ++k) {
        const double wave = std::cos(2 * std::numbers::pi * (phase - k * 0.25));
        p.setOpacity(0.3 + 0.7 * std::max(0.0, wave));
        p.drawImage(0, 0, renderOwn(arcs[k], size));
    }
    return image;
}

QImage blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A ring of twelve dots turns around the busy channel, the lit one leading
// a fading tail.
std::vector<QImage> workerFrames() {
    const QImage base = renderOwn(QStringLiteral("worker/base"), QSize(128, 128));
    const QImage dot = renderOwn(QStringLiteral("worker/dot"), QSize(12, 12));
    if (base.isNull() || dot.isNull()) return {};
    std::vector<QImage> frames;
    constexpr int kDots = 12;
    for (int frame = 0; frame < kDots; ++frame) {
        QImage image = base;
        QPainter p(&image);
        for (int j = 0; j < kDots; ++j) {
            const int behind = (frame - j + kDots) % kDots;
            p.setOpacity(behind < 6 ? 1.0 - behind * 0.15 : 0.1);
            const double angle = 2 * std::numbers::pi * j / kDots - std::numbers::pi / 2;
            p.drawImage(QPointF(64 + 48 * std::cos(angle) - 6, 64 + 48 * std::sin(angle) - 6), dot);
        }
        frames.push_back(image);
    }
    return frames;
}

// Eight dots in a row; a lit one runs along it with a short tail.
std::vector<QImage> busyBarFrames() {
    const QImage dot = renderOwn(QStringLiteral("worker/bar-dot"), QSize(10, 10));
    if (dot.isNull()) return {};
    std::vector<QImage> frames;
    constexpr int kDots = 8;
    for (int frame = 0; frame < kDots; ++frame) {
        QImage image = blank(QSize(80, 10));
        QPainter p(&image);
        for (int j = 0; j < kDots; ++j) {
            const int behind = (frame - j + kDots) % kDots;
            p.setOpacity(behind == 0 ? 1.0 : behind == 1 ? 0.6 : behind == 2 ? 0.35 : 0.12);
            p.drawImage(j * 10, 0, dot);
        }
        frames.push_back(image);
    }
    return frames;
}

QImage iconImage(const QIcon& icon, QSize size) {
    QImage cell = blank(size);
    if (icon.isNull()) return cell;
    const QPixmap pixmap = icon.pixmap(size, 1.0);
    QPainter p(&cell);
    p.drawPixmap((size.width() - pixmap.width()) / 2, (size.height() - pixmap.height()) / 2, pixmap);
    return cell;
}

std::string pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string stripBytes(const std::vector<QIcon>& icons, int width, int height) {
    if (icons.empty()) return {};
    QImage strip = blank(QSize(width * static_cast<int>(icons.size()), height));
    QPainter p(&strip);
    for (size_t i = 0; i < icons.size(); ++i)
        p.drawImage(static_cast<int>(i) * width, 0, iconImage(icons[i], QSize(width, height)));
    p.end();
    return pngBytes(strip);
}

std::string commandStrip(const std::vector<int32_t>& commands, int width, int height) {
    std::vector<QIcon> icons;
    for (int32_t command : commands)
        if (command != 0) icons.push_back(ProgramPictures::commandIcon(command));
    return stripBytes(icons, width, height);
}

std::string toolBarStrip(int32_t resourceId) {
    const std::shared_ptr<const ToolBarResource> resource = ToolBarResourceTable::instance().find(resourceId);
    if (!resource) return {};
    return commandStrip(resource->commands, resource->imageWidth, resource->imageHeight);
}

}  // namespace

void ProgramPictures::setFolder(const std::string& folder) {
    std::lock_guard lock(gMutex);
    gFolder = folder;
    gIcons.clear();
}

std::string ProgramPictures::folder() {
    std::lock_guard lock(gMutex);
    return programPicturesFolderPath().toStdString();
}

void ProgramPictures::prepareTheme() {
    if (gThemeReady) return;
    gThemeReady = true;
    // Qt looks in its own resources only unless a platform theme tells it
    // more: add the XDG data folders, where freedesktop desktops keep their
    // themes, so the offscreen and minimal platforms find them too.
    QStringList paths = QIcon::themeSearchPaths();
    const QString home = QDir::homePath() + QStringLiteral("/.icons");
    if (!paths.contains(home)) paths.append(home);
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = QDir(data).filePath(QStringLiteral("icons"));
        if (!paths.contains(icons)) paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    // The desktop's theme stays when it has the common actions; one that
    // lacks them (none at all, or only symbolic icons) would leave most of
    // the bars bare, so the fallback theme takes its place.
    bool complete = !QIcon::themeName().isEmpty();
    for (const char* probe : {"document-properties", "edit-delete", "view-refresh", "edit-find"})
        complete = complete && QIcon::hasThemeIcon(QString::fromLatin1(probe));
    bool fallbackInstalled = false;
    for (const QString& path : paths)
        fallbackInstalled = fallbackInstalled ||
                            QFile::exists(QDir(path).filePath(QString::fromLatin1(kFallbackTheme) + "/index.theme"));
    if (!complete && fallbackInstalled) {
        XLOG_ALWAYS() << "The icon theme '" << QIcon::themeName().toStdString() << "' lacks the common actions; using '"
                      << kFallbackTheme << "'" << std::endl;
        QIcon::setThemeName(QString::fromLatin1(kFallbackTheme));
    }
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QString::fromLatin1(kFallbackTheme));
}

QIcon ProgramPictures::icon(const std::string& name) {
    if (name.empty() || !programPicturesOnGuiThread()) return QIcon();
    std::lock_guard lock(gMutex);
    if (auto it = gIcons.find(name); it != gIcons.end()) return it->second;
    QIcon icon;
    if (name.rfind(kUnreadCountPrefix, 0) == 0) {
        const int count = std::max(1, std::atoi(name.c_str() + std::char_traits<char>::length(kUnreadCountPrefix)));
        icon = iconOfImages([count](QSize s) { return renderUnreadCount(count, s); }, {16, 24, 32});
    } else if (name == "rivno:app") {
        icon = iconOfImages(renderApplication, {16, 22, 24, 32, 48, 64, 128, 256});
    } else if (name.rfind(kOwnPrefix, 0) == 0) {
        const QString file = ownFile(QString::fromStdString(name.substr(std::char_traits<char>::length(kOwnPrefix))));
        if (QFile::exists(file)) {
            icon = QIcon(file);
            // Without the SVG icon engine the file gives no pixels.
            if (icon.pixmap(QSize(16, 16), 1.0).isNull()) icon = QIcon();
        }
    } else {
        prepareTheme();
        const QStringList alternatives = QString::fromStdString(name).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        for (const QString& alternative : alternatives)
            if (QIcon::hasThemeIcon(alternative)) {
                icon = QIcon::fromTheme(alternative);
                break;
            }
        if (icon.isNull() && !alternatives.isEmpty() && QFile::exists(ownFile(alternatives.front())))
            icon = QIcon(ownFile(alternatives.front()));
    }
    if (icon.isNull()) XLOG_ALWAYS() << "No picture '" << name << "'" << std::endl;
    gIcons[name] = icon;
    return icon;
}

std::string ProgramPictures::commandPictureName(int32_t command) {
    for (const CommandPicture& c : kCommandPictures)
        if (c.command == command) return c.name;
    return {};
}

QIcon ProgramPictures::commandIcon(int32_t command) {
    const std::string name = commandPictureName(command);
    return name.empty() ? QIcon() : icon(name);
}

QIcon ProgramPictures::applicationIcon() { return icon("rivno:app"); }

QIcon ProgramPictures::resourceIcon(int32_t id) {
    if (id == kApplicationIcon) return applicationIcon();
    if (id >= kFirstTrayFrame && id < kFirstTrayFrame + kTrayFrameCount) {
        if (!programPicturesOnGuiThread()) return QIcon();
        const std::string key = "rivno:tray-frame:" + std::to_string(id);
        std::lock_guard lock(gMutex);
        if (auto it = gIcons.find(key); it != gIcons.end()) return it->second;
        const int frame = id - kFirstTrayFrame;
        QIcon icon = iconOfImages([frame](QSize s) { return renderTrayFrame(frame, s); }, {16, 22, 24, 32, 48});
        gIcons[key] = icon;
        return icon;
    }
    for (const IconResource& r : kIconResources)
        if (r.id == id) return icon(r.name);
    return QIcon();
}

std::vector<int32_t> ProgramPictures::iconIds() {
    std::vector<int32_t> ids = {kApplicationIcon};
    for (int32_t i = 0; i < kTrayFrameCount; ++i) ids.push_back(kFirstTrayFrame + i);
    for (const IconResource& r : kIconResources) ids.push_back(r.id);
    return ids;
}

ProgramPictures::Animation ProgramPictures::animation(int32_t id, QSize size) {
    Animation result;
    if (!programPicturesOnGuiThread()) return result;
    std::vector<QImage> frames;
    if (id == kWorkerAnimation) {
        std::lock_guard lock(gMutex);
        frames = workerFrames();
        result.delayMs = 80;
    } else if (std::find(std::begin(kBusyBars), std::end(kBusyBars), id) != std::end(kBusyBars)) {
        std::lock_guard lock(gMutex);
        frames = busyBarFrames();
        result.delayMs = 100;
    }
    for (QImage& f : frames)
        if (size.isValid() && !size.isEmpty() && f.size() != size)
            f = f.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.frames = std::move(frames);
    return result;
}

std::vector<int32_t> ProgramPictures::animationIds() {
    std::vector<int32_t> ids = {kWorkerAnimation};
    ids.insert(ids.end(), std::begin(kBusyBars), std::end(kBusyBars));
    return ids;
}

std::vector<int32_t> ProgramPictures::bitmapIds() {
    std::vector<int32_t> ids;
    for (const ToolBarBitmaps& t : kToolBarBitmaps) ids.insert(ids.end(), {t.resource, t.highColour});
    for (const BrowserBitmaps& b : kBrowserBitmaps) ids.push_back(b.bitmap);
    for (const StripResource& s : stripResources()) ids.insert(ids.end(), s.ids.begin(), s.ids.end());
    return ids;
}

std::string ProgramPictures::bitmapBytes(int32_t id) {
    if (!programPicturesOnGuiThread()) return {};
    for (const ToolBarBitmaps& t : kToolBarBitmaps)
        if (t.resource == id || t.highColour == id) return toolBarStrip(t.resource);
    for (const BrowserBitmaps& b : kBrowserBitmaps)
        if (b.bitmap == id) return commandStrip(CBrowserToolbar::resourceButtons(b.bar), 16, 16);
    for (const StripResource& s : stripResources())
        if (std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end()) {
            std::vector<QIcon> icons;
            for (const std::string& name : s.names) icons.push_back(name.empty() ? QIcon() : icon(name));
            return stripBytes(icons, s.width, s.height);
        }
    return {};
}

void ProgramPictures::registerBitmap(int32_t id) {
    if (!programPicturesOnGuiThread()) return;
    {
        std::lock_guard lock(gMutex);
        // Once per id: what another registration put there later stays.
        if (!gOffered.insert(id).second) return;
    }
    uiLib::ResourceTable& table = uiLib::ResourceTable::instance();
    if (table.findBitmap(id, false)) return;
    std::string bytes = bitmapBytes(id);
    if (bytes.empty()) return;
    table.addBitmap(id, bytes);
    std::lock_guard lock(gMutex);
    gRegistered[id] = std::move(bytes);
}

bool ProgramPictures::isProgramBitmap(int32_t id) {
    const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(id, false);
    std::lock_guard lock(gMutex);
    auto it = gRegistered.find(id);
    return bytes && it != gRegistered.end() && *bytes == it->second;
}

void ProgramPictures::registerResources() {
    for (int32_t id : bitmapIds()) registerBitmap(id);
}
