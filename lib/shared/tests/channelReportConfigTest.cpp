/*
 * Checks how a report definition is read from and written to a store section, and how its output
 * path is worked out. Most tests put raw values in a memory store, load a definition and compare
 * its getters; the round trip also saves to the same section and loads again. The output test
 * calls resolveChannelReportOutputPath, which leaves its result in the report itself, and finally
 * deletes the temporary file that came from an empty output name.
 */
#include "shared/channelReportConfig.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "config/store.h"
#include "shared/channelFolders.h"
#include "shared/channelReportDestination.h"
#include "tools/channelFolderTree.h"

namespace shared {
namespace {

constexpr const char* kReportSection = "Channel Report Config 1";

TEST(ChannelReportConfigTest, DefaultsOfNewAndLoadedDefinitions) {
    ChannelReportConfig fresh;
    EXPECT_TRUE(fresh.getShowResults());
    EXPECT_EQ(fresh.getFeedItemDescriptionFormat(), 1);
    EXPECT_TRUE(fresh.getRecurseIntoChannelFolder());
    EXPECT_EQ(fresh.getMaxFeedItemsToInclude(), -1);

    // A key missing from the section does not keep the value of a new definition: show results
    // goes from true to false and the description format from 1 to 0. The GUID is not stored
    // either, so load has to supply one.
    config::MemoryStore store;
    store.setVal(kReportSection, "ReportName", "Daily");
    ChannelReportConfig loaded;
    ASSERT_TRUE(loaded.load(store, kReportSection));
    EXPECT_FALSE(loaded.getShowResults());
    EXPECT_EQ(loaded.getFeedItemDescriptionFormat(), 0);
    EXPECT_FALSE(loaded.getGuid().empty());

    config::MemoryStore unnamed;
    // An empty report name makes load return false, even though the section exists and holds
    // another key.
    unnamed.setVal(kReportSection, "ReportName", "");
    unnamed.setVal(kReportSection, "DataSource", "1");
    EXPECT_FALSE(ChannelReportConfig().load(unnamed, kReportSection));
}

TEST(ChannelReportConfigTest, CodedValuesOutOfRange) {
    struct Case {
        const char* key;
        const char* stored;
        // A pointer to the getter lets one loop check different settings.
        int32_t (ChannelReportConfig::*get)() const;
        int32_t expected;
    };
    // Codes out of range become 0 and are not moved to the nearest valid one: DataSource 7 and 999
    // both give 0, while 2 is kept. ItemSortOrder accepts -1 but not 2.
    const Case cases[] = {
        {"DataSource", "999", &ChannelReportConfig::getDataSource, 0},
        {"DataSource", "7", &ChannelReportConfig::getDataSource, 0},
        {"DataSource", "2", &ChannelReportConfig::getDataSource, 2},
        {"FeedItemControl", "4", &ChannelReportConfig::getFeedItemControl, 0},
        {"FeedItemControl", "2", &ChannelReportConfig::getFeedItemControl, 2},
        {"ItemSortOrder", "2", &ChannelReportConfig::getItemSortOrder, 0},
        {"ItemSortOrder", "-1", &ChannelReportConfig::getItemSortOrder, -1},
        {"FeedItemDescriptionFormat", "4", &ChannelReportConfig::getFeedItemDescriptionFormat, 0},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        // Each case needs a name, since load refuses a report whose name is empty.
        store.setVal(kReportSection, "ReportName", "R");
        store.setVal(kReportSection, c.key, c.stored);
        ChannelReportConfig report;
        ASSERT_TRUE(report.load(store, kReportSection));
        EXPECT_EQ((report.*c.get)(), c.expected) << c.key << "=" << c.stored;
    }
}

TEST(ChannelReportConfigTest, TemplateParametersAndRoundTrip) {
    config::MemoryStore store;
    store.setVal(kReportSection, "ReportName", "R");
    store.setVal(kReportSection, "TemplateParam-1", "TITLE");
    // The first line is the parameter's name and the rest its value, here "A" with the lines B and
    // C. "TITLE" above has no line break and so gets an empty value.
    store.setVal(kReportSection, "TemplateParam-2", "A\nB\nC");
    // Number 3 is missing, so reading stops after number 2 and this parameter is not loaded.
    store.setVal(kReportSection, "TemplateParam-4", "LOST");
    store.setVal(kReportSection, "Ftp_Type", "1");
    ChannelReportConfig report;
    ASSERT_TRUE(report.load(store, kReportSection));
    ASSERT_EQ(report.getTemplateParams().size(), 2u);
    EXPECT_EQ(report.getTemplateParams()[0].first, "TITLE");
    EXPECT_EQ(report.getTemplateParams()[0].second.text(), "");
    EXPECT_EQ(report.getTemplateParams()[1].first, "A");
    tools::TextVal expected;
    expected.parse("B\nC");
    EXPECT_EQ(report.getTemplateParams()[1].second.text(), expected.text());

    // 2 to the power of 33 does not fit in 32 bits, so the time survives only if it stays 64 bits
    // wide both ways.
    report.setLastUpdateTime(int64_t{1} << 33);
    report.setChannelFolderGuids({"{b}", "{a}"});
    report.setTemplateParams({{"ONLY", tools::TextVal("v", tools::textValHtml)}});
    report.setFeedItemIds({1, 2, 3});
    report.save(store, kReportSection);
    // One parameter replaces two, so save has to remove the second key; left behind, it would be
    // read again after number 1.
    EXPECT_FALSE(store.hasKey(kReportSection, "TemplateParam-2"));
    // The ids were given as b, a and are written in sorted order.
    EXPECT_EQ(store.getString(kReportSection, "ChannelFolderGuids", ""), "{a} {b}");
    EXPECT_EQ(store.getString(kReportSection, "Ftp_Type", ""), "1") << "delivery settings are carried along";

    ChannelReportConfig again;
    ASSERT_TRUE(again.load(store, kReportSection));
    EXPECT_EQ(again.getLastUpdateTime(), int64_t{1} << 33);
    EXPECT_EQ(again.getChannelFolderGuids(), (std::set<std::string>{"{a}", "{b}"}));
    ASSERT_EQ(again.getTemplateParams().size(), 1u);
    EXPECT_EQ(again.getTemplateParams()[0].second.type(), tools::textValHtml);
    ChannelReportConfig copy(report);
    // A copy keeps the definition, such as its name, but not the feed item ids.
    EXPECT_TRUE(copy.getFeedItemIds().empty());
    EXPECT_EQ(copy.getName(), "R");
}

TEST(ChannelReportConfigTest, FeedItemControlNames) {
    const char* names[] = {"all", "new", "unread", "none"};
    for (int32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(feedItemControlName(n), names[n]);
        int32_t parsed = -1;
        EXPECT_TRUE(parseFeedItemControl(std::string(names[n]), parsed));
        EXPECT_EQ(parsed, n);
    }
    EXPECT_EQ(feedItemControlName(4), "???");
    // A failed parse must leave its output argument alone, so 9 has to survive.
    int32_t untouched = 9;
    EXPECT_FALSE(parseFeedItemControl("some", untouched));
    EXPECT_EQ(untouched, 9);
    EXPECT_TRUE(parseFeedItemControl("UNREAD", untouched));
}

TEST(ChannelReportConfigTest, OutputNamesAndTemporaryOutput) {
    const int64_t when = 1781000000;
    // The expected date is worked out in local time, like the path, so the test does not depend on
    // the machine's time zone.
    struct tm parts {};
    const time_t t = static_cast<time_t>(when);
    localtime_r(&t, &parts);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &parts);

    config::MemoryStore store;
    ChannelFolders folders;
    folders.load(store);
    tools::ChannelFolderNode* a = folders.createFolder(folders.getRootFolder(), "a]b", nullptr);
    tools::ChannelFolderNode* c = folders.createFolder(folders.getRootFolder(), "c", nullptr);

    ChannelReportConfig report;
    report.setName("Daily");
    report.setGuid("{report-1}");
    // "{gone}" matches no folder and must add nothing to the folder names in the path.
    report.setChannelFolderGuids({a->getData().first, c->getData().first, "{gone}"});
    // The set is sorted by id, and the test does not choose the ids, so either folder may come
    // first.
    const bool aFirst = a->getData().first < c->getData().first;

    report.setOutputFilename(tools::Path("/out/{%REPORT-NAME%}-{%Y%}{%m%}{%d%}.html"));
    resolveChannelReportOutputPath(report, when, &folders);
    EXPECT_EQ(report.getLastOutputPath().str(), std::string("/out/Daily-") + date + ".html");

    // The two quoteChar characters open and close each name and sepChar stands between names. A
    // closing character inside a name gets a backslash, so "a]b" becomes "[a\]b]".
    report.setOutputFilename(tools::Path("{%CHANNEL-FOLDERS% quoteChar=[] sepChar=;}"));
    resolveChannelReportOutputPath(report, when, &folders);
    EXPECT_EQ(report.getLastOutputPath().str(), aFirst ? "[a\\]b];[c]" : "[c];[a\\]b]");

    // In an output name, a template parameter overrides the built-in one of the same name: the
    // path is "Own", not "Daily".
    report.setTemplateParams({{"REPORT-NAME", tools::TextVal("Own", tools::textValText)}});
    report.setOutputFilename(tools::Path("{%REPORT-NAME%}"));
    resolveChannelReportOutputPath(report, when, &folders);
    EXPECT_EQ(report.getLastOutputPath().str(), "Own");

    // Without an output name the report gets a temporary .html file, which exists as soon as the
    // path is resolved. Resolving again 60 seconds later must give the same path, not a second
    // file.
    report.setOutputFilename(tools::Path());
    resolveChannelReportOutputPath(report, when, nullptr);
    const std::string first = report.getLastOutputPath().str();
    resolveChannelReportOutputPath(report, when + 60, nullptr);
    EXPECT_EQ(report.getLastOutputPath().str(), first);
    EXPECT_EQ(report.getLastOutputPath().ext(), ".html");
    EXPECT_TRUE(std::filesystem::exists(first));
    deleteChannelReportTempFiles();
    EXPECT_FALSE(std::filesystem::exists(first));
}

}  // namespace
}  // namespace shared
