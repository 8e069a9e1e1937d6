/*
 * Writes interval lists to an in-memory store and reads them back, comparing the text form on both
 * sides. Automatic saving is on in the saving test, so the number of saves can be counted.
 */
#include "config/store.h"
#include "tools/timeIntervals.h"

#include <gtest/gtest.h>

namespace {

using tools::TimeIntervals;

TEST(TimeIntervalsStore, SavesTheStoredFormWithADeferredSave) {
    config::MemoryStore store;
    store.setAutoSave(true);
    TimeIntervals intervals{TimeIntervals::Empty{}};
    intervals.addInterval(0, 3600);
    intervals.addInterval(79200, 0);
    intervals.save(store, "Channels", "BlackoutTimes");
    EXPECT_EQ(store.getString("Channels", "BlackoutTimes", "missing"), "0-3600,79200-0");
    // The two addInterval calls touch the object alone; the store changes once, in save.
    EXPECT_EQ(store.saveCount(), 1);

    TimeIntervals empty{TimeIntervals::Empty{}};
    empty.save(store, "Channels", "Other");
    EXPECT_EQ(store.getString("Channels", "Other", "missing"), "");
}

TEST(TimeIntervalsStore, LoadReadsTheKeyOrTheDefault) {
    config::MemoryStore store;
    struct Case {
        const char* stored;  // null: the key is absent
        const char* expected;
    };
    // Reading stops at the first fault and keeps what came before it: "100-200;300-400" gives
    // 100-200, while "100" holds no complete interval and gives none. A key that is present but
    // empty does not fall back to the default.
    const Case cases[] = {
        {nullptr, "10800-14400"},  // the default text
        {"0-0", "0-0"},
        {"10800-14400,junk", "10800-14400"},
        {"abc", ""},
        {"", ""},
        {"100", ""},
        {"100-200;300-400", "100-200"},
    };
    for (const Case& c : cases) {
        if (c.stored)
            store.setString("Channels", "BlackoutTimes", c.stored);
        else
            store.deleteKey("Channels", "BlackoutTimes");
        TimeIntervals intervals;
        intervals.load(store, "Channels", "BlackoutTimes", "10800-14400");
        EXPECT_EQ(intervals.storedText(), c.expected) << (c.stored ? c.stored : "(absent)");
    }

    // A missing section gives the default and is not created.
    TimeIntervals intervals{TimeIntervals::Empty{}};
    intervals.load(store, "No Such Section", "Key", "3600-0");
    EXPECT_EQ(intervals.storedText(), "3600-0");
    EXPECT_EQ(store.findSection("No Such Section"), nullptr);
}

}  // namespace
