/*
 * Runs upgrade scripts, made of SQL statements and calls to the upgrade's own SQL functions, on a
 * temporary user's archive and settings, and checks both afterwards. The fixture holds the user,
 * the page and the script's path; a test prepares old data through its own connection, writes the
 * script, calls run() and then reads the database, the files, the log and the final message. run()
 * gives the page's error count. After a clean run the script is gone and the page no longer
 * pending. After a failed statement the user's data is as before and the script stays for another
 * try.
 */
#include "adminTestSupport.h"

#include "admin/core/upgradeScript.h"
#include "admin/core/workers.h"
#include "archive/archiveSupport.h"
#include "archive/metadataNode.h"
#include "testing/killedChild.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/zlibStoredBlob.h"
#include "tools/fileTests.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace admin_test;

namespace {

std::string readFile(const std::string& path) {
    // Binary mode keeps every byte as it is on disk. A file that cannot be opened gives an empty
    // string, not an error, so callers have to check the text where that matters.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string goldenScript(const std::string& from) {
    return readFile(std::string(RIVNO_UPGRADE_GOLDEN_DIR) + "/from-" + from + ".upgrade");
}

// A user of an older release: the archive that the current code makes,
// taken back with SQL to the tables and columns the 3.0 release had.
void toOldSchema(const TestUser& user) {
    xsqlite::DatabaseConn conn{tools::FilePath(user.archivePath())};
    // The archive is spread over three database files. Attaching the other two lets one connection
    // change them all through the names main, archive2 and offline.
    conn.attachDatabase(archive2::getArchive2DbPath(tools::FilePath(user.archivePath())), "archive2");
    conn.attachDatabase(archive::getOfflineDbPath(tools::FilePath(user.archivePath())), "offline");
    // new_items is dropped from archive2 and made in main, where the old release kept it. The
    // offline tables may exist already, hence IF NOT EXISTS for these two only.
    for (const char* sql : {
             "DROP TABLE main.user_metadata_node",
             "DROP INDEX main.item_history_index2",
             "DROP TABLE archive2.new_items",
             "CREATE TABLE main.new_items ( parent_id INTEGER , item_id INTEGER )",
             "CREATE TABLE main.downloaded ( parent_id INTEGER , item_id INTEGER , path TEXT )",
             "CREATE TABLE main.download_queue ( parent_id INTEGER , item_id INTEGER , url TEXT )",
             "CREATE TABLE IF NOT EXISTS offline.offline_content ( parent_id INTEGER , item_id INTEGER )",
             "CREATE TABLE IF NOT EXISTS offline.offline_content_download_queue ( parent_id INTEGER , item_id INTEGER "
             ")",
         }) {
        conn.exec(sql);
    }
}

void writeScript(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The mode is set explicitly after writing, since the one a new file gets depends on the umask
    // of whoever runs the tests, and the upgrade refuses a script that others may write.
    TestUser::writeFile(path, text);
    ::chmod(path.c_str(), mode);
}

struct UpgradeFixture {
    // The channels hold 5 and 3 items, which is where the totals of 8 in the tests come from.
    UpgradeFixture() : user(dir.path(), "reader", {{1, 5}, {2, 3}}) {
        t.select({&user});
        t.page.upgradeScriptPath = tools::FilePath(scriptPath());
        t.page.upgradePending = true;
    }
    std::string scriptPath() const { return dir.file("Rivno.upgrade"); }
    // Runs the action to its end; its result.
    int run() {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. lastErrors is read after the join, when the worker no longer changes it.
        EXPECT_TRUE(admin::startUpgrade(t.page));
        admin::joinWorker(t.page);
        return t.page.lastErrors;
    }
    std::string version() {
        // Reads config.ini from disk into a store of its own, so the result is what was saved and
        // not what the profile holds in memory.
        config::IniFileStore config;
        config.load(tools::FilePath(user.folder() + "/config.ini"));
        return config.getString("System", "Version", std::string());
    }
    std::string one(const std::string& sql) { return queryOne(user.archivePath(), sql); }
    std::string finalText() {
        const auto texts = t.sink.texts("finished");
        // An empty string when no final message came, so that the comparison fails instead of
        // back() being called on an empty vector.
        return texts.empty() ? std::string() : texts.back();
    }

    // The order of these members matters: user is built inside dir, and destruction runs
    // backwards, so the folder is removed only after the page and the user are gone.
    testing_support::TempDir dir;
    TestUser user;
    TestPage t;
};

const std::string kErrorsText =
    "There were errors during the upgrade process.\n\nPlease check the log file and resolve these issues before "
    "running Rivno.";

}  // namespace

TEST(AdminUpgradeScript, HeaderLinesAndStatementEnds) {
    // Names are folded to lower case and the first value wins, so the later 3.1 does not replace
    // 3.0. Blanks around a value go while those inside stay, as in "a b". A header after a
    // statement on the same line and one without a name are both ignored.
    const auto headers = admin::parseScriptHeaders(
        "--@from_version=3.0\n-- @FROM_VERSION = 3.1\n--   @Other_Key =  a b  \nSELECT 1 ; -- @late = x\n-- @ = y\n");
    EXPECT_EQ((std::map<std::string, std::string>{{"from_version", "3.0"}, {"other_key", "a b"}}), headers);

    // A ";" counts when nothing but blanks lies between it and the end of the line or of the text.
    const struct {
        const char* text;
        int ends;
    } cases[] = {
        {"SELECT 1 ;\nSELECT 2 ;  \n", 2},
        {"SELECT 1 ; SELECT 2 ;\n", 1},  // two statements, one line end
        {"SELECT 1 ;", 1},               // the last ";" without a line end
        {"SELECT ';\n' ;\n", 2},         // the parser knows better; the count is for the bar only
        {"-- only a header\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ends, admin::countStatementEnds(c.text)) << c.text;
}

TEST(AdminUpgradeScript, TheScriptFromAnOldReleaseBringsTheArchiveAndSettingsUpToDate) {
    UpgradeFixture f;
    // Old settings: user-defined metadata nodes in the configuration, an
    // auto-delete interval, and a channel file that lost its id.
    TestUser::writeFile(f.user.folder() + "/config.ini",
                        "[System]\nVersion=3.0\n[Metadata Modules]\n5=five\n1000=thousand\n1001abc=more\n-3=minus\n"
                        "[Auto-download]\nDefaultAutoDeleteAutoDownloadedFilesInterval=0\n");
    // The file was written past the profile's store, so the store is loaded again to hold the old
    // settings when the run begins.
    f.user.profile().getUserConfigStore()->load(tools::FilePath(f.user.folder() + "/config.ini"));
    TestUser::writeFile(f.user.folder() + "/Channels/lost.channel", "[Config]\nPreferredDisplayName=Lost\n");
    // Rows of a channel that has no file any more.
    TestUser::save(*archive2::ArchiveDb::create(tools::FilePath(f.user.archivePath())), 7, 0, 2, 1);
    // Has to follow the save above, which goes through the current engine, and to precede the
    // inserts below, which need the old tables.
    toOldSchema(f.user);
    {
        xsqlite::DatabaseConn conn{tools::FilePath(f.user.archivePath())};
        // One row belongs to channel 1, which has a file, and one to channel 7, which has none.
        // The purge has to tell them apart.
        conn.exec("INSERT INTO downloaded ( parent_id , item_id , path ) VALUES ( 1 , 1 , 'a' ) , ( 7 , 2 , 'b' )");
        conn.exec("INSERT INTO download_queue ( parent_id , item_id ) VALUES ( 7 , 3 )");
        conn.exec("UPDATE item SET item_fingerprint = 'old-' || item_id");
    }
    // Makes sure that there is something to purge; otherwise the count of 0 after the run would
    // prove nothing.
    ASSERT_EQ("2", f.one("SELECT count(*) FROM item WHERE parent_id = 7"));
    const std::string script = goldenScript("3.0");
    // Also catches a golden file that could not be read, since readFile() would then have given an
    // empty script.
    ASSERT_NE(script.find("SELECT purge_inactive_content() ;"), std::string::npos);
    writeScript(f.scriptPath(), script);

    testing_support::LogCapture log;
    EXPECT_EQ(0, f.run()) << log.text();
    EXPECT_EQ("Rivno has been upgraded successfully.", f.finalText()) << log.text();
    EXPECT_FALSE(tools::fileExists(tools::FilePath(f.scriptPath())));
    EXPECT_FALSE(f.t.page.upgradePending);

    EXPECT_EQ("3.4", f.version());
    // Ids -3 and 1000 move to the table and 5 does not. "1001abc" is taken by its leading number
    // and stored as 1001.
    EXPECT_EQ("-3|minus,1000|thousand,1001|more",
              f.one("SELECT group_concat(metadata_node_id || '|' || metadata_node_name) FROM "
                    "( SELECT * FROM user_metadata_node ORDER BY metadata_node_id )"));
    config::IniFileStore config;
    config.load(tools::FilePath(f.user.folder() + "/config.ini"));
    std::vector<std::string> left;
    config.getKeyNames("Metadata Modules", left);
    // The keys -3 and 1000 were removed after the move. "1001abc" was copied to the table, but its
    // key stays in the file.
    EXPECT_EQ((std::vector<std::string>{"1001abc", "5"}), left);
    // The old settings had no value here, and the script stores 4. A value that is already set is
    // kept, as the 2 in ConfigurationFunctions shows.
    EXPECT_EQ(4, config.getInt("Search", "SearchIndexUpdatesWindowType", 0));

    // The interval 0 gives every channel with files the time 0; the purge
    // took the rows of channel 7, and the id-less file was put aside.
    EXPECT_EQ("1|0", f.one("SELECT group_concat(parent_id || '|' || delete_time) FROM downloaded"));
    EXPECT_EQ("0", f.one("SELECT count(*) FROM item WHERE parent_id = 7"));
    EXPECT_EQ("0", f.one("SELECT count(*) FROM download_queue"));
    // The fixture's 5 + 3 items; the two of channel 7 had made it 10.
    EXPECT_EQ("8", f.one("SELECT count(*) FROM item"));
    EXPECT_FALSE(tools::fileExists(tools::FilePath(f.user.folder() + "/Channels/lost.channel")));
    EXPECT_TRUE(tools::fileExists(tools::FilePath(f.user.folder() + "/Purged channels/lost.channel")));
    // The table belongs in the archive2 file, so that file is queried and not the main archive.
    EXPECT_EQ("1", queryOne(archive2::getArchive2DbPath(tools::FilePath(f.user.archivePath())).str(),
                            "SELECT count(*) FROM sqlite_master WHERE name = 'new_items'"));
    EXPECT_EQ("1", f.one("SELECT count(*) FROM sqlite_master WHERE name = 'item_history_index2'"));
    // The script asked for the item hashes: they were rebuilt in the run.
    EXPECT_EQ("0", f.one("SELECT count(*) FROM item WHERE item_fingerprint LIKE 'old-%'"));
    // One row for the applied script, which is how a later run can tell that this user has had it.
    EXPECT_EQ("1", f.one("SELECT count(*) FROM upgrade_log"));
}

TEST(AdminUpgradeScript, DataFunctionsOnOldLinkMetadataAndItemTables) {
    UpgradeFixture f;
    {
        xsqlite::DatabaseConn conn{tools::FilePath(f.user.archivePath())};
        // The links are stored with seq_no 2 before 1, so the order expected below cannot come
        // from the order of the rows.
        for (
            const char* sql : {
                "CREATE TABLE feed_link ( feed_id INTEGER , seq_no INTEGER , uri TEXT , link_rel_type TEXT , "
                "link_title TEXT , media_type TEXT , size INTEGER )",
                "CREATE TABLE item_link ( item_id INTEGER , seq_no INTEGER , uri TEXT , link_rel_type TEXT , "
                "link_title TEXT , media_type TEXT , size INTEGER )",
                "CREATE TABLE feed_metadata ( feed_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER , "
                "value TEXT )",
                "CREATE TABLE item_metadata ( item_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER , "
                "value TEXT )",
                "CREATE TABLE feed_item ( feed_id INTEGER , item_id INTEGER , seq_no INTEGER )",
                "INSERT INTO feed_link VALUES ( 1 , 2 , 'http://127.0.0.1/b' , 'alternate' , '' , 'text/html' , 0 ) , "
                "( 1 , 1 , 'http://127.0.0.1/a' , '' , 'A' , '' , 1234 ) , ( 1 , 3 , '' , 'x' , 'y' , 'z' , 5 )",
                "INSERT INTO item_metadata VALUES ( 1 , 7 , NULL , 'top' )",
            }) {
            conn.exec(sql);
        }
        // Every item of feed 1, in a known order: item 258 is to be found
        // as 00 00 01 02.
        conn.exec("INSERT INTO feed_item SELECT ( SELECT feed_id FROM feed ORDER BY feed_id LIMIT 1 ) , 258 , 1");
        conn.exec("INSERT INTO feed_item SELECT ( SELECT feed_id FROM feed ORDER BY feed_id LIMIT 1 ) , 1 , 2");
    }
    // The order of the statements counts: create_link_metadata() writes the rows of feed_metadata
    // that merge_metadata() then turns into trees.
    writeScript(f.scriptPath(),
                "SELECT create_link_metadata() ;\nSELECT merge_metadata() ;\n"
                "SELECT merge_feed_item_ids() ;\n");
    testing_support::LogCapture log;
    EXPECT_EQ(0, f.run()) << log.text();

    // Links in seq_no order get groups 1 and 2; the link without uri none;
    // size 0 and empty texts give no node.
    EXPECT_EQ(
        "1|-120||1,1|30|1|http://127.0.0.1/a,1|10|1|A,1|92|1|1234,1|-120||2,1|30|2|http://127.0.0.1/b,"
        "1|15|2|alternate,1|16|2|text/html",
        f.one("SELECT group_concat(feed_id || '|' || metadata_type_id || '|' || ifnull(metadata_group_id, '') "
              "|| '|' || value) FROM ( SELECT * FROM feed_metadata ORDER BY rowid )"));
    // Each id takes four bytes, highest first, in seq_no order and not by id: 258 is 0x0102 and
    // gives 00000102, then 1 gives 00000001.
    EXPECT_EQ("0000010200000001", f.one("SELECT hex(feed_items) FROM feed ORDER BY feed_id LIMIT 1"));
    // The fixture's other feed has no rows in feed_item and keeps NULL, not an empty blob.
    EXPECT_EQ("1", f.one("SELECT count(*) FROM feed WHERE feed_items IS NULL AND feed_id <> "
                         "( SELECT feed_id FROM feed ORDER BY feed_id LIMIT 1 )"));

    // The feed's two link groups, each with its members; item 1 holds its
    // one value; an item without rows an empty root.
    const std::string firstFeed = f.one("SELECT feed_id FROM feed ORDER BY feed_id LIMIT 1");
    // Turns the hex text back into bytes, two digits at a time, unpacks them and loads the tree.
    // Asking for hex() lets a blob with zero bytes pass through a text result unharmed.
    const auto tree = [&](const std::string& sql) {
        const std::string hex = f.one(sql);
        std::vector<uint8_t> blob, raw;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            blob.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        EXPECT_TRUE(archive::decompressBlob(blob.data(), blob.size(), raw)) << sql;
        return archive::loadMetadataBlob(raw.data(), raw.size());
    };
    // A row with a negative type opens a group. The row -120 with value 1 becomes a node with id
    // 120, and the rows whose metadata_group_id is 1 become its children.
    auto feedTree = tree("SELECT hex(metadata) FROM feed WHERE feed_id = " + firstFeed);
    ASSERT_TRUE(feedTree && feedTree->asGroup());
    ASSERT_EQ(2u, feedTree->asGroup()->children().size());
    for (size_t g = 0; g < 2; ++g) {
        const archive::MetadataNode* link = feedTree->asGroup()->children()[g];
        ASSERT_TRUE(link->asGroup());
        EXPECT_EQ(120, link->getId());
        // Three children each, though of different kinds: the first link has uri, title and size
        // 1234, the second uri, relation and media type.
        EXPECT_EQ(3u, link->asGroup()->children().size()) << g;
    }
    // Item 2 has no metadata rows, yet it must get a blob that loads as a group without children,
    // not NULL.
    for (const auto& [item, values] : {std::pair<int, size_t>{1, 1}, {2, 0}}) {
        const std::string hex = f.one("SELECT hex(metadata) FROM item WHERE item_id = " + std::to_string(item));
        ASSERT_FALSE(hex.empty()) << item;
        std::vector<uint8_t> blob;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            blob.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        std::vector<uint8_t> raw;
        ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), raw));
        auto tree = archive::loadMetadataBlob(raw.data(), raw.size());
        ASSERT_TRUE(tree && tree->asGroup()) << item;
        EXPECT_EQ(values, tree->asGroup()->children().size()) << item;
    }
}

// More items than the merge makes at once, their rows stored out of id
// order: every item gets the blob of its own rows, byte for byte the blob
// zlib makes of its tree (the merge's own small-blob deflater), whatever the rows' layout (each item's rows together;
// the link members after all items, as create_link_metadata leaves them,
// kept aside or, past the limit of what is kept, read item by item) and
// whether the id is the table's key; typed text values and an empty group
// are written as the tree writes them; a group that names itself, far into
// the items, fails the statement and the user's whole run.
TEST(AdminUpgradeScript, MergedMetadataOfManyItemsIsEachItemsOwn) {
    // With runs of a thousand items this makes two full runs and a third of 100, so the borders
    // between runs and a partly filled last one are covered.
    constexpr int kItems = 2100;
    enum class Layout { Together, MembersLast, MembersLastPastTheLimit, IdNotTheKey, Loop };
    for (const Layout layout :
         {Layout::Together, Layout::MembersLast, Layout::MembersLastPastTheLimit, Layout::IdNotTheKey, Layout::Loop}) {
        SCOPED_TRACE(static_cast<int>(layout));
        UpgradeFixture f;
        {
            xsqlite::DatabaseConn conn{tools::FilePath(f.user.archivePath())};
            // Replaced by a table with just the columns the merge needs, so that the layout of its
            // key can be varied.
            conn.exec("DROP TABLE item");
            if (layout == Layout::IdNotTheKey) {
                // Here item_id is an ordinary column. As the items go in from 2100 downwards,
                // rowid 1 holds item 2100, and a merge that took the rowid for the id would give
                // items the wrong blobs.
                conn.exec("CREATE TABLE item ( item_id INTEGER , parent_id INTEGER , metadata BLOB )");
                conn.exec("CREATE UNIQUE INDEX item_by_id ON item ( item_id )");
            } else {
                conn.exec("CREATE TABLE item ( item_id INTEGER PRIMARY KEY , parent_id INTEGER , metadata BLOB )");
            }
            conn.exec(
                "CREATE TABLE item_metadata ( item_id INTEGER , metadata_type_id INTEGER , metadata_group_id "
                "INTEGER , value TEXT )");
            conn.exec("CREATE INDEX item_metadata_index ON item_metadata ( item_id , metadata_group_id )");
            conn.exec(
                "CREATE TABLE feed_metadata ( feed_id INTEGER , metadata_type_id INTEGER , metadata_group_id "
                "INTEGER , value TEXT )");
            // One transaction for the more than ten thousand inserts; a commit for each would make
            // the test very slow.
            conn.exec("BEGIN");
            const bool membersLast = layout == Layout::MembersLast || layout == Layout::MembersLastPastTheLimit;
            // Each item's group carries the item's own id as its number, so a member that strays
            // into another item would show up in the comparison.
            const auto member = [&conn](const std::string& n) {
                conn.exec("INSERT INTO item_metadata VALUES ( " + n + " , 30 , " + n + " , 'http://127.0.0.1/" + n +
                          "' )");
            };
            for (int id = kItems; id >= 1; --id) {
                const std::string n = std::to_string(id);
                // The member before its group and the title.
                conn.exec("INSERT INTO item VALUES ( " + n + " , 1 , NULL )");
                if (!membersLast) member(n);
                conn.exec("INSERT INTO item_metadata VALUES ( " + n + " , 10 , NULL , 'Title " + n + "' )");
                conn.exec("INSERT INTO item_metadata VALUES ( " + n + " , -120 , NULL , '" + n + "' )");
                // A typed text value (0xFF, the type, the text, and what
                // follows a zero byte, which is not read) and a group
                // numbered 0, kept empty.
                conn.exec("INSERT INTO item_metadata VALUES ( " + n +
                          " , 16 , NULL , CAST ( X'FF03746578742F68746D6C00787878' AS TEXT ) )");
                conn.exec("INSERT INTO item_metadata VALUES ( " + n + " , -7 , NULL , '0' )");
            }
            // Puts every member row behind all the other rows, far from the item that it belongs
            // to.
            if (membersLast)
                for (int id = 1; id <= kItems; ++id) member(std::to_string(id));
            // The row lies in group 1700 and also opens group 1700, so following it down never
            // ends. Item 1700 comes in the second thousand, when blobs of the first may already
            // have been stored and have to be undone.
            if (layout == Layout::Loop) conn.exec("INSERT INTO item_metadata VALUES ( 1700 , -5 , 1700 , '1700' )");
            conn.exec("COMMIT");
        }
        writeScript(f.scriptPath(), "SELECT merge_metadata() ;\n");
        testing_support::LogCapture log;
        if (layout == Layout::Loop) {
            EXPECT_EQ(1, f.run());
            EXPECT_NE(log.text().find("nest too deep"), std::string::npos) << log.text();
            EXPECT_EQ("0", f.one("SELECT count(*) FROM item WHERE metadata IS NOT NULL"));
            continue;
        }
        if (layout == Layout::MembersLastPastTheLimit) admin::setMetadataStagingLimit(4096);
        const int errors = f.run();
        // Put back before any assertion, since a failing ASSERT leaves the test at once and the
        // small limit would then apply to the tests that follow.
        admin::setMetadataStagingLimit(0);
        EXPECT_EQ(0, errors) << log.text();
        const std::vector<std::string> stored =
            queryRows(f.user.archivePath(), "SELECT hex(metadata) FROM item ORDER BY item_id");
        ASSERT_EQ(static_cast<size_t>(kItems), stored.size());
        for (int id = 1; id <= kItems; ++id) {
            const std::string n = std::to_string(id);
            // The expected tree, its top nodes in the order in which their rows were inserted: 10,
            // 120, 16 and 7. The member of 120 was stored before its group in some layouts, which
            // must make no difference.
            archive::MetadataGroup root(0);
            tools::TextVal title, url;
            archive::decodeTextVal("Title " + n, title);
            archive::decodeTextVal("http://127.0.0.1/" + n, url);
            root.addValue(10, title);
            root.addGroup(120)->addValue(30, url);
            tools::TextVal type;
            // The length is given because the text holds a zero byte: 2 + 9 + 1 + 3 = 15. Without
            // it the string would end at "text/html", and the part to be ignored would not be
            // tested.
            archive::decodeTextVal(std::string("\xFF\x03text/html\0xxx", 15), type);
            root.addValue(16, type);
            root.addGroup(7);
            std::vector<uint8_t> bytes;
            root.serialize(bytes);
            const std::vector<uint8_t> blob = testing_support::zlibStoredBlob(bytes);
            // Upper case, as SQLite's hex() writes it.
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string hex;
            for (uint8_t b : blob) hex += std::string{kHex[b >> 4], kHex[b & 15]};
            ASSERT_EQ(hex, stored[static_cast<size_t>(id - 1)]) << id;
        }
    }
}

// The functions that hand the merge its rows and its blobs to its updates
// answer only the merge itself.
TEST(AdminUpgradeScript, TheMergesOwnHelperFunctionsAreNotForScripts) {
    // Called plainly, inside a query over the real item table, and without arguments, so the
    // refusal cannot depend on the arguments or the place of the call.
    for (const char* script : {
             "SELECT rivno_merged_metadata( 1 , 1 ) ;\n",
             "SELECT rivno_metadata_scan( 1 , 1 ) ;\n",
             "SELECT count(*) FROM item WHERE rivno_metadata_scan( NULL , item_id ) ;\n",
             "SELECT rivno_metadata_scan() ;\n",
         }) {
        UpgradeFixture f;
        writeScript(f.scriptPath(), script);
        testing_support::LogCapture log;
        EXPECT_EQ(1, f.run()) << script;
        EXPECT_NE(log.text().find("belongs to merge_metadata()"), std::string::npos) << log.text();
    }
}

// An id that is no unsigned 32-bit number, in the table or in its
// metadata rows, fails the merge as reading it fails elsewhere, and the
// user's archive stays as it was.
TEST(AdminUpgradeScript, AnIdPastThirtyTwoBitsFailsTheMerge) {
    // The limits are chosen so that cutting to 32 bits would hide the error: 4294967296 would
    // become 0, 4294967297 would become item 1, and -1 would become 4294967295.
    for (const char* row : {
             "INSERT INTO item ( item_id , parent_id ) VALUES ( 4294967296 , 1 )",
             "INSERT INTO item_metadata VALUES ( 4294967297 , 10 , NULL , 'far' )",
             "INSERT INTO item_metadata VALUES ( -1 , 10 , NULL , 'below' )",
         }) {
        UpgradeFixture f;
        {
            xsqlite::DatabaseConn conn{tools::FilePath(f.user.archivePath())};
            conn.exec(
                "CREATE TABLE feed_metadata ( feed_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER "
                ", value TEXT )");
            conn.exec(
                "CREATE TABLE item_metadata ( item_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER "
                ", value TEXT )");
            conn.exec("CREATE INDEX item_metadata_index ON item_metadata ( item_id , metadata_group_id )");
            // Every ordinary item gets a title, so that the merge has valid work beside the one
            // bad row.
            conn.exec("INSERT INTO item_metadata SELECT item_id , 10 , NULL , 'Title' FROM item");
            conn.exec(row);
        }
        // Taken after the bad row is in place, so that the comparison at the end shows only what
        // the run did.
        const std::string before = f.one("SELECT group_concat( hex( metadata ) ) FROM item");
        writeScript(f.scriptPath(), "SELECT merge_metadata() ;\n");
        testing_support::LogCapture log;
        EXPECT_EQ(1, f.run()) << row;
        EXPECT_NE(log.text().find("overflow"), std::string::npos) << log.text();
        EXPECT_EQ(before, f.one("SELECT group_concat( hex( metadata ) ) FROM item")) << row;
    }
}

// The journal mode the archive's file is in, read without changing it
// (every archive connection would set its log again).
std::string journalModeOnDisk(const std::string& path) {
    sqlite3* db = nullptr;
    std::string mode;
    // Read-only, so that this look cannot change the mode it reports.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    // Outside the branch, since sqlite3_open_v2() normally hands out a handle even when it fails,
    // and that handle has to be closed too.
    sqlite3_close(db);
    return mode;
}

// A run killed in the middle of the merge, after a cache of a few pages
// has spilled some of its updates into the log, leaves the archive as it
// was; the next run merges it whole.
TEST(AdminUpgradeScript, AMergeKilledHalfWayLeavesTheArchiveAsItWas) {
    constexpr int kItems = 3000;
    UpgradeFixture f;
    {
        xsqlite::DatabaseConn conn{tools::FilePath(f.user.archivePath())};
        conn.exec("DROP TABLE item");
        conn.exec("CREATE TABLE item ( item_id INTEGER PRIMARY KEY , parent_id INTEGER , metadata BLOB )");
        conn.exec(
            "CREATE TABLE item_metadata ( item_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER , "
            "value TEXT )");
        conn.exec("CREATE INDEX item_metadata_index ON item_metadata ( item_id , metadata_group_id )");
        conn.exec(
            "CREATE TABLE feed_metadata ( feed_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER , "
            "value TEXT )");
        // A recursive query counts from 1 to 3000, so all the items go in with a single statement.
        conn.exec("WITH RECURSIVE n ( i ) AS ( SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kItems) + " ) INSERT INTO item SELECT i , 1 , NULL FROM n");
        conn.exec("INSERT INTO item_metadata SELECT item_id , 10 , NULL , 'Title ' || item_id FROM item");
    }
    // A positive cache_size is a number of pages. With only eight, changed pages have to leave
    // memory before the transaction commits.
    TestUser::writeFile(f.user.archivePath() + ".pragma", "PRAGMA cache_size = 8\n");
    writeScript(f.scriptPath(), "SELECT merge_metadata() ;\n");
    // The run happens in a child process, because SIGKILL cannot be caught: no destructor and no
    // rollback runs, and what is on disk is all that is left.
    const testing_support::ChildOutcome outcome = testing_support::runInChildKilledAfter(
        [&] {
            struct KillingSink : RecordingSink {
                int seen = 0;
                void subProgress(int position, const char* text) override {
                    // Two runs of a thousand items are stored by now.
                    if (++seen == 70) ::raise(SIGKILL);
                    RecordingSink::subProgress(position, text);
                }
            } sink;
            // Changes only the child's copy of the page. The second run, in the parent, still
            // reports to the fixture's own sink.
            f.t.page.sink = &sink;
            f.run();
            return 0;
        },
        std::chrono::microseconds(-1));
    // If the child had finished, the checks below would be looking at a completed merge.
    ASSERT_FALSE(outcome.exitedZero) << "the child ran to its end";
    // The first open after the kill. SQLite ignores changes in the log that no commit follows, so
    // the pages spilled by the child must not show.
    EXPECT_EQ("ok", f.one("PRAGMA integrity_check"));
    EXPECT_EQ("0", f.one("SELECT count(*) FROM item WHERE metadata IS NOT NULL"));
    EXPECT_EQ("0", f.one("SELECT count(*) FROM sqlite_master WHERE name = 'upgrade_log'"));

    testing_support::LogCapture log;
    // Nothing has to be prepared again: the script is still in its place and the parent's page is
    // still pending.
    EXPECT_EQ(0, f.run()) << log.text();
    EXPECT_EQ(std::to_string(kItems), f.one("SELECT count(*) FROM item WHERE metadata IS NOT NULL"));
    // An item near the end, from the last thousand, which the killed run had not stored.
    const std::string hex = f.one("SELECT hex(metadata) FROM item WHERE item_id = 2999");
    std::vector<uint8_t> blob, raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        blob.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_TRUE(archive::decompressBlob(blob.data(), blob.size(), raw));
    auto tree = archive::loadMetadataBlob(raw.data(), raw.size());
    ASSERT_TRUE(tree && tree->asGroup());
    ASSERT_EQ(1u, tree->asGroup()->children().size());
    EXPECT_EQ("wal", journalModeOnDisk(f.user.archivePath()));
}

TEST(AdminUpgradeScript, AFailingOrCutOffScriptLeavesTheUserAsHeWasAndTheScriptInPlace) {
    const struct {
        const char* name;
        const char* script;
        const char* logged;
    } cases[] = {
        {"failing statement",
         "CREATE TABLE t1 ( a ) ;\nINSERT INTO t1 VALUES ( 1 ) ;\nSELECT set_version_strings( '9.9' ) ;\n"
         "INSERT INTO no_such_table VALUES ( 1 ) ;\nCREATE TABLE t2 ( a ) ;\n",
         "no such table: no_such_table"},
        {"half-written script", "CREATE TABLE t1 ( a ) ;\nINSERT INTO t1 VALUES ( 1 ) ;\nINSERT INTO t1 VAL",
         "syntax error"},
    };
    for (const auto& c : cases) {
        UpgradeFixture f;
        writeScript(f.scriptPath(), c.script);
        testing_support::LogCapture log;
        EXPECT_EQ(1, f.run()) << c.name;
        EXPECT_EQ(kErrorsText, f.finalText()) << c.name;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << log.text();
        EXPECT_NE(log.text().find("- Abandoning the upgrade for reader."), std::string::npos) << c.name;
        // t1 was made before the failure and has to be undone, t2 stands after it and must not be
        // reached, and the script must not be recorded as applied.
        EXPECT_EQ("0", f.one("SELECT count(*) FROM sqlite_master WHERE name IN ( 't1' , 't2' , 'upgrade_log' )"))
            << c.name;
        EXPECT_EQ("3.4", f.version()) << c.name;  // the fixture's own
        EXPECT_TRUE(tools::fileExists(tools::FilePath(f.scriptPath()))) << c.name;
        EXPECT_TRUE(f.t.page.upgradePending) << c.name;
    }
}

TEST(AdminUpgradeScript, ASecondRunOfTheSameScriptIsPassedOver) {
    UpgradeFixture f;
    const std::string script = "-- @FROM_VERSION = 3.3\n\nCREATE TABLE t1 ( a ) ;\nINSERT INTO t1 VALUES ( 1 ) ;\n";
    writeScript(f.scriptPath(), script);
    EXPECT_EQ(0, f.run());
    ASSERT_FALSE(tools::fileExists(tools::FilePath(f.scriptPath())));
    // The value comes from the header line of the script.
    EXPECT_EQ("3.3", f.one("SELECT from_version FROM upgrade_log"));

    writeScript(f.scriptPath(), script);
    // The first run removed the script and cleared this flag, so both are set up again by hand.
    f.t.page.upgradePending = true;
    testing_support::LogCapture log;
    EXPECT_EQ(0, f.run()) << log.text();  // CREATE TABLE would fail if it ran again
    EXPECT_NE(log.text().find("already applied for reader"), std::string::npos);
    // Still the single row of the first run.
    EXPECT_EQ("1", f.one("SELECT count(*) FROM t1"));
}

TEST(AdminUpgradeScript, AScriptOthersMayWriteIsRefused) {
    UpgradeFixture f;
    // Mode 0666 lets group and others write. The statement itself is valid, so the mode is the
    // only reason for a refusal.
    writeScript(f.scriptPath(), "CREATE TABLE t1 ( a ) ;\n", 0666);
    EXPECT_EQ(1, f.run());
    const auto boxes = f.t.sink.texts("box");
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(boxes[0].find("may be changed by another account"), std::string::npos) << boxes[0];
    EXPECT_EQ(kErrorsText, f.finalText());
    EXPECT_EQ("0", f.one("SELECT count(*) FROM sqlite_master WHERE name = 't1'"));
    EXPECT_TRUE(tools::fileExists(tools::FilePath(f.scriptPath())));
}

TEST(AdminUpgradeScript, TheFunctionsCannotBeReachedFromTheUsersDatabase) {
    // A trigger and a view that a user's database could carry; the delete
    // triggers of the schema still reach the two harmless functions.
    const struct {
        const char* setup;
        const char* script;
    } cases[] = {
        {"CREATE TRIGGER sneaky AFTER INSERT ON t4 BEGIN SELECT set_version_strings( '6.6' ) ; END",
         "INSERT INTO t4 VALUES ( 1 ) ;\n"},
        {"CREATE VIEW sneaky AS SELECT purge_inactive_content() AS x", "SELECT * FROM sneaky ;\n"},
    };
    for (const auto& c : cases) {
        UpgradeFixture f;
        {
            xsqlite::DatabaseConn conn{tools::FilePath(f.user.archivePath())};
            conn.exec("CREATE TABLE t4 ( a )");
            // Works although this connection does not know the functions, because SQLite looks up
            // the names in a trigger or view only when it is used.
            conn.exec(c.setup);
        }
        writeScript(f.scriptPath(), c.script);
        testing_support::LogCapture log;
        EXPECT_EQ(1, f.run()) << c.setup;
        // SQLite's own message for a function that may be called from a statement but not from a
        // trigger or view.
        EXPECT_NE(log.text().find("unsafe use of"), std::string::npos) << log.text();
        EXPECT_EQ("3.4", f.version());
        EXPECT_EQ("5", f.one("SELECT count(*) FROM item WHERE parent_id = 1"));
    }

    UpgradeFixture f;
    // The counterpart: this delete fires the schema's own triggers, and the bar on functions must
    // not break them.
    writeScript(f.scriptPath(), "DELETE FROM item WHERE parent_id = 2 ;\n");
    testing_support::LogCapture log;
    EXPECT_EQ(0, f.run()) << log.text();
    EXPECT_EQ("0", f.one("SELECT count(*) FROM item WHERE parent_id = 2"));
}

TEST(AdminUpgradeScript, ArgumentsOfAnotherTypeAreLoggedAndCounted) {
    UpgradeFixture f;
    writeScript(f.scriptPath(),
                "SELECT set_version_strings( 5 ) ;\nSELECT delete_channel_config_key( 'Config' , NULL ) ;\n"
                "SELECT snooze( 'x' ) ;\nSELECT rename_channel_config_key( 'a' , 'b' , x'00' ) ;\n"
                "SELECT set_version_strings( \"word\" ) ;\nSELECT snooze( 0 ) ;\nCREATE TABLE t1 ( a ) ;\n");
    testing_support::LogCapture log;
    // Four of the six calls have an argument of the wrong type. The quoted word and snooze( 0 )
    // are accepted.
    EXPECT_EQ(4, f.run());
    const std::string text = log.text();
    // The number at the end is SQLite's code for the type that was passed: 1 integer, 3 text, 4
    // blob, 5 NULL.
    for (const char* line :
         {"Invalid type for set_version_strings() argument #1: 1",
          "Invalid type for delete_channel_config_key() argument #2: 5", "Invalid type for snooze() argument #1: 3",
          "Invalid type for rename_channel_config_key() argument #3: 4"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // The statements themselves succeeded: their changes stand, the
    // double-quoted word was taken as text, and the script stays.
    EXPECT_EQ(std::string::npos, text.find("- ERROR:"));
    EXPECT_EQ("1", f.one("SELECT count(*) FROM sqlite_master WHERE name = 't1'"));
    EXPECT_EQ("word", f.version());
    EXPECT_EQ(kErrorsText, f.finalText());
    EXPECT_TRUE(tools::fileExists(tools::FilePath(f.scriptPath())));
}

TEST(AdminUpgradeScript, ChannelFileFunctions) {
    UpgradeFixture f;
    const std::string channel = f.user.folder() + "/Channels/ch1.channel";
    TestUser::writeFile(channel,
                        "[Config]\nLocalChannelId=1\nRssChannelUrl=http://localhost:2605//plugins/x?a=1\n"
                        "Old=v\nReport={:USER-OUTPUT:}\\Reports\\today.html\n[Gone]\nk=1\n");
    // The same kind of address but with port 2606, so it must not be taken for the application's
    // own server.
    const std::string other = f.user.folder() + "/Channels/ch2.channel";
    TestUser::writeFile(other, "[Config]\nLocalChannelId=2\nRssChannelUrl=http://localhost:2606/x\n");
    writeScript(f.scriptPath(),
                "SELECT force_update_all_channels() ;\nSELECT delete_channel_config_section( 'Gone' ) ;\n"
                "SELECT rename_channel_config_key( 'Config' , 'Old' , 'New' ) ;\n"
                "SELECT upgrade_app_plugin_channel_feed_urls() ;\nSELECT upgrade_user_output_dir() ;\n"
                "SELECT upgrade_user_output_dir() ;\n");
    testing_support::LogCapture log;
    EXPECT_EQ(0, f.run()) << log.text();
    config::IniFileStore store;
    store.load(tools::FilePath(channel));
    // The default of -1 tells a missing key from a stored 0.
    EXPECT_EQ(0, store.getInt("Settings", "ForceUpdate", -1));
    EXPECT_EQ(nullptr, store.findSection("Gone"));
    EXPECT_EQ("v", store.getString("Config", "New", std::string()));
    EXPECT_FALSE(store.hasKey("Config", "Old"));
    // The host and port are replaced, the doubled slash becomes one, and the query stays as it
    // was.
    EXPECT_EQ("http://{%APP-PLUGIN-SERVER%}/plugins/x?a=1", store.getString("Config", "RssChannelUrl", std::string()));
    // Moved down once, though the step ran twice.
    EXPECT_EQ("{:USER-OUTPUT:}\\Rivno\\Reports\\today.html", store.getString("Config", "Report", std::string()));
    config::IniFileStore second;
    second.load(tools::FilePath(other));
    EXPECT_EQ("http://localhost:2606/x", second.getString("Config", "RssChannelUrl", std::string()));
}

TEST(AdminUpgradeScript, PurgeWithoutAnyChannelIdIsRefused) {
    UpgradeFixture f;
    toOldSchema(f.user);
    // Channel files that were not read as they should: none has an id.
    for (const char* name : {"ch1", "ch2"})
        TestUser::writeFile(f.user.folder() + "/Channels/" + name + ".channel", "[Config]\nPreferredDisplayName=x\n");
    writeScript(f.scriptPath(), "SELECT purge_inactive_content() ;\n");
    testing_support::LogCapture log;
    // If the purge took every row whose channel has no file, an empty list of ids would cost the
    // user all eight items. It has to stop with an error instead.
    EXPECT_EQ(1, f.run());
    EXPECT_NE(log.text().find("has a channel id, but the archive holds content: nothing is purged."), std::string::npos)
        << log.text();
    EXPECT_EQ("8", f.one("SELECT count(*) FROM item"));
    EXPECT_TRUE(tools::fileExists(tools::FilePath(f.user.folder() + "/Channels/ch1.channel")));
    // The refusal comes before any channel file is put aside.
    EXPECT_FALSE(std::filesystem::exists(f.user.folder() + "/Purged channels"));
}

TEST(AdminUpgradeScript, ConfigurationFunctions) {
    UpgradeFixture f;
    const std::string configPath = f.user.folder() + "/config.ini";
    // The hook section's line is indented and its name holds slashes, as does the value below it;
    // only the name may be converted.
    TestUser::writeFile(configPath,
                        "[System]\nVersion=3.3\n[Search]\nSearchIndexUpdatesWindowType=2\n"
                        "[User Tool 1]\nType=0\nUrlTemplate=http://127.0.0.1/search?q={%SELTEXT%}\n"
                        "[User Tool 2]\nType=1\nCommand=/usr/bin/true\n"
                        "[User Tool 3]\nType=0\nUrlTemplate=http://127.0.0.1/mine?q={%URL%}\n"
                        "  [channel hook global settings: C:/Hooks/a.hook]\nPath=C:/Hooks/a.hook\n");
    f.user.profile().getUserConfigStore()->load(tools::FilePath(configPath));
    writeScript(f.scriptPath(),
                "SELECT upgrade_for_config_stores() ;\nSELECT upgrade_for_sendto() ;\n"
                "SELECT upgrade_search_index_updates_window_type() ;\nSELECT upgrade_for_relative_paths() ;\n");
    testing_support::LogCapture log;
    EXPECT_EQ(0, f.run()) << log.text();
    // The raw text is checked here, so that the section line is seen exactly as it was written.
    const std::string text = readFile(configPath);
    // The section line's "/" became "\"; the key's value kept its own.
    EXPECT_NE(text.find("[channel hook global settings: C:\\Hooks\\a.hook]"), std::string::npos) << text;
    EXPECT_NE(text.find("Path=C:/Hooks/a.hook"), std::string::npos) << text;
    config::IniFileStore config;
    config.load(tools::FilePath(configPath));
    // A window type that is already set is left alone.
    EXPECT_EQ(2, config.getInt("Search", "SearchIndexUpdatesWindowType", 0));
    // No template is known as built in: the tools keep their order and keys.
    EXPECT_EQ("http://127.0.0.1/search?q={%SELTEXT%}", config.getString("User Tool 1", "UrlTemplate", std::string()));
    EXPECT_EQ("/usr/bin/true", config.getString("User Tool 2", "Command", std::string()));
    EXPECT_EQ(0, config.getInt("User Tool 3", "Type", -1));
}

TEST(AdminUpgradeScript, TheSettingsAreCopiedBeforeTheScriptChangesThem) {
    UpgradeFixture f;
    const std::string channel = f.user.folder() + "/Channels/ch1.channel";
    const std::string before = readFile(channel);
    writeScript(f.scriptPath(), "SELECT force_update_all_channels() ;\nSELECT set_version_strings( '3.5' ) ;\n");
    EXPECT_EQ(0, f.run());
    // If the script had left the channel file alone, the comparison with the copy below would
    // prove nothing.
    ASSERT_NE(readFile(channel), before);
    std::string copy;
    // rfind() with position 0 can match only at the start of the name. The rest of the folder's
    // name is not fixed, so it is found by its prefix.
    for (const auto& entry : std::filesystem::directory_iterator(f.user.folder()))
        if (entry.path().filename().string().rfind("Upgrade backup ", 0) == 0) copy = entry.path().string();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(before, readFile(copy + "/Channels/ch1.channel"));
    // The copy still has the old version 3.4, while the live file has the 3.5 that the script set.
    EXPECT_NE(readFile(copy + "/config.ini").find("Version=3.4"), std::string::npos);
    EXPECT_EQ("3.5", f.version());
}
