#pragma once
// The general options of section "Global Options": update agents, blackout
// times, connection checks, the local HTTP interface's port and token,
// summary and report templates, HTML display switches, statistics and
// server log sizes, the SMTP server and proxy authentication, and the
// defaults a new channel starts from.

#include "shared/optionsBase.h"
#include "shared/storedSettings.h"
#include "tools/emailSettings.h"
#include "tools/path.h"
#include "tools/timeIntervals.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace shared {

struct ScriptFileType {
    std::string description;
    std::string extension;  // with its leading "."
    bool operator==(const ScriptFileType& other) const = default;
};
using ScriptFileTypeList = std::vector<ScriptFileType>;
// Extension (compared case-sensitively) -> command line, where "%1" stands
// for the script file and "%*" for its arguments.
using ScriptingFileAssociationMap = std::map<std::string, std::string>;

class BasicOptions : public OptionsBase {
public:
    static constexpr const char* kSection = "Global Options";

    // Without objects of their own, the new channel's default settings are
    // kept as stored ("Settings" and "Channel Hooks"; "Desktop Settings").
    explicit BasicOptions(std::unique_ptr<IStoredSettings> defaultChannelSettings = nullptr,
                          std::unique_ptr<IStoredSettings> defaultDesktopSettings = nullptr);
    ~BasicOptions() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    CThreadSafetyEx& getLock() const { return lock_; }

    SHARED_OPTION_GET_SET(int32_t, SQLiteSynchronousMode, sqliteSynchronousMode_)
    SHARED_OPTION_GET_SET(int32_t, DefaultNewChannelExpiryInterval, defaultNewChannelExpiryInterval_)
    SHARED_OPTION_GET_SET(std::set<std::string>, DefaultNewChannelFolders, defaultNewChannelFolders_)
    SHARED_OPTION_GET_SET(tools::SmtpServerConfig, SmtpServerConfig, smtpServerConfig_)
    SHARED_OPTION_GET(int32_t, MaxEmailAttachmentSize, maxEmailAttachmentSize_)
    SHARED_OPTION_GET(int32_t, ChannelUpdateAgents, channelUpdateAgents_)
    SHARED_OPTION_GET(int32_t, ChannelUpdateAgentConcurrency, channelUpdateAgentConcurrency_)
    SHARED_OPTION_GET_SET(tools::TimeIntervals, BlackoutTimes, blackoutTimes_)
    SHARED_OPTION_GET_SET(int32_t, ChannelUpdatePreDelay_SystemStartup, channelUpdatePreDelaySystemStartup_)
    SHARED_OPTION_GET_SET(int32_t, ChannelUpdatePreDelay_SystemResume, channelUpdatePreDelaySystemResume_)
    SHARED_OPTION_GET(int32_t, ChannelErrorLogMaxSize, channelErrorLogMaxSize_)
    SHARED_OPTION_GET(int32_t, ChannelHouseKeepingInterval, channelHouseKeepingInterval_)
    SHARED_OPTION_GET(int32_t, ChannelHouseKeepingOverdueInterval, channelHouseKeepingOverdueInterval_)
    SHARED_OPTION_GET_SET(bool, EnableConnectionCheck, enableConnectionCheck_)
    SHARED_OPTION_GET(uint32_t, ConnectionCheckModeFlags, connectionCheckModeFlags_)
    SHARED_OPTION_GET(bool, EnableActiveFtp, enableActiveFtp_)
    SHARED_OPTION_GET_SET(bool, EnableAutomaticFeedUrlUpdating, enableAutomaticFeedUrlUpdating_)
    SHARED_OPTION_GET(int32_t, ChannelUpdateIntervalDriftPercentage, channelUpdateIntervalDriftPercentage_)
    SHARED_OPTION_GET_SET(int32_t, AppServerPortNo, appServerPortNo_)
    // Never empty after load: an empty or missing value gets a new token.
    SHARED_OPTION_GET(std::string, HttpApiToken, httpApiToken_)
    void setHttpApiToken(const std::string& token);
    // Not loaded or saved by this group.
    SHARED_OPTION_GET_SET(std::set<std::string>, HttpApiRemoteAccessSet, httpApiRemoteAccessSet_)
    SHARED_OPTION_GET_SET(tools::Path, DefaultChannelSummaryTemplateFilename, defaultChannelSummaryTemplateFilename_)
    SHARED_OPTION_GET_SET(tools::Path, ChannelSummaryWatermarkFilename, channelSummaryWatermarkFilename_)
    SHARED_OPTION_GET_SET(bool, DisableWatermarks, disableWatermarks_)
    SHARED_OPTION_GET_SET(int32_t, DefaultFeedItemDescriptionFormat, defaultFeedItemDescriptionFormat_)
    SHARED_OPTION_GET_SET(int32_t, DefaultShowFeedItemsMode, defaultShowFeedItemsMode_)
    SHARED_OPTION_GET(int32_t, MaxChannelSummaryFeedItems, maxChannelSummaryFeedItems_)
    SHARED_OPTION_GET(int32_t, FeedItemDescriptionExcerptMinWords, feedItemDescriptionExcerptMinWords_)
    SHARED_OPTION_GET(int32_t, FeedItemDescriptionExcerptMaxWords, feedItemDescriptionExcerptMaxWords_)
    SHARED_OPTION_GET_SET(std::string, HtmlStripperAdjustmentCmds, htmlStripperAdjustmentCmds_)
    SHARED_OPTION_GET_SET(bool, AllowEmbeddedMultimedia, allowEmbeddedMultimedia_)
    SHARED_OPTION_GET_SET(bool, AllowSVG, allowSvg_)
    SHARED_OPTION_GET_SET(bool, ShowStrippedHtmlIndicator, showStrippedHtmlIndicator_)
    SHARED_OPTION_GET_SET(int32_t, DefaultChannelWindowLayout, defaultChannelWindowLayout_)
    SHARED_OPTION_GET_SET(bool, EnableRiverOfNews, enableRiverOfNews_)
    SHARED_OPTION_GET_SET(bool, ShowBriefChannelSummaryHeaders, showBriefChannelSummaryHeaders_)
    SHARED_OPTION_GET_SET(bool, ShowBriefChannelSummaryFeedItems, showBriefChannelSummaryFeedItems_)
    SHARED_OPTION_GET_SET(int64_t, LastImageBlacklistDownloadTime, lastImageBlacklistDownloadTime_)
    SHARED_OPTION_GET_SET(std::string, ImageBlacklistDownload_HttpLastModified, imageBlacklistDownloadHttpLastModified_)
    SHARED_OPTION_GET_SET(std::string, ImageBlacklistDownload_HttpETag, imageBlacklistDownloadHttpETag_)
    SHARED_OPTION_GET(tools::Path, DefaultChannelReportTemplateFilename, defaultChannelReportTemplateFilename_)
    SHARED_OPTION_GET(ScriptFileTypeList, ScriptFileTypes, scriptFileTypes_)
    SHARED_OPTION_GET(ScriptingFileAssociationMap, ScriptingFileAssociations, scriptingFileAssociations_)
    SHARED_OPTION_GET_SET(int32_t, DefaultScriptTimeout, defaultScriptTimeout_)
    SHARED_OPTION_GET_SET(int64_t, LastStatsUpdateTime, lastStatsUpdateTime_)
    SHARED_OPTION_GET(int32_t, StatsUpdateInterval, statsUpdateInterval_)
    SHARED_OPTION_GET(int32_t, StatsDatabaseEntriesTimeToLive, statsDatabaseEntriesTimeToLive_)
    SHARED_OPTION_GET(int32_t, ServerLogMaxSize, serverLogMaxSize_)
    SHARED_OPTION_GET(int32_t, ServerLogTruncateInterval, serverLogTruncateInterval_)

    // A copy, or none; a copy because another thread may replace the
    // object while the caller uses it.
    std::unique_ptr<HttpAuthKeys> getProxyAuth() const;
    // Replaces the object by a copy of auth; null clears it.
    void setHttpAuth(const HttpAuthKeys* auth);

    // The token of the program's own pages, plug-ins and scripts: made on
    // first use, never stored, unchanged for the life of the process.
    std::string getInternalApiToken();
    // Changes whenever either token of any options object may have changed
    // (a load, a new user token, the internal token made): tokens kept
    // beside the stamp read before them are current while it is the same.
    static uint64_t apiTokensStamp();

    // Created by the constructor and never replaced; they lock themselves.
    IStoredSettings* getDefaultChannelSettings() const { return defaultChannelSettings_.get(); }
    IStoredSettings* getDefaultChannelDesktopSettings() const { return defaultDesktopSettings_.get(); }

    // The built-in file types followed by those of "Script File Types", and
    // the built-in association followed by those of "Scripting File
    // Associations".
    static void loadScriptFileTypes(config::Store& store, ScriptFileTypeList& list);
    static void loadScriptingFileAssociations(config::Store& store, ScriptingFileAssociationMap& map);
    // Both into this group's lists.
    void loadScriptSettings(config::Store& store);

    // The process-wide defaults of the two summary paths, set once at
    // start-up from the install folder.
    static void setBuiltInChannelSummaryTemplateFilename(const tools::Path& path);
    static void setBuiltInChannelSummaryWatermarkFilename(const tools::Path& path);
    static tools::Path getBuiltInChannelSummaryTemplateFilename();
    static tools::Path getBuiltInChannelSummaryWatermarkFilename();

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    int32_t sqliteSynchronousMode_ = 0;
    int32_t defaultNewChannelExpiryInterval_ = 0;
    std::set<std::string> defaultNewChannelFolders_;
    tools::SmtpServerConfig smtpServerConfig_;
    int32_t maxEmailAttachmentSize_ = 0;
    int32_t channelUpdateAgents_ = 0;
    int32_t channelUpdateAgentConcurrency_ = 0;
    tools::TimeIntervals blackoutTimes_{tools::TimeIntervals::Empty{}};
    int32_t channelUpdatePreDelaySystemStartup_ = 0;
    int32_t channelUpdatePreDelaySystemResume_ = 0;
    int32_t channelErrorLogMaxSize_ = 0;
    int32_t channelHouseKeepingInterval_ = 0;
    int32_t channelHouseKeepingOverdueInterval_ = 0;
    bool enableConnectionCheck_ = false;
    uint32_t connectionCheckModeFlags_ = 0;
    bool enableActiveFtp_ = false;
    bool enableAutomaticFeedUrlUpdating_ = false;
    int32_t channelUpdateIntervalDriftPercentage_ = 0;
    int32_t appServerPortNo_ = 0;
    std::string httpApiToken_;
    std::set<std::string> httpApiRemoteAccessSet_;
    tools::Path defaultChannelSummaryTemplateFilename_;
    tools::Path channelSummaryWatermarkFilename_;
    bool disableWatermarks_ = false;
    int32_t defaultFeedItemDescriptionFormat_ = 0;
    int32_t defaultShowFeedItemsMode_ = 0;
    int32_t maxChannelSummaryFeedItems_ = 0;
    int32_t feedItemDescriptionExcerptMinWords_ = 0;
    int32_t feedItemDescriptionExcerptMaxWords_ = 0;
    std::string htmlStripperAdjustmentCmds_;
    bool allowEmbeddedMultimedia_ = false;
    bool allowSvg_ = false;
    bool showStrippedHtmlIndicator_ = false;
    int32_t defaultChannelWindowLayout_ = 0;
    bool enableRiverOfNews_ = false;
    bool showBriefChannelSummaryHeaders_ = false;
    bool showBriefChannelSummaryFeedItems_ = false;
    int64_t lastImageBlacklistDownloadTime_ = 0;
    std::string imageBlacklistDownloadHttpLastModified_;
    std::string imageBlacklistDownloadHttpETag_;
    tools::Path defaultChannelReportTemplateFilename_;
    ScriptFileTypeList scriptFileTypes_;
    ScriptingFileAssociationMap scriptingFileAssociations_;
    int32_t defaultScriptTimeout_ = 0;
    int64_t lastStatsUpdateTime_ = 0;
    int32_t statsUpdateInterval_ = 0;
    int32_t statsDatabaseEntriesTimeToLive_ = 0;
    int32_t serverLogMaxSize_ = 0;
    int32_t serverLogTruncateInterval_ = 0;
    std::unique_ptr<HttpAuthKeys> proxyAuth_;
    std::string internalApiToken_;
    std::unique_ptr<IStoredSettings> defaultChannelSettings_;
    std::unique_ptr<IStoredSettings> defaultDesktopSettings_;
};

}  // namespace shared
