// What an update leaves behind for the interface to show, through a started
// engine with its shipped defaults: tracked new items, the unread count,
// asynchronous item content.

#include "apiTestSupport.h"
#include "apiXpath.h"
#include "shared/basicOptions.h"
#include "shared/channelFilter.h"
#include "shared/channelFilters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>

namespace {

using api_test::Answer;
using api_test::ApiEngine;

using api_test::kToken;

// Item i gets the guid "g" + i, so overlapping ranges name the same items again: items(1, 6) after
// items(1, 3) adds only g4, g5 and g6. A count of 0 gives an empty string.
std::string items(int from, int count) {
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += "<item><title>Item " + std::to_string(i) + "</title><link>http://example.org/" + std::to_string(i) +
               "</link><guid>g" + std::to_string(i) + "</guid><description>Body " + std::to_string(i) +
               "</description></item>";
    return out;
}

// Counts matches that do not overlap, since the search goes on behind the last match. The text
// looked for must not be empty: an empty one matches at the same place again and the loop would
// not end.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

struct UpdateStepsTest : ::testing::Test {
    // The template's filename is a static setting that outlives a single engine. It is set before
    // the test body constructs its ApiEngine and cleared afterwards, so no test passes it on to
    // the next.
    void SetUp() override {
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
            tools::Path(api_test::repositoryRoot() + "/Resources/Channel Summary Templates/Vediz.template"));
    }
    void TearDown() override { shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path()); }

    // One value of the channel's row in channels/list.
    static std::string listed(const ApiEngine& api, uint32_t id, const std::string& element) {
        const std::vector<std::string> values = api_test::xpath(
            api.get("/channels/list?id=" + std::to_string(id) + "&" + kToken).body,
            "/rivnoApiResponse/channels/channel/" + element);
        // Anything but exactly one value becomes a text such as "<0 values>". It equals no
        // expected count, so a waiting caller goes on polling, and the failure message shows what
        // was found instead.
        return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " values>";
    }
};

TEST_F(UpdateStepsTest, AnUpdateTracksItsNewItems) {
    ApiEngine api("", true, {{"/12", api_test::rss("Tech", items(1, 3))}});
    ASSERT_TRUE(api.updateAndWait(12, 3));
    // Polled rather than read once: the test does not rely on the list showing the count by the
    // time updateAndWait returns.
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed(api, 12, "newItems") == "3"; }))
        << listed(api, 12, "newItems");
    // Channel 1 had no update here, so its 0 shows that the count belongs to the channel and is
    // not a total.
    EXPECT_EQ(listed(api, 1, "newItems"), "0");
    const Answer page = api.get("/channels/get?id=12&" + std::string(kToken));
    EXPECT_EQ(occurrences(page.body, "class=\"item new\""), 3u) << page.body;
    // The page has shown them: they are no longer new.
    EXPECT_EQ(listed(api, 12, "newItems"), "0");
}

TEST_F(UpdateStepsTest, TheUnreadCountFollowsMarksAndNewItems) {
    ApiEngine api("", true, {{"/12", api_test::rss("Tech", items(1, 3))}});
    ASSERT_TRUE(api.updateAndWait(12, 3));
    ASSERT_TRUE(engine_test::waitUntil([&] { return listed(api, 12, "unreadItems") == "3"; }))
        << listed(api, 12, "unreadItems");
    archive::ItemIdList ids;
    // Marks are made by the archive's item ids, not by the feed's guids, so the ids are fetched
    // first.
    api.archive().getFeedItemIdsForParent(12, 0, false, nullptr, nullptr, nullptr, ids, true);
    // An ASSERT, because ids[0] and ids[1] are used below and must exist.
    ASSERT_EQ(ids.size(), 3u);

    // Marks, one way and back, then two at once.
    const auto mark = [&](const std::string& which, const char* read) {
        return api.get("/feedItems/update?id=" + which + "&read=" + read + "&" + kToken).status;
    };
    EXPECT_EQ(mark(std::to_string(ids[0]), "1"), 200);
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed(api, 12, "unreadItems") == "2"; }))
        << listed(api, 12, "unreadItems");
    mark(std::to_string(ids[0]), "0");
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed(api, 12, "unreadItems") == "3"; }));
    // Both ids travel in one request: 3 unread less 2 leaves 1.
    mark(std::to_string(ids[0]) + "," + std::to_string(ids[1]), "1");
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed(api, 12, "unreadItems") == "1"; }));

    // Three new items raise it.
    {
        // The engine is running, so the feed is exchanged under its mutex. The block releases it
        // before the update below, which has to fetch this feed.
        std::lock_guard<std::mutex> guard(api.feedMutex);
        api.feedBodies["/12"] = api_test::rss("Tech", items(1, 6));
    }
    ASSERT_TRUE(api.updateAndWait(12, 6));
    // One item was still unread and g4, g5 and g6 are new: 1 + 3 = 4. The items already known come
    // in the feed again, but the two marked as read stay read.
    EXPECT_TRUE(engine_test::waitUntil([&] { return listed(api, 12, "unreadItems") == "4"; }))
        << listed(api, 12, "unreadItems");

    // What the channel file keeps for the next start is that count.
    api.p->engine->stop();
    // Read after the engine has stopped, and before the reset, because the path comes from api.p.
    // The check below works on this copy of the text.
    const std::string file = testing_support::readFile(api.p->channelsDir() + "c12.channel");
    api.p.reset();
    // Requiring the line end right after the 4 keeps a count such as 40 from matching; either
    // style of line end will do.
    EXPECT_TRUE(std::regex_search(file, std::regex(R"(CachedUnviewedFeedItemCount=4\r?\n)"))) << file;
}

TEST_F(UpdateStepsTest, AnAsynchronousPageGetsItsItemContents) {
    ApiEngine api("", true, {{"/12", api_test::rss("Tech", items(1, 2))}});
    ASSERT_TRUE(api.updateAndWait(12, 2));
    archive::ItemIdList ids;
    api.archive().getFeedItemIdsForParent(12, 0, false, nullptr, nullptr, nullptr, ids, true);
    ASSERT_EQ(ids.size(), 2u);
    // A page whose items are rendered after it by their own template.
    const std::string folder = api.p->machine.dir("cfg/rivno/Templates/Async");
    // For an item titled "Item 1" this gives "<b>Item 1</b>", the form that the loop below
    // expects.
    api.p->machine.write("cfg/rivno/Templates/Async/defaultItemBody.include", "<b>{%ITEM-METADATA% name!}</b>");
    // The page prints its request number between "req=" and ";" so that the test can pick it out
    // and ask for the items with it.
    api.p->machine.write("cfg/rivno/Templates/Async/page.template",
                         "<p>req={%ASYNC-ITEM_CONTENT-REQID%};</p>"
                         "{%REPEAT% FeedItems}{%INCLUDE% defaultItemBody.include}{%/REPEAT%}");
    api.channel(12)->getSettings().setChannelSummaryTemplateFilename(tools::Path(folder + "page.template"), false);

    const Answer page = api.get("/channels/get?id=12&async=1&" + std::string(kToken));
    std::smatch found;
    // The match results point into page.body, so page has to stay alive and unchanged for as long
    // as found is used, which is to the end of the test.
    ASSERT_TRUE(std::regex_search(page.body, found, std::regex("req=([0-9]+);"))) << page.body;
    for (const uint32_t id : ids) {
        const Answer item = api.get("/channels/_getItem?req=" + found[1].str() + "&id=" + std::to_string(id) + "&" +
                                    kToken);
        // The whole body must match, so the answer is the item's own markup with no page around
        // it. [12] accepts either title, as the test assumes no order of the ids.
        EXPECT_TRUE(std::regex_match(item.body, std::regex("<b>Item [12]</b>"))) << item.body;
    }
    // With the same request number, an id of 0 gets an empty body.
    EXPECT_EQ(api.get("/channels/_getItem?req=" + found[1].str() + "&id=0&" + kToken).body, "");
}

TEST_F(UpdateStepsTest, TheChannelImageIsKeptForOfflineUse) {
    // Only the beginning looks like a GIF. The test compares the stored bytes with the served
    // ones, so the picture never has to be decoded here.
    const std::string image = "GIF89a-the-logo";
    // Declared before the engine and so destroyed after it: the engine finds the server running
    // for its whole life. The handler refers to image, which for the same reason stands before it.
    api_test::Server media([&](const api_test::Server::Request&) {
        return api_test::Server::reply(200, "OK", image, {{"Content-Type", "image/gif"}});
    });
    // Written out by hand because the image element needs the server's URL, which is known only
    // once the server exists.
    const std::string feed =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Tech</title><link>http://example.org/</link>"
        "<description>d</description><image><url>" +
        media.url("/logo.gif") + "</url><title>Tech</title><link>http://example.org/</link></image>" + items(1, 1) +
        "</channel></rss>";
    ApiEngine api("", true, {{"/12", feed}});
    ASSERT_TRUE(api.updateAndWait(12, 1));
    std::string type;
    std::vector<uint8_t> stored;
    // The archive may throw as long as it holds no image, which counts as "not yet" and leads to
    // another try. If the image never comes, stored stays empty and the comparisons below fail
    // too.
    EXPECT_TRUE(engine_test::waitUntil([&] {
        try {
            api.archive().getOfflineChannelImage(12, type, stored);
        } catch (const std::exception&) {
            // Not there yet.
        }
        return !stored.empty();
    }));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), image);
    EXPECT_EQ(type, "image/gif");
}

// The sound files in a folder and its sub-folders, by name.
std::multiset<std::string> filesIn(const std::string& folder) {
    // A multiset, so that the same name in two sub-folders counts twice and a second copy of a
    // download is noticed.
    std::multiset<std::string> names;
    // With an error code, a folder that does not exist gives an empty result instead of an
    // exception, so the function can be polled before the first download.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".mp3") names.insert(it->path().filename().string());
    return names;
}

// The channels' news of their finished downloads.
struct DownloadNews : channels::EventListener {
    DownloadNews() : channels::EventListener("DownloadNews") {}
    // Guards files, which the handler fills while the test polls it.
    std::mutex mutex;
    std::vector<std::string> files;
    void onChannelAutoDownloadCompleted(const channels::ChannelAutoDownloadCompletedEvent& event) override {
        std::lock_guard<std::mutex> guard(mutex);
        // Channel and file name in one text, for example "12:ep1.mp3".
        files.push_back(std::to_string(event.getChannel()->getLocalChannelId()) + ":" +
                        event.getDownload().saveFilename.fname() + event.getDownload().saveFilename.ext());
    }
};

TEST_F(UpdateStepsTest, EnclosuresOfNewItemsAreDownloadedOnce) {
    std::mutex servedMutex;
    std::multiset<std::string> served;
    api_test::Server media([&](const api_test::Server::Request& request) {
        std::lock_guard<std::mutex> guard(servedMutex);
        // Each request is recorded, so a file fetched twice is noticed even if the second copy
        // replaced the first on disk.
        served.insert(request.target);
        return api_test::Server::reply(200, "OK", "ID3-audio-of" + request.target, {{"Content-Type", "audio/mpeg"}});
    });
    // Number and file are separate so that episode 3 can name ep1.mp3 under a guid of its own. The
    // length of 20 fits the served body: "ID3-audio-of" has 12 characters and "/ep1.mp3" has 8.
    const auto episode = [&](int n, const std::string& file) {
        return "<item><title>Episode " + std::to_string(n) + "</title><link>http://example.org/e" +
               std::to_string(n) + "</link><guid>e" + std::to_string(n) + "</guid><enclosure url=\"" +
               media.url("/" + file) + "\" length=\"20\" type=\"audio/mpeg\"/></item>";
    };
    // The download manager's first look at its queue and its rounds come
    // at once instead of minutes after the start.
    ApiEngine api("DownloadManagerInitSleep=0\nDownloadManagerIdleWakeUpInterval=1\n", true,
                  {{"/12", api_test::rss("Cast", episode(1, "ep1.mp3"))}});
    const std::string folder = api.p->profile.getDownloadsDir().str();
    DownloadNews news;
    // Registered before the first update, so that the first download's event is not missed.
    api.manager().addHandler(&news);
    ASSERT_TRUE(api.updateAndWait(12, 1));
    // The first file has to be in place before the feed changes; the second half of the test
    // depends on finding it there.
    EXPECT_TRUE(engine_test::waitUntil([&] { return filesIn(folder).count("ep1.mp3") == 1; }));


    // A second episode names the first one's file again: that one is
    // already here, only the new one comes.
    {
        std::lock_guard<std::mutex> guard(api.feedMutex);
        api.feedBodies["/12"] = api_test::rss("Cast", episode(2, "ep2.mp3") + episode(3, "ep1.mp3") + episode(1, "ep1.mp3"));
    }
    ASSERT_TRUE(api.updateAndWait(12, 3));
    EXPECT_TRUE(engine_test::waitUntil([&] { return filesIn(folder).count("ep2.mp3") == 1; }));
    // Compares the whole folder: another copy of ep1.mp3, in a sub-folder too, would be an extra
    // name.
    EXPECT_EQ(filesIn(folder), (std::multiset<std::string>{"ep1.mp3", "ep2.mp3"}));
    EXPECT_EQ(testing_support::readFile(folder + "ep1.mp3"), "ID3-audio-of/ep1.mp3");
    {
        std::lock_guard<std::mutex> guard(servedMutex);
        EXPECT_EQ(served, (std::multiset<std::string>{"/ep1.mp3", "/ep2.mp3"}));
    }
    // The file can be seen in the folder before its event has arrived, so the events are waited
    // for separately.
    EXPECT_TRUE(engine_test::waitUntil([&] {
        std::lock_guard<std::mutex> guard(news.mutex);
        return news.files.size() == 2;
    }));
    // news is declared after api and destroyed before it, so it must be unregistered here or the
    // manager would keep a pointer to a dead object.
    api.manager().removeHandler(&news);
    // A vector, so the order of the two events is checked as well.
    EXPECT_EQ(news.files, (std::vector<std::string>{"12:ep1.mp3", "12:ep2.mp3"}));
}

TEST_F(UpdateStepsTest, TheNewContentFilterSelectsChannelsWithUnviewedNewItems) {
    ApiEngine api("", true,
                  {{"/12", api_test::rss("Tech", items(1, 2))}, {"/1", api_test::rss("One", items(10, 2))}});
    {
        shared::ChannelFilters& filters = *api.p->engine->getChannelFilters();
        // The engine is already running, so its list of filters is replaced under the list's own
        // lock.
        CThreadSafetyExLock guard(&filters.getLock());
        shared::ChannelFilter fresh, unread;
        fresh.setFilterName("New content");
        fresh.setFilterType(1);
        unread.setFilterName("Unread items");
        unread.setFilterType(2);
        filters.getFilters() = {fresh, unread};
    }
    // Filters are chosen by name, and the name goes into the URL as it is: callers write a space
    // as %20.
    const auto selected = [&](const std::string& filter) {
        return api_test::xpath(api.get("/channels/list?filter=" + filter + "&" + kToken).body,
                               "/rivnoApiResponse/channels/channel/@id");
    };
    using Ids = std::vector<std::string>;
    ASSERT_TRUE(api.updateAndWait(12, 2));
    ASSERT_TRUE(api.updateAndWait(1, 2));
    ASSERT_TRUE(engine_test::waitUntil([&] { return listed(api, 1, "newItems") == "2"; }));
    ASSERT_TRUE(engine_test::waitUntil([&] { return listed(api, 12, "newItems") == "2"; }));
    // Channel 1 comes first although channel 12 was updated first; the comparison includes the
    // order.
    EXPECT_EQ(selected("New%20content"), (Ids{"1", "12"}));

    // Channel 1's page has shown its items: they are unread, no longer new.
    api.get("/channels/get?id=1&" + std::string(kToken));
    ASSERT_EQ(listed(api, 1, "newItems"), "0");
    EXPECT_EQ(selected("New%20content"), (Ids{"12"}));
    EXPECT_EQ(selected("Unread%20items"), (Ids{"1", "12"}));

    // New items that are read are no new content either.
    archive::ItemIdList ids;
    api.archive().getFeedItemIdsForParent(12, 0, false, nullptr, nullptr, nullptr, ids, true);
    ASSERT_EQ(ids.size(), 2u);
    api.get("/feedItems/update?id=" + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "&read=1&" + kToken);
    // Channel 12's page has not been requested, so it is the read marks alone that take it out of
    // this filter.
    EXPECT_TRUE(engine_test::waitUntil([&] { return selected("New%20content").empty(); }))
        << selected("New%20content").size();
    EXPECT_EQ(selected("Unread%20items"), (Ids{"1"}));
}

TEST_F(UpdateStepsTest, TheActivityLogHoldsTheRunsActivityAndErrors) {
    ApiEngine api("", true);
    feedEngine::HeadlessFeedEngineNotify& notify = api.p->notify;
    notify.setLogsFolder(api.p->profile.getLogsDir());
    // This message is expected in the activity log only, while the error after it is expected in
    // both logs, as "title: details".
    notify.addActivityLogMsg("Auto-generating channel report \"Daily\".");
    notify.showErrorNotification("Unexpected error", "Can't mark the feed item as read.");
    // Every line starts with its local date and time ("14dec26 01:45:00").
    const std::string stamp = "[0-9]{2}[a-z]{3}[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    const std::string activity = api.get("/logs/activity?" + std::string(kToken)).body;
    // The whole body must match, so there are exactly two lines. The searches below begin with the
    // space that ends the stamp and end with the line break, which ties each message to a complete
    // line.
    EXPECT_TRUE(std::regex_match(activity, std::regex("(" + stamp + "[^\n]+\n){2}"))) << activity;
    EXPECT_NE(activity.find(" Auto-generating channel report \"Daily\".\n"), std::string::npos) << activity;
    EXPECT_NE(activity.find(" Unexpected error: Can't mark the feed item as read.\n"), std::string::npos) << activity;
    const std::string errors = api.get("/logs/error?" + std::string(kToken)).body;
    EXPECT_TRUE(std::regex_match(errors, std::regex(stamp + "[^\n]+\n"))) << errors;
    EXPECT_NE(errors.find(" Unexpected error: Can't mark the feed item as read.\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Auto-generating"), std::string::npos) << errors;
    // The next run starts its logs empty.
    notify.setLogsFolder(api.p->profile.getLogsDir());
    EXPECT_EQ(api.get("/logs/activity?" + std::string(kToken)).body, "");
}

}  // namespace
