#pragma once
// The profile's database files as a user sees them after the program ends:
// read without keeping them open, their journals found, the .db files
// copied alone.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace engine_test {

// One value of a query on a file opened read-only and closed again at once,
// so that the test itself never keeps a database open; -1 when it fails.
inline int64_t queryCount(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

inline std::vector<std::string> journalFilesBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal"))
            found.push_back(entry.path().string());
    }
    return found;
}

// The .db files below from, at the same places below to: what a user who
// copies the profile without the journals takes along.
inline size_t copyDatabaseFiles(const std::string& from, const std::string& to) {
    size_t copied = 0;
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(from)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".db") continue;
        const std::filesystem::path target = std::filesystem::path(to) / std::filesystem::relative(entry.path(), from);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(entry.path(), target);
        ++copied;
    }
    return copied;
}

}  // namespace engine_test
