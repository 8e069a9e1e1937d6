/*
 * Runs a real DownloadManager on temporary files and turns its events into text lines that a test
 * can compare. Fixture creates the database tables, configures the manager and registers a
 * Recorder as its handler; a test then starts the worker through startIdle or startWorker and
 * checks the recorded lines, the database rows or the files on disk. The Recorder is the meeting
 * point between threads, so its lines are guarded by a mutex. Both start methods write their
 * settings into the debug store before they call start.
 */
#pragma once
// A download manager on a temporary archive database, a save folder and a
// listener that records every event.

#include "config/store.h"
#include "download/downloadManager.h"
#include "shared/autoDownloadOptions.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"
#include "xsqlite/statement.h"

#include <algorithm>
#include <condition_variable>
#include <set>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace download_test {

class Recorder : public download::EventListener {
public:
    void onEvent(const download::Event& event) override {
        std::ostringstream text;
        event.describe(text);
        std::string line = text.str();
        if (auto* error = dynamic_cast<const download::ErrorEvent*>(&event)) line += "|" + error->getDetails();
        // Whether the file exists is sampled while the event is being delivered, so the suffix
        // shows if cleanup had already removed it at that moment, not at the end of the test.
        if (auto* cleanup = dynamic_cast<const download::DownloadCleanupEvent*>(&event))
            line += std::filesystem::exists(cleanup->getSaveFilename().str()) ? "|present" : "|gone";
        {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        }
        changed_.notify_all();
    }
    // Swapping hands over the lines so far and leaves the list empty, so each call returns only
    // what came since the last one.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> lines;
        lines.swap(lines_);
        return lines;
    }
    // Looks at lines not yet taken and leaves them in place; a line already removed by take() no
    // longer counts. Returns false after ten seconds without a match.
    bool waitForKind(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& line : lines_)
                if (line.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class Fixture {
public:
    explicit Fixture(int windowType = 1) : dbPath(dir.file("archive.db")), saveDir(dir.file("save")) {
        download::createDownloadTables(*xsqlite::DatabaseConn::createDatabase(dbPath));
        // The shipped defaults of the options, with the window asked for.
        config::MemoryStore empty;
        options.load(empty);
        options.setAutoDownloadWindowType(windowType);
        manager.configure(dbPath, options, tools::TimeIntervals(tools::TimeIntervals::Empty{}));
        manager.setConfigStore(&debug);
        manager.addHandler(&recorder);
        // Set through the class and not through this manager, so a time left by an earlier test
        // would otherwise carry over.
        download::DownloadManager::setLastHouseKeepingTime(0);
    }
    // Members are destroyed in reverse order, the recorder before the manager, so the manager has
    // to be stopped and the handler removed here while both still exist.
    ~Fixture() {
        manager.stop(10, false);
        manager.removeHandler(&recorder);
    }

    // The worker runs but sleeps out its start-up wait, so a test drives the
    // passes itself on its own thread.
    void startIdle(download::TargetCallback target, std::set<tools::Path> folders = {}) {
        debug.setInt("Debug", "DownloadManagerInitSleep", 3600);
        manager.start(std::move(target), folders, nullptr, 0);
    }
    // The worker makes its first pass at once.
    void startWorker(download::TargetCallback target) {
        debug.setInt("Debug", "DownloadManagerInitSleep", 0);
        // The long interval keeps a second timed pass from mixing its events into those of the
        // first.
        debug.setInt("Debug", "DownloadManagerIdleWakeUpInterval", 3600);
        manager.start(std::move(target), {}, nullptr, 0);
    }

    xsqlite::DatabaseConn& db() { return *xsqlite::getDatabaseConnForThread(dbPath); }
    // Reads the first column of the first row. -1 means no row, so a query whose real answer may
    // be -1 can't be told apart; a COUNT(*) without matches gives 0.
    int64_t queryInt(const std::string& sql) {
        xsqlite::Statement statement(sql, &db());
        return statement.fetch() ? statement.getColumnTimeData(0) : -1;
    }
    // With the error_code overload a missing folder gives an empty list instead of an exception.
    // Directory order is unspecified, hence the sort.
    std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first because the paths below are built from it, and so destroyed last, after the
    // manager that uses its files.
    testing_support::TempDir dir;
    std::string dbPath;
    std::string saveDir;
    shared::AutoDownloadOptions options;
    config::MemoryStore debug;
    download::DownloadManager manager;
    Recorder recorder;
};

// Parent 99 is refused, with both outputs left unwritten; other parents get the same folder and
// delete time. The captures are copies, so the callback may outlive the arguments.
inline download::TargetCallback folderTarget(const std::string& folder, int64_t deleteTime = 0) {
    return [folder, deleteTime](uint32_t parentId, tools::DirPath* saveFolder, int64_t* time) {
        if (parentId == 99) return false;
        *saveFolder = tools::DirPath(folder);
        *time = deleteTime;
        return true;
    };
}

}  // namespace download_test
