// HTML stripping throughput on a 10 MB page of typical feed markup: plain
// text (the search index and summaries) and safe HTML (item display); and
// both on item-sized HTML, the descriptions of a thousand items shaped as
// feeds write them (a paragraph or two up to a long article, with links,
// images, lists, entities and the odd script or event handler), each
// against libxml2's HTML parser reading the same items in the same run:
// "x_libxml2" is libxml2's time over ours.

#include "htmlStripper/htmlStripper.h"
#include "htmlStripper/smartHtmlStripper.h"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time during a run cannot distort the difference.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::string& page() {
    // Built on the first call and kept for the life of the process. The benchmarks fetch the
    // reference before their timed loop, so building the page is not measured.
    static const std::string html = [] {
        const std::string chunk =
            "<div class=\"post\"><h2><a href=\"https://example.org/2024/01/post.html\" title=\"A post\">A "
            "post title</a></h2>\n<p>Some text of the paragraph with <b>bold</b>, <i>italic</i> and "
            "<span class=\"note\" style=\"color:red\">styled</span> words &amp; an entity, long enough to "
            "look like an ordinary article that people write in their feeds every day.</p>\n"
            "<img src=\"/images/photo.jpg\" alt=\"A photo\" width=\"640\" height=\"480\" onload=\"x()\">\n"
            "<table><tr><td>cell one</td><td>cell two</td></tr></table>\n"
            "<!-- a comment --><script type=\"text/javascript\">var a = 1 < 2;</script>\n"
            "<ul><li>first item</li><li>second item with <a href=\"/rel/link\">a link</a></li></ul></div>\n";
        std::string out;
        // The loop stops at the first size of 10 MB or more, so it overshoots by less than one
        // chunk; reserving that much extra means the string is never moved while it grows.
        out.reserve(10 * 1024 * 1024 + chunk.size());
        while (out.size() < 10 * 1024 * 1024) out += chunk;
        return out;
    }();
    return html;
}

// A thousand item descriptions: most a few hundred bytes to a few
// kilobytes, some long articles.
const std::vector<std::string>& items() {
    static const std::vector<std::string> list = [] {
        // A fixed seed, so that every run strips the same items and results can be compared. The
        // generator's sequence is standard, but how the distribution maps it to numbers is up to
        // the standard library, so another library may give other items.
        std::mt19937 rng(20261216);
        // Draws from 0 to n - 1, both included; n must be at least 1.
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        // The calls of pick(21) below count on exactly 21 words here: change both together, since
        // a larger bound would read past the array.
        static const char* words[] = {"council", "budget", "schools", "roads",   "parks",   "members", "evening",
                                      "report",  "the",    "of",      "and",     "a",       "to",      "in",
                                      "news",    "plans",  "city",    "weather", "results", "season",  "said"};
        // A sentence of 6 to 19 words. Each word draws one of 40 kinds and only kinds 0 to 4 add
        // markup or an entity, so about one word in eight is not plain text.
        const auto sentence = [&] {
            std::string s;
            const int n = 6 + pick(14);
            for (int i = 0; i < n; ++i) {
                if (i) s += ' ';
                const int kind = pick(40);
                const std::string w = words[pick(21)];
                if (kind == 0)
                    s += "<b>" + w + "</b>";
                else if (kind == 1)
                    s += "<em>" + w + "</em>";
                else if (kind == 2)
                    s += "<a href=\"https://news.example.test/" + w + "/" + std::to_string(pick(9999)) +
                         "\" rel=\"nofollow\">" + w + "</a>";
                else if (kind == 3)
                    s += w + " &amp; " + words[pick(21)];
                else if (kind == 4)
                    s += w + "&#8217;s";
                else
                    s += w;
            }
            return s + ". ";
        };
        std::vector<std::string> out;
        for (int n = 0; n < 1000; ++n) {
            std::string html;
            // One item in ten is a long article of 20 to 59 blocks; the others have 1 to 6.
            const int size = pick(10) == 0 ? 20 + pick(40) : 1 + pick(6);
            for (int p = 0; p < size; ++p) {
                // Images, lists and quotes each take one block in twelve. Kind 3 becomes a script
                // block only if a second draw out of four gives 0, so one block in 48; the rest of
                // kind 3 falls through to the plain paragraphs.
                const int kind = pick(12);
                if (kind == 0) {
                    html += "<p><img src=\"https://img.example.test/" + std::to_string(pick(99999)) +
                            ".jpg\" width=\"600\" height=\"400\" alt=\"A picture\" style=\"float:left\"></p>\n";
                } else if (kind == 1) {
                    html += "<ul><li>" + sentence() + "</li><li>" + sentence() + "</li></ul>\n";
                } else if (kind == 2) {
                    html += "<blockquote>" + sentence() + "</blockquote>\n";
                } else if (kind == 3 && pick(4) == 0) {
                    html += "<div onclick=\"track()\"><script>var n = 1 < 2;</script>" + sentence() + "</div>\n";
                } else {
                    html += "<p>" + sentence() + sentence() + "</p>\n";
                }
            }
            out.push_back(std::move(html));
        }
        return out;
    }();
    return list;
}

// libxml2's HTML parser over every item, recovering from errors as a
// reader of feed HTML must, without network access.
double libxml2Seconds() {
    // The time covers building the document tree and freeing it again. The items must exist before
    // this point, or their generation would be counted; stripItems() sees to that by walking them
    // first.
    const auto start = Clock::now();
    for (const std::string& html : items()) {
        // The encoding is given, so the parser does not have to detect it from the markup.
        htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                            HTML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    return secondsSince(start);
}

// Runs the stripper and then libxml2 over all items in each iteration, so that both meet the same
// machine load. The library's own time per iteration thus holds both; the "ms" counter is the
// stripper's share alone, taken with its own clock.
template <class Stripper>
void stripItems(benchmark::State& state, const Stripper& stripper) {
    size_t bytes = 0;
    // Besides summing the sizes, this first call of items() generates the list outside the timed
    // part.
    for (const std::string& html : items()) bytes += html.size();
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const std::string& html : items()) benchmark::DoNotOptimize(stripper.stripHtml(html));
        ours += secondsSince(start);
        anchor += libxml2Seconds();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["ms"] = ours * 1e3 / static_cast<double>(state.iterations());
    state.counters["libxml2_ms"] = anchor * 1e3 / static_cast<double>(state.iterations());
    // Above 1 the stripper is the faster one: 60 ms for libxml2 against 20 ms for ours gives 3.0.
    state.counters["x_libxml2"] = anchor / ours;
}

void BM_PlainStrip(benchmark::State& state) {
    htmlStripper::PlainTextHtmlStripper stripper;
    const std::string& html = page();
    for (auto _ : state) benchmark::DoNotOptimize(stripper.stripHtml(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_PlainStrip)->Unit(benchmark::kMillisecond);

void BM_SmartStrip(benchmark::State& state) {
    htmlStripper::SmartHtmlStripper stripper;
    const std::string& html = page();
    for (auto _ : state) benchmark::DoNotOptimize(stripper.stripHtml(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_SmartStrip)->Unit(benchmark::kMillisecond);

void BM_PlainStripItems(benchmark::State& state) { stripItems(state, htmlStripper::PlainTextHtmlStripper()); }
BENCHMARK(BM_PlainStripItems)->Unit(benchmark::kMillisecond);

void BM_SmartStripItems(benchmark::State& state) { stripItems(state, htmlStripper::SmartHtmlStripper()); }
BENCHMARK(BM_SmartStripItems)->Unit(benchmark::kMillisecond);

}  // namespace
