/*
 * Shows the feeds found on a page and lets the user subscribe to, preview, exclude or verify them.
 * A message payload with two lists reaches runAutoDiscoveryDlgFromMessage, which runs the dialog;
 * fillList then turns one list into tree rows, and the buttons act on the selected row. A handled
 * row is removed and a neighbour selected, so the user can work through the list from top to
 * bottom. Subscribing goes through a runner that must be installed beforehand, and verification
 * runs on a worker thread behind its own modal dialog. Exclusions gather in memory and reach the
 * global options in OnOK.
 */
#include "pellard/common/autoDiscoveryDlg.h"

#include "archive/feed.h"
#include "i18n/istring.h"
#include "options/globalOptions.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "rss/feedParser.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The caption and the message text here are placeholders that OnInitDialog replaces.
// layoutControls moves most controls later, but it keeps the button widths and heights given here
// and the top edges of the list and of Subscribe, so changing those numbers still changes the
// window.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CAutoDiscoveryDlg::kDialogId,
    uiLib::DS_SETFONT,
    273,
    167,
    "*** AUTO-DISCOVERY ***",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CAutoDiscoveryDlg::kIdIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", CAutoDiscoveryDlg::kIdMessage, "*** MSG ***", 34, 12, 232, 10, kChild},
        {"SysListView32", CAutoDiscoveryDlg::kIdList, "", 7, 32, 186, 108, kTab | uiLib::WS_BORDER},
        {"BUTTON", CAutoDiscoveryDlg::kIdSubscribe, "&Subscribe", 198, 32, 68, 14, kTab},
        {"BUTTON", CAutoDiscoveryDlg::kIdPreview, "&Preview", 198, 49, 68, 14, kTab},
        {"BUTTON", CAutoDiscoveryDlg::kIdDontAsk, "&Don't ask again", 198, 66, 68, 14, kTab},
        {"BUTTON", CAutoDiscoveryDlg::kIdCheckAll, "&Check all", 198, 126, 68, 14, kTab},
        {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 146, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 162, 146, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 216, 146, 50, 14, kTab},
    }}};

// A function-local static is built at the first call, so a runner can be installed during static
// initialisation whatever the order of the source files. It starts empty, which
// runNewChannelWizardForFeed tests for.
NewChannelWizardRunner& wizardRunner() {
    static NewChannelWizardRunner runner;
    return runner;
}

CAutoDiscoveryDlg::VerifyRunner& verifyRunner() {
    static CAutoDiscoveryDlg::VerifyRunner runner;
    return runner;
}

// One record serves every instance of the dialog, so a window opened later in the same run starts
// from what the previous one stored.
WindowPlacementRecord& autoDiscoveryDlgPlacement() {
    static WindowPlacementRecord record;
    return record;
}

// The array holds a pointer into argument, which has to stay alive until formatMessage returns.
std::string autoDiscoveryDlgFormat(int32_t id, const std::string& argument) {
    const char* args[] = {argument.c_str()};
    return i18n::formatMessage(istring(id), args, 1);
}

// The URL is kept under its own role because the visible text may be a title, and preview can
// change that text. Code that needs the address reads this role.
constexpr int kUrlRole = Qt::UserRole + 1;

}  // namespace

void setNewChannelWizardRunner(NewChannelWizardRunner runner) { wizardRunner() = std::move(runner); }

bool runNewChannelWizardForFeed(const std::string& feedUrl, QWidget* parent, bool overModal) {
    if (wizardRunner()) return wizardRunner()(feedUrl, parent, overModal);
    // Only a program without its main window has no wizard to run.
    XLOG_ALWAYS() << "No main window to run the new channel wizard over: can't subscribe to " << feedUrl << std::endl;
    frameSettings::beep();
    return false;
}

CAppHtmlView* currentPageView(QMdiArea* mdi) {
    QMdiSubWindow* child = mdi ? mdi->currentSubWindow() : nullptr;
    if (!child) return nullptr;
    // The view may be the sub-window's widget itself or sit deeper inside a container with a
    // toolbar, as in CBrowserMdiChildWnd. findChild searches the whole subtree for the second
    // case.
    if (auto* view = qobject_cast<CAppHtmlView*>(child->widget())) return view;
    return child->findChild<CAppHtmlView*>();
}

bool checkCurrentPageForFeeds(QMdiArea* mdi, bool showAll) {
    CAppHtmlView* view = currentPageView(mdi);
    if (!view) return false;
    try {
        view->manualAutoDiscovery(showAll);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
    // True even after an error was shown: the result says whether there was a page to check, not
    // whether the check succeeded.
    return true;
}

int64_t runAutoDiscoveryDlgFromMessage(QWidget* mainWindow, uiLib::MessagePayload* payload) {
    auto* feeds = dynamic_cast<DiscoveredFeedsPayload*>(payload);
    // dynamic_cast gives null both for a null payload and for one of another type, so both answer
    // -1. The dialog copies the two lists, so it does not depend on the payload afterwards.
    if (!feeds) return -1;
    CAutoDiscoveryDlg dialog(feeds->definite, feeds->possible, mainWindow);
    return dialog.DoModal();
}

// ---- CVerifyPossibleFeedDlg

CVerifyPossibleFeedDlg::CVerifyPossibleFeedDlg(const std::vector<net::Url>& urls, QWidget* parent)
    : CWorkerThreadDlg(-1, istring(20043), istring(20044), 60, parent), urls_(urls) {}

// Runs on the worker thread and fills valid_ and failed_ without a lock, which is why they are
// read after DoModal has returned. URLs not reached before a cancel end up in neither list.
void CVerifyPossibleFeedDlg::run() {
    for (const net::Url& url : urls_) {
        if (isCancelled()) break;
        logProgress(autoDiscoveryDlgFormat(20045, url.toString()));
        // The try block is inside the loop so that one bad address costs one entry and the
        // remaining URLs are still checked.
        try {
            // The download runs on this worker itself: windows are made on
            // the GUI thread only, so there is no second progress dialog.
            std::vector<char> data;
            std::string contentType;
            CDownloadUrlWorkerThreadDlg::download(
                url.toString(), data, [this] { return isCancelled(); }, &contentType);
            rss::FeedParser parser;
            parser.feedUrl = url;
            // The served charset reads the title as the channel's update
            // will.
            parser.contentType = contentType;
            std::unique_ptr<archive::Feed> feed = parser.parse(url.toString(), data.data(), data.size());
            // A null result is turned into an exception so that it takes the same path as a failed
            // download: logged and added to failed_.
            if (!feed) throw std::runtime_error("no feed");
            valid_.push_back({url, feed->getDisplayName().text()});
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Not a feed: " << url << ": " << e.what() << std::endl;
            failed_.push_back(url);
        }
    }
}

// ---- CAutoDiscoveryDlg

void CAutoDiscoveryDlg::setVerifyRunner(VerifyRunner runner) { verifyRunner() = std::move(runner); }

CAutoDiscoveryDlg::CAutoDiscoveryDlg(const FeedCandidateList& definite, const FeedCandidateList& possible,
                                     QWidget* parent)
    : CAppDialog(kDialogId, parent), definite_(definite), possible_(possible) {}

CAutoDiscoveryDlg::~CAutoDiscoveryDlg() = default;

QTreeWidget* CAutoDiscoveryDlg::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kIdList)); }

bool CAutoDiscoveryDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    // Taken before the stored placement is applied, so the minimum is the size the dialog was
    // built with and not the size the user last left it at.
    minimumSize_ = size();
    setMinimumSize(minimumSize_);
    restoreOrPositionWindow(this, parentWidget(), autoDiscoveryDlgPlacement());
    if (QWidget* message = GetDlgItem(kIdMessage)) message->setFont(*getBoldFont());
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIdIcon))) {
        const QIcon picture = loadGroupIcon(kIdIcon);
        if (!picture.isNull()) icon->setPixmap(picture.pixmap(32, 32));
    }
    // Definite feeds win: with one definite and four possible feeds, the list shows the one and
    // the four are not offered. Possible feeds appear when there is no definite one, and "Check
    // all" is visible just in that case.
    const bool definite = !definite_.empty();
    checkAllOffered_ = !definite;
    setWindowTitle(QString::fromStdString(istring(definite ? 20039 : 20041)));
    if (QWidget* message = GetDlgItem(kIdMessage)) {
        setWindowText(message, istring(definite ? 20040 : 20042));
        // Its mnemonic names the list below it (a label without a partner
        // would show the marker itself).
        if (auto* label = qobject_cast<QLabel*>(message)) label->setBuddy(list());
    }
    if (QWidget* check = GetDlgItem(kIdCheckAll)) check->setVisible(checkAllOffered_);
    if (QTreeWidget* feeds = list()) {
        feeds->setColumnCount(1);
        feeds->setHeaderHidden(true);
        feeds->setRootIsDecorated(false);
        feeds->setSelectionMode(QAbstractItemView::SingleSelection);
        feeds->installEventFilter(this);
        QObject::connect(feeds, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
        // Subscribing opens a modal wizard and may delete the activated row. Posting the command
        // lets the tree finish its own event handling before that happens.
        QObject::connect(feeds, &QTreeWidget::itemActivated, this,
                         [this] { QTimer::singleShot(0, this, [this] { OnCommand(kIdSubscribe); }); });
    }
    fillList(definite ? definite_ : possible_);
    updateButtons();
    // Deferred until the event loop runs, because the hint dialog and the focus change need a
    // window that is already on screen.
    QTimer::singleShot(0, this, [this] { onPostInitDialog(); });
    return true;
}

void CAutoDiscoveryDlg::fillList(const FeedCandidateList& feeds) {
    QTreeWidget* items = list();
    if (!items) return;
    items->clear();
    for (const FeedCandidate& feed : feeds) {
        auto* item = new QTreeWidgetItem(items);
        const std::string& text = feed.title.empty() ? feed.url.toString() : feed.title;
        item->setText(0, QString::fromStdString(text));
        item->setToolTip(0, plainToolTip(QString::fromStdString(feed.url.toString())));
        item->setData(0, kUrlRole, QString::fromStdString(feed.url.toString()));
    }
    fitListColumnToClient(items, 0);
    // Selecting the first row means the buttons work at once without a click. An empty list leaves
    // nothing selected, and updateButtons then disables them.
    if (items->topLevelItemCount() > 0) {
        items->clearSelection();
        selectListItem(items, 0, true);
    }
}

void CAutoDiscoveryDlg::updateButtons() {
    const bool selected = !selectedUrl().empty();
    for (int32_t id : {kIdDontAsk, kIdSubscribe, kIdPreview})
        if (QWidget* button = GetDlgItem(id)) button->setEnabled(selected);
    // The flag matters after a successful check: checkAll clears it, so this call no longer
    // touches the button and it stays disabled.
    if (QWidget* check = GetDlgItem(kIdCheckAll); check && checkAllOffered_)
        check->setEnabled(list() && list()->topLevelItemCount() > 0);
}

void CAutoDiscoveryDlg::onPostInitDialog() {
    // Closed before it came to this (a caller that answered at once).
    if (!isVisible()) return;
    if (checkAllOffered_) {
        showNormal();
        CHintDlg("AutoDiscoveryPossibleFeedUrls", this).DoModal();
    }
    // Comes after the modal hint, so the keyboard ends up on the list once the hint is closed.
    if (QTreeWidget* items = list()) items->setFocus();
    layoutControls();
}

std::string CAutoDiscoveryDlg::selectedUrl() const {
    QTreeWidget* items = list();
    if (!items) return std::string();
    const QList<QTreeWidgetItem*> selected = items->selectedItems();
    if (selected.isEmpty()) return std::string();
    return selected.front()->data(0, kUrlRole).toString().toStdString();
}

void CAutoDiscoveryDlg::deleteSelectedAndSelectNext() {
    QTreeWidget* items = list();
    if (!items) return;
    const QList<QTreeWidgetItem*> selected = items->selectedItems();
    if (selected.isEmpty()) return;
    // The row number has to be read before the item is taken out. The next row moves up into the
    // same number, and the minimum handles the end of the list: removing row 2 of three rows
    // leaves two, so row 1 is selected.
    const int index = items->indexOfTopLevelItem(selected.front());
    delete items->takeTopLevelItem(index);
    const int count = items->topLevelItemCount();
    if (count > 0) selectListItem(items, std::min(index, count - 1), true);
    updateButtons();
}

bool CAutoDiscoveryDlg::OnCommand(int32_t id) {
    switch (id) {
        case kIdSubscribe:
            subscribe();
            return true;
        case kIdPreview:
            preview();
            return true;
        case kIdDontAsk:
            dontAskAgain();
            return true;
        case kIdCheckAll:
            checkAll();
            return true;
        default:
            return false;
    }
}

void CAutoDiscoveryDlg::subscribe() {
    // A copy of the URL, since the row it comes from is deleted further down.
    const std::string url = selectedUrl();
    if (url.empty()) {
        frameSettings::beep();
        return;
    }
    // A wizard that did not end with Finish leaves the row in place, so the user can try it again.
    if (!runNewChannelWizardForFeed(url, this, true)) return;
    deleteSelectedAndSelectNext();
    // Subscribing to the last feed closes the dialog as OK, which also stores the exclusions. It
    // is posted so that the dialog does not end while this command is still being handled.
    // Removing the last row through Preview or "Don't ask again" does not close it.
    if (list() && list()->topLevelItemCount() == 0) QTimer::singleShot(0, this, [this] { OnOK(); });
}

void CAutoDiscoveryDlg::preview() {
    const std::string url = selectedUrl();
    if (url.empty()) {
        frameSettings::beep();
        return;
    }
    try {
        tools::TextVal title;
        if (previewer_.preview(net::Url(url), this, &title)) {
            // The title replaces the row's text while the URL role stays as it was, so a later
            // Subscribe still uses the address. An empty title keeps the old text. If the preview
            // answers false or throws, the row is removed.
            if (!title.text().empty() && list())
                if (QTreeWidgetItem* item = list()->selectedItems().value(0))
                    item->setText(0, QString::fromStdString(title.text()));
        } else {
            deleteSelectedAndSelectNext();
        }
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
        deleteSelectedAndSelectNext();
    }
}

void CAutoDiscoveryDlg::dontAskAgain() {
    const std::string url = selectedUrl();
    if (url.empty()) {
        frameSettings::beep();
        return;
    }
    excluded_.push_back(url);
    deleteSelectedAndSelectNext();
}

void CAutoDiscoveryDlg::checkAll() {
    QTreeWidget* items = list();
    if (!items) return;
    // Collected from the rows and not from possible_, so feeds already subscribed to or excluded
    // in this session are not downloaded again.
    std::vector<net::Url> urls;
    for (int i = 0; i < items->topLevelItemCount(); ++i)
        urls.emplace_back(items->topLevelItem(i)->data(0, kUrlRole).toString().toStdString());
    FeedCandidateList valid;
    std::vector<net::Url> failed;
    int result;
    if (verifyRunner()) {
        result = verifyRunner()(urls, valid, failed, this);
    } else {
        CVerifyPossibleFeedDlg verify(urls, this);
        result = verify.DoModal();
        valid = verify.validFeeds();
        failed = verify.failedUrls();
    }
    // After a complete check the dialog changes over to the definite wording and lists just the
    // feeds that parsed. With none valid, the list is empty and the feed buttons are disabled by
    // the updateButtons call at the end.
    if (result == uiLib::IDOK) {
        verified_ = std::move(valid);
        fillList(verified_);
        setWindowTitle(QString::fromStdString(istring(20039)));
        if (QWidget* message = GetDlgItem(kIdMessage)) setWindowText(message, istring(20040));
        if (QWidget* check = GetDlgItem(kIdCheckAll)) check->setEnabled(false);
        // Must be cleared before updateButtons runs below, which would otherwise enable the button
        // again for a list with rows.
        checkAllOffered_ = false;
        // With a single valid feed there is nothing to choose, so its wizard is started directly,
        // after this command has returned.
        if (items->topLevelItemCount() == 1) QTimer::singleShot(0, this, [this] { OnCommand(kIdSubscribe); });
    } else {
        // What failed before the cancel leaves the list; the rest stays.
        for (const net::Url& url : failed) {
            const QString text = QString::fromStdString(url.toString());
            for (int i = 0; i < items->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = items->topLevelItem(i);
                // A row matches if its text equals the URL, ignoring case, or if its stored URL is
                // exactly equal; the second test finds rows that show a title. The inner loop
                // stops after the deletion, so the shifted row numbers are not used again, and one
                // failed URL removes at most one row.
                if (item->text(0).compare(text, Qt::CaseInsensitive) != 0 && item->data(0, kUrlRole).toString() != text)
                    continue;
                delete items->takeTopLevelItem(i);
                const int count = items->topLevelItemCount();
                if (count > 0) selectListItem(items, std::min(i, count - 1), true);
                break;
            }
        }
    }
    updateButtons();
}

void CAutoDiscoveryDlg::OnOK() {
    if (!UpdateData(true)) return;
    if (!excluded_.empty()) {
        options::GlobalOptions::AutoDiscoveryOptions& options = options::GlobalOptions::instance().autoDiscovery();
        // Kept so that a failed save can be undone in memory. The new set is a union: with two
        // stored URLs and two excluded here, one of them already stored, three are saved.
        const std::set<std::string> before = options.getExcludedUrls();
        std::set<std::string> urls = before;
        urls.insert(excluded_.begin(), excluded_.end());
        options.setExcludedUrls(urls);
        try {
            options.save(true);
        } catch (const std::exception& e) {
            // Stays open with the choices, and what is stored stays as it
            // was: the user may try again or cancel.
            options.setExcludedUrls(before);
            uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
            return;
        }
    }
    savePlacement();
    EndDialog(uiLib::IDOK);
}

void CAutoDiscoveryDlg::savePlacement() {
    // The first call wins. OnOK saves before EndDialog, and a close event arriving afterwards must
    // not overwrite that record.
    if (placementSaved_) return;
    placementSaved_ = true;
    storeWindowPlacement(this, parentWidget(), autoDiscoveryDlgPlacement());
}

void CAutoDiscoveryDlg::closeEvent(QCloseEvent* event) {
    savePlacement();
    CAppDialog::closeEvent(event);
}

bool CAutoDiscoveryDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Space acts like activating a row. The event is consumed so the tree does not also handle
        // the key, and the command is posted because it may delete rows and open a modal window.
        QTimer::singleShot(0, this, [this] { OnCommand(kIdSubscribe); });
        return true;
    }
    return CAppDialog::eventFilter(watched, event);
}

void CAutoDiscoveryDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    layoutControls();
}

void CAutoDiscoveryDlg::layoutControls() {
    // Resize events can arrive before the controls have been created.
    if (!isBuilt()) return;
    const QRect area = rect().adjusted(15, 15, -15, -15);
    auto at = [this](int32_t id) { return GetDlgItem(id); };
    QWidget* cancel = at(uiLib::kIdCancel);
    QWidget* ok = at(uiLib::kIdOk);
    QWidget* help = at(uiLib::kIdHelpCommand);
    QWidget* subscribe = at(kIdSubscribe);
    QWidget* previewButton = at(kIdPreview);
    QWidget* dontAsk = at(kIdDontAsk);
    QWidget* feeds = at(kIdList);
    QWidget* check = at(kIdCheckAll);
    // Help may be absent; the others are needed because their positions depend on one another. OK
    // is placed from Cancel, the list from Subscribe and OK, and "Check all" from the list, so the
    // order of the moves below matters.
    if (!cancel || !ok || !subscribe || !previewButton || !dontAsk || !feeds || !check) return;
    // QRect's right and bottom are the last pixels inside, hence the + 1. With area.right() at 484
    // and a button 100 wide, x becomes 385 and the button covers 385 to 484.
    cancel->move(area.right() - cancel->width() + 1, area.bottom() - cancel->height() + 1);
    ok->move(cancel->x() - 7 - ok->width(), area.bottom() - ok->height() + 1);
    if (help) help->move(area.left(), area.bottom() - help->height() + 1);
    subscribe->move(area.right() - subscribe->width() + 1, subscribe->y());
    previewButton->move(area.right() - previewButton->width() + 1, subscribe->geometry().bottom() + 1 + 2);
    dontAsk->move(area.right() - dontAsk->width() + 1, previewButton->geometry().bottom() + 1 + 2);
    const int listRight = subscribe->x() - 5;
    const int listBottom = ok->y() - 7;
    // The lower bound of 20 keeps the width and height positive when the window is too small for
    // the buttons around the list.
    feeds->setGeometry(area.left(), feeds->y(), std::max(20, listRight - area.left()),
                       std::max(20, listBottom - feeds->y()));
    check->move(area.right() - check->width() + 1, feeds->geometry().bottom() + 1 - check->height());
    // Last, because the column width follows the list's new geometry.
    if (QTreeWidget* items = list()) fitListColumnToClient(items, 0);
}
