// Compiled regular expressions: what a cached pattern costs against a fresh
// compilation, and matching with and without JIT.

#include "xpcre/compiledRe.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times the steps in the life of a regular expression: finding it in the cache, compiling it with
// and without JIT, and matching with it. Most benchmarks share this link pattern, whose one group
// captures the href value; the last uses a wide-character pattern.
const std::string kPattern = "<a\\s[^>]*href\\s*=\\s*[\"']([^\"']*)[\"']";

// Each paragraph holds one matching link, so the number of matches and the text length grow
// together. The class before href makes the pattern skip over another attribute.
std::string itemHtml(int links) {
    std::string html;
    for (int i = 0; i < links; ++i)
        html += "<p>Some text of paragraph " + std::to_string(i) + " with <a class=\"x\" href=\"img/" +
                std::to_string(i) + ".png\">a link</a> in it.</p>\n";
    return html;
}

// A lookup of a pattern already in the cache: a map search under a short lock.
void BM_CachedLookup(benchmark::State& state) {
    // Fills the cache first, so that the loop measures hits and no compilation.
    xpcre::getCompiledRe(kPattern, xpcre::Caseless);
    for (auto _ : state) benchmark::DoNotOptimize(xpcre::getCompiledRe(kPattern, xpcre::Caseless));
}
BENCHMARK(BM_CachedLookup);

// What every use would cost without the cache.
void BM_CompileAndJit(benchmark::State& state) {
    for (auto _ : state) {
        xpcre::CompiledRe re(kPattern, xpcre::Caseless, true);
        benchmark::DoNotOptimize(re.isCompiled());
    }
}
BENCHMARK(BM_CompileAndJit);

void BM_CompileOnly(benchmark::State& state) {
    for (auto _ : state) {
        xpcre::CompiledRe re(kPattern, xpcre::Caseless, false);
        benchmark::DoNotOptimize(re.isCompiled());
    }
}
BENCHMARK(BM_CompileOnly);

void findAllLinks(benchmark::State& state, bool jit) {
    const std::string html = itemHtml(static_cast<int>(state.range(0)));
    // Compiled directly and not through the cache, because the caller chooses JIT here;
    // compilation stays outside the loop.
    xpcre::CompiledRe re(kPattern, xpcre::Caseless, jit);
    for (auto _ : state) {
        xpcre::Spans spans;
        re.findAll(html, spans);
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
void BM_FindAllJit(benchmark::State& state) { findAllLinks(state, true); }
void BM_FindAllInterpreted(benchmark::State& state) { findAllLinks(state, false); }
BENCHMARK(BM_FindAllJit)->Arg(10)->Arg(1000);
BENCHMARK(BM_FindAllInterpreted)->Arg(10)->Arg(1000);

// One short match with spans through the cache, as the feed parsers do.
void BM_CachedMatchWithSpans(benchmark::State& state) {
    const std::string subject = "<a href=\"http://example.com/feed.xml\">";
    for (auto _ : state) {
        xpcre::Spans spans;
        benchmark::DoNotOptimize(xpcre::getCompiledRe(kPattern, xpcre::Caseless)->match(subject, &spans));
    }
}
BENCHMARK(BM_CachedMatchWithSpans);

void BM_CachedLookupThreads(benchmark::State& state) {
    // Each thread runs this whole function, so with four threads the lookups compete for the
    // cache's lock.
    xpcre::getCompiledRe(kPattern, xpcre::Caseless);
    for (auto _ : state) benchmark::DoNotOptimize(xpcre::getCompiledRe(kPattern, xpcre::Caseless));
}
BENCHMARK(BM_CachedLookupThreads)->Threads(1)->Threads(4);

void BM_WideFindAll(benchmark::State& state) {
    const std::wstring text(2000, L'\u00E9');
    // Gives 4,012 characters with two matches, at offsets 2001 and 4007; the rest is non-ASCII
    // text to scan past.
    std::wstring withWords = text + L" word " + text + L" word ";
    const xpcre::CompiledReW* re = xpcre::getCompiledReW(L"\\bword\\b", 0);
    for (auto _ : state) {
        xpcre::Spans spans;
        re->findAll(withWords, spans);
        benchmark::DoNotOptimize(spans.data());
    }
}
BENCHMARK(BM_WideFindAll);

}  // namespace
