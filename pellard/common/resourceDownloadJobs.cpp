#include "pellard/common/resourceDownloadJobs.h"

#include "channels/smartSubscribe.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "crypto/blowfish.h"
#include "feedEngine/feedEngine.h"
#include "options/appBrandingConfig.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/shell/appUrlSettings.h"
#include "rss/itemContentFilters.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>

namespace {

options::GlobalOptions* gResourceDownloadJobsOptions = nullptr;
std::atomic<bool> gIndexAttempted{false};

options::GlobalOptions& optionsInUse() {
    return gResourceDownloadJobsOptions ? *gResourceDownloadJobsOptions : options::GlobalOptions::instance();
}

std::function<ResourceLocations()>& locationsSource() {
    static std::function<ResourceLocations()> source;
    return source;
}

// A user's own address for a resource (a mirror, or a test's server) in
// section "Config" of config.ini, else the program's: the download and the
// file read back afterwards must name the same file.
std::string resourceUrl(config::Store* user, const char* key, const std::string& fixed) {
    const std::string own = user ? user->getVal("Config", key, false, std::string()) : std::string();
    return own.empty() ? fixed : own;
}

ResourceLocations locations() {
    if (locationsSource()) return locationsSource()();
    ResourceLocations l;
    config::Store* user = nullptr;
    if (users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile()) {
        l.userDataDir = profile->getUserDataDir().str();
        user = profile->getUserConfigStore();
    }
    const AppUrlSettings& urls = AppUrlSettings::instance();
    l.smartSubscribesUrl = resourceUrl(user, "SmartSubscribesUrl", urls.smartSubscribesUrl);
    l.userToolsUrl = resourceUrl(user, "UserToolsUrl", urls.userToolsUrl);
    l.itemContentFiltersUrl = resourceUrl(user, "ItemContentFiltersUrl", urls.itemContentFiltersUrl);
    return l;
}

// Empty when the resource has no address (it is off) or the address names
// no file: then nothing is read.
tools::FilePath inDataFolder(const std::string& url) {
    const std::string name = downloadFileName(url);
    if (name.empty()) return tools::FilePath();
    const ResourceLocations l = locations();
    std::string folder = l.userDataDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return tools::FilePath(folder + name);
}

// The resources' keys: one each, settable in "Config" so that whoever
// publishes the resources and the program can change them together.
struct CipherKey {
    const char* description;
    const char* setting;
    const char* builtIn;
};
constexpr CipherKey kKeys[] = {
    {"smart subscribes", "SmartSubscribesCipherKey", "rivno-feed-services-1"},
    {"user tools", "UserToolsCipherKey", "rivno-user-tools-1"},
    {"item content filters", "ItemContentFiltersCipherKey", "rivno-content-filters-1"},
};

std::mutex& keysMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::string>& keyOverrides() {
    static std::map<std::string, std::string> keys;
    return keys;
}

std::shared_mutex gToolsLock;
uiLib::UserToolVector2 gUserTools, gSendToTools;

void parseInto(config::Store& store, const std::string& text) {
    std::istringstream in(text);
    store.load(in);
}

void readToolList(config::Store& store, const std::string& prefix, uiLib::UserToolVector2& list) {
    list.deleteAll();
    for (int n = 1;; ++n) {
        std::unique_ptr<uiLib::UserTool> tool;
        try {
            tool = uiLib::readUserToolsSection(store, prefix + std::to_string(n));
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't read the downloaded user tool " << prefix << n << ": " << e.what() << std::endl;
        }
        if (!tool) break;
        list.push_back(tool.release());
    }
    std::stable_sort(list.begin(), list.end(), [](const uiLib::UserTool* a, const uiLib::UserTool* b) {
        std::string x = a->getName(), y = b->getName();
        std::transform(x.begin(), x.end(), x.begin(), [](unsigned char c) { return std::tolower(c); });
        std::transform(y.begin(), y.end(), y.begin(), [](unsigned char c) { return std::tolower(c); });
        return x < y;
    });
}

std::string resourceDownloadJobsText(int32_t id) { return (optionsStringsRegistered(), uiLib::internal::istring(id)); }

}  // namespace

ResourceJobHooks& resourceJobHooks() {
    static ResourceJobHooks hooks;
    return hooks;
}

void setResourceJobOptions(options::GlobalOptions* options) { gResourceDownloadJobsOptions = options; }
void setResourceLocations(std::function<ResourceLocations()> l) { locationsSource() = std::move(l); }

// ---- The jobs ------------------------------------------------------------------

ResourceDownloadJobBase::ResourceDownloadJobBase(std::string title, net::Url url, std::string lastModified,
                                                 std::string eTag, tools::FilePath saveFile, Keys keys)
    : jobs::DownloadUrlJob(std::move(title), std::move(url), std::move(lastModified), std::move(eTag),
                           std::move(saveFile)),
      keys_(keys) {}

void ResourceDownloadJobBase::run() {
    jobs::DownloadUrlJob::run();
    options::GlobalOptions::BasicOptions2& basic = optionsInUse().basic();
    basic.keyTable().setInt64(keys_.lastTime, static_cast<int64_t>(std::time(nullptr)));
    basic.keyTable().setString(keys_.lastModified, getLastModified());
    basic.keyTable().setString(keys_.eTag, getETag());
    basic.save(true);
    afterDownload();
}

DownloadChannelPacksIndexJob::DownloadChannelPacksIndexJob(std::string title, std::string lastModified,
                                                           std::string eTag, tools::FilePath saveFile, std::string url)
    : ResourceDownloadJobBase(std::move(title), net::Url(url), std::move(lastModified), std::move(eTag),
                              std::move(saveFile),
                              {options::GlobalOptions::BasicOptions2::kLastChannelPackIndexUpdateTime,
                               options::GlobalOptions::BasicOptions2::kChannelPackIndexUpdate_HttpLastModified,
                               options::GlobalOptions::BasicOptions2::kChannelPackIndexUpdate_HttpETag}) {}

void DownloadChannelPacksIndexJob::run() {
    try {
        ResourceDownloadJobBase::run();
    } catch (...) {
        // Tried is tried: the first-run offer may go on without it.
        gIndexAttempted = true;
        if (resourceJobHooks().channelPackIndexTried) resourceJobHooks().channelPackIndexTried();
        throw;
    }
}

void DownloadChannelPacksIndexJob::afterDownload() {
    gIndexAttempted = true;
    if (resourceJobHooks().channelPackIndexTried) resourceJobHooks().channelPackIndexTried();
}

std::unique_ptr<jobs::Job> DownloadChannelPacksIndexJob::clone() const {
    return std::make_unique<DownloadChannelPacksIndexJob>(*this);
}

const std::string& DownloadChannelPacksIndexJob::getJobType() const {
    static const std::string type = "DownloadChannelPacksIndex";
    return type;
}

DownloadSmartSubscribesJob::DownloadSmartSubscribesJob(std::string lastModified, std::string eTag,
                                                       tools::FilePath saveFile, std::string url)
    : ResourceDownloadJobBase(resourceDownloadJobsText(20305), net::Url(url), std::move(lastModified), std::move(eTag),
                              std::move(saveFile),
                              {options::GlobalOptions::BasicOptions2::kLastSmartSubscribesDownloadTime,
                               options::GlobalOptions::BasicOptions2::kSmartSubscribesDownload_HttpLastModified,
                               options::GlobalOptions::BasicOptions2::kSmartSubscribesDownload_HttpETag}) {}

void DownloadSmartSubscribesJob::afterDownload() { loadDownloadedSmartSubscribes(); }

std::unique_ptr<jobs::Job> DownloadSmartSubscribesJob::clone() const {
    return std::make_unique<DownloadSmartSubscribesJob>(*this);
}

const std::string& DownloadSmartSubscribesJob::getJobType() const {
    static const std::string type = "DownloadSmartSubscribes";
    return type;
}

DownloadUserToolsJob::DownloadUserToolsJob(std::string lastModified, std::string eTag, tools::FilePath saveFile,
                                           std::string url)
    : ResourceDownloadJobBase(resourceDownloadJobsText(20573), net::Url(url), std::move(lastModified), std::move(eTag),
                              std::move(saveFile),
                              {options::GlobalOptions::BasicOptions2::kLastUserToolsDownloadTime,
                               options::GlobalOptions::BasicOptions2::kUserToolsDownload_HttpLastModified,
                               options::GlobalOptions::BasicOptions2::kUserToolsDownload_HttpETag}) {}

void DownloadUserToolsJob::afterDownload() { loadDownloadedUserTools(); }

std::unique_ptr<jobs::Job> DownloadUserToolsJob::clone() const { return std::make_unique<DownloadUserToolsJob>(*this); }

const std::string& DownloadUserToolsJob::getJobType() const {
    static const std::string type = "DownloadUserTools";
    return type;
}

DownloadReleaseInfoJob::DownloadReleaseInfoJob(std::string title, std::string lastModified, std::string eTag,
                                               tools::FilePath saveFile, std::string url)
    : ResourceDownloadJobBase(std::move(title), net::Url(url), std::move(lastModified), std::move(eTag),
                              std::move(saveFile),
                              {options::GlobalOptions::BasicOptions2::kLastNewReleaseCheckTime,
                               options::GlobalOptions::BasicOptions2::kNewReleaseCheck_HttpLastModified,
                               options::GlobalOptions::BasicOptions2::kNewReleaseCheck_HttpETag}) {}

void DownloadReleaseInfoJob::afterDownload() {
    if (resourceJobHooks().releaseInfoDownloaded) resourceJobHooks().releaseInfoDownloaded();
}

std::unique_ptr<jobs::Job> DownloadReleaseInfoJob::clone() const {
    return std::make_unique<DownloadReleaseInfoJob>(*this);
}

const std::string& DownloadReleaseInfoJob::getJobType() const {
    static const std::string type = "DownloadReleaseInfo";
    return type;
}

DownloadItemContentFiltersJob::DownloadItemContentFiltersJob(std::string url, std::string lastModified,
                                                             std::string eTag, tools::FilePath saveFile)
    : ResourceDownloadJobBase(resourceDownloadJobsText(20304), net::Url(url), std::move(lastModified), std::move(eTag),
                              std::move(saveFile),
                              {options::GlobalOptions::BasicOptions2::kLastItemContentFiltersDownloadTime,
                               options::GlobalOptions::BasicOptions2::kItemContentFiltersDownload_HttpLastModified,
                               options::GlobalOptions::BasicOptions2::kItemContentFiltersDownload_HttpETag}) {}

std::unique_ptr<jobs::Job> DownloadItemContentFiltersJob::clone() const {
    return std::make_unique<DownloadItemContentFiltersJob>(*this);
}

const std::string& DownloadItemContentFiltersJob::getJobType() const {
    static const std::string type = "DownloadItemContentFilters";
    return type;
}

std::unique_ptr<jobs::Job> makeResourceDownloadJob(const ResourceDownloadJob& r) {
    const tools::FilePath target(r.targetFile);
    switch (r.kind) {
        case ResourceDownloadJob::channelPacksIndex:
            return std::make_unique<DownloadChannelPacksIndexJob>(
                r.name.empty() ? resourceDownloadJobsText(20303) : r.name, r.lastModified, r.etag, target, r.url);
        case ResourceDownloadJob::smartSubscribes:
            return std::make_unique<DownloadSmartSubscribesJob>(r.lastModified, r.etag, target, r.url);
        case ResourceDownloadJob::userTools:
            return std::make_unique<DownloadUserToolsJob>(r.lastModified, r.etag, target, r.url);
        case ResourceDownloadJob::releaseInfo:
            return std::make_unique<DownloadReleaseInfoJob>(r.name.empty() ? resourceDownloadJobsText(20409) : r.name,
                                                            r.lastModified, r.etag, target, r.url);
    }
    return nullptr;
}

// ---- The resources on disk -------------------------------------------------------

std::string resourceCipherKey(const std::string& description) {
    {
        std::lock_guard<std::mutex> guard(keysMutex());
        auto it = keyOverrides().find(description);
        if (it != keyOverrides().end()) return it->second;
    }
    for (const CipherKey& k : kKeys)
        if (description == k.description) {
            const std::string set = optionsInUse().userStore().getVal("Config", k.setting, false, std::string());
            return set.empty() ? k.builtIn : set;
        }
    return {};
}

void setResourceCipherKey(const std::string& description, const std::string& key) {
    std::lock_guard<std::mutex> guard(keysMutex());
    if (key.empty())
        keyOverrides().erase(description);
    else
        keyOverrides()[description] = key;
}

std::string readEncipheredResource(const tools::FilePath& path, const std::string& description) {
    if (!tools::fileExists(path)) return {};
    std::vector<uint8_t> bytes;
    tools::readFile(bytes, path, description);
    const std::string key = resourceCipherKey(description);
    crypto::Blowfish cipher(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::string plain(bytes.size(), '\0');
    if (!bytes.empty()) cipher.crypt(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(plain.data()), false);
    return plain;
}

tools::FilePath getSmartSubscribesFilePath() { return inDataFolder(locations().smartSubscribesUrl); }
tools::FilePath getUserToolsFilePath() { return inDataFolder(locations().userToolsUrl); }
tools::FilePath getItemContentFiltersFilePath() { return inDataFolder(locations().itemContentFiltersUrl); }

void loadDownloadedSmartSubscribes() {
    config::MemoryStore store("smartSubscribe.dat");
    parseInto(store, readEncipheredResource(getSmartSubscribesFilePath(), "smart subscribes"));
    channels::SmartSubscribeTable::instance().load(tools::DirPath(locations().userDataDir), &store);
}

void loadDownloadedUserTools() {
    config::MemoryStore store("userTools.dat");
    parseInto(store, readEncipheredResource(getUserToolsFilePath(), "user tools"));
    std::unique_lock<std::shared_mutex> guard(gToolsLock);
    readToolList(store, "User Tool ", gUserTools);
    readToolList(store, "Send-To ", gSendToTools);
}

void loadDownloadedItemContentFilters(bool useDownloaded) {
    rss::ItemContentFilters filters;
    if (useDownloaded) {
        // The file's own definitions are not taken (yet); the user's
        // switched-off names apply to the shared list.
        config::MemoryStore store("itemContentFilters.dat");
        parseInto(store, readEncipheredResource(getItemContentFiltersFilePath(), "item content filters"));
        filters.filterNames = rss::getItemContentFilters().filterNames;
    }
    rss::setDownloadedItemContentFilters(filters);
}

std::shared_mutex& getDownloadedUserToolsLock() { return gToolsLock; }
uiLib::UserToolVector2& getDownloadedUserTools() { return gUserTools; }
uiLib::UserToolVector2& getDownloadedSendToTools() { return gSendToTools; }
bool channelPackIndexAttempted() { return gIndexAttempted; }

// ---- Start-up ----------------------------------------------------------------------

std::string userResourceUrl(const users::UserProfile* profile, const char* key, const std::string& fixed) {
    return resourceUrl(profile ? profile->getUserConfigStore() : nullptr, key, fixed);
}

StartupDownloadSettings startupDownloadSettings(options::GlobalOptions& options, const users::UserProfile& profile,
                                                bool newUser) {
    const AppUrlSettings& urls = AppUrlSettings::instance();
    config::Store* user = profile.getUserConfigStore();
    const auto url = [user](const char* key, const std::string& fixed) { return resourceUrl(user, key, fixed); };
    const auto days = [](int64_t seconds) { return static_cast<int32_t>(seconds / 86400); };
    options::GlobalOptions::BasicOptions2& basic = options.basic();
    StartupDownloadSettings s;
    s.userDataFolder = profile.getUserDataDir().str();
    s.channelPacksIndex = {uiLib::getDebugBool("DisableChannelPackIndexUpdates", false),
                           url("ChannelPackIndexUrl", urls.channelPackIndexUrl),
                           days(urls.channelPackIndexUpdateInterval),
                           basic.getLastChannelPackIndexUpdateTime(),
                           basic.getChannelPackIndexUpdate_HttpLastModified(),
                           basic.getChannelPackIndexUpdate_HttpETag()};
    s.smartSubscribes = {uiLib::getDebugBool("DisableSmartSubcribesUpdates", false),
                         url("SmartSubscribesUrl", urls.smartSubscribesUrl),
                         days(urls.smartSubscribesUpdateInterval),
                         basic.getLastSmartSubscribesDownloadTime(),
                         basic.getSmartSubscribesDownload_HttpLastModified(),
                         basic.getSmartSubscribesDownload_HttpETag()};
    s.userTools = {uiLib::getDebugBool("DisableUserToolUpdates", false),
                   url("UserToolsUrl", urls.userToolsUrl),
                   days(urls.userToolsUpdateInterval),
                   basic.getLastUserToolsDownloadTime(),
                   basic.getUserToolsDownload_HttpLastModified(),
                   basic.getUserToolsDownload_HttpETag()};
    s.notifyGeneralReleases = basic.getNotifyOnNewGeneralRelease();
    s.notifyBetaReleases = basic.getNotifyOnNewBetaRelease();
    s.newUser = newUser;
    const options::AppBrandingConfig* branding = options.environment().branding;
    s.disableNewVersionCheck = branding && branding->disableNewVersionCheck;
    s.releaseCheckIntervalDays = basic.getNewReleaseCheckInterval();
    s.lastReleaseCheck = basic.getLastNewReleaseCheckTime();
    s.releaseInfoUrl = url("ReleaseInfoUrl", urls.releaseInfoUrl);
    s.releaseLastModified = basic.getNewReleaseCheck_HttpLastModified();
    s.releaseEtag = basic.getNewReleaseCheck_HttpETag();
    return s;
}
