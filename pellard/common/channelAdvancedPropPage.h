#pragma once
// CChannelAdvancedPropPage (345, "Advanced"): a channel's safe-content
// options, how long its content is archived, whether it is left out of
// search, revised items, offline copies, new items added to workpads, its
// expiry date and the channel hooks attached to it. Leaving search takes
// effect at once: the channel's rows go from the search index when the
// page is saved. It is also a page of the new channel wizard.

#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/helpRequest.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CAppDateTimeCtrl;
class ChannelHooksEditListBox;
namespace channels {
class Channel;
class ChannelHook;
}  // namespace channels
namespace pellard {
class IChannelPageWizard;
}
namespace search {
class Index;
}

class CChannelAdvancedPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 345;
    static constexpr int32_t kExpire = 1401, kExpiryDate = 1403, kSafeContent = 1716, kArchiveGroup = 1350,
                             kKeepLabel = 1353, kArchivePeriod = 1352, kExcludeFromSearch = 1417, kTrackRevised = 1743,
                             kRevisedSeparately = 1360, kOffline = 1655, kOfflineImages = 1659,
                             kOfflineKeepLabel = 1656, kOfflineKeepFor = 1657, kWorkpads = 1813,
                             kWorkpadsOptions = 1814, kHooksLabel = 1134, kHooks = 1139, kMoreHooks = 1842,
                             kHookProperties = 1535, kInfoPicture = 1630, kInfoText = 1589;
    // The include-images bit of the offline download flags.
    static constexpr uint32_t kOfflineIncludeImages = 0x1;

    CChannelAdvancedPropPage();
    ~CChannelAdvancedPropPage() override;

    void setChannel(channels::Channel* channel) { channel_ = channel; }
    // The page keeps the context less 0x20000 as its help id.
    void setHelpContext(int32_t context) {
        helpContext_ = context;
        setHelpId(help_request::helpIdOfContext(context));
    }
    void setWizard(pellard::IChannelPageWizard* wizard) { wizard_ = wizard; }
    void setHookToOpen(channels::ChannelHook* hook) { hookToOpen_ = hook; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool validatePage() override { return UpdateData(true) && readControls(nullptr, nullptr, nullptr); }
    bool savePage() override;
    // Cancel of the host: the hooks added to the list are destroyed.
    void OnCancel();
    bool readControls(int32_t* archiveDays, int32_t* offlineKeepDays, int64_t* expiry);
    void onMenuButtonClicked(int32_t id);
    void updateControlStates();

    ChannelHooksEditListBox* hooksList() const { return hooks_; }
    // What removes a channel's rows from the search index (unset: the
    // channel manager's index); tests count the removals.
    static void setSearchRemover(std::function<void(uint32_t localChannelId)> remover);

    std::string htmlStripperCommands;
    bool allowEmbeddedMultimedia = false, allowSvg = false;
    std::vector<std::string> workpads;

private:
    bool removeFromSearchIndex();

    channels::Channel* channel_ = nullptr;
    int32_t helpContext_ = -1;
    pellard::IChannelPageWizard* wizard_ = nullptr;
    channels::ChannelHook* hookToOpen_ = nullptr;
    int excludeFromSearch_ = 0, trackRevised_ = 0, revisedSeparately_ = 0, offline_ = 0, offlineImages_ = 0,
        addToWorkpads_ = 0, expire_ = 0;
    bool excludedAtLoad_ = false;
    int32_t archiveDays_ = -1;
    int32_t offlineKeepDays_ = 7;
    int64_t expiry_ = 0;
    CAppDateTimeCtrl* date_ = nullptr;
    ChannelHooksEditListBox* hooks_ = nullptr;
};
