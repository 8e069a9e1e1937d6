#pragma once
// Helpers of the per-user archive's operations.

#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class MessageGroup;

namespace tools {
class FilePath;
}

namespace archive2::internal {

extern MessageGroup archiveDbCacheGroup;
extern MessageGroup syncViewedFeedItemsGroup;

// Forgets which archive claimed the viewed item cache, empties the cache,
// and forgets which archives had their per-user rows checked against their
// items and which of their channels hold deferred viewed states, as at a
// new start (for tests, which open many archives in one process).
void resetViewedItemCacheClaim();
// Forgets what is known of the deferred viewed states of one per-user
// file (one made anew: its rows are read again when next asked), or of
// every file when userPath is null.
void forgetDeferredViewedChannels(const tools::FilePath* userPath);

using Transaction = xsqlite::ScopedTransaction;

// The ids in decimal joined by ",". They are numbers the program made, so
// they may stand in SQL text.
inline std::string joinIds(const std::set<uint32_t>& ids) {
    std::string out;
    out.reserve(ids.size() * 8);
    char digits[16];
    for (uint32_t id : ids) {
        if (!out.empty()) out += ',';
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id);
        out.append(digits, end);
    }
    return out;
}

// Texts from outside (sync data, feeds) never go into SQL text: they are
// bound, at most this many per statement.
inline constexpr size_t kTextsPerStatement = 500;

// Runs prefix + "?first,...)" for each slice of the texts with the
// slice bound from parameter first on; bindFixed binds the parameters
// before it; onRow sees each row.
inline void selectWithTexts(xsqlite::DatabaseConn& conn, const std::string& prefix, int first,
                            const std::vector<std::string>& texts,
                            const std::function<void(xsqlite::Statement&)>& bindFixed,
                            const std::function<void(xsqlite::Statement&)>& onRow) {
    for (size_t start = 0; start < texts.size(); start += kTextsPerStatement) {
        const size_t count = std::min(kTextsPerStatement, texts.size() - start);
        std::string sql = prefix;
        for (size_t k = 0; k < count; ++k) {
            if (k) sql += ',';
            sql += '?';
            sql += std::to_string(first + static_cast<int>(k));
        }
        sql += ')';
        xsqlite::Statement statement(sql, &conn);
        bindFixed(statement);
        for (size_t k = 0; k < count; ++k) statement.bindString(first + static_cast<int>(k), texts[start + k]);
        while (statement.fetch()) onRow(statement);
    }
}

}  // namespace archive2::internal
