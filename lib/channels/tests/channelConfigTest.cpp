/*
 * Exercises how feed, search and plugin channel configurations travel between a settings store and
 * their getters, and how display values supplied by a feed combine with the user's preferred ones.
 * Most tests build a store from text, load it, read the getters, save, then inspect the keys or
 * load a second object from the same store. Problems with local files come back as entries in the
 * event list given to load. Some tests change state shared by the whole process (path macros, the
 * smart subscribe table, the app plugin parameter source, the scripting engine's store) and reset
 * it as they finish, because later tests run against the same state.
 */
#include "archive/metadataNode.h"
#include "channels/channelConfig.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/scriptingEngine.h"
#include "channels/smartSubscribe.h"
#include "channels/tests/channelTestSupport.h"
#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "testing/tempDir.h"
#include "tools/displayNames.h"

#include <gtest/gtest.h>

#include <functional>

namespace channels {
namespace {

using channels_test::fakeChannel;
using channels_test::FakeServices;
using channels_test::savedText;
using channels_test::storeFrom;

// Builds by hand the metadata tree a parsed feed would give: the title at the top level, the
// image's values in a nested group. The width goes in as text, so feedHeader("Feed", 88) stores
// "88" and the configuration has to convert it. The caller owns the tree, and the image group
// lives inside it.
std::unique_ptr<archive::MetadataGroup> feedHeader(const std::string& title, int width) {
    auto header = std::make_unique<archive::MetadataGroup>();
    header->addValue(archive::kMetadataName, tools::TextVal(title, tools::textValText));
    archive::MetadataGroup* image = header->addGroup(110);
    // The same key means the feed's home page at the top level and the image address inside group
    // 110, so the group it is added to decides what it sets.
    image->addValue(archive::kMetadataUrl, tools::TextVal("http://example.org/feed.png", tools::textValText));
    image->addValue(90, tools::TextVal(std::to_string(width), tools::textValText));
    return header;
}

// Loads a stored width, then supplies a feed whose image is 88 wide, and compares the width kept
// as preferred with the one in effect. For "600" the preferred width loads as -1, the unset value,
// so 88 applies; "500" is the largest width here that is accepted and it overrides the feed.
TEST(ChannelConfigTest, PreferredImageSizeOutsideItsRangeUsesTheFeeds) {
    struct Case {
        const char* stored;
        int32_t preferred;
        int32_t effective;
    };
    // Zero is the odd one out: it is kept as a preferred value of 0, yet the effective width still
    // comes from the feed. Negative numbers, text that is no number and a number too large for 32
    // bits all end up as -1.
    const Case cases[] = {{"600", -1, 88}, {"0", 0, 88},   {"500", 500, 500}, {"-2", -1, 88},
                          {"abc", -1, 88}, {"-1", -1, 88}, {"99999999999", -1, 88}};
    for (const Case& c : cases) {
        auto store = storeFrom(std::string("[Config]\nPreferredImageWidth=") + c.stored + "\n");
        RssChannelConfig config(nullptr);
        ChannelErrorInfoList events;
        config.load(*store, events);
        // The header is destroyed at the end of this statement, so the configuration must have
        // taken what it needs by then; the getters below read the feed's width afterwards.
        config.setFeedDisplayInfo(feedHeader("Feed", 88).get());
        EXPECT_EQ(config.getPreferredDisplayInfo().imageWidth, c.preferred) << c.stored;
        EXPECT_EQ(config.getImageWidth(), c.effective) << c.stored;
    }
}

// Adds the sources of a name from weakest to strongest, checking after each step that the newest
// one wins: the URL alone, then the feed's title, then the preferred name.
TEST(ChannelConfigTest, DisplayNameFallsBackFromPreferredToFeedToUrl) {
    RssChannelConfig config(nullptr);
    config.setChannelUrl(net::Url("http://example.org/rss"), false);
    EXPECT_EQ(config.getDisplayName(0, false, -1).text(), "http://example.org/rss");
    config.setFeedDisplayInfo(feedHeader("Feed title", 10).get());
    EXPECT_EQ(config.getDisplayName(0, false, -1).text(), "Feed title");
    ChannelDisplayInfo info;
    info.displayName = tools::TextVal("Mine", tools::textValText);
    config.setPreferredInfo(info);
    // This call differs from the earlier ones in both the mode and the second argument, and the
    // name comes back inside double quotes.
    EXPECT_EQ(config.getDisplayName(tools::DisplayNameMode::shortened, true, -1).text(), "\"Mine\"");
    // A null header takes the feed's values away. No preferred image was set above, so nothing is
    // left to stand in and the image URL is empty.
    config.setFeedDisplayInfo(nullptr);
    EXPECT_EQ(config.getImageUrl().toString(), "");
}

// Setting a preferred value that matches the feed's must count as no change, otherwise the value
// would be pinned and a later change in the feed would no longer show. This test passes a channel
// instead of null so that image requests can be observed in the fake services.
TEST(ChannelConfigTest, PreferredValuesEqualToTheFeedsAreNotKept) {
    FakeServices services;
    services.localChannelId = 7;
    RssChannelConfig config(fakeChannel());
    config.setFeedDisplayInfo(feedHeader("Feed title", 10).get());

    // All three fields repeat what the header above holds: the title with the same text type, the
    // image address and the width 10.
    ChannelDisplayInfo info;
    info.displayName = tools::TextVal("Feed title", tools::textValText);
    info.imageUrl = net::Url("http://example.org/feed.png");
    info.imageWidth = 10;
    // Starts as true so that the check for false shows the call itself wrote the flag.
    bool changed = true;
    config.setPreferredInfo(info, &changed);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(services.queuedImages.empty());
    auto store = storeFrom("");
    config.save(*store);
    // The fallback "absent" differs from the expected empty string, so this tells a key written
    // with an empty value from a key left out. The width has its own unset text, "-1".
    EXPECT_EQ(store->getString("Config", "PreferredDisplayName", "absent"), "");
    EXPECT_EQ(store->getString("Config", "PreferredImageUrl", "absent"), "");
    EXPECT_EQ(store->getString("Config", "PreferredImageWidth", ""), "-1");

    // Only the image address now differs from the feed's; the name and width still match. That one
    // difference is enough to report a change and to queue exactly one image.
    info.imageUrl = net::Url("http://example.org/mine.png");
    config.setPreferredInfo(info, &changed);
    EXPECT_TRUE(changed);
    ASSERT_EQ(services.queuedImages.size(), 1u);
    EXPECT_EQ(services.queuedImages[0], "http://example.org/mine.png");
}

// The feed's display values are kept together: whichever of them a feed
// has (none, some, an HTML description, texts of any length), each reads
// back as the feed gave it, stands in for an unset preferred value, and a
// preferred value equal to it (same text and type) is not kept.
TEST(ChannelConfigTest, FeedDisplayValuesReadBackAsTheFeedGaveThem) {
    struct Case {
        const char* what;
        tools::TextVal name, description;
        std::string home, image, width, height;
    };
    // Long enough to show that the texts are not cut or limited in length when they are stored
    // together. The description gets an extra "y" so that a mix-up of the two long texts would be
    // noticed.
    const std::string longText(300, 'x');
    const Case cases[] = {
        {"all of them", tools::TextVal("Title", tools::textValText), tools::TextVal("<b>Desc</b>", tools::textValHtml),
         "http://example.org/", "http://example.org/i.png", "88", "31"},
        {"only a description", tools::TextVal(), tools::TextVal("About", tools::textValText), "", "", "", ""},
        {"only the links", tools::TextVal(), tools::TextVal(), "http://h.test/", "http://i.test/x.gif", "", "7"},
        {"long texts", tools::TextVal(longText, tools::textValHtml), tools::TextVal(longText + "y", tools::textValText),
         "http://example.org/" + longText, "", "500", ""},
        {"none", tools::TextVal(), tools::TextVal(), "", "", "", ""},
    };
    for (const Case& c : cases) {
        auto header = std::make_unique<archive::MetadataGroup>();
        // Empty fields are left out of the header altogether, so a case covers a missing key and
        // not a key with an empty value. The image group is added regardless, which makes the
        // "none" case cover an empty group too.
        if (!c.name.isEmpty()) header->addValue(archive::kMetadataName, c.name);
        if (!c.description.isEmpty()) header->addValue(11, c.description);
        if (!c.home.empty()) header->addValue(archive::kMetadataUrl, tools::TextVal(c.home, tools::textValText));
        archive::MetadataGroup* image = header->addGroup(110);
        if (!c.image.empty()) image->addValue(archive::kMetadataUrl, tools::TextVal(c.image, tools::textValText));
        if (!c.width.empty()) image->addValue(90, tools::TextVal(c.width, tools::textValText));
        if (!c.height.empty()) image->addValue(91, tools::TextVal(c.height, tools::textValText));
        RssChannelConfig config(nullptr);
        config.setChannelUrl(net::Url("http://example.org/rss"), false);
        config.setFeedDisplayInfo(header.get());

        const ChannelDisplayInfo feed = config.getFeedDisplayInfo();
        EXPECT_EQ(feed.displayName.text(), c.name.text()) << c.what;
        EXPECT_EQ(feed.displayName.type(), c.name.type()) << c.what;
        EXPECT_EQ(feed.description.text(), c.description.text()) << c.what;
        EXPECT_EQ(feed.description.type(), c.description.type()) << c.what;
        EXPECT_EQ(feed.homeUrl.toString(), c.home) << c.what;
        EXPECT_EQ(feed.imageUrl.toString(), c.image) << c.what;
        // A size the feed does not give reads as -1, not 0, since 0 is a value in its own right.
        // In the "only the links" case the width is -1 while the height is 7.
        EXPECT_EQ(feed.imageWidth, c.width.empty() ? -1 : std::stoi(c.width)) << c.what;
        EXPECT_EQ(feed.imageHeight, c.height.empty() ? -1 : std::stoi(c.height)) << c.what;
        // A single field is enough to make the feed's information count as set: a lone description
        // does so, and only the case without values is unset.
        EXPECT_EQ(feed.isUnset(), std::string(c.what) == "none") << c.what;

        // With no preferred values, the getters must give the feed's own. The name alone has a
        // further fallback, the channel URL, which three of the five cases reach.
        EXPECT_EQ(config.getDisplayName(0, false, -1).text(),
                  c.name.isEmpty() ? "http://example.org/rss" : c.name.text()) << c.what;
        EXPECT_EQ(config.getDescription().text(), c.description.text()) << c.what;
        EXPECT_EQ(config.getDescription().type(), c.description.type()) << c.what;
        EXPECT_EQ(config.getHomeUrl().toString(), c.home) << c.what;
        EXPECT_EQ(config.getImageUrl().toString(), c.image) << c.what;
        EXPECT_EQ(config.getImageWidth(), feed.imageWidth) << c.what;
        EXPECT_EQ(config.getImageHeight(), feed.imageHeight) << c.what;

        // Preferring an exact copy of the feed's values must leave nothing preferred. This holds
        // for the sparse cases too, where the unset fields of both sides match.
        ChannelDisplayInfo same = feed;
        config.setPreferredInfo(same);
        EXPECT_TRUE(config.getPreferredDisplayInfo().isUnset()) << c.what;
        // The description has the same text but another type, so it no longer equals the feed's
        // and is kept. Where the feed has no description the text is empty, and an empty value
        // stays empty whatever its type. The home URL differs by its "#mine" ending, even when the
        // feed gave none.
        ChannelDisplayInfo otherType;
        otherType.description = tools::TextVal(c.description.text(), tools::textValUnknown);
        otherType.homeUrl = net::Url(c.home + "#mine");
        config.setPreferredInfo(otherType);
        const ChannelDisplayInfo kept = config.getPreferredDisplayInfo();
        EXPECT_EQ(kept.description.isEmpty(), c.description.isEmpty()) << c.what;
        EXPECT_EQ(kept.homeUrl.toString(), c.home + "#mine") << c.what;
    }
}

// A feed or request file that is not on disk must not make the load fail; it adds a timed event
// with a message instead. Each case pairs the stored keys with the exact messages expected, in
// order.
TEST(ChannelConfigTest, MissingLocalFilesBecomeLoadEvents) {
    testing_support::TempDir dir;
    const std::string present = dir.write("feed.xml", "<rss/>");
    struct Case {
        std::string ini;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"RssChannelUrl=http://example.org/rss\n", {}},
        {"RssChannelUrl=" + dir.file("missing.xml") + "\n", {"Missing feed file: " + dir.file("missing.xml")}},
        {"RssChannelUrl=file://" + dir.file("missing.xml") + "\n",
         {"Missing feed file: " + dir.file("missing.xml")}},
        {"RssChannelUrl=" + present + "\n", {}},
        {"RssChannelUrl=http://[::1\n", {}},
        {"RssChannelUrl=\xff\xfe\x80\n", {}},
        {"SoapRequestFilename=" + dir.file("nope.soap") + "\nRssChannelUrl=http://a/\n",
         {"Missing SOAP request file: " + dir.file("nope.soap")}},
    };
    for (const Case& c : cases) {
        auto store = storeFrom("[Config]\n" + c.ini);
        RssChannelConfig config(nullptr);
        ChannelErrorInfoList events;
        config.load(*store, events);
        // Stops the test on a different count, because the loop below uses the index of an event
        // to read the expected messages.
        ASSERT_EQ(events.size(), c.messages.size()) << c.ini;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].message, c.messages[i]);
            EXPECT_GT(events[i].time, 0);
        }
    }
}

TEST(ChannelConfigTest, ChangedUrlKeepsTheOneBeforeTheFirstChange) {
    RssChannelConfig config(nullptr);
    config.setChannelUrl(net::Url("http://one/"), false);
    config.setChannelUrl(net::Url("http://two/"), true);
    config.setChannelUrl(net::Url("http://three/"), true);
    EXPECT_EQ(config.getOriginalChannelUrl().toString(), "http://one/");
    EXPECT_EQ(config.getChannelUrl().toString(), "http://three/");
}

// A path below a registered directory is stored with the macro's name in place of the directory,
// so "<dir>/req.soap" becomes "{:USER-DATA:}/req.soap", and loading turns it back into the full
// path.
TEST(ChannelConfigTest, FileKeysRoundTripWithTheUserDataMacro) {
    testing_support::TempDir dir;
    config::registerPathMacro(tools::DirPath(dir.path()), "USER-DATA");
    RssChannelConfig config(nullptr);
    config.setChannelUrl(net::Url("http://example.org/rss"), false);
    config.setSoapRequestFilename(tools::FilePath(dir.file("req.soap")));
    config.setXsltFilenames({tools::FilePath(dir.file("a.xsl")), tools::FilePath("/opt/b.xsl")});
    // The store starts with three numbered stylesheets while the configuration has two. Saving
    // must overwrite the first two and remove the third, or the reload below would count three and
    // pick up "/stale.xsl".
    auto store = storeFrom("[Config]\nXsltFilename-1=/x.xsl\nXsltFilename-2=/y.xsl\nXsltFilename-3=/stale.xsl\n");
    config.save(*store);
    EXPECT_EQ(store->getString("Config", "SoapRequestFilename", ""), "{:USER-DATA:}/req.soap");
    EXPECT_EQ(store->getString("Config", "XsltFilename-1", ""), "{:USER-DATA:}/a.xsl");

    RssChannelConfig loaded(nullptr);
    ChannelErrorInfoList events;
    loaded.load(*store, events);
    ASSERT_EQ(loaded.getXsltFilenameCount(), 2u);
    EXPECT_EQ(loaded.getXsltFilenames()[0].str(), dir.file("a.xsl"));
    EXPECT_EQ(loaded.getSoapRequestFilename().str(), dir.file("req.soap"));
    EXPECT_EQ(loaded.getChannelUrl().toString(), "http://example.org/rss");
    // The macro is needed until the reload above has expanded it. It is registered for the whole
    // process, so leaving it in place would affect the paths other tests store.
    config::clearPathMacros();
}

// The store holds the definition's ID and the parameters as one line of text, and a loaded
// configuration finds the definition again through the shared table. The check compares pointers:
// it must be the table's own entry.
TEST(ChannelConfigTest, SmartSubscribeSettingsFindTheirDefinition) {
    auto definitions = storeFrom("[S]\nID=search\nUrlTemplate=http://s/{%Q%}\n[S/ParamDef-1]\nName=Q\nType=string\n");
    SmartSubscribeTable::instance().load(tools::DirPath(), definitions.get());
    const SmartSubscribeInfo* info = SmartSubscribeTable::instance().findById("search");
    ASSERT_NE(info, nullptr);

    RssChannelConfig config(nullptr);
    // The value contains a space, "&", "=" and "%", characters that could be mistaken for
    // separators or escapes in a line such as "nosuch Q=x". R is not among the definition's
    // parameters and must still survive the round trip.
    config.setSmartSubscribeSettings(info, {{"Q", "cats & dogs=100%"}, {"R", "x"}});
    auto store = storeFrom("");
    config.save(*store);
    RssChannelConfig loaded(nullptr);
    ChannelErrorInfoList events;
    loaded.load(*store, events);
    std::map<std::string, std::string> parameters;
    EXPECT_EQ(loaded.getSmartSubscribeInfo(&parameters), info);
    const std::map<std::string, std::string> expected = {{"Q", "cats & dogs=100%"}, {"R", "x"}};
    EXPECT_EQ(parameters, expected);

    // An ID the table does not know gives a null definition, and the load itself goes through.
    auto unknown = storeFrom("[Config]\nSmartSubscribeSettings=nosuch Q=x\n");
    loaded.load(*unknown, events);
    EXPECT_EQ(loaded.getSmartSubscribeInfo(&parameters), nullptr);
    config.setSmartSubscribeSettings(nullptr, {});
    EXPECT_EQ(config.getSmartSubscribeSettings(), "");
    SmartSubscribeTable::instance().load(tools::DirPath(), nullptr);
}

// The parameters of a channel whose URL belongs to an app plugin are described by a callback and
// not by the channel file. The test follows them from the default, through a save, to a second
// load.
TEST(ChannelConfigTest, AppPluginChannelParametersUseThePluginsDefinitions) {
    setAppPluginParameterSource([](const net::Url& url, ParameterDefinitionList& definitions) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. Returning false says that the URL has no definitions here.
        if (url.toString().rfind("http://{%APP-PLUGIN-SERVER%}/", 0) != 0) return false;
        // Apart from name and default, the two differ in one flag, the sixth argument. Key sets
        // it, and its value must then not appear in the store as readable text, while Account is
        // stored as it is.
        definitions = {ParameterDefinition("Account", kParamTypeString, "guest", "", false, false, false, "", true,
                                           "", {}, false),
                       ParameterDefinition("Key", kParamTypeString, "", "", false, true, false, "", true, "", {},
                                           false)};
        return true;
    });
    auto store = storeFrom(
        "[Config]\nRssChannelUrl=http://{%APP-PLUGIN-SERVER%}/plugins/p/feed\n[ChannelParameters]\nStray=1\n");
    RssChannelConfig config(nullptr);
    ChannelErrorInfoList events;
    config.load(*store, events);
    // The file has only the unrelated "Stray", so the value is the definition's default. The
    // lookup uses a lower-case name, which shows that parameter names match regardless of case.
    EXPECT_EQ(config.getChannelParameters().at("account"), "guest");
    config.setChannelParameters({{"Account", "me"}, {"Key", "api-token-123"}});
    config.save(*store);
    EXPECT_EQ(store->getString("ChannelParameters", "Account", ""), "me");
    EXPECT_EQ(store->getString("ChannelParameters", "Key", "").find("api-token-123"), std::string::npos);
    RssChannelConfig loaded(nullptr);
    loaded.load(*store, events);
    // The check above shows only that the stored text does not contain the value; reading it back
    // shows that it can still be recovered.
    EXPECT_EQ(loaded.getChannelParameters().at("Key"), "api-token-123");
    setAppPluginParameterSource(nullptr);
}

// The values few channels set, each alone: a fresh configuration holds the
// unset value, a set one reads back and goes into the file and out again,
// and set back it leaves the file as a fresh configuration writes it. A
// file holding the key gives the value and saves it as it was; a stored
// size of 0 is a value, not "unset".
TEST(ChannelConfigTest, RarelySetValuesSaveAndLoadAsBefore) {
    using Change = std::function<void(RssChannelConfig&, bool set)>;
    using Get = std::function<std::string(const RssChannelConfig&)>;
    // Makes a Change out of a function that fills in one preferred field. With set false it passes
    // an untouched ChannelDisplayInfo, which clears the preferred values. The function pointer is
    // captured by copy, as the returned lambda is used long after this call has ended.
    auto preferred = [](void (*fill)(ChannelDisplayInfo&)) {
        return [fill](RssChannelConfig& c, bool set) {
            ChannelDisplayInfo info;
            if (set) fill(info);
            c.setPreferredInfo(info);
        };
    };
    // The text in the file and the value from the getter are held apart because they can differ: a
    // display name is stored in its serialised form but reads back as "My name".
    struct Case {
        const char* key;
        std::string text;  // the key's text for the value
        Change change;
        Get get;
        std::string unset;
        std::string value;
    };
    // The width case reads the preferred information directly, since getImageWidth turns to the
    // feed when the preferred width is 0. No case supplies feed values, so the getters with a
    // fallback show the preferred value or the unset one.
    const Case cases[] = {
        {"PreferredDisplayName", tools::TextVal("My name", tools::textValText).serialise(),
         preferred([](ChannelDisplayInfo& i) { i.displayName = tools::TextVal("My name", tools::textValText); }),
         [](const RssChannelConfig& c) { return c.getPreferredDisplayInfo().displayName.text(); }, "", "My name"},
        {"PreferredHomeUrl", "http://home.example/",
         preferred([](ChannelDisplayInfo& i) { i.homeUrl = net::Url("http://home.example/"); }),
         [](const RssChannelConfig& c) { return c.getHomeUrl().toString(); }, "", "http://home.example/"},
        {"PreferredImageWidth", "0", preferred([](ChannelDisplayInfo& i) { i.imageWidth = 0; }),
         [](const RssChannelConfig& c) { return std::to_string(c.getPreferredDisplayInfo().imageWidth); }, "-1",
         "0"},
        {"PreferredImageHeight", "120", preferred([](ChannelDisplayInfo& i) { i.imageHeight = 120; }),
         [](const RssChannelConfig& c) { return std::to_string(c.getImageHeight()); }, "-1", "120"},
        {"SoapRequestFilename", "/requests/ask.soap",
         [](RssChannelConfig& c, bool set) { c.setSoapRequestFilename(tools::FilePath(set ? "/requests/ask.soap" : "")); },
         [](const RssChannelConfig& c) { return c.getSoapRequestFilename().str(); }, "", "/requests/ask.soap"},
        {"XsltFilename-1", "/styles/one.xsl",
         [](RssChannelConfig& c, bool set) {
             c.setXsltFilenames(set ? std::vector<tools::FilePath>{tools::FilePath("/styles/one.xsl")}
                                    : std::vector<tools::FilePath>());
         },
         [](const RssChannelConfig& c) {
             // Joining the paths makes an extra or missing stylesheet show up in the comparison,
             // and an empty list gives the empty string expected for unset.
             std::string joined;
             for (const tools::FilePath& path : c.getXsltFilenames()) joined += path.str();
             return joined;
         },
         "", "/styles/one.xsl"},
        {"SmartSubscribeSettings", "nosuch Q=x",
         [](RssChannelConfig& c, bool set) {
             if (set) {
                 // The setter takes a definition from the table, and there is none for "nosuch",
                 // so the value can only get in by way of a load.
                 auto file = storeFrom("[Config]\nSmartSubscribeSettings=nosuch Q=x\n");
                 ChannelErrorInfoList events;
                 c.load(*file, events);
             } else {
                 c.setSmartSubscribeSettings(nullptr, {});
             }
         },
         [](const RssChannelConfig& c) { return c.getSmartSubscribeSettings(); }, "", "nosuch Q=x"},
    };
    RssChannelConfig fresh(nullptr);
    // The baseline for "unset": whatever a configuration went through before, clearing its value
    // must bring the saved text back to exactly this.
    const std::string pristine = savedText(fresh);
    ChannelErrorInfoList events;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RssChannelConfig config(nullptr);
        EXPECT_EQ(c.get(config), c.unset);
        c.change(config, true);
        EXPECT_EQ(c.get(config), c.value);
        auto file = storeFrom("");
        config.save(*file);
        EXPECT_EQ(file->getString("Config", c.key, ""), c.text);
        RssChannelConfig loaded(nullptr);
        loaded.load(*file, events);
        EXPECT_EQ(c.get(loaded), c.value);

        // Both objects are cleared, the one changed by its setter and the one filled from the
        // file, because the value reached them by different routes.
        c.change(config, false);
        EXPECT_EQ(c.get(config), c.unset);
        EXPECT_EQ(savedText(config), pristine);
        c.change(loaded, false);
        EXPECT_EQ(savedText(loaded), pristine);

        // Starts from a file with nothing but this key and saves back into the same store. The
        // text must be unchanged, even for smart subscribe settings whose definition cannot be
        // found.
        auto holding = storeFrom("");
        holding->setVal("Config", c.key, c.text);
        RssChannelConfig fromFile(nullptr);
        fromFile.load(*holding, events);
        EXPECT_EQ(c.get(fromFile), c.value);
        fromFile.save(*holding);
        EXPECT_EQ(holding->getString("Config", c.key, ""), c.text);
    }

    // The URL before a change is never stored: a load forgets it.
    RssChannelConfig changed(nullptr);
    changed.setChannelUrl(net::Url("http://first/"), true);
    EXPECT_EQ(changed.getOriginalChannelUrl().toString(), "");
    changed.setChannelUrl(net::Url("http://second/"), true);
    EXPECT_EQ(changed.getOriginalChannelUrl().toString(), "http://first/");
    changed.load(*storeFrom("[Config]\nRssChannelUrl=http://third/\n"), events);
    EXPECT_EQ(changed.getOriginalChannelUrl().toString(), "");
    EXPECT_EQ(changed.getChannelUrl().toString(), "http://third/");
}

// First loads values that cannot be used and expects the defaults: a format of 7 becomes -1 and a
// result count of "x" becomes 50. Then sets usable values, saves over the same store and compares
// a second object loaded from it.
TEST(ChannelConfigTest, SearchChannelConfigRoundTrip) {
    auto store = storeFrom("[Search Channel Config]\nFeedItemDescriptionFormat=7\nMaxSearchResults=x\n");
    SearchChannelConfig config(nullptr);
    ChannelErrorInfoList events;
    config.load(*store, events);
    EXPECT_EQ(config.getDescriptionFormat(), -1);
    EXPECT_EQ(config.getMaxResults(), 50u);
    EXPECT_EQ(config.getQuery().getSearchLocations(), 0x600u);

    search::Query query("kittens", true, search::Query::kDefaultLocations);
    query.setRelativeWindow(86400);
    config.setQuery(query);
    config.setScoreCutoff(0.25f);
    config.setDescriptionFormat(2);
    config.save(*store);
    // A quarter is exact in binary floating point, so its text is short and predictable.
    EXPECT_EQ(store->getString("Search Channel Config", "ScoreCutoff", ""), "0.25");
    EXPECT_EQ(config.getDefaultDisplayName().text(), "Search results: kittens");

    SearchChannelConfig loaded(nullptr);
    loaded.load(*store, events);
    EXPECT_EQ(loaded.getQuery().getQueryString(), "kittens");
    EXPECT_EQ(loaded.getQuery().getWindowType(), search::Query::WindowRelative);
    EXPECT_EQ(loaded.getQuery().getWindowVal1(), 86400u);
    // Compares the queries as a whole, beyond the single fields checked above.
    EXPECT_TRUE(loaded.getQuery() == query);
    EXPECT_EQ(loaded.getDescriptionFormat(), 2);
    EXPECT_FLOAT_EQ(loaded.getScoreCutoff(), 0.25f);
}

// Gives the scripting engine, which is one object for the process, a store for plugin-wide
// settings. The store is a member of the fixture, so it must be detached in TearDown, before the
// fixture's members are destroyed and the engine is left with a dangling pointer.
class PluginChannelConfigTest : public ::testing::Test {
protected:
    void SetUp() override { ScriptingEngine::instance().setSettingsStore(&globalStore_); }
    void TearDown() override { ScriptingEngine::instance().setSettingsStore(nullptr); }
    testing_support::TempDir dir_;
    config::MemoryStore globalStore_;
};

// Follows two kinds of parameters: those of one channel, kept in the channel's store, and those of
// the plugin, kept in the global store and shared by the configurations that use the same script.
TEST_F(PluginChannelConfigTest, DefinitionFileFillsChannelAndPluginParameters) {
    const std::string script = dir_.write("weather.py", "print('feed')\n");
    // The configuration names only the script, so this file is found by sitting beside it under
    // the same base name. "Download password" is declared as a plain string, yet its saved text
    // must not show the value.
    dir_.write("weather.plugin",
               "[Config]\nAuthorName=A. Author\nHelpFile=help.html\nDisableCachedFeedForNewChannels=1\n"
               "[ChannelParameterDefinition-1]\nName=Download URL\nType=string\n"
               "[ChannelParameterDefinition-2]\nName=Download password\nType=string\n"
               "[PluginParameterDefinition-1]\nName=ApiKey\nType=*string\nDefaultValue=none\n");
    auto store = storeFrom("[Config]\nScriptFilename=" + script +
                           "\n[ChannelParameters]\nDownload URL=http://d/\nDownload password=old-clear\n");
    PluginChannelConfig config(nullptr);
    ChannelErrorInfoList events;
    config.load(*store, events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(config.getAuthorName(), "A. Author");
    EXPECT_EQ(config.getHelpFile(), dir_.file("help.html"));
    EXPECT_TRUE(config.isCachedFeedDisabledForNewChannels());
    EXPECT_EQ(config.getChannelParameterDefinitionCount(), 2u);
    EXPECT_EQ(config.getChannelParameterValues()["Download URL"], "http://d/");
    EXPECT_EQ(config.getChannelParameterValues()["Download password"], "old-clear");  // a file from before

    ParameterDefinitionList pluginDefinitions;
    ParameterValueMap globals;
    // Nothing has been saved for the plugin yet, so ApiKey has its default, "none".
    getPluginScriptParameters(config, &pluginDefinitions, &globals);
    ASSERT_EQ(pluginDefinitions.size(), 1u);
    EXPECT_EQ(globals["ApiKey"], "none");
    savePluginParameters({{"ApiKey", "k-123"}}, config);
    // The section is named after the script's path with each slash turned into a backslash:
    // "/a/weather.py" gives "Channel Plugin Global Settings: \a\weather.py". Changing this form
    // would cut plugins off from settings already saved.
    const std::string section = PluginChannelConfig::globalSettingsSection(tools::FilePath(script));
    std::string backslashed = script;
    for (char& ch : backslashed)
        if (ch == '/') ch = '\\';
    EXPECT_EQ(section, "Channel Plugin Global Settings: " + backslashed);
    EXPECT_EQ(globalStore_.getString(section, "ApiKey", "").find("k-123"), std::string::npos);

    config.save(*store);
    const std::string storedPassword = store->getString("ChannelParameters", "Download password", "");
    EXPECT_FALSE(storedPassword.empty());
    EXPECT_EQ(storedPassword.find("old-clear"), std::string::npos);  // enciphered from now on
    PluginChannelConfig reloaded(nullptr);
    reloaded.load(*store, events);
    EXPECT_EQ(reloaded.getChannelParameterValues()["Download password"], "old-clear");
    // A different configuration object sees "k-123" because the section depends on the script's
    // path alone. Either output pointer may be null when the caller does not want that part.
    getPluginScriptParameters(reloaded, nullptr, &globals);
    EXPECT_EQ(globals["ApiKey"], "k-123");
}

// With the script gone there is no definition file to read either: the load reports one event, the
// script's path serves as the default name, and the list of plugin parameters is empty.
TEST_F(PluginChannelConfigTest, MissingScriptIsALoadEventNotAFailure) {
    auto store = storeFrom("[Config]\nScriptFilename=" + dir_.file("gone.py") + "\n");
    PluginChannelConfig config(nullptr);
    ChannelErrorInfoList events;
    config.load(*store, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Missing channel plugin script: " + dir_.file("gone.py"));
    EXPECT_EQ(config.getDefaultDisplayName().text(), dir_.file("gone.py"));
    ParameterDefinitionList definitions;
    getPluginScriptParameters(config, &definitions, nullptr);
    EXPECT_TRUE(definitions.empty());
}

// Feeds broken files to each kind of loader. Most of the test lies in getting through the loads at
// all, as an exception that escapes would fail it; the few checks make sure that numbers stay
// within their limits.
TEST(ChannelFileTest, DamagedChannelFilesLoadWithoutFailing) {
    testing_support::TempDir dir;
    std::string garbage;
    // The multiplier is odd, so each run of 256 steps yields every byte value once, starting 0,
    // 239, 222. Zero bytes, line ends, brackets and equals signs therefore all occur.
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919) % 256);
    // A value of 2 MiB, a number of 5000 digits and a path made of one byte that is not valid
    // UTF-8.
    const std::string huge = "[Config]\nPreferredDisplayName=" + std::string(2 << 20, 'x') +
                             "\nPreferredImageHeight=" + std::string(5000, '9') + "\nXsltFilename-1=\xff\n";
    // The last text has a section header that is never closed, a line with an empty key, a section
    // without a name and a key without an equals sign.
    for (const std::string& bytes : {garbage, huge, std::string("[Config\r\n=\r\n[]\r\nRssChannelUrl\r\n")}) {
        config::IniFileStore store;
        store.load(tools::FilePath(dir.write("bad.channel", bytes)));
        RssChannelConfig rss(nullptr);
        SearchChannelConfig search(nullptr);
        PluginChannelConfig plugin(nullptr);
        ChannelErrorInfoList events;
        rss.load(store, events);
        search.load(store, events);
        plugin.load(store, events);
        // The number of 5000 digits must not get through as a height. Unset, -1, also satisfies
        // this limit.
        EXPECT_LE(rss.getPreferredDisplayInfo().imageHeight, 500);
        ChannelSettings settings(nullptr);
        settings.load(store, events);
        EXPECT_GE(settings.getAutoUpdateInterval(), 3600);
        ChannelState state(nullptr);
        state.load(store);
        EXPECT_GE(state.getNConsecutiveUpdateErrors(), 0);
    }
}

}  // namespace
}  // namespace channels
