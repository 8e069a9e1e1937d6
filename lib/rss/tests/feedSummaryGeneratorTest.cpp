#include "rss/feedSummaryGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataNode.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "templateProcessor/templateProcessor.h"
#include "testing/tempDir.h"

namespace rss {
namespace {

tools::TextVal text(const std::string& s) { return tools::TextVal(s, tools::textValText); }

// The page's value stripper: the safe HTML stripper of the program's pages.
class SafeStripper : public templateProcessor::ValueStripper {
public:
    std::string stripHtml(std::string_view html) const override { return stripper.stripHtml(html); }
    htmlStripper::SmartHtmlStripper stripper;
};

class FeedSummaryGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override { templateProcessor::loadUserDefinedGlobalParameters({}); }

    archive::Item* addItem(uint32_t id, const std::string& title, const std::string& summary,
                           const std::string& sourceUrl = {}) {
        auto item = std::make_unique<archive::Item>();
        item->setItemId(id);
        item->setUrl("http://example.test/" + std::to_string(id));
        auto metadata = std::make_unique<archive::MetadataGroup>();
        metadata->addValue(archive::kMetadataName, text(title));
        item->setMetadata(std::move(metadata));
        item->addSummary(std::make_unique<archive::ItemSummary>(summary, "text/html", ""));
        (void)sourceUrl;
        owned.push_back(std::move(item));
        items.push_back(owned.back().get());
        return items.back();
    }

    std::vector<std::unique_ptr<archive::Item>> owned;
    std::vector<archive::Item*> items;
    archive::ChannelDisplayInfo info;
};

TEST_F(FeedSummaryGeneratorTest, PageOfHostileItemsHoldsNoScript) {
    addItem(7, "First <b>bold</b> title", "<p onclick=\"steal()\">Body one<script>alert(1)</script></p>");
    addItem(8, "Second", "<a href=\"javascript:alert(2)\">link</a><img src=\"http://img.test/a.png\" onerror=\"x()\">");
    FeedSummaryGenerator generator(nullptr, info, &items,
                                   FeedSummaryGenerator::ShowItemDescription | FeedSummaryGenerator::ShowItemDetails);
    SafeStripper stripper;
    const std::string page = generator.generate(
        nullptr,
        "<html><body>{%?SHOW-ITEM-DESCRIPTION%}D{%ENDIF%}{%REPEAT% FeedItems}<div id=\"i{%ITEM-ID%}\">"
        "<h2>{%ITEM-METADATA% name!}</h2>{%ITEM-METADATA% description}</div>{%/REPEAT%}</body></html>",
        &stripper);
    EXPECT_NE(page.find("<div id=\"i7\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<div id=\"i8\">"), std::string::npos) << page;
    EXPECT_NE(page.find("Body one"), std::string::npos) << page;
    for (const char* bad : {"<script", "onclick", "onerror", "javascript:", "alert(1)"})
        EXPECT_EQ(page.find(bad), std::string::npos) << bad << " in " << page;
}

TEST_F(FeedSummaryGeneratorTest, DescriptionsOffAndItemLimit) {
    for (uint32_t id = 1; id <= 25; ++id) addItem(id, "T" + std::to_string(id), "<p>body</p>");
    FeedSummaryGenerator generator(nullptr, info, &items, 0);
    generator.setMaxItemCount(10);
    const std::string page = generator.generate(
        tools::OutputFormat::null(), "{%REPEAT% FeedItems}[{%ITEM-ID%}{%ITEM-METADATA% description}]{%/REPEAT%}",
        nullptr);
    EXPECT_EQ(page, "[1][2][3][4][5][6][7][8][9][10]");
    // Item values need a current item; after the block the last one stays.
    FeedSummaryGenerator fresh(nullptr, info, &items, 0);
    EXPECT_EQ(fresh.generate(tools::OutputFormat::null(), "{%ITEM-ID% default=none}", nullptr), "none");
    EXPECT_EQ(generator.generate(tools::OutputFormat::null(), "{%ITEM-ID% default=none}", nullptr), "10");
}

TEST_F(FeedSummaryGeneratorTest, UpdateInfoTexts) {
    struct Case {
        int items;
        int32_t total;
        int32_t errors;
        int64_t lastSuccess;
        std::string countInfo;  // "-" when not set
        std::string updatePrefix;
    };
    const Case cases[] = {
        {25, 30, 0, 1700000000, "Showing 25 of 30 items", "Last updated: "},
        {0, 1, 1, 1700000000, "Not showing the 1 item", "Last updated: "},
        {3, 3, 7, 1700000000, "", "Last updated: "},
        {0, 0, 0, 0, "-", "-"},
    };
    for (const Case& c : cases) {
        items.clear();
        for (int n = 0; n < c.items; ++n) addItem(static_cast<uint32_t>(n + 1), "t", "s");
        FeedSummaryGenerator generator(nullptr, info, &items, 0);
        const int32_t id = 42;
        generator.setUpdateInfo(0, c.lastSuccess, c.errors, c.total, &id);
        const std::string page = generator.generate(
            tools::OutputFormat::null(),
            "{%FEED-ITEM-COUNT-INFO% default=-}|{%CHANNEL-UPDATE-INFO% default=-}|{%CHANNEL-ID%}", nullptr);
        const std::string expectedStart = c.countInfo + "|" + c.updatePrefix;
        EXPECT_EQ(page.substr(0, expectedStart.size()), expectedStart) << page;
        EXPECT_EQ(page.substr(page.size() - 3), "|42") << page;
        if (c.errors == 7) {
            EXPECT_NE(page.find(" - 7 errors|"), std::string::npos) << page;
        }
        if (c.errors == 1 && c.lastSuccess) {
            EXPECT_NE(page.find(" - 1 error|"), std::string::npos) << page;
        }
    }
}

TEST_F(FeedSummaryGeneratorTest, SendToBlocksAndItemValues) {
    addItem(5, "x", "y");
    FeedSummaryGenerator generator(nullptr, info, &items, 0);
    generator.setSendToTargets({{"Mail", "m"}, {"Blog", "b"}}, {}, {{"Pad", "p1"}});
    generator.setItemStates({{5, "unread"}});
    generator.setItemImageUrls({{6, "other.gif"}});
    generator.setDefaultItemImageUrl("default.gif");
    const std::string page = generator.generate(
        tools::OutputFormat::null(),
        "{%REPEAT% SendTo}{%SENDTO-NAME%}={%SENDTO-ID%};{%/REPEAT%}|{%REPEAT% SendTo-UserDefined}u{%/REPEAT%}|"
        "{%REPEAT% SendTo-Workpads}{%SENDTO-NAME%}{%/REPEAT%}|{%SENDTO-NAME% default=none}|"
        "{%REPEAT% FeedItems}{%ITEM-STATE%},{%ITEM-IMAGE-URL%},{%OFFLINE-ITEM-URL% default=-},"
        "[{%ITEM-SOURCE-TOOLTIP%}]{%/REPEAT%}",
        nullptr);
    EXPECT_EQ(page, "Mail=m;Blog=b;||Pad|none|unread,default.gif,-,[]");
}

TEST_F(FeedSummaryGeneratorTest, DefaultItemBodiesAreDeferred) {
    addItem(42, "x", "y");
    addItem(43, "x", "y");
    testing_support::TempDir dir;
    dir.write("defaultItemBody.include", "BODY");
    dir.write("other.include", "OTHER");
    const std::string tpl =
        "{%REPEAT% FeedItems}<{%INCLUDE% defaultItemBody.include}|{%INCLUDE% other.include}>{%/REPEAT%}";

    FeedSummaryGenerator inline_(nullptr, info, &items, 0);
    EXPECT_EQ(inline_.generate(tools::OutputFormat::null(), tpl, nullptr, dir.path()), "<BODY|OTHER><BODY|OTHER>");

    std::map<uint32_t, AsyncItemBody> bodies;
    FeedSummaryGenerator deferred(nullptr, info, &items, 0);
    deferred.setAsyncItemBodies(&bodies);
    const std::string page = deferred.generate(tools::OutputFormat::null(), tpl, nullptr, dir.path());
    EXPECT_NE(page.find("async-item-42"), std::string::npos) << page;
    EXPECT_EQ(page.find("BODY"), std::string::npos) << page;
    EXPECT_NE(page.find("OTHER"), std::string::npos) << page;
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[43].placeholder, "async-item-43");
    EXPECT_EQ(bodies[43].includeFile.fname() + bodies[43].includeFile.ext(), "defaultItemBody.include");
}

}  // namespace
}  // namespace rss
