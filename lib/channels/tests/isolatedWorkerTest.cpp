#include "channels/callHostProtocol.h"
#include "channels/channelHook.h"
#include "channels/channelHookLibrary.h"
#include "channels/exception.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

using channels::internal::IsolatedWorker;
namespace callHost = channels::callHost;

// A reply goes back in chunks: whatever its size, it comes back whole and
// as the answer of its own request.
TEST(IsolatedWorker, RequestsAndRepliesOfEverySizeComeBackWhole) {
    IsolatedWorker worker({callHost::kEchoHandler, {}, -1}, 11797, 11798);
    for (const size_t size : {size_t(0), size_t(1), callHost::kReplyChunk - 1, callHost::kReplyChunk,
                              callHost::kReplyChunk + 1, callHost::kMaxRequest}) {
        std::string request(size, '\0');
        for (size_t i = 0; i < size; ++i) request[i] = char(i * 7 + i / 256);
        int result = -1;
        std::string failure, reply;
        ASSERT_TRUE(worker.call(request, 60, result, failure, &reply)) << size << ": " << failure;
        EXPECT_EQ(size > 0 ? 1 : 0, result) << size;
        EXPECT_TRUE(reply == request) << size;
    }
    int result = -1;
    std::string failure;
    EXPECT_FALSE(worker.call(std::string(callHost::kMaxRequest + 1, 'x'), 60, result, failure));
    EXPECT_EQ(std::strerror(E2BIG), failure);
    EXPECT_TRUE(worker.running());
}

// Without its call host a library does not load: the load fails with the
// reason, and nothing else goes wrong.
TEST(IsolatedWorker, ALibraryWithoutItsCallHostFailsToLoad) {
    testing_support::TempDir dir;
    const std::string library = dir.file("good.so");
    std::filesystem::copy_file(std::string(RIVNO_TEST_CHANNEL_HOOK_DIR) + "/testChannelHook_good.so", library);
    ::chmod(library.c_str(), 0755);
    const std::string hookFile = dir.write("a.hook", "[Config]\nScriptFilename=" + library + "\n");
    const std::string built = channels::internal::callHostProgram();
    channels::internal::setCallHostProgram(dir.file("no host"));
    std::unique_ptr<channels::ChannelHook> hook = channels::ChannelHook::createFromFile(tools::FilePath(hookFile));
    try {
        hook->loadDefinition(tools::FilePath(hookFile));
        ADD_FAILURE() << "loaded";
    } catch (const channels::Exception& e) {
        EXPECT_EQ(library + ": " + dir.file("no host") + ": " + std::strerror(ENOENT), e.what());
    }
    channels::internal::setCallHostProgram(built);
    EXPECT_NO_THROW(hook->loadDefinition(tools::FilePath(hookFile)));
}

// A program at the host's place that is not the host: one that ends at
// once is an abnormal end, one that says nothing is given up on at the
// setup's time-out, and both are gone afterwards.
TEST(IsolatedWorker, AProgramThatIsNotTheHostFailsTheStart) {
    testing_support::TempDir dir;
    const std::string built = channels::internal::callHostProgram();
    struct Case {
        const char* script;
        std::string failure;
    } cases[] = {
        {"exit 3\n", "The channel hook library ended abnormally (exit code 3)."},
        {"exec sleep 1000\n", "The channel hook library did not answer within 1 seconds."},
    };
    for (const Case& c : cases) {
        const std::string program = dir.write("host", std::string("#!/bin/sh\n") + c.script);
        ::chmod(program.c_str(), 0755);
        channels::internal::setCallHostProgram(program);
        IsolatedWorker worker({callHost::kEchoHandler, {}, -1}, 11797, 11798);
        std::string failure;
        EXPECT_FALSE(worker.start(1, failure)) << c.script;
        EXPECT_EQ(c.failure, failure) << c.script;
        EXPECT_FALSE(worker.running());
    }
    channels::internal::setCallHostProgram(built);
}
