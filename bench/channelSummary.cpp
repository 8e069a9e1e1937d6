// A channel's summary page of 50 items from the installed default template,
// and the first item of an asynchronous item content request. Each runs its
// anchor in the same iteration. The page's anchor is a bare template
// processor running the same template over the same values: what the
// page's parameter look-ups gave for each of its tokens, recorded once
// before the runs and handed back in the same order, every value encoded
// and passed through the same safe HTML stripper as the page strips it;
// its page must be the page's byte for byte ("x_bare" is the summary
// page's time over it). What the ratio leaves to the page is finding the
// values (the channel's settings and metadata, each item's fields, dates
// and links) around the template language and the stripper both do. The
// asynchronous item's anchor is a plain std::thread rendering the item's
// stripped description through a bare processor and handing it back
// through a future ("x_thread"); times are wall-clock.

#include "channels/channelSummary.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive/metadataNode.h"
#include "channels/asyncItemContent.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/channelState.h"
#include "channels/channelConfig.h"
#include "config/store.h"
#include "net/url.h"
#include "rss/feedParser.h"
#include "shared/basicOptions.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bench's source sits in bench/ of the checkout; the installed
// templates sit in Resources/ beside it.
// The build runs the compiler in the build folder, so a relative source
// path is taken from there: the folder above the program's own.
std::string checkoutDir() {
    std::string path = __FILE__;
    if (!path.empty() && path[0] != '/') {
        const std::string program = tools::getModuleFilePath().str();
        const std::string benchDir = program.substr(0, program.rfind('/'));
        path = benchDir.substr(0, benchDir.rfind('/')) + "/" + path;
    }
    return path.substr(0, path.rfind("/bench/"));
}

constexpr int kItems = 50;

std::string feedText() {
    std::string text =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Bench channel</title>"
        "<link>http://news.example.test/</link><description>Fifty stories a day</description>";
    for (int i = 0; i < kItems; ++i) {
        const std::string n = std::to_string(i);
        text += "<item><title>Story " + n + ": councils &amp; budgets</title><link>http://news.example.test/s/" + n +
                "</link><guid>http://news.example.test/s/" + n +
                "</guid><pubDate>Tue, 15 Dec 2026 10:00:00 GMT</pubDate><author>desk@example.test (News desk)</author>"
                "<category>Politics</category><description><![CDATA[<p>The council met on Tuesday to discuss "
                "<b>the budget</b> for next year. <a href=\"http://news.example.test/more/" +
                n +
                "\">Read more</a> about the plans, the schools, the roads and the parks that the members "
                "argued over for most of the evening.</p><p><img src=\"http://img.example.test/" +
                n + ".jpg\" width=\"300\" height=\"200\" alt=\"Council\"></p>]]></description></item>";
    }
    return text + "</channel></rss>";
}

// A profile folder with one channel and its manager.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/rivno-bench-summary-XXXXXX";
        root = mkdtemp(pattern);
        const tools::DirPath channelsDir(root + "/Channels/");
        const tools::DirPath logsDir(root + "/Logs/");
        tools::createDirectory(channelsDir);
        tools::createDirectory(logsDir);
        std::ofstream(channelsDir.str() + "c.channel")
            << "[Config]\nRssChannelUrl=http://news.example.test/feed.xml\nPreferredDisplayName=Bench channel\n";
        std::ofstream(root + "/body.include") << "<div class=\"body\">{%ITEM-METADATA% description}</div>";
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
            tools::Path(checkoutDir() + "/Resources/Channel Summary Templates/Vediz.template"));
        manager = std::make_unique<channels::ChannelManager>(channelsDir, logsDir, nullptr);
        manager->setDebugStore(&debug);
        manager->loadChannels();
        channel = manager->getChannels().front();

        rss::FeedParser parser;
        parser.feedUrl = net::Url("http://news.example.test/feed.xml");
        feed = parser.parse("http://news.example.test/feed.xml", feedText());
        std::unique_ptr<archive::MetadataNode> header = feed->getMetadata().clone();
        channel->getState().setLastFeedInfo(
            std::unique_ptr<archive::MetadataGroup>(static_cast<archive::MetadataGroup*>(header.release())));
        items = feed->getItems().items();
        uint32_t id = 1;
        for (archive::Item* item : items) item->setItemId(id++);
        for (archive::Item* item : items) {
            Bare::Row row;
            row.title = item->getTitle(true).text();
            row.url = item->getUrl();
            row.description = item->getSummaryText().text();
            bareRows.push_back(row);
        }
        channels::installChannelItemsRenderer();

        stripper = channels::createChannelSummaryValueStripper(*channel);
        std::ifstream in(checkoutDir() + "/Resources/Channel Summary Templates/Vediz.template", std::ios::binary);
        templateText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        record();
    }
    ~Fixture() {
        channels::setAsyncItemContentRenderer(nullptr);
        feed.reset();
        manager->setState(channels::ChannelManager::STARTING);
        manager->setState(channels::ChannelManager::ACTIVE);
        manager->stop(1, nullptr);
        manager.reset();
        tools::deleteDirectory(tools::DirPath(root + "/"));
    }

    // What one look-up of the page's generator gave.
    struct Recorded {
        bool found = false;
        tools::TextVal value;
    };

    // The page's generator, set up as the page sets it up for this
    // channel, noting each value it gives.
    class Recorder : public rss::FeedSummaryGenerator {
    public:
        using FeedSummaryGenerator::FeedSummaryGenerator;
        bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value) override {
            const bool found = FeedSummaryGenerator::getParameter(name, args, value);
            values.push_back(Recorded{found, found ? value : tools::TextVal()});
            return found;
        }
        std::vector<Recorded> values;
    };

    void record() {
        std::unique_ptr<archive::MetadataGroup> header = channel->getState().getLastFeedInfo();
        archive::addMetadataTextValue(channel->getFeedUrl().toString(), *header);
        Recorder recorder(header.get(), channel->getConfig().getPreferredDisplayInfo().toArchive(), &items, 0xFFFF);
        const channels::ChannelState& state = channel->getState();
        const int32_t channelId = static_cast<int32_t>(channel->getLocalChannelId());
        recorder.setUpdateInfo(state.getLastFetchTime(), state.getLastSuccessfulUpdateTime(),
                               state.getNConsecutiveUpdateErrors(), 0, &channelId);
        channels::ChannelSummaryRequest request;
        recorder.setItemDescriptionOptions(request.descriptionFormat, request.excerptMinWords,
                                           request.excerptMaxWords);
        std::map<uint32_t, std::string> states, images;
        for (const archive::Item* item : items) {
            states[item->getItemId()] = "unread";
            images[item->getItemId()] = std::string();
        }
        recorder.setItemStates(states);
        recorder.setItemImageUrls(images);
        recorder.setMaxItemCount(kItems);
        recorder.setStringParameter("DISABLE-SENDTO-IN-CHANNEL-SUMMARY-PAGES", "true");
        recorder.setDedupeRelatedItemLinks(manager->getDebugBool("DedupeRelatedItemLinks", true));
        recordedPage = recorder.generate(nullptr, templateText, stripper.get());
        recorded = std::move(recorder.values);
    }

    // The anchor: the template language alone over the page's values.
    class Replay : public templateProcessor::TemplateProcessor {
    public:
        Replay(const std::vector<Recorded>& values, int items)
            : TemplateProcessor(blocks_, 2, nullptr), values_(values), items_(items) {}
        bool getParameter(std::string_view, const templateProcessor::ParamArgs&, tools::TextVal& value) override {
            if (next_ >= values_.size()) return false;
            const Recorded& recorded = values_[next_++];
            if (recorded.found) value = recorded.value;
            return recorded.found;
        }

    private:
        static bool items(templateProcessor::TemplateProcessor& p, int index) {
            return index >= 1 && index <= static_cast<Replay&>(p).items_;
        }
        static constexpr templateProcessor::RepeatBlock blocks_[] = {{"FeedItems", &Replay::items},
                                                                     {nullptr, nullptr}};
        const std::vector<Recorded>& values_;
        const int items_;
        size_t next_ = 0;
    };

    // The asynchronous item's anchor: one description through the stripper.
    class Bare : public templateProcessor::TemplateProcessor {
    public:
        struct Row {
            std::string title, url, description;
        };
        explicit Bare(const std::vector<Row>& rows) : TemplateProcessor(blocks_, 0, nullptr), rows_(rows) {}

    private:
        static bool items(templateProcessor::TemplateProcessor& p, int index) {
            auto& self = static_cast<Bare&>(p);
            // Items count from 1.
            if (index < 1 || index > static_cast<int>(self.rows_.size())) return false;
            const Row& row = self.rows_[static_cast<size_t>(index - 1)];
            self.setStringParameter("TITLE", row.title);
            self.setStringParameter("URL", row.url);
            self.setHtmlParameter("DESCRIPTION", row.description);
            return true;
        }
        static constexpr templateProcessor::RepeatBlock blocks_[] = {{"FeedItems", &Bare::items}, {nullptr, nullptr}};
        const std::vector<Row>& rows_;
    };

    std::string root;
    config::MemoryStore debug{"debug.ini"};
    std::unique_ptr<channels::ChannelManager> manager;
    channels::Channel* channel = nullptr;
    std::unique_ptr<archive::Feed> feed;
    std::vector<archive::Item*> items;
    std::vector<Bare::Row> bareRows;
    // What the page passes its values through.
    std::unique_ptr<templateProcessor::ValueStripper> stripper;
    std::string templateText;
    std::vector<Recorded> recorded;
    std::string recordedPage;
};

void reportRatio(benchmark::State& state, const char* name, double ours, double anchor) {
    state.counters[std::string(name) + "_ms"] = anchor / static_cast<double>(state.iterations()) * 1e3;
    if (anchor > 0) state.counters[std::string("x_") + name] = ours / anchor;
}

void BM_ChannelSummaryPage50Items(benchmark::State& state) {
    Fixture f;
    {
        channels::ChannelSummaryRequest request;
        request.items = &f.items;
        request.maxItemCount = kItems;
        // The anchor is only fair while it makes the same page.
        const std::string page = channels::generateChannelSummaryPage(*f.channel, request);
        std::ostringstream out;
        Fixture::Replay replay(f.recorded, kItems);
        replay.setHtmlStripper(f.stripper.get());
        replay.run(f.templateText, tools::OutputFormat::html(), out);
        if (f.recordedPage != page || out.str() != page) {
            state.SkipWithError("the anchor's page is not the summary page");
            return;
        }
    }
    double ours = 0, anchor = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        channels::ChannelSummaryRequest request;
        request.items = &f.items;
        request.maxItemCount = kItems;
        auto start = Clock::now();
        const std::string page = channels::generateChannelSummaryPage(*f.channel, request);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        bytes = page.size();
        if (page.find("Story 49") == std::string::npos) state.SkipWithError("the page lacks the last item");

        start = Clock::now();
        std::ostringstream out;
        Fixture::Replay replay(f.recorded, kItems);
        replay.setHtmlStripper(f.stripper.get());
        replay.run(f.templateText, tools::OutputFormat::html(), out);
        benchmark::DoNotOptimize(out.str().size());
        anchor += secondsSince(start);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    reportRatio(state, "bare", ours, anchor);
    // The page itself, for telling whether two builds make the same bytes.
    if (const char* file = getenv("RIVNO_BENCH_SUMMARY_PAGE")) {
        channels::ChannelSummaryRequest request;
        request.items = &f.items;
        request.maxItemCount = kItems;
        std::ofstream(file, std::ios::binary) << channels::generateChannelSummaryPage(*f.channel, request);
    }
}
BENCHMARK(BM_ChannelSummaryPage50Items)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstAsyncItemReady(benchmark::State& state) {
    Fixture f;
    const tools::FilePath body(f.root + "/body.include");
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto list = std::make_unique<archive::ItemList>(true);
        auto templates = std::make_unique<channels::AsyncItemTemplates>();
        for (archive::Item* item : f.items) {
            list->add(item->clone());
            (*templates)[item->getItemId()] = body;
        }
        auto start = Clock::now();
        auto request = channels::createAsyncItemContentRequest(f.channel, 0, 0, 0, std::move(list), kItems, nullptr,
                                                               std::move(templates));
        const int32_t id = request->getId();
        channels::startAsyncItemContentRequest(request);
        const std::string content = channels::getAsyncItemContent(id, 1);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        if (content.find("council") == std::string::npos) state.SkipWithError("the first item has no body");
        channels::cancelAsyncItemContentRequest(id);
        channels::freeAsyncItemContentRequest(id);
        // The worker ends before the channel may go.
        while (request->isRunning()) request->waitForChange(1000);

        start = Clock::now();
        std::promise<std::string> ready;
        std::future<std::string> result = ready.get_future();
        std::thread worker([&] {
            std::ostringstream out;
            std::vector<Fixture::Bare::Row> first(f.bareRows.begin(), f.bareRows.begin() + 1);
            Fixture::Bare bare(first);
            bare.setHtmlStripper(f.stripper.get());
            bare.run("{%REPEAT% FeedItems}<div class=\"body\">{%DESCRIPTION%}</div>{%/REPEAT%}",
                     tools::OutputFormat::html(), out);
            ready.set_value(out.str());
        });
        const std::string body = result.get();
        anchor += secondsSince(start);
        if (body.find("council") == std::string::npos) state.SkipWithError("the anchor's item has no body");
        worker.join();
    }
    reportRatio(state, "thread", ours, anchor);
}
BENCHMARK(BM_FirstAsyncItemReady)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
