// Throughput of the text transformations that run over whole feeds and
// pages: entity decoding and encoding, percent-encoding and decoding,
// JavaScript escaping and MD5. Each works on a 10 MB text.

#include "tools/md5.h"
#include "tools/sgml.h"
#include "tools/textUtils.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t kTextBytes = 10 * 1024 * 1024;

std::string repeatTo(const std::string& piece) {
    std::string text;
    // The loop below can overshoot the target by less than one piece, so this reserve covers the
    // longest length and the appends never reallocate.
    text.reserve(kTextBytes + piece.size());
    while (text.size() < kTextBytes) text += piece;
    // Cuts the overshoot so the text is exactly kTextBytes long. The cut may fall inside a
    // character reference or a multi-byte UTF-8 sequence, so the functions under test must accept
    // a truncated tail.
    text.resize(kTextBytes);
    return text;
}

// Feed text as it arrives: mostly words, with a named or numeric reference
// every few dozen bytes.
const std::string& feedText() {
    static const std::string text = repeatTo(
        "Tom &amp; Jerry went to the caf&eacute; &#8212; it was &quot;great&quot;, they said &#x1F600;. "
        "Nothing else happened on the way home, except for a bare & ampersand. ");
    return text;
}

// Has bare ampersands, quotes, tags, URL delimiters and UTF-8 multi-byte characters, but no
// reference closed by a semicolon.
const std::string& plainText() {
    static const std::string text = repeatTo(
        "Tom & Jerry went to the caf\xC3\xA9 \xE2\x80\x94 it was \"great\", they said. <b>Bold</b> "
        "and a path/with?query=value&more=1#frag ");
    return text;
}

// Call after the timing loop, when iterations() is final. Both factors are widened to 64 bits
// before multiplying: 300 iterations over 10,485,760 bytes is 3,145,728,000, beyond a 32-bit int.
void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_DecodeEntities(benchmark::State& state) {
    // Fetched before the loop so that building the static text on first use is not timed.
    const std::string& text = feedText();
    for (auto _ : state) benchmark::DoNotOptimize(sgml::decodeEntities(text, true));
    setBytes(state, text.size());
}
BENCHMARK(BM_DecodeEntities)->Unit(benchmark::kMillisecond);

// Makes the same call as BM_DecodeEntities, so the gap between the two reflects the input: here
// ampersands occur but start no complete reference.
void BM_DecodeEntitiesPlain(benchmark::State& state) {
    const std::string& text = plainText();
    for (auto _ : state) benchmark::DoNotOptimize(sgml::decodeEntities(text, true));
    setBytes(state, text.size());
}
BENCHMARK(BM_DecodeEntitiesPlain)->Unit(benchmark::kMillisecond);

void BM_EncodeEntities(benchmark::State& state) {
    const std::string& text = plainText();
    const bool all = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(sgml::encodeEntities(text, all, true));
    setBytes(state, text.size());
}
// Registers two runs, with all false for Arg(0) and true for Arg(1).
BENCHMARK(BM_EncodeEntities)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UrlEncode(benchmark::State& state) {
    const std::string& text = plainText();
    const bool nonAscii = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(tools::urlEncode(text, nullptr, nonAscii));
    setBytes(state, text.size());
}
BENCHMARK(BM_UrlEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UrlEncodeExtraChars(benchmark::State& state) {
    const std::string& text = plainText();
    // Each of the five extra characters occurs in plainText.
    for (auto _ : state) benchmark::DoNotOptimize(tools::urlEncode(text, " &?#=", true));
    setBytes(state, text.size());
}
BENCHMARK(BM_UrlEncodeExtraChars)->Unit(benchmark::kMillisecond);

void BM_UrlEncodeQueryValue(benchmark::State& state) {
    const std::string& text = plainText();
    for (auto _ : state) benchmark::DoNotOptimize(tools::urlEncodeQueryValue(text));
    setBytes(state, text.size());
}
BENCHMARK(BM_UrlEncodeQueryValue)->Unit(benchmark::kMillisecond);

void BM_UrlDecode(benchmark::State& state) {
    // Static because the library may call this function several times while settling the iteration
    // count; the encoding runs once, outside the timed loop.
    static const std::string encoded = tools::urlEncode(plainText(), " &?#=", true);
    for (auto _ : state) benchmark::DoNotOptimize(tools::urlDecode(std::string_view(encoded)));
    // Throughput is counted over the encoded input, not the decoded output.
    setBytes(state, encoded.size());
}
BENCHMARK(BM_UrlDecode)->Unit(benchmark::kMillisecond);

void BM_EscapeJsString(benchmark::State& state) {
    const std::string& text = plainText();
    for (auto _ : state) benchmark::DoNotOptimize(tools::escapeJsString(std::string_view(text), nullptr));
    setBytes(state, text.size());
}
BENCHMARK(BM_EscapeJsString)->Unit(benchmark::kMillisecond);

void BM_Md5(benchmark::State& state) {
    const std::string& text = plainText();
    for (auto _ : state) benchmark::DoNotOptimize(tools::md5Digest(text));
    // Counts the bytes hashed, not the digest's size.
    setBytes(state, text.size());
}
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);

}  // namespace
