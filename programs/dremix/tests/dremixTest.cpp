// The dremix program run as the installer runs it, on a registry of the
// test's own.

#include "i18n/language.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs the dremix program as a child process and compares its standard output, standard error and
// exit code with what is expected. The fixture points XDG_CONFIG_HOME at a temporary folder, so
// the child and the language code called in the test process work on the same private registry.
// Each test starts with an empty registry, but runs within one test build on each other.
struct Result {
    int exitCode = -2;
    std::string out, err;
};

// The user's registry lives below XDG_CONFIG_HOME, here a fresh folder per
// test.
class DremixTest : public ::testing::Test {
protected:
    DremixTest() {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadConfigHome_ = old != nullptr;
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned.
        if (old != nullptr) savedConfigHome_ = old;
        ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    }
    ~DremixTest() override {
        if (hadConfigHome_)
            ::setenv("XDG_CONFIG_HOME", savedConfigHome_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // Comes after the variable is restored, so that language settings read from this test's
        // folder don't carry over into the next test.
        i18n::internal::resetLanguageSettings();
    }

    static Result dremix(const std::vector<std::string>& args) {
        platform::ChildProcess child;
        platform::SpawnOptions options;
        options.argv = {DREMIX_PROGRAM};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.captureStdout = options.captureStderr = true;
        child.spawn(options);
        Result result;
        platform::StringCaptureSink out(result.out), err(result.err);
        // Sixty seconds from now, in nanoseconds; a child that has not exited by then is killed
        // and exitCode keeps its -2, which no real exit status (0 to 255) can equal.
        const int64_t deadline = platform::monotonicNanos() + int64_t(60) * 1000000000;
        if (child.collect(&out, &err, nullptr, deadline, 1u << 20) == platform::ChildProcess::Outcome::Exited)
            result.exitCode = child.exitCode();
        else
            child.killGroup(0);
        return result;
    }
    std::string registryFile() const { return home_.file("rivno/registry.ini"); }

    testing_support::TempDir home_;

private:
    std::string savedConfigHome_;
    bool hadConfigHome_ = false;
};

TEST_F(DremixTest, ReadsAndSetsTheLanguageId) {
    // The order matters: each read shows what the steps before it left stored. The long values
    // probe the program's 1024-byte buffer: 1023 characters and the NUL just fill it, while 1024
    // need 1025 bytes. An exit code of 255 is main's -1 cut to eight bits.
    struct Step {
        std::vector<std::string> args;
        std::string out;
        int exitCode;
    } steps[] = {
        {{}, "ERROR: Can't get the lang ID: rc=2\n", 0},  // nothing stored yet
        {{"deu"}, "", 0},
        {{}, "deu\n", 0},
        {{"fra", "extra"}, "ERROR: Bad number of command-line arguments.\n", 255},
        {{}, "deu\n", 0},  // the refused call changed nothing
        {{""}, "", 0},
        {{}, "\n", 0},
        {{std::string(1023, 'x')}, "", 0},
        {{}, std::string(1023, 'x') + "\n", 0},
        {{std::string(1024, 'x')}, "", 0},  // stored, but too long to read back
        {{}, "ERROR: Can't get the lang ID: rc=234\n", 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        const Result result = dremix(step.args);
        EXPECT_EQ(result.out, step.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitCode, step.exitCode);
    }
}

TEST_F(DremixTest, TheProgramReadsTheIdDremixStores) {
    ASSERT_EQ(dremix({"nld"}).exitCode, 0);
    i18n::internal::resetLanguageSettings();
    EXPECT_EQ(i18n::getLanguageId(), "nld");
}

TEST_F(DremixTest, AValueOfAnotherTypeOrAnUnusableRegistry) {
    // Written by hand, since dremix itself stores only strings.
    home_.write("rivno/registry.ini", "[Software\\Rivno\\Rivno\\lang]\nDremix=dword:7\n");
    Result result = dremix({});
    EXPECT_EQ(result.out, "ERROR:Unexpected registry key type: 4\n");
    EXPECT_EQ(result.exitCode, 0);

    // A registry that cannot be read cannot be opened, and is left alone.
    std::filesystem::remove(registryFile());
    // A folder in the file's place can't be read as a file even by root, whom permission bits
    // would not stop.
    std::filesystem::create_directories(registryFile());
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"deu"}}) {
        result = dremix(args);
        // Only the start is compared, leaving the rc open.
        EXPECT_EQ(result.out.rfind("ERROR: Can't open the registry key: rc=", 0), 0u) << result.out;
        EXPECT_EQ(result.out.back(), '\n');
        EXPECT_EQ(result.exitCode, 255);
    }
    EXPECT_TRUE(std::filesystem::is_directory(registryFile()));
}

}  // namespace
