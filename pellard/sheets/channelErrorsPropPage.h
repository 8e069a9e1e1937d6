#pragma once
// CChannelErrorsPropPage (229, "Errors"): the channel's error log, read
// only, the last feed's source, and "&Validate" handed on to the Details
// page. It edits nothing.

#include "pellard/dialogs/appPropertyPage.h"

namespace channels {
class Channel;
}

class CChannelErrorsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 229;
    static constexpr int32_t kLogLabel = 1612, kLog = 230, kShowFeed = 1085, kValidate = 1155;

    CChannelErrorsPropPage();
    void setChannel(channels::Channel* channel) { channel_ = channel; }

    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return validatePage(); }
    bool validatePage() override { return UpdateData(true); }
    bool savePage() override { return true; }
    void onValidate();

private:
    channels::Channel* channel_ = nullptr;
};
