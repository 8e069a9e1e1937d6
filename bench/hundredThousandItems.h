#pragma once
// An archive and search index of 100,000 items in 100 channels (or as many
// items per channel as a benchmark asks) for the search benchmarks, saved and indexed straight into a started engine
// (channels whose feeds are on a port nobody listens on, so they never
// change). Item texts are words made of syllables; "onepct" is in one item
// of a hundred, "tenpct" in one of ten.

#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "benchEngine.h"
#include "feedEngine/feedEngine.h"
#include "search/index.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_support {

constexpr int kSearchChannels = 100;
constexpr int kSearchItemsPerChannel = 1000;

class SyllableTexts {
public:
    SyllableTexts() : rng_(20261216) {}
    std::string words(int count) {
        static const char* syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "da",
                                          "go", "hu", "ji", "be", "fa", "ze", "yo", "wi", "xu", "qe"};
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i) text += ' ';
            const int length = std::uniform_int_distribution<int>(2, 4)(rng_);
            for (int s = 0; s < length; ++s) text += syllables[std::uniform_int_distribution<int>(0, 19)(rng_)];
        }
        return text;
    }

private:
    std::mt19937_64 rng_;
};

inline std::unique_ptr<archive::Feed> makeSearchFeed(uint32_t channel, SyllableTexts& texts,
                                                     int itemsPerChannel = kSearchItemsPerChannel) {
    auto feed = std::make_unique<archive::Feed>();
    feed->setParentId(channel);
    feed->setTimeCreated(1700000000);
    for (int n = 0; n < itemsPerChannel; ++n) {
        const int serial = static_cast<int>(channel) * itemsPerChannel + n;
        const std::string id = std::to_string(serial);
        auto item = std::make_unique<archive::Item>();
        item->setExternalItemId("g" + id);
        item->setUrl("https://example.org/items/" + id);
        item->setTimeCreated(1700000000 + serial);
        item->getMetadata().addValue(archive::kMetadataName, tools::TextVal(texts.words(7), tools::textValText));
        std::string body = "<p>" + texts.words(60);
        if (serial % 100 == 0) body += " onepct";
        if (serial % 10 == 0) body += " tenpct";
        body += ' ';
        body += texts.words(20);
        body += "</p>";
        item->addContent(std::make_unique<archive::ItemContent>(body, "text/html", "en"));
        item->setFingerprint(item->calcFingerprint());
        feed->getItems().add(std::move(item));
    }
    return feed;
}

// The channel files, before the engine starts.
inline void writeSearchChannels(const BenchEngine& machine) {
    for (int i = 1; i <= kSearchChannels; ++i) machine.writeChannel(i, "http://127.0.0.1:9/feed/" + std::to_string(i));
}

// The items, into the started engine's archive and index.
inline void fillSearchArchive(BenchEngine& machine, int itemsPerChannel = kSearchItemsPerChannel) {
    const auto start = std::chrono::steady_clock::now();
    archive2::ArchiveDb* archive = archive2::getArchiveDb(machine.profile.getArchiveDbPath());
    search::Index* index = machine.engine->getSearchIndex();
    SyllableTexts texts;
    for (uint32_t c = 1; c <= static_cast<uint32_t>(kSearchChannels); ++c) {
        std::unique_ptr<archive::Feed> feed = makeSearchFeed(c, texts, itemsPerChannel);
        archive->saveFeedAs(*feed);
        std::vector<archive::Item*> items;
        for (size_t i = 0; i < feed->getItems().size(); ++i) items.push_back(feed->getItems().at(i));
        index->addItemsNow(items, c, 1);
    }
    std::fprintf(stderr, "archived and indexed %d items in %.1f s\n", kSearchChannels * itemsPerChannel,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace bench_support
