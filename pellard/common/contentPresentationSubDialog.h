#pragma once
// CContentPresentationSubDialog (dialog 479): how a channel's content is
// presented - the summary template, compact presentation (or river of news
// for the defaults of all channels), which items over what time window,
// the description format - with two pop-ups, the item pane configuration
// and the item filters. Hosts embed it in a placeholder of their page,
// fill its members and read them back; the panel stores nothing itself.
// A host that gives another template gets only what that template holds:
// no control is bound or filled then.

#include "archive/metadataModule.h"
#include "pellard/dialogs/appSubDialog.h"
#include "pellard/widgets/appMenuButton.h"
#include "rss/itemContentFilters.h"
#include "shared/channelDesktopSettings.h"
#include "shared/feedItemFilter.h"
#include "tools/path.h"

#include <optional>
#include <vector>

class CContentPresentationSubDialog : public AppSubDialog, public CAppMenuButtonClickHandler {
public:
    static constexpr int32_t kTemplateId = 479;
    static constexpr int32_t kPresentation = 1253, kShowFeedItems = 1271, kShowLast = 1275, kTemplateFile = 1542,
                             kTemplateLabel = 1549, kItemPane = 1679, kFilters = 1680, kTemplatesLink = 1839,
                             kCompact = 1672, kRiverOfNews = 1751;

    explicit CContentPresentationSubDialog(bool defaultsMode);
    int32_t getTemplateId() const override { return templateId; }
    bool onInitSubDialog() override;
    // Its two pop-up buttons' commands; true for those. A host offers the
    // panel its commands first, and the buttons' clicks come here too.
    bool OnCmdMsg(uint32_t id) override;
    void onMenuButtonClick(CAppMenuButton* button) override;

    // The pop-ups' placement beside their buttons (mode 1, 0 and -50
    // dialog units); tests run them through the same calls.
    int runItemPanePopup();
    int runFiltersPopup();

    int32_t templateId = kTemplateId;
    bool defaultsMode;
    int windowLayout = -1;
    shared::ItemPaneColumns itemPaneColumns;
    std::vector<archive::ItemMetadataFieldChoice> itemFieldList;
    shared::FeedItemFilters feedItemFilters;
    rss::ItemContentFilters itemContentFilters;
    std::optional<bool> autoDownloadItemContentFilters;
    std::optional<bool> showFilteredContentIndicator;
};

// What a host hands the panel and takes back from it: the template and its
// switch (compact presentation for a channel, river of news for the
// defaults), the item pane, which items over what window, the description
// format, the filters. The window is as stored: 0 the global default, a
// positive number of days, a negative number of most recent items.
struct ContentPresentationValues {
    tools::Path templateFile;
    bool compact = false;
    bool riverOfNews = false;
    int windowLayout = -1;
    shared::ItemPaneColumns itemPaneColumns;
    std::vector<archive::ItemMetadataFieldChoice> itemFieldList;
    int32_t showFeedItemsMode = -1;
    int32_t showFeedItemsWindow = 0;
    int32_t descriptionFormat = -1;
    shared::FeedItemFilters feedItemFilters;
    rss::ItemContentFilters itemContentFilters;
    std::optional<bool> autoDownloadItemContentFilters;
    std::optional<bool> showFilteredContentIndicator;
};

// Fills a created panel.
void initContentPresentationSubDialog(CContentPresentationSubDialog& panel, const ContentPresentationValues& values);
// Checks the panel and reads it back; at the first fault its message (to
// the message sink), the focus on the control and false, with values
// untouched.
bool readContentPresentationSubDialog(CContentPresentationSubDialog& panel, ContentPresentationValues& values);
// The window as the "Show the last:" box writes it, and back; false for
// text that is no window (the message's string id in *error).
std::string formatShowFeedItemsWindow(int32_t window);
bool parseShowFeedItemsWindow(const std::string& text, bool defaultsMode, int32_t& window, int32_t* error);
