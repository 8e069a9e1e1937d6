/*
 * Checks how message texts take their arguments, first through formatMessage and then through the
 * format overloads of istringBase. One table fixes the insert rules, a loop over generated texts
 * checks that arguments outside the passed count do not show up, and the last table sends numbers,
 * strings and an exception through istringBase, whose texts come from a FixedBundle.
 */
#include "i18nTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

using i18n::formatMessage;
using i18n_test::FixedBundle;

TEST(FormatMessage, InsertRules) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
        std::string expected;
    };
    // Ten arguments make %10 a valid two-digit insert, so %100 gives the tenth argument j and then
    // a plain 0. With one argument %10 stays as written; it does not become the first argument
    // followed by 0.
    const std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    const Case cases[] = {
        {"Item content unavailable: %1", {"a%2b"}, "Item content unavailable: a%2b"},
        {"%1 and %2", {"x", "y"}, "x and y"},
        {"%2%1", {"a", "b"}, "ba"},
        {"%1", {"%1%n"}, "%1%n"},  // an argument is never scanned again
        {"100%%", {}, "100%"},
        {"a%nb", {}, "a\r\nb"},
        {"a%tb", {}, "a\tb"},
        {"a%rb", {}, "a\rb"},
        {"abc%0def %1", {"x"}, "abc"},
        {"%.%!% ", {}, ".! "},
        {"line\nbreak %1", {"x"}, "line\nbreak x"},
        {"%3 of %1", {"a"}, "%3 of a"},  // beyond the arguments: left as written
        {"%1", {}, "%1"},
        {"%10", ten, "j"},
        {"%100", ten, "j0"},  // at most two digits
        {"%10", {"a"}, "%10"},
        {"%99", {"a"}, "%99"},
        {"50%", {}, "50%"},
        {"%q", {}, "q"},
        {"", {"x"}, ""},
    };
    for (const Case& c : cases) {
        // These pointers borrow from the strings in c.args, which outlive the call.
        std::vector<const char*> args;
        for (const std::string& a : c.args) args.push_back(a.c_str());
        EXPECT_EQ(formatMessage(c.text, args.data(), args.size()), c.expected) << "text: " << c.text;
    }
}

TEST(FormatMessage, NeverReadsBeyondItsArguments) {
    // Texts from LANG files are outside input: any mix of '%' and digits
    // with too few arguments must only give text.
    std::mt19937 random(1234);
    const char alphabet[] = "%%%0123456789ntr.! x";
    const std::string a1 = "one", a2 = "two";
    const char* args[] = {a1.c_str(), a2.c_str()};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        // The - 1 keeps the terminating NUL out of the text. The alphabet has no letter o, so the
        // words one and two can come only from an inserted argument.
        for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
        // The array has two pointers whatever the count is, so with a count of 1 a wrongly
        // accepted %2 would show up as the word two.
        const size_t count = random() % 3;
        const std::string out = formatMessage(text, args, count);
        if (count < 2) {
            EXPECT_EQ(out.find("two"), std::string::npos) << text;
        }
        if (count < 1) {
            EXPECT_EQ(out.find("one"), std::string::npos) << text;
        }
    }
}

TEST(IstringFormat, OverloadsFillInPlace) {
    FixedBundle bundle(
        {{1, "%1"}, {2, "Bad value %1"}, {3, "%1-%2-%3-%4-%5"}, {4, "Error: %1"}, {5, "%1%1"}, {6, "[%1|%2]"}});
    struct Case {
        int32_t id;
        std::function<std::string(i18n::istringBase&)> fill;
        std::string expected;
    };
    const std::string big(5000, 'b');
    const Case cases[] = {
        {1, [](auto& s) { return s.format(4294967295ul); }, "4294967295"},
        {1, [](auto& s) { return s.format(-5); }, "-5"},
        {1, [](auto& s) { return s.format(-5l); }, "-5"},
        {1, [](auto& s) { return s.format(7u); }, "7"},
        {1, [](auto& s) { return s.format(std::string("x")); }, "x"},
        {2, [](auto& s) { return s.formatInAngleBrackets("x"); }, "Bad value <x>"},
        {3, [](auto& s) { return s.format("a", "b", "c", "d", "e"); }, "a-b-c-d-e"},
        {4, [](auto& s) { return s.format(std::runtime_error("boom")); }, "Error: boom"},
        {5, [&](auto& s) { return s.format(big); }, big + big},  // far beyond 8 KB, whole
        {6, [](auto& s) { return s.format("x", "y"); }, "[x|y]"},
    };
    for (const Case& c : cases) {
        // A fresh object is needed per case because format replaces the text, placeholders
        // included, with the result.
        i18n::istringBase s(c.id, bundle);
        EXPECT_EQ(c.fill(s), c.expected) << "id " << c.id;
        EXPECT_EQ(static_cast<const std::string&>(s), c.expected) << "the string itself holds the result";
        EXPECT_EQ(s.stringId(), c.id);
        EXPECT_FALSE(s.isIndexed());
    }
}
