// Test helper: writes the arguments it was started with to the file named
// by RIVNO_ARGV_OUT, one "<length>:<bytes>\n" record each, then a record
// with the program its parent runs (so a test sees whether a shell stood
// between). With RIVNO_ARGV_LINGER it starts a child, writes both process
// ids to "<file>.pids" and waits to be killed.
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* path = std::getenv("RIVNO_ARGV_OUT");
    if (!path) return 2;
    std::string records;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        records += std::to_string(arg.size()) + ":" + arg + "\n";
    }
    char parent[PATH_MAX] = {0};
    const std::string link = "/proc/" + std::to_string(getppid()) + "/exe";
    const ssize_t n = readlink(link.c_str(), parent, sizeof parent - 1);
    const std::string parentExe = n > 0 ? std::string(parent, static_cast<size_t>(n)) : std::string();
    records += "parent:" + parentExe + "\n";
    const std::string temp = std::string(path) + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
        std::fwrite(records.data(), 1, records.size(), f);
        std::fclose(f);
        std::rename(temp.c_str(), path);
    }
    std::printf("writer ran with %d arguments\n", argc - 1);
    std::fflush(stdout);
    if (std::getenv("RIVNO_ARGV_LINGER")) {
        const pid_t child = fork();
        if (child == 0) {
            for (;;) pause();
        }
        const std::string pids = std::to_string(getpid()) + " " + std::to_string(child) + "\n";
        const std::string pidTemp = std::string(path) + ".pids.tmp";
        if (FILE* f = std::fopen(pidTemp.c_str(), "wb")) {
            std::fwrite(pids.data(), 1, pids.size(), f);
            std::fclose(f);
            std::rename(pidTemp.c_str(), (std::string(path) + ".pids").c_str());
        }
        for (;;) pause();
    }
    return 0;
}
