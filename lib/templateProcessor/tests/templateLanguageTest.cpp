#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/time.h>
#include <string>
#include <vector>

#include "misc/runtimeError.h"
#include "platform/event.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/fileCache.h"
#include "testSupport.h"
#include "testing/tempDir.h"

using namespace templateProcessor;
using tp_test::ItemsProcessor;
using tp_test::render;

namespace {

struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

void runCases(TemplateProcessor& p, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(render(p, c.text), c.expected) << c.name;
}

}  // namespace

namespace {

// A processor whose built-in "SILENT" answers without setting the value,
// and whose "OUTER" renders another template while its own value is being
// made.
class RoomProcessor : public TemplateProcessor {
public:
    RoomProcessor() : TemplateProcessor(nullptr, 0, kParams) {}

    bool getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value) override {
        if (name == "DEEP") return deep(args, value);
        if (name != "OUTER") return TemplateProcessor::getParameter(name, args, value);
        value.setText("outer:");
        RoomProcessor inner;
        inner.setStringParameter("INNER", std::string(100, 'i'));
        std::ostringstream nested;
        inner.run("{%INNER%}{%SILENT%}", nullptr, nested);
        value = tools::TextVal(value.text() + std::to_string(nested.str().size()), tools::textValText);
        return true;
    }

private:
    // "(" and the value of {%DEEP% levels=n-1} rendered meanwhile, then
    // ")": each level's value is in use while the levels inside it take
    // theirs, past the rooms a thread keeps.
    bool deep(const ParamArgs& args, tools::TextVal& value) {
        const int levels = std::stoi(std::string(args.getValueOr("levels", "0")));
        value.setText("(");
        if (levels > 0) {
            RoomProcessor inner;
            std::ostringstream nested;
            inner.run("{%SILENT%}{%DEEP% levels=" + std::to_string(levels - 1) + "}{%SILENT%}", nullptr, nested);
            value = tools::TextVal(value.text() + nested.str(), tools::textValText);
        }
        value = tools::TextVal(value.text() + ")", tools::textValText);
        return true;
    }

    static inline const BuiltinParam kParams[] = {
        {"SILENT", [](TemplateProcessor&, const ParamArgs&, tools::TextVal&) { return true; }},
        {nullptr, nullptr},
    };
};

}  // namespace

// The tokens of a thread take their values one after another, in room the
// thread keeps: each value is the token's own, whatever the one before it
// held (longer, of another type) or whatever a value looked up inside
// another's making looked up.
TEST(TemplateTokens, ValuesLookedUpOneAfterAnotherOnAThread) {
    RoomProcessor p;
    const std::string longText(5000, 'l');
    p.setStringParameter("LONG", longText);
    p.setStringParameter("SHORT", "s");
    p.setHtmlParameter("HTML", "<b>");
    p.setStringParameter("TEXT", "<b>");
    runCases(p, {
                    {"long then short", "{%LONG%}|{%SHORT%}|{%LONG%}", longText + "|s|" + longText},
                    {"a value set by no one is empty", "{%LONG%}[{%SILENT%}]{%HTML%}[{%SILENT%}]", longText + "[]<b>[]"},
                    {"repeated names", "{%SHORT%}{%SHORT%}{%SHORT% encode=none}", "sss"},
                    {"a value made around another's", "{%LONG%}{%OUTER%}|{%OUTER%}", longText + "outer:100|outer:100"},
                    {"values made around others, many deep", "{%LONG%}[{%DEEP% levels=12}]{%SHORT%}[{%SILENT%}]",
                     longText + "[" + std::string(13, '(') + std::string(13, ')') + "]s[]"},
                });
    // Types, and the escapes they bring, are each value's own.
    EXPECT_EQ(render(p, "{%HTML%}{%TEXT%}{%HTML%}{%SILENT%}", tools::OutputFormat::html()), "<b>&lt;b><b>");
}

TEST(TemplateTokens, UnknownTokensAndPlainText) {
    TemplateProcessor p;
    p.setStringParameter("X", "x");
    runCases(p, {
                    {"unknown", "a{%FILTER-NAME%}b", "a{%FILTER-NAME%}b"},
                    {"arguments dropped", "{%FOLDER-NAME% encode=attr}", "{%FOLDER-NAME%}"},
                    {"default unencoded", "{%FOLDER-NAME% default=<b>&}", "<b>&"},
                    {"empty name", "{%%}", "{%%}"},
                    {"name keeps spaces", "{% X %}", "{% X %}"},
                    {"known", "[{%X%}]", "[x]"},
                    {"case-insensitive name", "{%x%}", "x"},
                    {"lone brace", "a{b%}c", "a{b%}c"},
                    {"open at end", "abc{%", "abc"},
                    {"unterminated name", "abc{%NAME and more", "abc"},
                    {"unterminated arguments", "a{%X% encode=none", "ax"},
                    {"0xFF ends text",
                     std::string("ab\xFF"
                                 "cd"),
                     "ab"},
                    {"0xFF in name drops token", std::string("a{%NA\xFFME%}b"), "aME%}b"},
                    {"brace before token", "{{%X%}", "{x"},
                    {"braces at end", "a{{", "a{{"},
                    {"brace then 0xFF", std::string("a{\xFF{%X%}"), "a{"},
                    {"0xFF after token", std::string("{%X%}\xFF{%X%}"), "x"},
                    {"runs between tokens", "<a>{%X%}</a>{%X%}{%X%}<b>", "<a>x</a>xx<b>"},
                    // Runs longer than a search's stride, each end found
                    // wherever it falls in them.
                    {"long run then 0xFF before a token", std::string(70, 'r') + "\xFF{%X%}", std::string(70, 'r')},
                    {"long run, token, long run, 0xFF",
                     std::string(40, 'r') + "{%X%}" + std::string(33, 's') + "\xFFt",
                     std::string(40, 'r') + "x" + std::string(33, 's')},
                    {"0xFF deep in a run after a brace", "{" + std::string(65, 'r') + "\xFF{%X%}",
                     "{" + std::string(65, 'r')},
                });
}

TEST(TemplateTokens, SilentUnknownTokensFlag) {
    TemplateProcessor p(flagSilentUnknownTokens);
    EXPECT_EQ(render(p, "a{%NOPE%}b{%NOPE% default=d}"), "abd");
}

namespace {

// Writes a value flagged asJson with arguments of its own, as a subclass
// may: the encoding is that of the arguments it passes, not its token's.
class OwnArgumentsProcessor : public TemplateProcessor {
public:
    void substituteParameter(OutputStream& out, const tools::TextVal& value, const ParamArgs& args) override {
        if (!args.hasFlag("asJson")) return TemplateProcessor::substituteParameter(out, value, args);
        const ParamArgs own("encode=json chars=b");
        TemplateProcessor::substituteParameter(out, value, own);
    }
};

}  // namespace

// A token's encoding and the characters it escapes are read from its
// arguments once; each use still encodes as the arguments it is given
// say, in the output kind of its run, and the same tokens run again
// (their parse kept) encode as the first time.
TEST(TemplateArgs, EncodingsFollowTheArgumentsGivenAndTheRunsKind) {
    OwnArgumentsProcessor p;
    p.setStringParameter("V", "a\"b");
    const std::string text = "{%V% asJson encode=none}|{%V% encode=none}|{%V% encode=json}|{%V% encode=csv}|"
                             "{%V% encode=bogus}|{%V% encode=percent chars=a}|{%NO% default=d}|{%NO% encode=json}";
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(render(p, text), "a\\\"\\u0062|a\"b|a\\\"b|\"a\"\"b\"|a\"b|%61\"b|d|{%NO%}");
        EXPECT_EQ(render(p, "{%V% encode=attr}|{%V% encode=sgml}", tools::OutputFormat::xml()),
                  "a&quot;b|a&quot;b");
        EXPECT_EQ(render(p, "{%V% encode=attr}|{%V% encode=sgml}", tools::OutputFormat::html()), "a%22b|a&quot;b");
    }
}

TEST(TemplateArgs, ParsingRules) {
    struct ArgCase {
        const char* text;
        std::vector<std::string> words;
        std::vector<std::string> bare;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const std::vector<ArgCase> cases = {
        {"a b=c", {"a", "b"}, {"a"}, {{"b", "c"}}},
        {"a=b=c", {"a"}, {}, {{"a", "b=c"}}},
        {"n= w", {"n", "w"}, {"w"}, {{"n", ""}}},
        {"v=\" x}=y \"", {"v"}, {}, {{"v", " x}=y "}}},
        {"\"  spaced  \"", {"spaced"}, {"spaced"}, {}},
        {"v=a\\}b", {"v"}, {}, {{"v", "a}b"}}},
        {"v=a\\ b\\\\c", {"v"}, {}, {{"v", "a b\\c"}}},
        {"=x y", {"x", "y"}, {"x", "y"}, {}},
        {"k=1 K=2", {"k", "K"}, {}, {{"k", "2"}}},
        {"v=\"unterminated } rest", {"v"}, {}, {{"v", "unterminated } rest"}}},
        {"a\"b", {"a\"b"}, {"a\"b"}, {}},
    };
    for (const auto& c : cases) {
        ParamArgs args{std::string_view(c.text)};
        std::vector<std::string> words(args.words.begin(), args.words.end());
        std::vector<std::string> bare(args.bareWords.begin(), args.bareWords.end());
        EXPECT_EQ(words, c.words) << c.text;
        EXPECT_EQ(bare, c.bare) << c.text;
        EXPECT_EQ(args.values.size(), c.values.size()) << c.text;
        for (const auto& [k, v] : c.values) {
            std::string_view got;
            ASSERT_TRUE(args.getValue(k, got)) << c.text << " " << k;
            EXPECT_EQ(got, v) << c.text;
        }
    }
}

TEST(TemplateArgs, AccessorsAndCopies) {
    ParamArgs args{std::string_view("noCaption Format=Bytes e=a\\\"b")};
    EXPECT_TRUE(args.hasFlag("NOCAPTION"));
    EXPECT_FALSE(args.hasFlag("noCap"));
    EXPECT_TRUE(args.isValue("format", "bytes"));
    EXPECT_FALSE(args.isValue("format", "byte"));
    EXPECT_TRUE(args.getValue("FORMAT", nullptr));
    EXPECT_EQ(args.getValueOr("missing", "dflt"), "dflt");
    ParamArgs copy;
    {
        ParamArgs inner{std::string_view("x=a\\ b")};
        copy = inner;
    }
    // The unescaped word lives in the pool the copy shares.
    EXPECT_EQ(copy.getValueOr("x", ""), "a b");
    copy.addBareWord("extra");
    EXPECT_TRUE(copy.hasFlag("extra"));
}

// A value is found by its name without regard to case, among a few values
// or many, next to names of the same length or that begin alike.
TEST(TemplateArgs, ValuesAreFoundAmongFewOrMany) {
    for (const int extra : {0, 1, 6, 7, 20}) {
        std::string text = "format=F FORM=f2 formaT2=f3 abc=1 ABD=2 \xC3\x89=E";
        for (int i = 0; i < extra; ++i) text += " x" + std::to_string(i) + "=" + std::to_string(i);
        ParamArgs args{std::string_view(text)};
        SCOPED_TRACE(std::to_string(args.values.size()) + " values");
        const std::pair<const char*, const char*> asked[] = {
            {"FORMAT", "F"}, {"form", "f2"}, {"Format2", "f3"}, {"abc", "1"},  {"abd", "2"},
            {"\xC3\x89", "E"}, {"\xC3\xA9", nullptr}, {"abe", nullptr}, {"forma", nullptr}, {"", nullptr},
            {"formats", nullptr}};
        for (const auto& [name, expected] : asked) {
            std::string_view got;
            EXPECT_EQ(args.getValue(name, got), expected != nullptr) << name;
            if (expected) {
                EXPECT_EQ(got, expected) << name;
                EXPECT_TRUE(args.isValue(name, expected)) << name;
            }
            EXPECT_EQ(args.getValueOr(name, "none"), expected ? expected : "none") << name;
        }
        for (int i = 0; i < extra; ++i) EXPECT_EQ(args.getValueOr("X" + std::to_string(i), ""), std::to_string(i));
    }
}

TEST(TemplateArgs, BraceEndsUnquotedValueInRun) {
    TemplateProcessor p;
    EXPECT_EQ(render(p, "{%N% default=\"a}b\"}|{%N% default=a\\}b}|{%N% default=a}b}"), "a}b|a}b|ab}");
}

TEST(TemplateConditions, PresenceAndBooleanForms) {
    TemplateProcessor p;
    const std::string text =
        "{%?X%}A{%ELSE%}B{%ENDIF%}|{%??X%}A{%ELSE%}B{%ENDIF%}|{%!X%}N{%ENDIF%}|{%!!X%}F{%ELSE%}T{%ENDIF%}";
    struct C {
        const char* value;  // null: unset
        const char* expected;
    };
    for (const C& c : std::vector<C>{{"Yes", "A|A||T"},
                                     {"ON", "A|A||T"},
                                     {"2", "A|B||F"},
                                     {"y", "A|B||F"},
                                     {"", "B|B|N|F"},
                                     {nullptr, "B|B|N|F"}}) {
        if (c.value)
            p.setStringParameter("X", c.value);
        else
            p.removeParameter("X");
        EXPECT_EQ(render(p, text), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(TemplateConditions, AtParameterAndOpmlLine) {
    TemplateProcessor p(flagSilentUnknownTokens);
    const std::string line =
        "<outline text=\"{%CHANNEL-NAME% encode=attr}\"{%?FEED-URL%} xmlUrl=\"{%@% encode=attr}\"{%ENDIF%}"
        "{%?HOME-URL%} htmlUrl=\"{%@% encode=attr}\"{%ENDIF%} type=\"rss\" />{%@%}";
    p.setStringParameter("CHANNEL-NAME", "News & \"Views\"");
    p.setStringParameter("FEED-URL", "http://x/feed");
    p.setStringParameter("HOME-URL", "");
    EXPECT_EQ(render(p, line, tools::OutputFormat::xml()),
              "<outline text=\"News &amp; &quot;Views&quot;\" xmlUrl=\"http://x/feed\" type=\"rss\" />");
    p.setStringParameter("@", "outer");
    p.setStringParameter("HOME-URL", "http://x/");
    EXPECT_EQ(render(p, line, tools::OutputFormat::xml()),
              "<outline text=\"News &amp; &quot;Views&quot;\" xmlUrl=\"http://x/feed\" htmlUrl=\"http://x/\" "
              "type=\"rss\" />outer");
}

TEST(TemplateConditions, NestingAndUnterminated) {
    TemplateProcessor p;
    p.setStringParameter("A", "1");
    runCases(p, {
                    {"inner block with own else", "{%?A%}x{%!A%}n{%ELSE%}y{%ENDIF%}z{%ELSE%}E{%ENDIF%}!", "xyz!"},
                    {"outer else outside inner", "{%?B%}x{%!A%}n{%ELSE%}y{%ENDIF%}{%ELSE%}E{%ENDIF%}!", "E!"},
                    {"second else stays as token", "{%?B%}a{%ELSE%}b{%ELSE%}c{%ENDIF%}", "b{%ELSE%}c"},
                    {"no endif runs to end", "{%?A%}abc", "abc"},
                    {"no endif, false", "{%?B%}abc{%ELSE%}def", "def"},
                    {"case-insensitive keywords", "{%?B%}a{%else%}b{%endif%}c", "bc"},
                });
}

TEST(TemplateRepeat, HeaderInsertFooterAndNumbers) {
    ItemsProcessor p(3);
    const std::string text = "{%REPEAT% Items header=[ insert=\", \" footer=]}{%REPEAT-NUMBER%}{%/REPEAT%}.";
    EXPECT_EQ(render(p, text), "[1, 2, 3].");
    EXPECT_EQ(p.ended, 3);
    p.count = 0;
    EXPECT_EQ(render(p, text), ".");
    // REPEAT-NUMBER is gone after the block.
    p.count = 1;
    EXPECT_EQ(render(p, "{%REPEAT% items}{%REPEAT-NUMBER%}{%/REPEAT%}{%REPEAT-NUMBER%}"), "1{%REPEAT-NUMBER%}");
}

TEST(TemplateRepeat, NestingUnknownBlocksAndUnterminated) {
    ItemsProcessor p(2);
    runCases(p, {
                    {"nested counts one level",
                     "{%REPEAT% Items}<{%REPEAT% Items}{%REPEAT-NUMBER%}{%/REPEAT%}>{%/REPEAT%}!", "<12><12>!"},
                    {"unknown block writes nothing", "a{%REPEAT% Nope header=H}x{%/REPEAT%}b", "ab"},
                    {"unterminated runs to end", "{%REPEAT% Items}x", "xx"},
                    {"unterminated inner", "{%REPEAT% Items}x{%REPEAT% Items}y", "xyyxyy"},
                });
}

TEST(TemplateRepeat, BlockStackVisibleToSubclass) {
    struct StackProcessor : ItemsProcessor {
        std::vector<std::string> seen;
        bool nextRepeatItem(std::string_view name, int index) override {
            seen.push_back(std::string(repeatBlockStack().back()) + std::to_string(repeatBlockStack().size()));
            return ItemsProcessor::nextRepeatItem(name, index);
        }
    } p;
    p.count = 1;
    render(p, "{%REPEAT% Items}{%REPEAT% Other}{%/REPEAT%}{%/REPEAT%}");
    EXPECT_EQ(p.seen, (std::vector<std::string>{"Items1", "Other2", "Items1"}));
    EXPECT_TRUE(p.repeatBlockStack().empty());
}

TEST(TemplateInclude, FilesArgumentsAndBaseDir) {
    testing_support::TempDir dir;
    dir.write("inc/part.tpl", "<{%title%}|{%BASE-DIR%}|{%BASE-DIR-URL%}>");
    TemplateProcessor p;
    p.setBaseDir(dir.path());
    std::string out = render(p, "{%INCLUDE% inc/part.tpl title=Headlines}{%BASE-DIR%}{%title%}");
    EXPECT_EQ(out, "<Headlines|" + dir.path() + "/inc|file:///" + dir.path() + "/inc>" + dir.path() + "{%title%}");
}

TEST(TemplateInclude, MissingOptionalAndRecursive) {
    testing_support::TempDir dir;
    dir.write("self.tpl", "[{%INCLUDE% self.tpl}]");
    TemplateProcessor p;
    p.setBaseDir(dir.path());
    EXPECT_EQ(render(p, "a{%INCLUDE% none.tpl isOptional}b"), "ab");
    EXPECT_EQ(render(p, "{%INCLUDE% none.tpl}"), "Can't open include file: " + dir.file("none.tpl"));
    EXPECT_EQ(render(p, "{%INCLUDE% self.tpl}"), "[Recursive include file: " + dir.file("self.tpl") + "]");
}

TEST(TemplateInclude, RecursiveIncludesAllowedStopAtDepthLimit) {
    testing_support::TempDir dir;
    dir.write("self.tpl", "x{%INCLUDE% self.tpl}");
    TemplateProcessor p(flagAllowRecursiveIncludes);
    p.setBaseDir(dir.path());
    std::string out = render(p, "{%INCLUDE% self.tpl}");
    EXPECT_EQ(out, std::string(kMaxNestingDepth - 1, 'x') + std::string(kNestingTooDeepText));
}

TEST(TemplateInclude, AsynchronousElementAndRefusedPath) {
    struct AsyncProcessor : TemplateProcessor {
        void onIncludeFile(const std::string&, std::string& id) override { id = "ID"; }
    } async;
    EXPECT_EQ(render(async, "{%INCLUDE% whatever.tpl}"), "<div id=\"ID\"><em><small>Loading...</small></em></div>");

    testing_support::TempDir dir;
    dir.write("ok.tpl", "ok");
    struct Confined : TemplateProcessor {
        bool isIncludeAllowed(const std::string& path) const override { return path.find("..") == std::string::npos; }
    } confined;
    confined.setBaseDir(dir.path());
    EXPECT_EQ(render(confined, "{%INCLUDE% ok.tpl}"), "ok");
    EXPECT_EQ(render(confined, "{%INCLUDE% ../ok.tpl}"), "Can't open include file: " + dir.path() + "/../ok.tpl");
}

TEST(TemplateRuns, AbortEventStopsAtRepeatOrInclude) {
    platform::Event abort(platform::Event::Reset::Manual);
    abort.set();
    for (const char* text : {"a{%REPEAT% Items}x{%/REPEAT%}", "a{%INCLUDE% x.tpl}"}) {
        ItemsProcessor p(1);
        p.setAbortEvent(&abort);
        std::ostringstream out;
        try {
            p.run(text, nullptr, out);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Template processing cancelled for shutdown.");
        }
        EXPECT_EQ(out.str(), "a") << "buffered output is written first";
    }
    ItemsProcessor p(1);
    p.setAbortEvent(&abort);
    EXPECT_EQ(render(p, "plain {%X% default=d}"), "plain d");
}

// A processor keeps what its tokens and conditionals parse to by where
// they stand; a text changed in the same memory, or cut shorter or longer
// there, is parsed again.
TEST(TemplateRuns, TextChangedInPlaceIsParsedAgain) {
    ItemsProcessor p(2);
    p.setStringParameter("A", "1");
    p.setStringParameter("X", "x");
    p.setStringParameter("Y", "y");
    std::string text = "{%REPEAT% Items}{%?A%}[{%X%}]{%ELSE%}-{%ENDIF%}{%/REPEAT%}";
    EXPECT_EQ(render(p, text), "[x][x]");
    const std::string other = "{%REPEAT% Items}{%?B%}[{%Y%}]{%ELSE%}-{%ENDIF%}{%/REPEAT%}";
    ASSERT_EQ(other.size(), text.size());
    const char* before = text.data();
    std::copy(other.begin(), other.end(), text.begin());
    ASSERT_EQ(text.data(), before);
    EXPECT_EQ(render(p, text), "--");
    const std::string swapped = "{%REPEAT% Items}{%?A%}[{%Y%}]{%ELSE%}-{%ENDIF%}{%/REPEAT%}";
    std::copy(swapped.begin(), swapped.end(), text.begin());
    EXPECT_EQ(render(p, text), "[y][y]");

    struct Cut {
        const char* name;
        std::string text;
        std::size_t shortLength;
        const char* shortExpected;
        const char* wholeExpected;
    };
    for (const Cut& c : std::vector<Cut>{
             {"arguments run to the end", "{%X% encode=none}rest", 16, "x", "xrest"},
             {"conditional runs to the end", "{%?A%}abc{%ENDIF%}d", 9, "abc", "abcd"},
             {"else part runs to the end", "{%?B%}a{%ELSE%}bc{%ENDIF%}d", 17, "bc", "bcd"},
         }) {
        TemplateProcessor q;
        q.setStringParameter("A", "1");
        q.setStringParameter("X", "x");
        const std::string_view whole = c.text;
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(render(q, whole.substr(0, c.shortLength)), c.shortExpected) << c.name;
            EXPECT_EQ(render(q, whole), c.wholeExpected) << c.name;
        }
    }
}

TEST(TemplateRuns, FilesAndOutputKinds) {
    testing_support::TempDir dir;
    const std::string tpl = dir.write("t.tpl", "{%V%}|{%BASE-DIR%}");
    TemplateProcessor p;
    p.setStringParameter("V", "a\"<b>\n");
    p.runFileToFile(tpl, dir.file("out.json"));
    EXPECT_EQ(testing_support::readFile(dir.file("out.json")), "a\\\"<b>\\n|" + dir.path());
    EXPECT_EQ(p.outputKind(), tools::OutputFormat::json());

    std::ostringstream out;
    p.runFile(tpl, out, tools::OutputFormat::html());
    EXPECT_EQ(out.str(), "a\"&lt;b>\n|" + dir.path());

    try {
        p.runToFile("x", dir.file("missing/folder/out.html"));
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open output file: " + dir.file("missing/folder/out.html"));
    }
    EXPECT_THROW(p.runFile(dir.file("nope.tpl"), out, nullptr), std::exception);
}

// A file rendered onto the end of a text gives the bytes a stream gets,
// whatever the run holds back or writes in pieces: link white space
// dropped, escapes, a repeated block, an answer past the stream's buffer.
TEST(TemplateRuns, RenderedIntoATextAsIntoAStream) {
    testing_support::TempDir dir;
    const std::string longText(40 * 1024, 'x');
    const struct {
        const char* name;
        std::string text;
        uint32_t flags;
        OutputKind kind;
    } cases[] = {
        {"plain and escaped", "<p>{%V%}</p>{%V% encode=attr}{%MISSING%}{%MISSING% default=d}", 0,
         tools::OutputFormat::xml()},
        {"link white space", "<a href=\"{%V%}\">  text {%V%} </a> <b>\n</b><a\n href=x/><a href=y> held to the end ",
         flagRemoveLinkWhitespace,
         tools::OutputFormat::html()},
        {"repeated block", "{%REPEAT items%}[{%REPEAT-NUMBER%}:{%V%}]{%/REPEAT%}", 0, tools::OutputFormat::html()},
        {"past the buffer", "{%L%}-{%L%}<a> {%L%} </a>", flagRemoveLinkWhitespace, tools::OutputFormat::html()},
        {"json", "{\"v\": \"{%V%}\"}", 0, tools::OutputFormat::json()},
        {"link white space switched on and off in the run",
         "<a href=x> a {%V%} </a>{%REMOVE-LINK-WHITESPACE on%}<a href=y>  {%V%}  </a> {%V%} "
         "{%REMOVE-LINK-WHITESPACE off%}<a href=z> c </a>{%REMOVE-LINK-WHITESPACE on%}<a> held",
         0, tools::OutputFormat::html()},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(std::string(c.name) + ".tpl", c.text);
        const auto prepared = [&](ItemsProcessor& p) {
            p.setFlags(c.flags);
            p.setStringParameter("V", "a&b <c> \"d\" ]]> \xC3\xA9");
            p.setStringParameter("L", longText);
        };
        ItemsProcessor streamed(3), appended(3);
        prepared(streamed);
        prepared(appended);
        std::ostringstream out;
        streamed.runFile(path, out, c.kind);
        int64_t stamp = 0;
        ASSERT_TRUE(tools::FileCache::regularFileStamp(path, stamp)) << c.name;
        std::string text = "before|";
        appended.runFile(path, stamp, text, c.kind);
        EXPECT_EQ(text, "before|" + out.str()) << c.name;
    }
}

// A thread keeps what a template file parses to for the next processor
// that runs the same file; every processor still renders its own values,
// and a file changed on disk is rendered as it now is, also when its new
// text is as long as the old and has its tokens where the old one had.
TEST(TemplateRuns, FileParsesKeptAcrossProcessorsFollowTheFile) {
    testing_support::TempDir dir;
    tools::FileCache::setTimestampChecks(true);
    struct ChecksOff {
        ~ChecksOff() { tools::FileCache::setTimestampChecks(false); }
    } checksOff;
    const auto writeAt = [&](const std::string& text, int64_t seconds) {
        const std::string path = dir.write("t.tpl", text);
        const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        EXPECT_EQ(::utimes(path.c_str(), times), 0);
        return path;
    };
    dir.write("inc.tpl", "<{%X%}>");
    const std::string tpl =
        writeAt("{%REPEAT% Items}{%?A%}[{%X%}]{%ELSE%}-{%ENDIF%}{%/REPEAT%}|{%INCLUDE% inc.tpl}", 1'000'000);
    struct Run {
        int items;
        const char* a;
        const char* x;
        const char* y;
        const char* expected;
    };
    const auto check = [&](const std::vector<Run>& runs, const char* what) {
        for (const Run& r : runs) {
            ItemsProcessor p(r.items);
            if (r.a) p.setStringParameter("A", r.a);
            p.setStringParameter("X", r.x);
            p.setStringParameter("Y", r.y);
            std::ostringstream out;
            p.runFile(tpl, out, nullptr);
            EXPECT_EQ(out.str(), r.expected) << what << ", " << r.items << " items";
        }
    };
    check({{2, "1", "x", "y", "[x][x]|<x>"}, {1, nullptr, "z", "y", "-|<z>"}, {3, "1", "w", "y", "[w][w][w]|<w>"}},
          "first text");
    writeAt("{%REPEAT% Items}{%?B%}[{%Y%}]{%ELSE%}-{%ENDIF%}{%/REPEAT%}|{%INCLUDE% inc.tpl}", 1'000'010);
    check({{2, "1", "x", "y", "--|<x>"}, {1, "1", "x", "y", "-|<x>"}}, "changed text");
    writeAt("{%REPEAT% Items}{%?A%}[{%Y%}]{%ELSE%}-{%ENDIF%}{%/REPEAT%}|{%INCLUDE% inc.tpl}", 1'000'020);
    check({{2, "1", "x", "v", "[v][v]|<x>"}, {1, nullptr, "x", "v", "-|<x>"}}, "changed again");
}

namespace {

bool answer(tools::TextVal& value, const char* text) {
    value = tools::TextVal(std::string(text), tools::textValText);
    return true;
}

// Two classes whose tables share names: "DEFINE" in the first answers
// nothing (the base's runs), in the second it answers itself.
const BuiltinParam kFirstClassTable[] = {
    {"B", [](TemplateProcessor&, const ParamArgs&, tools::TextVal& v) { return answer(v, "a"); }},
    {"C", [](TemplateProcessor&, const ParamArgs&, tools::TextVal& v) { return answer(v, "c"); }},
    {"DEFINE", [](TemplateProcessor&, const ParamArgs&, tools::TextVal&) { return false; }},
    {nullptr, nullptr},
};
const BuiltinParam kSecondClassTable[] = {
    {"DEFINE", [](TemplateProcessor&, const ParamArgs&, tools::TextVal& v) { return answer(v, "second"); }},
    {"B", [](TemplateProcessor&, const ParamArgs&, tools::TextVal& v) { return answer(v, "b"); }},
    {nullptr, nullptr},
};

class ClassTableProcessor : public TemplateProcessor {
public:
    explicit ClassTableProcessor(const BuiltinParam* table) : TemplateProcessor(nullptr, 0, table) {}
};

// Answers "C" itself and "B" only when told to; the rest as the first class.
class OverridingTableProcessor : public ClassTableProcessor {
public:
    explicit OverridingTableProcessor(bool ownB) : ClassTableProcessor(kFirstClassTable), ownB_(ownB) {}
    bool getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value) override {
        if (name == "C") return answer(value, "over");
        if (ownB_ && name == "B") return answer(value, "overB");
        return ClassTableProcessor::getParameter(name, args, value);
    }

private:
    bool ownB_;
};

}  // namespace

// The tokens of a kept file parse remember what the tables gave for their
// names; every processor that runs the file still gets its own class's
// answers, its own parameters and the overrides of its class, in the order
// a look-up by name takes them, whichever ran the file before it.
// A thread's later runs of a kept file walk what its earlier runs read
// the file's texts as (its literal runs, tokens, parts and blocks): each
// run renders what a processor that reads the same text afresh renders,
// whichever branches, items and values the runs before it had, also for
// texts that end in a lone brace, an unclosed token or block, hold an end
// mark or lone braces, and text around tokens the parse does not keep.
TEST(TemplateRuns, KeptFileRunsRenderAsAFreshRead) {
    testing_support::TempDir dir;
    const std::string big(17 * 1024, 'b');
    const std::string texts[] = {
        "a{%X%}b{%?A%}[{%X%}{%?B%}({%Y%}){%ELSE%}!{%ENDIF%}]{%ELSE%}-{%ENDIF%}c",
        "{%REPEAT% Items header=H insert=, footer=F}<{%REPEAT-NUMBER%}{%?A%}{%X%}{%ENDIF%}>{%/REPEAT%}{%Y%}",
        "{ {x} {%X%}{{%Y%}} {%?A%}{a{%ENDIF%}{",
        "lit\xFF" "after{%X%}",
        "{%X%}{%?A%}unclosed {%Y%}",
        "{%REPEAT% Items}{%X%}",
        "{%X%} trailing {%",
        "{%X%}{%Y% default=\"" + big + "\"}{%?A%}{%X%}{%ENDIF%}",
        "{%X%}{%DEFINE% name=Y val=d}{%Y%}{%UNDEFINE% Y}{%Y%}",
    };
    struct Values {
        int items;
        const char* a;
        const char* b;
        const char* x;
        const char* y;
    };
    const Values values[] = {
        {2, "1", "1", "x1", "y1"}, {0, nullptr, "1", "x2", nullptr}, {3, "1", nullptr, "", "y3"}, {1, "", "", "x4", "y4"},
    };
    int n = 0;
    for (const std::string& text : texts) {
        const std::string path = dir.write("walk" + std::to_string(n++) + ".tpl", text);
        for (int round = 0; round < 3; ++round) {
            for (const Values& v : values) {
                const auto prepared = [&](ItemsProcessor& p) {
                    if (v.a) p.setStringParameter("A", v.a);
                    if (v.b) p.setStringParameter("B", v.b);
                    p.setStringParameter("X", v.x);
                    if (v.y) p.setStringParameter("Y", v.y);
                };
                ItemsProcessor kept(v.items), fresh(v.items);
                prepared(kept);
                prepared(fresh);
                int64_t stamp = 0;
                ASSERT_TRUE(tools::FileCache::regularFileStamp(path, stamp));
                std::string rendered;
                kept.runFile(path, stamp, rendered, nullptr);
                // A copy of the text, read by a processor of its own.
                const std::string copy = text;
                EXPECT_EQ(rendered, render(fresh, copy)) << "text " << n - 1 << ", round " << round << ", " << v.items
                                                         << " items, X=" << v.x;
            }
        }
    }
}

TEST(TemplateRuns, KeptTokensAnswerForEachProcessorThatRunsTheFile) {
    testing_support::TempDir dir;
    const std::string tpl =
        dir.write("t.tpl", "{%B%}|{%?B%}y{%ELSE%}n{%ENDIF%}|{%C%}|{%DEFINE% name=Z val=1}{%Z%}|{%UNDEFINE% Z}{%Z%}");
    struct Run {
        const char* name;
        std::function<std::unique_ptr<TemplateProcessor>()> make;
        const char* expected;
    };
    const std::vector<Run> runs = {
        {"first class", [] { return std::make_unique<ClassTableProcessor>(kFirstClassTable); }, "a|y|c|1|{%Z%}"},
        {"second class", [] { return std::make_unique<ClassTableProcessor>(kSecondClassTable); },
         "b|y|{%C%}|second{%Z%}|{%Z%}"},
        {"own parameter",
         [] {
             auto p = std::make_unique<ClassTableProcessor>(kFirstClassTable);
             p->setStringParameter("B", "own");
             p->setStringParameter("Z", "z");
             return p;
         },
         "own|y|c|1|{%Z%}"},
        {"parameter not set again", [] { return std::make_unique<ClassTableProcessor>(kFirstClassTable); }, "a|y|c|1|{%Z%}"},
        {"no class table", [] { return std::make_unique<TemplateProcessor>(); }, "{%B%}|n|{%C%}|1|{%Z%}"},
        {"override", [] { return std::make_unique<OverridingTableProcessor>(false); }, "a|y|over|1|{%Z%}"},
        {"override of a table's name", [] { return std::make_unique<OverridingTableProcessor>(true); },
         "overB|y|over|1|{%Z%}"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Run& r : runs) {
            std::unique_ptr<TemplateProcessor> p = r.make();
            std::ostringstream out;
            p->runFile(tpl, out, nullptr);
            EXPECT_EQ(out.str(), r.expected) << r.name << ", round " << round;
        }
        // A global of the name comes before the tables, for every class.
        setGlobalParameter(tools::TextVal(std::string("global"), tools::textValText), "B");
        for (const BuiltinParam* table : {kFirstClassTable, kSecondClassTable}) {
            ClassTableProcessor p(table);
            std::ostringstream out;
            p.runFile(tpl, out, nullptr);
            EXPECT_EQ(out.str().substr(0, 9), "global|y|") << "round " << round;
        }
        removeGlobalParameter("B");
    }
}

// A run of a file inside a run of the same file on the same thread (a
// parameter rendered from the template itself) parses for itself; the
// outer run goes on with its own parse, and both are right again later.
TEST(TemplateRuns, SameFileRunInsideItsOwnRun) {
    testing_support::TempDir dir;
    const std::string tpl = dir.write("t.tpl", "({%?DEPTH%}{%DEPTH%}{%INNER%}{%ELSE%}-{%ENDIF%}{%X% default=x})");
    class Nested : public TemplateProcessor {
    public:
        Nested(std::string path, int depth) : path_(std::move(path)), depth_(depth) {
            if (depth_ > 0) setStringParameter("DEPTH", std::to_string(depth_));
        }
        bool getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value) override {
            if (name != "INNER") return TemplateProcessor::getParameter(name, args, value);
            Nested inner(path_, depth_ - 1);
            std::ostringstream out;
            inner.runFile(path_, out, nullptr);
            value = tools::TextVal(out.str(), tools::textValText);
            return true;
        }

    private:
        std::string path_;
        int depth_;
    };
    for (int round = 0; round < 3; ++round) {
        Nested outer(tpl, 2);
        std::ostringstream out;
        outer.runFile(tpl, out, nullptr);
        EXPECT_EQ(out.str(), "(2(1(-x)x)x)") << "round " << round;
    }
}

TEST(TemplateRuns, TemplateFolder) {
    struct C {
        const char* path;
        const char* folder;
    };
    for (const C& c :
         std::vector<C>{{"/a/b/c.tpl", "/a/b"}, {"a\\b\\c.tpl", "a/b"}, {"/a//c.tpl", "/a"}, {"c.tpl", ""}})
        EXPECT_EQ(templateFolder(c.path), c.folder) << c.path;
}

TEST(TemplateBadInput, DeepConditionalNesting) {
    TemplateProcessor p;
    p.setStringParameter("X", "1");
    std::string nested;
    for (int i = 0; i < 20000; ++i) nested += "{%?X%}";
    nested += "core";
    std::string out = render(p, nested);
    EXPECT_EQ(out, kNestingTooDeepText);
}

TEST(TemplateBadInput, DeepRepeatNesting) {
    ItemsProcessor items(1);
    std::string repeats;
    for (int i = 0; i < 20000; ++i) repeats += "{%REPEAT% Items}";
    EXPECT_EQ(render(items, repeats), kNestingTooDeepText);
}

TEST(TemplateBadInput, HugeTemplate) {
    TemplateProcessor p;
    p.setStringParameter("X", "1");
    std::string huge(5 * 1024 * 1024, 'a');
    huge += "{%X%}{%UNKNOWN% x=\"never closed";
    std::string big = render(p, huge);
    EXPECT_EQ(big, std::string(5 * 1024 * 1024, 'a') + "1{%UNKNOWN%}");
}

// Output is held back up to a limit and written in pieces: whatever the
// sizes of the text around a token, with or without link white space
// removal, it comes out whole and in order.
TEST(TemplateRuns, OutputOfAnySizeAroundTheHoldingLimitComesOutWhole) {
    for (const size_t before : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(40000)}) {
        for (const size_t after : {size_t(0), size_t(16384), size_t(20000)}) {
            for (const uint32_t flags : {0u, templateProcessor::flagRemoveLinkWhitespace}) {
                SCOPED_TRACE(std::to_string(before) + " + token + " + std::to_string(after) + ", flags " +
                             std::to_string(flags));
                TemplateProcessor p(flags);
                p.setStringParameter("X", "<a href=\"u\">  x  </a>");
                const std::string head(before, 'h'), tail(after, 't');
                const std::string expected =
                    head + (flags ? "<a href=\"u\">x</a>" : "<a href=\"u\">  x  </a>") + tail;
                EXPECT_EQ(render(p, head + "{%X%}" + tail), expected);
            }
        }
    }
}

TEST(TemplateBadInput, RandomTemplatesAreDeterministic) {
    const char pieces[][16] = {"{%",      "%",  "}",  "?", "!", "ELSE", "ENDIF", "REPEAT", "/REPEAT", "Items",
                               "INCLUDE", "\"", "\\", "=", " ", "X",    "\xFF",  "a",      "DEFINE",  "name=X"};
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0; i < 60; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
        }
        ItemsProcessor a(2, flagAllowRecursiveIncludes), b(2, flagAllowRecursiveIncludes);
        EXPECT_EQ(render(a, text), render(b, text)) << text;
    }
}

namespace {

// A processor whose runs may be kept: its values are its parameters, the
// globals, "COUNTED" (pure; counts its calls, so that a run answered from
// a kept one shows), "PURE" (pure, but for "volatile" it says its value
// is not), "MOVING" (not pure: a count that moves), "EFFECT" (pure; leaves
// a word in the processor, which a kept run puts back) and a repeated
// block of a length the key does not hold.
class KeepingProcessor : public TemplateProcessor {
public:
    explicit KeepingProcessor(int items) : TemplateProcessor(kBlocks, 0, kParams), items_(items) {}

    static inline int counted = 0;
    static inline int moving = 0;
    std::string effect;

protected:
    bool appendRunInputs(std::string&) const override { return true; }
    void appendRunEffects(std::string& effects) const override { effects = effect; }
    void putBackRunEffects(std::string_view effects) override { effect.assign(effects); }

private:
    int items_;

    static bool items(TemplateProcessor& p, int index) { return index <= static_cast<KeepingProcessor&>(p).items_; }
    static inline const RepeatBlock kBlocks[] = {{"Items", items}, {nullptr, nullptr}};
    static inline const BuiltinParam kParams[] = {
        {"COUNTED",
         [](TemplateProcessor&, const ParamArgs&, tools::TextVal& v) {
             v.setText("c" + std::to_string(++counted));
             return true;
         },
         true},
        {"PURE",
         [](TemplateProcessor& p, const ParamArgs& args, tools::TextVal& v) {
             if (args.hasFlag("volatile")) p.noteVolatileValue();
             v.setText("p" + std::to_string(moving));
             return true;
         },
         true},
        {"MOVING",
         [](TemplateProcessor&, const ParamArgs&, tools::TextVal& v) {
             v.setText("m" + std::to_string(moving));
             return true;
         }},
        {"EFFECT",
         [](TemplateProcessor& p, const ParamArgs& args, tools::TextVal& v) {
             static_cast<KeepingProcessor&>(p).effect.assign(args.getValueOr("word", "none"));
             v.setText("");
             return true;
         },
         true},
        {nullptr, nullptr},
    };
};

}  // namespace

// A run answered from the thread's kept one is the run that its inputs
// fix: whatever else moved between two runs of one file (a parameter, its
// type, a global, a built-in's source, a block's length, an included
// file), the second run renders what a processor that keeps nothing
// renders; with nothing moved it is answered without the built-ins being
// asked again, and it leaves in the processor what the first one left.
TEST(TemplateRuns, KeptRunsAnswerOnlyWhatTheirInputsFix) {
    testing_support::TempDir dir;
    tools::FileCache::setTimestampChecks(true);
    struct ChecksOff {
        ~ChecksOff() { tools::FileCache::setTimestampChecks(false); }
    } checksOff;
    struct State {
        std::string value = "<b>";
        tools::TextValType type = tools::textValText;
        int items = 1;
    };
    struct Case {
        const char* name;
        std::string text;
        std::function<void(State&)> change;
    };
    const std::string include = dir.write("inc.tpl", "<inc one>");
    const std::vector<Case> cases = {
        {"a parameter", "[{%V%}]", [](State& s) { s.value = "<i>"; }},
        {"a parameter's type", "[{%V%}]", [](State& s) { s.type = tools::textValHtml; }},
        {"a global", "[{%KEPT-RUN-G%}]",
         [](State&) { setGlobalParameter(tools::TextVal(std::string("g2"), tools::textValText), "KEPT-RUN-G"); }},
        {"a built-in that is not pure", "[{%MOVING%}]", [](State&) { ++KeepingProcessor::moving; }},
        {"a pure built-in that says its value is not", "[{%PURE% volatile}]",
         [](State&) { ++KeepingProcessor::moving; }},
        {"a block's length", "[{%REPEAT% Items}i{%/REPEAT%}]", [](State& s) { s.items = 2; }},
        {"an included file", "[{%INCLUDE% inc.tpl}]",
         [&](State&) {
             std::ofstream(include, std::ios::binary | std::ios::trunc) << "<inc two>";
             const timeval times[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
             ASSERT_EQ(::utimes(include.c_str(), times), 0);
         }},
    };
    setGlobalParameter(tools::TextVal(std::string("g1"), tools::textValText), "KEPT-RUN-G");
    const auto runFile = [](const std::string& path, const State& s) {
        KeepingProcessor p(s.items);
        p.setParameter("V", tools::TextVal(s.value, s.type));
        int64_t stamp = 0;
        EXPECT_TRUE(tools::FileCache::regularFileStamp(path, stamp));
        std::string out;
        p.runFile(path, stamp, out, tools::OutputFormat::html());
        return out;
    };
    const auto fresh = [](const std::string& path, const State& s) {
        KeepingProcessor p(s.items);
        p.setParameter("V", tools::TextVal(s.value, s.type));
        std::ostringstream out;
        p.runFile(path, out, tools::OutputFormat::html());
        return out.str();
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.write("case" + std::to_string(++n) + ".tpl", c.text);
        State state;
        const std::string first = runFile(path, state);
        EXPECT_EQ(runFile(path, state), first) << c.name;
        c.change(state);
        const std::string second = runFile(path, state);
        EXPECT_NE(second, first) << c.name << ": the second run shows the change";
        EXPECT_EQ(second, fresh(path, state)) << c.name;
    }
    removeGlobalParameter("KEPT-RUN-G");

    // Nothing moved: the second run is the first one's answer, its
    // built-in not asked again, its effect put back.
    const std::string path = dir.write("same.tpl", "[{%COUNTED%}{%EFFECT% word=left}{%V%}]");
    const auto counted = [&](std::string& effect) {
        KeepingProcessor p(1);
        p.setStringParameter("V", "v");
        int64_t stamp = 0;
        EXPECT_TRUE(tools::FileCache::regularFileStamp(path, stamp));
        std::string out;
        p.runFile(path, stamp, out, tools::OutputFormat::html());
        effect = p.effect;
        return out;
    };
    std::string firstEffect, secondEffect;
    const int before = KeepingProcessor::counted;
    const std::string first = counted(firstEffect);
    EXPECT_EQ(counted(secondEffect), first);
    EXPECT_EQ(KeepingProcessor::counted, before + 1) << "the second run was rendered again";
    EXPECT_EQ(firstEffect, "left");
    EXPECT_EQ(secondEffect, "left");

    // The file itself rewritten: its new text is rendered, not the kept one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[{%EFFECT% word=right}{%V%} again]";
    const timeval times[2] = {{2'000'000'100, 0}, {2'000'000'100, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    std::string rewrittenEffect;
    EXPECT_EQ(counted(rewrittenEffect), "[v again]");
    EXPECT_EQ(rewrittenEffect, "right");
}

// A processor kept from one run to the next answers from the thread's kept
// run while its parameters stay as they were; after every way of changing
// one (setting another value, writing through a slot, removing it, a
// block's parameter that came and went) it answers what its parameters
// now give, and a kept-only run answers that or nothing.
TEST(TemplateRuns, AProcessorKeptFromRunToRunSeesEachChangeOfItsParameters) {
    testing_support::TempDir dir;
    const std::string path = dir.write("kept.tpl", "[{%V%}|{%W%}]");
    int64_t stamp = 0;
    ASSERT_TRUE(tools::FileCache::regularFileStamp(path, stamp));
    KeepingProcessor p(1);
    p.setStringParameter("V", "a");
    const auto keptOnly = [&](std::string& out) {
        return p.runFileIfKept(path, stamp, out, tools::OutputFormat::html());
    };
    const auto run = [&] {
        std::string out;
        p.runFile(path, stamp, out, tools::OutputFormat::html());
        return out;
    };
    EXPECT_EQ(run(), "[a|{%W%}]");
    struct Case {
        const char* name;
        std::function<void(KeepingProcessor&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the same value set again", [](KeepingProcessor& k) { k.setStringParameter("V", "a"); }, ""},
        {"the same text set in place", [](KeepingProcessor& k) { k.setParameterTextRef("V", "a"); }, ""},
        {"another value", [](KeepingProcessor& k) { k.setStringParameter("V", "b"); }, "[b|{%W%}]"},
        {"another text in place", [](KeepingProcessor& k) { k.setParameterTextRef("V", "c"); }, "[c|{%W%}]"},
        {"written through its slot", [](KeepingProcessor& k) { k.params()["V"].setText("d"); }, "[d|{%W%}]"},
        {"a new name", [](KeepingProcessor& k) { k.setParameterTextRef("W", "w"); }, "[d|w]"},
        {"a name removed", [](KeepingProcessor& k) { k.removeParameter("W"); }, "[d|{%W%}]"},
        {"a parameter that came and went",
         [](KeepingProcessor& k) {
             ScopedParam scoped(k.params(), "W", tools::TextVal(std::string("s"), tools::textValText));
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before;
        ASSERT_TRUE(keptOnly(before)) << "the processor's own last run answers";
        c.change(p);
        // Unchanged, or changed back: the answer is the one before. Either
        // way a kept-only run answers what a run renders, or nothing.
        const std::string expected = c.expected.empty() ? before : c.expected;
        std::string out = "x";
        if (keptOnly(out)) {
            EXPECT_EQ(out, "x" + expected);
        } else {
            EXPECT_EQ(out, "x");
        }
        EXPECT_EQ(run(), expected);
    }
    // Two processors never share a map's name.
    KeepingProcessor other(1);
    EXPECT_NE(other.params().id(), p.params().id());
}
