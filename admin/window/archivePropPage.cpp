/*
 * Shows the list of users and runs actions on the selected ones through model_, which gets the
 * page as its sink. A button handler copies the list's selection into the model and starts an
 * action; the model reports back through the sink methods, which may be called from a worker
 * thread and move their work to the page's own thread. actionStarting switches to the processing
 * strip, progress and caption update it, and finished joins the worker and returns to idle.
 * setMode swaps the strip of buttons, and updateButtons enables controls by mode and selection.
 */
#include "admin/window/archivePropPage.h"

#include "admin/window/adminDialogs.h"
#include "adminCore/istring.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/textProgressCtrl.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace admin {

using internal::istring;
using uiLib::DialogTemplate;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// Control 1004 is an empty place that switcher_ fills with one of the strips below. 1002 and 1003
// are the main progress bar and its text line, 1005 and 1006 the same pair for a sub-step.
const uiLib::RegisterDialog kPage{DialogTemplate{
    CArchivePropPage::kTemplateId, uiLib::DS_SETFONT, 300, 226, "Users", 8, "MS Shell Dlg",
    {
        {"STATIC", 1008, "&Users:", 7, 7, 200, 10, kChild},
        {"LISTBOX", 1007, "", 7, 19, 200, 108, kTab | uiLib::WS_BORDER},
        {"BUTTON", 1037, "Add user...", 213, 19, 80, 14, kTab},
        {"BUTTON", 1009, "&All users", 213, 37, 80, 14, kTab},
        {"STATIC", 1004, "", 7, 133, 286, 22, kChild},
        {"msctls_progress32", 1002, "", 7, 160, 286, 12, kChild},
        {"STATIC", 1003, "", 7, 175, 286, 10, kChild},
        {"msctls_progress32", 1005, "", 7, 190, 286, 10, kChild},
        {"STATIC", 1006, "", 7, 203, 286, 10, kChild},
    }}};

// The three strips measure 286 by 22, the size of control 1004 in the page, so they can take turns
// there. A change to one size needs the others changed as well.
const uiLib::RegisterDialog kIdle{DialogTemplate{
    132, uiLib::DS_SETFONT, 286, 22, "", 8, "MS Shell Dlg",
    {
        {"BUTTON", 1013, "Optimize", 0, 4, 66, 14, kTab},
        {"BUTTON", 1011, "Rebuild index", 72, 4, 66, 14, kTab},
        {"BUTTON", 1024, "Reset", 144, 4, 66, 14, kTab},
        {"BUTTON", 1032, "Rehash", 216, 4, 66, 14, kTab},
    }}};

const uiLib::RegisterDialog kProcessing{DialogTemplate{
    133, uiLib::DS_SETFONT, 286, 22, "", 8, "MS Shell Dlg",
    {
        {"STATIC", 1014, "", 0, 4, 176, 14, kChild},
        {"STATIC", 1016, "", 180, 4, 40, 14, kChild},
        {"BUTTON", 1015, "Cancel", 226, 4, 56, 14, kTab},
    }}};

const uiLib::RegisterDialog kUpgrade{DialogTemplate{
    203, uiLib::DS_SETFONT, 286, 22, "", 8, "MS Shell Dlg",
    {
        {"BUTTON", 1042, "&Upgrade", 0, 4, 80, 14, kTab},
    }}};

// Null becomes an empty string here, so callers for which null means "leave as it is" test the
// pointer themselves.
QString qs(const char* text) { return QString::fromUtf8(text ? text : ""); }

// A tuning aid that slows the display down: a positive delay keeps the
// window's events going for that many milliseconds, a negative one waits
// for a box.
void applyDelay(int delayMs, const char* boxText) {
    if (delayMs == 0) return;
    if (delayMs < 0) {
        uiLib::appMessageBox(boxText);
        return;
    }
    // processEvents may return early when no events are waiting, so the loop calls it again with
    // the time left: after 150 of 200 milliseconds it may take at most 50 more.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < delayMs) QApplication::processEvents(QEventLoop::AllEvents, delayMs - timer.elapsed());
}

}  // namespace

CArchivePropPage::CArchivePropPage(AdminSession& session)
    : CAppPropertyPage(kTemplateId), session_(session), model_(std::make_unique<AdminPage>(session, *this)) {
    // Without a user to look at it the log is not opened. A failure to open it ends in a message
    // box and does not reach the model's code that asked for the log.
    model_->showLog = [](const std::string& path) {
        if (isNonInteractive()) return;
        try {
            win32tools::shellOpen(tools::Path(path));
        } catch (const std::exception& e) {
            uiLib::appMessageBox(e.what());
        }
    };
}

// Both steps are done in the body, while the strips and the page's other members still exist: the
// model works with the page as its sink and must end before them.
CArchivePropPage::~CArchivePropPage() {
    switcher_.clear();
    model_.reset();
}

QListWidget* CArchivePropPage::userList() const { return qobject_cast<QListWidget*>(GetDlgItem(1007)); }

CTextProgressCtrl* CArchivePropPage::bar(int32_t id) const { return dynamic_cast<CTextProgressCtrl*>(GetDlgItem(id)); }

// An id without a button is passed over in silence, so the strip that holds the button has to be
// in place before this is called.
void CArchivePropPage::connectButton(int32_t id, void (CArchivePropPage::*handler)()) {
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
        QObject::connect(button, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
}

bool CArchivePropPage::OnInitDialog() {
    if (!CAppPropertyPage::OnInitDialog()) return false;
    if (QLabel* label = qobject_cast<QLabel*>(GetDlgItem(1008))) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // The place for the strips must be set up before the first setMode below switches one in.
    switcher_.init(this, 1004, true);
    for (int32_t id : {1002, 1005})
        if (CTextProgressCtrl* b = bar(id)) b->setRange(0, 100);
    if (CTextProgressCtrl* sub = bar(1005)) sub->setText(L" ");
    if (QListWidget* list = userList()) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // The list sorts its rows itself, so a row's index says nothing about the user's place in
        // the model. Rows are therefore matched by the pointer in Qt::UserRole.
        list->setSortingEnabled(true);
        QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    }
    connectButton(1009, &CArchivePropPage::onAllUsers);
    connectButton(1037, &CArchivePropPage::addUserFlow);
    // setMode returns at once when the mode is unchanged, so mode_ must start with a value other
    // than kModeIdle or this call would put no strip in.
    setMode(kModeIdle, false);
    // A successful upgrade closes the sheet, after the page has taken the
    // action's end.
    model_->state().closeSheet = [this] {
        // The call is queued even on the page's own thread, so whoever calls closeSheet finishes
        // its work before the sheet goes.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (CAppPropertySheet* owner = sheet()) owner->done(uiLib::IDCANCEL);
            },
            Qt::QueuedConnection);
    };

    // When the users can't be listed the sheet is closed from the event loop, after this method
    // has returned. With the sheet as the timer's context, the call is dropped if the sheet is
    // gone by then.
    if (!model_->listUsers()) {
        if (CAppPropertySheet* owner = sheet()) QTimer::singleShot(0, owner, [owner] { owner->done(uiLib::IDCANCEL); });
        return true;
    }
    QListWidget* list = userList();
    for (const auto& user : model_->users()) {
        // Made with the list as its parent, the row adds itself to it. The row only borrows the
        // user, which belongs to the model, so removeUserRow deletes the row before the model
        // forgets the user.
        auto* row = new QListWidgetItem(QString::fromStdString(user->getUserName()), list);
        row->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(user.get())));
    }
    if (model_->users().empty() && uiLib::appMessageBox(istring(15837), uiLib::MB_OKCANCEL) == uiLib::IDOK) {
        addUserFlow();
    }
    for (users::UserProfile* user : model_->defaultSelection()) {
        for (int i = 0; list && i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).value<void*>() == user) list->item(i)->setSelected(true);
    }
    // NoUpdate makes the first row current for the keyboard without touching the selection just
    // made.
    if (list && list->count() > 0) list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    // The numbers are the ids of the strip buttons. The action starts from the event loop, once
    // this method has finished with the page, and takes the same path as a click.
    switch (model_->autoCommand()) {
        case 1013: QTimer::singleShot(0, this, [this] { onOptimize(); }); break;
        case 1011: QTimer::singleShot(0, this, [this] { onRebuildIndex(); }); break;
        case 1042: QTimer::singleShot(0, this, [this] { onUpgrade(); }); break;
        default: break;
    }
    updateButtons();
    return true;
}

void CArchivePropPage::setMode(Mode mode, bool showSub) {
    if (mode == mode_) return;
    for (int32_t id : {1003, 1006})
        if (auto* line = qobject_cast<QLabel*>(GetDlgItem(id))) line->clear();
    if (mode == kModeProcessing) {
        switcher_.switchTo(&processing_, false);
        connectButton(1015, &CArchivePropPage::onCancel);
        if (auto* caption = qobject_cast<QLabel*>(GetDlgItem(1014))) {
            QFont font = caption->font();
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 1.25);
            caption->setFont(font);
        }
    } else {
        // The cast gives both branches one pointer type. The strip is switched in first because
        // connectButton looks for its buttons on the page.
        switcher_.switchTo(model_->upgradePending() ? static_cast<uiLib::SubDialog*>(&upgrade_) : &idle_, false);
        if (model_->upgradePending()) connectButton(1042, &CArchivePropPage::onUpgrade);
        if (!model_->upgradePending()) {
            connectButton(1013, &CArchivePropPage::onOptimize);
            connectButton(1011, &CArchivePropPage::onRebuildIndex);
            connectButton(1024, &CArchivePropPage::onReset);
            connectButton(1032, &CArchivePropPage::onRehash);
            // Rehash is hidden and disabled without this debug setting. updateButtons asks for the
            // setting again, since it would otherwise enable the button as soon as a user is
            // selected.
            if (!session_.debugBool("EnableRebuildItemHashes")) {
                if (QWidget* rehash = GetDlgItem(1032)) {
                    rehash->hide();
                    rehash->setEnabled(false);
                }
            }
        }
        if (CTextProgressCtrl* main = bar(1002)) main->setText(L" ");
        if (auto* line = qobject_cast<QLabel*>(GetDlgItem(1003))) line->setText(qs(istring(15858).c_str()));
    }
    // updateButtons reads mode_, so the new mode has to be stored before the call at the end. Add
    // user stays available while an upgrade is pending, as only the mode counts for it.
    mode_ = mode;
    if (QWidget* add = GetDlgItem(1037)) add->setEnabled(mode_ == kModeIdle);
    for (int32_t id : {1005, 1006})
        if (QWidget* w = GetDlgItem(id)) w->setVisible(showSub);
    updateButtons();
}

// While an upgrade is pending the list and "All users" are disabled, so the user can't change the
// selection by hand. The strip buttons need at least one selected row; ids that are not on the
// page are passed over. OK and Close are disabled during an action, which matches mayClose.
void CArchivePropPage::updateButtons() {
    const bool idle = mode_ == kModeIdle && !model_->upgradePending();
    if (QWidget* list = GetDlgItem(1007)) list->setEnabled(idle);
    if (QWidget* all = GetDlgItem(1009)) all->setEnabled(idle);
    QListWidget* list = userList();
    const bool selected = list && !list->selectedItems().isEmpty();
    for (int32_t id : {1013, 1011, 1024})
        if (QWidget* b = GetDlgItem(id)) b->setEnabled(selected);
    if (QWidget* rehash = GetDlgItem(1032))
        rehash->setEnabled(selected && session_.debugBool("EnableRebuildItemHashes"));
    if (CAppPropertySheet* owner = sheet()) {
        for (int32_t id : {uiLib::kIdOk, uiLib::kIdCancel})
            if (QPushButton* b = owner->button(id)) b->setEnabled(mode_ == kModeIdle);
    }
}

// The list holds the real selection and the model gets a fresh copy, in the order of the rows.
// Each handler that starts an action calls this first, because changes in the list do not reach
// the model by themselves.
void CArchivePropPage::refreshSelection() {
    std::vector<users::UserProfile*> selection;
    if (QListWidget* list = userList()) {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected())
                selection.push_back(static_cast<users::UserProfile*>(list->item(i)->data(Qt::UserRole).value<void*>()));
    }
    model_->setSelection(std::move(selection));
}

// The first row whose name matches without regard to case becomes the only selected one. If none
// matches, the old selection stays.
bool CArchivePropPage::selectUserByName(const std::string& name) {
    QListWidget* list = userList();
    for (int i = 0; list && i < list->count(); ++i) {
        if (list->item(i)->text().compare(QString::fromStdString(name), Qt::CaseInsensitive) != 0) continue;
        list->clearSelection();
        list->item(i)->setSelected(true);
        list->scrollToItem(list->item(i));
        return true;
    }
    return false;
}

bool CArchivePropPage::mayClose() {
    if (mode_ == kModeIdle) return true;
    QApplication::beep();
    return false;
}

void CArchivePropPage::onAllUsers() {
    if (QListWidget* list = userList()) {
        list->selectAll();
        // Moving the current row with NoUpdate keeps all rows selected; a plain setCurrentRow
        // would reduce the selection to that row.
        if (list->count() > 0) list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        list->setFocus();
    }
    updateButtons();
}

void CArchivePropPage::onOptimize() {
    refreshSelection();
    ArchivePageState& state = model_->state();
    // The last choice is passed along with the debug setting's name as the value to fall back on.
    // It is stored only after OK, so a cancelled dialog does not change the next default.
    const bool defaultShow = session_.debugBool("DefaultShowOptimizeArchiveReport", state.showOptimizeReport);
    CConfirmOptimizeArchiveDlg confirm(textForSelection(15845, state.selectedUsers.size()), defaultShow, this);
    if (confirm.DoModal() != uiLib::IDOK) return;
    state.showOptimizeReport = confirm.showReport;
    model_->startOptimize();
}

void CArchivePropPage::onRebuildIndex() {
    refreshSelection();
    model_->startRebuildIndex();
}

void CArchivePropPage::onReset() {
    refreshSelection();
    const auto& selection = model_->state().selectedUsers;
    // The name is given for exactly one selected user. With several the dialog gets an empty name
    // and words its question without one.
    CResetUserDlg dialog(selection.size() == 1 ? selection.front()->getUserName() : std::string(), this);
    if (dialog.DoModal() != uiLib::IDOK) return;
    // The selection is read again so that the reset works on the rows selected now, not on those
    // from before the dialog.
    refreshSelection();
    model_->startReset(dialog.resetOptions);
}

void CArchivePropPage::onRehash() {
    refreshSelection();
    model_->startRehash();
}

void CArchivePropPage::onUpgrade() {
    refreshSelection();
    // With nobody selected the user is offered the add-user dialog. The upgrade does not start by
    // itself afterwards: the button has to be pressed again.
    if (model_->state().selectedUsers.empty()) {
        if (uiLib::appMessageBox(istring(15837), uiLib::MB_OKCANCEL) == uiLib::IDOK) addUserFlow();
        return;
    }
    model_->startUpgrade();
}

void CArchivePropPage::onCancel() {
    if (mode_ != kModeProcessing || !model_->state().workerRunning()) {
        QApplication::beep();
        return;
    }
    if (uiLib::appMessageBox(istring(15806), uiLib::MB_OKCANCEL | 0x100) != uiLib::IDOK) return;
    // This only asks the action to stop. The page stays in processing mode until finished arrives,
    // and finished reads the flag to choose its text. The button is disabled so that the request
    // is made once.
    model_->state().cancelRequest = true;
    if (QWidget* cancel = GetDlgItem(1015)) cancel->setEnabled(false);
}

// ---- The sink

void CArchivePropPage::onGuiThread(const std::function<void()>& f) {
    // A blocking queued call to the thread one is already on would deadlock, so f runs directly
    // there. From another thread the caller waits until f is done, which is why f may hold
    // references to the caller's locals.
    if (QThread::currentThread() == thread()) {
        f();
    } else {
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
    }
}

// From another thread this returns before f has run, so f must own copies of what it uses, never
// references to locals or the caller's text pointer.
void CArchivePropPage::postToGui(std::function<void()> f) {
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void CArchivePropPage::showProgress(int delayMs, std::function<void()> f) {
    // A delay is there to slow the action down to what the eye can follow.
    if (delayMs != 0)
        onGuiThread(f);
    else
        postToGui(std::move(f));
}

// The worker waits here until the strip is in place, so captions and progress sent afterwards find
// their controls. The Cancel button belongs to that strip and can be shown or hidden only after
// setMode.
void CArchivePropPage::actionStarting(bool showSub, bool showCancel) {
    onGuiThread([&] {
        setMode(kModeProcessing, showSub);
        if (QWidget* cancel = GetDlgItem(1015)) cancel->setVisible(showCancel);
    });
}

void CArchivePropPage::finished(const char* text) {
    // The text is copied because the caller's pointer may be gone when the queued call runs. Null
    // and empty differ: null keeps the idle text in the line, an empty text clears it.
    const std::string final = text ? text : "";
    const bool hasText = text != nullptr;
    // The worker ends right after this call; the page joins it from its
    // own thread once the call has returned.
    QMetaObject::invokeMethod(
        this,
        [this, final, hasText] {
            // The join is the reason for a plain queued call: a blocking one would have the worker
            // wait for the page while the page waits for the worker.
            model_->joinWorker();
            const bool cancelled = model_->state().cancelRequest;
            if (!cancelled)
                if (CTextProgressCtrl* main = bar(1002)) main->setPos(100);
            setMode(kModeIdle, false);
            auto* line = qobject_cast<QLabel*>(GetDlgItem(1003));
            if (line && cancelled) line->setText(qs(istring(15805).c_str()));
            if (line && !cancelled && hasText) line->setText(QString::fromStdString(final));
            if (QWidget* list = GetDlgItem(1007)) list->setFocus();
            model_->actionEnded();
        },
        Qt::QueuedConnection);
}

// The box opens on the page's thread while the calling thread waits, so answer is filled in before
// it is returned.
int CArchivePropPage::messageBox(uint32_t type, const char* text) {
    int answer = 0;
    const std::string message = text ? text : "";
    onGuiThread([&] { answer = uiLib::appMessageBox(message, type); });
    return answer;
}

void CArchivePropPage::caption(const char* text) {
    const QString value = qs(text);
    postToGui([this, value] {
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(1014))) label->setText(value);
    });
}

// A negative position leaves the bar alone and a null text leaves the line alone: progress(40,
// nullptr) moves the bar to 40 and keeps the text. The setting is read on each call, and a delay
// other than 0 makes the worker wait as well.
void CArchivePropPage::progress(int position, const char* text) {
    const bool hasText = text != nullptr;
    const QString value = qs(text);
    const int delay = session_.config.getInt("Debug", "UpdateProgressDelay", 0);
    showProgress(delay, [this, position, hasText, value, delay] {
        if (position >= 0)
            if (CTextProgressCtrl* main = bar(1002)) main->setPos(position);
        if (hasText)
            if (auto* line = qobject_cast<QLabel*>(GetDlgItem(1003))) line->setText(value);
        applyDelay(delay, "UpdateProgress delay!");
    });
}

void CArchivePropPage::barText(const char* text) {
    const std::wstring value = qs(text).toStdWString();
    postToGui([this, value] {
        if (CTextProgressCtrl* main = bar(1002)) main->setText(value);
    });
}

void CArchivePropPage::showSubProgress(bool show) {
    postToGui([this, show] {
        for (int32_t id : {1005, 1006})
            if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
        // The sub-bar starts from 0 each time it is shown and does not open at the position of an
        // earlier step.
        if (show)
            if (CTextProgressCtrl* sub = bar(1005)) sub->setPos(0);
    });
}

void CArchivePropPage::subProgress(int position, const char* text) {
    const bool hasText = text != nullptr;
    const QString value = qs(text);
    const int delay = session_.config.getInt("Debug", "UpdateSubProgressDelay", 0);
    showProgress(delay, [this, position, hasText, value, delay] {
        if (position >= 0)
            if (CTextProgressCtrl* sub = bar(1005)) sub->setPos(position);
        if (hasText)
            if (auto* line = qobject_cast<QLabel*>(GetDlgItem(1006))) line->setText(value);
        applyDelay(delay, "UpdateSubProgress delay!");
    });
}

void CArchivePropPage::addUserFlow() {
    onGuiThread([&] {
        if (uiLib::appMessageBox(istring(15838), uiLib::MB_OKCANCEL | 0x100) != uiLib::IDOK) return;
        CAddUserDlg dialog(this);
        if (dialog.DoModal() != uiLib::IDOK) return;
        users::UserProfile* user = model_->addUser(dialog.configFilePath, dialog.archiveFilePath);
        QListWidget* list = userList();
        if (!list || !user) return;
        auto* row = new QListWidgetItem(QString::fromStdString(user->getUserName()), list);
        row->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(user)));
        // A pending upgrade keeps the list disabled, so the whole list is selected for the user.
        // Otherwise only the new row is selected.
        if (model_->upgradePending()) {
            list->selectAll();
        } else {
            list->clearSelection();
            row->setSelected(true);
            list->scrollToItem(row);
        }
        updateButtons();
    });
}

void CArchivePropPage::removeUserRow(users::UserProfile* user) {
    onGuiThread([&] {
        QListWidget* list = userList();
        if (!list) return;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).value<void*>() != user) continue;
            // The first selected row is noted before the removal, as the selection may be empty
            // afterwards. If it is, the row now at that index is selected, or the last one: with
            // five rows and row 4 removed, four remain, 4 is out of range and row 3 is taken.
            int firstSelected = -1;
            for (int k = 0; k < list->count() && firstSelected < 0; ++k)
                if (list->item(k)->isSelected()) firstSelected = k;
            // takeItem hands the row over to the caller, so it has to be deleted here.
            delete list->takeItem(i);
            if (firstSelected >= 0 && list->selectedItems().isEmpty() && list->count() > 0) {
                const int row = firstSelected < list->count() ? firstSelected : list->count() - 1;
                list->item(row)->setSelected(true);
            }
            break;
        }
        // The user is forgotten last, when no row points to it any more.
        model_->forgetUser(user);
    });
}

}  // namespace admin
