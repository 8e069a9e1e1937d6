/*
 * Loads the module files of a folder, lets the user tick and order them, and stores the ticked
 * paths in the options. popupBelow drives it all: it fills modules_ and enabled_, runs the dialog,
 * and writes enabled_ back after IDOK. In between, the list rows are the working state: each
 * carries its module's path, which leads back to modules_ through lowerKey. OnInitDialog builds
 * the rows, the commands reorder them, and OnOK turns them into enabled_ again.
 */
#include "pellard/options/metadataModulesMiniDlg.h"

#include "feedEngine/feedEngine.h"
#include "pellard/common/optionsStrings.h"
#include "tools/folderListing.h"
#include "tools/tempFile.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <fstream>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using MetadataModulesMiniDlg = CMetadataModulesMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    MetadataModulesMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    260,
    150,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", MetadataModulesMiniDlg::kIcon, "", 7, 7, 16, 16, kChild | uiLib::SS_ICON},
        {"STATIC", MetadataModulesMiniDlg::kLabel, "Metadata &modules:", 28, 11, 120, 8, kChild},
        {"STATIC", MetadataModulesMiniDlg::kToolBarPlace, "", 190, 7, 63, 14, uiLib::WS_CHILD},
        {"SysListView32", MetadataModulesMiniDlg::kList, "", 7, 26, 246, 98, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 129, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 149, 129, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 129, 50, 14, kTab},
    }}};

using uiLib::ResizeEntry;
constexpr ResizeEntry kNone{uiLib::None, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kMetadataModulesKeep{uiLib::Keep, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kEdge{uiLib::Parent, uiLib::kResizeLayout, 0};

// Cancel in the bottom right corner, OK beside it, Help at the bottom
// left, the tool bar at the top right and the list between them.
const uiLib::ResizerRow kLayout[] = {
    uiLib::resizerRow(uiLib::kIdCancel, kNone, kEdge, kMetadataModulesKeep, kNone, kEdge, kMetadataModulesKeep),
    uiLib::resizerRow(uiLib::kIdOk, kNone, {uiLib::Beside, uiLib::kIdCancel, uiLib::ResizeGapHalf},
                      kMetadataModulesKeep, kNone, kEdge, kMetadataModulesKeep),
    uiLib::resizerRow(uiLib::kIdHelpCommand, kEdge, kNone, kMetadataModulesKeep, kNone, kEdge, kMetadataModulesKeep),
    uiLib::resizerRow(MetadataModulesMiniDlg::kToolBarPlace, kNone, kEdge, kMetadataModulesKeep, kMetadataModulesKeep,
                      kNone, kMetadataModulesKeep),
    uiLib::resizerRow(MetadataModulesMiniDlg::kList, kEdge, kEdge, kNone, kMetadataModulesKeep,
                      {uiLib::Beside, uiLib::kIdCancel, 4}, kNone),
    uiLib::resizerEnd(),
};

// One holder for the process, created on first use and empty until setModulesFolder fills it;
// popupBelow tests for that before calling it.
std::function<tools::DirPath()>& modulesFolder() {
    static std::function<tools::DirPath()> folder;
    return folder;
}

std::function<void(const std::string&)>& urlOpener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}

std::string metadataModulesText(int32_t id) { return uiLib::internal::istring(id); }

// Fills the first %1 and the first %2 of a message string; a placeholder the string lacks is
// passed over. With "%1: %2", "a.mm" and "bad" the result is "a.mm: bad".
std::string withTexts(int32_t id, const std::string& one, const std::string& two = {}) {
    std::string message = metadataModulesText(id);
    size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, one);
    at = message.find("%2");
    if (at != std::string::npos) message.replace(at, 2, two);
    return message;
}

// Makes paths comparable regardless of case, so "Mods/A.mm" in the options finds the file listed
// as "mods/a.mm". Every lookup in modules_ has to go through it. The lambda takes unsigned char
// because tolower is undefined for negative values.
std::string lowerKey(const std::string& path) {
    std::string key = path;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

// Item data role under which column 0 of a row keeps the module's path; modulesPage and OnOK read
// it back.
constexpr int kModuleRole = Qt::UserRole + 1;

}  // namespace

void CMetadataModulesMiniDlg::setModulesFolder(std::function<tools::DirPath()> folder) {
    modulesFolder() = std::move(folder);
}

void CMetadataModulesMiniDlg::setUrlOpener(std::function<void(const std::string&)> opener) {
    urlOpener() = std::move(opener);
}

CMetadataModulesMiniDlg::CMetadataModulesMiniDlg(QWidget* parent, options::GlobalOptions& options)
    : CMiniDialog(kTemplateId, parent), options_(options) {
    (void)optionsStringsRegistered();
    setResizable(kLayout, &size_);
}

CMetadataModulesMiniDlg::~CMetadataModulesMiniDlg() = default;

// Fills the members before the base class runs the dialog, since OnInitDialog builds its rows from
// them. A folder function set beforehand takes precedence over the user profile.
int CMetadataModulesMiniDlg::popupBelow(QWidget* owner, int placement, int dx, int dy) {
    tools::DirPath folder;
    if (modulesFolder()) {
        folder = modulesFolder()();
    } else if (users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile()) {
        folder = profile->getMetadataModulesDir();
    }
    tools::FileListing listing;
    tools::findFiles(folder, "*.mm", listing);
    modules_.clear();
    for (const tools::FilePath& path : listing.files()) {
        auto module = std::make_unique<archive::MetadataModule>();
        // A module that fails to load costs one message and is left out; the others still appear.
        try {
            module->load(path);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(withTexts(20497, path.str(), e.what()), uiLib::MB_OK);
            continue;
        }
        // Paths that differ only in case share one key, so the later one replaces the earlier.
        modules_[lowerKey(path.str())] = std::move(module);
    }
    // Reached when the folder has no module files as well as when none of them loads.
    if (modules_.empty()) {
        uiLib::appMessageBox(metadataModulesText(20496), uiLib::MB_OK);
        return uiLib::IDCANCEL;
    }
    // Read afresh at each opening, so nothing from an earlier, cancelled run carries over.
    enabled_ = options_.metadataModules().getMetadataModules();
    const int result = CMiniDialog::popupBelow(owner, placement, dx, dy);
    if (result == uiLib::IDOK) {
        // When the options refuse the new list the user sees the reason, but the result stays
        // IDOK.
        try {
            options_.metadataModules().setMetadataModules(enabled_);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(withTexts(20498, e.what()), uiLib::MB_OK);
        }
    }
    // With list_ null the tool bar, move and column helpers return at once. The modules live only
    // as long as one run of the panel and are loaded again at the next.
    list_ = nullptr;
    modules_.clear();
    return result;
}

bool CMetadataModulesMiniDlg::OnInitDialog() {
    if (!CMiniDialog::OnInitDialog()) return false;
    if (QWidget* label = GetDlgItem(kLabel)) label->setFont(*getBoldFont());
    list_ = qobject_cast<QTreeWidget*>(GetDlgItem(kList));
    if (!list_) return false;
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Summary")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets eventFilter see Alt+Up and Alt+Down before the list handles them.
    list_->installEventFilter(this);

    // The row stores the path rather than the module pointer, so it can be resolved through
    // modules_ later.
    auto addRow = [this](archive::MetadataModule* module, bool ticked) {
        auto* row = new QTreeWidgetItem(list_);
        row->setText(0, QString::fromStdString(module->getName()));
        row->setText(1, QString::fromStdString(module->getSummary()));
        row->setToolTip(1, QString::fromStdString(module->getSummary()));
        row->setData(0, kModuleRole, QString::fromStdString(module->getPath().str()));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    };
    // Holds the modules that have no row yet. Erasing each one as it is added keeps a path that
    // occurs twice in enabled_ from getting two rows. An enabled path without a loaded module gets
    // no row, and so drops out of the setting on OK.
    std::map<std::string, archive::MetadataModule*> candidates;
    for (auto& [key, module] : modules_) candidates[key] = module.get();
    for (const tools::Path& path : enabled_) {
        auto it = candidates.find(lowerKey(path.str()));
        if (it == candidates.end()) continue;
        addRow(it->second, true);
        candidates.erase(it);
    }
    std::vector<archive::MetadataModule*> rest;
    for (auto& [key, module] : candidates) rest.push_back(module);
    // Sorts by name without regard to case, "Alpha" before "beta"; modules of the same name stay
    // in the path order of the map.
    std::stable_sort(rest.begin(), rest.end(), [](const archive::MetadataModule* a, const archive::MetadataModule* b) {
        return lowerKey(a->getName()) < lowerKey(b->getName());
    });
    for (archive::MetadataModule* module : rest) addRow(module, false);

    struct Tool {
        int32_t command;
        int32_t tip;
        QStyle::StandardPixmap icon;
    };
    for (const Tool& t : {Tool{kCmdMoveUp, kCmdMoveUp, QStyle::SP_ArrowUp}, Tool{kCmdMoveDown, kCmdMoveDown, QStyle::SP_ArrowDown},
                          Tool{kCmdProperties, 33150, QStyle::SP_FileDialogInfoView}}) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::number(t.command));
        b->setIcon(style()->standardIcon(t.icon));
        // The tip is the text after the line break of the command's string.
        const std::string tip = metadataModulesText(t.tip);
        // A string without a line break is used whole; "Up\nMove up" gives "Move up".
        b->setToolTip(QString::fromStdString(tip.substr(tip.find('\n') == std::string::npos ? 0 : tip.find('\n') + 1)));
        b->setAutoRaise(true);
        // Captured by value, because the click comes long after the loop's Tool entries are gone.
        const int32_t command = t.command;
        QObject::connect(b, &QToolButton::clicked, this, [this, command] { OnCommand(command); });
        b->show();
        // placeToolBar relies on this order, which is the order on screen from left to right.
        tools_.push_back(b);
    }
    placeToolBar();
    QObject::connect(list_, &QTreeWidget::currentItemChanged, this, [this] { updateToolBar(); });
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnCommand(kCmdProperties); });
    // Starting on the first row gives the move commands something to act on.
    if (list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
        list_->scrollToItem(list_->topLevelItem(0));
    }
    // The name column takes its width first, as fitColumns gives the summary what is left.
    list_->resizeColumnToContents(0);
    fitColumns();
    updateToolBar();
    return true;
}

// Finds a button by the command number stored as its object name; null for an unknown command or
// before OnInitDialog has made the buttons.
QToolButton* CMetadataModulesMiniDlg::toolButton(int32_t command) const {
    for (QToolButton* b : tools_)
        if (b->objectName() == QString::number(command)) return b;
    return nullptr;
}

void CMetadataModulesMiniDlg::updateToolBar() {
    if (!list_) return;
    // Without a current row this is -1, which disables both moves. Of three rows, row 0 can only
    // go down, row 2 only up and row 1 both ways. Properties depends on there being rows, not on a
    // selection, since its page shows them all.
    const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    const int rows = list_->topLevelItemCount();
    if (QToolButton* b = toolButton(kCmdMoveUp)) b->setEnabled(row > 0);
    if (QToolButton* b = toolButton(kCmdMoveDown)) b->setEnabled(row >= 0 && row < rows - 1);
    if (QToolButton* b = toolButton(kCmdProperties)) b->setEnabled(rows > 0);
}

// Shifts the current row by the given number of places. A target outside the list is ignored: row
// 0 moved by -1 stays put.
void CMetadataModulesMiniDlg::move(int by) {
    if (!list_ || !list_->currentItem()) return;
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    const int to = row + by;
    if (to < 0 || to >= list_->topLevelItemCount()) return;
    // Taking the item out hands its ownership to this method until the insert returns it to the
    // list. The same item goes back in, so its tick and path travel with it, and it is made
    // current again so that repeated moves act on the same module.
    QTreeWidgetItem* item = list_->takeTopLevelItem(row);
    list_->insertTopLevelItem(to, item);
    list_->setCurrentItem(item);
    updateToolBar();
}

bool CMetadataModulesMiniDlg::OnCommand(int32_t id) {
    if (id == kCmdMoveUp) {
        move(-1);
    } else if (id == kCmdMoveDown) {
        move(1);
    } else if (id == kCmdProperties) {
        // The command still counts as handled when there is nothing to show.
        if (!list_ || list_->topLevelItemCount() == 0) return true;
        // One page file for the process, rewritten each time.
        static tools::TempFile page(".html");
        {
            // The inner block closes the stream, which writes out the buffered text before the
            // page is opened.
            std::ofstream out(page.path().str(), std::ios::binary | std::ios::trunc);
            out << modulesPage();
        }
        const std::string url = "file:///" + page.path().str();
        if (urlOpener())
            urlOpener()(url);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.path().str())));
    } else {
        // Other commands are reported as not handled here.
        return false;
    }
    return true;
}

// Lists ticked and unticked modules alike, in row order, so the page follows moves that have not
// been confirmed yet. Without a list it holds just the heading.
std::string CMetadataModulesMiniDlg::modulesPage() const {
    const std::string title = metadataModulesText(20499);
    std::string html = "<html>\n<head>\n<title>" + title + "</title>\n<style>\n";
    html += "    .mm { border: 1px dashed #ddd ; margin-bottom: 1em ; }\n";
    html += "    .name { border-bottom: 1px dashed #ddd ; padding: 2px ; background: #f0f0f0 ; font-weight: bold ; }\n";
    html += "    .description { margin-top: 0.5em ; margin-bottom: 1em ; margin-left: 1em ; }\n";
    html += "</style>\n</head>\n<body>\n<h2>" + title + "</h2>\n";
    if (list_)
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            const std::string key = lowerKey(list_->topLevelItem(i)->data(0, kModuleRole).toString().toStdString());
            auto it = modules_.find(key);
            if (it == modules_.end()) continue;
            html += "<div class=\"mm\">\n<div class=\"name\">" + it->second->getName() + "</div>\n";
            html += "<div class=\"description\">" + it->second->getDescription() + "</div>\n</div>\n";
        }
    html += "</body>\n</html>\n";
    return html;
}

// Rebuilds enabled_ from the rows: with A and C ticked and B not, it becomes A, C. Row order is
// thus the order stored. The options themselves are written by popupBelow once the dialog has
// ended.
void CMetadataModulesMiniDlg::OnOK() {
    enabled_.clear();
    if (list_)
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list_->topLevelItem(i);
            if (row->checkState(0) == Qt::Checked)
                enabled_.push_back(tools::Path(row->data(0, kModuleRole).toString().toStdString()));
        }
    EndDialog(uiLib::IDOK);
}

bool CMetadataModulesMiniDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must be exactly Alt, so Alt+Shift+Up goes on to the base class.
        if (key->modifiers() == Qt::AltModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            const int32_t command = key->key() == Qt::Key_Up ? kCmdMoveUp : kCmdMoveDown;
            // Delays the move until this key event is finished, because it takes a row out of the
            // very list that is receiving the event. Returning true keeps the list from also
            // moving its selection.
            QTimer::singleShot(0, this, [this, command] { OnCommand(command); });
            return true;
        }
    }
    return CMiniDialog::eventFilter(watched, event);
}

// Both helpers read the geometry of controls, so they run after the base class has handled the new
// size.
void CMetadataModulesMiniDlg::onSize(int cx, int cy) {
    CMiniDialog::onSize(cx, cy);
    placeToolBar();
    fitColumns();
}

void CMetadataModulesMiniDlg::placeToolBar() {
    const QWidget* place = GetDlgItem(kToolBarPlace);
    if (!place) return;
    // Right-aligned in the placeholder, a gap before Properties.
    int x = place->geometry().right() + 1;
    // Works from right to left, hence the reverse order. With a right edge of 300, Properties
    // lands at 278, the gap brings x to 272, and the move buttons follow at 250 for down and 228
    // for up.
    for (auto it = tools_.rbegin(); it != tools_.rend(); ++it) {
        x -= 22;
        (*it)->setGeometry(x, place->y(), 22, 22);
        if ((*it)->objectName() == QString::number(kCmdProperties)) x -= 6;
    }
}

// Gives the summary column the width the name column leaves: a viewport of 400 with names at 150
// makes it 250. When 20 pixels or fewer remain, the column keeps its present width.
void CMetadataModulesMiniDlg::fitColumns() {
    if (!list_) return;
    const int rest = list_->viewport()->width() - list_->columnWidth(0);
    if (rest > 20) list_->setColumnWidth(1, rest);
}
