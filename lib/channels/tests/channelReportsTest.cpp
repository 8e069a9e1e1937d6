// Channel, feed item and workpad reports generated to files from channels
// whose items sit in a temporary archive, and the scheduled run.

#include "channels/channelReports.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataNode.h"
#include "archive2/archiveDb.h"
#include "archive2/workpadConfig.h"
#include "channelObjectsTestSupport.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelState.h"
#include "htmlAttributes.h"
#include "rss/feedParser.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "shared/workpadOptions.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/fileSystem.h"

namespace channels {
namespace {

using channels_test::TestProfile;

// Runs report generation end to end: the fixture fills a temporary profile with two channels,
// their archived items, a filter, folders and a workpad, then hands pointers to them to the report
// code through process-wide setters. A test builds a config with makeReport, and run generates it
// and reads back the written text, which is compared with literal output. The callbacks installed
// in SetUp capture the fixture and record what generation asks for, so TearDown must replace them
// before the members die. Item times are spaced differently per channel so that expected orders
// can be worked out by hand.
class ChannelReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        templateProcessor::loadUserDefinedGlobalParameters({});
        archive::DatabaseConn::registerSqlFunctions();
        db = archive2::createArchiveDb(tools::FilePath(profile.dir.file("archive.db")));
        // alpha: 8 items (lci 61001), Beta: 5 items (lci 61002).
        profile.writeChannel("a.channel",
                             "[Config]\nRssChannelUrl=http://127.0.0.1:9/a\nLocalChannelId=61001\n"
                             "PreferredDisplayName=alpha\n[Settings]\nChannelFolder-1={news}\n");
        profile.writeChannel("b.channel",
                             "[Config]\nRssChannelUrl=http://127.0.0.1:9/b\nLocalChannelId=61002\n"
                             "PreferredDisplayName=Beta\n[Settings]\nChannelFolder-1={news}\n");
        alphaIds = saveItems(61001, "A", 8, 1000);
        betaIds = saveItems(61002, "B", 5, 1000);
        profile.manager->loadChannels();
        ASSERT_EQ(profile.manager->getChannels().size(), 2u);

        shared::ChannelDesktopServices services;
        services.archive = [this] { return db.get(); };
        services.markItemsViewed = [this](shared::ChannelDesktopSettings&, const shared::FeedItemIdSet& ids, bool) {
            marked.insert(ids.begin(), ids.end());
        };
        // The setters keep state beyond this fixture, and the services hold lambdas over this
        // object. They stay valid only until TearDown installs empty ones.
        shared::setChannelDesktopServices(services);

        shared::ChannelFilter all;
        all.setFilterName("All");
        filters.getFilters().push_back(all);
        // The dotted node numbers give the nesting: Node-0.0 and Node-0.1 are children of Node-0.
        // Both channel files name {news} as their folder, so {empty} is a known folder without
        // channels, which is a different case from an unknown guid.
        folderStore.setVal("Channel Folders", "Node-0", "{root}:Root");
        folderStore.setVal("Channel Folders", "Node-0.0", "{news}:News");
        folderStore.setVal("Channel Folders", "Node-0.1", "{empty}:Empty");
        folders.load(folderStore);
        ASSERT_NE(folders.findFolder("{news}"), nullptr);

        archive2::WorkpadConfig pad;
        pad.setGuid("{pad}");
        pad.setName("Reading list");
        pad.setList({"Priority"});
        archive2::WorkpadItem first("http://x.test/1", tools::TextVal("First", tools::textValText),
                                    tools::TextVal("<p>one</p>", tools::textValHtml),
                                    tools::TextVal("note 1", tools::textValText),
                                    {{"Priority", tools::TextVal("high", tools::textValText)}}, "", "");
        // Has an empty title, no notes and no Priority value, so the workpad report has to show
        // its fallbacks. Inserting at -1 appends, which keeps this item after the first.
        archive2::WorkpadItem second("http://x.test/2", tools::TextVal("", tools::textValText),
                                     tools::TextVal("two", tools::textValText), tools::TextVal(), {}, "", "");
        pad.insertItem(first, -1);
        pad.insertItem(second, -1);
        // The list receives a copy of pad, so tests must look at workpads.getWorkpads()[0] to see
        // the effect of a run.
        workpads.getWorkpads().push_back(pad);

        ChannelReportContext context;
        context.manager = profile.manager.get();
        context.channelFilters = &filters;
        context.channelFolders = &folders;
        context.workpads = &workpads;
        context.reports = &reports;
        // Records just the guid and the number of items, which is enough to tell that a save took
        // place after the items were removed.
        context.saveWorkpadItems = [this](const std::string& guid, const std::vector<archive2::WorkpadItem>& items) {
            savedWorkpads.emplace_back(guid, items.size());
        };
        setChannelReportContext(context);
        shared::ChannelReportGlobals globals;
        globals.reportTemplatesFolder = tools::DirPath(profile.dir.path() + "/");
        globals.disableWatermarks = true;
        shared::setChannelReportGlobals(globals);
    }
    // Channel settings are forgotten while the manager still owns the channels. The empty context,
    // services and globals then drop the pointers and lambdas that refer to this fixture, so that
    // a later test can't reach destroyed members through them.
    void TearDown() override {
        for (Channel* channel : profile.manager->getChannels()) forgetChannelDesktopSettings(channel);
        setChannelReportContext(ChannelReportContext());
        shared::setChannelDesktopServices(shared::ChannelDesktopServices());
        shared::setChannelReportGlobals(shared::ChannelReportGlobals());
    }

    // Saves count items as one feed of the channel with local id parent, and returns their archive
    // ids in item order, so alphaIds[0] is A0.
    std::vector<uint32_t> saveItems(uint32_t parent, const std::string& prefix, int count, int64_t firstTime) {
        auto feed = std::make_unique<archive::Feed>();
        feed->setParentId(parent);
        feed->setTimeCreated(firstTime + 100);
        for (int i = 0; i < count; ++i) {
            auto item = std::make_unique<archive::Item>();
            item->setUrl("http://127.0.0.1:9/" + prefix + std::to_string(i));
            item->setSecondaryItemId(prefix + std::to_string(i));
            // Alpha's items are 2 apart and Beta's 3: A0 to A7 run from 1000 to 1014 and B0 to B4
            // from 1000 to 1012. A0 and B0 share a time, and so do A3 and B2, so a sort by date
            // interleaves the two channels.
            item->setTimeCreated(firstTime + i * (prefix == "A" ? 2 : 3));
            auto metadata = std::make_unique<archive::MetadataGroup>();
            metadata->addValue(archive::kMetadataName, tools::TextVal(prefix + std::to_string(i), tools::textValText));
            item->setMetadata(std::move(metadata));
            item->addContent(std::make_unique<archive::ItemContent>("<p>" + prefix + "</p>", "text/html", ""));
            // Computed last, after the address, metadata and content have been set on the item.
            item->setFingerprint(item->calcFingerprint());
            feed->getItems().add(std::move(item));
        }
        archive::ItemRefList saved;
        db->saveFeed(*feed, &saved, nullptr, nullptr, true);
        std::vector<uint32_t> ids;
        for (archive::Item* item : saved) ids.push_back(item->getItemId());
        return ids;
    }

    // The tests pass source 0 for channels by filter, 1 for a workpad, 2 for channels by folder
    // and 999 for listed item ids. Each call overwrites the same report.template and aims at the
    // same out.html, so of two reports made in one test, the earlier one would render the later
    // one's text unless it gets a template file of its own.
    shared::ChannelReportConfig makeReport(int32_t source, const std::string& templateText) {
        shared::ChannelReportConfig report;
        report.setName("Daily");
        report.setGuid("{daily}");
        report.setDataSource(source);
        report.setChannelFilterName("All");
        report.setWorkpadGuid("{pad}");
        report.setTemplateFilename(tools::Path(profile.dir.write("report.template", templateText)));
        report.setOutputFilename(tools::Path(profile.dir.file("out.html")));
        return report;
    }
    // Takes the report by reference because generation stores the output path in it, and the text
    // is read back from there. A RuntimeError from generation passes through to the test.
    std::string run(shared::ChannelReportConfig& report) {
        generateChannelReport(nullptr, nullptr, report, nullptr);
        return testing_support::readFile(report.getLastOutputPath().str());
    }

    TestProfile profile;
    // Declared after profile and so destroyed before it, since the database file lies in the
    // profile's directory.
    std::unique_ptr<archive2::ArchiveDb> db;
    std::vector<uint32_t> alphaIds, betaIds;
    shared::ChannelFilters filters;
    config::MemoryStore folderStore;
    shared::ChannelFolders folders;
    shared::WorkpadOptions workpads;
    shared::ChannelReportConfigs reports;
    std::set<uint32_t> marked;
    std::vector<std::pair<std::string, size_t>> savedWorkpads;
};

// The conditional after the blocks prints "leak" if an item's id is still set once the loops have
// ended, so a matching output also shows that item values don't outlive their block.
constexpr const char* kGrouped =
    "{%REPORT-NAME%}:{%REPEAT% Channels}[{%CHANNEL-METADATA% name}"
    "{%REPEAT% FeedItems} {%ITEM-METADATA% name!}={%ITEM-STATE%}{%/REPEAT%}]{%/REPEAT%}"
    "{%?ITEM-ID%}leak{%ENDIF%}";

TEST_F(ChannelReportsTest, ChannelReportsByFilterAndFolderWithItemControlAndLimit) {
    shared::ChannelReportConfig report = makeReport(0, kGrouped);
    report.setGroupFeedItemsByChannel(true);
    // A plain byte comparison would put Beta first, because capital letters sort before small ones
    // in ASCII. Within a channel the newest item comes first.
    EXPECT_EQ(run(report),
              "Daily:[alpha A7=unread A6=unread A5=unread A4=unread A3=unread A2=unread A1=unread A0=unread]"
              "[Beta B4=unread B3=unread B2=unread B1=unread B0=unread]")
        << "channels by name, case ignored";

    // Item control "unread" with a limit of 10 over alpha (3 unread of 8)
    // and Beta: the limit counts every offered item.
    std::set<uint32_t> viewed(alphaIds.begin(), alphaIds.begin() + 5);
    db->markItemsAsViewed(viewed);
    report.setFeedItemControl(2);
    report.setMaxFeedItemsToInclude(10);
    report.setDataSource(2);
    report.setChannelFolderGuids({"{news}"});
    // Alpha offers 8 items and uses up 8 of the 10, although its 5 viewed ones are dropped from
    // the output. That leaves 2 for Beta, its newest, B4 and B3. If only printed items counted,
    // all of Beta would appear.
    EXPECT_EQ(run(report), "Daily:[alpha A7=unread A6=unread A5=unread][Beta B4=unread B3=unread]");

    report.setFeedItemControl(3);
    EXPECT_EQ(run(report), "Daily:[alpha][Beta]") << "item control none lists channels only";

    report.setChannelFolderGuids({"{empty}"});
    EXPECT_EQ(run(report), "Daily:") << "no channel: the output is still written";
}

TEST_F(ChannelReportsTest, TheInstalledDefaultTemplateRendersBothLayouts) {
    // Starts from the current globals and changes just the folder, so watermarks stay disabled as
    // SetUp left them.
    shared::ChannelReportGlobals globals = shared::getChannelReportGlobals();
    globals.reportTemplatesFolder = tools::DirPath(testing_support::sourceDir() + "/Resources/Report Templates/");
    shared::setChannelReportGlobals(globals);
    shared::ChannelReportConfig report = makeReport(0, "");
    // An empty template path selects the default template from the templates folder, which is why
    // the folder was pointed at the source tree first.
    report.setTemplateFilename(tools::Path());
    for (bool grouped : {false, true}) {
        report.setGroupFeedItemsByChannel(grouped);
        const std::string out = run(report);
        EXPECT_NE(out.find("<h1>Daily</h1>"), std::string::npos) << out;
        size_t articles = 0;
        for (size_t at = out.find("<article"); at != std::string::npos; at = out.find("<article", at + 1)) ++articles;
        // 8 alpha items and 5 Beta items make 13 in both layouts. Only the grouped layout has a
        // heading per channel.
        EXPECT_EQ(articles, 13u) << out;
        EXPECT_EQ(out.find("<h2>alpha</h2>") != std::string::npos, grouped) << out;
    }
}

// An item's and a channel's address reach the installed template's links
// as the feed wrote them, not percent-encoded a second time.
TEST_F(ChannelReportsTest, TheInstalledDefaultTemplateKeepsTheAddressesOfItemsAndChannels) {
    shared::ChannelReportGlobals globals = shared::getChannelReportGlobals();
    globals.reportTemplatesFolder = tools::DirPath(testing_support::sourceDir() + "/Resources/Report Templates/");
    shared::setChannelReportGlobals(globals);
    Channel* alpha = profile.manager->findChannelByLocalChannelId(61001);
    ASSERT_NE(alpha, nullptr);
    int n = 0;
    // Items pile up in alpha from one round to the next. The running number gives each a new title
    // and guid, so the save reports exactly one new item every time.
    for (const std::string& link : channels_test::trickyAddresses()) {
        const std::string escaped = channels_test::xmlEscaped(link);
        const std::string number = std::to_string(n++);
        rss::FeedParser parser;
        std::unique_ptr<archive::Feed> feed =
            parser.parse("http://127.0.0.1:9/a",
                         "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>alpha</title><link>" + escaped +
                             "</link><description>D</description><item><title>L" + number + "</title><link>" + escaped +
                             "</link><guid>g" + number + "</guid><description>d</description></item></channel></rss>");
        ASSERT_TRUE(feed);
        // Cloned rather than moved, because the feed still needs its metadata for the save below.
        std::unique_ptr<archive::MetadataNode> header = feed->getMetadata().clone();
        // clone() returns the base type, so ownership is released and taken up again under the
        // group type. The cast relies on the clone of a group being a group. Replacing the last
        // feed info makes the channel's own link the address of this round.
        alpha->getState().setLastFeedInfo(
            std::unique_ptr<archive::MetadataGroup>(static_cast<archive::MetadataGroup*>(header.release())));
        feed->setParentId(61001);
        archive::ItemRefList saved;
        db->saveFeed(*feed, &saved, nullptr, nullptr, true);
        ASSERT_EQ(saved.size(), 1u);

        shared::ChannelReportConfig report = makeReport(0, "");
        report.setTemplateFilename(tools::Path());
        report.setGroupFeedItemsByChannel(true);
        const std::string out = run(report);
        const std::vector<std::string> hrefs = channels_test::attributesOf(out, "href");
        // The channel's heading and the item's.
        EXPECT_EQ(std::count(hrefs.begin(), hrefs.end(), link), 2) << link << "\n" << out;
    }
}

TEST_F(ChannelReportsTest, UngroupedItemsSortByDateAndRepeatFromTheFirst) {
    shared::ChannelReportConfig report =
        makeReport(0, "{%REPEAT% FeedItems}{%ITEM-METADATA% name!} {%/REPEAT%}|{%REPEAT% FeedItems}x{%/REPEAT%}");
    report.setItemSortOrder(1);
    report.setMaxFeedItemsToInclude(4);
    const std::string out = run(report);
    // The limit ends the load after alpha's four newest items.
    EXPECT_EQ(out, "A4 A5 A6 A7 |xxxx") << "oldest first; a second block repeats from the first item";
    report.setItemSortOrder(0);
    EXPECT_EQ(run(report).substr(0, 12), "A7 A6 A5 A4 ");
    // Zero means no limit, so items of both channels are loaded.
    report.setMaxFeedItemsToInclude(0);
    report.setItemSortOrder(1);
    // A0 and B0 both have time 1000 and A1 has 1002. Nine characters cover these three names with
    // their spaces.
    EXPECT_EQ(run(report).substr(0, 9), "A0 B0 A1 ") << "dates interleave the channels";
}

TEST_F(ChannelReportsTest, FeedItemReportsKeepTheGivenOrderAndMarkViewed) {
    shared::ChannelReportConfig report = makeReport(999, "{%REPEAT% FeedItems}{%ITEM-METADATA% name!},{%/REPEAT%}");
    // The repeated id must be printed twice and in place, while the marking callback receives a
    // set and therefore records two ids.
    report.setFeedItemIds({betaIds[1], alphaIds[0], betaIds[1]});
    report.setAutoMarkFeedItemsAsViewed(true);
    EXPECT_EQ(run(report), "B1,A0,B1,");
    EXPECT_EQ(marked, (std::set<uint32_t>{betaIds[1], alphaIds[0]}));

    report.setFeedItemIds({999999});
    // EXPECT_THROW checks only the type, so the inner handler compares the message and then
    // rethrows. Without the rethrow the macro would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                run(report);
            } catch (const RuntimeError& e) {
                EXPECT_STREQ(e.what(), "Can't find feed item: 999999");
                throw;
            }
        },
        RuntimeError);
}

TEST_F(ChannelReportsTest, FailuresNameTheirCauseAndLeaveThePreviousReport) {
    shared::ChannelReportConfig report = makeReport(0, "first");
    // Puts a good report at out.html. The failing runs below write to the same path, so any damage
    // they did to it would show.
    ASSERT_EQ(run(report), "first");
    struct Case {
        int32_t source;
        const char* filter;
        std::set<std::string> folders;
        const char* templateFile;
        std::string message;
    };
    const Case cases[] = {
        {0, "Nope", {}, nullptr, "Unknown channel filter: Nope"},
        {2, "All", {"{gone}"}, nullptr, "Unknown channel folder: {gone}"},
        {1, "All", {}, nullptr, "Can't find the configured workpad."},
        {0, "All", {}, "missing.template", "missing.template"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one case's changes out of the next, so each run has a single
        // cause of failure.
        shared::ChannelReportConfig failing = report;
        failing.setDataSource(c.source);
        failing.setChannelFilterName(c.filter);
        failing.setChannelFolderGuids(c.folders);
        if (c.source == 1) failing.setWorkpadGuid("{other}");
        // A null templateFile keeps the working template, so the failure has to come from the
        // filter, folder or workpad.
        if (c.templateFile) failing.setTemplateFilename(tools::Path(profile.dir.file(c.templateFile)));
        try {
            generateChannelReport(nullptr, nullptr, failing, nullptr);
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& e) {
            // Looks for a part of the message, since the missing template case gives just the file
            // name and not the whole text.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing_support::readFile(profile.dir.file("out.html")), "first") << c.message;
    }
    shared::ChannelReportConfig unknown = makeReport(5, "x");
    // Needs its own output name, because out.html already holds "first" and would hide whether
    // this run wrote something.
    unknown.setOutputFilename(tools::Path(profile.dir.file("five.html")));
    generateChannelReport(nullptr, nullptr, unknown, nullptr);
    EXPECT_TRUE(testing_support::readFile(profile.dir.file("five.html")).empty()) << "data source 5 does nothing";
}

// Run in a child: files may grow to 1 KiB only, as on a disk that is full.
[[noreturn]] void generateOnAFullDisk(shared::ChannelReportConfig& report) {
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit fails with an error instead, which the report code can then turn into an exception.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit alike. An unprivileged process can't raise its hard limit
    // again, so calling this in the test process itself would cramp the tests that follow.
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        generateChannelReport(nullptr, nullptr, report, nullptr);
    } catch (const RuntimeError& e) {
        // Exit code 0 means the expected message prefix, 2 another RuntimeError and 1 that
        // generation succeeded. rfind with position 0 is a starts-with test. _Exit skips atexit
        // handlers and static destructors in the child.
        std::_Exit(std::string(e.what()).rfind("Can't write the report: ", 0) == 0 ? 0 : 2);
    }
    std::_Exit(1);
}

// Broken templates still give a report as the template language reads them;
// a disk that fills up while the report is written keeps the previous one.
TEST_F(ChannelReportsTest, EmptyAndMalformedTemplatesAndAFullDisk) {
    struct Case {
        const char* name;
        const char* text;
        std::string expected;
    };
    // An unterminated block runs to the end of the template, so its body appears once for each of
    // the 8 + 5 items. An unterminated token is dropped while the text before it stays, and a
    // block with an unknown name yields nothing.
    const Case cases[] = {
        {"empty template", "", ""},
        {"unterminated block", "{%REPEAT% FeedItems}x", std::string(13, 'x')},
        {"unterminated token", "{%REPORT-NAME%}{%REPORT-NAME", "Daily"},
        {"unknown block", "{%REPEAT% Nothing}x{%/REPEAT%}.", "."},
    };
    // A file of its own per template: the template cache knows a file by
    // its name and time.
    int n = 0;
    // makeReport still writes its shared report.template, but the config is then pointed at
    // t0.template, t1.template and so on. The output path remains out.html for all of them.
    const auto reportOf = [&](const std::string& text) {
        shared::ChannelReportConfig report = makeReport(0, "");
        report.setTemplateFilename(tools::Path(profile.dir.write("t" + std::to_string(n++) + ".template", text)));
        return report;
    };
    for (const Case& c : cases) {
        shared::ChannelReportConfig report = reportOf(c.text);
        EXPECT_EQ(run(report), c.expected) << c.name;
    }

    shared::ChannelReportConfig report = reportOf("first");
    ASSERT_EQ(run(report), "first");
    // The 4096 characters before the block already exceed the child's limit of 1024 bytes, so the
    // write must fail whatever the items add.
    shared::ChannelReportConfig big = reportOf(std::string(4096, 'y') + "{%REPEAT% FeedItems}long{%/REPEAT%}");
    EXPECT_EXIT(generateOnAFullDisk(big), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(testing_support::readFile(profile.dir.file("out.html")), "first");
    uint64_t size = 0;
    // A false result means the .part file is gone, so the failed run has removed its partial
    // output. The size itself isn't used.
    EXPECT_FALSE(tools::getFileSize(tools::Path(profile.dir.file("out.html.part")), size)) << "nothing half-written";
}

TEST_F(ChannelReportsTest, WorkpadReportsFromAChannelTemplate) {
    shared::ChannelReportConfig report =
        makeReport(1,
                   "{%REPEAT% Channels}<{%CHANNEL-METADATA% name}>{%REPEAT% FeedItems}"
                   "[{%ITEM-METADATA% name!}|{%ITEM-NOTES%}|{%REPEAT% CustomFields}{%CUSTOM-FIELD-NAME%}="
                   "{%CUSTOM-FIELD-VALUE%}{%/REPEAT%}|{%ITEM-IMAGE-URL%}]{%/REPEAT%}{%/REPEAT%}");
    report.setAutoRemoveItemsFromWorkpad(true);
    // Works on a copy of the installed context, so the pointers from SetUp are kept and only the
    // image path is added.
    ChannelReportContext context = getChannelReportContext();
    context.unreadItemImage = "/img/unreadFeedItem.gif";
    setChannelReportContext(context);
    // The workpad plays the part of a single channel with its own name. The second item shows its
    // address in place of the empty title, and lists Priority with an empty value because the
    // workpad defines that field. Neither item has an image, so both get the unread image as a
    // file address.
    EXPECT_EQ(run(report),
              "<Reading list>[First|note 1|Priority=high|file:///img/unreadFeedItem.gif]"
              "[http://x.test/2||Priority=|file:///img/unreadFeedItem.gif]");
    // The items are removed after they were rendered, and the save callback then sees the emptied
    // list, hence the count of 0.
    EXPECT_TRUE(workpads.getWorkpads()[0].getItems().empty());
    ASSERT_EQ(savedWorkpads.size(), 1u);
    EXPECT_EQ(savedWorkpads[0], (std::pair<std::string, size_t>{"{pad}", 0}));
    EXPECT_EQ(run(report), "<Reading list>") << "an empty workpad passes Channels once and FeedItems never";
}

TEST_F(ChannelReportsTest, ScheduledRunWritesDueReportsAndLogsFailuresInTheChannels) {
    shared::ChannelReportConfig bad = makeReport(2, "x");
    // Must be made after bad: both calls write report.template, and good is the one that still
    // uses it. bad is given a path with no file behind it further down.
    shared::ChannelReportConfig good = makeReport(0, "{%REPORT-NAME%}");
    good.setPendingRunTime(100);
    bad.setName("Broken");
    bad.setGuid("{broken}");
    bad.setChannelFolderGuids({"{news}"});
    bad.setTemplateFilename(tools::Path(profile.dir.file("nowhere.template")));
    bad.setOutputFilename(tools::Path(profile.dir.file("broken.html")));
    config::MemoryStore store;
    store.setVal("Channel Report Config 1", "ReportName", "Later");
    store.setVal("Channel Report Config 1", "AutoUpdateInterval", "3600");
    shared::ChannelReportConfig later;
    ASSERT_TRUE(later.load(store, "Channel Report Config 1"));
    later.setLastUpdateTime(1000);
    bad.setPendingRunTime(100);
    // The list holds copies, so the times set by the run are read from the list and not from good,
    // bad or later.
    reports.getReports() = {good, bad, later};

    // At 2000 the two reports with pending time 100 are due. Later last ran at 1000 with an
    // interval of 3600 and is next due at 4600. Outcomes come in list order, and the failure of
    // one report doesn't stop the run.
    std::vector<ScheduledReportOutcome> outcomes = runScheduledChannelReports(nullptr, 2000);
    ASSERT_EQ(outcomes.size(), 2u) << "Later is not due before an hour has passed";
    EXPECT_TRUE(outcomes[0].error.empty()) << outcomes[0].error;
    EXPECT_NE(outcomes[1].error.find("nowhere.template"), std::string::npos);
    EXPECT_EQ(testing_support::readFile(profile.dir.file("out.html")), "Daily");
    EXPECT_EQ(reports.getReports()[0].getLastUpdateTime(), 2000);
    // A failed run leaves the last update time at 0, so this field tells a success from an
    // attempt.
    EXPECT_EQ(reports.getReports()[1].getLastUpdateTime(), 0);
    EXPECT_EQ(reports.getReports()[0].getPendingRunTime(), 0);
    // Broken takes its channels from {news}, which holds both, so the failure is logged in each of
    // them under the report's name.
    for (Channel* channel : profile.manager->getChannels())
        EXPECT_NE(channel->getState().getErrorLog().find("Broken"), std::string::npos) << "the reason stays";

    // Broken isn't tried again either, although its last update time is still 0: the first attempt
    // has used up its pending run.
    EXPECT_TRUE(runScheduledChannelReports(nullptr, 2000).empty()) << "nothing is due twice";
    EXPECT_EQ(runScheduledChannelReports(nullptr, 4700).size(), 1u) << "Later after its interval";
}

}  // namespace
}  // namespace channels
