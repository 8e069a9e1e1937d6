// Optimize: VACUUM of each database of a user with a moving progress bar,
// the analysis of the archive, and the report OptimizeResults.html.

#include "admin/core/workers.h"

#include "adminCore/istring.h"
#include "archive/analyzeResults.h"
#include "archive2/archiveDb.h"
#include "config/iniFileStore.h"
#include "tools/dateTime.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/numberText.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"

#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>

#include <sys/statvfs.h>

namespace admin {

using internal::istring;

// Each selected user is handled in turn on the worker thread: the database sizes are measured and
// turned into percentage ranges, free space is checked, the databases are vacuumed, and the
// archive is then analysed and a report written. The ranges wait in a queue in one process-wide
// progress state; the vacuum callback takes the next range as a database starts, and a monitor
// thread moves the bar inside it by polling a file's size. The ranges must therefore be cleared
// and queued again before each user's vacuum, in the order the databases are vacuumed. The state's
// mutex guards everything the two threads share, and neither holds it while calling the page.
MessageGroup optimizeArchiveGroup("OptimizeArchive", "");

namespace {

// The progress of the running VACUUM, shared by the worker (which sets the
// database being vacuumed) and the monitor (which reads its growth).
struct VacuumProgress {
    std::mutex lock;
    std::condition_variable wake;
    // Ranges not yet taken; the vacuum callback removes one from the front for each database it
    // announces.
    std::deque<std::pair<int, int>> ranges;
    // The same ranges kept after the queue has drained, for the log.
    std::vector<std::pair<int, int>> assigned;
    std::pair<int, int> current{0, 0};
    // Empty means there is nothing to watch, and the monitor then only waits.
    std::string watchedFile;
    uint64_t expectedSize = 0;
    // Outlives a single run, so each new monitor thread has to reset it before it starts.
    bool stop = false;
};

// A single state serves the whole process. That is enough because startWorker refuses a second
// action while one runs, and users are taken one after another.
VacuumProgress& progressState() {
    static VacuumProgress state;
    return state;
}

// The bytes free for this process on the file system of the folder.
bool diskFreeSpace(const std::string& folder, uint64_t& freeBytes) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return false;
    // The free blocks are counted in units of f_frsize; the count is widened to 64 bits before the
    // multiplication.
    freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

// Carried through the vacuum's untyped context pointer; it lives on the caller's stack for as long
// as the vacuum runs.
struct OptimizeRun {
    ArchivePageState* page = nullptr;
};

// Announces one database: it takes that database's range and points the monitor at the file to
// watch. It is passed to the archive's vacuum and also called directly for stats.db. False means
// that a cancel was requested.
bool onVacuumProgress(tools::FilePath watchedPath, uint64_t expectedSize, void* context,
                      const std::string& label) {
    ArchivePageState& page = *static_cast<OptimizeRun*>(context)->page;
    if (page.cancelRequest) return false;
    VacuumProgress& state = progressState();
    std::pair<int, int> range;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // With the queue empty the last range stays in force, so an extra call does not move the
        // bar back to 0.
        if (!state.ranges.empty()) {
            state.current = state.ranges.front();
            state.ranges.pop_front();
        }
        // Copied under the lock so that the logging and the page call below can run without it.
        range = state.current;
        state.watchedFile = watchedPath.str();
        state.expectedSize = expectedSize;
    }
    XLOG(optimizeArchiveGroup) << "Starting vacuum: " << label << std::endl
                               << "- " << watchedPath.str() << std::endl
                               << "- expectedSize = " << tools::formatByteSize(static_cast<int64_t>(expectedSize))
                               << std::endl
                               << "- range = [" << range.first << "," << range.second << "]" << std::endl;
    // A range can start at 100, as when the first database holds all the bytes and the next gets
    // [100,100]; the bar still stops at 99 because 100 is kept for the end of the vacuum.
    page.sink->progress(range.first > 99 ? 99 : range.first, istring(15860).format(label).c_str());
    return true;
}

// Moves the main bar inside the current range while the write-ahead log of
// the database being vacuumed grows towards the database's size. It looks
// at the file only, never at the database; the worker joins it before the
// step ends, so it never reports to a page that has moved on.
void vacuumProgressMonitor(ArchivePageState& page) {
    VacuumProgress& state = progressState();
    std::unique_lock<std::mutex> guard(state.lock);
    // The wait gives false on each 100 ms timeout, which leads to one look at the file, and true
    // once stop is set, which ends the loop without waiting out the period.
    while (!state.wake.wait_for(guard, std::chrono::milliseconds(100), [&] { return state.stop; })) {
        uint64_t size = 0;
        // The expected size is a divisor below, so zero has to be turned away here.
        if (state.watchedFile.empty() || state.expectedSize == 0 ||
            !tools::getFileSize(tools::FilePath(state.watchedFile), size)) {
            continue;
        }
        int64_t pct = static_cast<int64_t>(size * 100 / state.expectedSize);
        if (pct > 99) pct = 100;
        const auto [start, end] = state.current;
        // In range [60,90] with half the expected size reached, this gives 60 + 30 * 50 / 100 =
        // 75. An empty range, from a database of size zero, stays at its start.
        int64_t position = end > start ? start + (end - start) * pct / 100 : start;
        XLOG(optimizeArchiveGroup) << "Vacuum progress = " << tools::formatByteSize(static_cast<int64_t>(size))
                                   << " of " << tools::formatByteSize(static_cast<int64_t>(state.expectedSize))
                                   << " (" << pct << "%)" << std::endl;
        if (position > 98) position = 99;
        // The page may take a while to answer, since a window's page handles the call on its own
        // thread. Holding the lock meanwhile would block the worker as it announces the next
        // database.
        guard.unlock();
        page.sink->progress(static_cast<int>(position), nullptr);
        guard.lock();
    }
}

// Ties the monitor to a scope: the destructor joins it on a normal end, an early return or an
// exception alike.
class MonitorThread {
public:
    explicit MonitorThread(ArchivePageState& page) {
        {
            std::lock_guard<std::mutex> guard(progressState().lock);
            progressState().stop = false;
        }
        thread_ = std::thread([&page] { vacuumProgressMonitor(page); });
    }
    ~MonitorThread() { stop(); }
    MonitorThread(const MonitorThread&) = delete;
    MonitorThread& operator=(const MonitorThread&) = delete;
    void stop() {
        // Makes a second call harmless, such as the destructor's after an explicit stop.
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(progressState().lock);
            progressState().stop = true;
            progressState().watchedFile.clear();
        }
        progressState().wake.notify_all();
        // Joined after the lock is released, because the monitor must take the lock again to leave
        // its wait; joining while holding it would deadlock.
        thread_.join();
    }

private:
    std::thread thread_;
};

void writeReport(std::ostream& out, const std::string& userName, archive::AnalyzeResults& results, bool detailed) {
    // The user name ends up in HTML, so the finished title is escaped as a whole.
    const std::string title = tools::escapeHtml(istring(15880).format(tools::quoteString(userName)));
    const bool problems = results.hasProblems();
    const std::string summary = istring(problems ? 15883 : 15882);
    out << "<html>\n<head>\n<meta http-equiv='Content-Type' content='text/html;charset=UTF-8'>\n";
    out << "<title>" << title << "</title>\n</head>\n<body>\n<h2>" << title << "</h2>\n";
    out << tools::escapeHtml(istring(15881).format(tools::localTimeOf(static_cast<int64_t>(std::time(nullptr)))))
        << "<p>" << tools::escapeHtml(summary) << "\n<p>\n";
    results.buildReport(true, detailed);
    results.writeHtml("border='1' cellpadding='5'", out, true, problems, detailed);
    out << "</body>\n</html>\n";
}

}  // namespace

// Queues the share of the bar for one database and returns its end, which is the next one's start.
// Sizes 600, 300, 0 and 100 of 1000 give [0,60], [60,90], [90,90] and [90,100]. Division rounds
// down, so the last end can fall short of 100; a total of zero gives an end of 0.
int assignPercentageRange(int start, int64_t size, int64_t total) {
    int64_t end = total == 0 ? 0 : start + size * 100 / total;
    if (end > 100) end = 100;
    VacuumProgress& state = progressState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.ranges.emplace_back(start, static_cast<int>(end));
    state.assigned.emplace_back(start, static_cast<int>(end));
    return static_cast<int>(end);
}

std::vector<std::pair<int, int>> assignedPercentageRanges() {
    std::lock_guard<std::mutex> guard(progressState().lock);
    return progressState().assigned;
}

// A cancelled vacuum can leave ranges in the queue, which the next user's databases would
// otherwise be given.
void clearPercentageRanges() {
    std::lock_guard<std::mutex> guard(progressState().lock);
    progressState().ranges.clear();
    progressState().assigned.clear();
    progressState().current = {0, 0};
}

// The step processAction runs for each user. Exceptions leaving it count as that user's failure;
// an early return, as after a cancel or a declined question, does not.
void optimizeArchiveForUser(ArchivePageState& page, users::UserProfile& user, size_t, size_t) {
    std::unique_ptr<archive2::ArchiveDb> archive = openArchiveDatabaseForUser(page, user);
    const tools::FilePath statsPath = archive->getDatabasePath().fileInSameDir("stats.db");
    uint64_t archiveSize = 0, userSize = 0, offlineSize = 0, statsSize = 0;
    // The sizes only steer the bar and the space check, so an unreadable size counts as zero
    // instead of failing the step.
    if (!archive->getDatabaseFileSizes(archiveSize, userSize, offlineSize)) archiveSize = userSize = offlineSize = 0;
    const bool haveStats = tools::fileExists(statsPath);
    if (haveStats && !tools::getFileSize(statsPath, statsSize)) statsSize = 0;
    const int64_t total = static_cast<int64_t>(archiveSize + userSize + offlineSize + statsSize);
    XLOG(optimizeArchiveGroup) << "Optimizing databases:" << std::endl
                               << "- archive = " << tools::formatByteSize(static_cast<int64_t>(archiveSize)) << std::endl
                               << "- archive2 = " << tools::formatByteSize(static_cast<int64_t>(userSize)) << std::endl
                               << "- offline = " << tools::formatByteSize(static_cast<int64_t>(offlineSize)) << std::endl
                               << "- stats = " << tools::formatByteSize(static_cast<int64_t>(statsSize)) << std::endl;
    clearPercentageRanges();
    int start = 0;
    start = assignPercentageRange(start, static_cast<int64_t>(archiveSize), total);
    start = assignPercentageRange(start, static_cast<int64_t>(userSize), total);
    start = assignPercentageRange(start, static_cast<int64_t>(offlineSize), total);
    if (haveStats) assignPercentageRange(start, static_cast<int64_t>(statsSize), total);
    XLOG(optimizeArchiveGroup) << "Assigned percentage ranges:" << std::endl;
    for (const auto& [from, to] : assignedPercentageRanges())
        XLOG(optimizeArchiveGroup) << "  [" << from << "," << to << "]" << std::endl;

    // A VACUUM writes the whole database again beside the old one.
    const std::string folder = archive->getDatabasePath().dirPath().str();
    uint64_t freeBytes = 0;
    const bool known = page.freeSpace ? page.freeSpace(folder, freeBytes) : diskFreeSpace(folder, freeBytes);
    // 2.4 times the combined size: databases of 1000 MB together ask for 2400 MB. When the free
    // space cannot be told, the question is skipped.
    const int64_t needed = total * 240 / 100;
    if (known && static_cast<int64_t>(freeBytes) < needed) {
        const std::string question = istring(15846).format(folder, tools::quoteString(user.getUserName()),
                                                           tools::formatByteSize(needed, 0));
        // OK and Cancel with Cancel as the default; anything but OK leaves this user's databases
        // as they are.
        if (page.sink->messageBox(0x1 | 0x100, question.c_str()) != 1) return;
    }
    page.sink->caption(istring(15852).format(tools::quoteString(user.getUserName())).c_str());
    OptimizeRun run;
    run.page = &page;
    {
        // The scope ends before the bar is set to 100, so a late position from the monitor cannot
        // overwrite it.
        MonitorThread monitor(page);
        archive->vacuum(onVacuumProgress, &run);
        if (page.cancelRequest) return;
        if (haveStats) {
            // stats.db is vacuumed here on its own connection, so its range, the last one queued,
            // is taken by hand.
            onVacuumProgress(statsPath, statsSize, &run, istring(15922));
            xsqlite::DatabaseConn stats(statsPath);
            stats.exec("VACUUM");
            // In write-ahead mode the rewritten pages sit in the log until a checkpoint moves them
            // into the database; TRUNCATE then cuts the log to zero length.
            stats.exec("PRAGMA wal_checkpoint( TRUNCATE )");
        }
    }
    if (page.cancelRequest) return;
    page.sink->progress(100, istring(15861).c_str());

    std::set<uint32_t> channelIds;
    std::vector<tools::FilePath> files;
    user.getChannelConfigFiles(files);
    for (const tools::FilePath& file : files) {
        config::IniFileStore store;
        store.load(file);
        // A channel file without an id adds 0, and repeated ids collapse in the set.
        channelIds.insert(static_cast<uint32_t>(store.getInt("Config", "LocalChannelId", 0)));
    }
    std::unique_ptr<archive::AnalyzeResults> results = archive->analyzeDatabase(&channelIds, nullptr, nullptr);

    if (!adminDebugBool(page, "DisableAnalyzeResultsReport")) {
        const tools::FilePath reportPath = user.getUserLocalDataDir().fileInSameDir("OptimizeResults.html");
        std::unique_ptr<std::ofstream> out = tools::newOutputFileStream(reportPath);
        if (!out || !*out) {
            // A report that cannot be created is shown to the user but does not fail the step; the
            // optimise time is still stored.
            page.sink->messageBox(0, istring(15809).format(reportPath.str()).c_str());
        } else {
            const bool detailed =
                page.adminConfig && page.adminConfig->getBool("Config", "DetailedAnalyzeResultsReportErrorInfo", false);
            writeReport(*out, user.getUserName(), *results, detailed);
            // Closed first, so that the browser finds the whole text on disk and not a part still
            // in the stream's buffer.
            out->close();
            if (page.showOptimizeReport) {
                try {
                    if (page.openReport) page.openReport("file://" + reportPath.str());
                } catch (const std::exception& e) {
                    page.sink->messageBox(0, e.what());
                    return;
                }
            }
        }
    }
    config::IniFileStore& userConfig = *user.getUserConfigStore();
    userConfig.setInt64("Archiving", "LastOptimizeTime", static_cast<int64_t>(std::time(nullptr)));
    userConfig.saveAs(user.getUserConfigFilePath(), false);
}

// Handed to startWorker as the thread procedure; the returned number of failed users ends up in
// the page's lastErrors.
int optimizeArchiveWorkerThread(ArchivePageState& page) {
    const int errors = processAction(page, optimizeArchiveForUser);
    page.sink->finished(textForSelection(errors == 0 ? 15862 : 15863, page.selectedUsers.size()).c_str());
    return errors;
}

}  // namespace admin
