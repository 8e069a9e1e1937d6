#pragma once
// The checkout a benchmark reads shipped resources from.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_support {

// RIVNO_SOURCE_DIR, else three levels above the program
// (build/<folder>/bench), else where this file was compiled from; the
// first that holds Resources/api. A copy of the program run from
// elsewhere may find none (the compiler may have been handed this file's
// path relative to the build folder): it stops with a message that says
// what to set, where a bench would die later on a missing folder.
inline std::string repositoryRoot() {
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    if (const char* dir = std::getenv("RIVNO_SOURCE_DIR")) candidates.push_back(dir);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(exe.parent_path().parent_path().parent_path().parent_path().string());
    std::string file = __FILE__;
    file.erase(file.rfind("/bench/"));
    candidates.push_back(file);
    for (const std::string& c : candidates)
        if (fs::is_directory(c + "/Resources/api", ec)) return c;
    std::fprintf(stderr, "No checkout with Resources/api found; set RIVNO_SOURCE_DIR to the checkout's folder.\n");
    std::exit(2);
}

}  // namespace bench_support
