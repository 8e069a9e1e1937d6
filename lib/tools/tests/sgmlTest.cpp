/*
 * Tests turning text into SGML character references and back, including malformed UTF-8, broken
 * references and entities added at run time. The encoder takes two switches, one for naming
 * characters that have an entity and one for escaping quotes, and the tables cover their
 * combinations. Added entities go into a table shared by encoder and decoder, and they outlast the
 * test that adds them. Tests relying on built-in names therefore stand before those that redefine
 * them, and most added names have a prefix of their own.
 */
#include "tools/sgml.h"

#include <gtest/gtest.h>

#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"

#include <atomic>
#include <random>
#include <thread>

namespace {

TEST(SgmlTest, EncodeMarkupAndQuotes) {
    // The quotes switch also escapes ">", and "~" and "^" get names only when both switches are
    // on. Control characters other than tab, newline, carriage return, vertical tab and form feed
    // become decimal references. Other characters outside ASCII become hexadecimal ones unless the
    // all switch finds a name: the bytes C3 A9 are U+00E9, so they give "&#xe9;" or "&eacute;".
    struct Case {
        std::string text;
        bool all, quotes;
        std::string encoded;
    } cases[] = {
        {"<a href=\"x\">&</a>", false, false, "&lt;a href=\"x\">&amp;&lt;/a>"},
        {"<a href=\"x\">&</a>", false, true, "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {">", false, false, ">"},
        {"'", false, false, "'"},
        {"'", false, true, "&apos;"},
        {"~^", false, false, "~^"},
        {"~^", true, false, "~^"},
        {"~^", false, true, "~^"},
        {"~^", true, true, "&tilde;&circ;"},
        {"\"", true, false, "\""},
        {"a\tb\nc\rd\ve\ff", false, false, "a\tb\nc\rd\ve\ff"},
        {"\x01\x7F", false, false, "&#1;&#127;"},
        {std::string("\0", 1), false, false, "&#0;"},
        {"\xE2\x80\x93", false, false, "&#x2013;"},
        {"\xE2\x80\x93", true, false, "&ndash;"},
        {"\xC3\xA9", false, false, "&#xe9;"},
        {"\xC3\xA9", true, false, "&eacute;"},
        {"\xC2\xA0", true, false, "&nbsp;"},
        {"\xF0\x9F\x98\x80", true, true, "\xF0\x9F\x98\x80"},  // beyond U+FFFF stays UTF-8
        {"plain text", true, false, "plain text"},
        {"", true, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sgml::encodeEntities(c.text, c.all, c.quotes), c.encoded) << c.text << c.all << c.quotes;
}

TEST(SgmlTest, EncodeBadUtf8NeverLetsMarkupThrough) {
    // Each byte that cannot be decoded yields one replacement character, and reading resumes at
    // the very next byte. That is why the "<" after a stray C3 is still seen and escaped. The
    // bytes C0 BC would give 0x3C, the code of "<", if the overlong form were accepted.
    struct Case {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"\xC3<b>", "&#xfffd;&lt;b>"},     // a lead byte followed by markup
        {"\xE2\x80", "&#xfffd;&#xfffd;"},  // cut short by the end
        {"\x80", "&#xfffd;"},
        {"\xFF\xFE", "&#xfffd;&#xfffd;"},
        {"\xC0\xBC", "&#xfffd;&#xfffd;"},      // an overlong '<'
        {"\xED\xA0\x80", "&#xfffd;&#xfffd;&#xfffd;"},  // a surrogate
        {"\xF8\x88\x80\x80\x80", "&#xfffd;&#xfffd;&#xfffd;&#xfffd;&#xfffd;"},
    };
    for (const Case& c : cases)
        for (bool all : {false, true}) EXPECT_EQ(sgml::encodeEntities(c.text, all, false), c.encoded) << c.text;
}

// A text said to encode to itself must come out of the encoder as it went
// in, for every byte and each form; texts with any byte the form changes
// must not be said to.
TEST(SgmlTest, TextsThatEncodeToThemselves) {
    // The text with a NUL needs its explicit length of 5, since a plain literal would end at the
    // NUL.
    std::vector<std::string> texts = {"", "plain words 0-9 /path?x=1", "caf\xC3\xA9", "a&b", "a<b", "a>b",
                                      "\"q\"", "it's", "tab\there", "line\n", "~tilde", std::string("nul\0x", 5),
                                      "\xFF", "\x7F"};
    for (int b = 0; b < 256; ++b) texts.push_back(std::string(1, static_cast<char>(b)));
    for (const bool all : {false, true}) {
        for (const bool quotes : {false, true}) {
            int itself = 0;
            for (const std::string& text : texts) {
                SCOPED_TRACE(misc::printableString(text.data(), text.size()) + (all ? " all" : "") +
                             (quotes ? " quotes" : ""));
                // Over the whole list the check runs one way: a yes must mean unchanged output,
                // while a no is not compared with what the encoder does.
                if (sgml::encodesToItself(text, all, quotes)) {
                    ++itself;
                    EXPECT_EQ(sgml::encodeEntities(text, all, quotes), text);
                }
            }
            // Printable ASCII other than the markup stands for itself in
            // every form but the one that names every character it can.
            EXPECT_EQ(sgml::encodesToItself("plain words 0-9 /path?x=1", all, quotes), !(all && quotes));
            // Of the 95 printable ASCII characters, 90 are neither "&", "<", ">" nor a quote, so
            // 80 leaves some room. The minimum of 1 just shows that the comparison above ran at
            // all.
            EXPECT_GE(itself, all && quotes ? 1 : 80);
            EXPECT_FALSE(sgml::encodesToItself("a&b", all, quotes));
            EXPECT_FALSE(sgml::encodesToItself("a<b", all, quotes));
            EXPECT_EQ(sgml::encodesToItself("it's", all, quotes), !quotes);
        }
    }
}

TEST(SgmlTest, DecodeReferences) {
    // The closing semicolon is optional, and names are case-sensitive: "&Eacute;" decodes but
    // "&EACUTE;" stays as it is. Unknown or incomplete references are left untouched. A
    // well-formed number that names no valid character, such as 0, a surrogate or anything above
    // 10FFFF, becomes U+FFFD, and its digits are consumed even when they overflow.
    struct Case {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"&eacute;", "\xC3\xA9"},
        {"&#233;", "\xC3\xA9"},
        {"&#xE9;", "\xC3\xA9"},
        {"&#XE9", "\xC3\xA9"},
        {"&eacute", "\xC3\xA9"},
        {"&Eacute;", "\xC3\x89"},
        {"&EACUTE;", "&EACUTE;"},
        {"&foo;", "&foo;"},
        {"&#;", "&#;"},
        {"&#xG1;", "&#xG1;"},
        {"&#x", "&#x"},
        {"&#", "&#"},
        {"&;", "&;"},
        {"&amp;lt;", "&lt;"},  // one pass
        {"Tom &amp Jerry", "Tom & Jerry"},
        {"&lt;&gt;&quot;&apos;&tilde;", "<>\"'~"},
        {"&#65&#66;C", "ABC"},
        {"&ampx;", "&ampx;"},  // the whole run of letters is the name
        {"a&b", "a&b"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", "\xEF\xBF\xBD"},
        {"&#99999999999999999999;x", "\xEF\xBF\xBDx"},
        {"&#0;", "\xEF\xBF\xBD"},
        {"&#xD800;", "\xEF\xBF\xBD"},
        {"&#xDFFF;", "\xEF\xBF\xBD"},
        {"&#00000065;", "A"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sgml::decodeEntities(c.text, true), c.decoded) << c.text;
}

TEST(SgmlTest, BareAmpersands) {
    // With keep off, an ampersand is dropped only before white space or at the end, so "a & b"
    // keeps both its spaces. Before a letter or another ampersand it stays.
    struct Case {
        std::string text;
        bool keep;
        std::string decoded;
    } cases[] = {
        {"a & b", true, "a & b"},   {"a & b", false, "a  b"}, {"end&", true, "end&"},
        {"end&", false, "end"},     {"&\t", false, "\t"},    {"&x", false, "&x"},
        {"&&amp;", false, "&&"},
    };
    for (const Case& c : cases) EXPECT_EQ(sgml::decodeEntities(c.text, c.keep), c.decoded) << c.text << c.keep;
}

TEST(SgmlTest, DecodeOneReference) {
    // The text starts just after the ampersand, and the length counts the characters used,
    // including a semicolon if present: "amp;rest" uses 4 and "amp rest" 3. On failure both
    // outputs must be 0.
    struct Case {
        std::string text;
        bool ok;
        char32_t codePoint;
        std::size_t length;
    } cases[] = {
        {"amp;rest", true, U'&', 4}, {"amp rest", true, U'&', 3}, {"#65;", true, U'A', 4},
        {"#x41", true, U'A', 4},     {"nosuch;", false, 0, 0},    {"", false, 0, 0},
        {"#", false, 0, 0},          {";", false, 0, 0},          {"#x1f600;", true, 0x1F600, 8},
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        std::size_t length = 0;
        EXPECT_EQ(sgml::decodeEntity(c.text, cp, length), c.ok) << c.text;
        EXPECT_EQ(cp, c.codePoint) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(SgmlTest, RoundTrip) {
    // Holds no NUL, because "&#0;" decodes to U+FFFD and would not come back. Dropping bare
    // ampersands does no harm here, as the encoder writes each one as a reference.
    const std::string text = "<p title='T&C'>caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 ~</p>\t\x01";
    for (bool all : {false, true})
        for (bool quotes : {false, true})
            EXPECT_EQ(sgml::decodeEntities(sgml::encodeEntities(text, all, quotes), false), text) << all << quotes;
}

TEST(SgmlTest, ConfiguredEntities) {
    // Needs a table in which euro is not yet defined, so it has to come before the definition
    // below.
    EXPECT_EQ(sgml::decodeEntities("&euro;", true), "&euro;");
    EXPECT_TRUE(sgml::addEntityDefinition("euro", "8364"));
    EXPECT_EQ(sgml::decodeEntities("&euro;", true), "\xE2\x82\xAC");
    EXPECT_EQ(sgml::encodeEntities("\xE2\x82\xAC", true, false), "&euro;");
    EXPECT_EQ(sgml::encodeEntities("\xE2\x82\xAC", false, false), "&#x20ac;");

    // A value is either one UTF-8 character or a decimal number. A single character counts as
    // itself, so "0" means the digit and not code 0. In " 279abc" the leading space and trailing
    // letters are ignored, and 279 is 0x117, the bytes C4 97. 55296 is 0xD800, a surrogate, and is
    // refused.
    struct Case {
        const char* name;
        const char* value;
        bool added;
        const char* decoded;  // of "&" + name + ";"
    } cases[] = {
        {"tstE", "\xC4\x97", true, "\xC4\x97"},
        {"tstZero", "0", true, "0"},
        {"tstNum", " 279abc", true, "\xC4\x97"},
        {"tstRocket", "128640", true, "\xF0\x9F\x9A\x80"},
        {"tstSmile2", "\xF0\x9F\x98\x81", true, "\xF0\x9F\x98\x81"},
        {"tstTwo", "ab", false, "&tstTwo;"},
        {"tstEmpty", "", false, "&tstEmpty;"},
        {"tstNeg", "-5", false, "&tstNeg;"},
        {"tstHuge", "99999999999999", false, "&tstHuge;"},
        {"tstSurrogate", "55296", false, "&tstSurrogate;"},
        {"tstBadUtf8", "\xC3", false, "&tstBadUtf8;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sgml::addEntityDefinition(c.name, c.value), c.added) << c.name;
        EXPECT_EQ(sgml::decodeEntities(std::string("&") + c.name + ";", true), c.decoded) << c.name;
    }
    // a configured character beyond U+FFFF is written by name as well
    EXPECT_EQ(sgml::encodeEntities("\xF0\x9F\x98\x81", true, false), "&tstSmile2;");

    // names that could not be decoded, or would inject markup, are refused
    for (const char* name : {"", "a<b", "x y", "caf\xC3\xA9", "a;"})
        EXPECT_FALSE(sgml::addEntityDefinition(name, "65")) << name;
    // This call takes the code point directly. 0x110000 is the first value past the Unicode range.
    EXPECT_FALSE(sgml::addEntity("tstNul", 0));
    EXPECT_FALSE(sgml::addEntity("tstBig", 0x110000));
}

TEST(SgmlTest, RedefiningChangesWhatTheEncoderWrites) {
    // the later entity for a character wins in the encoder; both names decode
    EXPECT_TRUE(sgml::addEntity("tstTilde", U'\u00F1'));
    EXPECT_EQ(sgml::encodeEntities("\xC3\xB1", true, false), "&tstTilde;");
    EXPECT_EQ(sgml::decodeEntities("&ntilde;&tstTilde;", true), "\xC3\xB1\xC3\xB1");

    // a redefined name is no longer written for its old character
    EXPECT_TRUE(sgml::addEntity("tstRedefined", U'a'));
    EXPECT_TRUE(sgml::addEntity("tstRedefined", U'b'));
    EXPECT_EQ(sgml::decodeEntities("&tstRedefined;", true), "b");
    // Both switches are on because plain letters are written by name only in that form.
    EXPECT_EQ(sgml::encodeEntities("ab", true, true), "a&tstRedefined;");

    // nor is a built-in name that the configuration gave another character
    EXPECT_EQ(sgml::encodeEntities("\xC3\xBD", true, false), "&yacute;");
    EXPECT_TRUE(sgml::addEntityDefinition("yacute", "375"));
    EXPECT_EQ(sgml::decodeEntities("&yacute;", true), "\xC5\xB7");
    // Having lost its name, U+00FD falls back to a numeric reference, while 375, which is U+0177,
    // takes the name over.
    EXPECT_EQ(sgml::encodeEntities("\xC3\xBD", true, false), "&#xfd;");
    EXPECT_EQ(sgml::encodeEntities("\xC5\xB7", true, false), "&yacute;");
}

TEST(SgmlTest, BadInputNeverCrashes) {
    // The fixed seed makes each run test the same texts, so a failure can be reproduced.
    std::mt19937 random(12345);
    const std::string pieces[] = {"&", "#", "x", "X", ";", "9", "F", "amp", "<", "\xC3", "\xA9", "\xF0", " ",
                                  std::string(1, '\0')};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        // The periods 3 and 5 produce all four combinations of the switches; both are on in every
        // fifteenth round.
        bool all = round % 3 == 0, quotes = round % 5 == 0;
        std::string encoded = sgml::encodeEntities(text, all, quotes);
        EXPECT_EQ(encoded.find('<'), std::string::npos) << text;
        sgml::decodeEntities(text, round % 2 == 0);  // checked by the sanitizers: no overrun, no overflow
        // valid text without NULs comes back from its encoded form
        bool valid = misc::wideToUtf8(misc::utf8ToWide(text)) == text && text.find('\0') == std::string::npos;
        if (valid) {
            EXPECT_EQ(sgml::decodeEntities(encoded, false), text) << text;
        }
    }
}

TEST(SgmlTest, ConcurrentDecodingWhileEntitiesAreAdded) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The names repeat after 50 additions, so the writer first grows the table and then keeps
        // redefining the same entries.
        for (int i = 0; !stop; ++i) sgml::addEntity("tstThread" + std::to_string(i % 50), U'\u2600' + (i % 50));
    });
    for (int i = 0; i < 2000; ++i) {
        // The writer touches none of the entities used here, so the results must stay the same
        // however the threads interleave.
        ASSERT_EQ(sgml::decodeEntities("x &amp; &eacute; &#65;", false), "x & \xC3\xA9 A");
        ASSERT_EQ(sgml::encodeEntities("<\xC3\xA9>", true, true), "&lt;&eacute;&gt;");
    }
    // Has to precede the join, because the writer's loop ends only when it sees this flag.
    stop = true;
    writer.join();
}

}  // namespace
