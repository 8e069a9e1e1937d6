/*
 * Checks that createGuid gives 36 characters, 32 upper-case hex digits in five hyphenated groups,
 * with the fixed digits of a random GUID.
 */
#include "tools/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Guid, IsARandomGuidInUpperCaseGroups) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string guid = tools::createGuid();
        ASSERT_EQ(guid.size(), 36u) << guid;
        for (size_t pos = 0; pos < guid.size(); ++pos) {
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
                ASSERT_EQ(guid[pos], '-') << guid;
            else
                ASSERT_TRUE((guid[pos] >= '0' && guid[pos] <= '9') || (guid[pos] >= 'A' && guid[pos] <= 'F')) << guid;
        }
        // Version 4, variant 10xx.
        EXPECT_EQ(guid[14], '4') << guid;
        EXPECT_NE(std::string("89AB").find(guid[19]), std::string::npos) << guid;
        seen.insert(guid);
    }
    // With 122 random bits, a repeat among 2000 is practically impossible, so a smaller set means
    // a poor random source.
    EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
