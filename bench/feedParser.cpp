// Feed parsing throughput: the whole feed corpus and a generated 20 MB
// RSS 2.0 feed through rss::FeedParser, each beside a bare expat pass over
// the same bytes (no handlers beyond empty ones), so the cost of the feed
// model shows as a ratio measured in the same run.
//
// The corpus is read from $RIVNO_CORPUS_DIR, else from the shared corpus
// next to the source tree.

#include "expat/parser.h"
#include "rss/feedParser.h"
#include "rss/rssXmlParser.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> loadCorpus() {
    std::vector<std::string> docs;
    fs::path root;
    if (const char* dir = std::getenv("RIVNO_CORPUS_DIR")) root = dir;
    else root = fs::path(__FILE__).parent_path().parent_path() / ".." / "shared" / "corpus" / "feed-rs";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return docs;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".xml") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        docs.push_back(s.str());
    }
    return docs;
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> docs = loadCorpus();
    return docs;
}

std::string generatedFeed(size_t targetBytes) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n"
        "<channel><title>Generated feed</title><link>http://bench.example/</link>"
        "<description>A feed made for measuring</description><language>en</language>\n";
    doc.reserve(targetBytes + 4096);
    for (int i = 0; doc.size() < targetBytes; ++i) {
        const std::string n = std::to_string(i);
        doc += "<item><title>Item number " + n + " &amp; its title</title>"
               "<link>http://bench.example/items/" + n + ".html</link>"
               "<guid isPermaLink=\"false\">urn:bench:" + n + "</guid>"
               "<pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate>"
               "<dc:creator>Writer " + n + "</dc:creator>"
               "<category domain=\"http://bench.example/cat\">Category " + std::to_string(i % 17) + "</category>"
               "<enclosure url=\"http://bench.example/media/" + n + ".mp3\" type=\"audio/mpeg\" length=\"12345\"/>"
               "<description>&lt;p&gt;Summary of item " + n + " with &lt;a href=\"more/" + n +
               ".html\"&gt;a relative link&lt;/a&gt; and some more words to make it look real.&lt;/p&gt;"
               "</description>"
               "<content:encoded><![CDATA[<p>Full text of item " + n + ". <img src=\"img/" + n +
               ".png\"/> Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>]]></content:encoded>"
               "</item>\n";
    }
    doc += "</channel></rss>\n";
    return doc;
}

const std::string& generated() {
    static const std::string doc = generatedFeed(20u * 1024 * 1024);
    return doc;
}

size_t totalBytes(const std::vector<std::string>& docs) {
    size_t n = 0;
    for (const std::string& d : docs) n += d.size();
    return n;
}

// The bare reader: namespace processing as the feed parser uses it, with
// empty element and text handlers.
void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

bool bareExpat(const std::string& doc) {
    XML_Parser p = XML_ParserCreateNS(nullptr, '\t');
    XML_SetElementHandler(p, noStart, noEnd);
    XML_SetCharacterDataHandler(p, noText);
    const bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// The project's reader with no handler table: element stack and texts only.
bool wrapperOnly(const std::string& doc) {
    expat::Parser parser(nullptr);
    parser.setQuietFailure(true);
    parser.parse(doc.data(), doc.size());
    return true;
}

size_t parseFeed(const std::string& doc) {
    rss::FeedParser parser;
    parser.feedUrl = net::Url("http://bench.example/feed.xml");
    try {
        auto feed = parser.parse("http://bench.example/feed.xml", doc);
        return feed->getItems().size();
    } catch (const std::exception&) {
        return 0;
    }
}

void BM_FeedParserCorpus(benchmark::State& state) {
    const auto& docs = corpus();
    if (docs.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    size_t items = 0;
    for (auto _ : state)
        for (const std::string& doc : docs) items += parseFeed(doc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(docs)));
    state.SetItemsProcessed(static_cast<int64_t>(items));
}
BENCHMARK(BM_FeedParserCorpus)->Unit(benchmark::kMillisecond);

void BM_BareExpatCorpus(benchmark::State& state) {
    const auto& docs = corpus();
    if (docs.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    for (auto _ : state)
        for (const std::string& doc : docs) benchmark::DoNotOptimize(bareExpat(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(docs)));
}
BENCHMARK(BM_BareExpatCorpus)->Unit(benchmark::kMillisecond);

void BM_FeedParserGenerated20MB(benchmark::State& state) {
    const std::string& doc = generated();
    size_t items = 0;
    for (auto _ : state) items += parseFeed(doc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(items));
}
BENCHMARK(BM_FeedParserGenerated20MB)->Unit(benchmark::kMillisecond);

void BM_BareExpatGenerated20MB(benchmark::State& state) {
    const std::string& doc = generated();
    for (auto _ : state) benchmark::DoNotOptimize(bareExpat(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_BareExpatGenerated20MB)->Unit(benchmark::kMillisecond);

void BM_ReaderOnlyGenerated20MB(benchmark::State& state) {
    const std::string& doc = generated();
    for (auto _ : state) benchmark::DoNotOptimize(wrapperOnly(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReaderOnlyGenerated20MB)->Unit(benchmark::kMillisecond);

void BM_RssParserOnlyGenerated20MB(benchmark::State& state) {
    const std::string& doc = generated();
    size_t items = 0;
    for (auto _ : state) {
        rss::internal::RssXmlParser parser;
        parser.setBaseUrl("http://bench.example/");
        parser.setBlankTextIsEmpty(true);
        items += parser.parseFeed(doc.data(), doc.size())->getItems().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(items));
}
BENCHMARK(BM_RssParserOnlyGenerated20MB)->Unit(benchmark::kMillisecond);

}  // namespace
