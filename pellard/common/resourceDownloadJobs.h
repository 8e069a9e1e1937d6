#pragma once
// The jobs that keep the program's downloaded resources up to date from
// its maker's server: the channel pack index, the feed service (smart
// subscribe) definitions, the shared user tools and the release
// information (and a job for item content filters that does nothing).
// Each fetches its URL with a conditional GET, saves the body, records the
// time and the server's validators in "Global Options" and then applies
// what it fetched. A failed download records nothing.
//
// The ".dat" resources are enciphered: Blowfish in CFB-64 from an
// all-zero vector, one key per resource ("Config" settings with built-in
// defaults), over INI text.

#include "jobs/downloadUrlJob.h"
#include "options/globalOptions.h"
#include "pellard/shell/mainProgramActions.h"
#include "uiLib/userTool.h"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace users {
class UserProfile;
}

// What a finished job tells the main window (posted, never called on the
// window from the job's thread); unset: nothing.
struct ResourceJobHooks {
    std::function<void()> releaseInfoDownloaded;  // WM_COMMAND 33095
    std::function<void()> channelPackIndexTried;  // the channel-pack offer
};
ResourceJobHooks& resourceJobHooks();

// What the start-up downloads read: the addresses of the program's
// settings, each replaced by the same key of the user's "Config" section
// when set there, the intervals, the times and validators of the global
// options and the Debug switches.
// A user's own address for a resource (a mirror, or a test's server): the
// key of section "Config" of the user's config.ini, else the fixed one.
std::string userResourceUrl(const users::UserProfile* profile, const char* key, const std::string& fixed);
StartupDownloadSettings startupDownloadSettings(options::GlobalOptions& options, const users::UserProfile& profile,
                                                bool newUser);

// The options the jobs write; unset: the program's.
void setResourceJobOptions(options::GlobalOptions* options);

// A job of the family: the keys it records under and what it does after.
class ResourceDownloadJobBase : public jobs::DownloadUrlJob {
public:
    // Indexes in the "Global Options" keys of the global options.
    struct Keys {
        size_t lastTime, lastModified, eTag;
    };
    ResourceDownloadJobBase(std::string title, net::Url url, std::string lastModified, std::string eTag,
                            tools::FilePath saveFile, Keys keys);
    void run() override;

protected:
    virtual void afterDownload() = 0;
    Keys keys_;
};

class DownloadChannelPacksIndexJob : public ResourceDownloadJobBase {
public:
    DownloadChannelPacksIndexJob(std::string title, std::string lastModified, std::string eTag,
                                 tools::FilePath saveFile, std::string url);
    void run() override;
    std::unique_ptr<jobs::Job> clone() const override;
    const std::string& getJobType() const override;

protected:
    void afterDownload() override;
};

class DownloadSmartSubscribesJob : public ResourceDownloadJobBase {
public:
    DownloadSmartSubscribesJob(std::string lastModified, std::string eTag, tools::FilePath saveFile, std::string url);
    std::unique_ptr<jobs::Job> clone() const override;
    const std::string& getJobType() const override;

protected:
    void afterDownload() override;
};

class DownloadUserToolsJob : public ResourceDownloadJobBase {
public:
    DownloadUserToolsJob(std::string lastModified, std::string eTag, tools::FilePath saveFile, std::string url);
    std::unique_ptr<jobs::Job> clone() const override;
    const std::string& getJobType() const override;

protected:
    void afterDownload() override;
};

class DownloadReleaseInfoJob : public ResourceDownloadJobBase {
public:
    DownloadReleaseInfoJob(std::string title, std::string lastModified, std::string eTag, tools::FilePath saveFile,
                           std::string url);
    std::unique_ptr<jobs::Job> clone() const override;
    const std::string& getJobType() const override;

protected:
    void afterDownload() override;
};

// No component queues it; its run does nothing at all.
class DownloadItemContentFiltersJob : public ResourceDownloadJobBase {
public:
    DownloadItemContentFiltersJob(std::string url, std::string lastModified, std::string eTag,
                                  tools::FilePath saveFile);
    void run() override {}
    std::unique_ptr<jobs::Job> clone() const override;
    const std::string& getJobType() const override;

protected:
    void afterDownload() override {}
};

// The job for a start-up download request (null for an unknown kind).
std::unique_ptr<jobs::Job> makeResourceDownloadJob(const ResourceDownloadJob& request);

// ---- The resources on disk ----
// The deciphered bytes of a resource file (kind "smart subscribes", "user
// tools" or "item content filters"); empty without a file.
std::string readEncipheredResource(const tools::FilePath& path, const std::string& description);
// The key of a resource (its "Config" setting, else the built-in one).
std::string resourceCipherKey(const std::string& description);
void setResourceCipherKey(const std::string& description, const std::string& key);
// The save paths for the current URL settings.
tools::FilePath getSmartSubscribesFilePath();
tools::FilePath getUserToolsFilePath();
tools::FilePath getItemContentFiltersFilePath();
// Folders and URLs the paths come from; unset: the profile's and the
// application's settings.
struct ResourceLocations {
    std::string userDataDir;
    std::string smartSubscribesUrl, userToolsUrl, itemContentFiltersUrl;
};
void setResourceLocations(std::function<ResourceLocations()> locations);

void loadDownloadedSmartSubscribes();
void loadDownloadedUserTools();
void loadDownloadedItemContentFilters(bool useDownloaded);

std::shared_mutex& getDownloadedUserToolsLock();
uiLib::UserToolVector2& getDownloadedUserTools();
uiLib::UserToolVector2& getDownloadedSendToTools();
// Set once the channel pack index job has finished its download, well or
// not.
bool channelPackIndexAttempted();
