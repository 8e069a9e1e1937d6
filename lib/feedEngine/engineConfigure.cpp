// The one-time start-up configuration: the profile's folders, the Debug
// switches handed to the lower subsystems, the build information file and
// the temporary-file folder.

#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "misc/threadSafety.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/textVal.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/istring.h"
#include "feedEngine/registries.h"
#include "net/httpServer.h"
#include "net/internetConn.h"
#include "platform/event.h"
#include "rivno/version.h"
#include "rss/feedParser.h"
#include "shared/brandingConfig.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/tempFile.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace feedEngine {

namespace internal {

platform::Event& ownShutdownEvent() {
    static platform::Event event(platform::Event::Reset::Manual, false);
    return event;
}

namespace {
std::atomic<bool> apiAvailable{false};
}

void setApiAvailable(bool on) { apiAvailable.store(on); }
bool isApiAvailable() {
    platform::Event* shutdown = FeedEngine::instance().getShutdownEvent();
    return apiAvailable.load() && !(shutdown && shutdown->isSet());
}

// The compiler's __DATE__ ("Dec 15 2026", a day below 10 padded with a
// blank) and __TIME__ ("04:00:00"): the form the file has always had.
std::string buildDateTime() { return std::string(__DATE__) + " " + __TIME__; }

}  // namespace internal

tools::FilePath getBuildInfoPath(bool create) {
    // The per-user local application data folder is the profile's local
    // data folder here, so the file sits beside the user's local data.
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    if (!profile) profile = users::currentProfile();
    if (!profile) {
        if (create) throw Exception(internal::istring(12713).format("0", "0"));
        return tools::FilePath();
    }
    const tools::DirPath folder = profile->getUserLocalDataDir();
    if (create && !folder.str().empty()) tools::createDirectory(folder);
    return tools::FilePath(folder.str() + "build.info");
}

void FeedEngine::configure(bool startupLogging) {
    MessageGroup::setEnabled(feedEngineStartupGroup, startupLogging);
    if (startupLogging && userProfile_) {
        std::ostringstream dump;
        userProfile_->dump(dump, "  ");
        XLOG_ALWAYS() << "User profile:" << std::endl << dump.str();
    }
    if (userProfile_) userProfile_->createKeyDirs();

    XLOG(feedEngineStartupGroup) << "Reading file version info." << std::endl;
    fileDescription_ = rivno::kFileDescription;
    productVersion_ = rivno::kVersion;
    companyName_ = rivno::kCompanyName;

    // Build information: a failure to write it is of no consequence.
    buildInfoFile_ = getBuildInfoPath(true);
    XLOG(feedEngineStartupGroup) << "Saving build info: {" << buildInfoFile_.str() << "}" << std::endl;
    try {
        config::IniFileStore info;
        info.setString("BuildInfo", "Version", productVersion_);
        info.setString("BuildInfo", "BuildDateTime", internal::buildDateTime());
        if (userAgent_ != kDefaultUserAgent) info.setString("BuildInfo", "HttpUserAgent", userAgent_);
        if (branding_ && branding_->isLoaded()) {
            info.setString("Branding", "ClientName", branding_->getClientName());
            info.setString("Branding", "ClientHomeUrl", branding_->getClientHomeUrl());
            info.setString("Branding", "CreationDateTime", branding_->getCreationDateTime());
        }
        info.saveAs(buildInfoFile_, true);
    } catch (const std::exception&) {
    }

    // Temporary files.
    if (userProfile_) {
        tools::Path folder = userProfile_->getUserDebugPath("TempFileDir", tools::Path());
        bool change = true;
        if (folder.str().empty()) {
            const char* tmp = std::getenv("TMP");
            if (tmp && *tmp && tools::dirExists(tools::DirPath(tmp)))
                change = false;
            else
                folder = tools::DirPath(userProfile_->getUserLocalDataDir().str() + "temp/");
        }
        if (change) {
            const tools::DirPath dir(folder);
            XLOG(feedEngineStartupGroup) << "Setting temp file directory: " << dir.str() << std::endl;
            try {
                tools::createDirectory(dir);
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't create temp file directory: " << e.what() << std::endl;
            }
            tools::setTempFileDir(dir);
            // Only the files the program itself leaves there: the folder
            // may be one the user shares with other programs.
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(dir.str(), ec)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file(ec) && name.rfind("rivno", 0) == 0) std::filesystem::remove(entry.path(), ec);
            }
        }
    }

    const int32_t lockTimeout = debugInt("ThreadSafetyDebuggingTimeout", 0);
    if (lockTimeout > 0) {
        XLOG(feedEngineStartupGroup) << "Setting the thread-safety debugging timeout: " << lockTimeout << std::endl;
        CThreadSafety::setTimeout(static_cast<float>(lockTimeout));
    }

    if (userProfile_) {
        XLOG(feedEngineStartupGroup) << "Initializing the global template parameters." << std::endl;
        templateProcessor::setGlobalParameter(
            tools::TextVal("file:///" + userProfile_->getResourcesDir().str(), tools::textValText), "RESOURCES-URL");

        XLOG(feedEngineStartupGroup) << "Initializing the Scripting Engine." << std::endl;
        channels::ScriptingEngine& scripting = channels::ScriptingEngine::instance();
        scriptingStoreSet_ = userProfile_->getUserConfigStore();
        scripting.setSettingsStore(scriptingStoreSet_);
        const users::UserProfile& u = *userProfile_;
        const std::vector<std::pair<const char*, std::string>> values = {
            {"AppName", "Rivno"},
            {"VersionString", productVersion_},
            {"HttpUserAgent", userAgent_},
            {"InstallDir", u.getInstallDir().str()},
            {"IsPortableMode", u.isPortable() ? "1" : "0"},
            {"AppPluginsDir", u.getAppPluginsDir().str()},
            {"ResourcesDir", u.getResourcesDir().str()},
            {"ImagesDir", u.getImagesDir().str()},
            {"MetadataModulesDir", u.getMetadataModulesDir().str()},
            {"ChannelSummaryTemplatesDir", u.getChannelSummaryTemplatesDir().str()},
            {"ReportTemplatesDir", u.getReportTemplatesDir().str()},
            {"SearchResultTemplatesDir", u.getSearchResultTemplatesDir().str()},
            {"SearchChannelTemplatesDir", u.getSearchChannelTemplatesDir().str()},
            {"ApiTemplatesDir", u.getApiResourcesDir().str()},
            {"AppConfigFile", u.getAppConfigFilePath().str()},
            {"AppDebugConfigFile", u.getAppDebugFilePath().str()},
            {"UserName", u.getUserName()},
            {"UserConfigFile", u.getUserConfigFilePath().str()},
            {"UserDebugConfigFile", u.getUserDebugFilePath().str()},
            {"ArchiveDatabase", u.getArchiveDbPath().str()},
            {"RoamingDataDir", u.getUserDataDir().str()},
            {"LocalDataDir", u.getUserLocalDataDir().str()},
            {"ChannelsDir", u.getChannelsDir().str()},
            {"SearchIndexDir", u.getSearchIndexDir().str()},
            {"LogsDir", u.getLogsDir().str()},
            {"UserResourcesDir", u.getUserResourcesDir().str()},
            {"DefaultDownloadSaveDir", u.getDownloadsDir().str()},
            {"UserOutputDir", u.getUserOutputDir().str()},
        };
        for (const auto& [name, value] : values) scripting.setSystemValue(name, value);
    }

    XLOG(feedEngineStartupGroup) << "Initializing the Feed Parser." << std::endl;
    rss::setFixUnescapedAmpersandsDefault(debugBool("FixUnescapedAmpersands", true));
    rss::setSkipLeadingWhiteSpaceDefault(debugBool("SkipLeadingRssFeedWhiteSpace", true));
    rss::setChangeFeedEncodingDisabled(debugBool("DisableFeedParserChangeFeedEncoding", false));
    rss::setCollapseWhitespaceValuesDisabled(debugBool("DisableFeedParserCollapseWhitespaceValues", false));

    net::HttpServer::setCompressedResponsesDisabled(debugBool("DisableHttpServerCompressedResponses", false));
    XLOG(feedEngineStartupGroup) << "Initializing internet connection settings." << std::endl;
    if (userProfile_ && userProfile_->getUserDebugStore()) net::loadInternetOptions(*userProfile_->getUserDebugStore());
    net::setUserAgent(userAgent_);

    const std::string forced = debugString("ForceWineVersion", std::string());
    if (!forced.empty()) {
        wineVersion_ = forced;
        XLOG_ALWAYS() << "Forcing Wine version to " << forced << std::endl;
    }
}

}  // namespace feedEngine
