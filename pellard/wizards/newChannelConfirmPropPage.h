#pragma once
// CNewChannelConfirmPropPage (dialog 233): the new channel wizard's last
// page. It sums up the channel and, on Finish, has every page write its
// settings into the channel, saves the channel's file, adds the channel
// to the channel manager, hands it the feed already fetched (unless that
// feed must be fetched again) and asks for its first update.
//
// CNewChannelDefaultsMiniDlg (dialog 648): two defaults of new channels,
// the review interval in days and the default channel folders.

#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/appMenuButton.h"

#include <functional>
#include <set>
#include <string>

class CNewChannelWizard;
namespace channels {
class Channel;
}

class CNewChannelConfirmPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 233;
    static constexpr int32_t kIdTitle = 1398, kIdName = 215, kIdSource = 1536, kIdInfo = 1363;

    explicit CNewChannelConfirmPropPage(CNewChannelWizard& wizard);
    bool OnSetActive() override;
    bool OnKillActive() override { return validatePage(); }
    bool OnWizardFinish() override;
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    virtual bool commitNewChannel();
    // Whether the fetched feed may stand in for the first download.
    static bool mayUseInitialFeed(channels::Channel& channel);

private:
    CNewChannelWizard& wizard_;
};

class CNewChannelDefaultsMiniDlg : public CMiniDialog, public CAppMenuButtonClickHandler {
public:
    static constexpr int32_t kTemplateId = 648;
    static constexpr int32_t kIdReview = 1401, kIdDays = 1403, kIdDaysLabel = 1760, kIdFolders = 1172, kIdHelp = 57670;

    explicit CNewChannelDefaultsMiniDlg(QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    void onMenuButtonClick(CAppMenuButton* button) override;

    const std::set<std::string>& folders() const { return folders_; }
    void setFolders(const std::set<std::string>& folders) { folders_ = folders; }
    // Chooses the default folders at the button; unset: none (the button
    // is disabled). Returns true with the new choice.
    using FolderChooser = std::function<bool(QWidget* button, std::set<std::string>& folders)>;
    static void setFolderChooser(FolderChooser chooser);

private:
    void updateStates();
    std::set<std::string> folders_;
};
