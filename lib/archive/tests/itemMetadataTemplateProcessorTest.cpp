/*
 * Renders small templates against hand-built items and channels and compares the resulting text. A
 * metadata tree is built in memory and given to an item or a fake channel, a template processor is
 * set on top, and each template is run into a string. The cases cover items, paragraph stripping,
 * nested repeats and the channel's fallbacks from display settings to feed metadata. The last test
 * goes below the templates, to the cursor that selects among groups of the same name and to the
 * evaluation of a single parameter. Expected dates hold only in UTC, which the fixture sets for
 * each test.
 */
#include "archive/itemMetadataTemplateProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataCursor.h"
#include "archive/metadataNode.h"
#include "archive/tests/textValSupport.h"
#include "templateProcessor/valueFormats.h"
#include "testing/scopedTimeZone.h"

using archive::ChannelDisplayInfo;
using archive::Item;
using archive::ItemMetadataTemplateProcessor;
using archive::MetadataCursor;
using archive::MetadataGroup;
using templateProcessor::ParamArgs;
using tools::TextVal;

namespace {

using archive_test::text;

// 2024-03-05 14:07:09 UTC
constexpr int64_t kTime = 1709647629;

// The summary given here is what the description and summary parameters show later. Each category
// becomes a group of its own, so two names give two groups that can be repeated over or selected
// by position.
std::unique_ptr<Item> makeItem(uint32_t id, const std::string& title, const std::vector<std::string>& categories,
                               const std::string& summary = "<p>Body</p>") {
    auto item = std::make_unique<Item>();
    item->setItemId(id);
    item->setUrl("http://example.test/" + std::to_string(id));
    auto metadata = std::make_unique<MetadataGroup>();
    metadata->addValue(archive::kMetadataName, text(title));
    metadata->addValue(archive::kMetadataPublished, text(std::to_string(kTime)));
    MetadataGroup* author = metadata->addGroup(100);
    author->addValue(archive::kMetadataName, text("Ann Author"));
    author->addValue(31, text("ann@example.test"));
    for (const std::string& c : categories) metadata->addGroup(112)->addValue(archive::kMetadataName, text(c));
    item->setMetadata(std::move(metadata));
    item->addSummary(std::make_unique<archive::ItemSummary>(summary, "text/html", ""));
    return item;
}

// Stands in for a channel whose data a test can change between renders. The metadata is handed out
// as a clone, so a processor can keep its copy whatever the test does to the original; with none
// set the result is null.
class FakeChannel : public archive::TemplateChannel {
public:
    std::unique_ptr<MetadataGroup> metadata;
    ChannelDisplayInfo info;
    std::unique_ptr<MetadataGroup> copyLastFeedMetadata() const override {
        return metadata ? metadata->cloneGroup() : nullptr;
    }
    ChannelDisplayInfo getDisplayInfo() const override { return info; }
};

std::string render(templateProcessor::TemplateProcessor& p, const std::string& tpl,
                   templateProcessor::OutputKind kind = nullptr) {
    std::ostringstream out;
    p.run(tpl, kind, out);
    return out.str();
}

// Dates are formatted in local time and the user-defined parameters are global, so both are fixed
// here; otherwise the results would depend on the machine or on tests run before.
class ItemMetadataTemplates : public ::testing::Test {
protected:
    void SetUp() override { templateProcessor::loadUserDefinedGlobalParameters({}); }
    testing_support::ScopedTimeZone zone{"UTC"};
};

}  // namespace

TEST_F(ItemMetadataTemplates, ItemParameters) {
    auto item = makeItem(7, "Title <1>", {"tech", "news"}, "  <P>Body <b>bold</b></p>");
    ItemMetadataTemplateProcessor p(item.get(), nullptr);
    struct Case {
        const char* tpl;
        std::string expected;
    };
    // The description loses its leading blanks and paragraph tags, matched without regard to case,
    // while nostripPara and summary keep the text as stored. A group named without a field, as in
    // author, gives its name, and with two categories the first one answers. A timestamp carries
    // the caption "Published: " unless noCaption is given.
    const std::vector<Case> cases = {
        {"{%ITEM-METADATA% rivnoId}", "7"},
        {"{%ITEM-METADATA% url}", "http://example.test/7"},
        {"{%ITEM-METADATA% name!}", "Title &lt;1>"},
        {"{%ITEM-METADATA% timestamp noCaption format=DATE_TIMES}", "2024-03-05 14:07:09"},
        {"{%ITEM-METADATA% timestamp format=DATE}", "Published: 2024-03-05"},
        {"{%ITEM-METADATA% Published format=time_t}", std::to_string(kTime)},
        {"{%ITEM-METADATA% author}", "Ann Author"},
        {"{%ITEM-METADATA% author/email}", "ann@example.test"},
        {"{%ITEM-METADATA% category/name}", "tech"},
        {"{%ITEM-METADATA% description}", "Body <b>bold</b>"},
        {"{%ITEM-METADATA% description nostripPara}", "  <P>Body <b>bold</b></p>"},
        {"{%ITEM-METADATA% description format=plain}", "  Body bold"},
        {"[{%ITEM-METADATA% description format=none}]", "[]"},
        {"{%ITEM-METADATA% summary}", "  <P>Body <b>bold</b></p>"},
        // ITEM-METADATA answers for every argument while an item is current.
        {"[{%ITEM-METADATA% nosuchpath}]", "[]"},
        {"[{%ITEM-METADATA%}]", "[]"},
        {"{%?ITEM-METADATA% author/uri%}x{%ELSE%}none{%ENDIF%}", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(p, c.tpl, tools::OutputFormat::html()), c.expected) << c.tpl;
}

// A description's leading paragraph tag goes with its own closing tag, so
// the page gets no stray end tag; other paragraphs stay whole.
TEST_F(ItemMetadataTemplates, LeadingParagraphGoesWithItsClosingTag) {
    // Only a paragraph tag at the very start is removed. In "<P>a<p>b</P>" a second paragraph
    // opens before the first end tag, so that end tag belongs to the second and stays. "<param>"
    // and "<pre>" begin with the same letter but are not paragraphs, and a text with no end tag
    // loses its opening tag alone.
    const std::pair<const char*, const char*> cases[] = {
        {"<p>Salt & pepper</p>", "Salt & pepper"},
        {"<p>a</p><p>b</p>", "a<p>b</p>"},
        {"<P>a<p>b</P>", "a<p>b</P>"},
        {"<p>a<param>x</param></p>", "a<param>x</param>"},
        {"<p>a <p class=\"x\">b</p>", "a <p class=\"x\">b</p>"},
        {"<p>no end", "no end"},
        {"text</p>", "text</p>"},
        {"<pre>x</pre></p>", "<pre>x</pre></p>"},
    };
    for (const auto& [summary, expected] : cases) {
        auto item = makeItem(1, "T", {}, summary);
        ItemMetadataTemplateProcessor p(item.get(), nullptr);
        EXPECT_EQ(render(p, "{%ITEM-METADATA% description}", tools::OutputFormat::html()), expected) << summary;
        EXPECT_EQ(render(p, "{%ITEM-METADATA% description nostripPara}", tools::OutputFormat::html()), summary);
    }
}

TEST_F(ItemMetadataTemplates, RepeatOverItemsAndMetadataPaths) {
    auto a = makeItem(1, "A", {"x"});
    auto b = makeItem(2, "B", {"y", "z"});
    auto c = makeItem(3, "C", {});
    ItemMetadataTemplateProcessor p(nullptr, std::vector<Item*>{a.get(), b.get(), c.get()});
    // The outer repeat makes each item current in turn, and the inner one walks that item's
    // categories, so B gives "y|z" and C, having none, gives empty brackets. The insert text goes
    // between rounds, not after the last. Behind the loop the first item is current again, hence
    // the closing 1.
    EXPECT_EQ(render(p,
                     "{%REPEAT% FeedItems insert=,}{%REPEAT-NUMBER%}:{%ITEM-METADATA% name!}"
                     "({%REPEAT% category insert=\"|\"}{%ITEM-METADATA% category/name}{%/REPEAT%})"
                     "{%/REPEAT%};{%ITEM-METADATA% rivnoId}"),
              "1:A(x),2:B(y|z),3:C();1");
    EXPECT_EQ(p.currentItem(), a.get());
}

TEST_F(ItemMetadataTemplates, ChannelParameters) {
    FakeChannel channel;
    channel.metadata = std::make_unique<MetadataGroup>();
    channel.metadata->addValue(archive::kMetadataUrl, text("http://feed.test/rss"));
    channel.metadata->addValue(12, text("2024 Example Corp"));
    MetadataGroup* link = channel.metadata->addGroup(archive::kMetadataLink);
    link->addValue(archive::kMetadataUrl, text("http://feed.test/self"));
    link->addValue(archive::kMetadataRelation, text("self"));
    link = channel.metadata->addGroup(archive::kMetadataLink);
    link->addValue(archive::kMetadataUrl, text("http://feed.test/"));
    link->addValue(archive::kMetadataRelation, text("alternate"));
    MetadataGroup* image = channel.metadata->addGroup(110);
    image->addValue(archive::kMetadataUrl, text("http://feed.test/logo.png"));
    image->addValue(90, text("88"));

    ItemMetadataTemplateProcessor p(nullptr, &channel);
    struct Case {
        const char* tpl;
        std::string expected;
    };
    // No display settings yet, so the feed's metadata answers. With no title the name falls back
    // to the feed's URL, and the home URL is the alternate link although the self link comes
    // first. A parameter that nothing can answer stays in the output as a bare placeholder without
    // its argument, unlike an unknown path on a current item, which gives empty text.
    const std::vector<Case> noPreferences = {
        {"{%CHANNEL-METADATA% name}", "http://feed.test/rss"},
        {"{%CHANNEL-METADATA% homeUrl}", "http://feed.test/"},
        {"{%CHANNEL-METADATA% copyright!}", "Copyright 2024 Example Corp"},
        {"{%CHANNEL-METADATA% image/width}", "88"},
        {"{%CHANNEL-METADATA% image/url}", "http://feed.test/logo.png"},
        {"{%CHANNEL-METADATA% description}", "{%CHANNEL-METADATA%}"},
        {"{%ITEM-METADATA% url}", "{%ITEM-METADATA%}"},
    };
    for (const auto& c : noPreferences) EXPECT_EQ(render(p, c.tpl), c.expected) << c.tpl;

    // The settings change after p has already rendered, and the same p must show them, so they may
    // not be kept from the first run.
    channel.info.name = text("My Channel");
    channel.info.homeUrl = "http://home.test/";
    // Zero is a value that was set, not a missing one: it must win over the 88 in the metadata.
    channel.info.imageWidth = 0;
    channel.info.description = TextVal(std::string("<i>desc</i>"), tools::textValHtml);
    const std::vector<Case> preferred = {
        {"{%CHANNEL-METADATA% name}", "My Channel"},
        {"{%CHANNEL-METADATA% homeUrl}", "http://home.test/"},
        {"{%CHANNEL-METADATA% image/width}", "0"},
        {"{%CHANNEL-METADATA% description}", "<i>desc</i>"},
    };
    for (const auto& c : preferred) EXPECT_EQ(render(p, c.tpl, tools::OutputFormat::html()), c.expected) << c.tpl;

    // A copyright text that already says so stays as it is.
    channel.metadata = std::make_unique<MetadataGroup>();
    channel.metadata->addValue(12, text("(c) COPYRIGHT holder"));
    // A second processor reads the replaced tree, so the result does not depend on whether p still
    // holds the clone it was given earlier. The word is found in capitals too.
    ItemMetadataTemplateProcessor q(nullptr, &channel);
    EXPECT_EQ(render(q, "{%CHANNEL-METADATA% copyright!}"), "(c) COPYRIGHT holder");
}

TEST_F(ItemMetadataTemplates, CursorSelectionAndEval) {
    auto item = makeItem(9, "T", {"one", "two"});
    // The cursor works on the item's own tree, so the item has to outlive it.
    MetadataCursor cursor(nullptr, &item->getMetadata());
    TextVal value;
    EXPECT_FALSE(cursor.getValue("", ParamArgs(), value));
    EXPECT_FALSE(cursor.getValue("unknownName", ParamArgs(), value));
    // Positions start at 1: with two categories both 3 and 0 are refused, and 2 is the last valid
    // one.
    EXPECT_FALSE(cursor.selectIndex("category", 3));
    EXPECT_FALSE(cursor.selectIndex("category", 0));
    ASSERT_TRUE(cursor.selectIndex("category", 2));
    // The selection stays in force for later paths through the same group, so this gives "two" and
    // not the first category.
    ASSERT_TRUE(cursor.getValue("category/name", ParamArgs(), value));
    EXPECT_EQ(value.text(), "two");

    ParamArgs base(std::string_view("format=DATE"));
    // The base arguments and those in the parameter text are combined: the date format comes from
    // the base, and noCaption from the text removes "Published: ".
    ASSERT_TRUE(archive::evalItemTemplateParam(&base, *item, "timestamp noCaption", nullptr, value));
    EXPECT_EQ(value.text(), "2024-03-05");
    ASSERT_TRUE(archive::evalItemTemplateParam(nullptr, *item, "author", nullptr, value));
    EXPECT_EQ(value.text(), "Ann Author");
}
