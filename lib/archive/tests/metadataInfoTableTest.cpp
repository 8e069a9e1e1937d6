/*
 * Checks the two-way lookup between metadata names and numeric ids: built-in entries, names added
 * by module files, and the storing of those names per user. A test registers a SqliteNodeStore
 * through ShimInstalled, writes module files to a temporary directory and loads them into a
 * MetadataInfoTable, which reads the known nodes from the store and saves the set again when it
 * had to create new ones. The store has to be registered before load() is called; without one, new
 * names exist in memory only. The rest covers module errors, template blocks and the splitting of
 * node paths.
 */
#include "archive/metadataInfoTable.h"
#include "archive/sdkShim.h"

#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using archive::MetadataInfoTable;

namespace {

// One user's node store in a real SQLite database, with the table and
// statements of the per-user archive.
class SqliteNodeStore : public rss::ISdkShim {
public:
    // The database lives in memory and disappears with the object, so each store starts empty and
    // two stores behave like two separate users.
    SqliteNodeStore() : conn_(tools::FilePath(":memory:")) {
        conn_.exec(
            "CREATE TABLE user_metadata_node(   metadata_node_id    INTEGER PRIMARY KEY ,   metadata_node_name  "
            "TEXT)");
    }
    // Entries are added to the caller's map, which is not cleared first. Each call is counted so
    // that tests can tell how often the table went to the store.
    void getUserDefinedMetadataNodes(std::map<int32_t, std::string>& nodes) override {
        ++reads;
        xsqlite::PooledStatement select(conn_, "SELECT * FROM user_metadata_node");
        while (select->fetch())
            nodes[select->getColumnIntDataByName("metadata_node_id")] =
                select->getColumnStringDataByName("metadata_node_name");
    }
    // The map passed in is the complete new content, not a set of additions. Old rows are deleted
    // first, since reinserting a stored id would violate the primary key, and the transaction
    // makes the exchange a single step.
    void saveUserDefinedMetadataNodes(const std::map<int32_t, std::string>& nodes) override {
        ++saves;
        conn_.beginTransaction();
        conn_.exec("DELETE FROM user_metadata_node");
        for (const auto& [id, name] : nodes) {
            xsqlite::PooledStatement insert(conn_,
                                            "INSERT INTO user_metadata_node ( metadata_node_id , metadata_node_name "
                                            ") VALUES ( ?1 , ?2 )");
            insert->bindInt(1, id);
            insert->bindString(2, name);
            insert->exec();
        }
        conn_.commitTransaction();
    }
    std::map<int32_t, std::string> stored() {
        std::map<int32_t, std::string> nodes;
        getUserDefinedMetadataNodes(nodes);
        // Takes back the count added by the call above, so a test's own look into the store does
        // not appear as a read by the table.
        --reads;
        return nodes;
    }

    int reads = 0;
    int saves = 0;

private:
    xsqlite::DatabaseConn conn_;
};

// Keeps a shim registered for the length of a scope. It must be declared after the store it points
// to, so that it is destroyed first and no pointer to a dead store stays registered. The
// destructor sets null rather than an earlier shim, so these scopes can't be nested.
class ShimInstalled {
public:
    explicit ShimInstalled(rss::ISdkShim* shim) { rss::setSdkShim(shim); }
    ~ShimInstalled() { rss::setSdkShim(nullptr); }
};

// The section text must end with a newline, or the next header would be joined to its last line.
// The template block holds the module's name in angle brackets, so a test can recognise whose
// block it got.
std::string moduleText(const std::string& name, const std::string& itemSection) {
    return "[Config]\nName=" + name + "\n[Item Metadata]\n" + itemSection +
           "[Channel Description Template Block]\n<" + name + ">\n";
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too:
    // "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(MetadataInfoTableTest, BuiltInNamesAndIdsIgnoreCase) {
    MetadataInfoTable table;
    struct Case {
        const char* name;
        int32_t id;
    };
    const Case cases[] = {{"url", 30}, {"URL", 30}, {"name", 10}, {"rating", 993}, {"BlogRoll", 510}, {"ID", 1}};
    for (const Case& c : cases) {
        int32_t id = -1;
        EXPECT_TRUE(table.getId(c.name, id)) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
    // An unknown name must return false and leave the output argument alone, which the arbitrary
    // 77 shows.
    int32_t id = 77;
    EXPECT_FALSE(table.getId("Thumbnail", id));
    EXPECT_EQ(id, 77);
    std::string name;
    EXPECT_TRUE(table.getName(120, name));
    EXPECT_EQ(name, "Link");
    EXPECT_FALSE(table.getName(0, name));
    // Ids from 1000 upwards are for user-defined nodes, and a fresh table has none.
    EXPECT_FALSE(table.getName(1000, name));

    // The list of primary ids is an array ended by 0, here 10, 31, 30, so a reader walks it until
    // the zero. Entries without such a list have a null pointer instead, as id 10 shows.
    const archive::MetadataInfo* author = table.findById(100);
    ASSERT_TRUE(author && author->primaryIds);
    EXPECT_EQ(author->primaryIds[0], 10);
    EXPECT_EQ(author->primaryIds[1], 31);
    EXPECT_EQ(author->primaryIds[2], 30);
    EXPECT_EQ(author->primaryIds[3], 0);
    EXPECT_EQ(table.findById(20)->kind, archive::kMetadataKindDate);
    EXPECT_EQ(table.findById(90)->kind, archive::kMetadataKindNumber);
    EXPECT_FALSE(table.findById(10)->primaryIds);
}

TEST(MetadataInfoTableTest, UserDefinedEntriesComeFirstAndLaterOnesReplace) {
    MetadataInfoTable table;
    table.addUserDefinedNode(1000, "Media");
    table.addUserDefinedNode(1001, "media");  // same name, other case
    int32_t id = 0;
    EXPECT_TRUE(table.getId("MEDIA", id));
    EXPECT_EQ(id, 1001);
    std::string name;
    // The later node takes over the name, but the earlier one is still found by its id. Clearing
    // the nodes removes both directions.
    EXPECT_TRUE(table.getName(1000, name));
    EXPECT_EQ(name, "Media");
    table.clearUserDefinedNodes();
    EXPECT_FALSE(table.getName(1000, name));
    EXPECT_FALSE(table.getId("media", id));
}

TEST(MetadataInfoTableTest, FirstLoadNumbersNewNamesFrom1000AndSavesOnce) {
    testing_support::TempDir dir;
    const std::string path = dir.write("media.mm", moduleText("Media", "Thumbnail=media:thumbnail\n"
                                                                      "_MetadataGroupRoot=/Media\n"
                                                                      "Media/name=media:title\n"));
    SqliteNodeStore store;
    ShimInstalled installed(&store);
    testing_support::LogCapture log("MetadataModules");
    MetadataInfoTable table;
    table.load({tools::FilePath(path)});

    // The path parts in the module are Thumbnail, Media and name. The last is built in and gets no
    // new node. The other two are numbered alphabetically, not in file order, so Media gets 1000
    // although Thumbnail comes first in the section.
    const std::map<int32_t, std::string> expected{{1000, "Media"}, {1001, "Thumbnail"}};
    EXPECT_EQ(store.stored(), expected);
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(table.getUserDefinedNodeMap(), expected);
    int32_t id = 0;
    EXPECT_TRUE(table.getId("thumbnail", id));
    EXPECT_EQ(id, 1001);

    const std::string text = log.text();
    EXPECT_NE(text.find("Loading user-defined metadata nodes from the database..."), std::string::npos);
    EXPECT_NE(text.find("Loading metadata module: {" + path + "}"), std::string::npos);
    EXPECT_NE(text.find("Creating new metadata node: 1000 = Media"), std::string::npos);
    EXPECT_NE(text.find("Creating new metadata node: 1001 = Thumbnail"), std::string::npos);
    EXPECT_EQ(countOf(text, "Creating new metadata node: "), 2);

    ASSERT_TRUE(table.getModules());
    EXPECT_EQ(table.getModules()->size(), 1u);
    // Finding the text at position 0 means that the joined blocks begin with this module's block.
    EXPECT_EQ(table.getChannelDescriptionTemplateBlocks().find("<Media>"), 0u);
}

TEST(MetadataInfoTableTest, LaterLoadsKeepStoredIdsAndCreateOnlyUnknownNames) {
    testing_support::TempDir dir;
    SqliteNodeStore store;
    store.saveUserDefinedMetadataNodes({{1000, "Media"}, {1001, "Thumbnail"}});
    // Filling the store by hand counted as a save, so the counter is reset to cover only what the
    // table does.
    store.saves = 0;
    ShimInstalled installed(&store);

    struct Step {
        const char* module;
        std::map<int32_t, std::string> expected;
        int saves;
    };
    // The steps run on one table, and the expected saves are a running total. In the second step
    // file order is Zoom, Camera, aperture, but ids follow alphabetical order without regard to
    // case, so aperture gets 1002; sorting by character code would have put Camera first.
    const Step steps[] = {
        // "rating" is the built-in Rating; "media" reuses the stored id.
        {"media/rating=x\nMEDIA/thumbnail=y\n", {{1000, "Media"}, {1001, "Thumbnail"}}, 0},
        // Two new names, numbered above the largest stored id in order.
        {"Zoom=x\nCamera/aperture=y\n", {{1000, "Media"}, {1001, "Thumbnail"}, {1002, "aperture"},
                                          {1003, "Camera"}, {1004, "Zoom"}}, 1},
    };
    MetadataInfoTable table;
    for (const Step& step : steps) {
        const std::string path = dir.write("m.mm", moduleText("M", step.module));
        table.load({tools::FilePath(path)});
        EXPECT_EQ(store.stored(), step.expected) << step.module;
        EXPECT_EQ(store.saves, step.saves) << step.module;
    }
    EXPECT_EQ(store.reads, 1) << "the store is read on the first load only";
}

TEST(MetadataInfoTableTest, EachUserNumbersFrom1000InTheirOwnStore) {
    testing_support::TempDir dir;
    const std::string one = dir.write("one.mm", moduleText("One", "Alpha=x\n"));
    const std::string two = dir.write("two.mm", moduleText("Two", "Beta=x\nAlpha=y\n"));
    // Each block below registers one store and uses a new table, because a table reads its store
    // on the first load only. The second user's Alpha therefore gets 1000 independently of the
    // first user's, and Beta follows with 1001.
    SqliteNodeStore first, second;
    {
        ShimInstalled installed(&first);
        MetadataInfoTable table;
        table.load({tools::FilePath(one)});
    }
    {
        ShimInstalled installed(&second);
        MetadataInfoTable table;
        table.load({tools::FilePath(two)});
    }
    EXPECT_EQ(first.stored(), (std::map<int32_t, std::string>{{1000, "Alpha"}}));
    EXPECT_EQ(second.stored(), (std::map<int32_t, std::string>{{1000, "Alpha"}, {1001, "Beta"}}));
}

TEST(MetadataInfoTableTest, BadModulesAreLoggedAndSkipped) {
    testing_support::TempDir dir;
    const std::string good = dir.write("good.mm", moduleText("Good", "Extra=x\n"));
    const std::string nameless = dir.write("nameless.mm", "[Item Metadata]\nNever=x\n");
    const std::string missing = dir.file("missing.mm");
    testing_support::LogCapture log;
    MetadataInfoTable table;  // no store registered: names live in memory
    // The good module stands between two bad ones, so one failure must neither end the loading nor
    // undo it. Extra getting 1000 shows that the refused module used up no number.
    table.load({tools::FilePath(nameless), tools::FilePath(good), tools::FilePath(missing)});
    ASSERT_TRUE(table.getModules());
    ASSERT_EQ(table.getModules()->size(), 1u);
    EXPECT_EQ(table.getModules()->at(0)->getName(), "Good");
    const std::string text = log.text();
    EXPECT_NE(text.find("WARNING: Can't load metadata module: " + nameless), std::string::npos);
    EXPECT_NE(text.find("WARNING: Can't load metadata module: " + missing), std::string::npos);
    EXPECT_NE(text.find("- Missing metadata module name."), std::string::npos);
    int32_t id = 0;
    EXPECT_TRUE(table.getId("extra", id));
    EXPECT_EQ(id, 1000);
    EXPECT_FALSE(table.getId("never", id));
}

TEST(MetadataInfoTableTest, TemplateBlocksJoinInLoadOrder) {
    testing_support::TempDir dir;
    MetadataInfoTable table;
    EXPECT_EQ(table.getChannelDescriptionTemplateBlocks(), "");
    EXPECT_EQ(table.getItemDetailsTemplateBlocks(), "");
    const std::string a = dir.write("a.mm", "[Config]\nName=A\n[Item Details Template Block]\nA1\n");
    const std::string b = dir.write("b.mm", "[Config]\nName=B\n[Item Details Template Block]\nB1\n");
    // The files are passed as b, then a, so blocks joined by file name would come out in the wrong
    // order.
    table.load({tools::FilePath(b), tools::FilePath(a)});
    const std::string joined = table.getItemDetailsTemplateBlocks();
    EXPECT_NE(joined.find("B1"), std::string::npos);
    EXPECT_LT(joined.find("B1"), joined.find("A1"));
    EXPECT_EQ(table.getChannelDetailsTemplateBlocks(), "");
    table.load({});
    EXPECT_EQ(table.getItemDetailsTemplateBlocks(), "") << "a reload replaces the modules";
}

// A name followed by a slash is trimmed and dropped if blank, while the rest after the last slash
// is kept as it stands. So " a / /b/" gives "a", skips the blank part, gives "b" and ends with an
// empty name. Where no name came before, an empty rest adds nothing, as "/" shows.
TEST(SplitNodePathTest, Cases) {
    struct Case {
        const char* path;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"", {}},
        {"/", {}},
        {"Media", {"Media"}},
        {"/Media/Thumbnail", {"Media", "Thumbnail"}},
        {"media/ thumbnail ", {"media", " thumbnail "}},
        {" a / /b/", {"a", "b", ""}},
        {"//x", {"x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(archive::splitNodePath(c.path), c.names) << "'" << c.path << "'";
}

TEST(MetadataInfoTableTest, ProcessWideTableKnowsTheBuiltIns) {
    int32_t id = 0;
    EXPECT_TRUE(archive::getMetadataInfoTable().getId("Modified", id));
    EXPECT_EQ(id, 22);
    // Both calls must return the same object, so anything loaded into it would be visible to other
    // users of the table in this process.
    EXPECT_EQ(&archive::getMetadataInfoTable(), &archive::getMetadataInfoTable());
}
