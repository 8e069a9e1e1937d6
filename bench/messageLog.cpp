// The cost of a statement to a switched-off group, and of logging short
// lines to a file from one and from several threads.

#include "misc/threadSafety.h"
#include "xlog/messageLog.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <unistd.h>

// Times log statements to two groups, one in a bare loop and one through a FileLog, which points
// the shared log at a temporary file for as long as it exists and then hands the log back to
// std::clog.
static MessageGroup offGroup("BenchOff");
static MessageGroup onGroup("BenchOn");

static void BM_SwitchedOffStatement(benchmark::State& state) {
    int value = 42;
    for (auto _ : state) {
        XLOG(offGroup) << "never written " << value << std::endl;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_SwitchedOffStatement);

namespace {

struct FileLog {
    std::string path;
    std::ofstream file;
    CThreadSafetyEx writers;
    FileLog() {
        char name[] = "/tmp/rivno-bench-log-XXXXXX";
        // mkstemp fills in the X's of name and creates the file; only the name is needed, since
        // the stream opens it again by path.
        int fd = ::mkstemp(name);
        ::close(fd);
        path = name;
        file.open(path, std::ios::trunc);
        CMessageLog& log = logStreamNoSource();
        log.enableLocking(&writers);
        log.attach(file, 0);
        log.setShowTime(true, true);
        log.setShowThreadId(true);
        MessageGroup::setEnabled(onGroup, true);
    }
    ~FileLog() {
        // This body runs before the members are destroyed, so the log no longer uses file or
        // writers when they go.
        CMessageLog& log = logStreamNoSource();
        log.attach(std::clog, 0);
        log.enableLocking(nullptr);
        std::remove(path.c_str());
    }
};

FileLog* fileLog = nullptr;

}  // namespace

static void BM_LogLineToFile(benchmark::State& state) {
    // The library holds every thread at the loop's start and end, so thread 0 can set up and
    // delete alone.
    if (state.thread_index() == 0) fileLog = new FileLog;
    int i = 0;
    for (auto _ : state) {
        XLOG(onGroup) << "channel update finished: items=" << ++i << " new=3" << std::endl;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete fileLog;
        fileLog = nullptr;
    }
}
BENCHMARK(BM_LogLineToFile)->Threads(1)->Threads(8)->UseRealTime();
