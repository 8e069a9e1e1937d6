// HTML stripping throughput on a 10 MB page of typical feed markup: plain
// text (the search index and summaries) and safe HTML (item display).

#include "htmlStripper/htmlStripper.h"
#include "htmlStripper/smartHtmlStripper.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string& page() {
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
        out.reserve(10 * 1024 * 1024 + chunk.size());
        while (out.size() < 10 * 1024 * 1024) out += chunk;
        return out;
    }();
    return html;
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

}  // namespace
