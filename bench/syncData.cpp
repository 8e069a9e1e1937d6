// The sync data file at the size of a large profile: 1,000 channels, each
// with a channel file, 100 new items, 500 viewed items and a 50 KB last
// feed, plus 50,000 item history rows.
//
// BM_WriteRecords / BM_ReadRecords: the file's records written and read
// back (with the reader's skip-and-seek pass) against the anchor, bare
// zlib compressing and inflating the same payloads in the same iteration;
// the "ratio" counter is ours over the anchor's time.
// BM_SaveProfile / BM_LoadProfile: the whole save and load over two
// profiles on disk (channel files and last feeds; no archive).
// BM_SaveProfileWithArchive / BM_LoadProfileWithArchive: the same with real
// archives: 600 items per channel, 100 of them new and 500 viewed, and
// 50,000 item history rows. The save's anchor is plain SQLite and zlib:
// the same rows read with bare sqlite3 queries on the same files, laid
// out as the records, compressed and written with the channel files and
// last feeds. The load's anchor applies the same states with bare SQLite
// (viewed rows matched by external id, the history rows) after reading
// and inflating the file. "ratio" is ours over the anchor's time.

#include "sync/syncData.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "sync/loadSyncData.h"
#include "sync/saveSyncData.h"
#include "users/userProfile.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kChannels = 1000;

// The size is tested before each item is added, so the text ends a little above 50 KB, by less
// than one item plus the closing tags. The product modulo 10007 varies the words from item to item
// (n = 2 gives 15838 % 10007 = 5831), so the items are not exact repeats for the compressor.
std::string feedText(int channel) {
    std::string text = "<rss version=\"2.0\"><channel><title>Channel " + std::to_string(channel) + "</title>";
    for (int n = 0; text.size() < 50 * 1024; ++n)
        text += "<item><title>Item " + std::to_string(n) + " of " + std::to_string(channel) +
                "</title><link>http://example.com/" + std::to_string(channel) + "/" + std::to_string(n) +
                "</link><description>Some words about item " + std::to_string(n * 7919 % 10007) +
                "</description></item>";
    return text + "</channel></rss>";
}

// The local id is the channel number plus one, so channel 0 has id 1. The archive fixture sets the
// same value as its feeds' parent id and the anchors bind c + 1 in their queries; the three must
// change together.
std::string channelFile(int channel) {
    return "[Config]\nChannelGuid=G-" + std::to_string(channel) + "\nRssChannelUrl=http://example.com/" +
           std::to_string(channel) + "/feed\nLocalChannelId=" + std::to_string(channel + 1) +
           "\n[Settings]\nArchiveTime=30\nIsAutoUpdateEnabled=1\n";
}

// Builds the uncompressed records in memory: one filler record, one history record, then four per
// channel (channel file, new items, viewed items, last feed), which makes 2 + 4 * 1000 = 4002.
// Reader and anchors walk them in this order.
struct Payloads {
    std::vector<std::string> records;  // in file order
    Payloads() {
        std::string history;
        for (int n = 0; n < 50000; ++n) {
            // The separators are added as char values, because appending the literal "\0" would
            // add nothing. A history row is two NUL-terminated strings and eight bytes; the mask
            // keeps those bytes between 0 and 127.
            history += "sid-" + std::to_string(n) + '\0' + "fp-" + std::to_string(n * 31) + '\0';
            history.append(8, char(n & 0x7F));
        }
        records.push_back(std::string(3000, 'w'));
        records.push_back(history);
        for (int c = 0; c < kChannels; ++c) {
            records.push_back(channelFile(c));
            std::string fresh, viewed;
            for (int n = 0; n < 100; ++n)
                fresh += "sid-" + std::to_string(c * 1000 + n) + '\0' + "fp-" + std::to_string(n) + '\0';
            // A viewed row is two NUL-terminated strings and one flag byte, which here alternates
            // between 0 and 1.
            for (int n = 0; n < 500; ++n)
                viewed += "http://example.com/" + std::to_string(c) + "/" + std::to_string(n) + '\0' + "ext-" +
                          std::to_string(n) + '\0' + char(n & 1);
            records.push_back(fresh);
            records.push_back(viewed);
            records.push_back(feedText(c));
        }
    }
};

// Built on the first call and kept until the program ends, so the write and read benchmarks work
// on identical records.
const Payloads& payloads() {
    static Payloads p;
    return p;
}

std::string writeRecords() {
    std::ostringstream out;
    syncdata::writeSyncDataHeader(out, 1, "1.0", "/opt/rivno", "/home/u");
    for (const std::string& r : payloads().records) syncdata::writeCompressedData(out, r.size(), r.data(), nullptr);
    return out.str();
}

// Compresses each payload at level 9 and drops the result. Twice the payload plus 500 bytes is
// above zlib's worst case, also for an empty payload. The size variable goes in as the buffer's
// capacity and comes back as the compressed length.
double anchorWrite() {
    auto start = Clock::now();
    for (const std::string& r : payloads().records) {
        std::vector<Bytef> buffer(2 * r.size() + 500);
        uLongf size = buffer.size();
        compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(r.data()), r.size(), 9);
        benchmark::DoNotOptimize(buffer.data());
    }
    return secondsSince(start);
}

// Only our part is reported as the iteration's time. The anchor runs right after it in the same
// iteration, so a slow spell of the machine tends to touch both.
void BM_WriteRecords(benchmark::State& state) {
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::string file = writeRecords();
        benchmark::DoNotOptimize(file.data());
        double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        anchor += anchorWrite();
    }
    // The ratio is taken over the summed times, not averaged per iteration: 2 s and 4 s of ours
    // against 1 s and 3 s of the anchor give 6 / 4 = 1.5.
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}
// The manual time keeps the anchor out of the reported figure, and the fixed count stops the
// library from choosing one itself.
BENCHMARK(BM_WriteRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadRecords(benchmark::State& state) {
    const std::string file = writeRecords();
    // The compressed records for the anchor.
    std::vector<std::pair<std::vector<Bytef>, size_t>> packed;
    for (const std::string& r : payloads().records) {
        std::vector<Bytef> buffer(2 * r.size() + 500);
        uLongf size = buffer.size();
        compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(r.data()), r.size(), 9);
        buffer.resize(size);
        // The original length is kept beside the compressed bytes, because uncompress needs an
        // output buffer of sufficient size and zlib's format does not carry that length.
        packed.emplace_back(std::move(buffer), r.size());
    }
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            // The inner block ends before the clock is read, so freeing the stream, the places and
            // the buffer is part of our time, and so is copying the file into the stream.
            std::istringstream in(file);
            syncdata::RemoteSyncData remote;
            syncdata::readSyncDataHeader(in, remote);
            std::vector<uint8_t> bytes;
            // One place per written record. The first pass only notes where each record lies, and
            // the second goes back and reads them in the same order, so this count has to match
            // what writeRecords wrote.
            std::vector<syncdata::CompressedDataPlace> places(payloads().records.size());
            for (auto& place : places) syncdata::skipCompressedData(in, place);
            for (const auto& place : places) syncdata::readSkippedData(in, place, bytes);
            benchmark::DoNotOptimize(bytes.data());
        }
        double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        start = Clock::now();
        for (const auto& [data, size] : packed) {
            std::vector<Bytef> out(size);
            // In and out again: the buffer's capacity before the call, the number of bytes
            // produced after it.
            uLongf produced = size;
            uncompress(out.data(), &produced, data.data(), data.size());
            benchmark::DoNotOptimize(out.data());
        }
        anchor += secondsSince(start);
    }
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}
BENCHMARK(BM_ReadRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A folder under the system's temporary folder, removed at the end.
struct ScratchDir {
    std::string folder;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "rivno-sync-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the string it is given, so on success the
        // pattern itself holds the new folder's path. On failure the folder stays an empty string.
        folder = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir() {
        // The overload with an error code does not throw for a file system error, which matters in
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    const std::string& path() const { return folder; }
};

// Two profiles in one scratch folder: a has 1,000 channel files and their last feeds and is the
// one saved, b gets only its folders and is the one loaded into. The folder member comes first so
// that it is destroyed last, after both profiles.
struct Profiles {
    ScratchDir dir;
    users::UserProfile a, b;
    std::string syncFile;
    Profiles() {
        a.init(false, "a", tools::DirPath(dir.path() + "/install/"), tools::DirPath(dir.path() + "/a/"),
               tools::DirPath(dir.path() + "/a-local/"), false);
        b.init(false, "b", tools::DirPath(dir.path() + "/install/"), tools::DirPath(dir.path() + "/b/"),
               tools::DirPath(dir.path() + "/b-local/"), false);
        a.createKeyDirs();
        b.createKeyDirs();
        for (int c = 0; c < kChannels; ++c) {
            std::string base = a.getChannelsDir().str() + "/c" + std::to_string(c);
            std::ofstream(base + ".channel") << channelFile(c);
            std::ofstream(base + ".xml") << feedText(c);
        }
        syncFile = dir.path() + "/sync.dat";
    }
};

// Made on first use and shared by the save and load benchmarks, so what one of them leaves in
// profile b is still there for the next. The scratch folder goes when the program exits.
Profiles& profiles() {
    static Profiles p;
    return p;
}

// No archive is passed, so this times the channel files and last feeds without any item rows. Each
// iteration saves to the same path.
void BM_SaveProfile(benchmark::State& state) {
    Profiles& p = profiles();
    for (auto _ : state) {
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(p.syncFile), p.a, nullptr, 0, true);
    }
}
BENCHMARK(BM_SaveProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

// state.range(0): 1 loads into an empty profile (every channel created),
// 0 into one that already has them (nothing new: no file written).
void BM_LoadProfile(benchmark::State& state) {
    // The sync file is saved here too, so this benchmark also works when a filter leaves
    // BM_SaveProfile out.
    Profiles& p = profiles();
    {
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(p.syncFile), p.a, nullptr, 0, true);
    }
    auto load = [&] {
        syncdata::ProfileLoadSyncData loader("1.0");
        std::ifstream in(p.syncFile, std::ios::binary);
        std::ostringstream log;
        loader.run(in, p.b, nullptr, false, log);
    };
    // One untimed load first, so that the timed ones find every channel already in profile b.
    if (!state.range(0)) load();
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            std::error_code ignored;
            // The previous iteration filled this folder. It is emptied and made again with the
            // clock paused, so each timed load starts without channels.
            std::filesystem::remove_all(p.b.getChannelsDir().str(), ignored);
            std::filesystem::create_directories(p.b.getChannelsDir().str());
            state.ResumeTiming();
        }
        load();
    }
}
BENCHMARK(BM_LoadProfile)->ArgName("fresh")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- With real archives

constexpr int kNewPerChannel = 100;
// Together with the 100 new items this makes 600 per channel and 600,000 in all. The fixture's SQL
// spells 600 and 100 as literals, so a change to either constant has to be made there as well.
constexpr int kViewedPerChannel = 500;
constexpr int kHistoryRows = 50000;
// Creation time of the first item. Later ones add a running number, so the last of the 600,000
// gets this value plus 599,999.
constexpr int64_t kTime0 = 1700000000;

// A bare sqlite3 connection for the anchors and the fixture's own edits.
struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const std::string& path, const std::string& attach = std::string()) {
        sqlite3_open(path.c_str(), &db);
        if (!attach.empty()) exec("ATTACH DATABASE '" + attach + "' AS archive2");
    }
    ~RawDb() { sqlite3_close(db); }
    void exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
};

// Declare it after the RawDb it uses: locals are destroyed in reverse order, and sqlite3_close
// does not close a connection that still has unfinalized statements.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(RawDb& db, const char* sql) { sqlite3_prepare_v2(db.db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    std::string text(int column) const {
        // SQLite owns this pointer and may drop it at the next step or reset, so the text is
        // copied out at once. A NULL column becomes an empty string.
        const unsigned char* t = sqlite3_column_text(s, column);
        return t ? reinterpret_cast<const char*>(t) : std::string();
    }
};

struct ArchiveProfiles {
    ScratchDir dir;
    users::UserProfile a, b;
    std::string syncFile, anchorFile;
    std::string aArchive, aUser, bArchive, bUser;
    double buildSeconds = 0;

    static void copyFile(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        // On disk before a timed run starts: writing back a copy of the
        // archive would otherwise fall into the load that follows it.
        const int fd = ::open(to.c_str(), O_RDONLY);
        // If the copy cannot be opened again, only the flush is skipped. A failed copy has already
        // thrown from copy_file.
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    // The order matters. Profile a's archive is filled and its history trimmed, then copied to b
    // while no item is marked; only then are a's items marked as viewed or new, and b's untouched
    // files are kept as the .fresh copies. Inner blocks close each connection before its files are
    // copied.
    ArchiveProfiles() {
        const auto start = Clock::now();
        a.init(false, "a", tools::DirPath(dir.path() + "/install/"), tools::DirPath(dir.path() + "/a/"),
               tools::DirPath(dir.path() + "/a-local/"), false);
        b.init(false, "b", tools::DirPath(dir.path() + "/install/"), tools::DirPath(dir.path() + "/b/"),
               tools::DirPath(dir.path() + "/b-local/"), false);
        a.createKeyDirs();
        b.createKeyDirs();
        for (int c = 0; c < kChannels; ++c) {
            const std::string name = "/c" + std::to_string(c);
            std::ofstream(a.getChannelsDir().str() + name + ".channel") << channelFile(c);
            std::ofstream(a.getChannelsDir().str() + name + ".xml") << feedText(c);
            // Profile b gets the channel files but not the last feeds. Its channels thus exist
            // already, and their ids match the parent ids in the copied archive.
            std::ofstream(b.getChannelsDir().str() + name + ".channel") << channelFile(c);
        }
        syncFile = dir.path() + "/sync.dat";
        anchorFile = dir.path() + "/anchor.dat";
        aArchive = a.getArchiveDbPath().str();
        aUser = archive2::getArchive2DbPath(a.getArchiveDbPath()).str();
        bArchive = b.getArchiveDbPath().str();
        bUser = archive2::getArchive2DbPath(b.getArchiveDbPath()).str();
        // SQLite creates a missing database file but not the folder it belongs in.
        std::filesystem::create_directories(std::filesystem::path(aArchive).parent_path());
        std::filesystem::create_directories(std::filesystem::path(bArchive).parent_path());
        {
            auto archive = archive2::createArchiveDb(a.getArchiveDbPath());
            int64_t n = 0;
            for (int c = 0; c < kChannels; ++c) {
                archive::Feed feed;
                feed.setParentId(static_cast<uint32_t>(c + 1));
                feed.setTimeCreated(kTime0);
                // n is not reset between channels, so creation times rise across the whole
                // archive: channel 2 starts at n = 1200.
                for (int i = 0; i < kNewPerChannel + kViewedPerChannel; ++i, ++n) {
                    auto item = std::make_unique<archive::Item>();
                    const std::string id = std::to_string(c) + "-" + std::to_string(i);
                    item->setSecondaryItemId("urn:" + id);
                    // anchorLoad builds the same ids from the channel and item numbers to find its
                    // rows, so the two formats must stay equal.
                    item->setExternalItemId("ext-" + id);
                    item->setUrl("http://example.com/" + std::to_string(c) + "/" + std::to_string(i));
                    item->setTimeCreated(kTime0 + n);
                    item->addContent(
                        std::make_unique<archive::ItemContent>("<p>Item " + id + "</p>", "text/html", "en"));
                    // Calculated from the item as it stands at this point, so new setters belong
                    // above this line.
                    item->setFingerprint(item->calcFingerprint());
                    feed.getItems().add(std::move(item));
                }
                archive->saveFeedAs(feed);
            }
        }
        {
            // As many history rows as the profile is meant to have.
            RawDb raw(aArchive);
            raw.exec("DELETE FROM item_history WHERE rowid > " + std::to_string(kHistoryRows));
        }
        // The other machine has the same items, none viewed or new.
        copyFile(aArchive, bArchive);
        copyFile(aUser, bUser);
        {
            RawDb raw(aArchive, aUser);
            raw.exec("BEGIN");
            // This relies on item ids running from 1 without gaps, in the order the feeds were
            // saved. Id 101 gives 100 and counts as viewed; id 601, the first item of channel 1,
            // gives 0 and counts as new. Items 100 to 599 of each channel are thus viewed, the
            // range that anchorLoad expects.
            raw.exec("INSERT INTO archive2.viewed_items SELECT item_id FROM item WHERE (item_id - 1) % 600 >= 100");
            raw.exec(
                "INSERT INTO archive2.new_items SELECT parent_id, item_id FROM item WHERE (item_id - 1) % 600 < 100");
            raw.exec("COMMIT");
        }
        copyFile(bArchive, bArchive + ".fresh");
        copyFile(bUser, bUser + ".fresh");
        // Reported by the save benchmark as fixture_s, outside its timings.
        buildSeconds = secondsSince(start);
    }
    // B's archive as before any load.
    void resetB() {
        copyFile(bArchive + ".fresh", bArchive);
        copyFile(bUser + ".fresh", bUser);
    }
};

// The expensive fixture is built by the first benchmark that asks for it, before that benchmark's
// clock starts, and then shared with the other.
ArchiveProfiles& archiveProfiles() {
    static ArchiveProfiles p;
    return p;
}

// Adds only the compressed bytes, with no names or sizes of its own. The anchor's file therefore
// stands for the work of writing; anchorLoad reads the file our own save wrote.
void appendRecord(std::string& out, const std::string& payload) {
    std::vector<Bytef> buffer(2 * payload.size() + 500);
    uLongf size = buffer.size();
    compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(payload.data()), payload.size(), 9);
    out.append(reinterpret_cast<const char*>(buffer.data()), size);
}

// A missing or empty file gives an empty string.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The save's anchor: the same rows with bare SQLite, the same records with
// bare zlib, one file written.
double anchorSave(ArchiveProfiles& p) {
    // Started before the databases are opened, since our side also opens the archive inside its
    // timed part.
    const auto start = Clock::now();
    RawDb raw(p.aArchive, p.aUser);
    std::string file;
    {
        std::string history;
        Statement rows(raw,
                       "SELECT secondary_item_id , item_fingerprint , time_created FROM item_history WHERE "
                       "parent_id IS NOT NULL");
        while (sqlite3_step(rows.s) == SQLITE_ROW) {
            history += rows.text(0) + '\0' + rows.text(1) + '\0';
            const int64_t t = sqlite3_column_int64(rows.s, 2);
            // The eight bytes of the integer are copied as they lie in memory, so their order is
            // the machine's own.
            history.append(reinterpret_cast<const char*>(&t), 8);
        }
        appendRecord(file, history);
    }
    // Both per-channel statements are prepared once and then reset and bound for each channel,
    // which keeps preparation out of the loop.
    Statement fresh(raw,
                    "SELECT i.secondary_item_id , i.item_fingerprint FROM archive2.new_items n JOIN item i ON "
                    "i.item_id = n.item_id WHERE n.parent_id = ?1");
    // The left join also keeps items that have no viewed row. Their third column is NULL, which
    // becomes flag byte 0 below, and 1 otherwise; a channel thus gives 600 rows here, 500 of them
    // with flag 1.
    Statement viewed(raw,
                     "SELECT item_url , external_item_id , viewed_items.item_id FROM item LEFT JOIN "
                     "archive2.viewed_items ON item.item_id = viewed_items.item_id WHERE parent_id = ?1");
    for (int c = 0; c < kChannels; ++c) {
        const std::string base = p.a.getChannelsDir().str() + "/c" + std::to_string(c);
        appendRecord(file, readWhole(base + ".channel"));
        std::string bytes;
        sqlite3_reset(fresh.s);
        sqlite3_bind_int(fresh.s, 1, c + 1);
        while (sqlite3_step(fresh.s) == SQLITE_ROW) bytes += fresh.text(0) + '\0' + fresh.text(1) + '\0';
        appendRecord(file, bytes);
        // The buffer held the new items, which are already in the file, and now starts over for
        // the viewed record.
        bytes.clear();
        sqlite3_reset(viewed.s);
        sqlite3_bind_int(viewed.s, 1, c + 1);
        while (sqlite3_step(viewed.s) == SQLITE_ROW)
            bytes +=
                viewed.text(0) + '\0' + viewed.text(1) + '\0' + char(sqlite3_column_type(viewed.s, 2) != SQLITE_NULL);
        appendRecord(file, bytes);
        appendRecord(file, readWhole(base + ".xml"));
    }
    // The temporary stream is flushed and closed at the end of this statement, so handing the file
    // to the system falls inside the measured time.
    std::ofstream(p.anchorFile, std::ios::binary) << file;
    return secondsSince(start);
}

void BM_SaveProfileWithArchive(benchmark::State& state) {
    ArchiveProfiles& p = archiveProfiles();
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            // The archive is opened and closed inside the timed block, so both are part of our
            // figure.
            auto archive = archive2::ArchiveDb::create(p.a.getArchiveDbPath());
            syncdata::SaveSyncData saver("1.0");
            saver.save(tools::FilePath(p.syncFile), p.a, archive.get(), 0, true);
        }
        const double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        anchor += anchorSave(p);
    }
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
    // The size of the file our save wrote, not the anchor's, in units of 1,048,576 bytes.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(p.syncFile)) / (1 << 20);
    state.counters["fixture_s"] = p.buildSeconds;
}
BENCHMARK(BM_SaveProfileWithArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The load's anchor: the file read and inflated, then the same states
// written with bare SQLite in one transaction.
double anchorLoad(ArchiveProfiles& p) {
    const auto start = Clock::now();
    {
        std::ifstream in(p.syncFile, std::ios::binary);
        syncdata::RemoteSyncData remote;
        syncdata::readSyncDataHeader(in, remote);
        std::vector<uint8_t> bytes;
        std::string name;
        // The options file, workpads and history, then each channel file
        // with its three records.
        syncdata::readNulString(in, name, "compressed filename");
        for (int i = 0; i < 3; ++i) syncdata::readCompressedData(in, bytes);
        // After the leading records the file is a run of groups, each one name followed by four
        // compressed records. The check for the end is made only between groups, so the counts
        // here must follow any change to what the save writes.
        while (in.peek() != std::char_traits<char>::eof()) {
            syncdata::readNulString(in, name, "compressed filename");
            for (int i = 0; i < 4; ++i) syncdata::readCompressedData(in, bytes);
        }
    }
    RawDb raw(p.bArchive, p.bUser);
    // A single transaction covers viewed and history rows. Without it SQLite would commit each
    // insert by itself, and the anchor would mostly measure commits.
    raw.exec("BEGIN");
    // Per channel: its items' external ids read once, the wanted ones
    // matched in memory and their viewed rows written.
    Statement items(raw, "SELECT item_id , external_item_id FROM item WHERE parent_id = ?1");
    Statement viewed(raw, "INSERT OR IGNORE INTO archive2.viewed_items ( item_id ) VALUES ( ?1 )");
    for (int c = 0; c < kChannels; ++c) {
        // The external ids the fixture marked as viewed: for channel 3, ext-3-100 up to ext-3-599.
        std::set<std::string> wanted;
        for (int i = kNewPerChannel; i < kNewPerChannel + kViewedPerChannel; ++i)
            wanted.insert("ext-" + std::to_string(c) + "-" + std::to_string(i));
        sqlite3_reset(items.s);
        sqlite3_bind_int(items.s, 1, c + 1);
        while (sqlite3_step(items.s) == SQLITE_ROW) {
            if (!wanted.count(items.text(1))) continue;
            // The insert is reset and run while the item query is still in progress. They are
            // separate statements, and the insert goes to a different table from the one being
            // read, so the scan is not disturbed.
            sqlite3_reset(viewed.s);
            sqlite3_bind_int64(viewed.s, 1, sqlite3_column_int64(items.s, 0));
            sqlite3_step(viewed.s);
        }
    }
    Statement history(raw,
                      "INSERT INTO item_history ( parent_id , secondary_item_id , item_fingerprint , "
                      "time_created ) VALUES ( NULL , ?1 , ?2 , ?3 )");
    for (int n = 0; n < kHistoryRows; ++n) {
        // These ids have one number after the prefix where the fixture's items have two joined by
        // a dash, so they never equal an item's id.
        const std::string sid = "urn:" + std::to_string(n), fp = "fp-" + std::to_string(n);
        sqlite3_reset(history.s);
        // SQLITE_TRANSIENT makes SQLite take its own copy, because the binding outlasts this pass
        // and the two strings do not.
        sqlite3_bind_text(history.s, 1, sid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(history.s, 2, fp.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(history.s, 3, kTime0 + n);
        sqlite3_step(history.s);
    }
    // Committed before the clock is read, so writing the changes out counts as part of the anchor.
    raw.exec("COMMIT");
    return secondsSince(start);
}

void BM_LoadProfileWithArchive(benchmark::State& state) {
    ArchiveProfiles& p = archiveProfiles();
    {
        // Saves its own sync file first, so the load does not depend on the save benchmark having
        // run.
        auto archive = archive2::ArchiveDb::create(p.a.getArchiveDbPath());
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(p.syncFile), p.a, archive.get(), 0, true);
    }
    double ours = 0, anchor = 0;
    size_t viewed = 0;
    for (auto _ : state) {
        // Done before the clock starts. Each load begins from the same unmarked archive, and the
        // copying is not counted.
        p.resetB();
        auto start = Clock::now();
        {
            auto archive = archive2::ArchiveDb::create(p.b.getArchiveDbPath());
            syncdata::ProfileLoadSyncData loader("1.0");
            std::ifstream in(p.syncFile, std::ios::binary);
            std::ostringstream log;
            loader.run(in, p.b, archive.get(), false, log);
        }
        const double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        {
            // Opened on the second database alone, so its table needs no archive2 prefix. The
            // block closes the connection before the files are replaced again below.
            RawDb raw(p.bUser);
            Statement count(raw, "SELECT count(*) FROM viewed_items");
            // Holds the count of the latest iteration. The fixture marks 1,000 * 500 = 500,000
            // rows on the saving side, the figure to compare it with.
            if (sqlite3_step(count.s) == SQLITE_ROW) viewed = static_cast<size_t>(sqlite3_column_int64(count.s, 0));
        }
        // Our load has just written the same states, and the anchor has to start from the archive
        // our load started from.
        p.resetB();
        anchor += anchorLoad(p);
    }
    archive::clearSyncedItemKeys();
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
    // Every viewed item of the saving side is viewed here.
    state.counters["viewed_rows"] = static_cast<double>(viewed);
}
BENCHMARK(BM_LoadProfileWithArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
