/*
 * Runs a modal progress dialog on the GUI thread while worker_ executes the subclass's run on
 * another thread. OnInitDialog puts the dialog on the message bus, gives worker_ the handle and
 * starts it; from then on progress, questions and the end of the work arrive in onMessage. Cancel
 * sets a flag and waits for a limited time, whereas DoModal takes the dialog off the bus and waits
 * without limit, so it never returns while run is still executing. A small adapter at the top
 * connects a channel manager to the update control that workers suspend.
 */
#include "pellard/dialogs/workerThreadDlg.h"

#include "channels/channelManager.h"
#include "pellard/dialogs/helpRequest.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/pictureEx.h"
#include "pellard/widgets/textProgressCtrl.h"
#include "pellard/widgets/widgetLayoutParent.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resizer.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// Holds the manager by reference only, so setSuspendableChannelManager has to be called with null
// or another manager before this one is destroyed. The wait is converted from milliseconds to
// fractional seconds: 1500 becomes 1.5, not 1.
class ManagerUpdateControl : public uiLib::IChannelUpdateControl {
public:
    explicit ManagerUpdateControl(channels::ChannelManager& manager) : manager_(manager) {}
    // No resume on failure: the caller decides (a dialog that asked for
    // the suspension before may still hold it).
    bool suspend(int waitMs) override { return manager_.suspend(waitMs / 1000.0, false); }
    void resume() override { manager_.resume(); }

private:
    channels::ChannelManager& manager_;
};

// Owns the one adapter; uiLib is given just a raw pointer to it.
std::unique_ptr<ManagerUpdateControl>& managerUpdateControl() {
    static std::unique_ptr<ManagerUpdateControl> control;
    return control;
}

}  // namespace

void setSuspendableChannelManager(channels::ChannelManager* manager) {
    // Cleared first: no worker picks up the old one while it goes.
    uiLib::setChannelUpdateControl(nullptr);
    // The assignment destroys the previous adapter, which is why it had to be withdrawn first.
    managerUpdateControl() = manager ? std::make_unique<ManagerUpdateControl>(*manager) : nullptr;
    uiLib::setChannelUpdateControl(managerUpdateControl().get());
}

namespace {

using namespace uiLib;

constexpr uint32_t kDefaultSecondButton = 0x100;
constexpr int kLayoutMargin = 15;

// The starred title and intro text are replaced in OnInitDialog, and the animation is laid over
// the "###" control.
const RegisterDialog kTemplate{DialogTemplate{
    CWorkerThreadDlg::kTemplateId,
    DS_SETFONT,
    260,
    150,
    "*** WORKER THREAD ***",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CWorkerThreadDlg::kPictureId, "###", 7, 7, 20, 20},
        {"STATIC", CWorkerThreadDlg::kIntroId, "*** CAPTION ***", 34, 7, 219, 20},
        {"EDIT", CWorkerThreadDlg::kLogId, "", 7, 34, 246, 88,
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_READONLY},
        {"msctls_progress32", CWorkerThreadDlg::kProgressId, "", 7, 129, 185, 14, WS_CHILD | WS_VISIBLE | WS_BORDER},
        {"BUTTON", CWorkerThreadDlg::kCancelId, "&Cancel", 203, 129, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    }}};

// Each row below has three horizontal entries (left, right, width) and then three vertical ones
// (top, bottom, height). The one marked kNone in each group follows from the other two: Cancel has
// a fixed right edge and width, so its left side moves with the dialog.
constexpr ResizeEntry kNone{None, kResizeLayout, 0};
constexpr ResizeEntry kWorkerThreadKeep{Keep, kResizeLayout, 0};
constexpr ResizeEntry kEdge{Parent, kResizeLayout, 0};

// The picture stays in the top left corner, the intro text widens, Cancel
// keeps to the bottom right, the bar fills the bottom row up to it, and
// the log box takes the space between.
const ResizerRow kRules[] = {
    resizerRow(CWorkerThreadDlg::kPictureId, kEdge, kNone, kWorkerThreadKeep, kEdge, kNone, kWorkerThreadKeep),
    resizerRow(CWorkerThreadDlg::kIntroId, kWorkerThreadKeep, kEdge, kNone, kEdge, kNone, kWorkerThreadKeep),
    resizerRow(CWorkerThreadDlg::kCancelId, kNone, kEdge, kWorkerThreadKeep, kNone, kEdge, kWorkerThreadKeep),
    resizerRow(CWorkerThreadDlg::kProgressId, kEdge, {Beside, CWorkerThreadDlg::kCancelId, ResizeGap}, kNone, kNone,
               kEdge, kWorkerThreadKeep),
    resizerRow(CWorkerThreadDlg::kLogId, kEdge, kEdge, kNone, {Beside, CWorkerThreadDlg::kIntroId, ResizeGap},
               {Beside, CWorkerThreadDlg::kCancelId, ResizeGap}, kNone),
    resizerEnd(),
};

}  // namespace

CWorkerThreadDlg::CWorkerThreadDlg(int32_t helpContextId, const std::string& caption, const std::string& introText,
                                   int cancelTimeoutSeconds, QWidget* parent)
    : CAppDialog(kTemplateId, parent),
      caption_(caption),
      introText_(introText),
      cancelTimeout_(cancelTimeoutSeconds),
      noLogLimit_(getDebugBool("DisableWorkerThreadDlgProgressLogLimitCheck", false)) {
    if (helpContextId > 0) setHelpId(help_request::helpIdOfContext(helpContextId));
    setSizeGripEnabled(true);
}

// Covers a dialog destroyed without passing through the end of DoModal. A window_ of 0 means not
// registered, so the handle is not removed twice.
CWorkerThreadDlg::~CWorkerThreadDlg() {
    if (window_) MessageBus::instance().removeWindow(window_);
    window_ = 0;
}

QPlainTextEdit* CWorkerThreadDlg::logBox() const { return qobject_cast<QPlainTextEdit*>(GetDlgItem(kLogId)); }

CTextProgressCtrl* CWorkerThreadDlg::progressBar() const {
    return dynamic_cast<CTextProgressCtrl*>(GetDlgItem(kProgressId));
}

// The result is kept first, then the window leaves the bus before the wait. If it stayed
// registered, a late question from the worker could open a message box for a dialog that has
// already closed.
int CWorkerThreadDlg::DoModal() {
    int result = CAppDialog::DoModal();
    // From here on the worker's messages come back unanswered.
    if (window_) MessageBus::instance().removeWindow(window_);
    window_ = 0;
    worker_.stopMonitor();
    if (!worker_.hasEnded()) {
        // Left running after the time-out (or in its last steps after the
        // end it sent): the operation may still use this object, so its
        // owner gets it back only once the worker is done.
        if (abandoned_)
            XLOG_ALWAYS() << "Progress dialog \"" << caption_ << "\": waiting for the worker to finish" << std::endl;
        // Repeats until the worker reports its end, with no upper bound. Events are processed in
        // slices of up to 50 ms, so other windows keep painting, and their handlers can run before
        // DoModal returns.
        while (!worker_.waitForEnd(0, [] { QApplication::processEvents(QEventLoop::AllEvents, 50); })) {
        }
    }
    if (animation_) animation_->stopAnimation();
    return result;
}

bool CWorkerThreadDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    // The size built from the template becomes the minimum, so the layout never has to fit the
    // controls into less.
    setMinimumSize(size());
    positionWindowOverParent(this);
    setWindowTitle(QString::fromStdString(caption_));
    // Only a negative time-out disables Cancel; 0 leaves it usable.
    if (cancelTimeout_ < 0)
        if (QWidget* cancel = GetDlgItem(kCancelId)) cancel->setEnabled(false);
    if (CTextProgressCtrl* bar = progressBar()) {
        bar->setShowText(true);
        // Stays hidden until a progress message brings bar values, so work that reports only lines
        // shows no empty bar.
        bar->hide();
    }
    if (QWidget* intro = GetDlgItem(kIntroId)) {
        if (QFont* bold = getDerivedFont(true, false, 125)) intro->setFont(*bold);
        setWindowText(intro, introText_);
        if (auto* label = qobject_cast<QLabel*>(intro)) label->setWordWrap(true);
    }
    if (QWidget* placeholder = GetDlgItem(kPictureId)) {
        QSize size = placeholder->size();
        animation_ = new CPictureEx(this);
        animation_->createOver(placeholder);
        {
            // The guard covers just this load, so the resource switch ends with the block.
            AfxResourceHandleSwitchGuard guard;
            animation_->loadGifResource(kAnimationGif, &size);
        }
        animation_->eraseBackground();
        animation_->startAnimation();
    }
    if (QPlainTextEdit* log = logBox()) {
        log->setLineWrapMode(QPlainTextEdit::NoWrap);
        // The log is named after the work it records.
        log->setAccessibleName(accessibleTextOf(QString::fromStdString(introText_.empty() ? caption_ : introText_)));
    }
    // Registration and setWindow come before start, because run may report at once and needs a
    // window to report to.
    window_ = MessageBus::instance().addWindow(this, "CWorkerThreadDlg");
    worker_.setWindow(window_);
    if (!worker_.start([this] { run(); })) {
        appMessageBox(worker_.resultMessage(), MB_ICONWARNING);
        // The dialog is still being initialised here, so ending it is queued for the event loop
        // instead of done on the spot.
        QMetaObject::invokeMethod(
            this, [this] { EndDialog(IDCANCEL); }, Qt::QueuedConnection);
    }
    applyLayout();
    return true;
}

void CWorkerThreadDlg::OnOK() { frameSettings::beep(); }

void CWorkerThreadDlg::OnCancel() { frameSettings::beep(); }

bool CWorkerThreadDlg::OnCommand(int32_t id) {
    if (id != kCancelId) return false;
    onCancelButton();
    return true;
}

void CWorkerThreadDlg::onCancelButton() {
    // The second button, Cancel, is the default, so a stray Enter lets the work go on.
    if (confirmCancel_ &&
        appMessageBox(internal::istring(20530), MB_OKCANCEL | MB_ICONQUESTION | kDefaultSecondButton) != IDOK)
        return;
    // Disabled before the wait below, which processes events: a second click would otherwise enter
    // this method again.
    if (QWidget* cancel = GetDlgItem(kCancelId)) cancel->setEnabled(false);
    // Tested before cancel() sets the flag, so the line is written just for the first request.
    if (!worker_.isCancelled()) appendLogLine(internal::istring(20229));
    worker_.cancel();
    onCancelRequested();
    // The worker's last messages and the painting go on while we wait.
    worker_.waitForEnd(cancelTimeout_ * 1000, [] { QApplication::processEvents(QEventLoop::AllEvents, 50); });
    // Decides only what is logged; DoModal waits for any worker that has not ended, abandoned or
    // not.
    abandoned_ = !worker_.hasEnded();
    if (abandoned_)
        XLOG_ALWAYS() << "Progress dialog \"" << caption_ << "\": the worker ignored the cancel for " << cancelTimeout_
                      << " s; closing without it" << std::endl;
    EndDialog(IDCANCEL);
}

// The return value goes back as the answer to the message; it matters for the message box, where
// it is the button pressed.
int64_t CWorkerThreadDlg::onMessage(MessageId id, int64_t wParam, std::unique_ptr<MessagePayload>& payload) {
    switch (id) {
        case kWorkerShowMessageBox: {
            auto* text = dynamic_cast<TPayload<std::string>*>(payload.get());
            if (animation_) animation_->stopAnimation();
            int answer = appMessageBox(text ? text->value : std::string(), static_cast<uint32_t>(wParam));
            if (animation_) animation_->startAnimation();
            return answer;
        }
        case kWorkerProgress:
            if (auto* progress = dynamic_cast<WorkerProgressPayload*>(payload.get())) showProgress(*progress);
            return 0;
        case kWorkerStopAnimation:
            if (animation_) animation_->stopAnimation();
            return 0;
        case kWorkerEndDialog:
            EndDialog(static_cast<int>(wParam));
            return 0;
        default:
            return 0;
    }
}

// A message may carry bar values, a line or both. The range is set before the position, which has
// meaning only within it.
void CWorkerThreadDlg::showProgress(const WorkerProgressPayload& progress) {
    if (progress.bar)
        if (CTextProgressCtrl* bar = progressBar()) {
            bar->setRange(progress.bar->low, progress.bar->high);
            bar->setPos(progress.bar->position);
            bar->show();
        }
    if (progress.line) appendLogLine(*progress.line);
}

void CWorkerThreadDlg::appendLogLine(const std::string& line) {
    QPlainTextEdit* log = logBox();
    if (!log) return;
    // Trimming starts at nine tenths of the limit, leaving room for the new line: 32767 gives
    // 29490. The product is formed in 64 bits so that a large limit cannot overflow.
    if (!noLogLimit_) {
        // The oldest lines go first, so the box never fills up.
        const auto limit = static_cast<qsizetype>(static_cast<int64_t>(logLimit_) * 9 / 10);
        QString text = log->toPlainText();
        if (text.size() >= limit) {
            // Whole lines are dropped from the top until the text is below the threshold. With a
            // threshold of 90 and three lines of 40 characters, 120 shrinks to 80 after one line.
            while (text.size() >= limit) {
                int lineEnd = text.indexOf(QLatin1Char('\n'));
                // Without this exit a threshold of 0, as from a limit of 1, would loop forever,
                // since even empty text is not below it.
                if (lineEnd < 0) {
                    text.clear();
                    break;
                }
                text.remove(0, lineEnd + 1);
            }
            log->setPlainText(text);
        }
    }
    // The insertion point is moved to the end because the user may have clicked elsewhere in the
    // log. textCursor returns a copy, so it has to be set back for the view to follow.
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(line) + QLatin1Char('\n'));
    log->setTextCursor(cursor);
    log->ensureCursorVisible();
}

void CWorkerThreadDlg::applyLayout() {
    // A resize can arrive before the controls exist.
    if (!isBuilt()) return;
    WidgetLayoutParent parent(this);
    CResizer resizer;
    resizer.applyLayoutInsideMargins(parent, kRules, kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin,
                                     kLayoutMargin, kLayoutMargin, true);
}

void CWorkerThreadDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    applyLayout();
}
