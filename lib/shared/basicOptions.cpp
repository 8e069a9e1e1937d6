// Loading and saving the general options, their tokens, the script file
// types and the built-in summary paths.

#include "shared/basicOptions.h"

#include "config/store.h"
#include "shared/istring.h"
#include "tools/random.h"

#include <atomic>
#include <mutex>

namespace shared {

namespace {

std::atomic<uint64_t> apiTokenChanges{0};

// The tokens guard the local HTTP interface, so they are drawn from the
// kernel's random source (tools::randomString) and long enough for 128 bits
// of the alphabet's roughly 5.5 bits per character.
constexpr size_t kHttpApiTokenMinLength = 24;
constexpr size_t kHttpApiTokenMaxLength = 28;
constexpr size_t kInternalApiTokenMinLength = 24;
constexpr size_t kInternalApiTokenMaxLength = 32;
constexpr const char* kInternalApiTokenExtraChars = ".,;:-_!@$";

constexpr const char* kBlackoutTimesDefault = "10800-14400";
constexpr const char* kProxyAuthPrefix = "ProxyAuth";

struct BuiltInPaths {
    std::mutex mutex;
    tools::Path summaryTemplate;
    tools::Path summaryWatermark;
};

BuiltInPaths& builtInPaths() {
    static BuiltInPaths* paths = new BuiltInPaths;
    return *paths;
}

tools::Path loadPath(const config::StoreSection* section, const char* key, const tools::Path& defaultPath) {
    tools::Path path = config::getPathOr(section, key, defaultPath);
    path.removeTrailingSlashes();
    return path;
}

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ".ext" as it is, "ext" as ".ext" when it begins with a letter or digit;
// false for anything else.
bool normaliseExtension(const std::string& key, std::string& extension) {
    if (key.empty()) return false;
    if (key[0] == '.') {
        extension = key;
        return true;
    }
    if (!isAsciiAlnum(key[0])) return false;
    extension = "." + key;
    return true;
}

}  // namespace

BasicOptions::BasicOptions(std::unique_ptr<IStoredSettings> defaultChannelSettings,
                           std::unique_ptr<IStoredSettings> defaultDesktopSettings)
    : defaultChannelSettings_(defaultChannelSettings ? std::move(defaultChannelSettings)
                                                     : std::make_unique<StoredSections>(
                                                           std::vector<std::string>{"Settings", "Channel Hooks"})),
      defaultDesktopSettings_(defaultDesktopSettings
                                  ? std::move(defaultDesktopSettings)
                                  : std::make_unique<StoredSections>(std::vector<std::string>{"Desktop Settings"})) {}

// Tokens kept from this object must not pass for those of one made later
// at the same address.
BasicOptions::~BasicOptions() { apiTokenChanges.fetch_add(1, std::memory_order_release); }

void BasicOptions::load(config::Store& store) {
    {
        config::ReadLockedStoreSection locked(store, kSection);
        const config::StoreSection* section = locked.get();
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);

        sqliteSynchronousMode_ = config::getIntInRangeOr(section, "SQLiteSynchronousMode", 1, 0, 2);
        defaultNewChannelExpiryInterval_ = config::getIntOr(section, "DefaultNewChannelExpiryInterval", -1);
        config::getSplitStringSetOr(section, "DefaultNewChannelFolders", defaultNewChannelFolders_);
        tools::SmtpServerConfig::load(store, smtpServerConfig_);
        maxEmailAttachmentSize_ = config::getIntOr(section, "MaxEmailAttachmentSize", 0);
        channelUpdateAgents_ = config::getIntOr(section, "ChannelUpdateAgents", -1);
        channelUpdateAgentConcurrency_ = config::getIntOr(section, "ChannelUpdateAgentConcurrency", -1);
        blackoutTimes_.load(store, kSection, "BlackoutTimes", kBlackoutTimesDefault);
        channelUpdatePreDelaySystemStartup_ = config::getIntOr(section, "ChannelUpdatePreDelay_SystemStartup", 0);
        channelUpdatePreDelaySystemResume_ = config::getIntOr(section, "ChannelUpdatePreDelay_SystemResume", 0);
        channelErrorLogMaxSize_ = config::getIntOr(section, "ChannelErrorLogMaxSize", 0);
        channelHouseKeepingInterval_ = config::getIntOr(section, "ChannelHouseKeepingInterval", 0);
        channelHouseKeepingOverdueInterval_ = config::getIntOr(section, "ChannelHouseKeepingOverdueInterval", 0);
        enableConnectionCheck_ = config::getBoolOr(section, "EnableConnectionCheck", false);
        connectionCheckModeFlags_ = config::getULongOr(section, "ConnectionCheckModeFlags", 3);
        enableActiveFtp_ = config::getBoolOr(section, "EnableActiveFtp", false);
        enableAutomaticFeedUrlUpdating_ = config::getBoolOr(section, "EnableAutomaticFeedUrlUpdating", true);
        channelUpdateIntervalDriftPercentage_ =
            config::getIntInRangeOr(section, "ChannelUpdateIntervalDriftPercentage", 0, 0, 100);
        appServerPortNo_ = config::getIntOr(section, "AppServerPortNo", -1);
        // An empty token would leave the local HTTP interface open to every
        // local program, and a value that no longer deciphers (the file came
        // from another account) reads as empty: both get a new token, which
        // the next save writes.
        httpApiToken_ = config::getSecureStringOr(section, "HttpApiToken", std::string());
        if (httpApiToken_.empty())
            httpApiToken_ = tools::randomString(kHttpApiTokenMaxLength, nullptr, kHttpApiTokenMinLength);
        apiTokenChanges.fetch_add(1, std::memory_order_release);
        defaultChannelSummaryTemplateFilename_ =
            loadPath(section, "DefaultChannelSummaryTemplateFilename", getBuiltInChannelSummaryTemplateFilename());
        channelSummaryWatermarkFilename_ =
            loadPath(section, "ChannelSummaryWatermarkFilename", getBuiltInChannelSummaryWatermarkFilename());
        disableWatermarks_ = config::getBoolOr(section, "DisableWatermarks", false);
        defaultFeedItemDescriptionFormat_ =
            config::getIntInRangeOr(section, "DefaultFeedItemDescriptionFormat", 0, 0, 3);
        defaultShowFeedItemsMode_ = config::getIntInRangeOr(section, "DefaultShowFeedItemsMode", 0, 0, 2);
        maxChannelSummaryFeedItems_ = config::getIntOr(section, "MaxChannelSummaryFeedItems", 1000);
        feedItemDescriptionExcerptMinWords_ =
            config::getIntInRangeOr(section, "FeedItemDescriptionExcerptMinWords", 100, 10, 1000);
        feedItemDescriptionExcerptMaxWords_ =
            config::getIntInRangeOr(section, "FeedItemDescriptionExcerptMaxWords", 150, 10, 1000);
        htmlStripperAdjustmentCmds_ = config::getStringOr(section, "HtmlStripperAdjustmentCmds", true, std::string());
        allowEmbeddedMultimedia_ = config::getBoolOr(section, "AllowEmbeddedMultimedia", false);
        allowSvg_ = config::getBoolOr(section, "AllowSVG", false);
        showStrippedHtmlIndicator_ = config::getBoolOr(section, "ShowStrippedHtmlIndicator", false);
        defaultChannelWindowLayout_ = config::getIntInRangeOr(section, "DefaultChannelWindowLayout", 0, -1, 3);
        enableRiverOfNews_ = config::getBoolOr(section, "EnableRiverOfNews", true);
        showBriefChannelSummaryHeaders_ = config::getBoolOr(section, "ShowBriefChannelSummaryHeaders", true);
        showBriefChannelSummaryFeedItems_ = config::getBoolOr(section, "ShowBriefChannelSummaryFeedItems", false);
        lastImageBlacklistDownloadTime_ = config::getInt64Or(section, "LastImageBlacklistDownloadTime", 0);
        imageBlacklistDownloadHttpLastModified_ =
            config::getStringOr(section, "ImageBlacklistDownload_HttpLastModified", true, std::string());
        imageBlacklistDownloadHttpETag_ =
            config::getStringOr(section, "ImageBlacklistDownload_HttpETag", true, std::string());
        defaultChannelReportTemplateFilename_ =
            loadPath(section, "DefaultChannelReportTemplateFilename", tools::Path());
        defaultScriptTimeout_ = config::getIntInRangeOr(section, "DefaultScriptTimeout", 60, 5, 300);
        lastStatsUpdateTime_ = config::getInt64Or(section, "LastStatsUpdateTime", 0);
        statsUpdateInterval_ = config::getIntOr(section, "StatsUpdateInterval", 60);
        statsDatabaseEntriesTimeToLive_ = config::getIntOr(section, "StatsDatabaseEntriesTimeToLive", 30);
        serverLogMaxSize_ = config::getIntOr(section, "ServerLogMaxSize", 0);
        serverLogTruncateInterval_ = config::getIntOr(section, "ServerLogTruncateInterval", 0);
        proxyAuth_ = HttpAuthKeys::load(section, kProxyAuthPrefix);

        defaultChannelSettings_->load(store);
        defaultDesktopSettings_->load(store);
    }
    setLoaded();
}

void BasicOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "BasicOptions", [&] { doSave(store); });
}

void BasicOptions::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);

    section->setInt("SQLiteSynchronousMode", sqliteSynchronousMode_);
    section->setInt("DefaultNewChannelExpiryInterval", defaultNewChannelExpiryInterval_);
    section->setJoinedStringSet("DefaultNewChannelFolders", defaultNewChannelFolders_, ' ');
    tools::SmtpServerConfig::save(store, smtpServerConfig_);
    section->setInt("MaxEmailAttachmentSize", maxEmailAttachmentSize_);
    section->setInt("ChannelUpdateAgents", channelUpdateAgents_);
    section->setInt("ChannelUpdateAgentConcurrency", channelUpdateAgentConcurrency_);
    blackoutTimes_.save(store, kSection, "BlackoutTimes");
    section->setInt("ChannelUpdatePreDelay_SystemStartup", channelUpdatePreDelaySystemStartup_);
    section->setInt("ChannelUpdatePreDelay_SystemResume", channelUpdatePreDelaySystemResume_);
    section->setInt("ChannelErrorLogMaxSize", channelErrorLogMaxSize_);
    section->setInt("ChannelHouseKeepingInterval", channelHouseKeepingInterval_);
    section->setInt("ChannelHouseKeepingOverdueInterval", channelHouseKeepingOverdueInterval_);
    section->setBool("EnableConnectionCheck", enableConnectionCheck_);
    section->setULong("ConnectionCheckModeFlags", connectionCheckModeFlags_);
    section->setBool("EnableActiveFtp", enableActiveFtp_);
    section->setBool("EnableAutomaticFeedUrlUpdating", enableAutomaticFeedUrlUpdating_);
    section->setInt("ChannelUpdateIntervalDriftPercentage", channelUpdateIntervalDriftPercentage_);
    section->setInt("AppServerPortNo", appServerPortNo_);
    section->setSecureString("HttpApiToken", httpApiToken_);
    section->setPath(config::kUserDataMacro, "DefaultChannelSummaryTemplateFilename",
                     defaultChannelSummaryTemplateFilename_);
    section->setPath(config::kUserDataMacro, "ChannelSummaryWatermarkFilename", channelSummaryWatermarkFilename_);
    section->setBool("DisableWatermarks", disableWatermarks_);
    section->setInt("DefaultFeedItemDescriptionFormat", defaultFeedItemDescriptionFormat_);
    section->setInt("DefaultShowFeedItemsMode", defaultShowFeedItemsMode_);
    section->setInt("MaxChannelSummaryFeedItems", maxChannelSummaryFeedItems_);
    section->setInt("FeedItemDescriptionExcerptMinWords", feedItemDescriptionExcerptMinWords_);
    section->setInt("FeedItemDescriptionExcerptMaxWords", feedItemDescriptionExcerptMaxWords_);
    section->setVal("HtmlStripperAdjustmentCmds", htmlStripperAdjustmentCmds_);
    section->setBool("AllowEmbeddedMultimedia", allowEmbeddedMultimedia_);
    section->setBool("AllowSVG", allowSvg_);
    section->setBool("ShowStrippedHtmlIndicator", showStrippedHtmlIndicator_);
    section->setInt("DefaultChannelWindowLayout", defaultChannelWindowLayout_);
    section->setBool("EnableRiverOfNews", enableRiverOfNews_);
    section->setBool("ShowBriefChannelSummaryHeaders", showBriefChannelSummaryHeaders_);
    section->setBool("ShowBriefChannelSummaryFeedItems", showBriefChannelSummaryFeedItems_);
    section->setInt64("LastImageBlacklistDownloadTime", lastImageBlacklistDownloadTime_);
    section->setVal("ImageBlacklistDownload_HttpLastModified", imageBlacklistDownloadHttpLastModified_);
    section->setVal("ImageBlacklistDownload_HttpETag", imageBlacklistDownloadHttpETag_);
    section->setPath(config::kUserDataMacro, "DefaultChannelReportTemplateFilename",
                     defaultChannelReportTemplateFilename_);
    section->setInt("DefaultScriptTimeout", defaultScriptTimeout_);
    section->setInt64("LastStatsUpdateTime", lastStatsUpdateTime_);
    section->setInt("StatsUpdateInterval", statsUpdateInterval_);
    section->setInt("StatsDatabaseEntriesTimeToLive", statsDatabaseEntriesTimeToLive_);
    section->setInt("ServerLogMaxSize", serverLogMaxSize_);
    section->setInt("ServerLogTruncateInterval", serverLogTruncateInterval_);
    // Without an object the old keys go too: left in place they would bring
    // the cleared credentials back at the next load.
    if (proxyAuth_)
        proxyAuth_->save(section.get(), kProxyAuthPrefix);
    else
        HttpAuthKeys::deleteKeys(section.get(), kProxyAuthPrefix);

    defaultChannelSettings_->save(store);
    defaultDesktopSettings_->save(store);
}

std::unique_ptr<HttpAuthKeys> BasicOptions::getProxyAuth() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return proxyAuth_ ? proxyAuth_->clone() : nullptr;
}

void BasicOptions::setHttpAuth(const HttpAuthKeys* auth) {
    std::unique_ptr<HttpAuthKeys> copy = auth ? auth->clone() : nullptr;
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    proxyAuth_ = std::move(copy);
}

std::string BasicOptions::getInternalApiToken() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (internalApiToken_.empty()) {
        internalApiToken_ =
            tools::randomString(kInternalApiTokenMaxLength, kInternalApiTokenExtraChars, kInternalApiTokenMinLength);
        apiTokenChanges.fetch_add(1, std::memory_order_release);
    }
    return internalApiToken_;
}

void BasicOptions::setHttpApiToken(const std::string& token) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    httpApiToken_ = token;
    apiTokenChanges.fetch_add(1, std::memory_order_release);
}

uint64_t BasicOptions::apiTokensStamp() { return apiTokenChanges.load(std::memory_order_acquire); }

// ---- script file types ----------------------------------------------------------

void BasicOptions::loadScriptFileTypes(config::Store& store, ScriptFileTypeList& list) {
    list.clear();
    list.push_back({internal::istring(13827), ".exe"});
    list.push_back({internal::istring(13828), ".py"});
    list.push_back({internal::istring(13829), ".pl"});
    list.push_back({internal::istring(13830), ".jar"});

    config::ReadLockedStoreSection locked(store, "Script File Types");
    if (!locked) return;
    std::vector<std::string> keys;
    locked->getKeyNames(keys);
    for (const std::string& key : keys) {
        std::string extension;
        if (!normaliseExtension(key, extension)) continue;
        list.push_back({locked->getVal(key, true, std::string()), extension});
    }
}

void BasicOptions::loadScriptingFileAssociations(config::Store& store, ScriptingFileAssociationMap& map) {
    map.clear();
    map.emplace(".jar", "java -jar \"%1\" %*");

    config::ReadLockedStoreSection locked(store, "Scripting File Associations");
    if (!locked) return;
    std::vector<std::string> keys;
    locked->getKeyNames(keys);
    for (const std::string& key : keys) {
        std::string extension;
        if (!normaliseExtension(key, extension)) continue;
        // emplace keeps an extension already present: the built-in ".jar"
        // and the first of two keys that give the same extension win.
        map.emplace(extension, locked->getVal(key, true, std::string()));
    }
}

void BasicOptions::loadScriptSettings(config::Store& store) {
    ScriptFileTypeList types;
    ScriptingFileAssociationMap associations;
    loadScriptFileTypes(store, types);
    loadScriptingFileAssociations(store, associations);
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    scriptFileTypes_ = std::move(types);
    scriptingFileAssociations_ = std::move(associations);
}

// ---- built-in paths ---------------------------------------------------------------

void BasicOptions::setBuiltInChannelSummaryTemplateFilename(const tools::Path& path) {
    BuiltInPaths& paths = builtInPaths();
    std::lock_guard<std::mutex> guard(paths.mutex);
    if (&path != &paths.summaryTemplate) paths.summaryTemplate = path;
}

void BasicOptions::setBuiltInChannelSummaryWatermarkFilename(const tools::Path& path) {
    BuiltInPaths& paths = builtInPaths();
    std::lock_guard<std::mutex> guard(paths.mutex);
    if (&path != &paths.summaryWatermark) paths.summaryWatermark = path;
}

tools::Path BasicOptions::getBuiltInChannelSummaryTemplateFilename() {
    BuiltInPaths& paths = builtInPaths();
    std::lock_guard<std::mutex> guard(paths.mutex);
    return paths.summaryTemplate;
}

tools::Path BasicOptions::getBuiltInChannelSummaryWatermarkFilename() {
    BuiltInPaths& paths = builtInPaths();
    std::lock_guard<std::mutex> guard(paths.mutex);
    return paths.summaryWatermark;
}

}  // namespace shared
