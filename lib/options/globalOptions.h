#pragma once
// The main program's options of the current user, in one process-wide
// object of 23 sections. Each section has its own reader/writer lock, its
// own sections of the user's config.ini and its own load and save; eleven
// extend an option group of the shared module with keys only the main
// program uses. A full load or save writes config.ini at most once, and
// the one-time conversions of older settings run first, each guarded by
// its key in "AutoUpgrades".
//
// The object knows no window: fonts and colours stay as stored, and what
// a section needs from the interface or the engine (the expanded folders
// of the My Channels tree, the search agents, a question to the user)
// comes through the hooks of the environment.

#include "options/optionKeys.h"
#include "options/upgradeKeys.h"
#include "rss/itemContentFilters.h"
#include "search/query.h"
#include "shared/archivingOptions.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "shared/channelFilter.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfigs.h"
#include "shared/metadataModuleOptions.h"
#include "shared/searchOptions.h"
#include "shared/syncOptions.h"
#include "shared/templateSettings.h"
#include "shared/workpadOptions.h"
#include "tools/externalCommand.h"
#include "tools/path.h"
#include "win32tools/hotkeyTable.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace config {
class Store;
class StoreSection;
}  // namespace config
namespace search {
class SearchAgent;
class SearchManager;
}  // namespace search

namespace options {

class AppBrandingConfig;
class GlobalOptions;

// The My Searches pane of the main window as the options see it: the
// interface implements it once its workspace bar exists. Called on the
// GUI thread, with no options lock held.
class IMySearchesView {
public:
    virtual ~IMySearchesView() = default;
    // Brings the workspace bar's My Searches tab forward.
    virtual void showMySearchesTab() = 0;
    virtual void refreshMySearchesTree() = 0;
    virtual void insertSearchAgentItem(search::SearchAgent* agent) = 0;
    virtual void deleteSearchAgentItem(search::SearchAgent* agent) = 0;
};

// What the options read besides the user's store. Every hook may be left
// unset; the sections then do what a headless start needs.
struct GlobalOptionsEnvironment {
    config::Store* userStore = nullptr;     // config.ini
    config::Store* installStore = nullptr;  // the install folder's global.ini; may be null
    tools::DirPath installDir;
    tools::DirPath reportsDir;                  // the user's reports folder
    tools::DirPath channelSummaryTemplatesDir;  // the profile's
    tools::DirPath reportTemplatesDir;          // the profile's
    std::string userName;
    bool newUser = false;
    const AppBrandingConfig* branding = nullptr;
    // The user's channel files; unset: those of channelsDir, or when that is
    // empty of the current profile.
    std::function<std::vector<tools::FilePath>()> channelFiles;
    tools::DirPath channelsDir;
    // Whether the engine's channel manager holds a channel of the GUID, and
    // its display name; unset: every favourite counts as existing.
    std::function<bool(const std::string& guid, std::string* displayName)> findChannel;
    // The ids of the folders the My Channels tree shows expanded; unset
    // (no main window): the stored set stays.
    std::function<std::set<std::string>()> expandedFolders;
    // The engine's search manager, which owns the search agents; the
    // agent sections are loaded into it and saved from it. Null: they are
    // kept as they are.
    search::SearchManager* searchManager = nullptr;
    // An error notification that is also logged (title, text).
    std::function<void(const std::string& title, const std::string& text)> notifyError;
    // A Yes/No question to the user; unset: nobody can be asked, and the
    // search-implementation step keeps the stored choice.
    std::function<bool(const std::string& question)> askYesNo;
    // Starts a program from its argument vector (argv[0] its file), without
    // waiting for it, and throws the reason when it cannot; unset: nothing
    // starts.
    std::function<void(const std::vector<std::string>& argv)> launchProcess;
};

// A user tool in its stored form: the keys of its section, which must hold
// a Type from 0 to 3. The tools' own classes (uiLib/userTool.h) sit above
// this module and convert from and to this form.
struct StoredUserTool {
    std::map<std::string, std::string> keys;
    std::string name() const;
    // None for a missing section or one without an integer Type.
    static std::unique_ptr<StoredUserTool> read(config::Store& store, const std::string& section);
    void write(config::Store& store, const std::string& section) const;
};

// The middle-button actions of one kind of window: modifier combination
// to action number, for clicks and for double clicks.
struct MiddleMouseButtonHandler {
    std::string name;
    std::map<int32_t, int32_t> clickActions;
    std::map<int32_t, int32_t> doubleClickActions;
    void load(const config::StoreSection* section);
    void save(config::StoreSection& section) const;
    bool operator==(const MiddleMouseButtonHandler& other) const = default;
};

// The sections that derive from OptionsBase directly: a key table in one
// store section, plus whatever the section keeps beside it.
class OptionsSection : public shared::OptionsBase {
public:
    OptionsSection(GlobalOptions& owner, const char* name, const char* storeSection);
    ~OptionsSection() override;
    void load();
    virtual void loadSection(config::Store& store);
    void save(bool rethrow = false);
    void saveWrapped(config::Store& store, bool rethrow);
    virtual void saveSection(config::Store& store);
    const char* getName() const { return name_; }
    const char* getStoreSection() const { return storeSection_; }
    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    // Under the store's shared lock and the section's exclusive lock.
    virtual void readKeys(config::Store& store, const config::StoreSection* section);
    // Under the store's exclusive lock and the section's shared lock.
    virtual void writeKeys(config::Store& store, config::StoreSection& section);
    // After the load, with no lock held: a save the load asks for.
    virtual void afterLoad() {}
    virtual KeyTable* table() { return nullptr; }
    GlobalOptions& owner_;
    mutable CThreadSafetyEx lock_;

private:
    const char* name_;
    const char* storeSection_;
};

#define OPTIONS_BASIC2_KEYS(X)                                             \
    X(Int, VisualStyle, 1, "", 0, 4, kKeyRange)                            \
    X(Bool, EnableXpThemes, 1, "", 0, 0, 0)                                \
    X(Path, ThemeDllPath, 0, "", 0, 0, 0)                                  \
    X(Int, DockMode, 2, "", 0, 2, kKeyRange)                               \
    X(Int, UiHandlerType, 1, "", 0, 1, kKeyRange)                          \
    X(Int, EmbeddedBrowserType, 0, "", 0, 1, kKeyRange)                    \
    X(Int, DefaultBrowserZoom, 100, "", 25, 400, kKeyRange)                \
    X(Bool, DisableAppHtmlViewDialogBoxes, 1, "", 0, 0, 0)                 \
    X(Bool, EnableEnhancedIeSecurity, 1, "", 0, 0, 0)                      \
    X(Bool, LinkToItemDescriptionFromItemPane, 0, "", 0, 0, 0)             \
    X(Int, MdiTabsLocation, 0, "", 0, 1, kKeyRange)                        \
    X(Int, MdiTabsStyle, 4, "", 3, 5, kKeyRange)                           \
    X(Bool, EnableColoredMdiTabs, 1, "", 0, 0, 0)                          \
    X(String, MdiTabColors, 0, "", 0, 0, 0)                                \
    X(Int, ControlCenterTabPos, 0, "", 0, 1, kKeyRange)                    \
    X(Bool, AutoHideFeedItems, 0, "", 0, 0, 0)                             \
    X(Int, ChannelWindowInitialFocus, 1, "", 0, 1, kKeyRange)              \
    X(Bool, RunAsSystemTrayApp, 0, "", 0, 0, 0)                            \
    X(Bool, ShowNotificationBalloons, 1, "", 0, 0, 0)                      \
    X(Bool, ShowErrorNotificationBalloons, 1, "", 0, 0, 0)                 \
    X(Int, NotificationBalloonPosition, 3, "", 0, 7, kKeyRange)            \
    X(Bool, ShowNotificationBalloonsOnPrimaryMonitor, 0, "", 0, 0, 0)      \
    X(Int, NotificationBalloonDisplayTime, 30, "", 1, 1800, kKeyRange)     \
    X(Bool, ShowNotificationBalloonCaptionBar, 0, "", 0, 0, 0)             \
    X(Int, NotificationBalloonTransparency, 250, "", 128, 255, kKeyRange)  \
    X(Int, NotificationBalloonAnimationType, 2, "", 0, 3, kKeyRange)       \
    X(Int, NotificationBalloonAnimationSpeed, 50, "", 1, 200, kKeyRange)   \
    X(Int, MaxNotificationBalloonNewFeedItems, 5, "", 0, 0, 0)             \
    X(Bool, DisableNotificationBalloonsAtStartup, 0, "", 0, 0, 0)          \
    X(Bool, AutoStartApp, 0, "", 0, 0, 0)                                  \
    X(Bool, StartMinimized, 0, "", 0, 0, 0)                                \
    X(Bool, DisableAllAnimation, 0, "", 0, 0, 0)                           \
    X(Bool, DisableAllSound, 0, "", 0, 0, 0)                               \
    X(Bool, DisableTrayAnimationIfActiveWindow, 0, "", 0, 0, 0)            \
    X(Int, MaxNotificationQueueLength, 200, "", 0, 0, 0)                   \
    X(Bool, PlaySoundOnError, 0, "", 0, 0, 0)                              \
    X(Path, DefaultErrorSoundFilename, 0, "", 0, 0, 0)                     \
    X(Int, MaxItemViewSize, 2, "", 0, 3, kKeyRange)                        \
    X(Bool, SaveItemViewSizes, 1, "", 0, 0, 0)                             \
    X(String, EmailUrlSubjectLine, 20489, "", 0, 0, kKeyStringId)          \
    X(String, EmailUrlBodyTemplate, 0, "{%URL%}", 0, 0, 0)                 \
    X(Int, NavBarMode, 0, "", 0, 2, kKeyRange)                             \
    X(Bool, SimpleNavbars, 0, "", 0, 0, 0)                                 \
    X(Bool, AutoShowMyChannels, 1, "", 0, 0, 0)                            \
    X(Bool, ShowUnreadItemsInMyChannels, 0, "", 0, 0, 0)                   \
    X(Bool, ShowFolderChannelCountsInMyChannels, 0, "", 0, 0, 0)           \
    X(Bool, HideEmptyFoldersInMyChannels, 0, "", 0, 0, 0)                  \
    X(Bool, SortMyChannelsFolders, 0, "", 0, 0, 0)                         \
    X(Bool, AlwaysShowErrorModeChannelsInMyChannels, 0, "", 0, 0, 0)       \
    X(Int, MyChannelsToolbarPos, 0, "", 0, 2, kKeyRange)                   \
    X(String, MyChannelsSel, 0, "", 0, 0, 0)                               \
    X(Bool, LockMyChannelsFoldersExpanded, 0, "", 0, 0, 0)                 \
    X(Bool, AutoToggleMyChannelsFolders, 1, "", 0, 0, 0)                   \
    X(Int, DefaultShowFeedItemsWindow, 7, "", 0, 0, 0)                     \
    X(Int64, LastChannelPackIndexUpdateTime, 0, "", 0, 0, 0)               \
    X(String, ChannelPackIndexUpdate_HttpLastModified, 0, "", 0, 0, 0)     \
    X(String, ChannelPackIndexUpdate_HttpETag, 0, "", 0, 0, 0)             \
    X(Int64, LastItemContentFiltersDownloadTime, 0, "", 0, 0, 0)           \
    X(String, ItemContentFiltersDownload_HttpLastModified, 0, "", 0, 0, 0) \
    X(String, ItemContentFiltersDownload_HttpETag, 0, "", 0, 0, 0)         \
    X(Int64, LastSmartSubscribesDownloadTime, 0, "", 0, 0, 0)              \
    X(String, SmartSubscribesDownload_HttpLastModified, 0, "", 0, 0, 0)    \
    X(String, SmartSubscribesDownload_HttpETag, 0, "", 0, 0, 0)            \
    X(Int64, LastUserToolsDownloadTime, 0, "", 0, 0, 0)                    \
    X(String, UserToolsDownload_HttpLastModified, 0, "", 0, 0, 0)          \
    X(String, UserToolsDownload_HttpETag, 0, "", 0, 0, 0)                  \
    X(Int, FeedPreloadType, 1, "", 0, 2, kKeyRange)                        \
    X(String, ShowFeedXmlFileExtn, 0, ".txt", 0, 0, 0)                     \
    X(Bool, EnableChannelFilterWizard, 1, "", 0, 0, 0)                     \
    X(Bool, EnableChannelReportWizard, 1, "", 0, 0, 0)                     \
    X(Int, ChangedChannelFeedUrlsThreshold, 3, "", 0, 0, 0)                \
    X(Bool, NotifyOnNewGeneralRelease, 1, "", 0, 0, 0)                     \
    X(Bool, NotifyOnNewBetaRelease, 0, "", 0, 0, 0)                        \
    X(Bool, CheckForExpiredChannelsAtStartup, 1, "", 0, 0, 0)              \
    X(Int, NewReleaseCheckInterval, 1, "", 0, 0, 0)                        \
    X(Int64, LastNewReleaseCheckTime, 0, "", 0, 0, 0)                      \
    X(String, NewReleaseCheck_HttpLastModified, 0, "", 0, 0, 0)            \
    X(String, NewReleaseCheck_HttpETag, 0, "", 0, 0, 0)                    \
    X(Bool, LockMainFrameToolbars, 1, "", 0, 0, 0)                         \
    X(Set, AutoOpenChannelFoldersAtStartup, 0, "", 0, 0, 0)                \
    X(Path, ExternalHtmlEditor, 0, "", 0, 0, 0)                            \
    X(Bool, EnableDockingControlBarKeyboardClose, 1, "", 0, 0, 0)

#define OPTIONS_MAIN_FRAME_STATE_KEYS(X)    \
    X(Bool, ShowCaptionBar, 1, "", 0, 0, 0) \
    X(Bool, MaximizeFrameWindows, 1, "", 0, 0, 0)

#define OPTIONS_DISPLAY_KEYS(X)                                           \
    X(String, ControlCenterMyChannelsFontName, 0, "Tahoma", 0, 0, 0)      \
    X(Int, ControlCenterMyChannelsFontSize, 10, "", 8, 50, kKeyRange)     \
    X(Int, ControlCenterAutoUpdateChannelFgdCol, 8388608, "", 0, 0, 0)    \
    X(Int, ControlCenterNonAutoUpdateChannelFgdCol, 8421504, "", 0, 0, 0) \
    X(Int, ControlCenterErrorModeChannelFgdCol, 224, "", 0, 0, 0)         \
    X(Int, ControlCenterMyChannelsFolderNamesFgdCol, 0, "", 0, 0, 0)      \
    X(Int, ControlCenterMyChannelsBgdCol, 16121855, "", 0, 0, 0)          \
    X(Bool, EnableMyChannelsBoldFonts, 1, "", 0, 0, 0)                    \
    X(Bool, ShowTreeCtrlLinesInMyChannels, 0, "", 0, 0, 0)                \
    X(String, ControlCenterAppPluginsFontName, 0, "Tahoma", 0, 0, 0)      \
    X(Int, ControlCenterAppPluginsFontSize, 10, "", 8, 50, kKeyRange)     \
    X(Int, ControlCenterAppPluginsFgdCol, 8388608, "", 0, 0, 0)           \
    X(Int, ControlCenterAppPluginsBgdCol, 16121855, "", 0, 0, 0)          \
    X(String, ControlCenterMySearchesFontName, 0, "Tahoma", 0, 0, 0)      \
    X(Int, ControlCenterMySearchesFontSize, 10, "", 8, 50, kKeyRange)     \
    X(Int, ControlCenterMySearchesFgdCol, 8388608, "", 0, 0, 0)           \
    X(Int, ControlCenterMySearchesBgdCol, 16121855, "", 0, 0, 0)          \
    X(String, ChannelItemViewFontName, 0, "Tahoma", 0, 0, 0)              \
    X(Int, ChannelItemViewFontSize, 10, "", 8, 50, kKeyRange)             \
    X(Int, ChannelItemViewNewFeedItemFgdCol, 8388608, "", 0, 0, 0)        \
    X(Int, ChannelItemViewViewedFeedItemFgdCol, 8421504, "", 0, 0, 0)     \
    X(Int, ChannelItemViewBgdCol, 16121855, "", 0, 0, 0)                  \
    X(Bool, EnableItemViewBoldFonts, 1, "", 0, 0, 0)                      \
    X(Bool, ItalicizeViewedFeedItems, 1, "", 0, 0, 0)                     \
    X(String, CaptionBarFontName, 0, "Tahoma", 0, 0, 0)                   \
    X(Int, CaptionBarFontSize, 12, "", 8, 50, kKeyRange)                  \
    X(Int, CaptionBarFgdCol, 0, "", 0, 0, 0)                              \
    X(Int, CaptionBarBgdCol, 16443110, "", 0, 0, 0)                       \
    X(Bool, CaptionBarItalics, 0, "", 0, 0, 0)                            \
    X(Int, MaxActivityLogMsgs, 1000, "", 0, 0, 0)                         \
    X(String, ActivityLogFontName, 0, "Courier New", 0, 0, 0)             \
    X(Int, ActivityLogFontSize, 8, "", 8, 50, kKeyRange)                  \
    X(RoInt, ActivityLogFgdCol, 0, "", 0, 0, 0)                           \
    X(RoInt, ActivityLogBgdCol, 16448250, "", 0, 0, 0)                    \
    X(Int, MaxErrorLogMsgs, 1000, "", 0, 0, 0)                            \
    X(String, ErrorLogFontName, 0, "Courier New", 0, 0, 0)                \
    X(Int, ErrorLogFontSize, 8, "", 8, 50, kKeyRange)                     \
    X(RoInt, ErrorLogFgdCol, 0, "", 0, 0, 0)                              \
    X(RoInt, ErrorLogBgdCol, 16448250, "", 0, 0, 0)                       \
    X(String, WorkpadFontName, 0, "Tahoma", 0, 0, 0)                      \
    X(Int, WorkpadFontSize, 8, "", 8, 50, kKeyRange)                      \
    X(Int, WorkpadFgdCol, 0, "", 0, 0, 0)                                 \
    X(Int, WorkpadBgdCol, 16777215, "", 0, 0, 0)                          \
    X(String, DownloadedFilesFontName, 0, "Tahoma", 0, 0, 0)              \
    X(Int, DownloadedFilesFontSize, 8, "", 8, 50, kKeyRange)              \
    X(Int, DownloadedFilesFgdCol, 0, "", 0, 0, 0)                         \
    X(Int, DownloadedFilesBgdCol, 16121855, "", 0, 0, 0)                  \
    X(String, TrayMenuFontName, 0, "Tahoma", 0, 0, 0)                     \
    X(Int, TrayMenuChannelsFgdCol, 8388608, "", 0, 0, 0)                  \
    X(Int, TrayMenuChannelsBgdCol, -1, "", 0, 0, 0)                       \
    X(Int, TrayMenuFeedItemsFgdCol, 4194304, "", 0, 0, 0)                 \
    X(Int, TrayMenuFeedItemsBgdCol, -1, "", 0, 0, 0)                      \
    X(Int, TrayMenuViewedFeedItemsFgdCol, 8421504, "", 0, 0, 0)           \
    X(Int, TrayMenuViewedFeedItemsBgdCol, -1, "", 0, 0, 0)                \
    X(Bool, BoldTrayMenuChannels, 1, "", 0, 0, 0)                         \
    X(Bool, ItalicViewedTrayMenuFeedItems, 1, "", 0, 0, 0)

#define OPTIONS_SEARCH_AGENTS_KEYS(X)                    \
    X(Bool, ShowSearchAgentResultCounts, 0, "", 0, 0, 0) \
    X(Bool, ShowSearchAgentsInColor, 1, "", 0, 0, 0)

#define OPTIONS_AUTO_DISCOVERY_KEYS(X)                \
    X(Bool, EnableAutoDiscovery, 1, "", 0, 0, 0)      \
    X(Int, AutoDiscoveryMode, 1, "", 1, 2, kKeyRange) \
    X(Bool, NotifyPossibleAutoDiscoveryFeeds, 1, "", 0, 0, 0)

#define OPTIONS_SYNC2_KEYS(X)                                         \
    X(Bool, RunLoadSyncDataExternalCommand, 0, "", 0, 0, 0)           \
    X(Bool, GenerateSaveSyncDataReport, 1, "", 0, 0, 0)               \
    X(Bool, GenerateLoadSyncDataReport, 1, "", 0, 0, 0)               \
    X(Bool, DisableChannelDeletes, 0, "", 0, 0, 0)                    \
    X(Int, AutoSaveSyncDataAtExitTimeout, 10, "", -1, 300, kKeyRange) \
    X(Bool, AutoLoadSyncDataAtStartup, 0, "", 0, 0, 0)                \
    X(Int, AutoLoadSyncDataAtStartupTimeout, 10, "", -1, 300, kKeyRange)

#define OPTIONS_ESYNC_KEYS(X)                         \
    X(String, LastImportESyncService, 0, "", 0, 0, 0) \
    X(String, LastExportESyncService, 0, "", 0, 0, 0)

#define OPTIONS_CHANNEL_CLEANUP_KEYS(X)                        \
    X(Int, NoRecentContentInterval, 30, "", 1, 365, kKeyRange) \
    X(Bool, ShowExpiredChannels, 1, "", 0, 0, 0)               \
    X(Bool, ShowErrorModeChannels, 1, "", 0, 0, 0)             \
    X(Bool, ShowNoRecentContentChannels, 1, "", 0, 0, 0)

#define OPTIONS_WORKPAD2_KEYS(X)                           \
    X(Bool, AutoShowWorkpad, 0, "", 0, 0, 0)               \
    X(Bool, AutoHideWorkpad, 0, "", 0, 0, 0)               \
    X(Bool, AutoRemoveWorkpadItems, 0, "", 0, 0, 0)        \
    X(Bool, AutoEditNewItemsFromClipboard, 1, "", 0, 0, 0) \
    X(Bool, HideWorkpadToolbars, 0, "", 0, 0, 0)

#define OPTIONS_SIDE_BAR_KEYS(X)                           \
    X(Bool, ShowSideBar, 0, "", 0, 0, 0)                   \
    X(Bool, WrapSideBarText, 0, "", 0, 0, 0)               \
    X(Bool, SideBarAlwaysOnTop, 1, "", 0, 0, 0)            \
    X(Bool, AutoHideSideBar, 0, "", 0, 0, 0)               \
    X(Bool, ShowItemCountsInGroupCaptions, 0, "", 0, 0, 0) \
    X(Bool, ShowEmptyChannels, 1, "", 0, 0, 0)

#define OPTIONS_MOUSE_KEYS(X)             \
    X(Bool, OneClickMode, 1, "", 0, 0, 0) \
    X(Bool, ReverseItemShiftClickBehaviour, 0, "", 0, 0, 0)

#define OPTIONS_ITEM_CONTENT_FILTERS_KEYS(X)                \
    X(Bool, AutoDownloadItemContentFilters, 1, "", 0, 0, 0) \
    X(Bool, ShowFilteredContentIndicator, 1, "", 0, 0, 0)

#define OPTIONS_USER_TOOLS_KEYS(X) X(Bool, TranslateSmartQuotes, 1, "", 0, 0, 0)

#define OPTIONS_SEARCH2_KEYS(X) X(Int, SearchResultsPageSize, 20, "", 1, 100, kKeyRange)

// The caption colour that a visual style imposes.
struct CaptionColour {
    bool override = false;
    uint32_t colour = 0;
};

class GlobalOptions : public win32tools::HotkeyTableOwner {
public:
    // ---- 1. "Global Options", besides the group's keys.
    class BasicOptions2 : public shared::BasicOptions {
    public:
        explicit BasicOptions2(GlobalOptions& owner);
        using shared::BasicOptions::load;
        using shared::BasicOptions::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);
        // Writes MyChannelsSel alone.
        void saveMyChannelsSel(config::Store& store);
        CaptionColour getVisualStyleCaptionColour() const;
        OPTIONS_DECLARE_KEYS(OPTIONS_BASIC2_KEYS)
    protected:
        void doSave(config::Store& store) override;

    private:
        GlobalOptions& owner_;
        KeyTable keys_;
    };

    // ---- 2. Fonts and colours, in "Global Options".
    class DisplayOptions : public OptionsSection {
    public:
        explicit DisplayOptions(GlobalOptions& owner);
        static CaptionColour getDefaultStyle(int32_t visualStyle);
        OPTIONS_DECLARE_KEYS(OPTIONS_DISPLAY_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }

    private:
        KeyTable keys_;
    };

    // ---- 3.
    class MainFrameState : public OptionsSection {
    public:
        explicit MainFrameState(GlobalOptions& owner);
        OPTIONS_DECLARE_KEYS(OPTIONS_MAIN_FRAME_STATE_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }

    private:
        KeyTable keys_;
    };

    // ---- 4. The folder tree and the folders shown expanded.
    class ChannelFolders2 : public shared::ChannelFolders {
    public:
        explicit ChannelFolders2(GlobalOptions& owner);
        using shared::ChannelFolders::load;
        using shared::ChannelFolders::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);
        std::set<std::string> getExpandedFolders() const;
        void setExpandedFolders(const std::set<std::string>& folders);

    protected:
        void doSave(config::Store& store) override;

    private:
        GlobalOptions& owner_;
        std::set<std::string> expandedFolders_;
    };

    // ---- 5. Up to five favourite channels with a hotkey each.
    class ChannelFavorites : public OptionsSection {
    public:
        static constexpr size_t kMaxFavorites = 5;
        explicit ChannelFavorites(GlobalOptions& owner);
        // The GUID of favourite index, or empty.
        std::string getFavoriteGuid(int32_t index) const;
        std::vector<std::string> getFavorites() const;
        bool isFavorite(const std::string& channelGuid) const;
        void addFavorite(const std::string& channelGuid);
        void removeFavorite(const std::string& channelGuid);
        size_t count() const;
        win32tools::HotkeyTable& getHotkeyTable() { return *hotkeys_; }

    protected:
        void readKeys(config::Store& store, const config::StoreSection* section) override;
        void writeKeys(config::Store& store, config::StoreSection& section) override;

    private:
        std::vector<std::string> favorites_;
        std::unique_ptr<win32tools::HotkeyTable> hotkeys_;
    };

    // ---- 6. Filters with hotkeys, the current filter and the standard
    // filters of a new profile.
    class ChannelFilters2 : public shared::ChannelFilters {
    public:
        static constexpr const char* kHotkeysSection = "Channel Filter Hotkeys";
        static constexpr const char* kCurrentSection = "Current Channel Filter";
        explicit ChannelFilters2(GlobalOptions& owner);
        using shared::ChannelFilters::load;
        using shared::ChannelFilters::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);
        shared::ChannelFilter getCurrentChannelFilter() const;
        void setCurrentChannelFilter(const shared::ChannelFilter& filter);
        void saveCurrentChannelFilter();
        // The filters at the given positions go, each kept filter with its
        // hotkey; then the section is saved.
        void deleteChannelFilters(const std::set<size_t>& positions);
        win32tools::HotkeyTable& getHotkeyTable() { return *hotkeys_; }

    protected:
        void doSave(config::Store& store) override;

    private:
        GlobalOptions& owner_;
        std::unique_ptr<win32tools::HotkeyTable> hotkeys_;
        shared::ChannelFilter current_;
    };

    // ---- 7. Reports, and the standard reports of a new profile.
    class ChannelReportConfigs2 : public shared::ChannelReportConfigs {
    public:
        explicit ChannelReportConfigs2(GlobalOptions& owner);
        using shared::ChannelReportConfigs::load;
        using shared::ChannelReportConfigs::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);

    private:
        GlobalOptions& owner_;
    };

    // ---- 8. The search group, the page size, the last queries and the
    // saved query strings.
    class SearchOptions2 : public shared::SearchOptions {
    public:
        explicit SearchOptions2(GlobalOptions& owner);
        using shared::SearchOptions::load;
        using shared::SearchOptions::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);
        void getSavedQuery(search::Query& query) const;
        void setSavedQuery(const search::Query& query);
        std::vector<std::string> getSavedQueryStrings() const;
        void setSavedQueryStrings(const std::vector<std::string>& strings);
        // The find-channel query's keys as stored.
        std::map<std::string, std::string> getFindChannelQuery() const;
        void setFindChannelQuery(const std::map<std::string, std::string>& keys);
        OPTIONS_DECLARE_KEYS(OPTIONS_SEARCH2_KEYS)
    protected:
        void doSave(config::Store& store) override;

    private:
        GlobalOptions& owner_;
        KeyTable keys_;
        search::Query lastQuery_;
        std::map<std::string, std::string> findChannelQuery_;
        std::vector<std::string> savedQueryStrings_;
    };

    // ---- 9.
    class SearchAgents : public OptionsSection {
    public:
        explicit SearchAgents(GlobalOptions& owner);
        // The search manager's agents; 0 without one.
        size_t getSearchAgentCount() const;
        OPTIONS_DECLARE_KEYS(OPTIONS_SEARCH_AGENTS_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }
        void readKeys(config::Store& store, const config::StoreSection* section) override;
        void writeKeys(config::Store& store, config::StoreSection& section) override;

    private:
        friend class GlobalOptions;
        KeyTable keys_;
        // The manager keeps its agents unordered; this keeps them in the
        // order they were loaded and added, so that a save writes the
        // sections in a stable order.
        std::vector<search::SearchAgent*> order_;
    };

    // ---- 10. Kept for sync: no browser here offers these entries.
    class IeContextMenuItems : public OptionsSection {
    public:
        explicit IeContextMenuItems(GlobalOptions& owner);
        std::map<std::string, std::string> getItems() const;
        void setItems(const std::map<std::string, std::string>& items);

    protected:
        void readKeys(config::Store& store, const config::StoreSection* section) override;
        void writeKeys(config::Store& store, config::StoreSection& section) override;
        void afterLoad() override;

    private:
        std::map<std::string, std::string> items_;
        bool added_ = false;
    };

    // ---- 11.
    class UserTools : public OptionsSection {
    public:
        explicit UserTools(GlobalOptions& owner);
        std::vector<StoredUserTool> getUserTools() const;
        // Replaces the list (in menu order); save() stores it.
        void setUserTools(const std::vector<StoredUserTool>& tools);
        void deleteUserTools();
        void deleteSendToTools();
        OPTIONS_DECLARE_KEYS(OPTIONS_USER_TOOLS_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }
        void readKeys(config::Store& store, const config::StoreSection* section) override;
        void writeKeys(config::Store& store, config::StoreSection& section) override;
        void afterLoad() override;

    private:
        KeyTable keys_;
        std::vector<std::unique_ptr<StoredUserTool>> tools_;
        std::vector<std::unique_ptr<StoredUserTool>> sendToTools_;
        bool appended_ = false;
    };

    // ---- 12.
    class AutoDiscoveryOptions : public OptionsSection {
    public:
        explicit AutoDiscoveryOptions(GlobalOptions& owner);
        std::set<std::string> getExcludedUrls() const;
        void setExcludedUrls(const std::set<std::string>& urls);
        OPTIONS_DECLARE_KEYS(OPTIONS_AUTO_DISCOVERY_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }
        void readKeys(config::Store& store, const config::StoreSection* section) override;
        void writeKeys(config::Store& store, config::StoreSection& section) override;

    private:
        KeyTable keys_;
        std::set<std::string> excluded_;
    };

    // ---- 13.
    class SyncOptions2 : public shared::SyncOptions {
    public:
        explicit SyncOptions2(GlobalOptions& owner);
        using shared::SyncOptions::load;
        using shared::SyncOptions::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);
        tools::ExternalCommand getLoadSyncDataExternalCommand() const;
        void setLoadSyncDataExternalCommand(const tools::ExternalCommand& command);
        OPTIONS_DECLARE_KEYS(OPTIONS_SYNC2_KEYS)
    protected:
        void doSave(config::Store& store) override;

    private:
        GlobalOptions& owner_;
        KeyTable keys_;
        tools::ExternalCommand loadCommand_;
    };

    // ---- 14.
    class ESyncOptions : public OptionsSection {
    public:
        explicit ESyncOptions(GlobalOptions& owner);
        OPTIONS_DECLARE_KEYS(OPTIONS_ESYNC_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }

    private:
        KeyTable keys_;
    };

    // ---- 15, 21, 22: the groups as they are, on the user's store.
    template <class Group>
    class PlainGroup : public Group {
    public:
        explicit PlainGroup(GlobalOptions& owner) : owner_(owner) {}
        using Group::load;
        using Group::save;
        void load() { Group::load(owner_.userStore()); }
        void save(bool rethrow) { Group::save(owner_.userStore(), rethrow); }

    private:
        GlobalOptions& owner_;
    };
    using ArchivingOptions2 = PlainGroup<shared::ArchivingOptions>;
    using MetadataModuleOptions2 = PlainGroup<shared::MetadataModuleOptions>;
    using TemplateSettings2 = PlainGroup<shared::TemplateSettings>;

    // ---- 16.
    class ChannelCleanupOptions : public OptionsSection {
    public:
        explicit ChannelCleanupOptions(GlobalOptions& owner);
        OPTIONS_DECLARE_KEYS(OPTIONS_CHANNEL_CLEANUP_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }

    private:
        KeyTable keys_;
    };

    // ---- 17.
    class AutoDownloadOptions2 : public shared::AutoDownloadOptions {
    public:
        explicit AutoDownloadOptions2(GlobalOptions& owner);
        using shared::AutoDownloadOptions::load;
        using shared::AutoDownloadOptions::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);
        std::vector<std::string> getSafeLaunchFileExtensions() const;
        void setSafeLaunchFileExtensions(const std::vector<std::string>& extensions);
        bool getShowChannelDownloadedFileCounts() const;
        void setShowChannelDownloadedFileCounts(bool on);
        std::set<tools::Path> getHiddenFiles() const;
        void setHiddenFiles(const std::set<tools::Path>& files);
        std::set<std::string> getCollapsedFolders() const;
        void setCollapsedFolders(const std::set<std::string>& folders);
        void clearHiddenFiles();
        void removeHiddenFile(const tools::Path& path, bool save);
        void loadHiddenFiles(config::Store& store);
        void loadCollapsedFolders(config::Store& store);
        void saveHiddenFiles(config::Store& store);
        void saveCollapsedFolders(config::Store& store);

    protected:
        void doSave(config::Store& store) override;

    private:
        GlobalOptions& owner_;
        std::vector<std::string> safeLaunchFileExtensions_;
        bool showChannelDownloadedFileCounts_ = false;
        std::set<tools::Path> hiddenFiles_;
        std::set<std::string> collapsedFolders_;
    };

    // ---- 18.
    class WorkpadOptions2 : public shared::WorkpadOptions {
    public:
        explicit WorkpadOptions2(GlobalOptions& owner);
        using shared::WorkpadOptions::load;
        using shared::WorkpadOptions::save;
        void load(config::Store& store) override;
        void load();
        void save(bool rethrow);
        OPTIONS_DECLARE_KEYS(OPTIONS_WORKPAD2_KEYS)
    protected:
        void doSave(config::Store& store) override;

    private:
        GlobalOptions& owner_;
        KeyTable keys_;
    };

    // ---- 19.
    class SideBarWindowOptions : public OptionsSection {
    public:
        explicit SideBarWindowOptions(GlobalOptions& owner);
        OPTIONS_DECLARE_KEYS(OPTIONS_SIDE_BAR_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }

    private:
        KeyTable keys_;
    };

    // ---- 20.
    class MouseOptions : public OptionsSection {
    public:
        explicit MouseOptions(GlobalOptions& owner);
        MiddleMouseButtonHandler getMdiTabsMiddleMouseButtonHandler() const;
        MiddleMouseButtonHandler getMyChannelsMiddleMouseButtonHandler() const;
        MiddleMouseButtonHandler getItemPaneMiddleMouseButtonHandler() const;
        MiddleMouseButtonHandler getDownloadedFilesMiddleMouseButtonHandler() const;
        void setMdiTabsMiddleMouseButtonHandler(const MiddleMouseButtonHandler& handler);
        void setMyChannelsMiddleMouseButtonHandler(const MiddleMouseButtonHandler& handler);
        void setItemPaneMiddleMouseButtonHandler(const MiddleMouseButtonHandler& handler);
        void setDownloadedFilesMiddleMouseButtonHandler(const MiddleMouseButtonHandler& handler);
        OPTIONS_DECLARE_KEYS(OPTIONS_MOUSE_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }
        void readKeys(config::Store& store, const config::StoreSection* section) override;
        void writeKeys(config::Store& store, config::StoreSection& section) override;
        void afterLoad() override;

    private:
        MiddleMouseButtonHandler get(size_t index) const;
        void set(size_t index, const MiddleMouseButtonHandler& handler);
        KeyTable keys_;
        MiddleMouseButtonHandler handlers_[4];
        bool definedStandard_ = false;
    };

    // ---- 23.
    class ItemContentFilters : public OptionsSection {
    public:
        explicit ItemContentFilters(GlobalOptions& owner);
        rss::ItemContentFilters getItemContentFiltersList() const;
        void setItemContentFiltersList(const rss::ItemContentFilters& filters);
        OPTIONS_DECLARE_KEYS(OPTIONS_ITEM_CONTENT_FILTERS_KEYS)
    protected:
        KeyTable* table() override { return &keys_; }

    private:
        KeyTable keys_;
        rss::ItemContentFilters filters_;
    };

    // The process's object; setEnvironment before the first load.
    static GlobalOptions& instance();
    explicit GlobalOptions(GlobalOptionsEnvironment environment = GlobalOptionsEnvironment());
    ~GlobalOptions();
    GlobalOptions(const GlobalOptions&) = delete;
    GlobalOptions& operator=(const GlobalOptions&) = delete;

    void setEnvironment(GlobalOptionsEnvironment environment);
    const GlobalOptionsEnvironment& environment() const { return env_; }
    config::Store& userStore() const;

    // The upgrade steps, every section in order, the step on loaded
    // options, and a save when something asked for one.
    void load();
    void save(bool rethrow);
    void describeHotkey(const win32tools::HotkeyTable& table, size_t index, std::string& kind,
                        std::string& name) override;

    bool optionsNeedSave() const { return optionsNeedSave_.load(); }
    void setOptionsNeedSave() { optionsNeedSave_.store(true); }
    // Set by the search-implementation step once it has started the
    // administration program: the start ends after the load.
    bool exitAfterOptionsLoad() const { return exitAfterOptionsLoad_.load(); }

    // Reads a boolean of "AutoUpgrades" (default true); when true, writes
    // it false and answers true: the caller then does the one-time work.
    bool takeAutoUpgrade(const char* key);
    bool takeAutoUpgrade(UpgradeStep step);

    // The My Searches pane, once the main window has one; null: the agents
    // change without a window to show them.
    void setMySearchesView(IMySearchesView* view) { mySearchesView_.store(view); }
    // Hands the agent to the search manager, which refuses a second agent
    // of the same name (12217; the caller then keeps the agent). show: the
    // My Searches tab comes forward with the agent's item and the agent
    // runs; save: the search agents are saved (a failure is logged).
    search::SearchAgent* addSearchAgentToMySearches(std::unique_ptr<search::SearchAgent>&& agent, bool show, bool save);
    // Removes the agent from the manager and the tree, runs every agent
    // again (the scores the items carry were built with it) and saves.
    void deleteSearchAgentFromMySearches(search::SearchAgent* agent);

    // Channel folders kept in step with the tree's section.
    tools::ChannelFolderNode* createChannelFolder(tools::ChannelFolderNode* parent, const std::string& name,
                                                  tools::ChannelFolderNode* before);
    void deleteChannelFolder(tools::ChannelFolderNode* node);
    void moveChannelFolder(tools::ChannelFolderNode* node, tools::ChannelFolderNode* newParent,
                           tools::ChannelFolderNode* before);

    BasicOptions2& basic() { return basic_; }
    DisplayOptions& display() { return display_; }
    MainFrameState& mainFrameState() { return mainFrameState_; }
    ChannelFolders2& channelFolders() { return channelFolders_; }
    ChannelFavorites& channelFavorites() { return channelFavorites_; }
    ChannelFilters2& channelFilters() { return channelFilters_; }
    ChannelReportConfigs2& channelReportConfigs() { return channelReportConfigs_; }
    SearchOptions2& search() { return search_; }
    SearchAgents& searchAgents() { return searchAgents_; }
    IeContextMenuItems& ieContextMenuItems() { return ieContextMenuItems_; }
    UserTools& userTools() { return userTools_; }
    AutoDiscoveryOptions& autoDiscovery() { return autoDiscovery_; }
    SyncOptions2& sync() { return sync_; }
    ESyncOptions& esync() { return esync_; }
    ArchivingOptions2& archiving() { return archiving_; }
    ChannelCleanupOptions& channelCleanup() { return channelCleanup_; }
    AutoDownloadOptions2& autoDownload() { return autoDownload_; }
    WorkpadOptions2& workpads() { return workpads_; }
    SideBarWindowOptions& sideBar() { return sideBar_; }
    MouseOptions& mouse() { return mouse_; }
    MetadataModuleOptions2& metadataModules() { return metadataModules_; }
    TemplateSettings2& templateSettings() { return templateSettings_; }
    ItemContentFilters& itemContentFilters() { return itemContentFilters_; }

    // The conversions of older stored settings (upgradeSteps.cpp). The
    // channel files they change are read once and written once: at the end
    // of the load, before config.ini, so that no conversion is marked done
    // on disk before the files it changed are. Called on their own, each
    // writes its channel files when it ends.
    void runStoreUpgradeSteps();
    void autoUpgradeCommonTemplateFiles();
    // Moves the old read-me list into the first workpad; true when it
    // found one. saveItems stores the imported items (may be unset).
    bool importReadMeList(const std::function<void(archive2::WorkpadConfig&)>& saveItems);

private:
    class ChannelFileChanges;
    class ChannelFileScope;
    std::vector<tools::FilePath> channelFiles() const;
    // Hands every channel file to change, as the store of the open scope.
    void changeChannelFiles(const std::function<void(config::Store&)>& change);
    template <class F>
    void forEachSection(F&& f);

    GlobalOptionsEnvironment env_;
    std::atomic<bool> optionsNeedSave_{false};
    std::atomic<bool> exitAfterOptionsLoad_{false};
    std::atomic<IMySearchesView*> mySearchesView_{nullptr};
    // The channel files changed so far by the conversions of the running
    // load (or lone step); only that thread touches it.
    ChannelFileChanges* channelFileChanges_ = nullptr;

    BasicOptions2 basic_;
    DisplayOptions display_;
    MainFrameState mainFrameState_;
    ChannelFolders2 channelFolders_;
    ChannelFavorites channelFavorites_;
    ChannelFilters2 channelFilters_;
    ChannelReportConfigs2 channelReportConfigs_;
    SearchOptions2 search_;
    SearchAgents searchAgents_;
    IeContextMenuItems ieContextMenuItems_;
    UserTools userTools_;
    AutoDiscoveryOptions autoDiscovery_;
    SyncOptions2 sync_;
    ESyncOptions esync_;
    ArchivingOptions2 archiving_;
    ChannelCleanupOptions channelCleanup_;
    AutoDownloadOptions2 autoDownload_;
    WorkpadOptions2 workpads_;
    SideBarWindowOptions sideBar_;
    MouseOptions mouse_;
    MetadataModuleOptions2 metadataModules_;
    TemplateSettings2 templateSettings_;
    ItemContentFilters itemContentFilters_;
};

// The ten templates that ship with the program.
bool isCommonTemplateFile(const std::string& fileName);
// The path moved into newFolder when it names a common template outside
// oldFolder; false, with the path unchanged, otherwise.
bool relocateCommonTemplateFile(const tools::DirPath& oldFolder, tools::Path& path, const tools::DirPath& newFolder);
// The FTP location of the prefix in the section, server name and URL
// joined; other location types stay.
void convertFtpFileLocation(config::Store& store, const std::string& section, const std::string& prefix);

}  // namespace options
