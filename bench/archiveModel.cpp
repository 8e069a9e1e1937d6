// Metadata trees as the archive writes and reads them for every stored
// feed and item: the binary form of a small item tree written and read
// back, the same for a 1,000-node tree, and the item fingerprint of an item
// with 10 KB of content.

#include "archive/item.h"
#include "archive/metadataNode.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

tools::TextVal text(const std::string& s) { return tools::TextVal(s, tools::textValText); }

// What a parser makes of a typical RSS item: title, date, author, a link,
// a category and a comments URL.
archive::MetadataGroup smallTree() {
    archive::MetadataGroup root(0);
    root.addValue(10, text("Council approves the new cycle lanes"));
    root.addValue(20, tools::TextVal("1700000000", tools::textValUnknown));
    archive::MetadataGroup* author = root.addGroup(100);
    author->addValue(10, text("Jane Doe"));
    archive::MetadataGroup* link = root.addGroup(120);
    link->addValue(30, text("https://news.example.org/2023/11/cycle-lanes"));
    link->addValue(15, text("alternate"));
    root.addValue(112, text("Local"));
    return root;
}

archive::MetadataGroup largeTree() {
    archive::MetadataGroup root(0);
    for (int g = 0; g < 100; ++g) {
        archive::MetadataGroup* group = root.addGroup(112);
        for (int v = 0; v < 9; ++v) group->addValue(10 + v, text("value " + std::to_string(g * 10 + v)));
    }
    return root;
}

void writeAndRead(benchmark::State& state, const archive::MetadataGroup& tree) {
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes.clear();
        tree.serialize(bytes);
        auto back = archive::loadMetadataBlob(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(back.get());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_MetadataBlobSmallTree(benchmark::State& state) { writeAndRead(state, smallTree()); }
BENCHMARK(BM_MetadataBlobSmallTree);

void BM_MetadataBlob1000Nodes(benchmark::State& state) { writeAndRead(state, largeTree()); }
BENCHMARK(BM_MetadataBlob1000Nodes);

void BM_ItemFingerprint10KB(benchmark::State& state) {
    archive::Item item;
    item.setExternalItemId("tag:news.example.org,2023:cycle-lanes");
    item.setUrl("https://news.example.org/2023/11/cycle-lanes");
    item.setMetadata(smallTree().cloneGroup());
    std::string body;
    while (body.size() < 10 * 1024) body += "<p>The council voted on Tuesday evening to approve the lanes.</p>\n";
    item.addContent(std::make_unique<archive::ItemContent>(body, "text/html", "en"));
    for (auto _ : state) benchmark::DoNotOptimize(item.calcFingerprint());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemFingerprint10KB);

}  // namespace
