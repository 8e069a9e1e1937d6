/*
 * Checks which channels a channel filter lets through, using an in-memory channel whose answers
 * are plain fields. Tables of cases build a filter through its setters, hand it a channel through
 * passes and compare the outcome. The folder cases also pass a folder tree, because filter and
 * channel hold nothing but folder ids. The remaining tests compare filters with one another and
 * look up filter names, and need no channel.
 */
#include "shared/channelFilter.h"

#include <gtest/gtest.h>

#include "config/store.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "tools/channelFolderTree.h"

namespace shared {
namespace {

// A default instance is a quiet channel: no error, nothing new, nothing unviewed and filed in no
// folder. A test changes just the fields its cases turn on. The line break inside the description
// lets the text cases tell whether '.' crosses a line end.
struct FakeChannel : ChannelFilterSubject {
    bool errorMode = false;
    bool newItems = false;
    int32_t unviewed = 0;
    std::vector<std::string> folders;
    std::string url = "http://example.com/feed.xml";
    std::string name = "Example News";
    std::string description = "Daily headlines\nand more";

    bool isInErrorMode() const override { return errorMode; }
    bool hasUnviewedNewItems() const override { return newItems; }
    int32_t getUnviewedFeedItemCount() const override { return unviewed; }
    std::vector<std::string> getChannelFolderIds() const override { return folders; }
    std::string getFeedUrl() const override { return url; }
    std::string getDisplayName() const override { return name; }
    std::string getDescription() const override { return description; }
};

// The filter type keeps its default, so the text conditions decide the outcome. The first three
// flags choose the places to search, in the order URL, name, description; the last one switches
// from plain text to regular expressions.
ChannelFilter textFilter(const std::string& text, bool url, bool name, bool description, bool regExps) {
    ChannelFilter filter;
    filter.setSearchText(text);
    filter.setSearchTextInChannelUrl(url);
    filter.setSearchTextInChannelName(name);
    filter.setSearchTextInChannelDescription(description);
    filter.setUseRegExps(regExps);
    return filter;
}

TEST(ChannelFilterMatchTest, TypesInversionAndErrorMode) {
    FakeChannel quiet;
    FakeChannel unread;
    unread.unviewed = 3;
    FakeChannel fresh;
    fresh.newItems = true;
    FakeChannel broken;
    broken.errorMode = true;

    struct Case {
        int32_t type;
        bool invert;
        bool errorModePass;
        const FakeChannel* channel;
        bool expected;
    };
    // Types 0 and -1 accept the quiet channel, while -2 and the unlisted 5 reject it. Type 1 looks
    // at the new-items flag and type 2 at the unviewed count, so the fresh channel, with a count
    // of 0, passes 1 but not 2. With errorModePass set, a broken channel passes type 2 despite its
    // count of 0, but still fails type -2. Inversion applies to that result as well.
    const Case cases[] = {
        {0, false, false, &quiet, true},  {0, true, false, &quiet, false},   {-1, false, false, &quiet, true},
        {-1, true, false, &quiet, false}, {-2, false, false, &quiet, false}, {-2, false, true, &broken, false},
        {1, false, false, &quiet, false}, {1, false, false, &fresh, true},   {2, false, false, &quiet, false},
        {2, false, false, &unread, true}, {2, false, false, &fresh, false},  {2, false, true, &broken, true},
        {2, true, true, &broken, false},  {2, false, false, &broken, false}, {5, false, false, &quiet, false},
    };
    for (const Case& c : cases) {
        ChannelFilter filter;
        filter.setFilterType(c.type);
        filter.setInvertFilter(c.invert);
        EXPECT_EQ(filter.passes(*c.channel, c.errorModePass), c.expected)
            << "type " << c.type << " invert " << c.invert << " errorModePass " << c.errorModePass;
    }
    AlwaysPassChannelFilter always;
    EXPECT_TRUE(always.passes(quiet, false));
    // Inversion is honoured even by the filter that otherwise passes everything.
    always.setInvertFilter(true);
    EXPECT_FALSE(always.passes(quiet, false));
    EXPECT_FALSE(AlwaysFailChannelFilter().passes(quiet, true));
}

TEST(ChannelFilterMatchTest, TextConditions) {
    FakeChannel rss;
    FakeChannel search;
    // With an empty feed URL, a search limited to URLs has nothing to match, while "search:" is
    // still found through the name.
    search.url.clear();
    search.name = "Search: example";

    struct Case {
        ChannelFilter filter;
        const FakeChannel* channel;
        bool expected;
    };
    // Matching ignores case in both modes: "NEWS" finds "Example News" and "^daily" finds "Daily".
    // Plain text is a literal substring, so "ly h" matches across the space in "Daily headlines".
    // A pattern that does not compile, such as "[unclosed", counts as no match and raises no
    // error.
    const Case cases[] = {
        {textFilter("NEWS", false, true, false, false), &rss, true},
        {textFilter("news", false, false, false, false), &rss, false},  // no place to look
        {textFilter("example.com", true, false, false, false), &rss, true},
        {textFilter("example.com", false, true, true, false), &rss, false},
        {textFilter("example.com", true, false, false, false), &search, false},  // no feed URL
        {textFilter("search:", true, true, false, false), &search, true},
        {textFilter("headlines.and", false, false, true, true), &rss, true},  // '.' matches the line end
        {textFilter("headlines.and", false, false, true, false), &rss, false},
        {textFilter("^daily", false, false, true, true), &rss, true},
        {textFilter("ly h", false, false, true, false), &rss, true},
        {textFilter("[unclosed", true, true, true, true), &rss, false},
        {textFilter("n*s", false, true, false, false), &rss, false},  // no wildcards in plain text
    };
    for (const Case& c : cases) EXPECT_EQ(c.filter.passes(*c.channel, false), c.expected) << c.filter.getSearchText();
}

TEST(ChannelFilterMatchTest, FolderConditions) {
    config::MemoryStore store;
    ChannelFolders folders;
    folders.load(store);
    tools::ChannelFolderNode* a = folders.createFolder(folders.getRootFolder(), "A", nullptr);
    tools::ChannelFolderNode* b = folders.createFolder(folders.getRootFolder(), "B", nullptr);
    // This folder lies below A, so a channel filed here counts as being in A unless the filter
    // asks for exact folders.
    tools::ChannelFolderNode* aSub = folders.createFolder(a, "A sub", nullptr);
    const std::string idA = a->getData().first;
    const std::string idB = b->getData().first;
    const std::string idSub = aSub->getData().first;

    struct Case {
        std::vector<std::string> filedIn;
        int32_t operation;
        bool exactly;
        bool expected;
    };
    // The filter selects A and B throughout. Operation 0 needs both and operation 1 needs one of
    // them. A channel in "A sub" and B passes operation 0 because the subfolder stands for A; with
    // exactly set, A is no longer matched and the case fails. A channel in no folder, or in one
    // the tree does not know, fails operation 1.
    const Case cases[] = {
        {{idA}, 0, false, false},       {{idA, idB}, 0, false, true},   {{idSub, idB}, 0, false, true},
        {{idSub, idB}, 0, true, false}, {{idSub}, 1, false, true},      {{idSub}, 1, true, false},
        {{}, 1, false, false},          {{"unknown"}, 1, false, false},
    };
    for (const Case& c : cases) {
        ChannelFilter filter;
        filter.setChannelFolders({idA, idB}, c.operation, c.exactly);
        FakeChannel channel;
        channel.folders = c.filedIn;
        // The tree is passed because ids alone do not show that "A sub" belongs to A.
        EXPECT_EQ(filter.passes(channel, false, &folders), c.expected)
            << c.filedIn.size() << " folders, op " << c.operation << " exactly " << c.exactly;
    }

    ChannelFilter filter;
    // "gone" names no folder in the tree, so dropping unknown folders must leave A as the whole
    // selection.
    filter.setChannelFolders({idA, "gone"}, 1, false);
    filter.dropUnknownFolders(folders);
    EXPECT_EQ(filter.getChannelFolders(), (ChannelFolderGuidSet{idA}));
}

TEST(ChannelFilterMatchTest, EqualityIgnoresSearchFlagsWithoutText) {
    ChannelFilter plain;
    ChannelFilter regExps;
    regExps.setUseRegExps(true);
    // The second argument of equals says whether filter names count. While neither filter has a
    // search text, the differing regular expression flag is ignored.
    EXPECT_TRUE(plain.equals(regExps, true));
    plain.setSearchText("x");
    // Once there is a text the flag matters, but the case of the text does not: "x" and "X" are
    // equal as soon as the flags agree.
    regExps.setSearchText("X");
    EXPECT_FALSE(plain.equals(regExps, true));
    regExps.setUseRegExps(false);
    EXPECT_TRUE(plain.equals(regExps, true));
    regExps.setFilterName("other");
    EXPECT_FALSE(plain.equals(regExps, true));
    EXPECT_TRUE(plain.equals(regExps, false));
}

TEST(ChannelFilterMatchTest, NameInUse) {
    const std::vector<std::string> names = {"Unread", "Tech News"};
    // Names are compared whole and without regard to case, so "tech news" is taken while "Tech" is
    // free. They can come from a plain list or from a filter collection, and either may be null.
    EXPECT_TRUE(isChannelFilterNameInUse(&names, "tech news", nullptr));
    EXPECT_FALSE(isChannelFilterNameInUse(&names, "Tech", nullptr));
    ChannelFilters filters;
    ChannelFilter named;
    named.setFilterName("Work");
    filters.getFilters().push_back(named);
    EXPECT_TRUE(isChannelFilterNameInUse(nullptr, "WORK", &filters));
    EXPECT_FALSE(isChannelFilterNameInUse(nullptr, "Home", &filters));
}

}  // namespace
}  // namespace shared
