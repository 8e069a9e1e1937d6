// Capturing a child's output: 10 MB from one stream, and the fixed cost of
// starting a small program and reading its few bytes.

#include "tools/externalCommand.h"

#include <benchmark/benchmark.h>

// Each benchmark sets its command up once, outside the timed loop, and then starts a fresh child
// per iteration through the same static runCapture call. The strings it fills are new each time,
// so their growth is part of the measured cost. The two large captures also check the exact byte
// count, because a truncated capture would otherwise pass for a fast one.
static void BM_Capture10MB(benchmark::State& state) {
    tools::ExternalCommand command;
    command.setCommand("head -c 10000000 /dev/zero");
    for (auto _ : state) {
        std::string out;
        tools::ExternalCommand::runCapture(nullptr, &out, command, tools::NORMAL_PRIORITY_CLASS);
        if (out.size() != 10000000) state.SkipWithError("short output");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * 10000000);
}
BENCHMARK(BM_Capture10MB)->Unit(benchmark::kMillisecond);

static void BM_Capture10MBFromShellLoop(benchmark::State& state) {
    // 10,000 lines of 1,000 bytes written by the shell's own printf.
    tools::ExternalCommand command;
    // The zero bytes become x because a shell variable can't hold NUL. 999 of them plus printf's
    // newline make 1,000 bytes, and 10,000 rounds give the 10,000,000 checked below.
    command.setCommand(
        R"(/bin/sh -c "l=$(head -c 999 /dev/zero | tr '\0' x); i=0; while [ $i -lt 10000 ]; do printf '%s\n' $l; i=$((i+1)); done")");
    for (auto _ : state) {
        std::string out;
        tools::ExternalCommand::runCapture(nullptr, &out, command, tools::NORMAL_PRIORITY_CLASS);
        if (out.size() != 10000000) state.SkipWithError("short output");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * 10000000);
}
BENCHMARK(BM_Capture10MBFromShellLoop)->Unit(benchmark::kMillisecond);

static void BM_RunSmallCommand(benchmark::State& state) {
    tools::ExternalCommand command;
    command.setCommand("/bin/echo hello");
    for (auto _ : state) {
        std::string out, err;
        tools::ExternalCommand::runCapture(&err, &out, command, tools::NORMAL_PRIORITY_CLASS);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RunSmallCommand)->Unit(benchmark::kMicrosecond);
