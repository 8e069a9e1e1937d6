/*
 * Checks how the MessageLog section of a settings store switches message groups and shapes the
 * lines of a log. The three static groups are shared by the tests, so a test forces a group on
 * before a load that must turn it off. The flag test builds a new store, log and stream for each
 * case and fixes the clock and thread id, so whole lines can be compared.
 */
#include "config/messageLogSettings.h"
#include "config/store.h"
#include "xlog/messageLog.h"

#include <gtest/gtest.h>

#include <sstream>

static MessageGroup channelEvents("ChannelEvents");
static MessageGroup sqliteTrace("SqliteTrace");
static MessageGroup startup("Startup");

TEST(MessageLogSettings, SectionSwitchesExactlyTheNamedGroups) {
    config::MemoryStore store;
    MessageGroup::setEnabled(startup, true);  // on before: must go off
    store.setVal("MessageLog", "ChannelEvents", "1");
    // The key is in lower case while the group is SqliteTrace, so the match has to ignore case.
    store.setVal("MessageLog", "sqlitetrace", "1");
    store.setVal("MessageLog", "_EnableThreadIds", "1");
    store.setVal("MessageLog", "NoSuchGroup", "1");
    xlog::loadMessageGroupSettings(store);
    EXPECT_TRUE(channelEvents.enabled());
    EXPECT_TRUE(sqliteTrace.enabled());
    EXPECT_FALSE(startup.enabled());
}

TEST(MessageLogSettings, NonNumbersAndMissingSectionMeanOff) {
    config::MemoryStore store;
    store.setVal("MessageLog", "ChannelEvents", "yes");
    MessageGroup::setEnabled(channelEvents, true);
    xlog::loadMessageGroupSettings(store);
    EXPECT_FALSE(channelEvents.enabled());

    config::MemoryStore empty;
    MessageGroup::setEnabled(sqliteTrace, true);
    xlog::loadMessageGroupSettings(empty);
    EXPECT_FALSE(sqliteTrace.enabled());
}

TEST(MessageLogSettings, FlagsShapeTheMainProgramsLines) {
    struct Case {
        const char *highPrecision, *threadIds;
        std::string expected;
    } cases[] = {
        {"0", "0", "02:06:44 | text\n"},
        {"1", "1", "02:06:44[123456] <00000f3c> | text\n"},
        {nullptr, nullptr, "02:06:44 | text\n"},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        // A null leaves the key out of the store, which must give the same line as "0".
        if (c.highPrecision) store.setVal("MessageLog", "_HighPrecisionTimestamps", c.highPrecision);
        if (c.threadIds) store.setVal("MessageLog", "_EnableThreadIds", c.threadIds);
        std::ostringstream unused, file;
        CMessageLog log(unused);
        log.setClock([] { return LogClockReading{2026, 11, 14, 2, 6, 44, 123456}; });
        log.setThreadIdSource([] { return uint32_t{0xf3c}; });
        xlog::loadMessageLogFlags(store, log, file);
        log << "text" << std::endl;
        EXPECT_EQ(file.str(), c.expected);
        // The load points the log at file, so the stream given to its constructor stays empty.
        EXPECT_EQ(unused.str(), "");
    }
}
