/*
 * Exercises the registry of message groups: lookup by name and id, switching by list, the stream
 * form and the dump. The three static groups are shared by the tests, so their switches are reset
 * with setAllEnabled, and a group made inside a test must leave the registry when it is destroyed.
 */
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

#include <sstream>

// Registered like every module's groups: before main.
static MessageGroup syncLoad("SyncLoad");
static MessageGroup syncSave("SyncSave");
static MessageGroup jobEvents("JobEvents");

TEST(MessageGroup, StartsOffAndIsFoundByNameOrId) {
    EXPECT_FALSE(syncLoad.enabled());
    EXPECT_EQ(MessageGroup::findByName("jobevents"), &jobEvents);
    EXPECT_EQ(MessageGroup::findByName("JOBEVENTS"), &jobEvents);
    EXPECT_EQ(MessageGroup::findById(syncSave.id()), &syncSave);
    EXPECT_EQ(MessageGroup::findByName("NoSuchGroup"), nullptr);
    // Static objects of one file are built in the order of their definitions, so the ids rise in
    // that order.
    EXPECT_LT(syncLoad.id(), syncSave.id());
}

TEST(MessageGroup, DestroyedGroupLeavesTheRegistry) {
    int id;
    {
        MessageGroup temporary("TemporaryGroup");
        id = temporary.id();
        EXPECT_EQ(MessageGroup::findByName("temporarygroup"), &temporary);
    }
    EXPECT_EQ(MessageGroup::findByName("TemporaryGroup"), nullptr);
    EXPECT_EQ(MessageGroup::findById(id), nullptr);
}

TEST(MessageGroup, SetEnabledByNameLists) {
    struct Case {
        const char* list;
        bool load, save, jobs;
    } cases[] = {
        {"SyncLoad, SyncSave", true, true, false},
        {"SyncLoad,*", true, true, true},
        {"* SyncLoad", true, false, false},  // '*' not last: looked up as a name
        {";;syncsave;;", false, true, false},
        {"", false, false, false},
        {"Unknown", false, false, false},
    };
    for (const Case& c : cases) {
        // Clears what the row before switched on, since the groups outlive the loop.
        MessageGroup::setAllEnabled(false);
        MessageGroup::setEnabledByName(c.list, true);
        EXPECT_EQ(syncLoad.enabled(), c.load) << c.list;
        EXPECT_EQ(syncSave.enabled(), c.save) << c.list;
        EXPECT_EQ(jobEvents.enabled(), c.jobs) << c.list;
    }
    MessageGroup::setEnabledByName("SyncLoad", false);
    EXPECT_FALSE(syncLoad.enabled());
    EXPECT_FALSE(MessageGroup::isEnabledByName("nothing"));

    // Two modules that chose one name: the switch reaches both.
    MessageGroup twin("syncload");
    MessageGroup::setEnabledByName("SyncLoad", true);
    EXPECT_TRUE(syncLoad.enabled());
    EXPECT_TRUE(twin.enabled());
    // Leaves the shared groups off for tests that run later in the same process.
    MessageGroup::setAllEnabled(false);
}

TEST(MessageGroup, StreamForm) {
    MessageGroup::setAllEnabled(false);
    std::ostringstream os;
    os << syncLoad;
    EXPECT_EQ(os.str(), std::string(1, '[').append(std::to_string(syncLoad.id())).append(":SyncLoad:off]"));
    MessageGroup unnamed("");
    MessageGroup::setEnabled(unnamed, true);
    std::ostringstream os2;
    os2 << unnamed;
    EXPECT_EQ(os2.str(), std::string(1, '[').append(std::to_string(unnamed.id())).append(":on]"));
}

TEST(MessageGroup, DumpAllAlignsDescriptions) {
    std::ostringstream os;
    MessageGroup::dumpAll(os, "> ");
    // The longest registered name here is "SyncLoad"/"SyncSave"/"JobEvents" (9).
    EXPECT_NE(os.str().find("> SyncLoad:  \n"), std::string::npos) << os.str();
    // The name column is ten wide with its colon, plus a blank: "SyncLoad:" gets two blanks,
    // "JobEvents:" one. A longer name registered at that moment would widen the column and fail
    // both searches.
    EXPECT_NE(os.str().find("> JobEvents: \n"), std::string::npos);
}
