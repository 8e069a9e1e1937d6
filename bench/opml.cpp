// OPML of 10,000 outlines (100 folders of 99 channels each) read into a
// channel store and written back out.
//
// BM_Import: our reader against the anchor, a bare expat pass over the same
// bytes with element handlers that only count; BM_Export: our writer
// against the anchor, a plain fwrite of the same bytes to a file. Both run
// in the same iteration; the "ratio" counter is ours over the anchor's time.

#include "esync/esyncManager.h"
#include "esync/opml.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// Times reading and writing one generated channel list, each beside a simpler pass over the same
// bytes. makeStore builds the list and documentText turns it into the shared text, both outside
// the timed spans. Each iteration reports only our time to the library by hand and sums both
// sides, so the ratio compares totals over the same iterations.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::unique_ptr<esync::ChannelStore> makeStore() {
    auto store = std::make_unique<esync::ChannelStore>("OPML");
    for (int f = 0; f < 100; ++f) {
        esync::FolderNode* folder = store->addFolder(store->getRootFolder(), "Folder " + std::to_string(f) + " & more");
        for (int c = 0; c < 99; ++c) {
            // Numbers run 0 to 98, then 100 to 198, up to 9998, so names and URLs are unique. The
            // & and < characters make the writer escape and the reader unescape.
            const std::string n = std::to_string(f * 100 + c);
            store->addChannelEntry(folder, "Channel " + n + " <news>", net::Url("http://example.com/" + n + "/feed?a=1&b=2"),
                                   net::Url("http://example.com/" + n + "/"));
        }
    }
    return store;
}

std::string documentText() {
    // Generated once, on the first call; later calls return a copy of the same text.
    static const std::string text = [] {
        esync::ESyncOpmlGenerator generator;
        std::ostringstream out;
        generator.generate(*makeStore(), nullptr, out);
        return out.str();
    }();
    return text;
}

double anchorParse(const std::string& text) {
    auto start = Clock::now();
    XML_Parser parser = XML_ParserCreate(nullptr);
    long count = 0;
    XML_SetUserData(parser, &count);
    XML_SetElementHandler(
        parser, [](void* user, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(user); },
        [](void*, const XML_Char*) {});
    // The whole document goes in as one final chunk. Creating and freeing the parser count towards
    // the anchor's time.
    XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(count);
    return secondsSince(start);
}

void BM_Import(benchmark::State& state) {
    const std::string text = documentText();
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        esync::OpmlParser parser;
        auto store = parser.parse(text.data(), text.size(), "");
        benchmark::DoNotOptimize(store->getChannelCount());
        // Taken before store and parser are destroyed at the end of the iteration, so freeing them
        // isn't measured.
        const double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        anchor += anchorParse(text);
    }
    // 100 folders and 100 * 99 channels; keep it in step with makeStore.
    state.counters["outlines"] = 10000;
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}
BENCHMARK(BM_Import)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Export(benchmark::State& state) {
    auto store = makeStore();
    const std::string path = (std::filesystem::temp_directory_path() / "rivno-bench-export.opml").string();
    const std::string bytes = documentText();
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        esync::ESyncOpmlService service;
        esync::ESyncDataSource target;
        target.fileName = tools::FilePath(path);
        service.setDataSource(&target);
        service.exportChannels(*store, nullptr);
        const double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        // The anchor overwrites the file the export has just used. fclose is inside the span
        // because it flushes what fwrite still holds in its buffer.
        start = Clock::now();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        anchor += secondsSince(start);
    }
    std::filesystem::remove(path);
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}
BENCHMARK(BM_Export)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
