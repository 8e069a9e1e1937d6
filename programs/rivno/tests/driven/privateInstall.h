#pragma once
// A copy of the program installed in a folder of the test's own, for what
// the program finds in its install folder (language packs, a branding
// file): this test program linked into its bin/, the program's resources
// beside it, as the installed layout has them. A scenario writes what the
// installation holds into path(), then runs one of its disabled suites
// from there; the suite knows it is the installed copy by the variable,
// which holds the install folder.

#include "pellard/app/tests/appTestSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace driven {

class PrivateInstall {
public:
    explicit PrivateInstall(const std::string& name)
        : self_(std::filesystem::canonical("/proc/self/exe")),
          // Inside the build folder: the link needs the test program's file
          // system.
          path_(self_.parent_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_ / "bin");
        std::filesystem::create_hard_link(self_, path_ / "bin" / self_.filename());
        std::filesystem::create_directory_symlink(std::filesystem::canonical(self_.parent_path().parent_path() / "Resources"),
                                                  path_ / "Resources");
    }
    ~PrivateInstall() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateInstall(const PrivateInstall&) = delete;
    PrivateInstall& operator=(const PrivateInstall&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Runs the suite "DISABLED_<suite>" of the installed copy with the
    // variable set; its exit code, and what it printed in output.
    int runSuite(const std::string& suite, const char* variable, std::string& output) const {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
        env.push_back(std::string(variable) + "=" + path_.string());
        const std::string outputFile = (path_ / "output.txt").string();
        const pid_t pid = app_test::spawnProgram(
            (path_ / "bin" / self_.filename()).string(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_" + suite + ".*"}, env, outputFile);
        if (pid <= 0) return -1;
        const int exitCode = app_test::waitForExit(pid, 600);
        output = testing_support::readFile(outputFile);
        return exitCode;
    }

private:
    std::filesystem::path self_;
    std::filesystem::path path_;
};

}  // namespace driven
