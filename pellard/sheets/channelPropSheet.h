#pragma once
// CChannelPropSheet: the modal properties sheet of one subscribed channel,
// with its Configuration, Details, plug-in parameters (for channels whose
// feed a plug-in makes), Advanced and Errors pages. Each page that was
// shown checks and writes its values into the live channel on OK; the
// sheet then saves the channel's file once and puts the channel back into
// the update queue. Cancel leaves the channel as it was.

#include "pellard/common/channelAdvancedPropPage.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/common/channelDetailsPropPage.h"
#include "pellard/common/channelParamsPropPage.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/sheets/channelErrorsPropPage.h"

#include <QSize>

#include <cstdint>

namespace channels {
class Channel;
class ChannelHook;
}  // namespace channels

// The five pages, built before the sheet and gone after it.
struct ChannelSheetPages {
    CChannelConfigPropPage config_;
    CChannelDetailsPropPage details_;
    CChannelParamsPropPage params_;
    CChannelAdvancedPropPage advanced_;
    CChannelErrorsPropPage errors_;
};

class CChannelPropSheet : private ChannelSheetPages, public CAppPropertySheet {
public:
    static constexpr int32_t kConfigContext = 0x2F010, kDetailsContext = 0x2F020, kParamsContext = 0x2F030,
                             kAdvancedContext = 0x2F040;

    CChannelPropSheet(QWidget* parent, channels::Channel& channel);
    ~CChannelPropSheet() override;

    // Runs the sheet; after OK the channel's configuration-changed event.
    int DoModal() override;
    // Starts on the Advanced page with the hook's own sheet open.
    int openAtHook(channels::ChannelHook* hook);
    bool OnInitDialog() override;
    bool saveChanges() override;

    // The sheet running now, or null.
    static CChannelPropSheet* current();
    // The hook callback's request: refused (beep, message, the open sheet
    // to the front) while a sheet runs; a hook cookie of 0 or one the
    // channel has not opens the sheet normally.
    static int openForHookRequest(QWidget* parent, channels::Channel* channel, uint64_t hookCookie);
    // How many times a sheet wrote a channel file (tests count them).
    static int channelSaveCount();

    channels::Channel& channel() const { return channel_; }
    bool hasParamsPage() const { return hasParams_; }
    // The icon strip chosen for the pages (bitmap id). The pages sit on the
    // sheet's tabs, the Qt form of a navigation bar; the id stays so that a
    // bar of large icons can take the strip once the bitmaps ship.
    int32_t iconStrip() const { return iconStrip_; }
    CChannelConfigPropPage& configPage() { return config_; }
    CChannelDetailsPropPage& detailsPage() { return details_; }
    CChannelParamsPropPage& paramsPage() { return params_; }
    CChannelAdvancedPropPage& advancedPage() { return advanced_; }
    CChannelErrorsPropPage& errorsPage() { return errors_; }

protected:
    void done(int result) override;

private:
    channels::Channel& channel_;
    bool hasParams_ = false;
    int32_t iconStrip_ = 0;
    int startPage_ = 0;
    QSize minimum_{-1, -1};
};

// The entry point of the frame's and the panes' Properties command for a
// channel: runs its sheet over the parent.
int openChannelProperties(QWidget* parent, channels::Channel* channel);
