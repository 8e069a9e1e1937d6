// Feed parsing throughput: the whole feed corpus, generated 50-item RSS 2.0
// and Atom 1.0 feeds (the size an aggregator parses a thousand times a
// pass), a generated 20 MB RSS 2.0 feed, a feed whose one description
// holds 32,000 links and one whose description is 800,000 CDATA sections,
// through rss::FeedParser. Each benchmark also runs a
// bare expat pass over the same bytes (no handlers beyond empty ones) as
// often, and reports feed time / expat time (CPU time) as the counters
// "x_expat" and "x_expat_best", so the cost of the feed model shows as a
// ratio measured in the same run; "x_pieces_best" is the same against a
// bare pass fed in the pieces the project's reader hands expat.
// "faults_parse" and "faults_anchor" are the page faults of one parse and
// of one bare pass: when the allocator hands the freed feed back to the
// system (which depends on what happens to be allocated at the top of its
// heap, not on the parser's own work), every later parse and the anchor's
// buffer fault their memory in again, which on this machine costs more than
// the parse itself, and both ratios then say more about the heap than
// about the parser.
//
// BM_FeedParserFarm parses the 1,000 real-shaped feeds of the update
// rounds' farm (bench/feedFarm.h) as a channel's update does, and adds
// "allocs_item", the feed parser's operator new calls an item: a figure
// that does not move with the machine's load. Instructions an item, where
// the processor's counters are not open to the process, come from
// valgrind --tool=callgrind --toggle-collect='*parseAsChannel*' over
// --benchmark_filter=BM_FeedParserFarm, divided by the items it reports.
//
// The corpus is read from $RIVNO_CORPUS_DIR, else from the shared corpus
// next to the source tree.

#include "expat/parser.h"
#include "feedFarm.h"
#include "rss/feedParser.h"
#include "rss/rssXmlParser.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Every operator new of the process, for the allocations an item.
std::atomic<uint64_t> gAllocations{0};

void* countedAllocation(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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

// An RSS 2.0 feed of at least targetBytes, or of exactly items items when
// items is not 0.
std::string generatedFeed(size_t targetBytes, int items) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n"
        "<channel><title>Generated feed</title><link>http://bench.example/</link>"
        "<description>A feed made for measuring</description><language>en</language>\n";
    doc.reserve(targetBytes + 4096);
    for (int i = 0; items ? i < items : doc.size() < targetBytes; ++i) {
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
    static const std::string doc = generatedFeed(20u * 1024 * 1024, 0);
    return doc;
}

std::string generatedAtom(int entries) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:lang=\"en\">\n"
        "<title>Generated feed</title><subtitle>A feed made for measuring</subtitle>"
        "<link href=\"http://bench.example/\"/><link rel=\"self\" href=\"http://bench.example/atom.xml\"/>"
        "<id>urn:bench:feed</id><updated>2024-05-01T10:00:00Z</updated>"
        "<author><name>Bench Writer</name><email>writer@bench.example</email></author>\n";
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        doc += "<entry><title type=\"html\">Entry number " + n + " &amp;amp; its title</title>"
               "<link href=\"http://bench.example/entries/" + n + ".html\"/>"
               "<link rel=\"enclosure\" type=\"audio/mpeg\" length=\"12345\" href=\"http://bench.example/m/" + n +
               ".mp3\"/><id>urn:bench:entry:" + n + "</id>"
               "<published>2024-05-01T09:00:00Z</published><updated>2024-05-01T10:00:00+02:00</updated>"
               "<author><name>Writer " + n + "</name><uri>http://bench.example/w/" + n + "</uri></author>"
               "<category term=\"cat" + std::to_string(i % 17) + "\" label=\"Category\"/>"
               "<summary type=\"html\">&lt;p&gt;Summary of entry " + n + " with &lt;a href=\"more/" + n +
               ".html\"&gt;a relative link&lt;/a&gt; and some more words to make it look real.&lt;/p&gt;</summary>"
               "<content type=\"html\"><![CDATA[<p>Full text of entry " + n + ". <img src=\"img/" + n +
               ".png\"/> Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
               "incididunt ut labore et dolore magna aliqua. <a href=\"http://elsewhere.example/x\">Out</a></p>]]>"
               "</content></entry>\n";
    }
    doc += "</feed>\n";
    return doc;
}

const std::string& rss50() {
    static const std::string doc = generatedFeed(0, 50);
    return doc;
}

const std::string& atom50() {
    static const std::string doc = generatedAtom(50);
    return doc;
}

// One item whose description (about 1 MB) holds 32,000 relative links.
const std::string& linkHeavy() {
    static const std::string doc = [] {
        std::string d = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Links</title>"
                        "<link>http://bench.example/</link><item><title>Many links</title><description>";
        for (int i = 0; i < 32000; ++i) {
            const std::string n = std::to_string(i);
            d += "&lt;a href=\"p/" + n + ".html\"&gt;" + n + "&lt;/a&gt; ";
        }
        d += "</description></item></channel></rss>";
        return d;
    }();
    return doc;
}

// One item whose description is 800,000 CDATA sections (10.4 MB) with the
// feed's one bare ampersand after them, the shape that once made the
// ampersand repair read the rest of the document once per section.
const std::string& cdataHeavy() {
    static const std::string doc = [] {
        std::string d =
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Sections</title>"
            "<link>http://bench.example/</link><item><title>Many sections</title><description>";
        for (int i = 0; i < 800000; ++i) d += "<![CDATA[x]]>";
        d += "</description></item><item><title>AT&T</title></item></channel></rss>";
        return d;
    }();
    return doc;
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

// The same pass with the document handed over in the pieces the project's
// reader uses, so that what it saves by not giving expat the document whole
// shows apart from the feed model's cost.
bool bareExpatInPieces(const std::string& doc) {
    constexpr size_t kPiece = 256 * 1024;
    XML_Parser p = XML_ParserCreateNS(nullptr, '\t');
    XML_SetElementHandler(p, noStart, noEnd);
    XML_SetCharacterDataHandler(p, noText);
    bool ok = true;
    size_t done = 0;
    do {
        const size_t n = std::min(kPiece, doc.size() - done);
        ok = XML_Parse(p, doc.data() + done, static_cast<int>(n), done + n == doc.size()) == XML_STATUS_OK;
        done += n;
    } while (ok && done < doc.size());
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

// The feeds of the update rounds' farm, with the addresses the channels
// fetch them from.
struct FarmFeed {
    std::string url;
    std::string xml;
};

const std::vector<FarmFeed>& farmFeeds() {
    static const std::vector<FarmFeed> feeds = [] {
        std::vector<FarmFeed> made;
        for (int n = 0; n < bench_support::FeedFarm::kFeeds; ++n) {
            int items = 0;
            made.push_back({"http://127.0.0.1:8080/feed/" + std::to_string(n),
                            bench_support::FeedFarm::realFeed(n, 1, items)});
        }
        return made;
    }();
    return feeds;
}

// The parse of a channel's update: the feed's address as document and base
// URL, no further entity passes, the program's default repairs.
// Not inlined, so that callgrind can count it alone.
[[gnu::noinline]] size_t parseAsChannel(const FarmFeed& feed) {
    rss::FeedParser parser;
    parser.feedUrl = net::Url(feed.url);
    return parser.parse(feed.url, feed.xml)->getItems().size();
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

// The process's CPU time in seconds: the machine the benchmarks run on is
// shared, and the ratio must not depend on what else runs.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The process's minor page faults so far.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs parse over the documents in the benchmark loop and, after each
// iteration (outside the measured time), the bare expat pass over the same
// documents. Reports the ratio of the two in CPU time: x_expat over all
// iterations, x_expat_best between the fastest iteration of each, which
// other work on the machine disturbs least; x_pieces_best the same against
// the bare pass given the documents in pieces.
template <class F>
void againstExpat(benchmark::State& state, const std::vector<const std::string*>& docs, F&& parse) {
    size_t bytes = 0;
    for (const std::string* d : docs) bytes += d->size();
    size_t items = 0;
    double measured = 0;
    double anchor = 0;
    double bestMeasured = 1e300;
    double bestAnchor = 1e300;
    double bestPieces = 1e300;
    long parseFaults = 0;
    long anchorFaults = 0;
    for (auto _ : state) {
        const long faultsBefore = minorFaults();
        const double start = cpuSeconds();
        for (const std::string* d : docs) items += parse(*d);
        const double took = cpuSeconds() - start;
        state.PauseTiming();
        const long faultsParsed = minorFaults();
        const double anchorStart = cpuSeconds();
        for (const std::string* d : docs) benchmark::DoNotOptimize(bareExpat(*d));
        const double anchorTook = cpuSeconds() - anchorStart;
        parseFaults += faultsParsed - faultsBefore;
        anchorFaults += minorFaults() - faultsParsed;
        const double piecesStart = cpuSeconds();
        for (const std::string* d : docs) benchmark::DoNotOptimize(bareExpatInPieces(*d));
        bestPieces = std::min(bestPieces, cpuSeconds() - piecesStart);
        state.ResumeTiming();
        measured += took;
        anchor += anchorTook;
        bestMeasured = std::min(bestMeasured, took);
        bestAnchor = std::min(bestAnchor, anchorTook);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(items));
    state.counters["x_expat"] = anchor > 0 ? measured / anchor : 0;
    state.counters["x_expat_best"] = bestAnchor > 0 ? bestMeasured / bestAnchor : 0;
    state.counters["x_pieces_best"] = bestPieces > 0 ? bestMeasured / bestPieces : 0;
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["faults_parse"] = static_cast<double>(parseFaults) / runs;
    state.counters["faults_anchor"] = static_cast<double>(anchorFaults) / runs;
}

std::vector<const std::string*> corpusDocs() {
    std::vector<const std::string*> docs;
    for (const std::string& d : corpus()) docs.push_back(&d);
    return docs;
}

void BM_FeedParserCorpus(benchmark::State& state) {
    if (corpus().empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    againstExpat(state, corpusDocs(), parseFeed);
}
BENCHMARK(BM_FeedParserCorpus)->Unit(benchmark::kMillisecond);

void BM_FeedParserRss50Items(benchmark::State& state) { againstExpat(state, {&rss50()}, parseFeed); }
BENCHMARK(BM_FeedParserRss50Items)->Unit(benchmark::kMicrosecond);

void BM_FeedParserAtom50Entries(benchmark::State& state) { againstExpat(state, {&atom50()}, parseFeed); }
BENCHMARK(BM_FeedParserAtom50Entries)->Unit(benchmark::kMicrosecond);

// Warm: one parse before the measured ones, several of them, repeated.
void BM_FeedParserGenerated20MB(benchmark::State& state) {
    static const size_t warm = parseFeed(generated());
    benchmark::DoNotOptimize(warm);
    againstExpat(state, {&generated()}, parseFeed);
}
BENCHMARK(BM_FeedParserGenerated20MB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_FeedParserLinkHeavyDescription(benchmark::State& state) { againstExpat(state, {&linkHeavy()}, parseFeed); }
BENCHMARK(BM_FeedParserLinkHeavyDescription)->Unit(benchmark::kMillisecond);

// The anchor reads the document without the ampersand, which expat alone
// would refuse.
void BM_FeedParserCdataHeavyDescription(benchmark::State& state) {
    static const std::string escaped = [] {
        std::string d = cdataHeavy();
        d.replace(d.rfind("AT&T"), 4, "AT&amp;T");
        return d;
    }();
    againstExpat(state, {&escaped}, [](const std::string&) { return parseFeed(cdataHeavy()); });
}
BENCHMARK(BM_FeedParserCdataHeavyDescription)->Unit(benchmark::kMillisecond);

void BM_FeedParserFarm(benchmark::State& state) {
    std::vector<const std::string*> docs;
    std::map<const std::string*, const FarmFeed*> feedOf;
    for (const FarmFeed& feed : farmFeeds()) {
        docs.push_back(&feed.xml);
        feedOf[&feed.xml] = &feed;
    }
    uint64_t allocations = 0;
    size_t items = 0;
    againstExpat(state, docs, [&](const std::string& doc) {
        const uint64_t before = gAllocations.load(std::memory_order_relaxed);
        const size_t parsed = parseAsChannel(*feedOf.at(&doc));
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
        items += parsed;
        return parsed;
    });
    const double perItem = items ? 1.0 / static_cast<double>(items) : 0;
    state.counters["allocs_item"] = static_cast<double>(allocations) * perItem;
}
BENCHMARK(BM_FeedParserFarm)->Unit(benchmark::kMillisecond);

// Where the time goes: the project's reader alone, and the RSS parser
// without the feed parser's repairs and item completion.
void BM_ReaderOnlyGenerated20MB(benchmark::State& state) {
    againstExpat(state, {&generated()}, [](const std::string& doc) {
        wrapperOnly(doc);
        return size_t{0};
    });
}
BENCHMARK(BM_ReaderOnlyGenerated20MB)->Unit(benchmark::kMillisecond);

void BM_RssParserOnlyGenerated20MB(benchmark::State& state) {
    againstExpat(state, {&generated()}, [](const std::string& doc) {
        rss::internal::RssXmlParser parser;
        parser.setBaseUrl("http://bench.example/");
        parser.setBlankTextIsEmpty(true);
        return parser.parseFeed(doc.data(), doc.size())->getItems().size();
    });
}
BENCHMARK(BM_RssParserOnlyGenerated20MB)->Unit(benchmark::kMillisecond);

}  // namespace
