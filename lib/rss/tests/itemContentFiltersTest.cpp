/*
 * Checks how regular-expression filters rewrite the text of feed items, from a single filter up to
 * the chain of channel, user and downloaded lists. A filter is first held against the address of
 * the item's feed, then its matches are replaced in place, and the result tells whether the text
 * changed. The user and downloaded lists and the indicator belong to the whole process and are
 * installed through setters, which is why the tests share a fixture that clears them. Further
 * tests cover the numbered keys a list is stored under, and the last two run setters against
 * readers on other threads.
 */
#include "rss/itemContentFilters.h"

#include "config/store.h"
#include "misc/threadSafety.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using rss::ItemContentFilter;
using rss::ItemContentFilters;
using rss::ItemContentFilterTarget;

// The fields are the item's id, title and address and then the address of its feed. A filter's
// target is compared with the last one, not with the item's own address.
const ItemContentFilterTarget kItem{"42", "A title", "http://example.org/item/1", "http://example.org/feed.xml"};

// Without a target address the filter is not bound to one feed, so it applies to kItem as well.
ItemContentFilter filter(const std::string& name, const std::string& regExp, const std::string& replaceText,
                         const std::string& targetFeedUrl = "") {
    return ItemContentFilter{name, "id-" + name, regExp, replaceText, targetFeedUrl};
}

// The search goes on one character behind each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The global lists and the indicator are process-wide: every test leaves
// them empty.
class ItemContentFiltersTest : public ::testing::Test {
protected:
    void TearDown() override {
        rss::setItemContentFilters(ItemContentFilters());
        rss::setDownloadedItemContentFilters(ItemContentFilters());
        rss::setFilteredContentIndicator("");
    }
};

TEST_F(ItemContentFiltersTest, OneFilterReplacesMatchesOfItsFeed) {
    struct Case {
        const char* name;
        ItemContentFilter filter;
        std::string indicator;
        std::string text;
        bool changed;
        std::string expected;
    };
    // The result depends on the text, not on matches: replacing b by b reports no change. The lazy
    // .*? keeps the two ad blocks apart, so the b between them survives. Replacement text is
    // literal, with no group references. An expression that doesn't compile and a text that isn't
    // UTF-8 both leave the text whole and report no change.
    const Case cases[] = {
        {"every match replaced", filter("ads", "<div class=\"ad\">.*?</div>", ""), "",
         "a<div class=\"ad\">x</div>b<div class=\"ad\">y</div>c", true, "abc"},
        {"replacement taken literally", filter("lit", "(b+)", "[$1\\0]"), "", "abbbc", true, "a[$1\\0]c"},
        {"indicator where content went", filter("ind", "secret", ""), "<i>[filtered]</i>", "a secret b", true,
         "a <i>[filtered]</i> b"},
        {"no match", filter("none", "zzz", "y"), "", "abc", false, "abc"},
        {"replacing a match by itself is no change", filter("same", "b", "b"), "", "abc", false, "abc"},
        {"empty expression does nothing", filter("empty", "", "y"), "", "abc", false, "abc"},
        {"empty text", filter("any", ".*", "y"), "", "", false, ""},
        {"case matters in the expression", filter("case", "ABC", "x"), "", "abc", false, "abc"},
        {"inline option for case", filter("nocase", "(?i)ABC", "x"), "", "abc", true, "x"},
        {"UTF-8 text", filter("utf8", "ü+", "u"), "", "Müüller", true, "Muller"},
        {"target feed matches ignoring case", filter("feed", "b", "x", "HTTP://EXAMPLE.ORG/feed.xml"), "", "abc", true,
         "axc"},
        {"target feed prefix", filter("prefix", "b", "x", "http://example.org/*"), "", "abc", true, "axc"},
        {"other feed", filter("other", "b", "x", "http://example.org/other.xml"), "", "abc", false, "abc"},
        {"prefix of another site", filter("site", "b", "x", "http://example.com/*"), "", "abc", false, "abc"},
        {"invalid expression leaves the text", filter("bad", "(unclosed", "x"), "", "a(unclosed", false, "a(unclosed"},
        {"invalid UTF-8 text is left alone", filter("bytes", "b", "x"), "", std::string("a\xff\xfe b"), false,
         std::string("a\xff\xfe b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, also when empty, so that an indicator from one case doesn't show up
        // in the next.
        rss::setFilteredContentIndicator(c.indicator);
        std::string text = c.text;
        EXPECT_EQ(c.changed, rss::applyItemContentFilter(c.filter, kItem, text));
        EXPECT_EQ(c.expected, text);
    }
}

TEST_F(ItemContentFiltersTest, ProblemsAreLogged) {
    // The capture has to exist before the filters run, since it is what collects their messages.
    testing_support::LogCapture log("ItemContentFilterProcessing");
    std::string text = "abc";
    rss::applyItemContentFilter(filter("other", "b", "x", "http://example.org/other.xml"), kItem, text);
    rss::applyItemContentFilter(filter("bad", "([a-", "x"), kItem, text);
    std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("- ItemContentFilter failed the URL check: http://example.org/other.xml"))
        << logged;
    EXPECT_NE(std::string::npos, logged.find("Invalid ItemContentFilter regexp: ([a-")) << logged;
}

TEST_F(ItemContentFiltersTest, EmptyListsChangeNothingAndLogNoFilter) {
    testing_support::LogCapture log("ItemContentFilterProcessing");
    ItemContentFilters channel;
    std::string description = "<p>text</p>";
    // An empty channel list and a null pointer are treated alike. Each call still logs its heading
    // for the item once, which gives the two counted below.
    EXPECT_FALSE(rss::filterItemDescription(&channel, kItem, description));
    EXPECT_FALSE(rss::filterItemDescription(nullptr, kItem, description));
    EXPECT_EQ("<p>text</p>", description);
    std::string logged = log.text();
    EXPECT_EQ(0u, count(logged, "Checking ItemContentFilter: "));
    EXPECT_EQ(2u, count(logged, "Checking ItemContentFilter's for itemId=42: A title (http://example.org/item/1)"))
        << logged;
}

TEST_F(ItemContentFiltersTest, EveryFilterIsCheckedInListOrder) {
    ItemContentFilters user;
    // The text goes from a to b to c, which works only in this order. The third filter matches
    // nothing but is still checked, so three checks are logged.
    user.filters = {filter("first", "a", "b"), filter("second", "b", "c"), filter("third", "zzz", "")};
    rss::setItemContentFilters(user);
    testing_support::LogCapture log("ItemContentFilterProcessing");
    std::string description = "a";
    EXPECT_TRUE(rss::filterItemDescription(nullptr, kItem, description));
    EXPECT_EQ("c", description);  // each filter sees what the one before left
    std::string logged = log.text();
    EXPECT_EQ(3u, count(logged, "Checking ItemContentFilter: "));
    size_t first = logged.find("Checking ItemContentFilter: first");
    size_t second = logged.find("Checking ItemContentFilter: second");
    size_t third = logged.find("Checking ItemContentFilter: third");
    // Testing the third position is enough. npos is the largest size_t, so a missing first or
    // second message makes one of the comparisons below fail.
    ASSERT_NE(std::string::npos, third) << logged;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(ItemContentFiltersTest, ChannelThenUserThenDownloadedLists) {
    ItemContentFilters channel, user, downloaded;
    channel.filters = {filter("channel", "1", "2")};
    user.filters = {filter("user", "2", "3")};
    // Each filter matches only what the stage before it wrote, so 1 becomes 2, 3 and then 4 in
    // list order. If the filter named off ran as well, the text would end as x5x.
    downloaded.filters = {filter("downloaded", "3", "4"), filter("off", "4", "5")};
    downloaded.filterNames = {"off"};  // switched off
    rss::setItemContentFilters(user);
    rss::setDownloadedItemContentFilters(downloaded);
    EXPECT_EQ(user, rss::getItemContentFilters());
    EXPECT_EQ(downloaded, rss::getDownloadedItemContentFilters());

    std::string description = "x1x";
    EXPECT_TRUE(rss::filterItemDescription(&channel, kItem, description));
    EXPECT_EQ("x4x", description);

    // Changing the caller's list later does not reach the installed copy.
    user.filters.clear();
    // Starting from 2, the installed user filter has to make the 3 that the downloaded filter
    // turns into 4. If clearing the caller's list reached the installed one, the text would stay
    // 2.
    description = "2";
    EXPECT_TRUE(rss::filterItemDescription(nullptr, kItem, description));
    EXPECT_EQ("4", description);
}

TEST_F(ItemContentFiltersTest, StoredFormRoundTrips) {
    config::MemoryStore store;
    config::StoreSection* section = store.getSection("Global Item Content Filters");
    // This key shares the section but is no part of the list, so saving has to leave it alone.
    section->setVal("ShowFilteredContentIndicator", "1");
    section->setVal("Name-7", "stale");  // from an older, longer list

    ItemContentFilters list;
    list.filters = {ItemContentFilter{"Ads", "ads-1", "<div class=\"ad\">.*?</div>", "", ""},
                    ItemContentFilter{"Tracker", "t", "<img[^>]+pixel[^>]*>", "[x]", "http://example.org/*"}};
    // Both names share the single Disabled value, so the bar and the backslash in the second one
    // must come back unchanged and must not split it.
    list.filterNames = {"Tracker", "a|b\\c"};
    list.save(*section);

    std::vector<std::string> keys;
    section->getKeyNames(keys);
    // Filters are numbered from 1 and empty fields keep their keys, as ReplaceText-1 and
    // TargetFeedUrl-1 show. Name-7 has to be gone, or the next load would bring back a filter that
    // is no longer in the list.
    const std::vector<std::string> expectedKeys = {
        "Disabled",        "Id-1",           "Id-2",          "Name-1",        "Name-2",
        "RegExp-1",        "RegExp-2",       "ReplaceText-1", "ReplaceText-2", "ShowFilteredContentIndicator",
        "TargetFeedUrl-1", "TargetFeedUrl-2"};
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(expectedKeys, sorted);
    EXPECT_EQ("<img[^>]+pixel[^>]*>", section->getVal("RegExp-2", false, ""));

    ItemContentFilters loaded;
    // The list starts with a filter in it to show that load replaces the contents and doesn't add
    // to them.
    loaded.filters = {filter("old", "x", "y")};
    loaded.load(*section);
    EXPECT_EQ(list, loaded);

    // An empty list leaves no filter keys and no switched-off names.
    ItemContentFilters().save(*section);
    keys.clear();
    section->getKeyNames(keys);
    EXPECT_EQ(std::vector<std::string>{"ShowFilteredContentIndicator"}, keys);
}

TEST_F(ItemContentFiltersTest, LoadClosesGapsInTheNumbering) {
    config::MemoryStore store;
    config::StoreSection* section = store.getSection("Item Content Filters");
    // The numbers give the order, not the order of writing. They compare as numbers, so 1, 3 and
    // 12 land at 0, 1 and 2, whereas sorting them as text would put 12 before 3.
    section->setVal("Name-3", "third");
    section->setVal("RegExp-3", "c");
    section->setVal("Name-1", "first");
    section->setVal("RegExp-1", "a");
    section->setVal("RegExp-12", "l");  // a filter without a name still loads
    section->setVal("Name-x", "not a filter");
    section->setVal("Name-", "not a filter either");
    ItemContentFilters list;
    list.load(*section);
    ASSERT_EQ(3u, list.filters.size());
    EXPECT_EQ("first", list.filters[0].name);
    EXPECT_EQ("third", list.filters[1].name);
    EXPECT_EQ("", list.filters[2].name);
    EXPECT_EQ("l", list.filters[2].regExp);
    EXPECT_TRUE(list.filterNames.empty());
}

TEST_F(ItemContentFiltersTest, ReplacingAListWaitsForReaders) {
    ItemContentFilters user;
    user.filters = {filter("one", "a", "b")};
    std::atomic<bool> replaced{false};
    // Declared outside the block so that it can be joined after the shared lock is gone. Joining
    // while the lock is held would wait forever for a writer that is itself waiting.
    std::thread writer;
    {
        CThreadSafetyExSharedLock reading(&rss::itemContentFiltersLock());
        writer = std::thread([&] {
            rss::setItemContentFilters(user);
            replaced = true;
        });
        // Gives the writer time to reach the lock. If it starts late, replaced is still false, so
        // a slow machine can't make the check below fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(replaced.load());
    }
    writer.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_EQ(user, rss::getItemContentFilters());
}

TEST_F(ItemContentFiltersTest, ReadersAndWritersRunTogether) {
    ItemContentFilters a, b;
    a.filters = {filter("a", "x", "a")};
    b.filters = {filter("b", "x", "b"), filter("b2", "q", "r")};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!done.load()) {
                std::string text = "x";
                rss::filterItemDescription(nullptr, kItem, text);
                // These are the only results possible. x is seen before the first list is
                // installed, and after that either user list turns it into a or b, which the
                // downloaded list then leaves alone. Anything else would come from a list read
                // while it was being replaced.
                if (text != "x" && text != "a" && text != "b") ++bad;
            }
        });
    for (int i = 0; i < 100; ++i) {
        // The two lists are swapped in separate calls, so a reader may meet a new user list with
        // an old downloaded one. Those mixtures give the same permitted results.
        rss::setItemContentFilters(i % 2 ? a : b);
        rss::setDownloadedItemContentFilters(i % 2 ? b : ItemContentFilters());
    }
    // The readers loop until this is set, so it has to come before the joins.
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(0, bad.load());
}

}  // namespace
