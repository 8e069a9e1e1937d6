// Download events: descriptions, hook request keys, clones and dispatch.

#include "download/downloadEvents.h"

#include "config/store.h"
#include "download/downloadManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// Exercises download events by themselves, with no manager and no network: they are built by hand,
// streamed to text, saved as config keys, cloned and handed to a listener. The helper captures
// what the stream operator writes, so the expectations fix the exact text form, which the
// manager's tests compare against too. Saved keys are read back from an in-memory store. The last
// test destroys an event before it uses the clone, then checks that a listener overriding one
// callback counts that kind alone.
std::string described(const download::Event& event) {
    std::ostringstream out;
    out << event;
    return out.str();
}

TEST(DownloadEventsTest, Descriptions) {
    EXPECT_EQ(described(download::InfoMsgEvent(1, "hello", "d")), "[InfoMsg:hello]");
    EXPECT_EQ(described(download::ErrorEvent(1, "bad", "d", true)), "[Error:bad]");
    EXPECT_EQ(described(download::DownloadBeginEvent(1, net::Url("http://h/a"))), "[DownloadBegin:<http://h/a>]");
    EXPECT_EQ(described(download::DownloadEndEvent(1, net::Url("http://h/a"), tools::FilePath("/d/a"), 1, 2, 3)),
              "[DownloadEnd:<http://h/a>:{/d/a}]");
    EXPECT_EQ(described(download::DownloadCleanupEvent(1, net::Url("http://h/a"), tools::FilePath("/d/a"), 1)),
              "[DownloadCleanup:<http://h/a>:{/d/a}]");
}

TEST(DownloadEventsTest, HookRequestKeys) {
    config::MemoryStore store;
    // The item id 0x80000001 has its top bit set: a pass through a signed 32-bit type would save
    // it as a negative number instead of 2147483649.
    download::DownloadEndEvent end(1, net::Url("http://h/a"), tools::FilePath("/d/a"), 1, 0x80000001u, 3);
    end.save(*store.getSection("End"));
    EXPECT_EQ(store.getString("End", "Url", ""), "http://h/a");
    EXPECT_EQ(store.getString("End", "SaveFilename", ""), "/d/a");
    EXPECT_EQ(store.getString("End", "ItemId", ""), "2147483649");
    download::DownloadCleanupEvent cleanup(1, net::Url("http://h/b"), tools::FilePath("/d/b"), 1);
    {
        config::WriteLockedStoreSection section(store, "Cleanup");
        cleanup.save(section);
    }
    std::vector<std::string> keys;
    store.getKeyNames("Cleanup", keys);
    // Sorted because the test does not rely on the order of the key names. The exact list also
    // proves that a cleanup event saves no ItemId.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"SaveFilename", "Url"}));
}

TEST(DownloadEventsTest, ClonesAreIndependentAndListenersHearOnlyTheirKind) {
    std::unique_ptr<download::Event> clone;
    {
        // The scope ends the original's life, so the checks below would fail on a clone that still
        // pointed into it. The four numbers all differ, so that a swap of time, parent, item and
        // row id shows.
        download::DownloadEndEvent end(9, net::Url("http://h/a"), tools::FilePath("/d/a"), 4, 5, 6);
        clone = end.clone();
    }
    const auto& copy = dynamic_cast<const download::DownloadEndEvent&>(*clone);
    EXPECT_EQ(copy.getUrl().toString(), "http://h/a");
    EXPECT_EQ(copy.getSaveFilename().str(), "/d/a");
    download::DownloadedFileInfo info = download::DownloadedFileInfo::fromDownloadEndEvent(copy);
    EXPECT_EQ(info.rowId, 6u);
    EXPECT_EQ(info.downloadTime, 9);
    EXPECT_EQ(info.parentId, 4u);
    EXPECT_EQ(info.itemId, 5u);

    struct EndOnly : download::EventListener {
        int ends = 0;
        void onDownloadEnd(const download::DownloadEndEvent&) override { ++ends; }
    } listener;
    listener.onEvent(*clone);
    listener.onEvent(download::DownloadBeginEvent(1, net::Url("http://h/a")));
    listener.onEvent(download::DownloadCleanupEvent(1, net::Url("http://h/a"), tools::FilePath("/d/a"), 1));
    listener.onEvent(download::InfoMsgEvent(1, "m", ""));
    listener.onEvent(download::ErrorEvent(1, "m", "", false));
    EXPECT_EQ(listener.ends, 1);
}

}  // namespace
