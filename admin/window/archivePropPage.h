#pragma once
// The archive page ("Users"): the users of the installation, the four
// maintenance actions in its idle sub-dialog, the Upgrade button when a
// script waits, and while an action runs its caption, progress bars and
// Cancel. The action's worker reaches the page through the sink, each call
// carried to the GUI thread and waited for there.

#include "admin/core/archivePageSink.h"
#include "admin/program/adminSession.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/appSubDialog.h"
#include "pellard/dialogs/subDialogSwitcher.h"

#include <memory>

class QListWidget;
class CTextProgressCtrl;

namespace admin {

class ArchiveModeSubDialog : public AppSubDialog {
public:
    explicit ArchiveModeSubDialog(int32_t templateId) : templateId_(templateId) {}
    int32_t getTemplateId() const override { return templateId_; }

private:
    int32_t templateId_;
};

class CArchivePropPage : public CAppPropertyPage, public IArchivePageSink {
public:
    enum Mode { kModeNone = 0, kModeIdle = 1, kModeProcessing = 2 };
    static constexpr int32_t kTemplateId = 130;

    explicit CArchivePropPage(AdminSession& session);
    ~CArchivePropPage() override;

    bool OnInitDialog() override;
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    bool OnSetActive() override { return true; }
    bool OnKillActive() override { return true; }

    void setMode(Mode mode, bool showSubProgress);
    void updateButtons();
    void refreshSelection();
    bool selectUserByName(const std::string& name);
    Mode mode() const { return mode_; }
    // The sheet may close only in idle mode.
    bool mayClose();

    // The commands of the buttons.
    void onOptimize();
    void onRebuildIndex();
    void onReset();
    void onRehash();
    void onUpgrade();
    void onCancel();
    void onAllUsers();

    AdminPage& model() { return *model_; }
    QListWidget* userList() const;

    // ---- IArchivePageSink, from any thread
    void actionStarting(bool showSubProgress, bool showCancel) override;
    void finished(const char* text) override;
    int messageBox(uint32_t type, const char* text) override;
    void caption(const char* text) override;
    void progress(int position, const char* text) override;
    void barText(const char* text) override;
    void showSubProgress(bool show) override;
    void subProgress(int position, const char* text) override;
    void addUserFlow() override;
    void removeUserRow(users::UserProfile* user) override;

private:
    // Runs f on the GUI thread and waits for it.
    void onGuiThread(const std::function<void()>& f);
    // What only shows the action's progress: the worker goes on at once
    // instead of waiting for the window to have drawn it.
    void postToGui(std::function<void()> f);
    // A bar's progress: posted, or waited for when a tuning delay is set.
    void showProgress(int delayMs, std::function<void()> f);
    CTextProgressCtrl* bar(int32_t id) const;
    void connectButton(int32_t id, void (CArchivePropPage::*handler)());

    AdminSession& session_;
    std::unique_ptr<AdminPage> model_;
    Mode mode_ = kModeNone;
    ArchiveModeSubDialog idle_{132}, upgrade_{203}, processing_{133};
    uiLib::SubDialogSwitcher switcher_;
};

}  // namespace admin
