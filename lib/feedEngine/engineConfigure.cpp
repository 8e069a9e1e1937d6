// The one-time start-up configuration: the profile's folders, the Debug
// switches handed to the lower subsystems, the build information file and
// the temporary-file folder.

#include "archive/sdkShim.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelSummary.h"
#include "channels/scriptingEngine.h"
#include "config/accountSid.h"
#include "config/iniFileStore.h"
#include "download/downloadManager.h"
#include "expat/parser.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/istring.h"
#include "feedEngine/registries.h"
#include "misc/runtimeError.h"
#include "misc/textRenderings.h"
#include "misc/threadSafety.h"
#include "net/asyncHttp.h"
#include "net/httpServer.h"
#include "net/internetConn.h"
#include "net/mimeTypes.h"
#include "net/networkInterface.h"
#include "net/url.h"
#include "platform/event.h"
#include "python/interpreter.h"
#include "rivno/version.h"
#include "rss/feedParser.h"
#include "shared/basicOptions.h"
#include "shared/brandingConfig.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/displayNames.h"
#include "tools/embeddedResource.h"
#include "tools/fileCache.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/sgml.h"
#include "tools/stat.h"
#include "tools/tempFile.h"
#include "tools/textUtils.h"
#include "tools/textVal.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xml/document.h"
#include "xsqlite/dbConnCache.h"
#include "xsqlite/debugSettings.h"
#include "xsqlite/exception.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace feedEngine {

namespace internal {

// Made on first use and initially unset. With manual reset it stays set once it has been set, so
// all waiting threads see it and not just one.
platform::Event& ownShutdownEvent() {
    static platform::Event event(platform::Event::Reset::Manual, false);
    return event;
}

namespace {
std::atomic<bool> apiAvailable{false};
}

void setApiAvailable(bool on) { apiAvailable.store(on); }
// Two conditions must hold: the flag is on and the shutdown event is not set. An engine without an
// event counts as not shutting down, so the flag then decides alone.
bool isApiAvailable() {
    platform::Event* shutdown = FeedEngine::instance().getShutdownEvent();
    return apiAvailable.load() && !(shutdown && shutdown->isSet());
}

// The compiler's __DATE__ ("Dec 15 2026", a day below 10 padded with a
// blank) and __TIME__ ("04:00:00"): the form the file has always had.
std::string buildDateTime() { return std::string(__DATE__) + " " + __TIME__; }

}  // namespace internal

// The engine's own profile comes first, and the process's current one stands in when the engine
// has none. With neither, create decides: true throws, false returns an empty path, which the
// caller has to test for. The folder is made just when create is on.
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
    // Joined as plain text, so the folder's text has to end in a separator. An empty folder gives
    // the bare name build.info.
    return tools::FilePath(folder.str() + "build.info");
}

namespace {
constexpr const char* kDefaultPythonLibrary = "libpython3.11.so.1.0";
}  // namespace

namespace internal {

namespace {

// The table a memory manager library fills: our own layout, the five
// entries in the order of the allocator interface.
struct MemoryManagerEntryPoints {
    // The library fills this table through a pointer, so the order and the types of the members
    // are a binary contract: moving or inserting one breaks libraries built for this layout.
    xsqlite::MemAllocate allocate;
    xsqlite::MemReallocate reallocate;
    xsqlite::MemFree free;
    xsqlite::MemSize blockSize;
    // Statistics as text for the log (null: none).
    const char* (*dumpStatistics)();
};

// Null until a library has been loaded and its hooks are installed. The table is not freed or
// replaced afterwards, so readers can use it without a lock.
std::atomic<MemoryManagerEntryPoints*> memoryManager{nullptr};

// A library is code run at start-up: only a regular file owned by root or
// by this account that nobody else may write is loaded, and it is loaded
// through the descriptor that was checked.
void* openTrustedLibrary(const std::string& path, std::string& error) {
    // Close-on-exec keeps the descriptor, which stays open after a successful load, from passing
    // to programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // A root-owned file of mode 0755 passes; mode 0775 fails on the group's write bit, and a
    // folder or a device fails S_ISREG. fstat's result is tested first, because st holds nothing
    // useful when the call fails.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        error = "the file may be changed by other users";
        return nullptr;
    }
    // The descriptor stays open: the loader knows the library by its name.
    void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() can return null, and the path then stands in as the error text. The descriptor is
    // closed here because no library needs it after a failed load.
    if (!handle) {
        const char* text = ::dlerror();
        error = text ? text : path;
        ::close(fd);
    }
    return handle;
}

// Any failure logs a warning and returns before the hooks are touched, so the allocators in use
// stay in place. The hooks are installed once both the library and its entry function have been
// found.
void loadMemoryManager(const tools::Path& configured) {
    if (memoryManager.load()) return;  // once per process: the allocators may already hold its blocks
    // A relative setting is resolved against the current folder. Normalising keeps a trailing
    // slash, so the loop below strips it: "/opt/mm.so/" becomes "/opt/mm.so", while a lone "/"
    // stays.
    std::string path = std::filesystem::absolute(configured.str()).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    XLOG(feedEngineStartupGroup) << "Loading memory manager: {" << path << "}" << std::endl;
    std::string error;
    void* library = openTrustedLibrary(path, error);
    if (!library) {
        XLOG_ALWAYS() << "WARNING: Can't load memory manager: " << error << std::endl;
        return;
    }
    using GetEntryPoints = void (*)(MemoryManagerEntryPoints*);
    // Looked up by its plain name, so the library has to export the function with C linkage; a
    // mangled C++ name would not be found.
    auto getEntryPoints = reinterpret_cast<GetEntryPoints>(::dlsym(library, "getEntryPoints"));
    if (!getEntryPoints) {
        XLOG_ALWAYS() << "WARNING: Can't load memory manager entry points." << std::endl;
        ::dlclose(library);
        return;
    }
    // Kept with the library for the life of the process.
    auto* table = new MemoryManagerEntryPoints{};
    // The table starts with null entries, so a library without statistics can leave dumpStatistics
    // alone; dumpMemoryManagerStats tests for that.
    getEntryPoints(table);
    // The XML and regular-expression libraries keep their own allocators
    // here: their wrappers offer no allocator hooks.
    xsqlite::setMemoryHooks(table->allocate, table->reallocate, table->free, table->blockSize);
    // Published last, so that whoever sees a non-null pointer also finds a filled table and
    // installed hooks.
    memoryManager.store(table);
}

// "ntdll.dll"'s wine_get_version has no counterpart: the program runs
// natively, so only a forced version makes the Wine checks pass.

void setProcessAffinity(int32_t mask) {
    XLOG(feedEngineStartupGroup) << "Setting the process affinity mask: " << mask << std::endl;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Bit n stands for CPU n: a mask of 5 selects CPUs 0 and 2. Made unsigned so that -1 selects
    // all of CPUs 0 to 31; higher ones cannot be named.
    const auto bits = static_cast<uint32_t>(mask);
    for (int cpu = 0; cpu < 32; ++cpu)
        if (bits & (1u << cpu)) CPU_SET(cpu, &set);
    // A pid of 0 means the calling thread on Linux, and threads it creates from here on inherit
    // the mask. The call fails, for example, when the mask names no CPU this computer has; the old
    // mask then stays and start-up goes on.
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        XLOG(feedEngineStartupGroup) << "- ERROR: Can't set the process affinity mask: " << std::strerror(errno)
                                     << std::endl;
    }
}

// The exception log lives as long as the process: exceptions are thrown
// on every thread until the end.
void openExceptionLog(const tools::DirPath& logsDir) {
    static std::once_flag once;
    // A failed open also uses up the flag, since the lambda returns normally, so a later call does
    // not try again. The file is truncated, so it holds the exceptions of the present run.
    std::call_once(once, [&] {
        auto* stream = new std::ofstream(logsDir.str() + "RivnoExceptions.log", std::ios::out | std::ios::trunc);
        if (!*stream) {
            delete stream;
            return;
        }
        // Both layers get the same stream, so their entries land in one file. Neither may delete
        // it, as the other still writes to it.
        misc::setExceptionLogStream(stream);
        xsqlite::setExceptionLogStream(stream);
    });
}

}  // namespace

// The feed layer's way to the user-defined metadata names, which the
// per-user archive keeps; each call uses the calling thread's connection.
class RssSdkShim : public rss::ISdkShim {
public:
    // Without a profile or an archive the map is left as the caller passed it; saving in the same
    // state does nothing and reports nothing.
    void getUserDefinedMetadataNodes(std::map<int32_t, std::string>& nodes) override {
        if (archive2::ArchiveDb* archive = archiveOfProfile()) archive->getUserDefinedMetadataNodes(nodes);
    }
    void saveUserDefinedMetadataNodes(const std::map<int32_t, std::string>& nodes) override {
        if (archive2::ArchiveDb* archive = archiveOfProfile()) archive->saveUserDefinedMetadataNodes(nodes);
    }

private:
    // Asked anew on each call and not kept, because the profile may be set later than this object
    // is made and the connection depends on the thread.
    static archive2::ArchiveDb* archiveOfProfile() {
        users::UserProfile* profile = FeedEngine::instance().getUserProfile();
        return profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
    }
};

// A static object, because configure() hands its address to the feed layer, which needs it to
// outlive that call.
rss::ISdkShim& rssSdkShim() {
    static RssSdkShim shim;
    return shim;
}

// Does nothing when no library is loaded or the loaded one gives no statistics. A null text is
// logged as empty, as streaming a null pointer is not allowed.
void dumpMemoryManagerStats() {
    const MemoryManagerEntryPoints* table = memoryManager.load();
    if (!table || !table->dumpStatistics) return;
    const char* text = table->dumpStatistics();
    XLOG_ALWAYS() << "Memory manager statistics:" << std::endl << (text ? text : "") << std::endl;
}

bool isMemoryManagerLoaded() { return memoryManager.load() != nullptr; }

}  // namespace internal

// Runs the start-up steps in an order that matters: Python comes before the scripting values that
// name its library, and the version before the steps that write it out. Most steps that need the
// profile are skipped without one, but getBuildInfoPath(true) throws out of this method when there
// is no current profile either. Failures to create the temporary folder, load Python or list the
// network interfaces are logged and start-up continues.
void FeedEngine::configure(bool startupLogging) {
    // The download manager's archive tables and deleted-item notice are
    // registered with the archive when the manager is first made; that
    // must happen before anything can create the archive database.
    download::DownloadManager::getInstance();

    // Set before anything else is logged, because the messages of the steps below go to this
    // group.
    MessageGroup::setEnabled(feedEngineStartupGroup, startupLogging);
    if (startupLogging && userProfile_) {
        std::ostringstream dump;
        userProfile_.load()->dump(dump, "  ");
        XLOG_ALWAYS() << "User profile:" << std::endl << dump.str();
        XLOG_ALWAYS() << "SID = " << config::getCurrentUserSidString() << std::endl;
    }
    // Done with or without logging, and before the steps that write into the profile's folders,
    // such as the exception log and build.info.
    if (userProfile_) userProfile_.load()->createKeyDirs();

    // Diagnostics.
    if (debugBool("EnableIniFileStoreAutoVerify", false)) {
        config::IniFileStore::setAutoVerify(true);
        if (userProfile_) {
            // The static switch is followed by a direct call on each of the profile's four stores.
            // A store the profile does not have is null and is skipped.
            for (config::IniFileStore* store :
                 {userProfile_.load()->getAppConfigStore(), userProfile_.load()->getAppDebugStore(),
                  userProfile_.load()->getUserConfigStore(), userProfile_.load()->getUserDebugStore()})
                if (store) store->autoVerify();
        }
    }
    // Opened early, so that exceptions thrown by the later steps are recorded too.
    if (userProfile_ && debugBool("LogExceptions", false))
        internal::openExceptionLog(userProfile_.load()->getLogsDir());
    if (userProfile_ && userProfile_.load()->getUserDebugStore())
        xsqlite::loadDebugSettings(*userProfile_.load()->getUserDebugStore());

    if (userProfile_) {
        // Comes early because a block must be released by the allocator that handed it out;
        // changing allocators once databases are in use would mix the two. An empty setting loads
        // nothing.
        const tools::Path memoryManagerPath = userProfile_.load()->getUserDebugPath("LoadMemoryManager", tools::Path());
        if (!memoryManagerPath.str().empty()) internal::loadMemoryManager(memoryManagerPath);
    }
    tools::FileCache::setTimestampChecks(debugBool("EnableFileCacheTimestampChecks", true));

    XLOG(feedEngineStartupGroup) << "Reading file version info." << std::endl;
    // These come before the build information and the scripting values, which both write out
    // productVersion_.
    fileDescription_ = rivno::kFileDescription;
    productVersion_ = rivno::kVersion;
    companyName_ = rivno::kCompanyName;

    // Build information: a failure to write it is of no consequence.
    buildInfoFile_ = getBuildInfoPath(true);
    XLOG(feedEngineStartupGroup) << "Saving build info: {" << buildInfoFile_.str() << "}" << std::endl;
    // Covers the writing alone. The path was worked out before this block, so a missing profile
    // still ends configure() with an exception.
    try {
        config::IniFileStore info;
        info.setString("BuildInfo", "Version", productVersion_);
        info.setString("BuildInfo", "BuildDateTime", internal::buildDateTime());
        // Written just when it differs from the default, so the presence of the key shows that the
        // user agent was changed.
        if (userAgent_ != kDefaultUserAgent) info.setString("BuildInfo", "HttpUserAgent", userAgent_);
        if (branding_ && branding_->isLoaded()) {
            info.setString("Branding", "ClientName", branding_->getClientName());
            info.setString("Branding", "ClientHomeUrl", branding_->getClientHomeUrl());
            info.setString("Branding", "CreationDateTime", branding_->getCreationDateTime());
            info.setString("Branding", "Notes", branding_->getNotes());
        }
        info.saveAs(buildInfoFile_, true);
    } catch (const std::exception&) {
    }

    // Temporary files.
    if (userProfile_) {
        // Three sources in order: the TempFileDir setting, then the TMP variable if it names an
        // existing folder, then "temp/" in the user's local data folder.
        tools::Path folder = userProfile_.load()->getUserDebugPath("TempFileDir", tools::Path());
        bool change = true;
        if (folder.str().empty()) {
            const char* tmp = std::getenv("TMP");
            // With a usable TMP the temporary folder stays as it is: it is neither created nor set
            // here, and its old files are not removed.
            if (tmp && *tmp && tools::dirExists(tools::DirPath(tmp)))
                change = false;
            else
                folder = tools::DirPath(userProfile_.load()->getUserLocalDataDir().str() + "temp/");
        }
        if (change) {
            const tools::DirPath dir(folder);
            XLOG(feedEngineStartupGroup) << "Setting temp file directory: " << dir.str() << std::endl;
            try {
                tools::createDirectory(dir);
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't create temp file directory: " << e.what() << std::endl;
            }
            // Set even if the folder could not be created; the failure has then been logged, and
            // configuration goes on.
            tools::setTempFileDir(dir);
            // Only the files the program itself leaves there: the folder
            // may be one the user shares with other programs.
            std::error_code ec;
            // With an error code the iterator does not throw when the folder cannot be opened: it
            // equals the end, and the loop does not run.
            for (const auto& entry : std::filesystem::directory_iterator(dir.str(), ec)) {
                const std::string name = entry.path().filename().string();
                // rfind with position 0 tests the beginning of the name alone: "rivno12.tmp" is
                // removed, "my-rivno.tmp" stays, and so do subfolders. A file that cannot be
                // removed is passed over.
                if (entry.is_regular_file(ec) && name.rfind("rivno", 0) == 0) std::filesystem::remove(entry.path(), ec);
            }
        }
    }

    {
        // A damaged value keeps the built-in count.
        const int32_t outliers = debugInt("MaxStatsOutliersToTrack", 5);
        // 0 and 1000 are both accepted; -1 and 1001 fall back to 5. The range test comes before
        // the cast, which would turn -1 into a huge count.
        tools::ElapsedTimeStat::setMaxOutliers(outliers >= 0 && outliers <= 1000 ? static_cast<uint32_t>(outliers)
                                                                                 : 5u);
    }
    if (userProfile_) {
        // The member keeps the same pointer that is handed over, as scriptingStoreSet_ does
        // further down. It may be null if the profile has no such store.
        resourceOverrideStoreSet_ = userProfile_.load()->getAppDebugStore();
        tools::setResourceOverrideStore(resourceOverrideStoreSet_);
    }

    // Without a setting the system's own Python 3 library is loaded by its
    // name, wherever the loader finds it.
    {
        tools::Path python =
            userProfile_ ? userProfile_.load()->getAppDebugPath("PythonDLL", tools::Path()) : tools::Path();
        if (python.str().empty()) python = tools::Path(kDefaultPythonLibrary);
        // A missing Python does not stop the program. The traceback switch is then skipped as
        // well, and the PythonDll value is left out of the scripting values below.
        try {
            python::Interpreter::initPython(tools::FilePath(python), feedEngineStartupGroup.enabled());
            python::setLogPythonTracebacks(debugBool("LogPythonTracebacks", false));
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "- WARNING: Can't load Python - " << e.what() << std::endl;
        }
    }

    // The keys say "Disable" while the setters take "enabled", hence the negation. With neither
    // key set, both features are on.
    channels::setExtraHeadContentEnabled(!debugBool("DisableExtraHeadContentForRivnoFeeds", false));
    channels::setChannelHookEventsEnabled(!debugBool("DisableChannelHookEvents", false));
    // 0 means no setting and leaves the affinity alone; it could not serve as a mask anyway, since
    // it selects no CPU.
    if (const int32_t mask = debugInt("ProcessAffinityMask", 0); mask != 0) internal::setProcessAffinity(mask);
    // Zero, the default, and negative values leave the lock time-out as it is.
    const int32_t lockTimeout = debugInt("ThreadSafetyDebuggingTimeout", 0);
    if (lockTimeout > 0) {
        XLOG(feedEngineStartupGroup) << "Setting the thread-safety debugging timeout: " << lockTimeout << std::endl;
        CThreadSafety::setTimeout(static_cast<float>(lockTimeout));
    }

    if (userProfile_) {
        XLOG(feedEngineStartupGroup) << "Initializing the global template parameters." << std::endl;
        templateProcessor::setGlobalParameter(
            tools::TextVal("file:///" + userProfile_.load()->getResourcesDir().str(), tools::textValText),
            "RESOURCES-URL");

        XLOG(feedEngineStartupGroup) << "Initializing the Scripting Engine." << std::endl;
        channels::ScriptingEngine& scripting = channels::ScriptingEngine::instance();
        scriptingStoreSet_ = userProfile_.load()->getUserConfigStore();
        scripting.setSettingsStore(scriptingStoreSet_);
        // Loaded once for the whole list, so that all the values describe the same profile object.
        const users::UserProfile& u = *userProfile_.load();
        std::vector<std::pair<const char*, std::string>> values = {
            {"AppName", "Rivno"},
            {"VersionString", productVersion_},
            {"HttpUserAgent", userAgent_},
            {"InstallDir", u.getInstallDir().str()},
        };
        // The library's path exists just after a successful initPython above, so the name is
        // absent, not empty, when Python could not be loaded. The list is built in two parts to
        // keep this entry in its place.
        if (python::isPythonLoaded()) values.emplace_back("PythonDll", python::getPythonDllPath().str());
        const std::vector<std::pair<const char*, std::string>> more = {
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
        values.insert(values.end(), more.begin(), more.end());
        // Handed over in list order after the two parts are joined, and after the settings store
        // has been set.
        for (const auto& [name, value] : values) scripting.setSystemValue(name, value);
    }

    XLOG(feedEngineStartupGroup) << "Initializing the Feed Parser." << std::endl;
    // This repair and the next are on by default; the user has to set the key to false to have
    // feeds read as they stand.
    rss::setFixUnescapedAmpersandsDefault(debugBool("FixUnescapedAmpersands", true));
    rss::setSkipLeadingWhiteSpaceDefault(debugBool("SkipLeadingRssFeedWhiteSpace", true));
    // From here on the keys say "Disable" and the setters "Disabled", so the value passes through
    // without the negation used for the channel switches.
    rss::setChangeFeedEncodingDisabled(debugBool("DisableFeedParserChangeFeedEncoding", false));
    rss::setCollapseWhitespaceValuesDisabled(debugBool("DisableFeedParserCollapseWhitespaceValues", false));
    net::setFixProtocolRelativeUrlsDisabled(debugBool("DisableFixProtocolRelativeUrlsHack", false));
    net::setEmbeddedAuthDetailsCheckDisabled(debugBool("DisableEmbeddedAuthDetailsCheck", false));

    XLOG(feedEngineStartupGroup) << "Initializing XML processing." << std::endl;
    // All three loaders read the application's configuration store, so without a profile or that
    // store none of them is called.
    if (userProfile_ && userProfile_.load()->getAppConfigStore()) {
        config::Store& app = *userProfile_.load()->getAppConfigStore();
        expat::loadNamespacePrefixes(app, "XmlNamespaceAliases");
        sgml::loadEntityDefinitions(app);
        net::initMimeTypes(app);
    }
    // Documents from outside never bring a DTD or reach files through a
    // style sheet unless the user turns that on: those defaults are the
    // safe ones, not the old parser's.
    xml::setProhibitDtd(debugBool("MsXml_ProhibitDTDs", true));
    xml::setAllowXsltScript(debugBool("MsXml_AllowXsltScript", false));
    xml::setAllowDocumentFunction(debugBool("MsXml_AllowDocumentFunction", false));
    xml::setResolveExternals(debugBool("MsXml_ResolveExternals", true));

    XLOG(feedEngineStartupGroup) << "Installing the RSS SDK shim." << std::endl;
    // Passes the address of a static object, so the pointer stays good after configure() returns.
    // The shim looks up the profile at each call, so none is needed yet.
    rss::setSdkShim(&internal::rssSdkShim());

    if (userProfile_) {
        XLOG(feedEngineStartupGroup) << "Initializing channel templates." << std::endl;
        const std::string templates = userProfile_.load()->getChannelSummaryTemplatesDir().str();
        // A name that is already set wins. Template and watermark are tested separately, so
        // setting one in advance still lets the other take its default.
        if (shared::BasicOptions::getBuiltInChannelSummaryTemplateFilename().str().empty())
            shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path(templates + "Vediz.template"));
        if (shared::BasicOptions::getBuiltInChannelSummaryWatermarkFilename().str().empty())
            shared::BasicOptions::setBuiltInChannelSummaryWatermarkFilename(
                tools::Path(templates + "images/RivnoWatermark.gif"));
    }

    XLOG(feedEngineStartupGroup) << "Initializing internet connection settings." << std::endl;
    // Unlike the application tables above, these options come from the user's Debug store, which
    // may be missing even when there is a profile.
    if (userProfile_ && userProfile_.load()->getUserDebugStore())
        net::loadInternetOptions(*userProfile_.load()->getUserDebugStore());
    // Outside the profile test, so requests carry the engine's user agent even without a profile.
    net::setUserAgent(userAgent_);
    // The default of -1 marks a missing setting and keeps the built-in count, whereas 0 is a real
    // value and is passed on.
    if (const int32_t retries = debugInt("DefaultMaxAsyncHttpAutoRetries", -1); retries >= 0)
        net::AsyncHttp::setDefaultMaxAutoRetries(retries);
    net::HttpServer::setCompressedResponsesDisabled(debugBool("DisableHttpServerCompressedResponses", false));
    {
        // The list is built once: it only ever grows.
        static std::once_flag interfacesLoaded;
        std::call_once(interfacesLoaded, [] {
            // The exception is caught inside the lambda: if it left call_once, the flag would stay
            // unset and a later configure() would load the list again.
            try {
                net::loadNetworkInterfaces();
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "ERROR: Can't get network interfaces: " << e.what() << std::endl;
            }
        });
        // Outside the once-only part, so a later configure() with logging on still prints the
        // list.
        if (feedEngineStartupGroup.enabled()) {
            std::ostringstream list;
            net::dumpNetworkInterfaces(list);
            XLOG_ALWAYS() << "Network interfaces:" << std::endl << list.str();
        }
    }

    const std::string forced = debugString("ForceWineVersion", std::string());
    // Without the setting wineVersion_ keeps its value; an empty text cannot be forced.
    if (!forced.empty()) {
        wineVersion_ = forced;
        XLOG_ALWAYS() << "Forcing Wine version to " << forced << std::endl;
    }

    // Text switches; a damaged length keeps the default.
    misc::setStrftimeValidChars(debugString("StrftimeValidFormatChars", std::string()));
    const auto length = [this](const char* key) {
        const int32_t value = debugInt(key, tools::kDefaultMaxDisplayNameLength);
        // Accepts -1 to 100000, both ends included: -2 or 100001 gives the default, and 0 is
        // passed on as it stands.
        return value >= -1 && value <= 100000 ? value : tools::kDefaultMaxDisplayNameLength;
    };
    // Each kind of name has its own key and is checked separately, so a damaged value resets one
    // limit and leaves the other four as set.
    tools::setMaxChannelDisplayNameLength(length("MaxChannelDisplayNameLength"));
    tools::setMaxSearchAgentDisplayNameLength(length("MaxSearchAgentDisplayNameLength"));
    tools::setMaxWorkpadDisplayNameLength(length("MaxWorkpadDisplayNameLength"));
    tools::setMaxReportDisplayNameLength(length("MaxReportDisplayNameLength"));
    tools::setMaxChannelFilterDisplayNameLength(length("MaxChannelFilterDisplayNameLength"));
    tools::setNewlineMarker(debugString("LfReplacementVal", tools::kDefaultNewlineMarkerSetting));
}

}  // namespace feedEngine
