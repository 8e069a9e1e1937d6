/*
 * Runs the display page: window style, browser, tabs, navbars and the default presentation of
 * channel content. OnInitDialog copies the options into page members and fills the controls; the
 * buttons open small dialogs whose results stay in those members until savePage. Commands enter at
 * OnCmdMsg, which offers them to the embedded presentation_ sub-dialog before the page's own
 * buttons. savePage first runs the checks that can refuse, then calls the setters and leaves the
 * sub-dialog's values to savePresentation. Values remembered at loading show later what has
 * changed and so which messages or refreshes are due.
 */
#include "pellard/options/displayPropPage.h"

#include "archive/feedItemCache.h"
#include "channels/channelSettings.h"
#include "config/store.h"
#include "pellard/common/channelWindowDisplayOptionsMiniDlg.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/options/mySearchesDisplayOptionsMiniDlg.h"
#include "pellard/options/optionsPropSheet.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/controlHelpers.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QComboBox>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kDisplayGroup = kChild | uiLib::BS_GROUPBOX;
constexpr uint32_t kDisplayList = kTab | uiLib::CBS_DROPDOWNLIST;
using DisplayPropPage = CDisplayPropPage;

// kPresentation is an empty text created without WS_VISIBLE; OnInitDialog passes its id to
// presentation_.create as the place for the sub-dialog. kSideBarOptions starts disabled and is
// hidden there as well.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    DisplayPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    300,
    248,
    "Display",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", DisplayPropPage::kVisualStyleLabel, "&Visual style:", 7, 9, 50, 8, kChild},
        {"COMBOBOX", DisplayPropPage::kVisualStyle, "", 59, 7, 90, 80, kDisplayList},
        {"BUTTON", DisplayPropPage::kShowSideBar, "Show sidebar", 159, 8, 70, 10, kCheck},
        {"BUTTON", DisplayPropPage::kSideBarOptions, "...", 231, 6, 16, 14, kTab | uiLib::WS_DISABLED},
        {"BUTTON", DisplayPropPage::kMyChannels, "My &Channels", 7, 26, 68, 14, kTab},
        {"BUTTON", DisplayPropPage::kChannelWindows, "C&hannel windows", 79, 26, 68, 14, kTab},
        {"BUTTON", DisplayPropPage::kWorkpads, "&Workpads", 151, 26, 68, 14, kTab},
        {"BUTTON", DisplayPropPage::kMySearches, "My &Searches", 223, 26, 70, 14, kTab},
        {"BUTTON", -1, "&Browser windows", 7, 46, 286, 76, kDisplayGroup},
        {"STATIC", DisplayPropPage::kBrowserLabel, "Use:", 13, 60, 40, 8, kChild},
        {"COMBOBOX", DisplayPropPage::kBrowser, "", 55, 58, 90, 60, kDisplayList},
        {"BUTTON", DisplayPropPage::kBrowserSettings, "...", 149, 57, 16, 14, kTab},
        {"STATIC", DisplayPropPage::kZoomLabel, "Default zoom:", 175, 60, 50, 8, kChild},
        {"COMBOBOX", DisplayPropPage::kZoom, "", 227, 58, 60, 120, kDisplayList},
        {"BUTTON", DisplayPropPage::kTabbed, "Enable tabbed browsing", 13, 78, 100, 10, kCheck},
        {"STATIC", DisplayPropPage::kTabsLabel, "Window tabs:", 23, 93, 50, 8, kChild},
        {"COMBOBOX", DisplayPropPage::kTabs, "", 75, 91, 70, 60, kDisplayList},
        {"BUTTON", DisplayPropPage::kColouredTabs, "Colored window tabs", 23, 107, 100, 10, kCheck},
        {"STATIC", DisplayPropPage::kNavbarsLabel, "Navbars:", 175, 80, 50, 8, kChild},
        {"COMBOBOX", DisplayPropPage::kNavbars, "", 227, 78, 60, 60, kDisplayList},
        {"BUTTON", DisplayPropPage::kSimpleNavbars, "Simple navbars", 175, 96, 100, 10, kCheck},
        {"BUTTON", DisplayPropPage::kPresentationGroup, "Default content &presentation", 7, 128, 286, 114,
         kDisplayGroup},
        {"STATIC", DisplayPropPage::kPresentation, "", 13, 138, 274, 100, uiLib::WS_CHILD},
    }}};

bool displayChecked(const QWidget* page, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(getDlgItem(page, id));
    return b && b->isChecked();
}

std::string displayText(int32_t id) { return uiLib::internal::istring(id); }

bool displayAnyChildWindowOpen() {
    bool any = false;
    CAppMdiChildWnd::forEachAppMdiChildWnd([&any](CAppMdiChildWnd*, void*) { any = true; }, nullptr);
    return any;
}

// The defaults of new channels' desktop settings are kept by the options
// as the stored keys of "Desktop Settings" (the feed item filters among
// them); the item pane columns have a section of their own in the user's
// store. A scratch settings object reads and writes both forms.
void loadDefaultDesktopParts(options::GlobalOptions& options, shared::ItemPaneColumns& columns,
                             shared::FeedItemFilters& filters) {
    // The filters are read first and the columns second, and a failure is logged, not passed on.
    // So an unreadable user store leaves columns as the caller had them while filters may already
    // be filled, and the page still opens.
    try {
        config::MemoryStore kept("new channel desktop defaults");
        if (shared::IStoredSettings* defaults = options.basic().getDefaultChannelDesktopSettings())
            defaults->save(kept);
        shared::ChannelDesktopSettings scratch(nullptr);
        scratch.load(kept);
        filters = scratch.getFeedItemFilters();
        shared::ChannelDesktopSettings stored(nullptr);
        stored.load(options.userStore());
        columns = stored.getItemPaneColumns();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't read the new channel display defaults: " << e.what() << std::endl;
    }
}

// Exceptions pass through to savePresentation, which catches them. Without a default settings
// object neither part is saved, not even the columns.
void saveDefaultDesktopParts(options::GlobalOptions& options, const shared::ItemPaneColumns& columns,
                             const shared::FeedItemFilters& filters) {
    shared::IStoredSettings* defaults = options.basic().getDefaultChannelDesktopSettings();
    if (!defaults) return;
    config::MemoryStore kept("new channel desktop defaults");
    // The present defaults go into the store first, so the filters are the one thing changed in
    // what defaults loads back. A scratch object that had loaded nothing would write its own
    // values over the rest.
    defaults->save(kept);
    shared::ChannelDesktopSettings scratch(nullptr);
    scratch.load(kept);
    scratch.setFeedItemFilters(filters);
    scratch.save(kept);
    defaults->load(kept);
    // A new object reads the user's store, but just its columns are written back, through
    // saveItemPaneColumns and not a full save.
    shared::ChannelDesktopSettings stored(nullptr);
    stored.load(options.userStore());
    stored.setItemPaneColumns(columns);
    stored.saveItemPaneColumns(options.userStore());
}

}  // namespace

CDisplayPropPage::CDisplayPropPage(options::GlobalOptions& options)
    : CAppPropertyPage(kTemplateId), browserSettings(this), options_(options) {}

QComboBox* CDisplayPropPage::combo(int32_t id) const { return qobject_cast<QComboBox*>(GetDlgItem(id)); }

// Builds the list from 200 down to 50 in steps of ten and adds a stored zoom that is not in it, so
// that opening and saving the page does not change it. 125 goes in before 120, the first smaller
// entry; 250 goes to the front; 30 finds no smaller entry and goes to the end. 100 is there
// already and is not added twice.
std::vector<int32_t> CDisplayPropPage::zoomChoices(int32_t stored) {
    std::vector<int32_t> zooms;
    for (int32_t z = 200; z >= 50; z -= 10) zooms.push_back(z);
    if (stored % 10 != 0 || stored > 200 || stored < 50) {
        auto at = std::find_if(zooms.begin(), zooms.end(), [stored](int32_t z) { return z < stored; });
        zooms.insert(at, stored);
    }
    return zooms;
}

// The members are filled before the base OnInitDialog, so an exchange through DoDataExchange finds
// the stored values and not the initial ones. What the base returns is handed back after the rest
// of the setup, which runs either way.
bool CDisplayPropPage::OnInitDialog() {
    options::GlobalOptions::BasicOptions2& basic = options_.basic();
    // Type 1 ticks the box; another number shows as unticked and, left so, is saved as 0.
    tabbed_ = basic.getUiHandlerType() == 1;
    colouredTabs_ = basic.getEnableColoredMdiTabs();
    simpleNavbars_ = basic.getSimpleNavbars();
    showSideBar_ = options_.sideBar().getShowSideBar();
    loadedBrowser_ = basic.getEmbeddedBrowserType();
    channelWindows.loadFromGlobalOptions(options_);
    loadMyChannelsDisplayOptions(options_, myChannels);
    workpads = {options_.workpads().getAutoShowWorkpad(), options_.workpads().getAutoHideWorkpad(),
                options_.workpads().getAutoRemoveWorkpadItems()};
    loadMySearchesDisplayOptions(options_, showResultCounts);
    windowModeHinted_ = simpleNavbarsHinted_ = false;
    loadedEnhancedSecurity_ = basic.getEnableEnhancedIeSecurity();
    browserSettings.setValues(basic.getDisableAppHtmlViewDialogBoxes(), loadedEnhancedSecurity_);

    {
        ContentPresentationValues& v = presentationValues_;
        v.templateFile = basic.getDefaultChannelSummaryTemplateFilename();
        v.riverOfNews = basic.getEnableRiverOfNews();
        // compact is not read from the options: it starts false, and savePresentation does not
        // store it.
        v.compact = false;
        v.windowLayout = basic.getDefaultChannelWindowLayout();
        loadDefaultDesktopParts(options_, v.itemPaneColumns, v.feedItemFilters);
        v.showFeedItemsMode = basic.getDefaultShowFeedItemsMode();
        v.showFeedItemsWindow = basic.getDefaultShowFeedItemsWindow();
        v.descriptionFormat = basic.getDefaultFeedItemDescriptionFormat();
        options::GlobalOptions::ItemContentFilters& filters = options_.itemContentFilters();
        v.itemContentFilters = filters.getItemContentFiltersList();
        v.autoDownloadItemContentFilters = filters.getAutoDownloadItemContentFilters();
        v.showFilteredContentIndicator = filters.getShowFilteredContentIndicator();
        v.itemFieldList.clear();
        fillItemPaneFieldList(nullptr, v.itemFieldList);
        // A copy taken before the user changes anything; savePresentation compares with it to see
        // whether the item window or the filter download changed.
        loadedPresentation_ = v;
    }

    const bool result = CAppPropertyPage::OnInitDialog();
    presentation_.create(this, kPresentation, true);
    initContentPresentationSubDialog(presentation_, presentationValues_);
    for (int32_t id : {kBrowserLabel, kNavbarsLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    // The data does not follow the order of the entries (the second holds 4, the third 3), so
    // savePage must read the data and not the index.
    if (QComboBox* c = combo(kVisualStyle)) {
        c->clear();
        for (auto [id, data] : {std::pair{20822, 0}, {20823, 4}, {20824, 3}, {20825, 1}, {20826, 2}})
            addComboBoxItem(displayText(id), c, data);
        selectComboBoxItemByData(basic.getVisualStyle(), c);
    }
    if (QComboBox* c = combo(kBrowser)) {
        c->clear();
        addComboBoxItem(displayText(20827), c, 0);
        // The second engine is offered only to a profile that chose it.
        if (loadedBrowser_ == 1) addComboBoxItem(displayText(20828), c, 1);
        selectComboBoxItemByData(loadedBrowser_, c);
    }
    if (QComboBox* c = combo(kZoom)) {
        c->clear();
        const int32_t stored = basic.getDefaultBrowserZoom();
        for (int32_t z : zoomChoices(stored)) addComboBoxItem(std::to_string(z) + "%", c, z);
        selectComboBoxItemByData(stored, c);
    }
    if (QComboBox* c = combo(kTabs)) {
        c->clear();
        addComboBoxItem(displayText(20829), c, 1);
        addComboBoxItem(displayText(20830), c, 0);
        selectComboBoxItemByData(basic.getMdiTabsLocation(), c);
    }
    if (QComboBox* c = combo(kNavbars)) {
        c->clear();
        addComboBoxItem(displayText(20831), c, 0);
        addComboBoxItem(displayText(20832), c, 1);
        addComboBoxItem(displayText(20833), c, 2);
        selectComboBoxItemByData(basic.getNavBarMode(), c);
    }
    for (int32_t id : {kMyChannels, kChannelWindows, kWorkpads, kMySearches, kBrowserSettings})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { OnCmdMsg(static_cast<uint32_t>(id)); });
    // updateControls runs first, so the tab controls already match the box while the hint is up.
    // The flag is set before the modal dialog opens, so later clicks bring no second hint until
    // OnInitDialog clears it.
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kTabbed)))
        QObject::connect(b, &QAbstractButton::clicked, this, [this] {
            updateControls();
            if (!windowModeHinted_) {
                windowModeHinted_ = true;
                CHintDlg("ChangeWindowMode", this).DoModal();
            }
        });
    // The hint is shown only while a child window is open. Without one the flag stays clear, so a
    // later click can still show it.
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kSimpleNavbars)))
        QObject::connect(b, &QAbstractButton::clicked, this, [this] {
            if (!simpleNavbarsHinted_ && displayAnyChildWindowOpen()) {
                simpleNavbarsHinted_ = true;
                CHintDlg("SimpleNavbars", this).DoModal();
            }
        });
    // The program has no side bar window: its switch and options are not
    // offered, and what config.ini holds for them is saved as it was read.
    for (int32_t id : {kShowSideBar, kSideBarOptions})
        if (QWidget* w = GetDlgItem(id)) w->hide();
    // Connected after the lists are filled, since clearing and adding entries changes the current
    // index too; the one updateControls call below sets the first state.
    for (int32_t id : {kVisualStyle, kBrowser})
        if (QComboBox* c = combo(id))
            QObject::connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { updateControls(); });
    updateControls();
    return result;
}

// kShowSideBar is hidden but still exchanged: the stored value goes into the box and comes back
// unchanged for savePage to write.
void CDisplayPropPage::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kTabbed, tabbed_);
    DDX_Check(dx, kColouredTabs, colouredTabs_);
    DDX_Check(dx, kSimpleNavbars, simpleNavbars_);
    DDX_Check(dx, kShowSideBar, showSideBar_);
}

// The tab settings need tabbed browsing; zoom and browser settings need the engine with data 0. A
// browser list without a current entry gives an invalid QVariant, whose toInt is 0, so it counts
// as that engine.
void CDisplayPropPage::updateControls() {
    const bool tabbed = displayChecked(this, kTabbed);
    for (int32_t id : {kTabs, kTabsLabel, kColouredTabs})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(tabbed);
    const QComboBox* browser = combo(kBrowser);
    const bool system = browser && browser->currentData().toInt() == 0;
    for (int32_t id : {kZoom, kZoomLabel, kBrowserSettings})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(system);
}

// browserSettings is a member and not a local, so the accepted switches stay in it until savePage
// reads them. The hint compares with the loaded value, so setting the switch back shows none.
void CDisplayPropPage::onBrowserSettings() {
    // Cancel leaves the switches as they stood.
    if (browserSettings.popupBelow(GetDlgItem(kBrowserSettings), 4, -86, 0) != uiLib::IDOK) return;
    if (browserSettings.enhancedSecurity() != loadedEnhancedSecurity_)
        CHintDlg("EnhancedIeSecurityRestart", this).DoModal();
}

// The sub-dialog gets the command first, so an id it handles does not reach the page's buttons.
// False means that neither took it.
bool CDisplayPropPage::OnCmdMsg(uint32_t command) {
    if (presentation_.OnCmdMsg(command)) return true;
    const auto id = static_cast<int32_t>(command);
    if (id == kBrowserSettings) {
        onBrowserSettings();
        return true;
    }
    if (id != kMyChannels && id != kChannelWindows && id != kWorkpads && id != kMySearches) return false;
    onMenuButtonClicked(id);
    return true;
}

// The dialogs start from the page's members and a result is taken over on IDOK, so reopening one
// shows the last accepted values, saved or not.
void CDisplayPropPage::onMenuButtonClicked(int32_t id) {
    QWidget* owner = GetDlgItem(id);
    if (id == kMyChannels) {
        CMyChannelsDisplayOptionsMiniDlg dialog(this, myChannels);
        if (dialog.popupBelow(owner, 0) == uiLib::IDOK) myChannels = dialog.values;
    } else if (id == kChannelWindows) {
        CChannelWindowDisplayOptionsMiniDlg dialog(channelWindows, this);
        if (dialog.popupBelow(owner, 0) == uiLib::IDOK) channelWindows = dialog.options;
    } else if (id == kWorkpads) {
        CWorkpadDisplayOptionsMiniDlg dialog(this, workpads);
        if (dialog.popupBelow(owner, 0) == uiLib::IDOK) workpads = dialog.record;
    } else if (id == kMySearches) {
        CMySearchesDisplayOptionsMiniDlg dialog(this, showResultCounts);
        if (dialog.popupBelow(owner, 0) == uiLib::IDOK) showResultCounts = dialog.showResultCounts;
    }
}

// The refusals, from validatePage, the sub-dialog and Cancel in the hint, come before the first
// setter called here, so a refused save writes none of the page's values.
bool CDisplayPropPage::savePage() {
    if (!validatePage()) return false;
    if (presentation_.host() && !readContentPresentationSubDialog(presentation_, presentationValues_)) return false;
    // Type 1 means the search index is switched off while result counts are asked for. Cancel
    // stops the save, Yes turns the index on as type 0, with updates at any time, and another
    // answer saves with the index left off.
    if (showResultCounts && options_.search().getSearchIndexUpdatesWindowType() == 1) {
        const int answer = CHintDlg("SearchAgentResultCounts", this).DoModal();
        if (answer == uiLib::IDCANCEL) return false;
        if (answer == uiLib::IDYES) options_.search().setSearchIndexUpdatesWindowType(0);
    }
    options::GlobalOptions::BasicOptions2& basic = options_.basic();
    // The My Channels tree is rebuilt for these two.
    if (myChannels.alwaysShowErrorChannels != basic.getAlwaysShowErrorModeChannelsInMyChannels() ||
        myChannels.showUnreadCounts != basic.getShowUnreadItemsInMyChannels())
        if (auto* sheet = dynamic_cast<COptionsPropSheet*>(this->sheet())) sheet->setDisplayChanged();
    // Reads a list's data, or the fallback when nothing is chosen, so a list without a current
    // entry writes back what was stored.
    auto data = [this](int32_t id, int32_t fallback) {
        const QComboBox* c = combo(id);
        return c && c->currentIndex() >= 0 ? c->currentData().toInt() : fallback;
    };
    basic.setVisualStyle(data(kVisualStyle, basic.getVisualStyle()));
    basic.setEmbeddedBrowserType(data(kBrowser, loadedBrowser_));
    if (const QComboBox* zoom = combo(kZoom); zoom && zoom->currentIndex() >= 0)
        basic.setDefaultBrowserZoom(zoom->currentData().toInt());
    basic.setUiHandlerType(tabbed_ ? 1 : 0);
    basic.setMdiTabsLocation(data(kTabs, basic.getMdiTabsLocation()));
    basic.setEnableColoredMdiTabs(colouredTabs_ != 0);
    basic.setNavBarMode(data(kNavbars, basic.getNavBarMode()));
    basic.setSimpleNavbars(simpleNavbars_ != 0);
    options_.sideBar().setShowSideBar(showSideBar_ != 0);
    basic.setDisableAppHtmlViewDialogBoxes(browserSettings.disableDialogBoxes());
    basic.setEnableEnhancedIeSecurity(browserSettings.enhancedSecurity());
    channelWindows.saveToGlobalOptions(options_);
    // Has to stay after the comparison that leads to setDisplayChanged, which needs the options as
    // they were before the save.
    saveMyChannelsDisplayOptions(options_, myChannels);
    saveMySearchesDisplayOptions(options_, showResultCounts);
    options_.workpads().setAutoShowWorkpad(workpads.autoShow);
    options_.workpads().setAutoHideWorkpad(workpads.autoHide);
    options_.workpads().setAutoRemoveWorkpadItems(workpads.autoRemove);
    if (presentation_.host()) savePresentation();
    if (browserSettings.enhancedSecurity() != loadedEnhancedSecurity_)
        uiLib::appMessageBox(displayText(20995), uiLib::MB_OK);
    return true;
}

void CDisplayPropPage::savePresentation() {
    const ContentPresentationValues& v = presentationValues_;
    options::GlobalOptions::BasicOptions2& basic = options_.basic();
    options::GlobalOptions::ItemContentFilters& filters = options_.itemContentFilters();
    filters.setItemContentFiltersList(v.itemContentFilters);
    // An unset choice counts as true. The loaded value is read by the same rule below, so unset
    // against true is no change.
    const bool autoDownload = v.autoDownloadItemContentFilters.value_or(true);
    filters.setAutoDownloadItemContentFilters(autoDownload);
    filters.setShowFilteredContentIndicator(v.showFilteredContentIndicator.value_or(true));
    basic.setDefaultChannelSummaryTemplateFilename(v.templateFile);
    basic.setEnableRiverOfNews(v.riverOfNews);
    basic.setDefaultChannelWindowLayout(v.windowLayout);
    // A failure here affects the filters and columns alone: it is logged, and the settings below
    // are still saved.
    try {
        saveDefaultDesktopParts(options_, v.itemPaneColumns, v.feedItemFilters);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't keep the new channel display defaults: " << e.what() << std::endl;
    }
    basic.setDefaultShowFeedItemsMode(v.showFeedItemsMode);
    basic.setDefaultShowFeedItemsWindow(v.showFeedItemsWindow);
    basic.setDefaultFeedItemDescriptionFormat(v.descriptionFormat);
    // The channels that keep the global defaults read them from here.
    channels::ChannelSettings::setDefaultShowFeedItemsMode(v.showFeedItemsMode);
    channels::ChannelSettings::setDefaultShowFeedItemsWindow(v.showFeedItemsWindow);
    channels::ChannelSettings::setDefaultFeedItemDescriptionFormat(v.descriptionFormat);
    // Lists cached under the old window would show the old items.
    if (v.showFeedItemsMode != loadedPresentation_.showFeedItemsMode ||
        v.showFeedItemsWindow != loadedPresentation_.showFeedItemsWindow)
        archive::clearFeedItemCache(0);
    if (autoDownload != loadedPresentation_.autoDownloadItemContentFilters.value_or(true))
        loadDownloadedItemContentFilters(autoDownload);
    // The saved values become the new base for comparison, so a second save without changes
    // neither clears the cache nor loads the filters again.
    loadedPresentation_ = v;
}
