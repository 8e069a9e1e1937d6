#pragma once
// How many maps of a file this process holds now, as /proc/self/maps lists
// them (a database's "-shm" or "-wal" file beside it is another file).

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

inline int mapsOfFile(const std::string& path) {
    const std::string full = std::filesystem::weakly_canonical(path).string();
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.size() > full.size() && line.compare(line.size() - full.size(), full.size(), full) == 0 &&
                 line[line.size() - full.size() - 1] == ' ';
    return count;
}

}  // namespace testing_support
