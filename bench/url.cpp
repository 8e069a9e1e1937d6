// URLs: splitting on demand and resolving links found in feed content, which
// the feed parsers do for every link of every item.

#include "net/url.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times building a net::Url and reading one part of it, resolving links against a fixed base, and
// checking whether a URL is an allowed document URL. The four link benchmarks differ only in the
// text they hand to resolve(), so their times compare directly.
void BM_ParseUrl(benchmark::State& state) {
    const std::string text = "https://feeds.example.com:8443/news/world/rss.xml?format=full#latest";
    for (auto _ : state) {
        // Built anew each iteration, so no work done for an earlier port() call can be reused.
        net::Url url(text);
        benchmark::DoNotOptimize(url.port());
    }
}
BENCHMARK(BM_ParseUrl);

void resolve(benchmark::State& state, const char* link) {
    const net::Url base("https://feeds.example.com/news/world/");
    for (auto _ : state) {
        // The base is built once outside the loop; toString() is included so that the result is
        // needed as text.
        net::Url url = net::Url::toAbsoluteLink(link, base);
        benchmark::DoNotOptimize(url.toString().data());
    }
}
void BM_ResolveRelative(benchmark::State& state) { resolve(state, "images/2024/photo.jpg"); }
void BM_ResolveSiteRoot(benchmark::State& state) { resolve(state, "/images/2024/photo.jpg"); }
void BM_ResolveAbsolute(benchmark::State& state) { resolve(state, "https://cdn.example.net/photo.jpg"); }
void BM_ResolveProtocolRelative(benchmark::State& state) { resolve(state, "//cdn.example.net/photo.jpg"); }
BENCHMARK(BM_ResolveRelative);
BENCHMARK(BM_ResolveSiteRoot);
BENCHMARK(BM_ResolveAbsolute);
BENCHMARK(BM_ResolveProtocolRelative);

void BM_IsAllowedDocumentUrl(benchmark::State& state) {
    const std::string text = "https://feeds.example.com/news/world/enclosure.mp3";
    for (auto _ : state) benchmark::DoNotOptimize(net::Url(text).isAllowedDocumentUrl());
}
BENCHMARK(BM_IsAllowedDocumentUrl);

}  // namespace
