#pragma once
// The process-wide owner of the back end: the profile, the option groups of
// the global options, the user interface's two callback interfaces, the
// archive database, the channel manager and the search index. It starts and
// stops every back-end service in one fixed order and listens to the
// channel manager's events.

#include "channels/channelEvents.h"
#include "feedEngine/engineEvents.h"
#include "feedEngine/uiCallbacks.h"
#include "misc/threadSafety.h"
#include "tools/path.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace archive2 {
class ArchiveDb;
}
namespace config {
class Store;
}
namespace channels {
class Channel;
class ChannelManager;
}  // namespace channels
namespace platform {
class Event;
}
namespace search {
class Index;
class SearchManager;
}  // namespace search
namespace shared {
class ArchivingOptions;
class AutoDownloadOptions;
class BasicOptions;
class BrandingConfig;
class ChannelFilters;
class ChannelFolders;
class ChannelReportConfigs;
class MetadataModuleOptions;
class SearchOptions;
class SyncOptions;
class TemplateSettings;
class WorkpadOptions;
}  // namespace shared
namespace users {
class UserProfile;
}

namespace feedEngine {

inline constexpr const char* kDefaultUserAgent = "Rivno/3.4.1";

class FeedEngine : public TEventSource<Event>, public channels::EventListener {
public:
    FeedEngine();
    ~FeedEngine() override;
    FeedEngine(const FeedEngine&) = delete;
    FeedEngine& operator=(const FeedEngine&) = delete;

    // The engine of the process: the one made on first use, unless another
    // has been made current (a test's own engine).
    static FeedEngine& instance();
    static void setCurrent(FeedEngine* engine);

    void raiseEvent(const Event& event) override { TEventSource<Event>::raiseEvent(event); }

    // The application's binding: profile, branding (may be null), the two
    // interfaces (the UI callback may be null), the user agent.
    void bindApplication(users::UserProfile* profile, shared::BrandingConfig* branding, IFeedEngineNotify* notify,
                         IUiCallback* uiCallback);
    // A run without a desktop; the main program never sets it.
    void setServiceMode(bool on) { serviceMode_ = on; }
    // The application's manual-reset shutdown event (not owned).
    void setApplicationShutdownEvent(platform::Event* event) { applicationShutdownEvent_ = event; }

    void setOptionGroups(shared::BasicOptions* general, shared::SearchOptions* search,
                         shared::AutoDownloadOptions* autoDownload, shared::ArchivingOptions* archiving,
                         shared::MetadataModuleOptions* metadataModules, shared::ChannelFolders* channelFolders,
                         shared::ChannelFilters* channelFilters, shared::ChannelReportConfigs* channelReportConfigs,
                         shared::WorkpadOptions* workpads, shared::TemplateSettings* templateSettings,
                         shared::SyncOptions* sync);
    bool hasOptionGroups() const { return generalOptions_ != nullptr; }

    // The one-time start-up configuration (engineConfigure.cpp).
    void configure(bool startupLogging);
    // Search and services (serviceConfig.cpp).
    void configureSearch();
    void configureDatabase();
    void applyChannelOptions();
    void configureServices();

    void start(channels::EventListener* appListener, bool autoLoadSyncDataAtStartup);
    void stop();

    IUiCallback* getUiCallback(bool allowMissing) const;
    users::UserProfile* getUserProfile() const { return userProfile_.load(); }
    shared::BrandingConfig* getBranding() const { return branding_; }
    IFeedEngineNotify* getEngineNotify() const { return engineNotify_.load(); }
    bool isService() const { return serviceMode_; }
    shared::BasicOptions* getGeneralOptions() const { return generalOptions_; }
    shared::SearchOptions* getSearchOptions() const { return searchOptions_; }
    shared::AutoDownloadOptions* getAutoDownloadOptions() const { return autoDownloadOptions_; }
    shared::ArchivingOptions* getArchivingOptions() const { return archivingOptions_; }
    shared::MetadataModuleOptions* getMetadataModuleOptions() const { return metadataModuleOptions_; }
    shared::ChannelFolders* getChannelFolders() const { return channelFolders_; }
    shared::ChannelFilters* getChannelFilters() const { return channelFilters_; }
    shared::ChannelReportConfigs* getChannelReportConfigs() const { return channelReportConfigs_; }
    shared::WorkpadOptions* getWorkpadOptions() const { return workpadOptions_; }
    shared::TemplateSettings* getTemplateSettings() const { return templateSettings_; }
    shared::SyncOptions* getSyncOptions() const { return syncOptions_; }
    const std::string& getFileDescription() const { return fileDescription_; }
    const std::string& getProductVersion() const { return productVersion_; }
    const std::string& getCompanyName() const { return companyName_; }
    const std::string& getUserAgent() const { return userAgent_; }
    const tools::FilePath& getBuildInfoFile() const { return buildInfoFile_; }
    archive2::ArchiveDb* getArchiveDb() const { return archiveDb_; }
    bool isArchiveDbCreated() const { return archiveDbCreated_; }
    channels::ChannelManager* getChannelManager() const { return channelManager_.get(); }
    // The local port listener's requests run on threads of their own and use
    // the channel manager and the search objects: each holds this gate
    // (shared) while it runs, and the engine holds it alone while it makes
    // the manager and while it frees them at its stop.
    std::shared_lock<std::shared_timed_mutex> enterRequest() const {
        return std::shared_lock<std::shared_timed_mutex>(requestGate_);
    }
    search::SearchManager* getSearchManager() const { return searchManager_.get(); }
    search::Index* getSearchIndex() const { return searchIndex_.get(); }
    platform::Event* getShutdownEvent() const { return shutdownEvent_; }
    const std::string& getWineVersion() const { return wineVersion_; }
    bool isWineCheckEnabled(const std::string& checkName) const;
    bool isBlacklistedImage(const std::string& url) const;

    void loadWorkpadItems(bool force);
    // The viewed states a sync load kept for items the channel had not
    // fetched yet, applied once an update of the channel has ended well and
    // consumed (what still matches no item is dropped). True when there
    // were any. Failures are logged and end the step.
    bool applyDeferredViewedItems(channels::Channel& channel);
    void deleteWorkpadItems(const std::string& workpadId);
    void getBuildOptions(std::vector<std::pair<std::string, std::string>>& out) const;
    // The candidates for channel clean-up; a null set is not filled. Unless
    // allowSeveral, a channel goes into the first set it qualifies for
    // (expired, error mode, dormant). Throws 12804 once shutting down.
    void findCleanupCandidates(std::set<channels::Channel*>* expired, std::set<channels::Channel*>* errorMode,
                               int32_t ageDays, std::set<channels::Channel*>* dormant, bool allowSeveral);

    // The user debug store's section "Debug" (defaults without a profile).
    bool debugBool(const char* key, bool defaultValue) const;
    int32_t debugInt(const char* key, int32_t defaultValue) const;
    std::string debugString(const char* key, const std::string& defaultValue) const;

    // The debug switches every request of the local HTTP interface reads.
    // Read again only when the debug store has changed since this thread
    // last read them: a request takes no lock of the store's.
    struct ApiRequestSettings {
        bool serializeRequests = false;      // not DisableSerializeLocalPortListenerRequests
        bool tokenOutOfUrls = false;         // DisableApiTokenInRequestUrls
        bool legacyApi = false;              // EnableLegacyHttpApi
        bool fixupHtml = true;               // not DisableFixupHtmlForRemoteClient
        bool jsonAsPlainText = false;        // ReturnApiJsonAsPlainText
        bool decodeArguments = true;         // not DisableLaunchRequestHandlerParamDecoding
        std::string defaultResponseFormat;   // DefaultLaunchRequestHandlerResponseFormat
        std::string fixupBaseUrl;            // FixupHtmlForRemoteClientBaseUrl
    };
    const ApiRequestSettings& apiRequestSettings() const;

    // channels::EventListener
    void onChannelManagerStarted(const channels::ChannelManagerStartedEvent& event) override;
    void onChannelManagerIdle(const channels::ChannelManagerIdleEvent& event) override;
    void onChannelWarning(const channels::ChannelWarningEvent& event) override;
    void onChannelError(const channels::ChannelErrorEvent& event) override;

    static int32_t getSearchResultsPageSize();
    static void setSearchResultsPageSize(int32_t size);

private:
    void checkDataFilesVersion();
    // The automatic save of sync data writes through the sync module.
    void installAutoSaveSyncData();
    // Takes the profile's stores back from the process-wide services.
    void releaseStores();
    void appendToChannelErrorFile(channels::Channel* channel, int64_t time, const std::string& message,
                                  const std::string& details);

    // Cleared by the stop while a listener request may still read them.
    std::atomic<users::UserProfile*> userProfile_{nullptr};
    shared::BrandingConfig* branding_ = nullptr;
    std::atomic<IFeedEngineNotify*> engineNotify_{nullptr};
    std::atomic<IUiCallback*> uiCallback_{nullptr};
    bool serviceMode_ = false;
    shared::BasicOptions* generalOptions_ = nullptr;
    shared::SearchOptions* searchOptions_ = nullptr;
    shared::AutoDownloadOptions* autoDownloadOptions_ = nullptr;
    shared::ArchivingOptions* archivingOptions_ = nullptr;
    shared::MetadataModuleOptions* metadataModuleOptions_ = nullptr;
    shared::ChannelFolders* channelFolders_ = nullptr;
    shared::ChannelFilters* channelFilters_ = nullptr;
    shared::ChannelReportConfigs* channelReportConfigs_ = nullptr;
    shared::WorkpadOptions* workpadOptions_ = nullptr;
    shared::TemplateSettings* templateSettings_ = nullptr;
    shared::SyncOptions* syncOptions_ = nullptr;
    std::string fileDescription_;
    std::string productVersion_;
    std::string companyName_;
    std::string userAgent_ = kDefaultUserAgent;
    tools::FilePath buildInfoFile_;
    platform::Event* shutdownEvent_ = nullptr;
    platform::Event* applicationShutdownEvent_ = nullptr;
    std::string wineVersion_;
    archive2::ArchiveDb* archiveDb_ = nullptr;
    bool archiveDbCreated_ = false;
    mutable std::shared_timed_mutex requestGate_;
    std::unique_ptr<channels::ChannelManager> channelManager_;
    // The manager the download manager's thread asks for a download's
    // folder: cleared under the lock before the manager goes, since that
    // thread may still be running then.
    std::shared_mutex downloadTargetLock_;
    channels::ChannelManager* downloadTargetManager_ = nullptr;
    std::unique_ptr<search::SearchManager> searchManager_;
    std::unique_ptr<search::Index> searchIndex_;
    std::atomic<bool> workpadItemsLoaded_{false};
    bool delayedSaveStarted_ = false;
    // The stores handed to process-wide services, taken back at the end.
    config::Store* archiveDebugStoreSet_ = nullptr;
    config::Store* scriptingStoreSet_ = nullptr;
    config::Store* resourceOverrideStoreSet_ = nullptr;
    CThreadSafetyEx eventLock_;
};

// The current "rivnoStats" figures by name.
void collectStats(std::map<std::string, std::string>& out);

// The build information file's path; with create the folders are made.
tools::FilePath getBuildInfoPath(bool create);

}  // namespace feedEngine
