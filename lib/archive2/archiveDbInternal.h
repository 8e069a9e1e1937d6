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

// A set of item ids packed as its runs of consecutive ids: for each run the
// gap from the end of the one before and the run's length less one, each a
// base-128 number. A channel's new items come from one save and mostly
// have consecutive ids, so a set of dozens packs into a few bytes, held in
// the string itself.
class PackedIdRuns {
public:
    PackedIdRuns() = default;
    explicit PackedIdRuns(const std::set<uint32_t>& ids) {
        uint64_t next = 0;  // one past the previous run's last id
        for (auto it = ids.begin(); it != ids.end();) {
            const uint32_t first = *it;
            uint32_t last = first;
            for (++it; it != ids.end() && *it == last + 1u; ++it) last = *it;
            put(first - next);
            put(last - first);
            next = uint64_t(last) + 1;
        }
        // A set of many runs outgrows the string's own bytes; the buffer
        // then holds no more than it needs, as it stays for the channel.
        bytes_.shrink_to_fit();
    }
    // True when the ids are exactly those packed, in the same order.
    template <class Ids>
    bool equals(const Ids& ids) const {
        auto it = ids.begin();
        bool same = true;
        forEachRun([&](uint64_t first, uint64_t last) {
            for (uint64_t id = first; id <= last; ++id, ++it)
                if (it == ids.end() || *it != id) return same = false;
            return true;
        });
        return same && it == ids.end();
    }
    // True when any of the ids (in ascending order) is one packed: one walk
    // over both.
    template <class Ids>
    bool intersects(const Ids& ids) const {
        auto it = ids.begin();
        bool found = false;
        forEachRun([&](uint64_t first, uint64_t last) {
            while (it != ids.end() && *it < first) ++it;
            if (it == ids.end()) return false;
            found = *it <= last;
            return !found;
        });
        return found;
    }

private:
    void put(uint64_t value) {
        while (value >= 0x80) {
            bytes_ += static_cast<char>(0x80 | (value & 0x7F));
            value >>= 7;
        }
        bytes_ += static_cast<char>(value);
    }
    uint64_t get(size_t& at) const {
        uint64_t value = 0;
        for (int shift = 0; at < bytes_.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes_[at++]);
            value |= uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) break;
        }
        return value;
    }
    // visit(first, last) of each run in order; it returns false to stop.
    template <class Visit>
    void forEachRun(Visit visit) const {
        uint64_t next = 0;
        for (size_t at = 0; at < bytes_.size();) {
            const uint64_t first = next + get(at);
            const uint64_t last = first + get(at);
            if (!visit(first, last)) return;
            next = last + 1;
        }
    }

    std::string bytes_;
};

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
