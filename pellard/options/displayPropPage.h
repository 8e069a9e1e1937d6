#pragma once
// CDisplayPropPage (template 359): how the main window looks and behaves
// (visual style, side bar, browser windows, tabs, navigation bars) and,
// through panels, the display switches of My Channels, the channel
// windows and My Searches. Edits a copy until the sheet's OK.

#include "options/globalOptions.h"
#include "pellard/common/channelWindowDisplayOptions.h"
#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/common/workpadDisplayOptionsMiniDlg.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/options/ieSettingsMiniDlg.h"
#include "pellard/options/myChannelsDisplayOptionsMiniDlg.h"

#include <vector>

class QComboBox;

class CDisplayPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 359;
    static constexpr int32_t kVisualStyleLabel = 1636, kVisualStyle = 1311, kShowSideBar = 1563, kSideBarOptions = 1564,
                             kMyChannels = 1538, kChannelWindows = 1539, kWorkpads = 1126, kMySearches = 1869,
                             kBrowserLabel = 1731, kBrowser = 1408, kBrowserSettings = 1685, kTabbed = 1257,
                             kTabsLabel = 1186, kTabs = 1048, kColouredTabs = 1312, kZoomLabel = 1865, kZoom = 1866,
                             kNavbarsLabel = 1732, kNavbars = 1128, kSimpleNavbars = 1346, kPresentationGroup = 1273,
                             kPresentation = 1541;

    explicit CDisplayPropPage(options::GlobalOptions& options);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return validatePage(); }
    bool validatePage() override { return true; }
    bool savePage() override;
    // A command of the page's controls: the presentation panel is offered
    // it first, then the page's own buttons; true when one took it.
    bool OnCmdMsg(uint32_t id);
    void onMenuButtonClicked(int32_t id);
    void onBrowserSettings();
    void updateControls();

    // The zoom list: 200% down to 50% in tens, the stored value in its
    // place when it is not one of them.
    static std::vector<int32_t> zoomChoices(int32_t stored);

    ChannelWindowDisplayOptions channelWindows;
    MyChannelsDisplayOptions myChannels;
    bool showResultCounts = false;
    WorkpadDisplayFlags workpads;
    // The browser's switches, kept from popup to popup.
    CIeSettingsMiniDlg browserSettings;
    // The default content presentation of all channels.
    CContentPresentationSubDialog& presentationPanel() { return presentation_; }

private:
    QComboBox* combo(int32_t id) const;
    void savePresentation();
    options::GlobalOptions& options_;
    int tabbed_ = 0, colouredTabs_ = 0, simpleNavbars_ = 0, showSideBar_ = 0;
    int32_t loadedBrowser_ = 0;
    bool loadedEnhancedSecurity_ = true;
    bool windowModeHinted_ = false, simpleNavbarsHinted_ = false;
    CContentPresentationSubDialog presentation_{true};
    ContentPresentationValues presentationValues_, loadedPresentation_;
};
