/*
 * Builds a navigation bar from a table of button ids and turns clicks and keys into calls on its
 * owner. create() makes the buttons and the URL box; until it has run, urlText() is empty and
 * setting the address does nothing. A click goes to onCommand(), which handles the ids it knows
 * and leaves the others to the ownerCommand signal. Addresses travel both ways: updateUrl()
 * decides whether a page's address is shown or blanked, and goToTypedUrl() hands the typed text to
 * navigate(). The base URL of the local interface is state shared by the bars and guarded by a
 * mutex.
 */
#include "pellard/widgets/browserToolbar.h"

#include "channels/scriptEnvironment.h"

#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>

#include <cctype>
#include <filesystem>
#include <mutex>

namespace {

// Guards gBaseUrl. Readers get a copy made under the lock, so no reference to the shared string
// leaves it.
std::mutex gBaseMutex;
std::string gBaseUrl;
// Reread from the settings by each create(); 100 holds until the first bar is made.
int gMinUrlBoxWidth = 100;

struct Prompt {
    int32_t id;
    const char* tip;
    const char* text;
};
// Tooltip and button text of the bar's own buttons.
const Prompt kPrompts[] = {
    {CBrowserToolbar::ID_BACK, "Go back one page", "Back"},
    {CBrowserToolbar::ID_FORWARD, "Go forwards one page", "Forward"},
    {CBrowserToolbar::ID_STOP, "Stop loading the page", "Stop"},
    {CBrowserToolbar::ID_RELOAD, "Reload the current page", "Reload"},
    {CBrowserToolbar::ID_GO, "Open the specified URL", "Go"},
    {33200, "Zoom out from the web page", "Zoom out"},
    {33211, "Restore the normal web page size", "Restore zoom"},
    {33201, "Zoom into the web page", "Zoom in"},
    {32996, "Toggle full screen", "Full screen"},
};

// Text made of blanks alone gives an empty string. Otherwise both searches succeed: " ab " has b =
// 1 and its last character at 2, so the length is 2 - 1 + 1 = 2.
std::string browserToolbarTrimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// An empty prefix matches whatever the text is, so callers must rule it out first, as
// isInternalUrl() does with an empty base.
bool browserToolbarStartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The schemes the URL parser knows; anything else counts as none.
std::string knownScheme(const std::string& url) {
    static const char* const kSchemes[] = {"ftp",    "gopher", "http",       "https",    "file", "news",
                                           "mailto", "socks",  "javascript", "vbscript", "res"};
    size_t colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* s : kSchemes)
        if (scheme == s) return scheme;
    return {};
}

// The error_code overload makes a missing or unreadable path a plain false instead of an
// exception.
bool isFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Compares whole path components, so /tmp/a/b is under /tmp/a but /tmp/ab is not; a path also
// counts as under itself. Both sides are made canonical first, so that symbolic links and ".." do
// not hide the relation.
bool isUnder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path f = std::filesystem::weakly_canonical(file, ec);
    std::filesystem::path d = std::filesystem::weakly_canonical(folder, ec);
    auto fi = f.begin();
    for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
        if (di->empty()) continue;  // a trailing separator
        if (fi == f.end() || *fi != *di) return false;
    }
    return true;
}

// Looked up once and kept, so a later change of the environment has no effect on updateUrl().
const std::filesystem::path& programTempFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : p;
    }();
    return folder;
}

std::string withoutFragment(const std::string& url) {
    size_t hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(0, hash);
}

std::string filePathOf(const std::string& url) {
    // file:///path or file://localhost/path
    std::string rest = url.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
        size_t slash = rest.find('/');
        if (slash == std::string::npos) return {};
        rest = rest.substr(slash);
    }
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(rest)).toStdString();
}

}  // namespace

// Matches by prefix, without regard to case, against the program's own scheme and then the
// interface's base URL, in its numeric and its "localhost" spelling.
bool CBrowserToolbarParent::isInternalUrl(const std::string& url) {
    if (browserToolbarStartsWithNoCase(url, "rivno:")) return true;
    std::string base = CBrowserToolbar::localHttpBaseUrl();
    // The interface's own address once it listens: its pages (the channel
    // summaries among them) carry the program's token in their query.
    if (base.empty()) base = channels::getAppServerUrl();
    // Without a running interface there is no base, and no URL is its.
    if (base.empty()) return false;
    if (browserToolbarStartsWithNoCase(url, base)) return true;
    // The same interface named by its host name.
    const std::string numeric = "http://127.0.0.1:";
    return browserToolbarStartsWithNoCase(base, numeric) &&
           browserToolbarStartsWithNoCase(url, "http://localhost:" + base.substr(numeric.size()));
}

// An empty base makes isInternalUrl() fall back to the app server's URL.
void CBrowserToolbar::setLocalHttpBaseUrl(const std::string& base) {
    std::lock_guard lock(gBaseMutex);
    gBaseUrl = base;
}

std::string CBrowserToolbar::localHttpBaseUrl() {
    std::lock_guard lock(gBaseMutex);
    return gBaseUrl;
}

int CBrowserToolbar::minUrlBoxWidth() { return gMinUrlBoxWidth; }

// Sets only the fixed look; the bar stays empty until create() is called.
CBrowserToolbar::CBrowserToolbar(CBrowserToolbarParent* owner, int32_t imageId, int32_t altImageId, QWidget* parent)
    : QToolBar(parent), owner_(owner), imageId_(imageId), altImageId_(altImageId) {
    setObjectName(QStringLiteral("1000"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(16, 16));
}

// The order of the ids is the order on the bar. The known layouts begin with the same six entries,
// and an unknown id gives an empty list, which create() reports as failure.
std::vector<int32_t> CBrowserToolbar::resourceButtons(int32_t imageId) {
    const std::vector<int32_t> simple = {ID_BACK, ID_FORWARD, ID_STOP, ID_RELOAD, ID_URL_BOX, ID_GO};
    std::vector<int32_t> ids = simple;
    switch (imageId) {
        case 333:
            return ids;
        case 330:
            ids.insert(ids.end(), {0, 33200, 33211, 33201, 0, 32996});
            return ids;
        case 331:
            ids.insert(ids.end(), {0, 33200, 33211, 33201, 0, 32996, 0, 33013});
            return ids;
        case 329:
            ids.insert(ids.end(),
                       {0, 33200, 33211, 33201, 0, 33014, 33017, 33018, 0, 33053, 33016, 33124, 0, 33015, 33013});
            return ids;
        default:
            return {};
    }
}

// An unknown layout returns before clear(), so buttons that are already there stay.
bool CBrowserToolbar::create() {
    gMinUrlBoxWidth = std::max(0, uiLib::getDebugInt("MinUrlEditBoxWidth", 100));
    // The simple layout overrides the ids given to the constructor, so imageId() reports 333 from
    // here on.
    if (frameSettings::simpleNavbars()) {
        imageId_ = 333;
        altImageId_ = 498;
    }
    std::vector<int32_t> ids = resourceButtons(imageId_);
    if (ids.empty()) return false;
    clear();
    for (int32_t id : ids) {
        if (id == 0) {
            addSeparator();
            continue;
        }
        if (id == ID_URL_BOX) {
            urlBox_ = new QLineEdit(this);
            urlBox_->setObjectName(QString::number(ID_URL_BOX));
            urlBox_->setMinimumWidth(gMinUrlBoxWidth);
            urlBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Enter and Escape in the box reach the bar only through this filter; see
            // eventFilter().
            urlBox_->installEventFilter(this);
            addWidget(urlBox_);
            continue;
        }
        // The id in digits is the last resort, kept when neither the table above nor the string
        // table has a text.
        QString text = QString::number(id), tip;
        bool known = false;
        for (const Prompt& p : kPrompts)
            if (p.id == id) {
                text = QString::fromUtf8(p.text);
                tip = QString::fromUtf8(p.tip);
                known = true;
            }
        // The owners' own buttons take their "tool tip\ntext" prompts from
        // the string tables, as the program's other tool bars do.
        std::string prompt;
        if (!known && uiLib::internal::stringChain().loadString(id, prompt) && !prompt.empty()) {
            const size_t lineBreak = prompt.find('\n');
            // "Print the page\nPrint" gives the tool tip "Print the page" and the text "Print".
            // Without a line break, both are the whole prompt.
            tip = QString::fromStdString(prompt.substr(0, lineBreak));
            text = QString::fromStdString(lineBreak == std::string::npos ? prompt : prompt.substr(lineBreak + 1));
        }
        QAction* action = addAction(text);
        action->setIcon(ProgramPictures::commandIcon(id));
        // findButton() looks buttons up by this name.
        action->setObjectName(QString::number(id));
        action->setToolTip(tip.isEmpty() ? text : tip);
        // onCommand() also returns false when there is no owner, so the signal then carries the
        // bar's own ids as well.
        connect(action, &QAction::triggered, this, [this, id] {
            if (!onCommand(id)) emit ownerCommand(id);
        });
    }
    setWindowTitle(QString::fromStdString(uiLib::internal::istring(20692)));
    // The new buttons start enabled, so the remembered states are applied again; they may have
    // been set before the buttons existed.
    setCanGoBack(canGoBack_);
    setCanGoForward(canGoForward_);
    shown_ = true;
    return true;
}

// The URL box is not found here, because its id names the line edit and not the action that holds
// it.
QAction* CBrowserToolbar::findButton(int32_t id) const {
    for (QAction* a : actions())
        if (a->objectName() == QString::number(id)) return a;
    return nullptr;
}

// The flag is kept even without a button, since both create() and onCommand() read it later.
void CBrowserToolbar::setCanGoBack(bool on) {
    canGoBack_ = on;
    if (QAction* a = findButton(ID_BACK)) a->setEnabled(on);
}

void CBrowserToolbar::setCanGoForward(bool on) {
    canGoForward_ = on;
    if (QAction* a = findButton(ID_FORWARD)) a->setEnabled(on);
}

// Records what was asked for, so isShown() stays true while a hidden parent keeps the bar off the
// screen.
void CBrowserToolbar::setVisible(bool visible) {
    shown_ = visible;
    QToolBar::setVisible(visible);
}

// True means that the command belongs to the bar, not that something happened: Back without a page
// to go back to is swallowed and does not reach ownerCommand.
bool CBrowserToolbar::onCommand(int32_t id) {
    if (!owner_) return false;
    switch (id) {
        case ID_BACK:
            if (canGoBack_) owner_->goBack();
            return true;
        case ID_FORWARD:
            if (canGoForward_) owner_->goForward();
            return true;
        case ID_STOP:
            owner_->stop();
            return true;
        case ID_RELOAD:
            owner_->reload();
            return true;
        // The button's id and the separate zoom command id lead to the same call.
        case 33200:
        case ID_ZOOM_OUT:
            owner_->zoomOut();
            return true;
        case 33211:
        case ID_RESTORE_ZOOM:
            owner_->restoreZoom();
            return true;
        case 33201:
        case ID_ZOOM_IN:
            owner_->zoomIn();
            return true;
        case ID_GO:
            // The triggered signal carries no modifiers, so Ctrl is read from the application's
            // state.
            goToTypedUrl(QApplication::keyboardModifiers() & Qt::ControlModifier);
            return true;
        default:
            return false;
    }
}

std::string CBrowserToolbar::urlText() const { return urlBox_ ? urlBox_->text().toStdString() : std::string(); }

void CBrowserToolbar::setUrlText(const std::string& text) {
    if (urlBox_) urlBox_->setText(QString::fromStdString(text));
}

void CBrowserToolbar::updateUrl(const std::string& url) {
    if (!urlBox_) return;
    if (uiLib::getDebugBool("AlwaysShowUrlInBrowserToolbar", false)) {
        setUrlText(url);
        return;
    }
    // Blanks and the fragment are dropped for the tests alone; an address that is shown keeps its
    // given form.
    const std::string clean = withoutFragment(browserToolbarTrimmed(url));
    std::string scheme = knownScheme(clean);
    std::string local;
    if (scheme == "file")
        local = filePathOf(clean);
    else if (scheme.empty())
        local = isFile(url) ? url : (isFile(clean) ? clean : std::string());
    // Pages the program writes into its temporary folder have no address
    // worth showing.
    if (!local.empty() && isFile(local) && isUnder(local, programTempFolder())) {
        setUrlText(std::string());
        return;
    }
    if (owner_ && owner_->isInternalUrl(clean)) {
        setUrlText(std::string());
        return;
    }
    setUrlText(url);
}

std::string CBrowserToolbar::completeTypedUrl(const std::string& text) {
    if (!knownScheme(text).empty()) return text;
    std::string out = "https://";
    if (text.rfind("www.", 0) != 0) out += "www.";
    out += text;
    if (text.size() >= 5 && text.substr(text.size() - 5).find('.') == std::string::npos) out += ".com";
    return out;
}

void CBrowserToolbar::goToTypedUrl(bool ctrlHeld) {
    std::string text = browserToolbarTrimmed(urlText());
    if (text.empty()) return;
    if (ctrlHeld) text = completeTypedUrl(text);
    if (owner_) owner_->navigate(text);
}

// Returning true keeps the key from the line edit; the other keys pass on to it.
bool CBrowserToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == urlBox_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            goToTypedUrl(key->modifiers() & Qt::ControlModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            if (owner_) owner_->onEscape();
            return true;
        }
    }
    return QToolBar::eventFilter(watched, event);
}
