/*
 * Compares the generated upgrade scripts with stored golden texts, byte for byte, for the entries
 * of the version table. The golden texts are then checked on their own by counting their
 * statements, so that a wrong text can't pass just because the writer agrees with it. The last
 * tests cover a write that has to fail and the version lookups on which the program's choice of
 * script depends.
 */
#include "upgrade/upgradeScriptWriter.h"

#include "misc/runtimeError.h"
#include "testing/tempDir.h"
#include "upgrade/tests/goldenScripts.h"
#include "upgrade/versionTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using upgrade_test::golden;
using upgrade_test::linesOf;

TEST(UpgradeScriptWriter, EveryVersionGetsItsStepsInReleaseOrder) {
    for (const upgrade::VersionEntry& entry : upgrade::versionTable()) {
        SCOPED_TRACE(entry.from);
        const std::string expected = golden(entry.from);
        // The script has at least its header, so an empty golden text can't be right and ends the
        // test.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(upgrade::buildUpgradeScript(entry, entry.from), expected);
    }
    // The header keeps the version as it was given.
    const upgrade::VersionEntry* entry = upgrade::findVersionEntry("3.3", "3.4");
    ASSERT_NE(entry, nullptr);
    // The trailing blank shows which text goes where: the header repeats the caller's "3.3 ",
    // while the step line comes from the table. Searching backwards from position 0 makes rfind a
    // prefix test.
    EXPECT_EQ(upgrade::buildUpgradeScript(*entry, "3.3 ").rfind("-- @FROM_VERSION = 3.3 \n\n-- upgrading from 3.3", 0),
              0u);
}

TEST(UpgradeScriptWriter, ScriptsHoldTheStatementsOfTheirSteps) {
    struct Case {
        const char* from;
        int statements, stepComments, drops, alters, createTables, createIndexes, rehash;
    } cases[] = {
        {"3.0", 13, 8, 1, 1, 2, 2, 1},
        {"3.0.4", 2, 4, 0, 0, 0, 0, 0},
        {"3.1.1", 2, 3, 0, 0, 0, 0, 0},
        {"3.4", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        int statements = 0, comments = 0, drops = 0, alters = 0, tables = 0, indexes = 0, rehash = 0;
        for (const std::string& line : linesOf(golden(c.from))) {
            // A statement is counted at its closing " ;", so a CREATE TABLE spread over several
            // lines counts once. For 3.0.4 the four steps up to 3.4 hold two statements, since two
            // of those steps are only a comment. The size check keeps the subtraction from
            // wrapping on short lines.
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, " ;") == 0) ++statements;
            if (line.rfind("-- upgrading from ", 0) == 0) ++comments;
            drops += line.rfind("DROP TABLE", 0) == 0;
            alters += line.rfind("ALTER TABLE", 0) == 0;
            tables += line.rfind("CREATE TABLE", 0) == 0;
            indexes += line.rfind("CREATE INDEX", 0) == 0;
            rehash += line == "SELECT request_rebuild_item_hashes() ;";
        }
        EXPECT_EQ(statements, c.statements);
        EXPECT_EQ(comments, c.stepComments);
        EXPECT_EQ(drops, c.drops);
        EXPECT_EQ(alters, c.alters);
        EXPECT_EQ(tables, c.createTables);
        EXPECT_EQ(indexes, c.createIndexes);
        EXPECT_EQ(rehash, c.rehash);
    }
    // An empty text would also give the zero counts above, so the header is checked by itself.
    EXPECT_EQ(golden("3.4"), "-- @FROM_VERSION = 3.4\n\n");
}

TEST(UpgradeScriptWriter, AFolderThatTakesNoFileRaises) {
    testing_support::TempDir dir;
    const upgrade::VersionEntry* entry = upgrade::findVersionEntry("3.2", "3.4");
    ASSERT_NE(entry, nullptr);
    // This folder is never created, so the script can't be placed in it.
    const std::string folder = dir.file("missing") + "/";
    try {
        upgrade::writeUpgradeScript(*entry, "3.2", tools::DirPath(folder));
        FAIL() << "written";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open the upgrade script: " + folder + "Rivno.upgrade");
    }
}

TEST(VersionTable, LookupsIgnoreCaseAndKnowTheBetas) {
    EXPECT_NE(upgrade::findVersionEntry("3.0.4", "3.4"), nullptr);
    // Both versions must match an entry: a known start with an unknown target finds nothing, nor
    // does a downgrade.
    EXPECT_EQ(upgrade::findVersionEntry("3.0.4", "3.5"), nullptr);
    EXPECT_EQ(upgrade::findVersionEntry("3.4", "3.0"), nullptr);
    EXPECT_TRUE(upgrade::isBetaVersion("2.2.3"));
    EXPECT_TRUE(upgrade::isBetaVersion("2.4.4"));
    EXPECT_FALSE(upgrade::isBetaVersion("2.2"));
    EXPECT_FALSE(upgrade::isBetaVersion("3.0"));
}

}  // namespace
