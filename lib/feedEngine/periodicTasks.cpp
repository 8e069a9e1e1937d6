// The engine's housekeeping that is tied to no channel: the job manager's
// idle tasks, the "rivnoStats" figures and the image blacklist.

#include "archive/databaseConn.h"
#include "archive/feedItemCache.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/asyncItemContent.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "channels/channelReportDelivery.h"
#include "channels/channelReports.h"
#include "channels/registries.h"
#include "config/iniFileStore.h"
#include "crypto/blowfish.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/deferredSearchIndexJob.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/imageBlacklistJob.h"
#include "feedEngine/istring.h"
#include "feedEngine/registries.h"
#include "feedEngine/uiCallbacks.h"
#include "jobs/istring.h"
#include "jobs/job.h"
#include "jobs/jobManager.h"
#include "net/url.h"
#include "platform/event.h"
#include "python/mailSender.h"
#include "search/index.h"
#include "shared/archivingOptions.h"
#include "shared/basicOptions.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfigs.h"
#include "shared/channelReportGenerator.h"
#include "shared/searchOptions.h"
#include "shared/workpadOptions.h"
#include "tools/channelFolderTree.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xpcre/compiledRe.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace feedEngine::internal {

namespace {

// Seconds since the epoch, 0 until it is first set. onEngineIdle stores the time when it finds no
// deferred operations, and checkDeferredSearchIndexUpdatesTask reads it back through the getter to
// work out how overdue the index is. It is atomic because neither accessor takes a lock.
std::atomic<int64_t> lastDeferredUpdateCheck{0};
// Compiled when the list is loaded; readers take the current list and
// match without the lock.
using CompiledBlacklist = std::vector<std::shared_ptr<const xpcre::TCompiledRe<std::string>>>;
// Guards only the blacklist pointer, not the matching. A published list is const and gets replaced
// as a whole, so a reader that holds its own shared_ptr can finish with the old list while a new
// one goes in.
std::mutex blacklistMutex;
// Starts as an empty list and not as null, so matchImageBlacklist can dereference it before any
// list has been loaded.
std::shared_ptr<const CompiledBlacklist> blacklist = std::make_shared<CompiledBlacklist>();

// The lookup by name runs once, on the first call, and its result is kept. If the group is not
// registered by then, the fallback group serves for the rest of the process.
MessageGroup& idleGroup() {
    static MessageGroup* group = MessageGroup::findByName("JobManagerIdleProcessing");
    static MessageGroup fallback("JobManagerIdleProcessing (engine)", "");
    return group ? *group : fallback;
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Uses the overload that reports through an error code, so a missing or unreadable file counts as
// 0 bytes and the sums in statValue carry on without an exception.
int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

}  // namespace

// Works each figure out anew on each call. A missing profile or options object gives "0", and so
// does an unknown name, so a misspelt name can't be told from a real zero. The two figures that
// come from the user interface differ: they give an empty string when there is no interface to
// ask.
std::string statValue(std::string_view name) {
    FeedEngine& engine = FeedEngine::instance();
    users::UserProfile* profile = engine.getUserProfile();
    if (name == "nChannels") {
        channels::ChannelManager* manager = engine.getChannelManager();
        return std::to_string(manager ? manager->getChannelCount() : 0);
    }
    if (name == "nFeedItems") {
        // The file test comes before getArchiveDb, so the database is not asked for when its file
        // does not exist.
        if (!profile || !tools::fileExists(profile->getArchiveDbPath())) return "0";
        return std::to_string(archive2::getArchiveDb(profile->getArchiveDbPath())->getFeedItemCount(0));
    }
    if (name == "nChannelFilters") {
        const shared::ChannelFilters* filters = engine.getChannelFilters();
        return std::to_string(filters ? filters->getCount() : 0);
    }
    if (name == "nChannelFolders") {
        const shared::ChannelFolders* folders = engine.getChannelFolders();
        if (!folders) return "0";
        // Held until the count is done, because the stack below keeps raw pointers to nodes of the
        // tree.
        CThreadSafetyExSharedLock guard(&folders->getLock());
        // The folders below the root (the root is no folder of the user's).
        size_t count = 0;
        // A stack replaces recursion, and a node is counted when its parent is expanded, which is
        // why the root itself never counts. With A and B below the root and C below A, expanding
        // the root adds 2, B adds 0 and A adds 1, giving 3.
        std::vector<const tools::ChannelFolderNode*> pending;
        if (folders->getRootFolder()) pending.push_back(folders->getRootFolder());
        while (!pending.empty()) {
            const tools::ChannelFolderNode* node = pending.back();
            pending.pop_back();
            for (const tools::ChannelFolderNode* child : node->getChildren()) {
                ++count;
                pending.push_back(child);
            }
        }
        return std::to_string(count);
    }
    if (name == "nChannelReports") {
        const shared::ChannelReportConfigs* reports = engine.getChannelReportConfigs();
        if (!reports) return "0";
        CThreadSafetyExSharedLock guard(&reports->getLock());
        return std::to_string(reports->getCount());
    }
    if (name == "archiveDatabaseOfflineContentSize") {
        if (!profile) return "0";
        return std::to_string(fileSize(archive::getOfflineDbPath(profile->getArchiveDbPath()).str()));
    }
    if (name == "nWorkpads") {
        const shared::WorkpadOptions* workpads = engine.getWorkpadOptions();
        return std::to_string(workpads ? workpads->getWorkpadCount() : 0);
    }
    if (name == "nChannelFavorites" || name == "nSearchAgents") {
        IUiCallback* ui = engine.getUiCallback(true);
        if (!ui) return std::string();
        int32_t favorites = 0, agents = 0;
        // One call fills both figures; the name then picks which one is returned.
        ui->getOptionValues(&favorites, &agents);
        return std::to_string(name == "nChannelFavorites" ? favorites : agents);
    }
    if (name == "archiveDatabaseContentSize") {
        if (!profile) return "0";
        const std::string path = profile->getArchiveDbPath().str();
        // The second file's name is the first one's, cut at its last dot, plus "2.db":
        // "archive.db" leads to "archive2.db". If only one of the two files exists, the other adds
        // 0.
        return std::to_string(fileSize(path) + fileSize(path.substr(0, path.rfind('.')) + "2.db"));
    }
    if (name == "searchIndexSize") {
        if (!profile || !engine.getSearchIndex()) return "0";
        int64_t total = 0;
        std::error_code ec;
        // With the error code, a folder that can't be opened gives an empty range and the total
        // stays 0. The loop does not descend into subfolders.
        for (const auto& entry : std::filesystem::directory_iterator(profile->getSearchIndexDir().str(), ec))
            total += fileSize(entry.path().string());
        return std::to_string(total);
    }
    return "0";
}

namespace {

// Returns -1 for anything but a hex digit, since 0 is a valid result.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The list's key: a setting of the program (debug.ini, 64 hex digits),
// with the built-in value as its default.
std::vector<uint8_t> blacklistKey() {
    std::string hex = FeedEngine::instance().debugString(
        "ImageBlacklistKey", "5269766e6f496d616765426c61636b6c6973744b657930313233343536373839");
    std::vector<uint8_t> key;
    // Two digits make a byte, the high one first: "4f" gives 4 * 16 + 15 = 79. The bound i + 1
    // drops an unpaired last digit and also holds for an empty string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) break;  // a damaged setting ends the key there
        key.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return key;
}

}  // namespace

void clearFeedItemCacheTask() {
    const shared::ArchivingOptions* options = FeedEngine::instance().getArchivingOptions();
    int32_t ttl = options ? options->getFeedItemCacheTimeToLive() : -1;
    // A value outside -1 to 86400 seconds (one day) is not clamped but turned into -1, which
    // switches the clearing off, as 0 does on the next line.
    if (ttl < -1 || ttl > 86400) ttl = -1;
    if (ttl <= 0) return;
    // The time to live becomes an absolute time: 600 seconds at time 10000 gives a cutoff of 9400.
    const int64_t cutoff = now() - ttl;
    XLOG(idleGroup()) << "Clearing the feed item cache: ttl=" << ttl << " ; cutoffTime=" << cutoff << std::endl;
    archive::clearFeedItemCache(cutoff);
}

// Runs the tests that need no index first, then counts the pending operations, and leaves the
// final decision to shouldQueueDeferredSearchIndexUpdateJob. onEngineIdle can queue the same job
// for window type 4, so both look first whether such a job is already alive.
void checkDeferredSearchIndexUpdatesTask() {
    FeedEngine& engine = FeedEngine::instance();
    const shared::SearchOptions* options = engine.getSearchOptions();
    // Missing options give type 0, which the range test below turns away.
    const int32_t type = options ? options->getSearchIndexUpdatesWindowType() : 0;
    if (type < 2 || type > 4 || isDeferredSearchIndexUpdateJobAlive()) return;
    search::Index* index = engine.getSearchIndex();
    if (!index) return;
    XLOG(idleGroup()) << "Checking for deferred search index update operations..." << std::endl;
    int32_t pending = 0;
    try {
        pending = index->countDeferredUpdates();
    } catch (const std::exception& e) {
        // A failed count is reported as an event and ends this check only; the exception does not
        // reach the job manager, and the next idle run tries again.
        engine.raiseEvent(ErrorEvent(istring(12719).format(e.what()), now()));
        return;
    }
    XLOG(idleGroup()) << "- # pending operations = " << pending << std::endl;
    if (pending == 0) return;
    // In minutes: the log line below shows it as 60*threshold beside a delta in seconds.
    const int32_t threshold = engine.debugInt("ForceOverdueDeferredSearchIndexUpdateTheshold", 60);
    const int64_t last = getLastDeferredUpdateCheckTime();
    const int64_t t = now();
    bool windowOpen = false;
    // Type 4 has no time window to test, so windowOpen stays false and the decision rests on the
    // threshold and the last check time. The inner test of the threshold affects only the logging.
    if (type == 4) {
        if (threshold > 0) {
            XLOG(idleGroup()) << "Checking if we're overdue to update the search index: lastRunTime=" << last
                              << " ; delta=" << (t - last) << " ; threshold=60*" << threshold
                              << " ; nDeferredOps=" << pending << std::endl;
        }
    } else {
        XLOG(idleGroup()) << "Checking if we can update the search index at this time..." << std::endl;
        windowOpen = isSearchIndexUpdateWindowOpen(options, engine.getGeneralOptions(), t);
    }
    if (!shouldQueueDeferredSearchIndexUpdateJob(type, false, pending, windowOpen, threshold, last, t)) return;
    XLOG(idleGroup()) << "- Queuing a job to update the search index." << std::endl;
    jobs::JobManager::getInstance().queueJob(std::make_unique<ExecuteDeferredSearchIndexUpdateOperationsJob>());
}

// Runs the reports that are due, then writes one activity log entry for each outcome, failed or
// not. The options are saved at most once, after the loop, however many reports were written.
void autoGenerateChannelReportsTask() {
    XLOG(idleGroup()) << "Checking for auto-generating channel reports." << std::endl;
    FeedEngine& engine = FeedEngine::instance();
    const std::vector<channels::ScheduledReportOutcome> outcomes =
        channels::runScheduledChannelReports(engine.getShutdownEvent());
    IFeedEngineNotify* notify = engine.getEngineNotify();
    if (outcomes.empty() || !notify) return;
    // The run reports its own failures; the activity log names every report
    // it took on, under the name it has now.
    shared::ChannelReportConfigs* reports = engine.getChannelReportConfigs();
    bool anyWritten = false;
    for (const channels::ScheduledReportOutcome& outcome : outcomes) {
        // The guid stands in as the name when the report can no longer be found among the
        // configurations.
        std::string name = outcome.reportGuid;
        if (reports) {
            // The name is copied while the lock is held, since the pointer found refers into the
            // shared collection. The lock is released before the notification call.
            CThreadSafetyExSharedLock guard(&reports->getLock());
            if (const shared::ChannelReportConfig* report = reports->findReportByGuid(outcome.reportGuid))
                name = report->displayName();
        }
        notify->addActivityLogMsg(istring(12721).format(tools::quoteString(name)));
        // An empty error text marks a report that was written; one such report is enough to make
        // the options worth saving.
        if (outcome.error.empty()) anyWritten = true;
    }
    // The reports' last update times are in the global options.
    if (anyWritten) notify->saveGlobalOptions(false);
}

// Hands the engine's objects to the report code as raw pointers, so clearChannelReportContext has
// to run before those objects go away. The callbacks capture no engine: they ask for the
// interface, the notifier and the options when called, and the interface and notifier callbacks do
// nothing if theirs is gone.
void installChannelReportContext(FeedEngine& engine) {
    channels::ChannelReportContext context;
    context.manager = engine.getChannelManager();
    context.channelFilters = engine.getChannelFilters();
    context.channelFolders = engine.getChannelFolders();
    context.workpads = engine.getWorkpadOptions();
    context.reports = engine.getChannelReportConfigs();
    context.engineStopEvent = engine.getShutdownEvent();
    context.saveWorkpadItems = [](const std::string& guid, const std::vector<archive2::WorkpadItem>& items) {
        // The save is put in the archive worker's queue and not carried out on the calling thread,
        // so the items may not be stored yet when the callback returns.
        ArchiveDbWorkerThread::instance().queueRequest(std::make_unique<SaveWorkpadItemsArchiveDbRequest>(guid, items));
    };
    context.workpadChanged = [](const std::string& guid) {
        if (IUiCallback* ui = FeedEngine::instance().getUiCallback(true)) ui->refreshWorkpadBar(guid);
    };
    context.showError = [](const std::string& title, const std::string& text) {
        if (IFeedEngineNotify* notify = FeedEngine::instance().getEngineNotify())
            notify->showErrorNotification(title, text);
    };
    context.deliver = [](const shared::ChannelReportConfig& report) {
        channels::ReportDeliveryServices services;
        // Read at delivery time, so a changed mail server takes effect without installing the
        // context again.
        if (const shared::BasicOptions* general = FeedEngine::instance().getGeneralOptions())
            services.mailServer = general->getSmtpServerConfig();
        services.sendMail = [](const std::string& from, const std::string& replyTo,
                               const tools::SmtpServerConfig& server, const std::vector<std::string>& to,
                               const std::vector<std::string>& cc, const std::vector<std::string>& bcc,
                               const std::string& subject, const std::string& body, bool bodyIsHtml,
                               const std::vector<channels::ReportMailAttachment>& attachments) {
            // The attachments are copied field by field because the channel code and the mail
            // sender each have their own attachment type.
            std::vector<python::MailAttachment> files;
            for (const channels::ReportMailAttachment& a : attachments) files.push_back({a.file, a.attachAs});
            python::deliverMail(from, replyTo, server, to, cc, bcc, subject, body, bodyIsHtml, files, nullptr);
        };
        channels::deliverChannelReport(report, services);
    };
    // Starts from the current globals, so that whatever is not set below keeps its value.
    shared::ChannelReportGlobals globals = shared::getChannelReportGlobals();
    globals.channelFolders = engine.getChannelFolders();
    if (const shared::BasicOptions* general = engine.getGeneralOptions()) globals.allowSvg = general->getAllowSVG();
    if (users::UserProfile* profile = engine.getUserProfile()) {
        const std::string images = profile->getImagesDir().str();
        // The file name is appended as it is, so the folder string has to end with a separator.
        // The same holds for the template folder below.
        context.readItemImage = images + "readFeedItem.gif";
        context.newItemImage = images + "newFeedItem.gif";
        context.unreadItemImage = images + "unreadFeedItem.gif";
        globals.reportTemplatesFolder = tools::Path(profile->getReportTemplatesDir().str());
        // Only an empty setting is filled in; a default template chosen earlier stays.
        if (globals.defaultTemplateFilename.str().empty())
            globals.defaultTemplateFilename = tools::Path(profile->getReportTemplatesDir().str() + "Vediz.template");
    }
    // Published last, once all the fields are filled in, so that report code does not pick up a
    // half-filled context.
    channels::setChannelReportContext(context);
    shared::setChannelReportGlobals(globals);
}

// The counterpart of installChannelReportContext. The context is replaced by an empty one, which
// drops all its pointers and callbacks, while the globals lose only the folder pointer: the
// template paths and the SVG setting own their values and may stay.
void clearChannelReportContext() {
    channels::setChannelReportContext(channels::ChannelReportContext());
    shared::ChannelReportGlobals globals = shared::getChannelReportGlobals();
    globals.channelFolders = nullptr;
    shared::setChannelReportGlobals(globals);
}

void updateStatsTask() {
    shared::BasicOptions* options = FeedEngine::instance().getGeneralOptions();
    if (!options) return;
    const int64_t last = options->getLastStatsUpdateTime();
    const int32_t interval = options->getStatsUpdateInterval();
    XLOG(idleGroup()) << "Checking for update stats: interval=" << interval << " ; lastUpdateTime=" << last
                      << std::endl;
    // A negative interval switches the task off.
    if (interval < 0) return;
    // The interval is in minutes and the times are in seconds: last = 10000 and an interval of 30
    // make the task due from 11800 on. The cast comes before the multiplication so that a large
    // interval can't overflow 32 bits.
    if (now() < last + static_cast<int64_t>(interval) * 60) return;
    XLOG(idleGroup()) << "Updating the stats database." << std::endl;
    options->setLastStatsUpdateTime(now());
}

int64_t getLastDeferredUpdateCheckTime() { return lastDeferredUpdateCheck.load(); }
void setLastDeferredUpdateCheckTime(int64_t time) { lastDeferredUpdateCheck.store(time); }

void registerIdleTasks(jobs::JobManager& jobManager) {
    static std::once_flag once;
    // Once per process: the job manager keeps its idle functions across runs.
    std::call_once(once, [&] {
        jobManager.addIdleFunction(&clearFeedItemCacheTask);
        jobManager.addIdleFunction(&checkDeferredSearchIndexUpdatesTask);
        jobManager.addIdleFunction(&autoGenerateChannelReportsTask);
        jobManager.addIdleFunction(&updateStatsTask);
        // Without it a summary page's item list stays in the table for the
        // process's life whenever its page did not free it (a window closed
        // before the page asked for every item, a page left for another).
        jobManager.addIdleFunction([] { channels::cleanUpZombieAsyncItemContentRequests(); });
    });
    // Outside the once block on purpose of effect: the stat source is set again on each call,
    // while the idle functions are added a single time.
    installStatSource();
}

void installStatSource() { channels::setRivnoStatSource(&statValue); }

// Returns an empty path without a user profile; callers have to test for it before using the file.
tools::FilePath getImageBlacklistPath() {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    if (!profile) return tools::FilePath();
    return tools::FilePath(profile->getUserLocalDataDir().str() + "Resources/imageBlacklist.dat");
}

// Reads, decrypts, splits and compiles the list, and swaps it in as the last step. If the file is
// missing or a step throws, the list in use stays as it was. Exceptions from reading or decrypting
// go to the caller; a pattern that fails to compile is only logged.
void loadImageBlacklist() {
    const tools::FilePath path = getImageBlacklistPath();
    if (path.str().empty() || !tools::fileExists(path)) return;
    std::vector<uint8_t> bytes;
    tools::readFile(bytes, path, "image blacklist");
    const std::vector<uint8_t> key = blacklistKey();
    crypto::Blowfish cipher(key.data(), key.size());
    // Input and output are the same buffer, so the text takes the place of the encrypted bytes at
    // the same length.
    cipher.crypt(bytes.data(), bytes.size(), bytes.data(), false);
    std::vector<std::string> patterns;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        // Zero bytes are stripped along with the white space, as isspace does not cover them and
        // they would otherwise become part of a pattern. This also removes the carriage return of
        // a Windows line end. The cast is needed because isspace is undefined for negative char
        // values.
        while (!line.empty() && (std::isspace(static_cast<unsigned char>(line.back())) || line.back() == '\0'))
            line.pop_back();
        size_t start = 0;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
        line.erase(0, start);
        // Tested after the trimming, so an indented comment line is skipped too. Both '#' and an
        // apostrophe start a comment.
        if (line.empty() || line[0] == '#' || line[0] == '\'') continue;
        patterns.push_back(line);
    }
    // A downloaded pattern that does not compile is left out here: kept,
    // it would make every image check of the offline downloader fail.
    auto compiled = std::make_shared<CompiledBlacklist>();
    for (const std::string& pattern : patterns) {
        try {
            compiled->push_back(xpcre::newCompiledRe(pattern, 0));
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "WARNING: Image blacklist pattern left out: " << e.what() << std::endl;
        }
    }
    // Taken only after all the compiling is done, so readers wait for no more than a pointer swap.
    // A list still in use by a reader lives until that reader lets go of it.
    std::lock_guard<std::mutex> guard(blacklistMutex);
    blacklist = std::move(compiled);
}

// Loads the local copy first, so that images are checked even when no download follows, and then
// decides whether to queue one. A local list that fails to load is logged and does not prevent the
// update check.
void startImageBlacklist(FeedEngine& engine) {
    try {
        loadImageBlacklist();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "ERROR: Can't load the image blacklist: " << e.what() << std::endl;
    }
    users::UserProfile* profile = engine.getUserProfile();
    shared::BasicOptions* options = engine.getGeneralOptions();
    if (!profile || !options) return;
    const tools::FilePath path = getImageBlacklistPath();
    const bool exists = tools::fileExists(path);
    // No download service is built in: the address is a setting of the
    // installation (global.ini), and without one the local list stays.
    config::Store* app = profile->getAppConfigStore();
    const std::string url = app ? app->getString("Config", "ImageBlacklistUrl", std::string()) : std::string();
    int32_t days = app ? app->getInt("Config", "ImageBlacklistUpdateInterval", 1) : 1;
    // A value outside 0 to 31 falls back to one day. With 0, a new check is due as soon as the
    // clock has passed the second of the last download.
    if (days < 0 || days > 31) days = 1;
    if (url.empty() || engine.debugBool("DisableImageBlacklistUpdates", false)) return;
    // An existing copy is kept until its interval has passed: one day after a download at 100000,
    // nothing is queued up to and including 186400. A missing file is fetched whatever the stored
    // time says.
    if (exists && now() <= options->getLastImageBlacklistDownloadTime() + static_cast<int64_t>(days) * 86400) return;
    std::filesystem::create_directories(std::filesystem::path(path.str()).parent_path());
    // The stored validators go along only while the file exists. Sent without a local copy, they
    // could bring a "not modified" answer and leave no list to load.
    jobs::JobManager::getInstance().queueJob(std::make_unique<jobs::DownloadImageBlacklistJob>(
        net::Url(url), exists ? options->getImageBlacklistDownload_HttpLastModified() : std::string(),
        exists ? options->getImageBlacklistDownload_HttpETag() : std::string(), path));
}

// Copies the shared pointer under the lock and matches outside it, so a long list or a slow
// pattern holds up neither other readers nor a reload. The first pattern that matches ends the
// search.
bool matchImageBlacklist(const std::string& url) {
    std::shared_ptr<const CompiledBlacklist> patterns;
    {
        std::lock_guard<std::mutex> guard(blacklistMutex);
        patterns = blacklist;
    }
    for (const auto& pattern : *patterns) {
        if (pattern->match(url)) {
            XLOG(imageBlacklistGroup) << "Skipping blacklisted image for offline download: <" << url << ">"
                                      << std::endl;
            return true;
        }
    }
    return false;
}

// Handles window type 4, where updates are tied to the engine falling idle; the other types are
// left to checkDeferredSearchIndexUpdatesTask.
void onEngineIdle(FeedEngine& engine, const channels::ChannelManagerIdleEvent& event) {
    const shared::SearchOptions* options = engine.getSearchOptions();
    if (!options || options->getSearchIndexUpdatesWindowType() != 4 || isDeferredSearchIndexUpdateJobAlive()) return;
    search::Index* index = engine.getSearchIndex();
    if (!index) return;
    int32_t pending = 0;
    try {
        pending = index->countDeferredUpdates();
    } catch (const std::exception& e) {
        engine.raiseEvent(ErrorEvent(istring(12719).format(e.what()), now()));
        return;
    }
    if (pending == 0) {
        // Finding nothing to do counts as a check, so the overdue time that
        // checkDeferredSearchIndexUpdatesTask measures starts again from now.
        setLastDeferredUpdateCheckTime(now());
        return;
    }
    // Operations are pending here, but an idle event whose counters are not active queues no job.
    // They stay pending for a later event or for the overdue check.
    if (!event.getCounters().isActive()) return;
    jobs::JobManager::getInstance().queueJob(std::make_unique<ExecuteDeferredSearchIndexUpdateOperationsJob>());
}

}  // namespace feedEngine::internal

namespace jobs {

DownloadImageBlacklistJob::DownloadImageBlacklistJob(net::Url url, std::string lastModified, std::string eTag,
                                                     tools::FilePath localPath)
    : DownloadUrlJob(jobs::internal::istring(12865), std::move(url), std::move(lastModified), std::move(eTag),
                     std::move(localPath)) {}

// The order matters: the base class fetches the file, then the time and validators are stored,
// then the list is loaded from disk. If the fetch throws, the stored values and the list in use
// both stay unchanged.
void DownloadImageBlacklistJob::run() {
    DownloadUrlJob::run();
    if (shared::BasicOptions* options = feedEngine::FeedEngine::instance().getGeneralOptions()) {
        options->setLastImageBlacklistDownloadTime(static_cast<int64_t>(std::time(nullptr)));
        // startImageBlacklist passes this and the ETag to the next download job, which makes that
        // request conditional.
        options->setImageBlacklistDownload_HttpLastModified(getLastModified());
        options->setImageBlacklistDownload_HttpETag(getETag());
    }
    feedEngine::internal::loadImageBlacklist();
}

std::unique_ptr<Job> DownloadImageBlacklistJob::clone() const {
    return std::make_unique<DownloadImageBlacklistJob>(*this);
}

const std::string& DownloadImageBlacklistJob::getJobType() const {
    // Static because the method returns a reference, which has to outlive the call.
    static const std::string type = "DownloadImageBlacklist";
    return type;
}

}  // namespace jobs

namespace feedEngine {

// Overwrites the entries for these names and leaves others in the map alone. A name added here
// needs its own branch in statValue, or it will show "0" without any error.
void collectStats(std::map<std::string, std::string>& out) {
    for (const char* name : {"nChannels", "nFeedItems", "nChannelFolders", "nChannelReports", "nChannelFilters",
                             "nWorkpads", "nChannelFavorites", "nSearchAgents", "archiveDatabaseContentSize",
                             "archiveDatabaseOfflineContentSize", "searchIndexSize"})
        out[name] = internal::statValue(name);
}

}  // namespace feedEngine
