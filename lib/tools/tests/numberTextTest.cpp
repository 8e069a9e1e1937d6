/*
 * Checks the conversions between numbers and text: grouped numbers for display, byte sizes, and
 * the small list formats for integers, integer pairs and name=value lines. formatNumber follows
 * the user's locale, so two tests change that setting, while the stored formats must not react to
 * it. The integer and pair parsers replace what the caller's vector held and keep what they read
 * before an error. The name=value parser adds to the caller's map instead.
 */
#include "tools/numberText.h"

#include "testing/decimalCommaLocale.h"
#include "tools/istring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <vector>

namespace {

TEST(NumberTextTest, FormatNumber) {
    struct Case {
        const char* number;
        const char* text;
    } cases[] = {
        {"1234", "1,234"},       {"1234.5", "1,234.50"},  {"0", "0"},          {"999", "999"},
        {"-1234567", "-1,234,567"}, {"1234.567", "1,234.57"}, {"0.005", "0.01"}, {"-0.004", "0"},
        {"9999.995", "10,000"},  {".5", "0.50"},          {"007", "7"},        {"12.", "12"},
        {"1.00", "1"},           {"abc", "???"},          {"", "???"},         {"-", "???"},
        {".", "???"},            {"1,234", "???"},        {" 12", "???"},      {"+5", "???"},
        {"1e5", "???"},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::formatNumber(c.number), c.text) << c.number;
    // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
    // have a wider type. This value has no positive counterpart, which a simple negation would
    // trip over.
    EXPECT_EQ(tools::formatNumber(-2147483647 - 1), "-2,147,483,648");
    EXPECT_EQ(tools::formatNumber(42), "42");
}

TEST(NumberTextTest, DisplayedNumbersFollowTheUsersLocaleStoredOnesNever) {
    const testing_support::DecimalCommaLocale& locale = testing_support::decimalCommaLocale();
    // An empty name means no suitable locale was found, and why holds the reason.
    if (locale.name.empty()) GTEST_SKIP() << locale.why;
    // The object needs a name: a temporary would be destroyed at the end of this line, before the
    // cases run.
    testing_support::ScopedUserLocale user(locale);
    struct Case {
        const char* number;
        const char* text;
    } cases[] = {
        {"1234", "1.234,00"},  // only a literal ".00" is dropped
        {"1234.5", "1.234,50"}, {"-1234567.891", "-1.234.567,89"}, {"999", "999,00"}, {"abc", "???"},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::formatNumber(c.number), c.text) << c.number;
    EXPECT_EQ(tools::formatNumber(1234567), "1.234.567,00");

    // Forms that are stored, sent or read back keep their fixed conventions.
    EXPECT_EQ(tools::formatWithThousands(1234567), "1,234,567");
    EXPECT_EQ(tools::formatByteSize(1536, 2), "1.50 Kb");
    EXPECT_EQ(tools::formatByteSizeText("1500"), "1.46 Kb");
    EXPECT_EQ(tools::writeIntList({1234567, -5}), "1234567,-5");
    EXPECT_EQ(tools::formatIntPairList({{1000, 3600}}), "1000-3600");
    std::vector<int> numbers;
    // The comma separates two numbers here, although this locale would read "1234,5" as one
    // decimal number.
    EXPECT_TRUE(tools::parseIntList(numbers, "1234,5"));
    EXPECT_EQ(numbers, (std::vector<int>{1234, 5}));
}

TEST(NumberTextTest, WithoutAUserLocaleNumbersUseTheEnglishConventions) {
    const char* old = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old is only tested
    // for null.
    const std::string saved = old ? old : "";
    // The variable changes between calls in one process, so the result must follow its current
    // value. The last name belongs to no locale and has to fall back as well.
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        ::setenv("LC_ALL", name, 1);
        EXPECT_EQ(tools::formatNumber("-1234567.5"), "-1,234,567.50") << name;
        EXPECT_EQ(tools::formatNumber("1234"), "1,234") << name;
    }
    // An unset variable is not the same as an empty one, so it is removed again rather than set to
    // "".
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

TEST(NumberTextTest, FormatWithThousands) {
    struct Case {
        unsigned int number;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {4294967295u, "4,294,967,295"}};
    // 4294967295 is the largest unsigned int; passed through a signed int it would come out as -1.
    for (const Case& c : cases) EXPECT_EQ(tools::formatWithThousands(c.number), c.text);
}

// The unit is chosen before rounding: 1048575 bytes are 1023.999 Kb, which shows as "1024 Kb" and
// not "1 Mb". Tb is the largest unit, so 2^50 bytes stay "1024 Tb". Only ".00" is dropped, which
// is why precision 1 keeps "1.0", and a negative precision works like 0.
TEST(NumberTextTest, ByteSizesWithUnits) {
    struct Case {
        int64_t bytes;
        int precision;
        const char* text;
    } cases[] = {
        {1024, 2, "1 Kb"},
        {1536, 2, "1.50 Kb"},
        {1500, 2, "1.46 Kb"},
        {1048575, 2, "1024 Kb"},
        {1024 * 1024, 2, "1 Mb"},
        {int64_t(5) << 30, 2, "5 Gb"},
        {int64_t(1) << 40, 2, "1 Tb"},
        {int64_t(1) << 50, 2, "1024 Tb"},
        {1024, 1, "1.0 Kb"},
        {1536, 0, "2 Kb"},
        {1536, -3, "2 Kb"},
        {INT64_MAX, 2, "8388608 Tb"},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::formatByteSize(c.bytes, c.precision), c.text) << c.bytes;
    EXPECT_EQ(tools::formatByteSizeText("2048"), "2 Kb");
    // Text that is no number, or too large for 64 bits as in the last check, comes back unchanged.
    EXPECT_EQ(tools::formatByteSizeText("abc"), "abc");
    EXPECT_EQ(tools::formatByteSizeText(""), "");
    EXPECT_EQ(tools::formatByteSizeText("99999999999999999999999"), "99999999999999999999999");
}

TEST(NumberTextTest, ByteCountsBelowOneKb) {
    // Counted words come from an indexed string entry.
    if (tools::internal::istring(14012, 1) != tools::internal::istring(14143))
        GTEST_SKIP() << "indexed string entries are not resolved by this build's string chain";
    // -5 keeps its sign, while INT64_MIN, which cannot be negated, is expected as "0 bytes".
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"}, {1, "1 byte"}, {512, "512 bytes"}, {1023, "1023 bytes"}, {-5, "-5 bytes"},
                 {INT64_MIN, "0 bytes"}};
    for (const Case& c : cases) EXPECT_EQ(tools::formatByteSize(c.bytes, 2), c.text) << c.bytes;
    EXPECT_EQ(tools::formatByteSizeText("1"), "1 byte");
}

TEST(NumberTextTest, IntLists) {
    EXPECT_EQ(tools::writeIntList({}), "");
    EXPECT_EQ(tools::writeIntList({1, -2, 3}), "1,-2,3");

    // Spaces can stand in for a comma, and one trailing comma is accepted, but an empty place as
    // in "1,,2" or ",1" is an error. After an error the numbers read so far remain, so "1,x"
    // leaves 1; a number too large for int is not stored.
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> numbers;
    } cases[] = {
        {"1, 2 ,3", true, {1, 2, 3}}, {"1 2", true, {1, 2}},   {"1,,2", false, {1}},      {"1 -2", false, {1}},
        {"-1,2", true, {-1, 2}},      {"1,2,", true, {1, 2}},  {"", true, {}},            {"   ", true, {}},
        {"x", false, {}},             {"1;2", false, {1}},     {"+4", true, {4}},         {"1,x", false, {1}},
        {"99999999999", false, {}},   {",1", false, {}},
    };
    for (const Case& c : cases) {
        // Starts with a value in it to show that the parser clears the vector, even when it fails
        // or the text is empty.
        std::vector<int> numbers{42};
        EXPECT_EQ(tools::parseIntList(numbers, c.text), c.ok) << c.text;
        EXPECT_EQ(numbers, c.numbers) << c.text;
    }
}

TEST(NumberTextTest, IntPairLists) {
    using Pairs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(tools::formatIntPairList({}), "");
    // In "7200--1" the first hyphen separates and the second is the minus sign.
    EXPECT_EQ(tools::formatIntPairList({{0, 3600}, {7200, -1}}), "0-3600,7200--1");

    // Reading ends without error where no further number starts, so "x" gives an empty list and
    // "1-2;3-4" only its first pair. A number without its partner is an error, as in "5" or
    // "1-2,3". A space is accepted after the hyphen but not before it.
    struct Case {
        const char* text;
        bool ok;
        Pairs pairs;
    } cases[] = {
        {"0-3600,7200-9000", true, {{0, 3600}, {7200, 9000}}},
        {"", true, {}},
        {"x", true, {}},
        {"5", false, {}},
        {"1-2;3-4", true, {{1, 2}}},
        {"1 - 2", false, {}},
        {"1- 2", true, {{1, 2}}},
        {" 1-2, 3-4", true, {{1, 2}, {3, 4}}},
        {"1-2,", true, {{1, 2}}},
        {"1-2,3", false, {{1, 2}}},
        {"1-", false, {}},
        {"7200--1", true, {{7200, -1}}},
    };
    for (const Case& c : cases) {
        Pairs pairs{{9, 9}};
        EXPECT_EQ(tools::parseIntPairList(pairs, c.text), c.ok) << c.text;
        EXPECT_EQ(pairs, c.pairs) << c.text;
    }
}

TEST(NumberTextTest, NameValueLists) {
    using Map = std::map<std::string, std::string>;
    // The map sorts by name, so "a" is written first whatever the order given.
    EXPECT_EQ(tools::formatNameValueList({{"b", "2"}, {"a", "1"}}), "a=1\nb=2");
    EXPECT_EQ(tools::formatNameValueList({}), "");
    EXPECT_EQ(tools::formatNameValueList({{"", ""}}), "=");

    // Only "\n" ends a value, so a "\r" stays in it. The first of two equal names wins, and a last
    // line without '=' is dropped.
    struct Case {
        const char* text;
        Map values;
    } cases[] = {
        {"a=1\nb=2\nc", {{"a", "1"}, {"b", "2"}}},
        {"a=1\na=2", {{"a", "1"}}},
        {"a=1\r\nb=x=y", {{"a", "1\r"}, {"b", "x=y"}}},
        {"no equals\nx=1", {{"no equals\nx", "1"}}},  // the name runs to the next '=' wherever it is
        {"=empty\nk=", {{"", "empty"}, {"k", ""}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Map values;
        tools::parseNameValueList(c.text, values);
        EXPECT_EQ(values, c.values) << c.text;
    }
    // Entries already in the map win over parsed ones, so "a" stays "old".
    Map existing{{"a", "old"}};
    tools::parseNameValueList("a=new\nb=2", existing);
    EXPECT_EQ(existing, (Map{{"a", "old"}, {"b", "2"}}));
    // a written list reads back
    const Map original{{"k1", "v 1"}, {"k2", ""}};
    // Reading back works for names without '=' and values without a line break, since nothing is
    // escaped.
    Map back;
    tools::parseNameValueList(tools::formatNameValueList(original), back);
    EXPECT_EQ(back, original);
}

}  // namespace
