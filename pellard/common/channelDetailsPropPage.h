#pragma once
// CChannelDetailsPropPage (218, "Details"): where a channel's feed comes
// from, through the parameters sub-dialog of its kind, and the display
// values that override the feed's own (name, home page, image and its
// size, description); it also shows the feed's editor and webmaster, the
// publisher's update schedule and the feed source, and hands the feed URL
// to an online validator. It is also a page of the new channel wizard,
// where the feed source cannot be changed.

#include "pellard/common/fileChannelParamsSubDialog.h"
#include "pellard/common/pluginChannelParamsSubDialog.h"
#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/common/searchChannelParamsSubDialog.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/helpRequest.h"
#include "pellard/dialogs/subDialogSwitcher.h"

#include <cstdint>
#include <string>

class CAppFileOrUrlExtEditCtrl;
class CAppUrlExtEditCtrl;
namespace channels {
class Channel;
}
namespace pellard {
class IChannelPageWizard;
}

class CChannelDetailsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 218;
    static constexpr int32_t kImage = 201, kPlaceholder = 1586, kNameLabel = 1058, kName = 215, kHomeLabel = 1609,
                             kHome = 226, kImageLabel = 1610, kImageUrl = 227, kWidth = 229, kHeight = 230,
                             kDescriptionLabel = 1611, kDescription = 228, kEditor = 1075, kWebmaster = 1076,
                             kSchedule = 1188, kShowFeed = 1066, kValidate = 1155;
    static constexpr int kMaxImageWidth = 144, kMaxImageHeight = 400;

    // The parameters sub-dialog shown for the channel's kind (the RSS,
    // plug-in and search ones are the new channel wizard's sub-dialogs).
    enum class Source { None, Rss, File, Plugin, Search };

    CChannelDetailsPropPage();
    ~CChannelDetailsPropPage() override;

    void setChannel(channels::Channel* channel) { channel_ = channel; }
    // The page keeps the context less 0x20000 as its help id.
    void setHelpContext(int32_t context) {
        helpContext_ = context;
        setHelpId(help_request::helpIdOfContext(context));
    }
    void setWizard(pellard::IChannelPageWizard* wizard) { wizard_ = wizard; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool validatePage() override { return readControls(nullptr, nullptr, nullptr); }
    bool savePage() override;
    // Image text, width and height (-1 when not given); each optional.
    bool readControls(std::string* image, int32_t* width, int32_t* height);
    void afterInitDialog();
    void onValidate();
    void onSchedule();
    // The text the Schedule button shows for the skip values and state.
    std::string scheduleText() const;

    Source source() const { return source_; }
    CFileChannelParamsSubDialog& fileSubDialog() { return file_; }
    CPluginChannelParamsSubDialog& pluginSubDialog() { return plugin_; }
    CSearchChannelParamsSubDialog& searchSubDialog() { return search_; }

private:
    // The switcher shows the sub-dialog of the kind and fills it; false
    // when the kind has none.
    bool showSourceSubDialog(Source kind);
    // Writes the shown sub-dialog's values into the configuration; false
    // when they are invalid.
    bool saveSourceSubDialog();
    bool savePluginSource();
    bool saveSearchSource();
    bool validateSourceSubDialog();

    channels::Channel* channel_ = nullptr;
    int32_t helpContext_ = -1;
    pellard::IChannelPageWizard* wizard_ = nullptr;
    uiLib::SubDialogSwitcher switcher_;
    CFileChannelParamsSubDialog file_;
    CRssChannelParamsSubDialog rss_;
    CPluginChannelParamsSubDialog plugin_;
    CSearchChannelParamsSubDialog search_;
    std::string rssUrl_;
    // The query as shown at start: a changed one goes first in the saved
    // queries.
    std::string shownQuery_;
    Source source_ = Source::None;
    std::string name_, description_, width_, height_;
    std::string skipDays_, skipHours_;
    std::string editor_, webmaster_;
    CAppUrlExtEditCtrl* home_ = nullptr;
    CAppFileOrUrlExtEditCtrl* imageBox_ = nullptr;
};
