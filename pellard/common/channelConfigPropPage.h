#pragma once
// CChannelConfigPropPage (200, "Channel"): how a channel is updated and
// how its new items are announced: automatic updates and their interval,
// tray animation, sound and balloon, the folders it is filed in, enclosure
// auto-download, marking items read on close, the sidebar and the tray
// menu. It edits copies of the live channel's settings and desktop
// settings and writes them back on OK; the sheet saves the file. It is
// also a page of the new channel wizard (setWizard).

#include "pellard/common/channelAutoDownloadMiniDlg.h"
#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/helpRequest.h"
#include "pellard/dialogs/miniDialog.h"
#include "tools/path.h"

#include <QLabel>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace channels {
class Channel;
}
namespace options {
class GlobalOptions;
}
namespace pellard {
class IChannelPageWizard;
}

class CChannelConfigPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 200;
    static constexpr int32_t kImage = 201, kName = 215, kUpdatesGroup = 202, kAutoUpdate = 203, kEveryLabel = 204,
                             kInterval = 205, kNewItemLabel = 206, kAnimate = 207, kPlaySound = 208, kSoundFile = 209,
                             kBalloon = 210, kConsolidate = 211, kFolders = 1172, kAutoDownload = 1419,
                             kAutoDownloadOptions = 219, kMarkReadOnClose = 1343, kSidebar = 1570,
                             kSidebarOptions = 221, kTrayMenu = 212, kTrayMenuOptions = 220, kPresentationGroup = 1272,
                             kPresentation = 1541, kErrorText = 1896, kErrorIntervalText = 1897, kFileLabel = 1861;
    // The notice the options sheet shows in place of the presentation.
    static constexpr int32_t kNoticeTemplateId = 627, kNoticeIcon = 1509, kNoticeText = 1215;
    // The interval below which a channel in error mode is updated every
    // six hours instead.
    static constexpr int32_t kErrorModeInterval = 21600;

    CChannelConfigPropPage();
    ~CChannelConfigPropPage() override;

    void setChannel(channels::Channel* channel) { channel_ = channel; }
    channels::Channel* channel() const { return channel_; }
    // The page keeps the context less 0x20000 as its help id.
    void setHelpContext(int32_t context) {
        helpContext_ = context;
        setHelpId(help_request::helpIdOfContext(context));
    }
    int32_t helpContext() const { return helpContext_; }
    void setWizard(pellard::IChannelPageWizard* wizard) { wizard_ = wizard; }
    // The global options the hints switch back on (null: the program's).
    void setGlobalOptions(options::GlobalOptions* options) { options_ = options; }
    // On the options sheet the page edits the defaults of new channels and
    // the presentation area holds only a notice (the Display page has it).
    void setOptionsSheetMode(bool on) { optionsSheetMode_ = on; }
    bool optionsSheetMode() const { return optionsSheetMode_; }
    CContentPresentationSubDialog& presentationPanel() { return presentation_; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool validatePage() override { return readControls(nullptr); }
    bool savePage() override;
    // The interval check; the interval in seconds when asked for.
    bool readControls(int32_t* interval);
    // After the page is shown: the channel file label, the focus.
    void afterInitDialog();
    void onMenuButtonClicked(int32_t id);
    void updateControlStates(const std::string* intervalText = nullptr);

    // The display name's point size for a name of that many bytes.
    static int displayNamePointSize(size_t nameBytes);

    // The page's copies, as the mini dialogs hand them back.
    std::set<std::string> folderIds;
    tools::FilePath soundFile;
    bool trayInSubMenu = false, trayUnreadOnly = false, sidebarUnreadOnly = false;
    int32_t trayMaxItems = -1, sidebarMaxItems = -1;
    CChannelAutoDownloadMiniDlg& autoDownloadDialog() { return autoDownload_; }

private:
    void buildErrorModeControls();
    bool askGlobalHint(const char* hint, bool channelValue, int32_t box, bool globallyOff);
    void createFileLabel();
    void createPresentationPanel();

    channels::Channel* channel_ = nullptr;
    int32_t helpContext_ = -1;
    pellard::IChannelPageWizard* wizard_ = nullptr;
    options::GlobalOptions* options_ = nullptr;
    int autoUpdate_ = 0, animate_ = 0, playSound_ = 0, balloon_ = 0, consolidate_ = 0, autoDownloadOn_ = 0,
        markRead_ = 0, sidebar_ = 0, trayMenu_ = 0;
    std::string intervalText_;
    bool autoDownloadChanged_ = false;
    CChannelAutoDownloadMiniDlg autoDownload_;
    MiniDialogSize foldersSize_;
    bool inErrorMode_ = false;
    int32_t consecutiveErrors_ = 0;
    bool optionsSheetMode_ = false;
    CContentPresentationSubDialog presentation_{false};
    ContentPresentationValues presentationValues_;
    rss::ItemContentFilters loadedContentFilters_;
    std::unique_ptr<QFont> nameFont_;
    QLabel* fileLabel_ = nullptr;
};
