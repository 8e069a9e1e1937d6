#include "net/queryString.h"

#include <gtest/gtest.h>

#include <string>

using net::QueryStringMap;

TEST(QueryString, ParsesPairsUntilTheTextOrAStopEnds) {
    static const char kToken[] = "token\0";
    static const char kTwo[] = "sid\0token\0";
    struct Case {
        const char* query;
        const char* exclusions;
        bool allowSpaces;
        QueryStringMap expected;
    } cases[] = {
        {"a=1&b=2", nullptr, false, {{"a", "1"}, {"b", "2"}}},
        {"a=1 b=2", nullptr, false, {{"a", "1"}}},
        {"a=1 b=2", nullptr, true, {{"a", "1 b=2"}}},
        {"a=1&token=x&b=2", kToken, false, {{"a", "1"}}},
        {"a=1&TOKEN=x&b=2", kToken, false, {{"a", "1"}}},
        {"a=1&token=x&b=2", nullptr, false, {{"a", "1"}, {"token", "x"}, {"b", "2"}}},
        {"sid=1&a=2", kTwo, false, {}},
        // Encoded spellings are not decoded, so the exclusion cannot be
        // dodged by one; values keep their escapes and "+".
        {"%74oken=x&a=b+c%20d", kToken, false, {{"%74oken", "x"}, {"a", "b+c%20d"}}},
        {"a=1&a=2", nullptr, false, {{"a", "2"}}},
        {"a", nullptr, false, {{"a", ""}}},
        {"a b=1", nullptr, false, {{"a", ""}}},
        {"a&b=c", nullptr, false, {{"a", ""}, {"b", "c"}}},
        {"a=&b=", nullptr, false, {{"a", ""}, {"b", ""}}},
        {"a=1&&b=2", nullptr, false, {{"a", "1"}}},
        {"=x&a=1", nullptr, false, {}},
        {"a=1&", nullptr, false, {{"a", "1"}}},
        {"a=b=c", nullptr, false, {{"a", "b=c"}}},
        {"", nullptr, false, {}},
    };
    for (const auto& c : cases) {
        QueryStringMap out;
        net::parseQueryString(out, c.exclusions, c.query, c.allowSpaces);
        EXPECT_EQ(out, c.expected) << c.query;
    }
}

TEST(QueryString, BuildsEncodedPairsThatParseAndDecodeBack) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"q", "a b&c=d"}, {"path", "/x?y#z"}, {"name with space", "ü+%"}, {"empty", ""}};
    const std::string text = net::buildQueryString(pairs);
    EXPECT_EQ(text, "q=a%20b%26c%3Dd&path=%2Fx%3Fy%23z&name%20with%20space=%C3%BC%2B%25&empty=");
    QueryStringMap parsed;
    net::parseQueryString(parsed, nullptr, text, false);
    ASSERT_EQ(parsed.size(), pairs.size());
    for (const auto& [name, value] : pairs) {
        bool found = false;
        for (const auto& [rawName, rawValue] : parsed)
            if (net::decodeQueryValue(rawName) == name) {
                found = true;
                EXPECT_EQ(net::decodeQueryValue(rawValue), value) << name;
            }
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(net::buildQueryString(QueryStringMap{{"b", "2"}, {"a", "1"}}), "a=1&b=2");
}

TEST(QueryString, DecodeTurnsPlusIntoBlankButKeepsAnEncodedPlus) {
    EXPECT_EQ(net::decodeQueryValue("a+b%2Bc%zz"), "a b+c%zz");
}
