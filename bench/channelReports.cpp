// A channel report over 10,000 items (two channels of 5,000) rendered from
// the installed default report template into a file. Its anchor runs in the
// same iteration: plain SQLite reading the same items' rows (address, time,
// metadata and content) from the same archive file, newest first
// ("x_sqlite" is the report's time over the anchor's); times are
// wall-clock, "items_per_s" counts the report's items.

#include "channels/channelReports.h"
#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataNode.h"
#include "archive2/archiveDb.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "config/store.h"
#include "shared/channelDesktopSettings.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "shared/workpadOptions.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The build runs the compiler in the build folder, so a relative source
// path is taken from there: the folder above the program's own.
std::string checkoutDir() {
    // Example with assumed folders: for a program at /w/build/bench/prog and a source path of
    // ../bench/x.cpp, benchDir is /w/build/bench, the path becomes /w/build/../bench/x.cpp, and
    // the result is /w/build/.. without a trailing slash. Cutting at the last "/bench/" matters,
    // since a folder higher up may have the same name.
    std::string path = __FILE__;
    if (!path.empty() && path[0] != '/') {
        const std::string program = tools::getModuleFilePath().str();
        const std::string benchDir = program.substr(0, program.rfind('/'));
        path = benchDir.substr(0, benchDir.rfind('/')) + "/" + path;
    }
    return path.substr(0, path.rfind("/bench/"));
}

constexpr int kPerChannel = 5000;
constexpr int kItems = 2 * kPerChannel;

// Bare SQLite over the same archive file.
class Anchor {
public:
    // The statement is prepared once here, before the measured loop, so the anchor's time covers
    // stepping and copying but not compiling the SQL. The two parent ids in the query must stay
    // equal to the channel ids that Fixture writes.
    explicit Anchor(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db_,
                           "SELECT i.item_id , i.item_url , i.time_created , i.metadata , c.content FROM item i "
                           "LEFT JOIN item_content c ON c.item_id = i.item_id WHERE i.parent_id IN ( 61001 , 61002 ) "
                           "ORDER BY i.time_created DESC",
                           -1, &select_, nullptr);
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has an
    // unfinalized statement.
    ~Anchor() {
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;

    // Copies each row into owned strings, as a plain reader would have to, and returns the row
    // count so that the caller can check that both channels were read.
    int read() {
        struct Row {
            int64_t id, time;
            std::string url, metadata, summary;
        };
        std::vector<Row> rows;
        // SQLite's column pointer lasts only until the next step, hence the copy. A null pointer
        // (SQL NULL, an empty blob, or no content row from the LEFT JOIN) becomes an empty string.
        auto text = [this](int column) {
            const void* bytes = sqlite3_column_blob(select_, column);
            return bytes ? std::string(static_cast<const char*>(bytes),
                                       static_cast<size_t>(sqlite3_column_bytes(select_, column)))
                         : std::string();
        };
        // Row puts the time second while the query returns it third, so the column numbers run 0,
        // 2, 1, 3, 4.
        while (sqlite3_step(select_) == SQLITE_ROW)
            rows.push_back(
                {sqlite3_column_int64(select_, 0), sqlite3_column_int64(select_, 2), text(1), text(3), text(4)});
        // Rewinds the statement so that the next iteration reads from the first row again, and
        // ends its read on the archive file.
        sqlite3_reset(select_);
        return static_cast<int>(rows.size());
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

// Builds the archive, the channel files and the process-wide report settings in one temporary
// folder. Those settings hold pointers into this object, so it must stay in place while a report
// runs, and the destructor has to clear them.
struct Fixture {
    Fixture() {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a string
        // literal.
        char pattern[] = "/tmp/rivno-bench-reports-XXXXXX";
        root = mkdtemp(pattern);
        const tools::DirPath channelsDir(root + "/Channels/");
        const tools::DirPath logsDir(root + "/Logs/");
        tools::createDirectory(channelsDir);
        tools::createDirectory(logsDir);
        templateProcessor::loadUserDefinedGlobalParameters({});
        archive::DatabaseConn::registerSqlFunctions();
        db = archive2::createArchiveDb(tools::FilePath(root + "/archive.db"));
        for (int c = 0; c < 2; ++c) {
            // The same id, 61001 or 61002, goes into the channel file and onto the saved items as
            // their parent; that match is what ties the items to the channel.
            const uint32_t lci = 61001 + static_cast<uint32_t>(c);
            std::ofstream(channelsDir.str() + "c" + std::to_string(c) + ".channel")
                << "[Config]\nRssChannelUrl=http://news" << c << ".example.test/feed\nLocalChannelId=" << lci
                << "\nPreferredDisplayName=Channel " << c << "\n";
            saveItems(lci, c);
        }
        manager = std::make_unique<channels::ChannelManager>(channelsDir, logsDir, nullptr);
        manager->setDebugStore(&debug);
        manager->loadChannels();

        shared::ChannelDesktopServices services;
        services.archive = [this] { return db.get(); };
        // Does nothing, so rendering marks no items as viewed through this service and one
        // iteration does not alter the archive for the next.
        services.markItemsViewed = [](shared::ChannelDesktopSettings&, const shared::FeedItemIdSet&, bool) {};
        shared::setChannelDesktopServices(services);
        shared::ChannelFilter all;
        all.setFilterName("All");
        filters.getFilters().push_back(all);
        channels::ChannelReportContext context;
        context.manager = manager.get();
        context.channelFilters = &filters;
        context.channelFolders = &folders;
        context.workpads = &workpads;
        context.reports = &reports;
        channels::setChannelReportContext(context);
        shared::ChannelReportGlobals globals;
        globals.reportTemplatesFolder = tools::DirPath(checkoutDir() + "/Resources/Report Templates/");
        globals.disableWatermarks = true;
        shared::setChannelReportGlobals(globals);

        report.setName("Bench");
        report.setGuid("{bench}");
        report.setDataSource(0);
        // Must be the name given to the filter added above, as the report refers to its filter by
        // name.
        report.setChannelFilterName("All");
        report.setOutputFilename(tools::Path(root + "/report.html"));
        anchor = std::make_unique<Anchor>(root + "/archive.db");
    }
    // Order matters: the desktop settings are forgotten while their channels still exist, the
    // global settings are cleared before the objects they point to go, the manager is stopped
    // before it is deleted, and the folder is removed once both database users are closed.
    ~Fixture() {
        anchor.reset();
        for (channels::Channel* channel : manager->getChannels()) channels::forgetChannelDesktopSettings(channel);
        channels::setChannelReportContext(channels::ChannelReportContext());
        shared::setChannelDesktopServices(shared::ChannelDesktopServices());
        shared::setChannelReportGlobals(shared::ChannelReportGlobals());
        manager->setState(channels::ChannelManager::STARTING);
        manager->setState(channels::ChannelManager::ACTIVE);
        manager->stop(1, nullptr);
        manager.reset();
        db.reset();
        tools::deleteDirectory(tools::DirPath(root + "/"));
    }

    void saveItems(uint32_t parent, int channel) {
        auto feed = std::make_unique<archive::Feed>();
        feed->setParentId(parent);
        feed->setTimeCreated(2000000000);
        for (int i = 0; i < kPerChannel; ++i) {
            const std::string n = std::to_string(channel) + "-" + std::to_string(i);
            auto item = std::make_unique<archive::Item>();
            item->setUrl("http://news.example.test/story/" + n);
            item->setSecondaryItemId(n);
            // Channel 0 gets the even seconds and channel 1 the odd ones, so no two items share a
            // time and the channels alternate when sorted. The newest is item 4999 of channel 1,
            // at 1900000000 + 9998 + 1 = 1900009999.
            item->setTimeCreated(1900000000 + i * 2 + channel);
            auto metadata = std::make_unique<archive::MetadataGroup>();
            metadata->addValue(archive::kMetadataName,
                               tools::TextVal("Story " + n + ": the council and the budget", tools::textValText));
            item->setMetadata(std::move(metadata));
            item->addContent(std::make_unique<archive::ItemContent>(
                "<p>The council met to discuss <b>the budget</b> for next year: the schools, the roads and the "
                "parks that the members argued over for most of the evening.</p>",
                "text/html", ""));
            // Computed after the address, title and content are set, since a later change to the
            // item would not be reflected in it.
            item->setFingerprint(item->calcFingerprint());
            feed->getItems().add(std::move(item));
        }
        archive::ItemRefList saved;
        db->saveFeed(*feed, &saved, nullptr, nullptr, true);
    }

    std::string root;
    config::MemoryStore debug{"debug.ini"};
    std::unique_ptr<archive2::ArchiveDb> db;
    std::unique_ptr<channels::ChannelManager> manager;
    shared::ChannelFilters filters;
    shared::ChannelFolders folders;
    shared::WorkpadOptions workpads;
    shared::ChannelReportConfigs reports;
    shared::ChannelReportConfig report;
    std::unique_ptr<Anchor> anchor;
};

// The library may call this several times with growing iteration counts; each call builds a new
// Fixture outside the measured time.
void BM_ChannelReport10000Items(benchmark::State& state) {
    Fixture f;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        channels::generateChannelReport(nullptr, nullptr, f.report, nullptr);
        const double seconds = secondsSince(start);
        // Only the report's time is handed to the library; the anchor's is summed separately and
        // appears just in the counters.
        state.SetIterationTime(seconds);
        ours += seconds;

        start = Clock::now();
        if (f.anchor->read() != kItems) state.SkipWithError("the anchor read another number of items");
        anchor += secondsSince(start);
    }
    std::ifstream out(f.report.getLastOutputPath().str(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string page((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    // Item 4999 of channel 1 has the latest time, so its title shows that the last report written
    // reached the newest end of the data.
    if (page.find("Story 1-4999") == std::string::npos) state.SkipWithError("the report lacks the newest item");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["report_bytes"] = static_cast<double>(page.size());
    // Items over total seconds: 10 iterations taking 5 seconds in all give 10000 * 10 / 5 = 20000.
    if (ours > 0) state.counters["items_per_s"] = kItems * iterations / ours;
    state.counters["sqlite_ms"] = anchor / iterations * 1e3;
    // Both sums cover the same iterations, so they divide directly without averaging first.
    if (anchor > 0) state.counters["x_sqlite"] = ours / anchor;
}
// With manual time the three seconds count report time alone, so the whole run lasts longer by the
// anchor's reads and the setup.
BENCHMARK(BM_ChannelReport10000Items)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace
