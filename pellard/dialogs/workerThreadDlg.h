#pragma once
// CWorkerThreadDlg (dialog 352): the base of every progress dialog. The
// subclass's run is the operation; it runs on a worker thread of its own
// while this dialog shows an animation, a progress bar and a box of log
// lines, and lets the user cancel. The worker never touches a widget: what
// it reports and asks reaches the dialog as messages sent over the bus
// (uiLib::WorkerDialogThread), handled here on the GUI thread.
//
// Cancel sets the cancel flag and waits for the worker up to the dialog's
// time-out; a worker still running then is never killed: the dialog closes
// with IDCANCEL, and DoModal returns once the worker has finished (the
// program keeps running meanwhile), since its operation may still use the
// dialog's object.

#include "pellard/dialogs/appDialog.h"
#include "uiLib/messageBus.h"
#include "uiLib/progress.h"
#include "uiLib/workerDialogThread.h"

#include <memory>
#include <string>

class CPictureEx;
class CTextProgressCtrl;
class QPlainTextEdit;
namespace channels {
class ChannelManager;
}

// The channel updates that progress dialogs suspend (suspendChannelUpdates):
// those of the manager given, the engine's while it runs; null for none.
void setSuspendableChannelManager(channels::ChannelManager* manager);

class CWorkerThreadDlg : public CAppDialog, public uiLib::IMessageTarget {
public:
    static constexpr int32_t kTemplateId = 352;
    static constexpr int32_t kPictureId = 1861;
    static constexpr int32_t kIntroId = 1215;
    static constexpr int32_t kLogId = 1216;
    static constexpr int32_t kProgressId = 1310;
    static constexpr int32_t kCancelId = 1217;
    static constexpr int32_t kAnimationGif = 679;

    // helpContextId -1 keeps the template's; a negative time-out disables
    // Cancel.
    CWorkerThreadDlg(int32_t helpContextId, const std::string& caption, const std::string& introText,
                     int cancelTimeoutSeconds, QWidget* parent);
    ~CWorkerThreadDlg() override;

    // IDOK when run returned, IDCANCEL after a cancel or a failure.
    int DoModal() override;
    std::string getResultMessage() const { return worker_.resultMessage(); }
    void setQuietErrors(bool quiet) { worker_.setQuietErrors(quiet); }
    void disableCancelConfirmation() { confirmCancel_ = false; }

    bool OnInitDialog() override;
    // Enter, Escape and the close box only beep while the work runs.
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    // ---- For run and what it calls (worker thread).
    virtual void run() = 0;
    virtual void logMessage(const uiLib::CProgress& progress) { worker_.logMessage(progress); }
    virtual bool isCancelled() const { return worker_.isCancelled(); }
    // GUI thread, right after the user confirmed Cancel.
    virtual void onCancelRequested() {}
    virtual void addLogLine(const std::string& text) { worker_.addLogLine(text); }
    void logProgress(const std::string& text) { worker_.logProgress(text); }
    int showMessageBox(const std::string& text, uint32_t type) { return worker_.showMessageBox(text, type); }
    void startProgressLogMonitor(const std::string& path) { worker_.startProgressLogMonitor(path); }
    bool suspendChannelUpdates(int attempts) { return worker_.suspendChannelUpdates(attempts); }

    // ---- The controls, and the log box's limit (characters).
    QPlainTextEdit* logBox() const;
    CTextProgressCtrl* progressBar() const;
    CPictureEx* animation() const { return animation_; }
    void setLogTextLimit(int limit) { logLimit_ = limit; }
    int logTextLimit() const { return logLimit_; }
    bool isCancelConfirmed() const { return confirmCancel_; }

    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onCancelButton();
    void showProgress(const uiLib::WorkerProgressPayload& progress);
    void appendLogLine(const std::string& line);
    void applyLayout();

    uiLib::WorkerDialogThread worker_;
    std::string caption_;
    std::string introText_;
    int cancelTimeout_;
    bool confirmCancel_ = true;
    bool noLogLimit_ = false;
    int logLimit_ = 32767;
    uiLib::WindowHandle window_ = 0;
    CPictureEx* animation_ = nullptr;
    bool abandoned_ = false;
};
