#pragma once
// CChannelParamsPropPage (254, "Plugin"): the channel parameters of a
// channel whose feed a plug-in makes: a plug-in channel (its script
// defines them) or an RSS channel served by an application plug-in. In
// the new channel wizard the same page collects the parameters of the
// channel being made and starts fetching its first feed.

#include "pellard/common/parameterGridPane.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/helpRequest.h"

namespace channels {
class AppPlugin;
class Channel;
}  // namespace channels
namespace pellard {
class IChannelPageWizard;
}

class CChannelParamsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 254;
    static constexpr int32_t kLabel = 1561, kGrid = 1069, kReset = 1639, kGlobal = 1092, kDetails = 1093, kInfo = 1199,
                             kCreateNow = 1758;

    CChannelParamsPropPage();

    void setChannel(channels::Channel* channel) { channel_ = channel; }
    // The page keeps the context less 0x20000 as its help id.
    void setHelpContext(int32_t context) {
        helpContext_ = context;
        setHelpId(help_request::helpIdOfContext(context));
    }
    void setWizard(pellard::IChannelPageWizard* wizard) { wizard_ = wizard; }

    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override { return defaultOnKillActive(); }
    bool validatePage() override { return UpdateData(true); }
    bool savePage() override;
    // The grid read into the channel's values; false (after the grid's
    // message) when a required value is missing.
    bool storeValues();
    // The wizard's Next: 0 moves on (the first feed is there already), -1
    // stays (the wizard moves on by itself when the first feed arrives).
    int OnWizardNext();
    virtual bool commitToNewChannel();
    void onGlobal();
    void onDetails();
    void onCreateNow();

    ParameterGridPane& grid() { return grid_; }

private:
    void fill(bool withValues);

    channels::Channel* channel_ = nullptr;
    int32_t helpContext_ = -1;
    pellard::IChannelPageWizard* wizard_ = nullptr;
    ParameterGridPane grid_;
};
