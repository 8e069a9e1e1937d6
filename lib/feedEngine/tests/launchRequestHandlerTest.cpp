/*
 * Checks the engine's local HTTP interface from single argument values up to complete answers on a
 * socket. The first cases call the compare, parse and getter functions directly; the next render
 * small templates with a list processor defined here and with the generic processor. The dispatch
 * cases build an ApiEngine, which owns a profile, and send requests through its port or straight
 * into LaunchRequestHandler::processRequest, which runs them on the calling thread. Many of them
 * repeat a request or put different ones in turn, because the serving threads keep state between
 * answers. The last cases call the selection functions for channels, reports and workpads.
 */
#include "apiTestSupport.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "engineTestSupport.h"
#include "feedEngine/httpApiTemplateProcessor.h"
#include "feedEngine/launchRequestHandler.h"
#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "testing/loopbackGet.h"
#include "testing/loopbackHttpServer.h"
#include "testing/zlibDeflate.h"
#include "tools/fileCache.h"
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using engine_test::EngineProfile;
using feedEngine::ApiArgMap;
using feedEngine::LaunchRequestHandler;
using feedEngine::LocalPortListener;
using Server = testing_support::LoopbackHttpServer;
using api_test::Answer;
using api_test::ApiEngine;
using api_test::generic;

// ---------------------------------------------------------------------------
// Arguments, without a server

// Texts of every length up to past three steps of eight bytes, equal and
// differing in one byte at each place (by one bit, low or high), or in
// length: the word steps and the bytes after them are all looked at.
TEST(LaunchRequestArgs, TokenCompareSeesEveryByte) {
    using feedEngine::internal::constantTimeEquals;
    // At 27 bytes, three steps of eight cover offsets 0 to 23 and three bytes are left for the
    // tail. Length 0 runs neither.
    for (size_t length = 0; length <= 27; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
        // The copy puts equal bytes in a second buffer, so the answer cannot come from comparing
        // addresses.
        EXPECT_TRUE(constantTimeEquals(text, std::string(text)));
        // The shorter text is a full prefix of the longer one, so only the lengths tell them
        // apart. At length 0 this compares an empty text with "x".
        EXPECT_FALSE(constantTimeEquals(text, text + "x"));
        // At length 0, length - 1 would wrap to the largest size_t, substr would return the whole
        // empty text, and the two sides would be equal.
        if (length > 0) {
            EXPECT_FALSE(constantTimeEquals(text, text.substr(0, length - 1)));
        }
        for (size_t at = 0; at < length; ++at) {
            // The lowest and the highest bit: 'A' (0x41) becomes 0x40 or 0xC1. A compare that lost
            // the top bit of a byte, or sign-extended it wrongly, would show up at 0x80.
            for (const unsigned char bit : {0x01, 0x80}) {
                std::string other = text;
                other[at] = static_cast<char>(static_cast<unsigned char>(other[at]) ^ bit);
                EXPECT_FALSE(constantTimeEquals(text, other)) << at << " " << int(bit);
                // Both orders are asked, so a result that depended on which side holds the larger
                // byte would be noticed.
                EXPECT_FALSE(constantTimeEquals(other, text)) << at << " " << int(bit);
            }
        }
    }
    // The length is given because a view made from the literal alone would end at the NUL after
    // "a".
    EXPECT_TRUE(constantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
    // The texts differ only after the NUL, so a compare that stopped there as strcmp does would
    // call them equal.
    EXPECT_FALSE(constantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(LaunchRequestArgs, QueryPairsSpacesAndExclusion) {
    struct Case {
        std::string query;
        // Name at which parsing ends, or null for none. It is matched without regard to case.
        const char* excluded;
        // True lets a value contain spaces; false ends the arguments at the first space.
        bool spaces;
        std::map<std::string, std::string> expected;
    };
    // A repeated name keeps its first spelling and takes the later value: a=1&A=2 gives a=2. A
    // name without "=" gets an empty value. The excluded name drops itself and what follows, so b
    // is gone from a=1&token=T&b=2. An empty pair or an empty name ends the parse as well:
    // a=1&&b=2 leaves a alone, and =1&a=2 leaves nothing. Escapes and plus signs stay raw here,
    // since decoding belongs to the getters.
    const std::vector<Case> cases = {
        {"a=1&b=2", nullptr, true, {{"a", "1"}, {"b", "2"}}},
        {"a=1&A=2", nullptr, true, {{"a", "2"}}},
        {"a&b=", nullptr, true, {{"a", ""}, {"b", ""}}},
        {"a=1 x&b=2", nullptr, true, {{"a", "1 x"}, {"b", "2"}}},
        {"a=1 b=2", nullptr, false, {{"a", "1"}}},
        {"a=1&token=T&b=2", "token", true, {{"a", "1"}}},
        {"a=1&TOKEN=T&b=2", "token", true, {{"a", "1"}}},
        {"a=1&&b=2", nullptr, true, {{"a", "1"}}},
        {"=1&a=2", nullptr, true, {}},
        {"a=%41+b", nullptr, true, {{"a", "%41+b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ApiArgMap args;
        feedEngine::parseApiQuery(c.query, args, c.excluded, c.spaces);
        // Copying into a plain std::map makes the comparison sensitive to case, so the kept
        // spelling of a name is checked along with its value.
        EXPECT_EQ((std::map<std::string, std::string>(args.begin(), args.end())), c.expected);
    }
}

// A name and its alias are found without regard to case among a few
// arguments or many, next to names of the same length or that begin alike.
TEST(LaunchRequestArgs, NamesAndAliasesAreFoundAmongFewOrMany) {
    // With the four fixed arguments this gives maps of 4, 7, 8 and 24 entries, so a lookup that
    // works differently for small and large maps is tried both ways.
    for (const int extra : {0, 3, 4, 20}) {
        // The last name is a capital E with acute in UTF-8. It pairs with the small letter asked
        // for below.
        ApiArgMap args = {{"format", "F"}, {"Form", "f2"}, {"rt", "r"}, {"\xC3\x89", "E"}};
        for (int i = 0; i < extra; ++i) args["x" + std::to_string(i)] = std::to_string(i);
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        struct Asked {
            const char* name;
            const char* alias;
            const char* expected;
        };
        // "f" with alias FORM must find Form and not format, which begins the same way. "forma"
        // and "formats" miss format by one letter on either side. Case is folded for ASCII only,
        // so the small e with acute does not find the capital one. X2 exists once extra is at
        // least 3, because the added names start at x0.
        for (const Asked& a : std::vector<Asked>{{"FORMAT", "f", "F"},
                                                 {"f", "FORM", "f2"},
                                                 {"responseTemplate", "RT", "r"},
                                                 {"\xC3\x89", nullptr, "E"},
                                                 {"\xC3\xA9", nullptr, nullptr},
                                                 {"forma", "formats", nullptr},
                                                 {"", nullptr, nullptr},
                                                 {"X2", nullptr, extra > 2 ? "2" : nullptr}}) {
            // A marker value: a lookup that finds nothing must return false and leave the caller's
            // default as it was.
            std::string got = "unchanged";
            EXPECT_EQ(LaunchRequestHandler::getArg(args, a.name, got, a.alias), a.expected != nullptr) << a.name;
            EXPECT_EQ(got, a.expected ? a.expected : "unchanged") << a.name;
        }
    }
}

TEST(LaunchRequestArgs, TypedGettersDecodeTrimAndKeepDefaults) {
    // Raw values as a parser would store them, still escaped and padded. The getters below do the
    // decoding, trimming and range checks at each read.
    const ApiArgMap args = {{"s", "1+2%41"},         {"short", "%4"}, {"bad", "%zz%"},   {"pad", "  x%20 "},
                            {"nul", "a%00b"},        {"b1", "YES"},   {"b2", "maybe"},   {"i", " 42abc"},
                            {"huge", "99999999999"}, {"neg", "-1"},   {"l", " a, ,b ,"}, {"N", "alias"},
                            {"plainPad", " \tplain value \n"}};
    std::string s;
    EXPECT_TRUE(LaunchRequestHandler::getArg(args, "S", s));
    // Plus becomes a space and %41 becomes A. The value is asked for as "S" but stored as "s".
    EXPECT_EQ(s, "1 2A");
    LaunchRequestHandler::getArg(args, "short", s);
    // An escape with one digit missing is not an error; its characters stay as they are.
    EXPECT_EQ(s, "%4");
    LaunchRequestHandler::getArg(args, "bad", s);
    // Neither "zz" nor the lone percent sign at the end is a hex escape, so the text passes
    // through whole.
    EXPECT_EQ(s, "%zz%");
    LaunchRequestHandler::getArg(args, "pad", s);
    // Trimming comes after decoding. In the other order the %20 would turn into a space once the
    // trim was over, and the result would be "x" with a space behind it.
    EXPECT_EQ(s, "x");
    LaunchRequestHandler::getArg(args, "plainPad", s);
    // A value without any escape is trimmed too, of tabs and newlines as well as spaces, while the
    // space inside it stays.
    EXPECT_EQ(s, "plain value");
    LaunchRequestHandler::getArg(args, "nul", s);
    // %00 decodes to a real NUL and the text goes on after it, so the expected string needs its
    // length of 3.
    EXPECT_EQ(s, std::string("a\0b", 3));
    s = "unchanged";
    EXPECT_FALSE(LaunchRequestHandler::getArg(args, "missing", s));
    EXPECT_EQ(s, "unchanged");
    // There is no argument called "name", so the alias "n" is tried and matches "N".
    EXPECT_TRUE(LaunchRequestHandler::getArg(args, "name", s, "n"));
    EXPECT_EQ(s, "alias");

    bool b = false;
    EXPECT_TRUE(LaunchRequestHandler::getBoolArg(args, "b1", b));
    EXPECT_TRUE(b);
    // "maybe" is no known boolean word. The getter reports false and b keeps the true it got from
    // "YES"; the return value says whether an argument was usable, not what it holds.
    EXPECT_FALSE(LaunchRequestHandler::getBoolArg(args, "b2", b));
    EXPECT_TRUE(b);

    int32_t i = 5;
    EXPECT_TRUE(LaunchRequestHandler::getIntArg(args, "i", i));
    // Leading space is skipped and reading stops at the first character that is no digit, so "
    // 42abc" counts as 42.
    EXPECT_EQ(i, 42);
    // 99999999999 does not fit in 32 bits. It is refused rather than cut down, and the earlier 42
    // stays.
    EXPECT_FALSE(LaunchRequestHandler::getIntArg(args, "huge", i));
    EXPECT_EQ(i, 42);
    uint32_t u = 3;
    // Minus one is refused instead of wrapping to 4294967295.
    EXPECT_FALSE(LaunchRequestHandler::getUnsignedArg(args, "neg", u));
    EXPECT_FALSE(LaunchRequestHandler::getUnsignedArg(args, "huge", u));
    EXPECT_TRUE(LaunchRequestHandler::getUnsignedArg(args, "i", u));
    EXPECT_EQ(u, 42u);

    // The list starts with an entry to show that the getter appends. " a, ,b ," adds "a" and "b";
    // the blank item and the one after the last comma are dropped.
    std::vector<std::string> list{"kept"};
    EXPECT_TRUE(LaunchRequestHandler::getStringListArg(args, "l", list));
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b"}));

    std::vector<uint32_t> ids;
    // Items that are no number, negative or beyond 32 bits are skipped without an error. Order and
    // duplicates are kept, so 12 appears twice.
    feedEngine::internal::parseFeedItemIds({"12", "abc", "13", "-4", "99999999999", "12"}, ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{12, 13, 12}));
    ids.clear();
    // Skipping is tolerated only while something is left: a list that yields no id at all throws.
    try {
        feedEngine::internal::parseFeedItemIds({"abc"}, ids);
        // Reached only if nothing was thrown. Without this line a missing exception would let the
        // test pass unnoticed.
        ADD_FAILURE() << "no ids must fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No feed items were selected.");
    }
}

TEST(LaunchRequestArgs, DecodingCanBeSwitchedOff) {
    // The second text holds the [Debug] section, which carries the switch that turns decoding off.
    EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\nDisableLaunchRequestHandlerParamDecoding=1\n");
    p.configureAll();
    std::string s;
    LaunchRequestHandler::getArg({{"s", " 1+2%41 "}}, "s", s);
    // The outer spaces are still trimmed, but the plus sign and %41 stay as sent.
    EXPECT_EQ(s, "1+2%41");
}

TEST(LaunchRequestArgs, ApiArgsBodyDepthAndText) {
    struct Case {
        std::string xml;
        // Expected return value: 1 when apiArgs is the root element, 2 when it sits directly below
        // the root, and 0 when it lies deeper or is not there.
        int level;
        std::map<std::string, std::string> expected;
    };
    // Text inside the element replaces its attributes as a whole: a='1' with the text b=2 gives b
    // alone. That text ends at the first space after a pair, so "a=1 b=2" gives only a. At the
    // third level the arguments are still read although the result is 0. The word apiArgs as plain
    // text is not an element and yields nothing.
    const std::vector<Case> cases = {
        {"<apiArgs token='T' n='Tech &amp; more'/>", 1, {{"token", "T"}, {"n", "Tech &amp; more"}}},
        {"<doc><apiArgs a='1'/><x/></doc>", 2, {{"a", "1"}}},
        {"<doc><p><apiArgs a='1'> b=2 </apiArgs></p></doc>", 0, {{"b", "2"}}},
        {"<apiArgs>a=1 b=2</apiArgs>", 1, {{"a", "1"}}},
        {"<apiArgs a='1'>a=2</apiArgs>", 1, {{"a", "2"}}},
        {"<doc>apiArgs</doc>", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        ApiArgMap args;
        EXPECT_EQ(feedEngine::parseApiArgs(c.xml.data(), c.xml.size(), args), c.level);
        // Values as the getters see them: decoded and trimmed.
        std::map<std::string, std::string> got;
        for (const auto& [name, value] : args) got[name] = value;
        // XML resolves the entity before the value reaches the map, so this row is compared by the
        // resolved text, not by the spelling in its table entry.
        if (c.xml.find("&amp;") != std::string::npos) {
            EXPECT_EQ(got["n"], "Tech & more");
            continue;
        }
        EXPECT_EQ(got, c.expected);
    }
    ApiArgMap args;
    const std::string notXml = "xx apiArgs <";
    // The word apiArgs is there but the text cannot be parsed. That is an exception, not a result
    // of 0, so a caller can tell a broken document from one without arguments.
    EXPECT_THROW(feedEngine::parseApiArgs(notXml.data(), notXml.size(), args), std::exception);
    std::string deep;
    // Ten thousand open tags inside one another, none of them closed, must end in an exception. A
    // parser that recursed once per level without a limit could use up the stack instead.
    for (int i = 0; i < 10000; ++i) deep += "<apiArgs>";
    EXPECT_THROW(feedEngine::parseApiArgs(deep.data(), deep.size(), args), std::exception);
}

// ---------------------------------------------------------------------------
// The response processor base

struct ListProcessor : feedEngine::internal::HttpApiTemplateProcessor {
    // Both tables are static and shared by all instances. Their callbacks get the processor as an
    // argument and reach its lists through that.
    static const templateProcessor::BuiltinParam kParams[];
    static const templateProcessor::RepeatBlock kBlocks[];
    ListProcessor() : HttpApiTemplateProcessor(kBlocks, 0, kParams) {}
    // current() is null until the first step of a repeat. Once the repeat is over it still gives
    // the last item, which a case below relies on.
    feedEngine::internal::IndexedList<std::string> outer{{"a", "bc"}};
    // Refilled from the current outer item when the inner repeat starts, so it depends on the
    // position of the outer list.
    feedEngine::internal::WorkingList<char> letters;
};

// A callback that returns false says the parameter has no value, and the default= of the token is
// used then. The entry of null pointers ends the table.
const templateProcessor::BuiltinParam ListProcessor::kParams[] = {
    {"ITEM",
     [](templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs&, tools::TextVal& v) {
         // The cast down is valid because these tables are handed over only by the constructor of
         // ListProcessor.
         const std::string* item = static_cast<ListProcessor&>(p).outer.current();
         if (!item) return false;
         v = text(*item);
         return true;
     }},
    {"LETTER",
     [](templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs&, tools::TextVal& v) {
         // Null outside the inner repeat until it has run once, as with ITEM.
         const char* c = static_cast<ListProcessor&>(p).letters.current();
         if (!c) return false;
         v = text(std::string(1, *c));
         return true;
     }},
    {"FLAG",
     [](templateProcessor::TemplateProcessor&, const templateProcessor::ParamArgs& args, tools::TextVal& v) {
         // The value is fixed, so the output depends only on the format argument of the token.
         v = text(formatBool(true, args));
         return true;
     }},
    {"KIND",
     [](templateProcessor::TemplateProcessor&, const templateProcessor::ParamArgs& args, tools::TextVal& v) {
         // The entry with a null name ends the list. The value 9 used below has no entry here.
         static const feedEngine::internal::EnumName names[] = {{1, "rss"}, {2, "atom"}, {0, nullptr}};
         int32_t value = 2;
         std::string_view which;
         // atoi needs a terminating NUL, which a string_view does not promise, so the argument is
         // copied first.
         if (args.getValue("v", &which)) value = std::atoi(std::string(which).c_str());
         v = text(formatEnum(value, names, args));
         return true;
     }},
    {"TYPE",
     [](templateProcessor::TemplateProcessor&, const templateProcessor::ParamArgs& args, tools::TextVal& v) {
         // Without a t argument the view stays empty and atoi gives 0.
         std::string_view which;
         args.getValue("t", &which);
         v = text(formatTextType(std::atoi(std::string(which).c_str()), args));
         return true;
     }},
    {nullptr, nullptr},
};

// A callback receives the step number and returns whether there is an item for it. Returning false
// ends the repeat; on the first step it means the block has no items.
const templateProcessor::RepeatBlock ListProcessor::kBlocks[] = {
    {"Outer",
     [](templateProcessor::TemplateProcessor& p, int k) { return static_cast<ListProcessor&>(p).outer.next(k); }},
    {"Letters",
     [](templateProcessor::TemplateProcessor& p, int k) {
         auto& self = static_cast<ListProcessor&>(p);
         // The lambda hands over the letters of the item the outer repeat stands on: for "bc" the
         // list becomes 'b', 'c'. It captures self by reference, which holds because it is used
         // only during this call.
         return self.letters.next(k, [&](std::deque<char>& out) {
             if (const std::string* item = self.outer.current()) out.assign(item->begin(), item->end());
         });
     }},
    {"Empty", [](templateProcessor::TemplateProcessor&, int) { return false; }},
    {nullptr, nullptr},
};

// Renders with the null output format, so values come out without any escaping.
std::string rendered(templateProcessor::TemplateProcessor& p, const std::string& text) {
    std::ostringstream out;
    p.run(text, tools::OutputFormat::null(), out);
    return out.str();
}

TEST(HttpApiTemplateProcessor, ValueFormsListsAndContentType) {
    // One processor serves all the cases and their order matters: the first needs lists that have
    // not been stepped yet, and the third sees the "bc" the second left behind.
    ListProcessor p;
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"{%ITEM% default=none}", "none"},
        {"{%REPEAT% Outer}[{%ITEM%}:{%REPEAT% Letters}{%LETTER%}.{%/REPEAT%}]{%/REPEAT%}", "[a:a.][bc:b.c.]"},
        {"{%ITEM%}", "bc"},
        {"{%REPEAT% Empty header=H footer=F}x{%/REPEAT%}", ""},
        {"{%FLAG%} {%FLAG% format=numeric} {%FLAG% format=xyz} {%FLAG% format=string}", "true 1 ??? true"},
        {"{%KIND%} {%KIND% format=numeric} {%KIND% v=9} {%KIND% v=9 format=bogus}", "atom 2 9 ???"},
        {"{%TYPE% t=1} {%TYPE% t=2} {%TYPE% t=0} {%TYPE% t=7} {%TYPE% t=7 mode=atom10} {%TYPE% t=1 mode=atom10}",
         "text html unknown TextValType:7 html text"},
        {"a{%SET-CONTENT-TYPE%}b", "a{%SET-CONTENT-TYPE%}b"},
    };
    for (const Case& c : cases) EXPECT_EQ(rendered(p, c.text), c.expected) << c.text;
    // The bare SET-CONTENT-TYPE token of the last case must not have set anything.
    EXPECT_EQ(p.getResponseContentType(), "");
    // With an argument the token prints nothing and records the type in the processor.
    EXPECT_EQ(rendered(p, "a{%SET-CONTENT-TYPE% text/xml}b"), "ab");
    EXPECT_EQ(p.getResponseContentType(), "text/xml");
    EXPECT_EQ(feedEngine::internal::HttpApiTemplateProcessor::formatFloat(0.25), "0.25");
    // Six digits are kept. The line above shows that no zeros are added to fill them.
    EXPECT_EQ(feedEngine::internal::HttpApiTemplateProcessor::formatFloat(1.0 / 3), "0.333333");

    // The first argument is the error text and the second the call's name. An empty error gives
    // STATUS-MSG the value OK and leaves ERROR-MSG without one; a real error turns this round.
    feedEngine::internal::GenericHttpApiTemplateProcessor ok("", "stats");
    EXPECT_EQ(rendered(ok, "{%API-NAME%}|{%STATUS-MSG%}|{%ERROR-MSG% default=-}"), "stats|OK|-");
    feedEngine::internal::GenericHttpApiTemplateProcessor failed("bad", "stats");
    EXPECT_EQ(rendered(failed, "{%STATUS-MSG% default=-}|{%ERROR-MSG%}"), "-|bad");
}

TEST(HttpApiTemplateProcessor, XmlAnswersStayWellFormed) {
    using feedEngine::internal::HttpApiTemplateProcessor;
    // Tab, newline and complete sequences of two and four bytes are valid in XML and must come
    // back unchanged.
    EXPECT_EQ(HttpApiTemplateProcessor::xmlSafeText("ok \t\n caf\xC3\xA9 \xF0\x9F\x98\x80"),
              "ok \t\n caf\xC3\xA9 \xF0\x9F\x98\x80");
    // Each byte that cannot stay becomes a replacement character of its own. 0x01 and NUL give
    // two, 0xFF and the cut-off 0xC3 two more, and the three bytes of the surrogate and of U+FFFF
    // six. The letters and the bracket in between survive. The length of 13 keeps the NUL from
    // ending the input.
    EXPECT_EQ(HttpApiTemplateProcessor::xmlSafeText(std::string("a\x01\0b\xFF\xC3(\xED\xA0\x80\xEF\xBF\xBF", 13)),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    feedEngine::internal::GenericHttpApiTemplateProcessor p(std::string("x ]]> <y> \x01\xFF", 12), "a");
    std::ostringstream out;
    p.run("<r>{%ERROR-MSG%}</r>", tools::OutputFormat::xml(), out);
    // The markup of the template passes as it stands while the value is escaped. A ">" is written
    // as &gt; only where it would complete "]]>", and stays plain in "<y>". The two bytes at the
    // end become character references.
    EXPECT_EQ(out.str(), "<r>x ]]&gt; &lt;y> &#xfffd;&#xfffd;</r>");
    std::ostringstream plain;
    p.run("{%ERROR-MSG%}", tools::OutputFormat::null(), plain);
    EXPECT_EQ(plain.str(), std::string("x ]]> <y> \x01\xFF", 12)) << "other formats keep the bytes";
}

// Every byte at every place of a value, among printable ASCII on both
// sides and across the eight-byte steps of the check: an XML answer
// carries the value as its well-formed form does, and a byte XML cannot
// carry never reaches the answer as it is.
TEST(HttpApiTemplateProcessor, EveryByteOfAnXmlValueIsLookedAt) {
    using feedEngine::internal::GenericHttpApiTemplateProcessor;
    using feedEngine::internal::HttpApiTemplateProcessor;
    // Renders one value as an XML answer would carry it, through the ERROR-MSG parameter of a
    // fresh processor.
    const auto xml = [](const std::string& value) {
        GenericHttpApiTemplateProcessor p(value, "a");
        std::ostringstream out;
        p.run("{%ERROR-MSG%}", tools::OutputFormat::xml(), out);
        return out.str();
    };
    // Nine bytes are one step of eight and a tail of one; twenty are two steps and a tail of four.
    // The changed byte so falls on both sides of each boundary.
    for (size_t length : {size_t(9), size_t(20)}) {
        for (size_t at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string value(length, 'a');
                value[at] = static_cast<char>(byte);
                const std::string got = xml(value);
                // Both sides go through the renderer because xmlSafeText replaces only what XML
                // cannot carry and leaves "<" and "&" to the escaping.
                ASSERT_EQ(got, xml(HttpApiTemplateProcessor::xmlSafeText(value))) << length << " " << at << " " << byte;
                // XML 1.0 allows tab, line feed and carriage return below 0x20 and no other
                // control character.
                if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
                    ASSERT_EQ(got.find(static_cast<char>(byte)), std::string::npos) << at << " " << byte;
                }
            }
        }
    }
    // Sequences of more bytes, well-formed UTF-8 that XML may or may not
    // carry (U+FFFE, U+FFFF, a surrogate), at every place.
    const std::vector<std::string> sequences = {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBF",
                                                "\xED\xA0\x80", "\xC0\xAF"};
    for (const std::string& sequence : sequences) {
        // A sequence of four bytes is placed at 0 to 16, so it also lies across the step boundary
        // at offset 8, half in one step and half in the next.
        for (size_t at = 0; at + sequence.size() <= 20; ++at) {
            std::string value(20, 'a');
            // As many bytes go out as come in, which keeps the value at 20 bytes.
            value.replace(at, sequence.size(), sequence);
            ASSERT_EQ(xml(value), xml(HttpApiTemplateProcessor::xmlSafeText(value))) << at << " " << sequence;
        }
    }
}

TEST(HttpApiTemplateProcessor, ShutdownStopsTheRunAtTheNextRepeat) {
    ApiEngine api;
    // Used before the shutdown and again after it, while the processor named late is created when
    // the flag is already set. Both must stop.
    ListProcessor running;
    EXPECT_EQ(rendered(running, "{%REPEAT% Outer}{%ITEM%}{%/REPEAT%}"), "abc");
    api.p->shutdown.set();
    ListProcessor late;
    try {
        // The check sits at the repeat, so plain text before it does not matter. The run ends in
        // an exception instead of a shortened answer.
        rendered(late, "x{%REPEAT% Outer}{%ITEM%}{%/REPEAT%}");
        ADD_FAILURE() << "the run must stop";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Template processing cancelled for shutdown.");
    }
    // A processor that has already finished one run looks at the flag again in the next.
    EXPECT_THROW(rendered(running, "{%REPEAT% Outer}{%/REPEAT%}"), RuntimeError);
    // The flag is cleared again before the engine is taken down.
    api.p->shutdown.reset();
}

// ---------------------------------------------------------------------------
// Dispatch through a real listener

TEST(LaunchRequestDispatch, EveryCallOfTheTableReachesItsHandler) {
    ApiEngine api;
    ASSERT_GT(api.port, 0);
    // Each call's first answer without arguments; only the generic
    // templates are installed, so calls that render their own template
    // show that their rendering has no fallback.
    const std::string dir = LaunchRequestHandler::getApiTemplatesDir() + "/";
    // The text of the error when a template file cannot be opened, with the full path in it.
    const auto noTemplate = [&](const std::string& name) {
        return "Can't open HTTP API template: " + dir + name + ".xml";
    };
    const std::string unavailable = "Rivno API unavailable.";
    // Three kinds of answers prove that a handler ran. An empty error is a call that succeeded
    // through the generic template, a missing template of its own shows the handler got as far as
    // rendering, and a missing parameter or selection shows it looked at its arguments. A new
    // table row needs an entry here.
    const std::map<std::string, std::string> expected = {
        {"buildInfo", noTemplate("buildInfo")},
        {"userInfo", noTemplate("userInfo")},
        {"bringToFront", ""},
        {"openInDefaultBrowser", "Missing parameter: url"},
        {"openUrl", "Missing parameter: url"},
        {"channels/list", noTemplate("channels-list")},
        {"channels/stats", noTemplate("channels-stats")},
        {"channels/open", noTemplate("channels-open")},
        {"channels/get", "No channels were selected."},
        {"channels/_getItem", "Missing parameter: req"},
        {"channels/getLastFeed", "No channels were selected."},
        {"channels/errors", noTemplate("channels-errors")},
        {"channels/subscribe", "Missing parameter: url"},
        {"channels/import", "Missing parameter: url"},
        {"channels/cleanup", noTemplate("channels-cleanup")},
        {"channels/suspend-updates", ""},
        {"channels/resume-updates", ""},
        {"channels/folders/list", noTemplate("channels-folders-list")},
        {"channels/folders/tree", noTemplate("channels-folders-tree")},
        {"channels/folders/create", "Missing parameter: name"},
        {"channels/folders/delete", "Missing parameter: id"},
        {"channels/filters/list", noTemplate("channels-filters-list")},
        {"feedItems/open", "No feed items were selected."},
        {"feedItems/update", "No feed items were selected."},
        {"feedItems/get", "No feed items were selected."},
        {"reports/list", noTemplate("reports-list")},
        {"reports/run", noTemplate("reports-run")},
        {"reports/get", "No channel reports were selected."},
        {"workpads/list", noTemplate("workpads-list")},
        {"workpads/get", "No workpad was selected."},
        {"workpads/feed", "No workpad was selected."},
        {"workpads/clear", noTemplate("workpads-clear")},
        {"workpads/addItem", "Missing parameter: url"},
        {"search/query", noTemplate("search-query")},
        {"enclosures/open", "Missing parameter: id"},
        {"logs/activity", "Log file is unavailable."},
        {"logs/error", "Log file is unavailable."},
        {"stats", noTemplate("stats")},
    };
    int rows = 0;
    // The table ends at the entry with a null name. rows counts what was visited.
    for (const LaunchRequestHandler::ApiCallEntry* e = LaunchRequestHandler::apiTable(); e->name; ++e, ++rows) {
        SCOPED_TRACE(e->name);
        const Answer a = api.get(std::string("/") + e->name + "?token=T0k3n");
        // A failed call is still answered with 200; the error is carried in the body.
        EXPECT_EQ(a.status, 200);
        const std::string name = e->name;
        // This call has a fixed page instead of a template, so it is compared apart from the rest
        // and has no entry in the map.
        if (name == "_detectJs") {
            EXPECT_EQ(a.body, "<script> js=1 ; </script>");
            // Its one inline script may run, by its hash; no other does.
            EXPECT_EQ(a.headers.at("Content-Security-Policy"),
                      "script-src 'self' 'sha256-xji2+MceIUUlxLW5K7W8SD5xV0gsGpxrxRi2lpy2rjk='; object-src 'none'; "
                      "base-uri 'self'");
            continue;
        }
        // A call missing from the map stops the test here, before at() could throw.
        ASSERT_EQ(expected.count(name), 1u);
        EXPECT_EQ(a.body, generic(name, expected.at(name)));
    }
    // The 38 entries of the map and _detectJs. A row removed from the table would go unnoticed by
    // the loop, so the count is checked too.
    EXPECT_EQ(rows, 39);
}

TEST(LaunchRequestDispatch, NamesTokensFormatsAndTemplates) {
    ApiEngine api;
    // Accepted next to the user's token, as one of the rows shows.
    const std::string internalToken = api.p->general.getInternalApiToken();
    struct Case {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string body;
    };
    const std::string dir = LaunchRequestHandler::getApiTemplatesDir() + "/";
    // An unknown name is reported before the token is looked at. Names ignore case and one
    // trailing slash, and the answer spells them as the table does; tokens respect case. Silent
    // gives 204 without a body even when the token is missing. Of a repeated token the last
    // counts. From rt only the part after the last slash is used, and a NUL in it is replaced by
    // "?". A template that cannot be opened is reported through the generic one, but an error the
    // request already had is kept.
    const std::vector<Case> cases = {
        {"/bringToFront", {}, 200, generic("bringToFront", "Missing HTTP API token.")},
        {"/bringToFront?token=t0k3n", {}, 200, generic("bringToFront", "Invalid HTTP API token.")},
        {"/bringToFront?token=T0k3n", {}, 200, generic("bringToFront", "")},
        {"/bringToFront?token=" + internalToken, {}, 200, generic("bringToFront", "")},
        {"/bringToFront", {{"X-Rivno-Token", "T0k3n"}}, 200, generic("bringToFront", "")},
        {"/bringToFront", {{"X-Rivno-Token", "wrong"}}, 200, generic("bringToFront", "Invalid HTTP API token.")},
        {"/bringToFront?token=T0k3n%20", {}, 200, generic("bringToFront", "")},
        {"/nosuch?token=bad", {}, 200, generic("nosuch", "Unknown request: nosuch")},
        {"/?token=T0k3n", {}, 200, generic("", "Unknown request: ")},
        {"/BRINGTOFRONT/?token=T0k3n", {}, 200, generic("bringToFront", "")},
        {"/bringToFront?token=T0k3n&silent=1", {}, 204, ""},
        {"/bringToFront?silent=yes", {}, 204, ""},
        {"/bringToFront?token=T0k3n&silent=maybe", {}, 200, generic("bringToFront", "")},
        {"/bringToFront?token=T0k3n&format=nosuch",
         {},
         200,
         generic("bringToFront", "Can't open HTTP API template: " + dir + "generic.nosuch")},
        {"/bringToFront?token=T0k3n&format=..%2Fx",
         {},
         200,
         generic("bringToFront", "Can't open HTTP API template: " + dir + "generic.../x")},
        {"/bringToFront?token=T0k3n&rt=..%2F..%2F..%2Fetc%2Fpasswd",
         {},
         200,
         generic("bringToFront", "Can't open HTTP API template: " + dir + "passwd.xml")},
        // A NUL would end the path at the name of a template that is there.
        {"/bringToFront?token=T0k3n&rt=generic.xml%00",
         {},
         200,
         generic("bringToFront", "Can't open HTTP API template: " + dir + "generic.xml?.xml")},
        {"/nosuch?format=nosuch", {}, 200, generic("nosuch", "Unknown request: nosuch")},
        {"/bringToFront?token=T0k3n&format=json", {}, 200, "{\"api\":\"bringToFront\"}"},
        {"/bringToFront?token=T0k3n&f=html&hf=1", {}, 200, "<p>ok</p>true"},
        {"/nosuch%3Cb%3E?f=html", {}, 200, "<p>Unknown request: nosuch&lt;b></p>x"},
        {"/bringToFront?token=T0k3n&token=bad", {}, 200, generic("bringToFront", "Invalid HTTP API token.")},
        {"/caf%C3?token=T0k3n", {}, 200, generic("caf&#xfffd;", "Unknown request: caf?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Answer a = api.get(c.target, c.headers);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        // These two hold for each row, errors and silent answers included.
        EXPECT_EQ(a.headers["Cache-Control"], "no-store");
        EXPECT_EQ(a.headers.count("Access-Control-Allow-Origin"), 0u);
    }
    // Paths as the listener hands them on (the server itself folds
    // repeated slashes).
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"//BRINGTOFRONT/", generic("bringToFront", "")},
             {"bringToFront//", generic("bringToFront/", "Unknown request: bringToFront/")},
             {"bringToFront\\", generic("bringToFront", "")}}) {
        // All leading slashes are dropped but just one at the end, so "bringToFront//" asks for
        // "bringToFront/", which is unknown. A backslash at the end is taken for a slash.
        std::string content, type;
        bool silent = false;
        LaunchRequestHandler::instance().processRequest(path, "token=T0k3n", nullptr, 0, content, type, silent);
        EXPECT_EQ(content, body) << path;
    }
    Answer a = api.get("/bringToFront?token=T0k3n");
    EXPECT_EQ(a.headers["Content-Type"], "text/plain; charset=utf-8");
    a = api.get("/bringToFront?token=T0k3n&format=json");
    EXPECT_EQ(a.headers["Content-Type"], "application/json; charset=utf-8");
    a = api.get("/bringToFront?token=T0k3n&format=html");
    EXPECT_EQ(a.headers["Content-Type"], "text/html; charset=utf-8");
    EXPECT_NE(a.headers["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);
    // The hash that permits an inline script belongs to the _detectJs page and must not appear on
    // other pages.
    EXPECT_EQ(a.headers["Content-Security-Policy"].find("sha256-"), std::string::npos);
    EXPECT_EQ(a.headers["Referrer-Policy"], "no-referrer");

    // The body: arguments (used up when the document is only arguments),
    // replaced by the query, and a body that says apiArgs but is no XML.
    EXPECT_EQ(api.post("/bringToFront", "<apiArgs token='T0k3n'/>").body, generic("bringToFront", ""));
    // The query's token replaces the one in the body, so a wrong one there is not rescued by a
    // right one below it.
    EXPECT_EQ(api.post("/bringToFront?token=bad", "<apiArgs token='T0k3n'/>").body,
              generic("bringToFront", "Invalid HTTP API token."));
    EXPECT_EQ(api.post("/bringToFront", "<doc><apiArgs>token=T0k3n</apiArgs></doc>").body, generic("bringToFront", ""));
    // Other failures in this test come back as 200 with an error text; a body that cannot be
    // parsed is a 500, although the token was right.
    EXPECT_EQ(api.post("/bringToFront?token=T0k3n", "xx apiArgs <").status, 500);
    // The word stands behind a NUL here, and the body is then not taken for arguments: the request
    // succeeds on the token in its query.
    EXPECT_EQ(api.post("/bringToFront?token=T0k3n", std::string("a\0apiArgs <", 11)).body, generic("bringToFront", ""));
}

// A refused token is answered as the error it is, and the exception log
// (when on) says so once for each request, as it does for any error.
TEST(LaunchRequestDispatch, TokenFailuresAreLoggedOnceEach) {
    ApiEngine api;
    std::ostringstream log;
    // Kept so that the stream set by others can be put back.
    std::ostream* const before = misc::exceptionLogStream();
    misc::setExceptionLogStream(&log);
    const std::pair<const char*, const char*> cases[] = {
        {"", "Missing HTTP API token."}, {"token=bad", "Invalid HTTP API token."}, {"token=T0k3n", nullptr}};
    std::string expectedLines;
    for (const auto& [query, message] : cases) {
        std::string content, type;
        bool silent = false;
        // Called directly and not through the port, so each request is handled on this thread.
        LaunchRequestHandler::instance().processRequest("/bringToFront", query, nullptr, 0, content, type, silent);
        EXPECT_EQ(content, generic("bringToFront", message ? message : "")) << query;
        // The accepted request adds no line, so a success that logged a token error would show up
        // as well.
        if (message) expectedLines += std::string(": ") + message + "\n";
    }
    // log is destroyed before api, whose threads may still write, so the global pointer has to be
    // put back while log exists. It is also read only after this.
    misc::setExceptionLogStream(before);
    // Only the lines of this test: the engine's other threads may log too.
    std::istringstream lines(log.str());
    std::string line, tokenLines;
    while (std::getline(lines, line))
        if (line.find("API token") != std::string::npos) tokenLines += line.substr(line.find(": ")) + "\n";
    EXPECT_EQ(tokenLines, expectedLines);
}

// The server's threads keep what every request reads (debug switches,
// tokens) until it changes: a change made while the program runs holds for
// every request after it, on whichever thread serves it.
TEST(LaunchRequestDispatch, SwitchesAndTokensChangedWhileRunningHoldForEveryLaterRequest) {
    ApiEngine api;
    // The store the running engine reads its switches from. Changes made here need no restart.
    config::Store& debug = *api.p->profile.getUserDebugStore();
    constexpr int kRequests = 80;  // more than the server's threads
    // Asks the same request many times and counts the wrong answers, so a stale thread gives one
    // failure with a number instead of dozens. An empty type leaves the Content-Type unchecked.
    const auto everyAnswer = [&](const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& expected, const std::string& type = std::string()) {
        SCOPED_TRACE(target);
        int wrong = 0;
        for (int i = 0; i < kRequests; ++i) {
            Answer a = api.get(target, headers);
            if (a.body != expected || (!type.empty() && a.headers["Content-Type"] != type)) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "of " << kRequests << " requests";
    };
    const std::string ok = generic("bringToFront", "");
    everyAnswer("/bringToFront?token=T0k3n", {}, ok, "text/plain; charset=utf-8");

    debug.setBool("Debug", "DisableApiTokenInRequestUrls", true);
    // The error is "Missing" and not "Invalid": with the switch on, a token in the URL is not read
    // at all.
    everyAnswer("/bringToFront?token=T0k3n", {}, generic("bringToFront", "Missing HTTP API token."));
    everyAnswer("/bringToFront", {{"X-Rivno-Token", "T0k3n"}}, ok);
    // Removing the key returns to the default, and the request that was just refused must pass
    // again.
    debug.deleteKey("Debug", "DisableApiTokenInRequestUrls");
    everyAnswer("/bringToFront?token=T0k3n", {}, ok);

    // The decoding of arguments: an escaped token is the token only while
    // arguments are decoded.
    everyAnswer("/bringToFront?token=T0k%33n", {}, ok);
    debug.setBool("Debug", "DisableLaunchRequestHandlerParamDecoding", true);
    // %33 stands for the digit 3, so undecoded the text differs from the token. The plain spelling
    // on the next line still matches.
    everyAnswer("/bringToFront?token=T0k%33n", {}, generic("bringToFront", "Invalid HTTP API token."));
    everyAnswer("/bringToFront?token=T0k3n", {}, ok);
    debug.deleteKey("Debug", "DisableLaunchRequestHandlerParamDecoding");
    everyAnswer("/bringToFront?token=T0k%33n", {}, ok);

    // The format of answers that name none.
    debug.setString("Debug", "DefaultLaunchRequestHandlerResponseFormat", "json");
    everyAnswer("/bringToFront?token=T0k3n", {}, "{\"api\":\"bringToFront\"}", "application/json; charset=utf-8");
    std::istringstream reloaded("[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\n");
    // The loaded text does not name a response format, and the answers below are plain again, so
    // loading must replace the old contents and not add to them.
    debug.load(reloaded);
    everyAnswer("/bringToFront?token=T0k3n", {}, ok, "text/plain; charset=utf-8");

    // A new token: the old one opens nothing from the next request on.
    api.p->general.setHttpApiToken("N3w-T0k3n");
    // Refused as invalid on all 80 requests: no thread may go on with the old token.
    everyAnswer("/bringToFront?token=T0k3n", {}, generic("bringToFront", "Invalid HTTP API token."));
    everyAnswer("/bringToFront?token=N3w-T0k3n", {}, ok);
}

// A server thread keeps the file, style sheet address and output kind its
// last answer was rendered from: every answer is rendered from its own
// template, format and style sheet, whichever the thread answered before,
// and a format whose file is not there is refused each time it is asked.
TEST(LaunchRequestDispatch, TemplatesFormatsAndStyleSheetsInTurnEachAnswerAsTheirOwn) {
    ApiEngine api;
    // Each file prints a mark of its own, 1, t or 2, and then the style sheet address, so a body
    // shows which file and which address it was made from.
    api.p->machine.write("install/Resources/api/first.xml", "{%SET-CONTENT-TYPE% text/plain}1 {%CSS-URL%}");
    api.p->machine.write("install/Resources/api/first.txt", "{%SET-CONTENT-TYPE% text/plain}t {%CSS-URL%}");
    api.p->machine.write("install/Resources/api/second.xml", "{%SET-CONTENT-TYPE% text/plain}2 {%CSS-URL%}");
    const std::string at = "file://" + api.p->profile.getInstallPath("Resources/api").str() + "/";
    // The style sheet defaults to the template's name with .css, also for first.txt. A css
    // argument replaces the file name, and an empty one leaves just the folder. The row with an
    // empty body stands for the refusal of a file that does not exist.
    const struct {
        const char* query;
        std::string body;
    } cases[] = {
        {"rt=first", "1 " + at + "first.css"},
        {"rt=first&css=own.css", "1 " + at + "own.css"},
        {"rt=second", "2 " + at + "second.css"},
        {"rt=first&format=txt", "t " + at + "first.css"},
        {"rt=first&format=txt&css=own.css", "t " + at + "own.css"},
        {"rt=second&css=", "2 " + at},
        {"rt=first&format=none", ""},
    };
    int wrong = 0;
    // Twelve rounds of seven requests, 84 in all.
    for (int round = 0; round < 12; ++round) {  // more than the server's threads, each after each
        for (const auto& c : cases) {
            const Answer a = api.get(std::string("/bringToFront?token=T0k3n&") + c.query);
            // For the missing file it is enough that the answer names first.none; the other rows
            // must match to the byte.
            const bool right = c.body.empty() ? a.body.find("first.none") != std::string::npos : a.body == c.body;
            // Counting goes on after the third failure, but no more text is printed.
            if (!right && ++wrong <= 3) ADD_FAILURE() << c.query << " in round " << round << ": " << a.body;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Each server thread puts the heads of an answer's content type together
// once and keeps them for its next answers: every answer still carries
// exactly the heads of its own type, whatever type the thread answered
// before (a page's policies only on pages, one charset, no head of another
// answer left over), also for a type a template sets itself.
TEST(LaunchRequestDispatch, AnswersOfTypesInTurnEachCarryTheirOwnHeads) {
    ApiEngine api;
    api.p->machine.write("install/Resources/api/ownType.xml",
                         "{%SET-CONTENT-TYPE% \"application/rss+xml; charset=iso-8859-1\"}<x/>");
    api.p->machine.write("install/Resources/api/xmlType.xml", "{%SET-CONTENT-TYPE% text/xml}<x/>");
    api.p->machine.write("install/Resources/api/htmlType.xml", "{%SET-CONTENT-TYPE% text/html}<p>x</p>");
    // The policy of an ordinary page, without any script hash.
    constexpr const char* kPagePolicy = "script-src 'self'; object-src 'none'; base-uri 'self'";
    const struct {
        const char* target;
        const char* type;
        // True for types that are shown as a page and so carry the policy and referrer heads.
        bool page;
    } cases[] = {
        {"/bringToFront?token=T0k3n", "text/plain; charset=utf-8", false},
        {"/bringToFront?token=T0k3n&format=html", "text/html; charset=utf-8", true},
        {"/bringToFront?token=T0k3n&format=json", "application/json; charset=utf-8", false},
        {"/bringToFront?token=T0k3n&rt=ownType", "application/rss+xml; charset=iso-8859-1", false},
        {"/bringToFront?token=T0k3n&rt=xmlType", "text/xml; charset=utf-8", false},
        {"/bringToFront?token=T0k3n&rt=htmlType", "text/html; charset=utf-8", true},
    };
    // More rounds than the server has threads, each type after each other.
    int wrong = 0;
    for (int round = 0; round < 20; ++round) {
        for (const auto& c : cases) {
            Answer a = api.get(c.target);
            // A copy that ignores the case of names, as HTTP does. The two heads removed next
            // belong to the length and the connection, not to the type.
            std::map<std::string, std::string, misc::LessNoCase> heads = a.headers;
            heads.erase("Content-Length");
            heads.erase("Connection");
            std::map<std::string, std::string, misc::LessNoCase> expected = {
                {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
            expected["Content-Type"] = c.type;
            if (c.page) {
                expected["Content-Security-Policy"] = kPagePolicy;
                expected["Referrer-Policy"] = "no-referrer";
            }
            // The maps are compared as a whole, so a head left over from another answer fails just
            // as a missing one does.
            if (heads != expected) {
                ++wrong;
                ADD_FAILURE() << c.target << " in round " << round << ": Content-Type "
                              << a.headers["Content-Type"] << ", " << heads.size() << " heads";
            }
        }
        // Ends a failing run early; all rounds together would be 120 requests.
        if (wrong > 3) break;
    }
    EXPECT_EQ(wrong, 0);
}

// A template file changed on disk answers every request after the change,
// on whichever server thread serves it (each thread keeps what the file
// parsed to), and one that is gone is gone for the answers too, although
// the template cache still holds its text.
TEST(LaunchRequestDispatch, TemplatesChangedOnDiskAnswerEveryLaterRequest) {
    ApiEngine api;
    // The rest of the test depends on changed files being noticed by their time stamps.
    ASSERT_TRUE(tools::FileCache::timestampChecks());
    const std::string path = LaunchRequestHandler::getApiTemplatesDir() + "/generic.xml";
    constexpr int kRequests = 80;  // more than the server's threads
    // The body is compared only for status 200. For an error the status alone counts, and expected
    // may be empty.
    const auto everyAnswer = [&](const std::string& expected, int status) {
        int wrong = 0;
        for (int i = 0; i < kRequests; ++i) {
            const Answer a = api.get("/bringToFront?token=T0k3n");
            if (a.status != status || (status == 200 && a.body != expected)) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "of " << kRequests << " requests, expecting " << expected;
    };
    // Writes the file and gives it a chosen time. Each call uses a later one, since two writes
    // shortly after one another could otherwise end up with equal stamps.
    const auto rewrite = [&](const std::string& text, int64_t seconds, const std::string& target = std::string()) {
        const std::string& file = target.empty() ? path : target;
        // The unnamed stream is closed at the end of this statement. That has to come before
        // utimes, or the late write would change the time again.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
    };
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    rewrite("{%SET-CONTENT-TYPE% text/plain}<{%API-NAME%}{%?STATUS-MSG%}:{%STATUS-MSG%}{%ENDIF%}>", now + 10);
    // STATUS-MSG has a value in a call that succeeded, so the condition holds and ":OK" is
    // printed.
    everyAnswer("<bringToFront:OK>", 200);
    // As long as before, with its tokens where the old text had them.
    rewrite("{%SET-CONTENT-TYPE% text/plain}<{%API-NAME%}{%?NO-SUCH-MSG%}:{%STATUS-MSG%}{%ENDIF%}>", now + 20);
    // No parameter has the name in the new condition, so the colon and the status inside it are
    // left out.
    everyAnswer("<bringToFront>", 200);
    // Put in place by a rename, as editors and installers save a file.
    rewrite("{%SET-CONTENT-TYPE% text/plain}<{%API-NAME%}!>", now + 30, path + ".new");
    // A rename puts another file under the same path instead of changing the one that was there.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    everyAnswer("<bringToFront!>", 200);
    // In a tree put in place anew above the templates folder, as an
    // upgrade does.
    const std::string folder = LaunchRequestHandler::getApiTemplatesDir();
    // The parent of the templates folder. Moving it away takes the old template along, although
    // nothing in the file itself changes.
    const std::string above = folder.substr(0, folder.rfind('/'));
    ASSERT_EQ(std::rename(above.c_str(), (above + ".old").c_str()), 0);
    // Both levels are created again under their old names, so the path a thread remembers now
    // leads to other folders.
    ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    rewrite("{%SET-CONTENT-TYPE% text/plain}<{%API-NAME%} again>", now + 40);
    everyAnswer("<bringToFront again>", 200);
    // One more change inside the new tree, to see that it is watched as the old one was.
    rewrite("{%SET-CONTENT-TYPE% text/plain}<{%API-NAME%} later>", now + 50);
    everyAnswer("<bringToFront later>", 200);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    // The generic template is also what errors are rendered with, so without it the answer can
    // only be a 500.
    everyAnswer("", 500);
}

// Each server thread builds the addresses answers name (the style sheet,
// the logo, the templates folder) once: a profile started again in another
// install folder has them follow it from its first request on, on the
// server's threads and on a thread that served the one before.
TEST(LaunchRequestDispatch, AddressesOfAnswersFollowTheInstallFolder) {
    std::string before;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Built anew in each round and gone at its end, while the test's own thread lives on with
        // whatever it kept.
        ApiEngine api;
        api.p->machine.write("install/Resources/api/paths.xml",
                             "{%SET-CONTENT-TYPE% text/plain}{%CSS-URL%}|{%LOGO-URL%}|{%BASE-DIR%}");
        const std::string templates = api.p->profile.getInstallPath("Resources/api").str();
        // The style sheet takes its name from the template, paths. The first two values are file
        // addresses and the last is a bare path.
        const std::string expected = "file://" + templates + "/paths.css|file://" +
                                     api.p->profile.getInstallPath("Resources/Images/logo.gif").str() + "|" +
                                     templates;
        // If both rounds used the same folder, an address kept from the first would go unnoticed
        // in the second.
        EXPECT_NE(expected, before);
        before = expected;
        EXPECT_EQ(LaunchRequestHandler::getApiTemplatesDir(), templates);
        int wrong = 0;
        for (int i = 0; i < 40; ++i)  // more than the server's threads
            if (api.get("/bringToFront?token=T0k3n&rt=paths").body != expected) ++wrong;
        EXPECT_EQ(wrong, 0);
        std::string content, type;
        bool silent = false;
        // Runs on the test's thread, the one that also served the engine of the round before.
        LaunchRequestHandler::instance().processRequest("bringToFront", "token=T0k3n&rt=paths", nullptr, 0, content,
                                                        type, silent);
        EXPECT_EQ(content, expected);
        // A style sheet the request names stays in the same folder.
        LaunchRequestHandler::instance().processRequest("bringToFront", "token=T0k3n&rt=paths&css=..%2Fx.css", nullptr,
                                                        0, content, type, silent);
        // "../x.css" is reduced to its last part, so it cannot lead out of the templates folder.
        // Only the first of the three values is compared.
        EXPECT_EQ(content.substr(0, content.find('|')), "file://" + templates + "/x.css");
    }
}

TEST(LaunchRequestDispatch, TokenOutOfUrlsLegacyRequestsAndBadInput) {
    // The text is added to the [Debug] settings: tokens in URLs are switched off and the legacy
    // requests on.
    ApiEngine api("DisableApiTokenInRequestUrls=1\nEnableLegacyHttpApi=1\n");
    EXPECT_EQ(api.get("/bringToFront?a=1&token=T0k3n&b=2").body, generic("bringToFront", "Missing HTTP API token."));
    // The switch covers the URL only. A token in the body, or in the header as below, still
    // counts.
    EXPECT_EQ(api.post("/bringToFront?a=1", "<apiArgs token='T0k3n'/>").body, generic("bringToFront", ""));
    EXPECT_EQ(api.get("/bringToFront", {{"X-Rivno-Token", "T0k3n"}}).body, generic("bringToFront", ""));

    const std::vector<std::string> uiBefore = api.p->ui.calls();
    // An empty bodyPart is found in any body and so checks nothing; an empty uiCall means that the
    // desktop call is not compared.
    struct Case {
        std::string target;
        int status;
        std::string bodyPart;
        std::string uiCall;
    };
    // Arguments are decoded before the desktop is called, so %3Fa%3D1%26b arrives as ?a=1&b. The
    // title of a workpad entry follows its address on a new line. A channel id must be a number
    // other than 0. Unlike the calls of the table, a legacy request that fails is answered with
    // 500.
    const std::vector<Case> cases = {
        {"/subscribe?url=http%3A%2F%2Fexample.org%2Ff%3Fa%3D1%26b", 200, "Your request has been sent to Rivno",
         "startNewChannelWizard 0 http://example.org/f?a=1&b"},
        {"/subscribe", 500, "find the subscription address", ""},
        {"/workpad?url=http://a.example/&title=T%20x", 200, "", "addToWorkpad  http://a.example/\nT x"},
        {"/workpad?url=http://a.example/", 200, "", "addToWorkpad  http://a.example/"},
        {"/openChannel/0", 500, "Invalid local channel ID: 0", ""},
        {"/openChannel?lci=abc", 500, "Invalid local channel ID: abc", ""},
        {"/openChannel/7", 200, "", "openChannel 7"},
        {"/oidb?url=file:///etc/passwd", 500, "Rivno opens only web and mail addresses", ""},
        {"/foo", 500, "Unknown request: foo", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The token rides in a header, since URLs may not carry it here.
        const Answer a = api.get(c.target, {{"X-Rivno-Token", "T0k3n"}});
        EXPECT_EQ(a.status, c.status);
        EXPECT_NE(a.body.find(c.bodyPart), std::string::npos) << a.body;
        if (!c.uiCall.empty()) {
            const std::vector<std::string> calls = api.p->ui.calls();
            // Stops before back(), which is undefined on an empty vector.
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), c.uiCall);
        }
    }
    // The path form takes the rest of the path as it stands (the server
    // folds "//", so it is handed on here as the listener would).
    LaunchRequestHandler::instance().processLegacyRequest("/subscribe/http://example.org/x%41?y");
    // In the path form neither %41 is decoded nor the question mark taken as the start of a query;
    // both belong to the address.
    EXPECT_EQ(api.p->ui.calls().back(), "startNewChannelWizard 0 http://example.org/x%41?y");
    LaunchRequestHandler::instance().processLegacyRequest("openItem/5?lci=7&cs=1");
    // Here the id comes from the path and the text after the question mark is handed on unchanged.
    EXPECT_EQ(api.p->ui.calls().back(), "openItem 5 lci=7&cs=1");

    // Legacy requests act on the desktop: without the token nothing runs.
    const size_t callsBefore = api.p->ui.calls().size();
    EXPECT_EQ(api.get("/openChannel/7").status, 500);
    // The count shows that the refused request did not reach the desktop, which the status alone
    // would not tell.
    EXPECT_EQ(api.p->ui.calls().size(), callsBefore);

    // Bad input: the answer the rules give, and the server goes on.
    EXPECT_EQ(api.get("/bringToFront?x=" + std::string(5 * 1024 * 1024, 'a')).status == 200, false);
    // A body of that size has a status of its own, 413.
    EXPECT_EQ(api.post("/bringToFront", std::string(5 * 1024 * 1024, 'a')).status, 413);
    // The query's token (a NUL here) is not read; the header's counts.
    EXPECT_EQ(api.get("/bringToFront?token=%00", {{"X-Rivno-Token", "T0k3n"}}).body, generic("bringToFront", ""));
    // The next ordinary request must succeed, so the oversized ones have not harmed the server.
    EXPECT_EQ(api.get("/bringToFront", {{"X-Rivno-Token", "T0k3n"}}).status, 200);
}

TEST(LaunchRequestDispatch, ParallelRequestsAndUnavailableEngine) {
    ApiEngine api;
    // Atomic because six threads count into it at once.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (api.get("/bringToFront?token=T0k3n").body == generic("bringToFront", "")) ++good;
        });
    for (std::thread& t : threads) t.join();
    // Six threads with twenty requests each; a single wrong answer lowers the sum.
    EXPECT_EQ(good.load(), 120);

    // Once the engine stops (or before it runs) the interface is closed.
    api.p->shutdown.set();
    // A valid token makes no difference once the shutdown flag is set.
    EXPECT_NE(api.get("/bringToFront?token=T0k3n").status, 200);
    api.p->shutdown.reset();
}

TEST(LaunchRequestDispatch, ShippedGenericTemplatesAreWellFormed) {
    ApiEngine api("", true);
    // The escaped name is nosuch<&". In XML text the first two signs must be escaped, while the
    // quotation mark may stay as it is.
    Answer a = api.get("/nosuch%3C%26%22?format=xml");
    EXPECT_EQ(a.headers["Content-Type"], "text/xml; charset=utf-8");
    EXPECT_NE(a.body.find("<error>Unknown request: nosuch&lt;&amp;\"</error>"), std::string::npos) << a.body;
    ApiArgMap ignored;
    // The argument parser serves as the check for well-formed XML, since it throws on a broken
    // document. The arguments it finds are not used.
    EXPECT_NO_THROW(feedEngine::parseApiArgs(a.body.data(), a.body.size(), ignored)) << a.body;
    a = api.get("/bringToFront?token=T0k3n&format=json");
    EXPECT_EQ(a.headers["Content-Type"], "application/json; charset=utf-8");
    EXPECT_NE(a.body.find("\"status\": \"OK\""), std::string::npos) << a.body;
    a = api.get("/nosuch%22?format=json");
    // The JSON template needs its own escaping: a quotation mark in the name is written with a
    // backslash, or it would end the string.
    EXPECT_NE(a.body.find("\"error\": \"Unknown request: nosuch\\\"\""), std::string::npos) << a.body;
    a = api.get("/nosuch%3Cscript%3E?format=html");
    // The name in the path contains a script tag, which must reach the page only in escaped form.
    EXPECT_EQ(a.body.find("<script>"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("<!DOCTYPE html>"), std::string::npos);
    a = api.get("/nosuch?format=html&hf=1");
    // hf=1 asks for a fragment, so the frame of the page is left out.
    EXPECT_EQ(a.body.find("<!DOCTYPE html>"), std::string::npos) << a.body;
}

// A thread's requests take their arguments' room from its earlier ones:
// each answer is the one the request gets on a thread of its own,
// whatever the thread answered before it, in either order.
TEST(LaunchRequestDispatch, AnswersDoNotDependOnTheThreadsEarlierRequests) {
    ApiEngine api("", true);
    std::string many;
    // Sixty arguments whose values grow from 0 to 2360 bytes, about 70 KB together, so the room a
    // thread keeps has to grow.
    for (int i = 0; i < 60; ++i) many += "&a" + std::to_string(i) + "=" + std::string(static_cast<size_t>(40 * i), 'v');
    struct Request {
        const char* name;
        std::string path, query, headerToken;
    };
    // Long requests stand next to short ones, and failing ones next to silent ones, so leftovers
    // would have something to spoil: a longer value, a token, a format or the silent flag of the
    // request before.
    const std::vector<Request> requests = {
        {"token only", "buildInfo", "token=T0k3n", ""},
        {"many long arguments", "buildInfo", "token=T0k3n" + many + "&verbose=1&format=json", ""},
        {"a long token", "buildInfo", "token=" + std::string(3000, 'T'), ""},
        {"repeated names in other cases", "buildInfo", "format=json&FORMAT=xml&token=x&Token=T0k3n&v=0&V=1", ""},
        {"escapes", "buildInfo", "token=T0k%33n&format=js%6Fn&verbose=%31", ""},
        {"no token", "buildInfo", "format=json", ""},
        {"the token in a header", "bringToFront", "silent=0", "T0k3n"},
        {"silent", "bringToFront", "token=T0k3n&silent=1&format=json", ""},
        {"an empty value and a bare name", "buildInfo", "token=T0k3n&format=&verbose", ""},
    };
    struct Result {
        std::string content, contentType;
        bool silent = false;
        bool operator==(const Result& o) const {
            return content == o.content && contentType == o.contentType && silent == o.silent;
        }
    };
    const auto answer = [](const Request& r) {
        Result result;
        LaunchRequestHandler::instance().processRequest(r.path, r.query, nullptr, 0, result.content,
                                                        result.contentType, result.silent, r.headerToken);
        return result;
    };
    std::vector<Result> alone;
    // A new thread for each request has nothing kept from earlier ones. It is joined at once, so
    // the results stay in order and no two threads touch the vector together.
    for (const Request& r : requests) std::thread([&] { alone.push_back(answer(r)); }).join();
    ASSERT_EQ(alone.size(), requests.size());
    // Fixed points for the comparison below: if all the requests failed alike, the answers would
    // be equal too and prove nothing.
    EXPECT_NE(alone[0].content.find("<version>"), std::string::npos) << alone[0].content;
    EXPECT_NE(alone[1].content, alone[0].content);
    EXPECT_NE(alone[2].content.find("Invalid HTTP API token."), std::string::npos) << alone[2].content;
    EXPECT_NE(alone[5].content.find("Missing HTTP API token."), std::string::npos) << alone[5].content;
    EXPECT_TRUE(alone[7].silent);
    for (const bool reversed : {false, true}) {
        std::thread([&] {
            for (size_t k = 0; k < requests.size(); ++k) {
                // Backwards, k = 0 picks request 8, so each request also follows the one it came
                // before in the first pass.
                const size_t i = reversed ? requests.size() - 1 - k : k;
                // Traces belong to the thread that sets them, so it is set in here and not
                // outside.
                SCOPED_TRACE(std::string(requests[i].name) + (reversed ? ", backwards" : ""));
                const Result got = answer(requests[i]);
                EXPECT_TRUE(got == alone[i]) << got.content << "\n-- alone --\n" << alone[i].content;
            }
        }).join();
    }
}

// A thread answers buildInfo with a processor it keeps from request to
// request: each answer is still the one a thread of its own gives at that
// moment, after a content type a template set, a fragment or verbose
// answer, another template, or the template rewritten on disk.
TEST(LaunchRequestDispatch, BuildInfoAnswersOfTheThreadsKeptProcessorFollowEachChange) {
    ApiEngine api;
    const std::string dir = LaunchRequestHandler::getApiTemplatesDir();
    // Sets the time stamp by hand, so that each version of a file differs in time from the one
    // before, however quickly they are written.
    const auto rewrite = [&](const std::string& name, const std::string& text, int64_t seconds) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    };
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    rewrite("typed.xml",
            "{%SET-CONTENT-TYPE% text/plain}{%VERSION-STRING%}|{%CSS-URL%}|{%HTML-FRAGMENT%}|{%VERBOSE default=no%}",
            now + 10);
    // Sets no content type, so a type left over from typed.xml would show in the result.
    rewrite("plain.xml", "<{%VERSION-STRING%}|{%HTML-FRAGMENT%}|{%VERBOSE default=no%}>", now + 10);
    struct Result {
        std::string content, contentType;
        bool operator==(const Result& o) const { return content == o.content && contentType == o.contentType; }
    };
    const auto answer = [](const std::string& query) {
        Result result;
        bool silent = false;
        LaunchRequestHandler::instance().processRequest("buildInfo", "token=T0k3n&" + query, nullptr, 0, result.content,
                                                        result.contentType, silent);
        return result;
    };
    // The reference answer: a thread that has just started has no processor from earlier requests.
    const auto alone = [&](const std::string& query) {
        Result result;
        std::thread([&] { result = answer(query); }).join();
        return result;
    };
    struct Step {
        std::string query;
        // A change to make on disk before the request, or empty for none.
        std::function<void()> before;
    };
    // Each special request is followed by a plain one, to catch what it may leave behind: the
    // fragment flag, the verbose flag, the style sheet, or the failure of a missing template. The
    // first step is repeated so that the kept processor is used again with nothing changed.
    const std::vector<Step> steps = {
        {"rt=typed", nullptr},
        {"rt=typed", nullptr},
        {"rt=plain", nullptr},
        {"rt=typed&hf=1", nullptr},
        {"rt=typed", nullptr},
        {"rt=plain&verbose=1", nullptr},
        {"rt=plain", nullptr},
        {"rt=typed&css=other.css", nullptr},
        {"rt=typed",
         [&] { rewrite("typed.xml", "{%SET-CONTENT-TYPE% text/csv}rewritten {%VERSION-STRING%}", now + 20); }},
        {"rt=typed", nullptr},
        {"rt=plain&format=none", nullptr},
        {"rt=plain", [&] { rewrite("plain.xml", "<{%VERSION-STRING%} again>", now + 30); }},
        {"", nullptr},
        {"v=1", nullptr},
        {"", nullptr},
    };
    std::thread([&] {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.query);
            // Calling an empty std::function would throw. The change comes before both answers, so
            // both see the same file.
            if (step.before) step.before();
            // Asked anew at each step, because the right answer changes with the files.
            const Result expected = alone(step.query);
            const Result got = answer(step.query);
            EXPECT_TRUE(got == expected) << got.contentType << ": " << got.content << "\n-- alone --\n"
                                         << expected.contentType << ": " << expected.content;
        }
    }).join();
    const Result plain = alone("rt=plain");
    // The loop compares two answers with each other and would miss an error common to both, so the
    // final text and type are checked against fixed values.
    EXPECT_EQ(plain.content, "<3.4.1 again>");
    EXPECT_EQ(alone("rt=typed").contentType, "text/csv");
}

// The whole answers of the interface, head and body byte for byte, as a
// client on the socket gets them: the status line, which headers and in
// which order, the length, the connection's close, the deflated body.
TEST(LaunchRequestDispatch, WholeAnswersAreExact) {
    ApiEngine api;
    // The port is chosen at run time, so the head is put together here. A request that names
    // another host is refused, as the last row shows.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port) + "\r\n";
    const std::string xmlHead =
        "Cache-Control: no-store\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
    const std::string okBody = generic("bringToFront", "");
    const std::string okXml = "HTTP/1.0 200 OK\r\n" + xmlHead + "Content-Length: " +
                              std::to_string(okBody.size()) + "\r\n\r\n" + okBody;
    const std::string noToken = generic("bringToFront", "Missing HTTP API token.");
    const std::string jsonBody = "{\"api\":\"bringToFront\"}";
    const std::string htmlBody = "<p>ok</p>x";
    const std::string htmlHead =
        "Cache-Control: no-store\r\nContent-Security-Policy: script-src 'self'; object-src 'none'; base-uri "
        "'self'\r\nContent-Type: text/html; charset=utf-8\r\nReferrer-Policy: no-referrer\r\n"
        "X-Content-Type-Options: nosniff\r\n";
    // The page the listener itself sends for a refused request, without any template.
    const std::string errorPage = LocalPortListener::errorPage("Request refused.");
    struct Case {
        std::string name, request, expected;
    };
    // The names of the heads are in alphabetical order with Content-Length at the end, but in the
    // deflated answer the length stands in its alphabetical place. The HTTP/1.1 row asks for the
    // close because such a connection stays open by default. A silent answer keeps its
    // Content-Type and has length 0.
    const std::vector<Case> cases = {
        {"token in the query", "GET /bringToFront?token=T0k3n HTTP/1.0\r\n" + host + "\r\n", okXml},
        {"token in a header", "GET /bringToFront HTTP/1.0\r\n" + host + "X-Rivno-Token: T0k3n\r\n\r\n", okXml},
        {"no token", "GET /bringToFront HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 200 OK\r\n" + xmlHead + "Content-Length: " + std::to_string(noToken.size()) + "\r\n\r\n" +
             noToken},
        {"json", "GET /bringToFront?token=T0k3n&format=json HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Type: application/json; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nContent-Length: " +
             std::to_string(jsonBody.size()) + "\r\n\r\n" + jsonBody},
        {"html", "GET /bringToFront?token=T0k3n&format=html HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 200 OK\r\n" + htmlHead + "Content-Length: " + std::to_string(htmlBody.size()) + "\r\n\r\n" +
             htmlBody},
        {"silent", "GET /bringToFront?token=T0k3n&silent=1 HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 204 OK\r\n" + xmlHead + "Content-Length: 0\r\n\r\n"},
        {"script check", "GET /_detectJs?token=T0k3n HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Security-Policy: script-src 'self' '" +
             std::string(feedEngine::internal::kDetectJsScriptHash) +
             "'; object-src 'none'; base-uri 'self'\r\nContent-Type: text/html; charset=utf-8\r\n"
             "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nContent-Length: " +
             std::to_string(std::strlen(feedEngine::internal::kDetectJsPage)) + "\r\n\r\n" +
             feedEngine::internal::kDetectJsPage},
        {"HTTP/1.1 asking for the close",
         "GET /bringToFront?token=T0k3n HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + xmlHead + "Content-Length: " + std::to_string(okBody.size()) + "\r\n\r\n" + okBody},
        {"deflated", "GET /bringToFront?token=T0k3n HTTP/1.0\r\n" + host + "Accept-Encoding: gzip, deflate\r\n\r\n",
         [&] {
             // In zlib's terms -15 means raw deflate with no header or checksum. The bytes are
             // compared exactly, so these settings must be the ones the server compresses with.
             // The lambda is there because the result is needed twice, for its length and as the
             // body.
             const std::string deflated = testing_support::zlibDeflate(okBody, 9, -15, 9);
             return "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Encoding: deflate\r\nContent-Length: " +
                    std::to_string(deflated.size()) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n" +
                    deflated;
         }()},
        {"another host", "GET /bringToFront?token=T0k3n HTTP/1.0\r\nHost: evil.example\r\n\r\n",
         "HTTP/1.0 500 Rivno API error\r\nCache-Control: no-store\r\nContent-Security-Policy: script-src 'self'; "
         "object-src 'none'; base-uri 'self'\r\nContent-Type: text/html; charset=utf-8\r\nReferrer-Policy: "
         "no-referrer\r\nX-Content-Type-Options: nosniff\r\nContent-Length: " +
             std::to_string(errorPage.size()) + "\r\n\r\n" + errorPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing_support::loopbackExchange(api.port, c.request), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Selection

TEST(LaunchRequestSelection, ChannelsByIdNamePatternFilterAndFolder) {
    ApiEngine api;
    channels::ChannelManager* manager = api.p->engine->getChannelManager();
    ASSERT_NE(manager, nullptr);
    // The cases below are written for these three channels, with the ids 1, 7 and 12.
    ASSERT_EQ(manager->getChannelCount(), 3u);
    struct Case {
        std::vector<std::string> ids, names, filters;
        bool regex;
        // Decides what a selection without any criterion means: all channels, or none.
        bool emptyMeansAll;
        std::vector<uint32_t> expected;
        std::string error;
    };
    // The result is in the order of the ids, whatever order was asked for, and ids and names add
    // up: 7 and Tech give 7 and 12. An id is matched as text, so "007" does not find 7. A plain
    // name must match without regard to case and not just in part: "ech" finds Tech only as a
    // pattern. No criterion and an unknown filter give an empty list without an error.
    const std::vector<Case> cases = {
        {{"7"}, {}, {}, false, false, {7}, ""},
        {{"12", "1"}, {}, {}, false, false, {1, 12}, ""},
        {{"007"}, {}, {}, false, false, {}, "No channels were selected."},
        {{"99"}, {}, {}, false, false, {}, "Unknown channel: 99"},
        {{"abc"}, {}, {}, false, false, {}, "Unknown channel: abc"},
        {{"99999999999999999999"}, {}, {}, false, false, {}, "Unknown channel: 99999999999999999999"},
        {{}, {"sport"}, {}, false, false, {1, 7}, ""},
        {{}, {"SPORTS"}, {}, false, false, {7}, ""},
        {{}, {"ech"}, {}, true, false, {12}, ""},
        {{}, {"ech"}, {}, false, false, {}, "No channels were selected."},
        {{}, {"("}, {}, true, false, {}, "Invalid RE"},
        {{"*"}, {}, {}, false, false, {1, 7, 12}, ""},
        {{}, {}, {}, false, true, {1, 7, 12}, ""},
        {{}, {}, {}, false, false, {}, ""},
        {{}, {}, {"no such filter"}, false, false, {}, ""},
        {{"7"}, {"Tech"}, {}, false, false, {7, 12}, ""},
    };
    // Held over the whole loop, because the channel pointers are still used after the selection
    // has returned.
    CThreadSafetyExSharedLock guard(&manager->getChannelsLock());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids) + ::testing::PrintToString(c.names));
        std::vector<channels::Channel*> out;
        try {
            feedEngine::internal::selectChannels(c.names, {}, c.ids, c.filters, c.regex, {}, false, c.emptyMeansAll,
                                                 out);
            EXPECT_EQ(c.error, "");
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // An empty text is found in any message, so the line above would accept an exception
            // nobody expected. This one does not.
            EXPECT_FALSE(c.error.empty()) << e.what();
        }
        std::vector<uint32_t> ids;
        for (channels::Channel* channel : out) ids.push_back(channel->getLocalChannelId());
        // Compared after an exception too: the rows with an error expect that nothing was
        // selected.
        EXPECT_EQ(ids, c.expected);
    }
    // The arguments the readers take, with their aliases.
    feedEngine::ChannelSelectionArgs args;
    // Short names stand for the long ones, such as n for the names and sf for the subfolders. The
    // list "1, 7" is split at the comma and trimmed, and "on" counts as true.
    LaunchRequestHandler::getChannelSelectionArgs(
        {{"id", "1, 7"}, {"n", "a"}, {"re", "on"}, {"fid", "F1"}, {"fname", "News"}, {"sf", "1"}, {"filter", "x"}},
        args);
    EXPECT_EQ(args.ids, (std::vector<std::string>{"1", "7"}));
    EXPECT_EQ(args.names, std::vector<std::string>{"a"});
    EXPECT_EQ(args.folderIds, std::vector<std::string>{"F1"});
    EXPECT_EQ(args.folderNames, std::vector<std::string>{"News"});
    EXPECT_EQ(args.filters, std::vector<std::string>{"x"});
    EXPECT_TRUE(args.regex);
    EXPECT_TRUE(args.subFolders);
}

TEST(LaunchRequestSelection, ReportsAndWorkpadsWithoutEntries) {
    ApiEngine api;
    std::vector<shared::ChannelReportConfig*> reports;
    // No criterion at all is not an error, even with nothing to choose from.
    EXPECT_NO_THROW(feedEngine::internal::selectChannelReports(reports, {}, {}, false, false));
    try {
        // An id that does not exist is named in the message, while a name that matches nothing, as
        // in the next block, gives the general one.
        feedEngine::internal::selectChannelReports(reports, {"{nope}"}, {}, false, false);
        // Fails the test when nothing was thrown; the blocks below do the same.
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown channel report: {nope}");
    }
    try {
        feedEngine::internal::selectChannelReports(reports, {}, {"x"}, false, false);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No channel reports were selected.");
    }
    std::vector<archive2::WorkpadConfig*> workpads;
    try {
        // Workpads follow the same rule for an unknown id, with their own wording.
        feedEngine::internal::selectWorkpads(workpads, {"{nope}"}, {}, false, false);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown workpad: {nope}");
    }
}

}  // namespace
