// The archive's files, schema, stored encodings and trigger functions.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/exception.h"
#include "archiveFixture.h"
#include "testing/tempDir.h"
#include "testing/zlibStoredBlob.h"
#include "tools/fileTests.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>

using archive_test::ArchiveFiles;

namespace {

// Reads the stored CREATE texts in rowid order, which on a freshly made file is the order of
// creation, so comparing with a statement list checks order as well as wording. Indexes SQLite
// makes by itself have a NULL sql and are left out. The schema name is pasted into the query, so
// pass only a plain attached name such as main or offline.
std::vector<std::string> masterSql(xsqlite::DatabaseConn& conn, const std::string& schema) {
    std::vector<std::string> texts;
    // The archive's identity, made with the schema, has tests of its own.
    xsqlite::Statement query("SELECT sql FROM " + schema +
                                 ".sqlite_master WHERE sql IS NOT NULL AND name <> 'archive_identity' ORDER BY rowid",
                             &conn);
    while (query.fetch()) texts.push_back(query.getColumnStringData(0));
    return texts;
}

std::string pragmaText(xsqlite::DatabaseConn& conn, const std::string& pragma) {
    std::string value;
    conn.queryString(pragma, value);
    return value;
}

// Collects what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty string, so a command that can't run shows up as a mismatch in the caller's
// comparison.
std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace

TEST(ArchiveSchemaTest, NewArchiveHoldsExactlyTheSchemaTexts) {
    ArchiveFiles a;
    EXPECT_EQ(masterSql(a.db->getMainConn(), "main"), archive::archiveSchemaStatements());
    // The first offline statement leaves no row in sqlite_master, so the comparison starts at the
    // second. A statement added before it would need this offset changed, here and in
    // HalfMadeOfflineFileIsCompleted.
    std::vector<std::string> offline(archive::offlineSchemaStatements().begin() + 1,
                                     archive::offlineSchemaStatements().end());
    EXPECT_EQ(masterSql(a.db->getMainConn(), "offline"), offline);
    EXPECT_EQ(pragmaText(a.db->getMainConn(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragmaText(a.db->getOfflineConn(), "PRAGMA journal_mode"), "wal");
    // SQLite reports full auto-vacuum as 1. The mode has to be in place before the first table is
    // written, which makes it depend on the order of the offline statements.
    EXPECT_EQ(pragmaText(a.db->getOfflineConn(), "PRAGMA auto_vacuum"), "1");
    // The outside view agrees.
    a.db.reset();
    // WAL mode is recorded in the database file, so a separate process sees it after the archive's
    // own connections are closed. The sqlite3 command line tool must be on the PATH of the test
    // run.
    EXPECT_EQ(runCommand("sqlite3 '" + a.path.str() + "' 'PRAGMA journal_mode'"), "wal\n");
}

// The suffix goes before the last dot only, so my.archive.sqlite keeps its inner dot, and a name
// without an extension gets the suffix at its end.
TEST(ArchiveSchemaTest, OfflinePathSitsBesideTheArchive) {
    struct Case {
        const char* archive;
        const char* offline;
    } cases[] = {
        {"/d/archive.db", "/d/archive-offline.db"},
        {"/d/x/my.archive.sqlite", "/d/x/my.archive-offline.sqlite"},
        {"/d/noext", "/d/noext-offline"},
    };
    for (const Case& c : cases) EXPECT_EQ(archive::getOfflineDbPath(tools::FilePath(c.archive)).str(), c.offline);
}

TEST(ArchiveSchemaTest, OpeningRecreatesAMissingOfflineFile) {
    ArchiveFiles a;
    const tools::FilePath offline = archive::getOfflineDbPath(a.path);
    a.db.reset();
    ASSERT_EQ(std::remove(offline.str().c_str()), 0);
    archive::DatabaseConn db(a.path);
    EXPECT_TRUE(tools::fileExists(offline));
    // Starts at a value the query can't give for an empty table, so the zero below must have come
    // from the database.
    uint32_t rows = 99;
    ASSERT_TRUE(db.getMainConn().queryULong("SELECT count(*) FROM offline.offline_content", rows));
    EXPECT_EQ(rows, 0u);
}

TEST(ArchiveSchemaTest, CreatingOverAnExistingArchiveChangesNothing) {
    ArchiveFiles a;
    a.db->getMainConn().exec("INSERT INTO user_metadata_node VALUES ( 1000 , 'keep' )");
    // This row tells a kept offline file from a new one: an offline file made again would have the
    // same schema but a count of 0.
    a.db->getOfflineConn().exec(
        "INSERT INTO offline_content ( offline_content_type , parent_id , url ) VALUES ( 2 , 1 , 'u' )");
    a.db.reset();
    // The refusal has to come before the offline file is touched. Creation replaces an offline
    // file it finds (see CreatingReplacesAStaleOfflineFile), so checking the main file later would
    // lose the row inserted above.
    EXPECT_THROW(archive::createArchiveDatabase(a.path), xsqlite::Exception);
    archive::DatabaseConn db(a.path);
    EXPECT_EQ(masterSql(db.getMainConn(), "main"), archive::archiveSchemaStatements());
    uint32_t rows = 0;
    db.getMainConn().queryULong("SELECT count(*) FROM user_metadata_node", rows);
    EXPECT_EQ(rows, 1u);
    // The offline copies of the existing archive survive as well.
    db.getMainConn().queryULong("SELECT count(*) FROM offline.offline_content", rows);
    EXPECT_EQ(rows, 1u);
}

// With no main archive beside it, an offline file belongs to nothing, so its unreadable bytes must
// not stop the creation. This is the opposite of the case above, where the main file exists and
// both files are kept.
TEST(ArchiveSchemaTest, CreatingReplacesAStaleOfflineFile) {
    testing_support::TempDir dir;
    const tools::FilePath path(dir.file("archive.db"));
    dir.write("archive-offline.db", "stale bytes that are not a database");
    auto db = archive::createArchiveDatabase(path);
    uint32_t rows = 9;
    ASSERT_TRUE(db->getMainConn().queryULong("SELECT count(*) FROM offline.offline_content", rows));
    EXPECT_EQ(rows, 0u);
}

TEST(ArchiveSchemaTest, DamagedFileFailsWithItsNameAndIsNotOverwritten) {
    testing_support::TempDir dir;
    std::string garbage(8192, '\0');
    // Repeatable bytes without a random source: 7, 138, 13 and so on. As 131 is odd, each stretch
    // of 256 bytes holds every byte value once. The header.db case puts SQLite's 16-byte signature
    // before them, so that file is not turned away by its first bytes alone.
    for (size_t n = 0; n < garbage.size(); ++n) garbage[n] = static_cast<char>((n * 131 + 7) & 0xFF);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage.db", garbage},
        {"header.db", std::string("SQLite format 3") + '\0' + garbage},
        {"text.db", "this is a text file\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(c.name, c.bytes);
        try {
            // The braces matter: with parentheses this would declare a function named db that
            // takes a FilePath, and nothing would be opened.
            archive::DatabaseConn db{tools::FilePath(path)};
            ADD_FAILURE() << c.name << " opened";
        } catch (const xsqlite::Exception& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(path), std::string::npos) << text;
            // The code once, at the end.
            EXPECT_EQ(text.find("(rc="), text.rfind("(rc=")) << text;
        }
        // Opening a good archive makes a missing offline file, so a failed open must stop before
        // that step as well as leave the damaged bytes alone.
        EXPECT_EQ(testing_support::readFile(path), c.bytes) << c.name;
        EXPECT_FALSE(tools::fileExists(archive::getOfflineDbPath(tools::FilePath(path)))) << c.name;
    }
}

TEST(ArchiveSchemaTest, HalfMadeFilesAreCompletedOrRefusedByName) {
    // The loop opens plain xsqlite connections before any archive connection of this test, so the
    // SQL functions are registered up front.
    archive::DatabaseConn::registerSqlFunctions();
    struct Case {
        const char* what;
        std::vector<std::string> statements;  // run on a new file
        bool opens;
    } cases[] = {
        // A creation that died before its commit leaves no table at all.
        {"no table", {}, true},
        {"pragma only", {"PRAGMA user_version = 0"}, true},
        // Something else made this file: it is not completed behind its back.
        {"some tables", {archive::archiveSchemaStatements()[0], archive::archiveSchemaStatements()[13]}, false},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        const tools::FilePath path(dir.file("archive.db"));
        {
            // The inner block closes this connection before the archive opens the same path, so
            // the archive finds only what was left in the file.
            auto conn = xsqlite::DatabaseConn::createDatabase(path);
            for (const std::string& sql : c.statements) conn->exec(sql);
        }
        if (c.opens) {
            archive::DatabaseConn db(path);
            EXPECT_EQ(masterSql(db.getMainConn(), "main"), archive::archiveSchemaStatements()) << c.what;
            // Equal schema texts don't show that the completed file can be used, so a feed is
            // saved too. An id of 0 would mean that nothing was stored.
            auto feed = archive_test::makeFeed(7, 2);
            EXPECT_NE(db.saveFeedAs(*feed), 0u) << c.what;
            continue;
        }
        try {
            archive::DatabaseConn db(path);
            ADD_FAILURE() << c.what << " opened";
        } catch (const xsqlite::Exception& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(path.str()), std::string::npos) << text;
            EXPECT_NE(text.find("item_content, item_summary, item_history, feed"), std::string::npos) << text;
            EXPECT_EQ(text.find("(rc="), text.rfind("(rc=")) << text;
        }
        // A plain connection, because the archive's own class has just refused this file. The
        // texts must be the ones put in and no others, which shows that the refusal came before
        // any table was added.
        xsqlite::DatabaseConn raw(path);
        EXPECT_EQ(masterSql(raw, "main"), c.statements) << c.what << ": the file was changed";
    }
}

TEST(ArchiveSchemaTest, HalfMadeOfflineFileIsCompleted) {
    ArchiveFiles a;
    const tools::FilePath offline = archive::getOfflineDbPath(a.path);
    a.db.reset();
    ASSERT_EQ(std::remove(offline.str().c_str()), 0);
    // Makes an offline file without tables and closes it at once. Completing it must also set
    // auto-vacuum, not just add the tables, which the last check of this test looks at.
    xsqlite::DatabaseConn::createDatabase(offline).reset();
    archive::DatabaseConn db(a.path);
    std::vector<std::string> expected(archive::offlineSchemaStatements().begin() + 1,
                                      archive::offlineSchemaStatements().end());
    EXPECT_EQ(masterSql(db.getMainConn(), "offline"), expected);
    EXPECT_EQ(pragmaText(db.getOfflineConn(), "PRAGMA auto_vacuum"), "1");
}

TEST(ArchiveSchemaTest, MissingArchiveIsNotCreatedByOpening) {
    testing_support::TempDir dir;
    const tools::FilePath path(dir.file("none.db"));
    // Braces again: DatabaseConn(path) as a statement would declare a new variable called path
    // instead of opening the file.
    EXPECT_THROW(archive::DatabaseConn{path}, xsqlite::Exception);
    EXPECT_FALSE(tools::fileExists(path));
}

// ---------------------------------------------------------------------------
// Encodings

TEST(ArchiveEncodingTest, BlobRoundTripsAndHasItsFormat) {
    const std::string ten = "0123456789";
    std::vector<uint8_t> blob;
    archive::compressBlob(ten, blob, 0);
    // The indexing below reads up to the fifth byte: four bytes of length, low byte first, then
    // the masked stream. The first stream byte is masked with the low length byte, here 10, so
    // 0x78 is stored as 0x72.
    ASSERT_GT(blob.size(), 5u);
    EXPECT_EQ(blob[0], 0x0A);
    EXPECT_EQ(blob[1], 0);
    EXPECT_EQ(blob[2], 0);
    EXPECT_EQ(blob[3], 0);
    // The first zlib byte of level 9 is 0x78.
    EXPECT_EQ(blob[4], 0x78 ^ 0x0A);
    std::string back = "unchanged";
    ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), back));
    EXPECT_EQ(back, ten);

    // Empty input still gets a length field, and reading it back must replace the old "x" with
    // nothing. That differs from a blob of under four bytes, which also succeeds but leaves a
    // string as it was (see DamagedBlobsFailWithoutHugeAllocations).
    archive::compressBlob(std::string(), blob, 0);
    ASSERT_GE(blob.size(), 4u);
    EXPECT_EQ(blob[0] | blob[1] | blob[2] | blob[3], 0);
    back = "x";
    ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), back));
    EXPECT_EQ(back, "");
}

using testing_support::zlibReadsStoredBlob;
using testing_support::zlibStoredBlob;

// The contents of the blob tables below: one long run, long chains, no
// matches, and markup at several offsets.
std::string blobText(size_t length, int kind, std::mt19937& random) {
    // Built once, on the first call, and at least 80,000 bytes long. The story numbers jump about
    // (0, 919, 838 and so on), so the repeated tags are broken up by text that changes.
    static const std::string markup = [] {
        std::string text;
        for (int n = 0; text.size() < 80000; ++n)
            text += "<item><title>Story " + std::to_string(n * 7919 % 1000) + "</title><link>http://example.org/s/" +
                    std::to_string(n) + "</link><description>The council met &amp; argued.</description></item>";
        return text;
    }();
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // Only kinds 1 and 2 draw from the generator. The texts therefore depend on the seed and
        // on the order of the calls, and adding a length or kind to a loop changes the random
        // texts after it.
        switch (kind) {
            case 0:
                text[i] = 'a';
                break;
            case 1:
                text[i] = "ab"[random() % 2];
                break;
            case 2:
                text[i] = static_cast<char>(random());
                break;
            default:
                // Kinds 3, 4 and 5 start 393, 524 and 655 bytes into the markup, so they begin at
                // different places in a story. The remainder wraps round for texts longer than the
                // markup, such as those of 300,000 bytes.
                text[i] = markup[(i + static_cast<size_t>(kind) * 131) % markup.size()];
                break;
        }
    }
    return text;
}

// What the archive writes, zlib reads: the stored form is a zlib stream
// with level 9's header under the mask, which uncompress inflates to the
// bytes it was made from, whatever their length and content.
TEST(ArchiveEncodingTest, ZlibReadsTheBlobsTheArchiveWrites) {
    std::mt19937 random(46);
    for (size_t length : {0, 1, 2, 3, 4, 126, 127, 128, 129, 253, 254, 255, 258, 259, 700, 1022, 1023, 1024, 1025,
                          2047, 2048, 2049, 5000, 70000, 300000}) {
        for (int kind = 0; kind < 6; ++kind) {
            const std::string text = blobText(length, kind, random);
            std::vector<uint8_t> blob;
            // A cap of 0 means no cap: the texts of 300,000 bytes come back whole.
            archive::compressBlob(text, blob, 0);
            ASSERT_GE(blob.size(), 6u);
            EXPECT_EQ(blob[4] ^ blob[0], 0x78) << "length " << length << ", kind " << kind;
            // The mask grows by one from the first stream byte to the second, and wraps within a
            // byte. The cast keeps that wrap: at length 255 the low byte is 0xFF, the second mask
            // is 0, and 0xDA is stored as it is.
            EXPECT_EQ(blob[5] ^ static_cast<uint8_t>(blob[0] + 1), 0xDA) << "length " << length << ", kind " << kind;
            std::string back;
            ASSERT_TRUE(zlibReadsStoredBlob(blob, back)) << "length " << length << ", kind " << kind;
            EXPECT_EQ(back, text) << "length " << length << ", kind " << kind;
        }
    }
}

// Short blobs are made by zlib itself: each is byte for byte the blob
// that compress2 at level 9 makes, up to the last length below the
// split; from the split on they are another writer's, which zlib reads
// (the test above). Every kind of content, each length from empty to past
// the split, one blob after another on one thread (the writer's kept
// stream must start each blob afresh).
TEST(ArchiveEncodingTest, ShortBlobsAreZlibsOwnBytes) {
    std::mt19937 random(77);
    for (size_t length = 0; length < archive::kBlobsMadeByZlibBelow + 64; ++length) {
        for (int kind = 0; kind < 6; ++kind) {
            const std::string text = blobText(length, kind, random);
            std::vector<uint8_t> blob;
            archive::compressBlob(text, blob, 0);
            // Byte equality is asked for only below the split. From there on the bytes may differ
            // from zlib's, and the round trip below is the whole requirement.
            if (length < archive::kBlobsMadeByZlibBelow) {
                EXPECT_EQ(blob, zlibStoredBlob(text)) << "length " << length << ", kind " << kind;
            }
            std::string back;
            ASSERT_TRUE(zlibReadsStoredBlob(blob, back)) << "length " << length << ", kind " << kind;
            EXPECT_EQ(back, text) << "length " << length << ", kind " << kind;
        }
    }
    // A cap that cuts a long text below the split makes zlib's blob of
    // the cut text.
    const std::string text = blobText(5000, 3, random);
    std::vector<uint8_t> blob;
    // The text is 5,000 bytes, but the choice between the writers must go by the 100 left after
    // the cap. Choosing by the full length could give bytes other than zlib's.
    archive::compressBlob(text, blob, 100);
    EXPECT_EQ(blob, zlibStoredBlob(text.substr(0, 100)));
}

// Each thread keeps its own writers and buffers: the same inputs made on
// several threads at once, each walking them in its own order (so a kept
// stream or buffer last used by another length, or by the other writer,
// is always what comes before), give the bytes one thread alone made.
// Lengths on both sides of the split between the writers and of the
// largest buffer a thread keeps.
TEST(ArchiveEncodingTest, BlobsMadeOnSeveralThreadsAtOnceAreTheSame) {
    std::mt19937 random(2026);
    const size_t split = archive::kBlobsMadeByZlibBelow;
    std::vector<std::string> texts;
    for (size_t length : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, split - 2, split - 1, split, split + 1,
                          size_t{253}, size_t{254}, size_t{255}, size_t{5000}, (size_t{1} << 20) + 16}) {
        // Two kinds for each of 13 lengths make 26 texts. The walk in the threads depends on this
        // count, so see the index there before adding a length or kind.
        for (int kind : {1, 3}) texts.push_back(blobText(length, kind, random));
    }
    std::vector<std::vector<uint8_t>> alone(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) archive::compressBlob(texts[i], alone[i], 0);

    constexpr size_t kThreads = 4;
    // Sized in full before the threads start. Each thread writes only to its own row, so the
    // results need no lock and no outer vector is reallocated under a running thread.
    std::vector<std::vector<std::vector<uint8_t>>> made(kThreads, std::vector<std::vector<uint8_t>>(texts.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // may still be running. The rest is captured by reference and outlives the threads, which
        // are joined below.
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 3; ++pass) {
                for (size_t k = 0; k < texts.size(); ++k) {
                    // The strides are 1, 3, 5 and 7, and none shares a factor with 26, so each
                    // pass visits every text once. Thread 1 starts with 1, 4, 7. With 28 texts, a
                    // stride of 7 would reach only four per pass and leave results empty, which
                    // the comparison would report as wrong bytes.
                    const size_t i = (k * (2 * t + 1) + t + static_cast<size_t>(pass)) % texts.size();
                    archive::compressBlob(texts[i], made[t][i], 0);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) {
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(made[t][i], alone[i]) << "thread " << t << ", length " << texts[i].size();
        }
    }
    // Equal bytes on all threads could still be equally wrong, so the single-thread results are
    // read back with zlib too.
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string back;
        ASSERT_TRUE(zlibReadsStoredBlob(alone[i], back)) << "length " << texts[i].size();
        EXPECT_EQ(back, texts[i]) << "length " << texts[i].size();
    }
}

// What zlib wrote, the archive reads: every archive holds blobs made by
// compress2 at level 9. One of them as an archive stored it, byte for
// byte, and then every length and kind made by zlib here, read into each
// of the outputs.
TEST(ArchiveEncodingTest, TheArchiveReadsTheBlobsZlibWrote) {
    const std::vector<uint8_t> stored = {0x22, 0x00, 0x00, 0x00, 0x5A, 0xF9, 0x97, 0x0C, 0x96, 0x2C, 0x06, 0xE0,
                                         0x05, 0x61, 0x61, 0x7C, 0x66, 0x65, 0x7D, 0x32, 0xE0, 0x65, 0x3E, 0xBC,
                                         0x3C, 0x62, 0x01, 0xA0, 0x73, 0x31, 0x75, 0x04, 0xC7, 0x76, 0x3A, 0x77,
                                         0xB8, 0x46, 0x32, 0x45, 0x89, 0x8F, 0x43, 0xC8};
    std::string back;
    ASSERT_TRUE(archive::decompressBlob(stored.data(), stored.size(), back));
    EXPECT_EQ(back, "<p>Stored before: a zlib blob.</p>");
    // This also checks the zlibStoredBlob helper against a fixed blob, and the loop below and
    // other tests take their expected bytes from that helper.
    EXPECT_EQ(zlibStoredBlob(back), stored);  // the fixture is what zlib makes

    std::mt19937 random(12345);
    archive::InflatedBlob kept;
    // Every length from 0 to 1,100, then three long ones on both sides of the limit where
    // inflating changes its method.
    std::vector<size_t> lengths(1101);
    std::iota(lengths.begin(), lengths.end(), size_t{0});
    lengths.insert(lengths.end(), {16384, 16385, 70000});
    for (size_t length : lengths) {
        for (int kind = 0; kind < 6; ++kind) {
            const std::string text = blobText(length, kind, random);
            const std::vector<uint8_t> blob = zlibStoredBlob(text);
            std::string asText;
            ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), asText)) << length << " " << kind;
            EXPECT_EQ(asText, text) << length << " " << kind;
            std::vector<uint8_t> asBytes;
            // Each of the three outputs has its own overload. The string and the vector are new
            // each time, while kept still holds the previous text, so bytes left over from a
            // longer one would show here.
            ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), asBytes)) << length << " " << kind;
            EXPECT_EQ(std::string(asBytes.begin(), asBytes.end()), text) << length << " " << kind;
            ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), kept)) << length << " " << kind;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()), kept.size()), text)
                << length << " " << kind;
        }
    }
}

// Short blobs are inflated through a buffer with room to spare, long ones
// straight into the output: either side of the limit and of zlib's room.
// The kept buffer is used for every length, growing and then shrinking.
TEST(ArchiveEncodingTest, BlobsOfEveryKindOfLengthRoundTrip) {
    archive::InflatedBlob kept;
    // 16,642 is 16,384 plus 258, the longest match in deflate, and 16,643 is one more. The last
    // two lengths come after 70,000 so that the kept buffer must report a smaller size than it has
    // room for.
    for (size_t length : {size_t{1}, size_t{48}, size_t{257}, size_t{258}, size_t{259}, size_t{16383}, size_t{16384},
                          size_t{16385}, size_t{16642}, size_t{16643}, size_t{70000}, size_t{300}, size_t{2}}) {
        std::string text(length, '\0');
        // The literal has 13 characters, which is why the remainder is by 13. The index runs 0, 1,
        // 4, 9 at first, giving "abe>", and the i / 7 term keeps the pattern from repeating every
        // 13 bytes.
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>("abcdefgh<>&; "[(i * i + i / 7) % 13]);
        std::vector<uint8_t> blob;
        archive::compressBlob(text, blob, 0);
        std::string back;
        ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), back)) << length;
        EXPECT_EQ(back, text) << length;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), bytes)) << length;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << length;
        ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), kept)) << length;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()), kept.size()), text) << length;
    }
}

TEST(ArchiveEncodingTest, CapCutsTheInput) {
    std::string big(300000, 'a');
    // Every seventh byte is changed (h at 7, o at 14), so the text is not one plain run and a cut
    // at the wrong place is easier to notice.
    for (size_t n = 0; n < big.size(); n += 7) big[n] = static_cast<char>('a' + n % 26);
    std::vector<uint8_t> blob;
    archive::compressBlob(big, blob, 100000);
    // The length field holds the size after the cut, not the 300,000 given. 100,000 is 0x0186A0,
    // stored as A0 86 01, so three bytes are enough to check it.
    EXPECT_EQ(blob[0] | (blob[1] << 8) | (blob[2] << 16), 100000);
    std::string back;
    ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), back));
    EXPECT_EQ(back, big.substr(0, 100000));
}

// A damaged row fails whoever wrote it, the archive now or zlib before.
TEST(ArchiveEncodingTest, DamagedBlobsFailWithoutHugeAllocations) {
    const std::string text(1000, 'z');
    std::vector<uint8_t> archiveMade;
    archive::compressBlob(text, archiveMade, 0);
    const struct Writer {
        const char* name;
        std::vector<uint8_t> good;
    } writers[] = {{"archive", archiveMade}, {"zlib", zlibStoredBlob(text)}};
    for (const Writer& writer : writers) {
        const std::vector<uint8_t>& good = writer.good;
        std::vector<uint8_t> hugeLength = good;
        // The field now claims almost 4 GiB for a text of 1,000 bytes. The reader must refuse it
        // rather than allocate by the field alone.
        hugeLength[0] = hugeLength[1] = hugeLength[2] = hugeLength[3] = 0xFF;
        std::vector<uint8_t> corrupt = good;
        // Bytes 0 to 3 are the length and 4 to 5 the zlib header, so byte 6 is the first of the
        // compressed data.
        corrupt[6] ^= 0x55;
        corrupt[8] ^= 0x33;
        std::vector<uint8_t> header = good;
        // The mask is an exclusive or, so flipping a stored bit flips the same bit of the stream:
        // 0x78 becomes 0x79, which no longer names deflate as the method.
        header[4] ^= 0x01;
        std::vector<uint8_t> checksum = good;
        // A zlib stream ends with the Adler-32 of its text. With only the last byte wrong, all the
        // data inflates well and the error appears at the very end, after output has been made,
        // yet the output must still end up empty.
        checksum.back() ^= 0x01;
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
        std::vector<uint8_t> cutByOne(good.begin(), good.end() - 1);
        std::vector<uint8_t> trailing = good;
        trailing.insert(trailing.end(), {0x12, 0x34, 0x56});
        std::vector<uint8_t> shortLength = good;
        // This changes the mask as well. The first stream byte is stored as 0x78 ^ 0xE8 = 0x90 and
        // now unmasks with 10 to 0x9A, so the header is wrong too.
        shortLength[0] = 10;  // the stream holds more than the field says
        shortLength[1] = 0;
        // The same with the field's low byte kept, which seeds the mask: the
        // stream itself reads well and only its length is wrong, by less than
        // an inflate's spare room and by more.
        std::vector<uint8_t> lengthFarUnder = good;
        lengthFarUnder[1] = 0;  // 232 of 1,000 (0x3E8)
        std::vector<uint8_t> lengthUnder = good;
        // The stream gives 256 bytes more than this field says, against 768 more in the case
        // above. Inflating without running out of room is not enough; the size reached must equal
        // the field.
        lengthUnder[1] = 0x02;  // 744: the whole stream fits in the spare room
        std::vector<uint8_t> lengthOver = good;
        // Here the stream ends 256 bytes early. The reader must fail and not return a text padded
        // to the stated length.
        lengthOver[1] = 0x04;  // 1,256
        // In result, "unchanged" marks a blob of under four bytes, which counts as success without
        // a value. What remains then depends on the output: a string or vector keeps its old
        // contents, the kept buffer is emptied. A failed blob empties all three.
        struct Case {
            const char* name;
            std::vector<uint8_t> blob;
            bool ok;
            std::string result;
        } cases[] = {
            {"empty", {}, true, "unchanged"},
            {"three bytes", {1, 2, 3}, true, "unchanged"},
            {"a length field and no stream", {0, 0, 0, 0}, false, ""},
            {"a length and no stream", {5, 0, 0, 0}, false, ""},
            {"huge length", hugeLength, false, ""},
            {"corrupt stream", corrupt, false, ""},
            {"corrupt header", header, false, ""},
            {"corrupt checksum", checksum, false, ""},
            {"truncated", truncated, false, ""},
            {"cut by one byte", cutByOne, false, ""},
            {"length too short", shortLength, false, ""},
            {"length far under the stream", lengthFarUnder, false, ""},
            {"length under the stream", lengthUnder, false, ""},
            {"length over the stream", lengthOver, false, ""},
            // Bytes after a whole stream were never read, and still are not.
            {"bytes after the stream", trailing, true, text},
            {"length right", good, true, text},
        };
        archive::InflatedBlob kept;
        for (const Case& c : cases) {
            std::string out = "unchanged";
            // For the empty case data() may be null, so the reader has to look at the size before
            // the pointer.
            EXPECT_EQ(archive::decompressBlob(c.blob.data(), c.blob.size(), out), c.ok) << writer.name << ": " << c.name;
            EXPECT_EQ(out, c.result) << writer.name << ": " << c.name;
            std::vector<uint8_t> bytes = {9};
            EXPECT_EQ(archive::decompressBlob(c.blob.data(), c.blob.size(), bytes), c.ok)
                << writer.name << ": " << c.name;
            // The vector starts with the single byte 9, which is the tab character, so "\t" is how
            // its untouched state looks as a string.
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.result == "unchanged" ? "\t" : c.result)
                << writer.name << ": " << c.name;
            // The kept buffer holds the last good blob's bytes before each
            // case: emptied by any blob that gives nothing.
            ASSERT_TRUE(archive::decompressBlob(good.data(), good.size(), kept));
            EXPECT_EQ(archive::decompressBlob(c.blob.data(), c.blob.size(), kept), c.ok) << writer.name << ": " << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()), kept.size()),
                      c.result == "unchanged" ? "" : c.result)
                << writer.name << ": " << c.name;
        }
    }
}

TEST(ArchiveEncodingTest, TextValuesAndFeedItemIds) {
    struct Case {
        std::string text;
        int type;
        std::string stored;
    } cases[] = {
        {"abc", 2,
         "\xFF\x02"
         "abc"},
        {"abc", 0, "abc"},
        {"", 1, "\xFF\x01"},
    };
    // Type 0 is stored as bare text; other types get 0xFF and a type byte in front. The table's
    // literals are split after \x02 because the compiler would otherwise take the letters a, b and
    // c as more hex digits.
    for (const Case& c : cases) {
        EXPECT_EQ(archive::encodeTextVal(tools::TextVal(c.text, c.type)), c.stored);
        tools::TextVal back;
        archive::decodeTextVal(c.stored, back);
        EXPECT_EQ(back.text(), c.text);
        EXPECT_EQ(back.type(), c.type);
    }
    tools::TextVal lone;
    // A marker byte with no type byte after it is not a prefix, so it is kept as text of type 0.
    archive::decodeTextVal("\xFF", lone);
    EXPECT_EQ(lone.type(), 0);
    EXPECT_EQ(lone.text(), "\xFF");
    // The explicit length of 7 carries the zero byte and what follows it into the string. Decoding
    // stops at that zero, so "cd" is dropped.
    archive::decodeTextVal(std::string("\xFF\x02"
                                       "ab\0cd",
                                       7),
                           lone);
    EXPECT_EQ(lone.text(), "ab");

    // Ids are packed as four bytes each, high byte first: 258 is 0x0102 and becomes 0, 0, 1, 2.
    EXPECT_EQ(archive::packFeedItemIds({1, 258}), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 1, 2}));
    std::vector<uint32_t> ids;
    // Two whole ids and one byte over. The odd byte is ignored and makes no third id.
    const uint8_t nine[] = {0, 0, 0, 5, 0, 0, 1, 0, 7};
    archive::unpackFeedItemIds(nine, sizeof nine, ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{5, 256}));
}

TEST(ArchiveEncodingTest, PackedFieldsNeverPassTheirBuffer) {
    uint8_t buffer[8];
    uint8_t* cursor = buffer;
    size_t room = sizeof buffer;
    ASSERT_TRUE(archive::writePackedString("ab", cursor, room));
    ASSERT_TRUE(archive::writePackedTextVal(tools::TextVal("cd", 2), cursor, room));
    // "ab" and its terminator take three of the eight bytes, and the typed "cd" takes four: the
    // type, two letters and a terminator. The one byte left can't hold "x" with its terminator, so
    // the next write is refused.
    EXPECT_EQ(room, 1u);
    EXPECT_FALSE(archive::writePackedString("x", cursor, room));
    const uint8_t* read = buffer;
    // The end comes from the room left, 8 - 1 = 7 bytes, so this also relies on the refused write
    // not having changed room.
    const uint8_t* end = buffer + (sizeof buffer - room);
    std::string text;
    tools::TextVal value;
    ASSERT_TRUE(archive::readPackedString(read, end, text));
    ASSERT_TRUE(archive::readPackedTextVal(read, end, value));
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(value.text(), "cd");
    EXPECT_EQ(value.type(), 2);
    const uint8_t unterminated[] = {'a', 'b'};
    // Without a terminator before the end the read must fail and leave the cursor where it was, so
    // a caller never moves on past a field it did not get.
    read = unterminated;
    EXPECT_FALSE(archive::readPackedString(read, unterminated + 2, text));
    EXPECT_EQ(read, unterminated);
}

// ---------------------------------------------------------------------------
// Triggers

TEST(ArchiveSchemaTest, DeleteTriggersWorkAlsoAfterReopenAndVacuum) {
    ArchiveFiles a;
    auto feed = archive_test::makeFeed(7, 3);
    // Gives the first item a row in item_summary, so the count checked after its deletion has
    // something to remove.
    feed->getItems().at(0)->addSummary(std::make_unique<archive::ItemSummary>(std::string("s"), "text/plain", ""));
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    const uint32_t first = feed->getItems().at(0)->getItemId();
    const uint32_t second = feed->getItems().at(1)->getItemId();

    struct Step {
        const char* name;
        bool reopen;
        bool vacuum;
        uint32_t itemId;
    } steps[] = {{"plain", false, false, first}, {"after vacuum and re-open", true, true, second}};
    for (const Step& s : steps) {
        if (s.vacuum) a.db->getMainConn().exec("VACUUM");
        // SQLite keeps application functions per connection, so a reopened connection must get the
        // trigger functions again before the next DELETE. The reopening is done before the lock
        // below is taken.
        if (s.reopen) xsqlite::forceReopenAll();
        archive::DeletedIdSet& deleted = archive::deletedItemIds();
        // Held from the clear to the comparison, so that code keeping to this lock can't add ids
        // in between. The DELETE fills the set on this same thread while the guard is held.
        CThreadSafetyExLock guard(&deleted.lock);
        deleted.ids.clear();
        a.db->getMainConn().exec("DELETE FROM item WHERE item_id = " + std::to_string(s.itemId));
        // Comparing the whole set shows that the trigger reported this item and no other. The ids
        // are signed in the set and unsigned in the feed objects, hence the cast.
        EXPECT_EQ(deleted.ids, (std::set<int32_t>{static_cast<int32_t>(s.itemId)})) << s.name;
        EXPECT_EQ(a.count("SELECT count(*) FROM item_content WHERE item_id = " + std::to_string(s.itemId)), 0)
            << s.name;
        EXPECT_EQ(a.count("SELECT count(*) FROM item_summary WHERE item_id = " + std::to_string(s.itemId)), 0)
            << s.name;
    }
    archive::DeletedIdSet& feeds = archive::deletedFeedIds();
    CThreadSafetyExLock guard(&feeds.lock);
    feeds.ids.clear();
    // With no WHERE clause SQLite can empty a table without visiting its rows, but not when the
    // table has triggers, so the delete trigger still runs for the one feed saved here.
    a.db->getMainConn().exec("DELETE FROM feed");
    EXPECT_EQ(feeds.ids, (std::set<int32_t>{static_cast<int32_t>(feed->getFeedId())}));
}
