/*
 * Checks a value that pairs a string with a numeric type, and the ways it is converted, stored,
 * named and encoded. Once a text is set or parsed, asText() returns it as plain text; for types
 * other than text it goes through htmlToText, and the result is cached inside the value.
 * htmlToText strips tags with the current stripper and then decodes entities. Two tests change
 * process-wide state, the wide-text flag and the stripper, and put it back at their end because
 * the other tests expect the defaults.
 */
#include "tools/textVal.h"

#include "misc/runtimeError.h"
#include "tools/htmlToText.h"
#include "tools/path.h"

#include <gtest/gtest.h>

namespace {

using tools::TextVal;

// A new value has the type text, not unknown. Comparing addresses shows that asText() on plain
// text returns the stored string itself, without a converted copy.
TEST(TextValTest, DefaultIsEmptyPlainTextAndNeedsNoConversion) {
    TextVal value;
    EXPECT_TRUE(value.isEmpty());
    EXPECT_EQ(value.type(), tools::textValText);
    EXPECT_EQ(&value.asText(), &value.text());
}

// Changing the text or type must drop the cached conversion, or the second and third asText()
// calls would return an earlier result. "&lt;and&gt;" survives because it turns into angle
// brackets after the tags are gone; decoding first would let the stripper swallow it.
TEST(TextValTest, AsTextOfHtmlDecodesAfterStrippingAndFollowsChanges) {
    TextVal value("<b>Tom &amp; Jerry</b>", tools::textValHtml);
    EXPECT_EQ(value.asText(), "Tom & Jerry");
    value.set("<i>Laurel &lt;and&gt; Hardy</i>", tools::textValHtml);
    EXPECT_EQ(value.asText(), "Laurel <and> Hardy");
    value.setText("<b>plain</b>");
    EXPECT_EQ(value.type(), tools::textValText);
    EXPECT_EQ(value.asText(), "<b>plain</b>");
    // unknown and other types convert like HTML
    TextVal unknown("a<br/>b &eacute;", tools::textValUnknown);
    // The tag vanishes without leaving a space or line break, so "a<br/>b" gives "ab". &eacute; is
    // U+00E9, which is C3 A9 in UTF-8.
    EXPECT_EQ(unknown.asText(), "ab \xC3\xA9");
    TextVal other("<p>x</p>", 7);
    EXPECT_EQ(other.asText(), "x");
}

TEST(TextValTest, CopyingDropsTheCacheAssigningKeepsIt) {
    TextVal html("<b>x</b>", tools::textValHtml);
    // Called for its side effect: it fills the cache, which memorySize() counts on top of the
    // object and its text.
    html.asText();
    EXPECT_GT(html.memorySize(), sizeof(TextVal) + html.text().size());
    TextVal copy(html);
    // A copy-constructed value starts without a cache, so its size is just the object plus the
    // text. It has to convert again on its first asText().
    EXPECT_EQ(copy.memorySize(), sizeof(TextVal) + copy.text().size());
    TextVal assigned;
    assigned = html;
    EXPECT_EQ(assigned.memorySize(), html.memorySize());
    EXPECT_EQ(assigned.asText(), "x");
}

// assignSwap exchanges strings with the caller, so the argument must be a modifiable variable and
// holds the previous text afterwards.
TEST(TextValTest, AssignSwapHandsBackTheOldText) {
    TextVal value("old", tools::textValText);
    std::string text = "new";
    value.assignSwap(text, tools::textValHtml);
    EXPECT_EQ(value.text(), "new");
    EXPECT_EQ(value.type(), tools::textValHtml);
    EXPECT_EQ(text, "old");
    value.clear();
    EXPECT_TRUE(value.isEmpty());
    // clear() leaves the type unknown, unlike the default constructor, which sets text. A cleared
    // value is therefore not equal to a new one.
    EXPECT_EQ(value.type(), tools::textValUnknown);
}

TEST(TextValTest, EqualityIgnoresTheCache) {
    TextVal a("<b>x</b>", tools::textValHtml), b("<b>x</b>", tools::textValHtml);
    // Gives a cache to one of two equal values; equality has to rest on text and type alone.
    a.asText();
    EXPECT_EQ(a, b);
    EXPECT_NE(a, TextVal("<b>x</b>", tools::textValText));
    EXPECT_NE(a, TextVal("<b>y</b>", tools::textValHtml));
}

// The "text/" prefix is required and letter case is ignored. After it, html or xhtml gives 2, even
// with parameters behind it, while "text/plain" and a bare "text/" give 1. "application/xhtml+xml"
// lacks the prefix and stays 0.
TEST(TextValTest, MimeTypeConstructors) {
    struct Case {
        const char* mime;
        tools::TextValType type;
    } cases[] = {
        {"TEXT/XHTML", 2}, {"text/html", 2}, {"text/html; charset=utf-8", 2}, {"text/plain", 1},
        {"text/", 1},      {"application/xhtml+xml", 0}, {"", 0},          {"html", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::textValTypeFromMimeType(c.mime), c.type) << c.mime;
        EXPECT_EQ(TextVal(std::string("t"), c.mime).type(), c.type) << c.mime;
    }
}

// The stored form ends in a newline, an asterisk and one digit for the type. If that ending does
// not match exactly, the whole string is the text and the type is unknown: "a\n*12" has two digits
// and "x\r*1" has the wrong line break, so both are kept whole.
TEST(TextValTest, ParseStoredForms) {
    struct Case {
        std::string stored;
        std::string text;
        tools::TextValType type;
    } cases[] = {
        {"abc\n*1", "abc", 1},         {"abc\n*", "abc\n*", 0}, {"abc\n*x", "abc\n*x", 0},
        {"\n*2", "", 2},               {"", "", 0},             {"written by hand", "written by hand", 0},
        {"x\r*1", "x\r*1", 0},         {"*1", "*1", 0},         {"a\n*12", "a\n*12", 0},
    };
    for (const Case& c : cases) {
        TextVal value("cached <b>", tools::textValHtml);
        // Fills the cache before parsing, so that a parse() which forgot to drop it would show up
        // as the old "cached" text below.
        value.asText();
        value.parse(c.stored);
        EXPECT_EQ(value.text(), c.text) << c.stored;
        EXPECT_EQ(value.type(), c.type) << c.stored;
        // Type 1 is left out because plain text is returned as it stands and never passes through
        // htmlToText.
        if (c.type != 1) {
            EXPECT_EQ(value.asText(), tools::htmlToText(c.text)) << c.stored;
        }
    }
}

// "two\n*1" already looks like a stored form. With type 2 it is written as "two\n*1\n*2", and
// since parse() takes off just the last marker, the inner one stays part of the text. The types
// used here have one digit, as the marker requires.
TEST(TextValTest, SerialiseRoundTrips) {
    for (tools::TextValType type : {0, 1, 2, 9})
        for (const char* text : {"", "Hello", "ends with newline\n", "two\n*1"}) {
            TextVal value(text, type);
            TextVal back;
            back.parse(value.serialise());
            EXPECT_EQ(back, value) << text << " " << type;
        }
    EXPECT_EQ(TextVal("Hello", 2).serialise(), std::string("Hello\n*2"));
}

// The layout is a type byte, a zero byte, the text and a closing NUL. writeBinary appends to the
// vector, so values can be written one after another and read back in the same order.
TEST(TextValTest, ByteFormIsExact) {
    std::vector<uint8_t> bytes;
    TextVal("ab", tools::textValHtml).writeBinary(bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0x00, 0x61, 0x62, 0x00}));
    // 0x1FF keeps its low byte 0xFF, so this value reads back with type 255, not 511. An empty
    // text still takes three bytes.
    TextVal("", 0x1FF).writeBinary(bytes);  // only the low 8 bits of the type
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0x00, 0x61, 0x62, 0x00, 0xFF, 0x00, 0x00}));

    const uint8_t* pos = bytes.data();
    const uint8_t* end = bytes.data() + bytes.size();
    TextVal first, second;
    TextVal::readBinary(pos, end, first);
    EXPECT_EQ(first, TextVal("ab", 2));
    // The first value used 2 header bytes, 2 text bytes and 1 NUL. readBinary moves the position
    // just past them, ready for the next value.
    EXPECT_EQ(pos, bytes.data() + 5);
    TextVal::readBinary(pos, end, second);
    EXPECT_EQ(second, TextVal("", 255));
    EXPECT_EQ(pos, end);
}

TEST(TextValTest, ReadingTruncatedBytesFailsWithoutMoving) {
    std::vector<uint8_t> whole;
    TextVal("abc", 1).writeBinary(whole);
    // The complete form has 2 + 3 + 1 = 6 bytes, so the cuts run from 0 to 5. At 5 the text is
    // complete but its NUL is missing, which still counts as truncated.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const uint8_t* pos = cut.data();
        TextVal value("kept", 2);
        EXPECT_THROW(TextVal::readBinary(pos, cut.data() + cut.size(), value), RuntimeError) << length;
        // A failed read leaves both the position and the target value as they were, so a caller
        // can report the error or retry from the same place.
        EXPECT_EQ(pos, cut.data());
        EXPECT_EQ(value, TextVal("kept", 2));
    }
    const uint8_t* none = nullptr;
    TextVal value;
    // A null range is treated as empty input and fails in the same way.
    EXPECT_THROW(TextVal::readBinary(none, none, value), RuntimeError);
}

TEST(TextValTest, LegacyWideByteForm) {
    // "é€" then a terminator, then a second value; the type byte, the
    // reserved byte, UTF-16LE units ending with a 2-byte NUL.
    const std::vector<uint8_t> bytes = {0x02, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x00, 0x00,
                                        0x01, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00};
    // This global makes readBinary expect UTF-16LE text; the result is still stored as UTF-8.
    tools::textValLegacyWideText = true;
    const uint8_t* pos = bytes.data();
    TextVal first, second;
    TextVal::readBinary(pos, bytes.data() + bytes.size(), first);
    TextVal::readBinary(pos, bytes.data() + bytes.size(), second);
    EXPECT_EQ(first, TextVal("\xC3\xA9\xE2\x82\xAC", 2));
    // The units D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which takes
    // four bytes in UTF-8.
    EXPECT_EQ(second, TextVal("\xF0\x9F\x98\x80", 1));  // a surrogate pair
    EXPECT_EQ(pos, bytes.data() + bytes.size());
    // a terminator cut in half, or missing
    for (std::size_t length : {7u, 6u, 3u}) {
        // Starts again at the first value for each length: 7 leaves half a terminator, 6 leaves
        // none, and 3 stops inside the first text unit.
        pos = bytes.data();
        EXPECT_THROW(TextVal::readBinary(pos, bytes.data() + length, first), RuntimeError) << length;
    }
    // Without this reset, later tests in the same process would read the narrow byte form as
    // UTF-16.
    tools::textValLegacyWideText = false;
}

// A type without a name is shown with its number, negative ones included. textValFormatName knows
// two answers: type 1 is "text" and the other types tried are "html", which matches how asText()
// converts them.
TEST(TextValTest, TypeNames) {
    EXPECT_EQ(tools::textValTypeName(0), "unknown");
    EXPECT_EQ(tools::textValTypeName(1), "text");
    EXPECT_EQ(tools::textValTypeName(2), "html");
    EXPECT_EQ(tools::textValTypeName(7), "TextValType:7");
    EXPECT_EQ(tools::textValTypeName(-1), "TextValType:-1");
    EXPECT_EQ(tools::textValFormatName(1), "text");
    EXPECT_EQ(tools::textValFormatName(0), "html");
    EXPECT_EQ(tools::textValFormatName(5), "html");

    struct Case {
        const char* name;
        bool ok;
        tools::TextValType type;
    } cases[] = {{"text", true, 1}, {"HTML", true, 2}, {"Unknown", true, 0},
                 {"tex", false, 9}, {"texts", false, 9}, {" text", false, 9}, {"", false, 9}};
    for (const Case& c : cases) {
        // 9 is a marker that no valid name produces, so it shows that a failed parse leaves the
        // output untouched. Names match as a whole, ignoring case; a leading space is not trimmed.
        tools::TextValType type = 9;
        EXPECT_EQ(tools::parseTextValType(c.name, type), c.ok) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

// Formats are shared objects compared by address. An extension may carry one leading dot, so
// "..xml" still has a dot left and matches nothing. An unrecognised extension yields the null
// format object, not a null pointer.
TEST(TextValTest, OutputFormats) {
    using tools::OutputFormat;
    struct Case {
        const char* extension;
        const OutputFormat* format;
    } cases[] = {
        {".XML", OutputFormat::xml()},  {"rss", OutputFormat::xml()},   {"Atom", OutputFormat::xml()},
        {"rdf", OutputFormat::xml()},   {"htm", OutputFormat::html()},  {".html", OutputFormat::html()},
        {"JSON", OutputFormat::json()}, {"txt", OutputFormat::null()},  {"", OutputFormat::null()},
        {"..xml", OutputFormat::null()}, {"xmlx", OutputFormat::null()},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::outputFormatFromExtension(c.extension), c.format) << c.extension;

    const OutputFormat* csv = tools::outputFormatFromExtension("csv");
    for (const OutputFormat* f : {OutputFormat::null(), OutputFormat::xml(), OutputFormat::html(), OutputFormat::json()})
        EXPECT_NE(csv, f);
    EXPECT_EQ(csv->encoding(1), tools::textEncodeCsv);

    // Lookup by name is narrower than lookup by extension: "csv" and "htm" work as extensions, but
    // as names they give a null pointer, which callers must check before use.
    EXPECT_EQ(tools::outputFormatFromName("csv"), nullptr);
    EXPECT_EQ(tools::outputFormatFromName("XML"), OutputFormat::xml());
    EXPECT_EQ(tools::outputFormatFromName("null"), OutputFormat::null());
    EXPECT_EQ(tools::outputFormatFromName("htm"), nullptr);
    EXPECT_EQ(tools::outputFormatOfPath(tools::Path("/srv/out/feed.RSS")), OutputFormat::xml());
    EXPECT_EQ(tools::outputFormatOfPath(tools::Path("/srv/out/README")), OutputFormat::null());

    // In HTML a plain-text value is escaped and an HTML value written as it is.
    EXPECT_EQ(OutputFormat::html()->encoding(tools::textValText), tools::textEncodeSgml);
    EXPECT_EQ(OutputFormat::html()->encoding(tools::textValHtml), tools::textEncodeNone);
    EXPECT_EQ(OutputFormat::html()->encoding(tools::textValUnknown), tools::textEncodeNone);
    // XML output escapes HTML values too, so their tags arrive as character data and not as
    // elements. JSON uses its own encoding even for a type without a name.
    EXPECT_EQ(OutputFormat::xml()->encoding(tools::textValHtml), tools::textEncodeSgml);
    EXPECT_EQ(OutputFormat::json()->encoding(99), tools::textEncodeJson);
}

// ---------------------------------------------------------------------------
// HTML to text

std::string bracketed(std::string_view html) { return "[" + std::string(html) + "]"; }

// A '>' inside a quoted attribute does not end the tag, but the apostrophe in the unquoted O'Neil
// opens no quote. '<' followed by a space or by the end of input is ordinary text. Script and
// style contents go with their tags, up to the matching end tag or, without one, the end of input;
// "<scripts>" is another element and "<script/>" has no contents, so the text after them stays.
TEST(HtmlToTextTest, BuiltInStripperRemovesMarkup) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p class=\"a>b\">one</p> two", "one two"},
        {"<p title = 'a>b' x=\"'\">one</p>", "one"},
        {"<a title=O'Neil>name</a>'s", "name's"},
        {"a < b and c<d", "a < b and c"},  // "<d" starts a tag that never ends
        {"x<!-- <b>gone</b> -->y", "xy"},
        {"x<!-- unterminated", "x"},
        {"<script type='x'>if (a<b) alert('</p>')</script>after", "after"},
        {"<STYLE>p { color: red }</Style>after", "after"},
        {"<scripts>kept</scripts>", "kept"},
        {"<script/>kept", "kept"},
        {"<?xml version='1.0'?><!DOCTYPE html>text", "text"},
        {"<script>never closed", ""},
        {"trailing <", "trailing <"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::stripAllTags(c.html), c.text) << c.html;
}

// Entities that spell out a tag end up as visible "<b>" text, since no stripping follows the
// decoding. A lone '&' that begins no entity is kept.
TEST(HtmlToTextTest, StripsFirstThenDecodes) {
    EXPECT_EQ(tools::htmlToText("&lt;b&gt;bold&lt;/b&gt; <b>&amp;</b> & more"), "<b>bold</b> & & more");
}

TEST(HtmlToTextTest, InstalledStripperIsUsedUntilRemoved) {
    tools::setHtmlStripper(&bracketed);
    // The replacement leaves the tags in place, yet &amp; is still decoded: the stripper replaces
    // the first step alone. Passing null brings back the built-in one.
    EXPECT_EQ(tools::htmlToText("<b>&amp;</b>"), "[<b>&</b>]");
    tools::setHtmlStripper(nullptr);
    EXPECT_EQ(tools::htmlToText("<b>&amp;</b>"), "&");
}

}  // namespace
