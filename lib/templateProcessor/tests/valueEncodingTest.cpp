/*
 * Renders short templates and compares the whole output with literal text, covering two stages a
 * value passes through. The first picks an encoding from the output kind, the value's content type
 * and the encode argument, then applies the optional stripper; the second is the output stream,
 * which can trim blanks inside links. Nearly every check drives a full run through render, so
 * argument parsing and stream flushing are exercised along with the encoder. The local interface
 * address is state kept between calls, and the test that sets it clears it again.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "templateProcessor/templateProcessor.h"
#include "testSupport.h"

using namespace templateProcessor;
using tp_test::render;

namespace {

// Wraps the value in a one-token template: args "encode=csv" gives "{%V% encode=csv}". With empty
// args the token has no encode word, so the default of the kind and type decides. The stripper is
// passed as a pointer and has to outlive the call.
std::string substitute(OutputKind kind, const tools::TextVal& value, const std::string& args, uint32_t flags = 0,
                       const ValueStripper* stripper = nullptr) {
    TemplateProcessor p(flags);
    p.setHtmlStripper(stripper);
    p.setParameter("V", value);
    return render(p, "{%V% " + args + "}", kind);
}

const OutputKind raw = tools::OutputFormat::null();
const OutputKind xml = tools::OutputFormat::xml();
const OutputKind html = tools::OutputFormat::html();
const OutputKind json = tools::OutputFormat::json();
const OutputKind csv = tools::outputFormatFromExtension("csv");

}  // namespace

// Without an encode argument the kind's encoding for the value's type applies. xml escapes all
// three types, html only type 1, and raw none. This default escaping turns '<', '&' and the
// non-ASCII letter into references but leaves quotes and '>' alone, because the attribute option
// stays off unless encode=sgml or attr asks for it.
TEST(ValueEncoding, DefaultsPerKindAndContentType) {
    const std::string text = "<a&\"'>\xC3\xA9\n";
    struct Case {
        OutputKind kind;
        tools::TextValType type;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {raw, 0, text},
        {raw, 1, text},
        {raw, 2, text},
        {xml, 0, "&lt;a&amp;\"'>&#xe9;\n"},
        {xml, 1, "&lt;a&amp;\"'>&#xe9;\n"},
        {xml, 2, "&lt;a&amp;\"'>&#xe9;\n"},
        {html, 0, text},
        {html, 1, "&lt;a&amp;\"'>&#xe9;\n"},
        {html, 2, text},
        {json, 1, "<a&\\\"'>\\u00E9\\n"},
        {csv, 2, "\"<a&\"\"'>\xC3\xA9\n\""},
    };
    // The loop variable must stay a reference into the vector: the index in the failure message is
    // computed from its address.
    for (const auto& c : cases)
        EXPECT_EQ(substitute(c.kind, tools::TextVal(text, c.type), ""), c.expected)
            << "type " << c.type << " kind index " << (&c - cases.data());
}

// An encode word overrides the kind's default, and its case does not matter. The result of attr
// depends on the kind: under html it percent-encodes just the two quotes, plus '#' for file
// addresses, where a '#' belongs to the file name rather than starting a fragment; under xml it
// becomes attribute escaping; under raw it does nothing.
TEST(ValueEncoding, EncodeArgument) {
    const tools::TextVal quoteValue(std::string("a\"b'c<d>&"), tools::textValText);
    struct Case {
        const char* name;
        OutputKind kind;
        tools::TextVal value;
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"none under html", html, quoteValue, "encode=none", "a\"b'c<d>&"},
        {"attr under html", html, quoteValue, "encode=attr", "a%22b%27c<d>&"},
        {"attr file url under html", html, tools::TextVal(std::string("FILE:///a b#c\"d"), tools::textValText),
         "encode=attr", "FILE:///a b%23c%22d"},
        {"attr http url keeps #", html, tools::TextVal(std::string("http://x/#c"), tools::textValText), "encode=attr",
         "http://x/#c"},
        {"attr under xml", xml, quoteValue, "encode=attr", "a&quot;b&apos;c&lt;d&gt;&amp;"},
        {"attr under raw", raw, quoteValue, "encode=attr", "a\"b'c<d>&"},
        {"sgml under raw", raw, quoteValue, "encode=SGML", "a&quot;b&apos;c&lt;d&gt;&amp;"},
        {"percent", raw, tools::TextVal(std::string("50% a&b \xC3\xA9\x01"), tools::textValText), "encode=percent",
         "50%25 a&b \xC3\xA9%01"},
        {"percent with chars", raw, tools::TextVal(std::string("50% a&b"), tools::textValText),
         "encode=percent chars=\" &\"", "50%25%20a%26b"},
        {"json", html, tools::TextVal(std::string("l1\nl2\t\"\\\xC3\xA9\xF0\x9F\x98\x80"), tools::textValHtml),
         "encode=json", "l1\\nl2\\t\\\"\\\\\\u00E9\\uD83D\\uDE00"},
        {"json with chars", raw, tools::TextVal(std::string("</script>"), tools::textValText), "encode=json chars=<>",
         "\\u003C/script\\u003E"},
        {"jsonval integer", raw, tools::TextVal(std::string("42"), tools::textValText), "encode=jsonval", "42"},
        {"jsonval decimal", raw, tools::TextVal(std::string("-1.5"), tools::textValText), "encode=jsonval", "-1.5"},
        {"jsonval exponent", raw, tools::TextVal(std::string("1e5"), tools::textValText), "encode=jsonval", "\"1e5\""},
        {"jsonval empty", raw, tools::TextVal(std::string(), tools::textValText), "encode=jsonval", "\"\""},
        {"csv", raw, tools::TextVal(std::string("say \"hi\", ok"), tools::textValText), "encode=csv",
         "\"say \"\"hi\"\", ok\""},
        {"unknown word keeps default", html, quoteValue, "encode=bogus", "a\"b'c&lt;d>&amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(substitute(c.kind, c.value, c.args), c.expected) << c.name;
}

TEST(ValueEncoding, InvalidUtf8NeverReadsPastTheEnd) {
    // The inputs are a lone lead byte, a four-byte sequence cut after two bytes, bytes that cannot
    // occur in UTF-8, and an encoded surrogate. The check asks only for some output and leaves the
    // replacement open.
    for (std::string bad :
         {std::string("\xC3"), std::string("a\xF0\x9F"), std::string("\xFF\xFE"), std::string("\xED\xA0\x80")}) {
        for (const char* args : {"encode=json", "encode=jsonval", "encode=sgml"}) {
            std::string out = substitute(raw, tools::TextVal(bad, tools::textValText), args);
            EXPECT_FALSE(out.empty()) << args;
        }
    }
}

TEST(ValueEncoding, LocalApiPlaceholders) {
    setLocalApiAddress("127.0.0.1:8123", "TOK");
    // Values are written as they are, whoever wrote the placeholders.
    for (const char* text : {"http://{%RIVNO-API%}/x?t={%RIVNO-API-TOKEN%}",
                             "http://{%RIVNO-API%}@evil.example/x?t={%RIVNO-API-TOKEN%}"}) {
        const tools::TextVal value{std::string(text), tools::textValText};
        EXPECT_EQ(substitute(raw, value, ""), text);
        // The xml result equals the input too, because these texts contain no '<', '&' or
        // non-ASCII character to escape.
        EXPECT_EQ(substitute(xml, value, ""), text);
    }
    // The program's own links resolve, and only to the listener itself.
    struct Case {
        std::string text;
        bool resolved;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"http://{%RIVNO-API%}/x?t={%RIVNO-API-TOKEN%}&u={%RIVNO-API-TOKEN%}", true,
         "http://127.0.0.1:8123/x?t=TOK&u=TOK"},
        {"http://{%RIVNO-API%}", true, "http://127.0.0.1:8123"},
        {"http://{%RIVNO-API%}@evil.example/x?t={%RIVNO-API-TOKEN%}", false, ""},
        {"http://{%RIVNO-API%}.evil.example/x?t={%RIVNO-API-TOKEN%}", false, ""},
        {"http://{%RIVNO-API%}:80/x?t={%RIVNO-API-TOKEN%}", false, ""},
        {"see http://{%RIVNO-API%}/x?t={%RIVNO-API-TOKEN%}", false, ""},
        {"HTTP://{%RIVNO-API%}/", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(resolveLocalApiUrl(text), c.resolved);
        // A refused text must come back untouched, with neither placeholder replaced, so the empty
        // expected field of those rows is never compared.
        EXPECT_EQ(text, c.resolved ? c.expected : c.text);
    }
    std::string kept = cases[0].text;
    // With the keep flag the member call reports false and changes nothing, which is why the same
    // string can then be resolved by a processor without the flag.
    EXPECT_FALSE(TemplateProcessor(flagKeepApiPlaceholders).resolveOwnLocalApiUrl(kept));
    EXPECT_EQ(kept, cases[0].text);
    EXPECT_TRUE(TemplateProcessor().resolveOwnLocalApiUrl(kept));
    // A token standing in for itself must not loop.
    setLocalApiAddress("127.0.0.1:1", "{%RIVNO-API-TOKEN%}");
    std::string loop = cases[0].text;
    EXPECT_TRUE(resolveLocalApiUrl(loop));
    EXPECT_EQ(loop, "http://127.0.0.1:1/x?t={%RIVNO-API-TOKEN%}&u={%RIVNO-API-TOKEN%}");
    // Clears the address for the tests that follow. A failed EXPECT does not leave the function,
    // so this line is still reached after one.
    setLocalApiAddress("", "");
}

// The link check runs on the encoded value before any tags are stripped, and a forbidden link
// produces no output at all. It trims blanks, drops one leading quote, decodes references and
// skips control characters, so "java&#x73;cript:x" and the version split by a tab both compare as
// "javascript:".
TEST(ValueEncoding, StripperRefusesScriptLinksAndStripsTheRest) {
    // Overrides only the stripping; the link check under test is the one inherited from
    // ValueStripper.
    struct TagStripper : ValueStripper {
        std::string stripHtml(std::string_view html) const override {
            std::string out;
            bool inTag = false;
            for (char c : html) {
                if (c == '<')
                    inTag = true;
                else if (c == '>')
                    inTag = false;
                else if (!inTag)
                    out.push_back(c);
            }
            return out;
        }
    } stripper;
    struct Case {
        const char* value;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"javascript:alert(1)", ""},
                                           {"  \"JavaScript:x", ""},
                                           {"java&#x73;cript:x", ""},
                                           {"jav\tascript:x", ""},
                                           {"http://x/", "http://x/"},
                                           {"<b>bold</b> text", "bold text"}}) {
        EXPECT_EQ(substitute(html, tools::TextVal(std::string(c.value), tools::textValHtml), "", 0, &stripper),
                  c.expected)
            << c.value;
    }
}

namespace {

// A value rendered by a run of its own while the outer run's stream is
// open, and a value that fails after the run has written some text.
bool innerRun(TemplateProcessor&, const ParamArgs&, tools::TextVal& value) {
    // The nested run starts and finishes while the outer one is halfway through its text, so both
    // streams are open on the same thread.
    TemplateProcessor inner;
    inner.setStringParameter("X", "x");
    value = tools::TextVal(render(inner, "[in{%X%}]"), tools::textValText);
    return true;
}
bool failingValue(TemplateProcessor&, const ParamArgs&, tools::TextVal&) { throw std::runtime_error("fails"); }
// The table is passed without a length; the null pair marks its end and must stay last.
const BuiltinParam streamTable[] = {{"INNER", innerRun}, {"FAIL", failingValue}, {nullptr, nullptr}};

}  // namespace

// The streams of one thread take over the buffer of the one before: none
// gets another's bytes, whether it was opened inside another, came after
// a run cut short by an exception or after a page too large to keep.
TEST(OutputStreamFilter, StreamsOfOneThreadKeepTheirOwnBytes) {
    TemplateProcessor p(nullptr, 0, streamTable);
    EXPECT_EQ(render(p, "a{%INNER%}b{%INNER%}c"), "a[inx]b[inx]c");
    std::ostringstream cut;
    EXPECT_THROW(p.run("before {%FAIL%} after", nullptr, cut), std::runtime_error);
    // Text written ahead of the failing value still reaches the target, and nothing after it does.
    EXPECT_EQ(cut.str(), "before ");
    EXPECT_EQ(render(p, "next"), "next");
    const std::string large(100 * 1024, 'L');
    EXPECT_EQ(render(p, large + "{%INNER%}"), large + "[inx]");
    EXPECT_EQ(render(p, "small"), "small");
    // A stream that refuses every byte: the run's text stays in the buffer.
    struct Refusing : std::streambuf {
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
        int overflow(int) override { return traits_type::eof(); }
    } refusing;
    std::ostream refused(&refusing);
    refused.exceptions(std::ios::badbit);
    // Called bare on purpose of the check: an exception escaping from run would fail the test
    // here, even though the target stream is set to throw on a bad write.
    p.run("never written", nullptr, refused);
    EXPECT_EQ(render(p, "next"), "next");
}

TEST(OutputStreamFilter, LinkWhitespace) {
    struct Case {
        const char* name;
        std::string in;
        std::string expected;
    };
    // Blanks go right after the opening tag and right before the closing one, while those between
    // words stay. A closing "</A>" is written as "</a>". A self-closing tag opens no link, and at
    // the end of the text an unclosed link gives up its held blanks unchanged.
    const std::vector<Case> cases = {
        {"anchor", "<a href=\"x\">\n    Home\n</a>", "<a href=\"x\">Home</a>"},
        {"inner spaces stay", "<A href=x>  Home  page \n </A> after ", "<A href=x>Home  page</a> after "},
        {"self-closing", "<a name=\"x\" />\n  text\n</a>", "<a name=\"x\" />\n  text\n</a>"},
        {"abbr counts", "<abbr title=t>\n x \n</abbr>", "<abbr title=t>x</abbr>"},
        {"outside links", "<b>\n  x\n</b>  < p", "<b>\n  x\n</b>  < p"},
        {"space after lt", "< a>\n x\n</a>", "< a>x</a>"},
        {"unclosed link flushed", "<a href=x>\n  text  ", "<a href=x>text  "},
        {"closing tag without space", "<a>x</a>", "<a>x</a>"},
    };
    for (const auto& c : cases) {
        TemplateProcessor on(flagRemoveLinkWhitespace);
        EXPECT_EQ(render(on, c.in), c.expected) << c.name;
        TemplateProcessor off;
        EXPECT_EQ(render(off, c.in), c.in) << c.name << " (flag off)";
    }
}

// The filter holds link text back across writes: the same text gives the
// same output in one piece, cut in two anywhere, or a character at a time.
TEST(OutputStreamFilter, LinkWhitespaceWhereverTheTextIsCut) {
    struct Case {
        std::string in;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"<a href=\"x\">\n    Home\n</a>", "<a href=\"x\">Home</a>"},
        {"<A href=x>  Home  page \n </A> after ", "<A href=x>Home  page</a> after "},
        {"<a name=\"x\" />\n  text\n</a>", "<a name=\"x\" />\n  text\n</a>"},
        {"<p><a href=\"u\" title=\"t\">\n <b>bold</b> and <i>x</i> \n</a> <a>\n y </a></p>",
         "<p><a href=\"u\" title=\"t\"><b>bold</b> and <i>x</i></a> <a>y</a></p>"},
        {"<a>\n x < / a> z < /a>", "<a>x</a> z < /a>"},
        {"<a>\n x <\n/\na> tail", "<a>x</a> tail"},
        {"<a>\n a/a <a/ a </a>", "<a>a/a <a/ a</a>"},
        {"x < a>\n y\n</a>", "x < a>y</a>"},
        {"<a href=x>\n  text  ", "<a href=x>text  "},
    };
    for (const Case& c : cases) {
        TemplateProcessor whole(flagRemoveLinkWhitespace);
        EXPECT_EQ(render(whole, c.in), c.expected) << c.in;
        std::vector<std::string> chars;
        std::string tokens;
        for (char ch : c.in) {
            // The number is taken before the character is appended, so it equals the entry's
            // index: "<a>" becomes "{%0%}{%1%}{%2%}". No output kind is given, so a '<' from the
            // table reaches the filter unescaped.
            tokens += "{%" + std::to_string(chars.size()) + "%}";
            chars.emplace_back(1, ch);
        }
        StringTableTemplateProcessor single(chars, flagRemoveLinkWhitespace);
        EXPECT_EQ(render(single, tokens), c.expected) << c.in << " a character at a time";
        // Both ends are included, so one of the two pieces is empty in the first and last round.
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            StringTableTemplateProcessor two({c.in.substr(0, cut), c.in.substr(cut)}, flagRemoveLinkWhitespace);
            EXPECT_EQ(render(two, "{%0%}{%1%}"), c.expected) << c.in << " cut at " << cut;
        }
    }
}

// The held "x" must come out before "yz" when the filter is switched off, and the blanks before
// that closing tag then stay.
TEST(OutputStreamFilter, SwitchingOffMidLinkKeepsOrder) {
    TemplateProcessor p(flagRemoveLinkWhitespace);
    EXPECT_EQ(render(p, "<a>\n  x{%REMOVE-LINK-WHITESPACE% off}yz  \n</a>"), "<a>xyz  \n</a>");
    TemplateProcessor later;
    EXPECT_EQ(render(later, "<a>\n x</a>{%REMOVE-LINK-WHITESPACE% on}<a>\n  x\n</a>"), "<a>\n x</a><a>x</a>")
        << "text after the switch goes through the filter";
}

// The tag never gets its '>', so the filter must pass on over 4 MiB unchanged. Rescanning from the
// '<' for each new piece would make the work quadratic; no time is measured, so that would show
// only as a very slow run.
TEST(OutputStreamFilter, HugeUnclosedTagStaysLinear) {
    TemplateProcessor p(flagRemoveLinkWhitespace);
    std::string text = "<a " + std::string(4 * 1024 * 1024, 'x');
    EXPECT_EQ(render(p, text), text);
}
