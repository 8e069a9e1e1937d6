#pragma once
// The HTML5 named character references (names without their semicolon),
// sorted by name in byte order. Feeds copy HTML into XML and keep its
// entities, which XML does not know; the ampersand repair turns them into
// numeric references. The table is generated: see generateHtml5Entities.py.

#include <cstddef>
#include <string_view>

namespace rss::internal {

struct Html5Entity {
    const char* name;
    char32_t first;
    char32_t second;  // 0 for the names that stand for one character
};

extern const Html5Entity kHtml5Entities[];
extern const size_t kHtml5EntityCount;

// The entry for a name (case-sensitive), or null.
const Html5Entity* findHtml5Entity(std::string_view name);

}  // namespace rss::internal
