/*
 * Exercises the XML reader from end to end: small subclasses bind handlers in static tables, log
 * what was called with which text, base URL or language, and the tests compare that log with the
 * expected one. Much of it concerns state that outlives a document, since a reader object, its
 * thread and the process-wide prefix table are all reused, and a failure, a stop or an exception
 * must not show in the next parse. Others check failure codes and positions, raw recording,
 * documents larger than one piece, and entity handling. The prefix table is changed by some tests
 * and keeps those changes afterwards, so they use URIs of their own or load the built-ins again.
 */
#include "expat/parser.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/store.h"

namespace {

// The built-in table maps this URI to the prefix rss, so elements in it satisfy the "?rss" entries
// below.
const char* kRss10 = "http://purl.org/rss/1.0/";

// Records which handlers ran, with the element text seen at the end.
class LogParser : public expat::Parser {
public:
    // getBaseUrl depends on xml:base values being kept with the open elements, and that is
    // requested here; without it the base URL tests would see only the document URL.
    LogParser() : Parser(&table()), recorder(*this) { addRememberedAttribute(expat::kXmlBaseAttribute); }
    void parseText(const std::string& text) { parse(text.data(), text.size()); }

    // Grows across documents, as parsing does not clear it; tests that reuse a reader clear it or
    // count on the earlier entries.
    std::vector<std::string> log;
    expat::Recorder recorder;
    std::vector<std::string> bases;
    std::string docUrl = "http://h/dir/feed.xml";
    bool parentIsChannel = false;

private:
    void onChannelStart() { log.push_back("channel"); }
    void onChannelEnd() { log.push_back("/channel:" + getElementText()); }
    void onTitleStart() { log.push_back("atom-title"); }
    // Recording has to begin in the start handler and stop in the end handler, because the
    // recorder takes its offsets from the current event. Passing false leaves out the item's own
    // tags.
    void onItemStart() {
        log.push_back("item");
        parentIsChannel = isParentElement("channel");
        recorder.start(false);
    }
    void onItemEnd() {
        recorder.stop();
        log.push_back("/item:" + recorder.getText());
    }
    void onLinkEnd() { bases.push_back(getBaseUrl(docUrl).toString()); }
    // Reports a parent only if an x element is open, which happens when elements of an earlier,
    // broken document were left on the stack.
    void onRootStart() { log.push_back(isParentElement("x") ? "root-with-parent" : "root"); }

    static const expat::HandlerTable& table() {
        // The three kinds of namespace condition are all used: "?rss" takes a channel with that
        // prefix or with no namespace, "atom10" requires the namespace, and null requires that
        // there is none. The array is static because the table keeps pointers into it.
        static const expat::HandlerEntry entries[] = {
            {0, expat::handler(&LogParser::onChannelStart), "CHANNEL", "?rss"},
            {1, expat::handler(&LogParser::onChannelEnd), "CHANNEL", "?rss"},
            {0, expat::handler(&LogParser::onTitleStart), "TITLE", "atom10"},
            {0, expat::handler(&LogParser::onItemStart), "ITEM", nullptr},
            {1, expat::handler(&LogParser::onItemEnd), "ITEM", nullptr},
            {1, expat::handler(&LogParser::onLinkEnd), "LINK", nullptr},
            {0, expat::handler(&LogParser::onRootStart), "ROOT", nullptr},
            {-1, nullptr, nullptr, nullptr},
        };
        static const expat::HandlerTable t(entries);
        return t;
    }
};

// The separator depends on the output so far being non-empty, so empty strings at the front leave
// no trace: "" and "a" give "a".
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
    return out;
}

// The same RSS 1.0 namespace lets a channel through and blocks an item, because their entries have
// different conditions. An unregistered namespace matches neither a prefix nor "no namespace", so
// nothing is logged for it.
TEST(ExpatParser, DispatchesByCaseInsensitiveNameAndPrefix) {
    struct Case {
        std::string doc;
        std::string log;
    } cases[] = {
        {"<Channel>t</Channel>", "channel|/channel:t"},
        {std::string("<r:CHANNEL xmlns:r='") + kRss10 + "'>x</r:CHANNEL>", "channel|/channel:x"},
        {"<channel xmlns='http://purl.org/rss/2.0/'/>", "channel|/channel:"},
        {"<channel xmlns='urn:not-registered'/>", ""},
        {std::string("<item xmlns='") + kRss10 + "'/>", ""},
        {"<title xmlns='http://www.w3.org/2005/Atom'/>", "atom-title"},
        {"<title/>", ""},
        {"<channel><item>a</item></channel>", "channel|item|/item:a|/channel:"},
        {"<root><root/></root>", "root|root"},
    };
    for (const auto& c : cases) {
        LogParser p;
        p.parseText(c.doc);
        EXPECT_EQ(join(p.log), c.log) << c.doc;
        // Every element was closed, so the stack must be empty once the parse has returned.
        EXPECT_EQ(p.depth(), 0u);
    }
}

TEST(ExpatParser, ParentElementAndTextOfChildren) {
    LogParser p;
    p.parseText("<channel>a<item>b</item>c</channel>");
    EXPECT_TRUE(p.parentIsChannel);
    // An element's text leaves out that of its children: the channel gets "a" and "c" but not the
    // item's "b".
    EXPECT_EQ(join(p.log), "channel|item|/item:b|/channel:ac");

    // With this option a text of only white space is reported as empty; otherwise the log would
    // hold the space, line break and tab.
    LogParser blank;
    blank.setBlankTextIsEmpty(true);
    blank.parseText("<channel> \n\t </channel>");
    EXPECT_EQ(join(blank.log), "channel|/channel:");
}

// The content of a CDATA section is recorded as it stands, so its <i> looks like the real markup
// before it; only the delimiters disappear.
TEST(ExpatParser, RecorderDropsCdataDelimitersOnly) {
    LogParser p;
    p.parseText("<item><b>x</b><![CDATA[<i>y</i>]]></item>");
    EXPECT_EQ(join(p.log), "item|/item:<b>x</b><i>y</i>");
}

class RecordAll : public expat::Parser {
public:
    RecordAll() : Parser(&table()), recorder(*this) {}
    expat::Recorder recorder;
    std::string text;

private:
    // Passing true makes the recording begin at the first byte of the start tag, attributes
    // included, and run to the end of the closing tag.
    void start() { recorder.start(true); }
    void end() {
        recorder.stop();
        text = recorder.getText();
    }
    static const expat::HandlerTable& table() {
        static const expat::HandlerEntry entries[] = {
            {0, expat::handler(&RecordAll::start), "A", nullptr},
            {1, expat::handler(&RecordAll::end), "A", nullptr},
            {-1, nullptr, nullptr, nullptr},
        };
        static const expat::HandlerTable t(entries);
        return t;
    }
};

// An empty CDATA section leaves nothing at all, so "t" and "u" become neighbours.
TEST(ExpatParser, RecorderWithTagsIncludesBothTags) {
    RecordAll p;
    std::string doc = "<r><a k='1'>t<![CDATA[]]>u</a></r>";
    p.parse(doc.data(), doc.size());
    EXPECT_EQ(p.text, "<a k='1'>tu</a>");
    // Stopping only fixes the end of the recording. It still counts as started, and its text can
    // be read, until reset is called.
    EXPECT_TRUE(p.recorder.isStarted());
    p.recorder.reset();
    EXPECT_FALSE(p.recorder.isStarted());
}

TEST(ExpatParser, BaseUrlWalksXmlBaseOutward) {
    struct Case {
        std::string doc;
        std::string docUrl;
        std::string base;
    } cases[] = {
        {"<link/>", "http://h/dir/feed.xml", "http://h/dir/"},
        {"<link/>", "http://h", "http://h/"},
        {"<r xml:base='sub/'><link/></r>", "http://h/dir/feed.xml", "http://h/dir/sub/"},
        {"<r xml:base='a/'><s xml:base='b/x.html'><link/></s></r>", "http://h/", "http://h/a/b/"},
        {"<r xml:base='http://other/p/q'><link/></r>", "http://h/dir/feed.xml", "http://other/p/"},
        {"<r xml:base='  '><link/></r>", "http://h/d/f", "http://h/d/"},
    };
    for (const auto& c : cases) {
        LogParser p;
        p.docUrl = c.docUrl;
        p.parseText(c.doc);
        // Must be fatal, because the next line reads the first entry.
        ASSERT_EQ(p.bases.size(), 1u) << c.doc;
        EXPECT_EQ(p.bases[0], c.base) << c.doc;
    }
}

TEST(ExpatParser, ReusedParserStartsEachDocumentAfresh) {
    LogParser p;
    // Makes the broken document below return normally, so the same object can go straight on to
    // the next.
    p.setQuietFailure(true);
    // A failed document leaves its open elements behind; the next one does
    // not see them as its parents.
    p.parseText("<x><oops");
    p.parseText("<root><link/></root>");
    // The first document logs nothing, since x has no handler. A leftover x would have turned this
    // entry into "root-with-parent".
    EXPECT_EQ(join(p.log), "root");
    // The base worked out without xml:base follows the document URL and
    // gives way to an xml:base in force.
    p.docUrl = "http://h/a/f";
    p.parseText("<root><r xml:base='s/'><link/></r><link/></root>");
    EXPECT_EQ(p.bases, (std::vector<std::string>{"http://h/dir/", "http://h/a/s/", "http://h/a/"}));
}

// What a document and its failure leave in the reader of a thread (open
// elements, namespace bindings, entities, an encoding, a stop) never shows
// in the next document: it reads as it does in a thread of its own, by the
// same reader object and by another.
TEST(ExpatParser, NothingOfOneDocumentReachesTheNext) {
    // Code 0 means the parse succeeded, a positive code is expat's, and -1 stands for an exception
    // other than a parse failure.
    struct Outcome {
        std::string log;
        std::vector<std::string> bases;
        int code = 0, line = 0, column = 0;
    };
    // Catches every standard exception, so a first document that fails by design does not end the
    // test, and clears the logs first because the same object may be passed twice.
    const auto outcome = [](LogParser& p, const std::string& doc) {
        Outcome o;
        p.log.clear();
        p.bases.clear();
        try {
            p.parseText(doc);
        } catch (const expat::ParseFailedException& e) {
            o.code = e.errorCode();
            o.line = e.line();
            o.column = e.column();
        } catch (const std::exception&) {
            o.code = -1;
        }
        o.log = join(p.log);
        o.bases = p.bases;
        return o;
    };
    class Throwing : public LogParser {
    public:
        bool armed = true;

    protected:
        // Does not call the base version, yet end handlers still run: they are dispatched outside
        // this hook and after it. That is why the disarmed object can be compared with a plain
        // LogParser. The name test is exact, so a namespaced item does not throw.
        void onEndElement(const char* name) override {
            if (armed && std::string_view(name) == "item") throw std::runtime_error("stop");
        }
    };
    struct Case {
        std::string first;
        std::string firstEncoding;  // an override for the first document
        std::string next;
    };
    // Two bytes in UTF-8, but two separate letters if a single-byte encoding of the first document
    // were still in force.
    const std::string utf8e = "\xC3\xA9";
    const Case cases[] = {
        {"<a xmlns:p='urn:x'><p:b>", "", "<p:b/>"},
        {"<a xmlns='http://purl.org/rss/1.0/'><channel>", "", "<channel/>"},
        {"<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;<oops", "", "<channel>&e;</channel>"},
        {"<!DOCTYPE r [<!ATTLIST channel xml:base CDATA 'http://evil/'>]><r/>", "", "<channel><link/></channel>"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><channel>\xE9</channel>", "", "<channel>" + utf8e + "</channel>"},
        {"<?xml version='1.0' encoding='windows-1251'?><channel>\xE0</channel>", "", "<channel>" + utf8e + "</channel>"},
        {"<channel>\xE0</channel>", "windows-1251", "<channel>" + utf8e + "</channel>"},
        {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "", "<channel>" + utf8e + "</channel>"},
        {"<channel>\xE9</channel>", "", "<channel>" + utf8e + "</channel>"},
        {"<a>\n\n<&/a>", "", "<channel>\n<b></channel>"},
        {"<channel><item>a</item><item>b</item></channel>", "", "<channel><item>c</item></channel>"},
        {"<channel><item>a</item><oops", "", "<channel>\n\n<b></c>"},
        {"<channel><x:item xmlns:x='urn:y'/></channel>", "", "<x:item xmlns:x='urn:z'/>"},
    };
    for (const Case& c : cases) {
        Outcome alone;
        // A new thread has no kept expat parser and no resolved names, so its result is the
        // reference. Joining at once means that alone is complete before it is read.
        std::thread([&] {
            LogParser fresh;
            alone = outcome(fresh, c.next);
        }).join();
        // The same object also carries over its own members, while another object shares only what
        // the thread keeps; the two can fail independently.
        for (bool sameObject : {true, false}) {
            Throwing first;
            first.setEncodingOverride(c.firstEncoding);
            outcome(first, c.first);
            LogParser other;
            first.armed = false;
            LogParser& next = sameObject ? first : other;
            // The override is a setting that parsing does not reset, so it has to be cleared by
            // hand or the next document would be read in the old encoding.
            next.setEncodingOverride("");
            const Outcome after = outcome(next, c.next);
            EXPECT_EQ(after.log, alone.log) << c.first << " | " << c.next;
            EXPECT_EQ(after.bases, alone.bases) << c.first << " | " << c.next;
            EXPECT_EQ(std::tie(after.code, after.line, after.column), std::tie(alone.code, alone.line, alone.column))
                << c.first << " | " << c.next;
        }
    }
}

// A name read before its namespace got a prefix is looked up anew in the
// next document; a reader started inside another's handler, with more
// names than a thread keeps, leaves the outer one's names whole.
TEST(ExpatParser, NamesFollowThePrefixTableAndNestedReaders) {
    LogParser p;
    p.parseText("<x:channel xmlns:x='urn:test-registered-later'/>");
    EXPECT_EQ(join(p.log), "");
    // The first parse has already resolved this name to no handler, so the kept result must be
    // dropped once the URI gets a prefix. No other test may register this URI, because the
    // registration lasts for the rest of the process.
    expat::registerNamespacePrefix("rss", "urn:test-registered-later");
    p.parseText("<x:channel xmlns:x='urn:test-registered-later'/>");
    EXPECT_EQ(join(p.log), "channel|/channel:");

    class Nesting : public LogParser {
    protected:
        void onStartElement(const char* name, const char** attributes) override {
            LogParser::onStartElement(name, attributes);
            if (std::string_view(name) != "nest") return;
            std::string inner = "<r>";
            // Gives the inner document 6000 different names. They are resolved while the outer
            // parse still holds pointers to its own resolved names, which must stay valid.
            for (int i = 0; i < 6000; ++i) inner += "<n" + std::to_string(i) + "/>";
            inner += "<channel/></r>";
            LogParser nested;
            nested.parseText(inner);
            innerLog = join(nested.log);
        }

    public:
        std::string innerLog;
    } outer;
    outer.parseText("<channel><item>a<nest/>b</item><item>c</item></channel>");
    EXPECT_EQ(outer.innerLog, "channel|/channel:");
    // The item after the nested parse is still dispatched and recorded correctly, which shows that
    // the outer reader kept its input, its names and its offsets.
    EXPECT_EQ(join(outer.log), "channel|item|/item:a<nest/>b|item|/item:c|/channel:");
}

class LangParser : public expat::Parser {
public:
    LangParser() : Parser(&table()) { addRememberedAttribute(expat::kXmlLangAttribute); }
    std::vector<std::string> langs;

private:
    void end() {
        // Null means that neither the element nor an ancestor has the attribute, which is
        // different from an empty language.
        const std::string* lang = currentXmlLang();
        langs.push_back(lang ? *lang : "<none>");
    }
    static const expat::HandlerTable& table() {
        static const expat::HandlerEntry entries[] = {
            {1, expat::handler(&LangParser::end), "E", nullptr},
            {-1, nullptr, nullptr, nullptr},
        };
        static const expat::HandlerTable t(entries);
        return t;
    }
};

// The first e has no language around it, the second inherits de from s, and the third's own fr
// goes before the inherited value.
TEST(ExpatParser, XmlLangIsInherited) {
    LangParser p;
    std::string doc = "<r><e/><s xml:lang='de'><e/><e xml:lang='fr'/></s></r>";
    p.parse(doc.data(), doc.size());
    EXPECT_EQ(join(p.langs), "<none>|de|fr");
}

TEST(ExpatParser, FailuresGiveCodeLineColumnAndText) {
    // Builds entities that grow tenfold at each step: a is 10 characters, e1 is 100, and e9 would
    // be 10,000,000,000. Expat's own amplification limit has to end this with code 43 long before
    // it is expanded.
    std::string laughs = "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY a 'aaaaaaaaaa'>";
    for (int i = 1; i <= 9; ++i) {
        std::string prev = i == 1 ? "a" : std::string("e") + std::to_string(i - 1);
        std::string ref = "&" + prev + ";";
        std::string refs;
        for (int k = 0; k < 10; ++k) refs += ref;
        laughs += std::string("<!ENTITY e") + std::to_string(i) + " '" + refs + "'>";
    }
    laughs += "]><l>&e9;</l>";
    struct Case {
        std::string doc;
        int code;
        std::string message;  // empty: not compared
    } cases[] = {
        {"<a>\n<b></a>", 7, "XML parse failed (7:L2:C5): mismatched tag"},
        {"<a>\n\n<&/a>", 4, "XML parse failed (4:L3:C1): not well-formed (invalid token)"},
        {"<a>&undefined;</a>", 11, ""},
        {"<p:a/>", 27, ""},
        {"<a>", 3, ""},
        {"", 3, ""},
        {laughs, 43, ""},
        {"<?xml version='1.0' encoding='x-no-such-encoding'?><a/>", 18, ""},
    };
    for (const auto& c : cases) {
        LogParser p;
        try {
            p.parseText(c.doc);
            ADD_FAILURE() << "no failure: " << c.doc.substr(0, 60);
        } catch (const expat::ParseFailedException& e) {
            EXPECT_EQ(e.errorCode(), c.code) << c.doc.substr(0, 60) << ": " << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        // The same object parses the next document.
        p.log.clear();
        // A failure must leave the object usable, whichever stage it came from, including a
        // refused encoding or the amplification limit.
        p.parseText("<channel/>");
        EXPECT_EQ(join(p.log), "channel|/channel:");
    }
}

// Documents larger than the pieces the reader hands to expat: texts,
// recorded raw text and failure positions across the pieces' ends are those
// of the document read whole.
TEST(ExpatParser, LargeDocumentsReadAsWhole) {
    // The document's parts with what the reader should make of them.
    std::string text;
    std::string decoded;
    // The text contains entity references throughout, so expat delivers it in many fragments,
    // which must be joined without loss wherever a piece ends.
    for (int i = 0; text.size() < 600 * 1024; ++i) {
        text += "line " + std::to_string(i) + " &amp; more\n";
        decoded += "line " + std::to_string(i) + " & more\n";
    }
    std::string inner;
    std::string raw;
    for (int i = 0; inner.size() < 300 * 1024; ++i) {
        // The raw copy differs from the input only in the missing CDATA delimiters, so one wrong
        // offset anywhere would make the comparison fail.
        inner += "<b>" + std::to_string(i) + "</b><![CDATA[<c>]]>";
        raw += "<b>" + std::to_string(i) + "</b><c>";
    }
    const std::string doc = "<channel>" + text + "<item>" + inner + "</item></channel>";

    LogParser p;
    p.parseText(doc);
    ASSERT_EQ(p.log.size(), 4u);
    EXPECT_EQ(p.log[0], "channel");
    EXPECT_EQ(p.log[1], "item");
    // A plain comparison keeps hundreds of kilobytes of text out of a failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(p.log[2] == "/item:" + raw);
    EXPECT_TRUE(p.log[3] == "/channel:" + decoded);

    // A failure far into the document, and one only its end shows.
    for (const std::string& bad : {doc + "<x></y>", doc.substr(0, doc.size() - 3)}) {
        // Expat itself, given the document in one call with the same tab separator, supplies the
        // expected values.
        XML_Parser whole = XML_ParserCreateNS(nullptr, '\t');
        ASSERT_EQ(XML_Parse(whole, bad.data(), static_cast<int>(bad.size()), XML_TRUE), XML_STATUS_ERROR);
        // Code and position belong to the parser object and must be read before it is freed.
        const int code = XML_GetErrorCode(whole);
        const int line = static_cast<int>(XML_GetCurrentLineNumber(whole));
        const int column = static_cast<int>(XML_GetCurrentColumnNumber(whole));
        XML_ParserFree(whole);
        try {
            p.parseText(bad);
            ADD_FAILURE() << "no failure";
        } catch (const expat::ParseFailedException& e) {
            EXPECT_EQ(e.errorCode(), code);
            EXPECT_EQ(e.line(), line);
            EXPECT_EQ(e.column(), column);
        }
    }
}

TEST(ExpatParser, QuietFailureReturns) {
    LogParser p;
    p.setQuietFailure(true);
    EXPECT_NO_THROW(p.parseText("<channel><oops"));
    // What the handlers did before the failure stays; only the exception is suppressed.
    EXPECT_EQ(join(p.log), "channel");
}

TEST(ExpatParser, ExternalEntitiesAreNeverLoaded) {
    LogParser p;
    p.parseText(
        "<!DOCTYPE channel [<!ENTITY x SYSTEM 'file:///etc/passwd'>"
        "<!ENTITY % pe SYSTEM 'http://127.0.0.1:1/evil.dtd'> %pe;]><channel>[&x;]</channel>");
    // Neither the external entity nor the external parameter entity is an error. The reference in
    // the text simply adds nothing between the brackets.
    EXPECT_EQ(join(p.log), "channel|/channel:[]");
}

TEST(ExpatParser, DeepNestingParsesWithoutRecursion) {
    // Each level costs 7 characters, 3 to open and 4 to close, so the document is about 1.4 MB.
    // One native stack frame per level could exhaust the stack, either while parsing or while the
    // elements are released.
    const int depth = 200000;
    std::string doc;
    doc.reserve(depth * 7 + 10);
    for (int i = 0; i < depth; ++i) doc += "<x>";
    for (int i = 0; i < depth; ++i) doc += "</x>";
    LogParser p;
    EXPECT_NO_THROW(p.parseText(doc));
    EXPECT_EQ(p.depth(), 0u);
}

TEST(ExpatParser, HandlerExceptionsPassThrough) {
    class Throwing : public expat::Parser {
    public:
        Throwing() : Parser(&table()) {}

    private:
        void boom() { throw std::logic_error("stop here"); }
        static const expat::HandlerTable& table() {
            static const expat::HandlerEntry entries[] = {
                {0, expat::handler(&Throwing::boom), "b", nullptr},
                {-1, nullptr, nullptr, nullptr},
            };
            static const expat::HandlerTable t(entries);
            return t;
        }
    } p;
    std::string doc = "<a><b/></a>";
    // The exception arrives with its own type, not wrapped as a parse failure. The second call
    // shows that the same object can parse, and throw, again.
    EXPECT_THROW(p.parse(doc.data(), doc.size()), std::logic_error);
    EXPECT_THROW(p.parse(doc.data(), doc.size()), std::logic_error);
}

// A reader that stops at its first item end: the parse ends as a complete
// one (no failure, even on a document broken further on), nothing after
// the stop is dispatched, and the next parse starts afresh.
TEST(ExpatParser, StoppedParseEndsCleanlyAndResets) {
    class Stopping : public LogParser {
    protected:
        void onEndElement(const char* name) override {
            // The hook runs before the end handler is looked up, so the item that stops the parse
            // is itself missing its "/item" entry in the log.
            if (std::string_view(name) == "item") stopParsing();
        }
    } p;
    p.parseText("<channel><item>a</item><item>b</item><oops");
    EXPECT_EQ(join(p.log), "channel|item");
    p.log.clear();
    p.parseText("<channel></channel>");
    EXPECT_EQ(join(p.log), "channel|/channel:");
    p.log.clear();
    // A stop hides errors only in its own parse; this one must report its failure again.
    EXPECT_THROW(p.parseText("<channel><oops"), expat::ParseFailedException);
}

TEST(ExpatParser, DebugStreamTrace) {
    // A reader without a handler table is allowed: it dispatches nothing, but the hooks still run
    // and write the trace.
    expat::Parser p(nullptr);
    std::ostringstream out;
    p.setDebugStream(&out);
    std::string doc = "<?pi data?><a xmlns:q='urn:q' q:k='v'/>";
    p.parse(doc.data(), doc.size());
    // The namespace declaration is not listed as an attribute, and q:k appears under its URI and a
    // tab instead of its prefix.
    EXPECT_EQ(out.str(), "PROCESSING INSTRUCTION: pi ; data\nSTART ELEMENT: a\n- urn:q\tk = 'v'\nEND ELEMENT: a\n");
}

// A tab goes before a colon, so "urn:x\tlocal" is split at the tab and the URI stays whole. A
// separator that is the first or last character does not split: the whole name, separator
// included, becomes the local part.
TEST(ExpatNames, SplitQualifiedName) {
    struct Case {
        std::string name, ns, local;
    } cases[] = {
        {"urn:x\tlocal", "urn:x", "local"}, {"p:local", "p", "local"}, {"local", "", "local"},
        {"\tlocal", "", "\tlocal"},         {"urn\t", "", "urn\t"},    {":x", "", ":x"},
    };
    for (const auto& c : cases) {
        auto [ns, local] = expat::splitQualifiedName(c.name);
        EXPECT_EQ(ns, c.ns) << c.name;
        EXPECT_EQ(local, c.local) << c.name;
    }
}

TEST(ExpatNames, PrefixTableBuiltInsAliasesAndRegistration) {
    std::string_view prefix;
    // Upper-case letters in the URI make no difference to the lookup.
    ASSERT_TRUE(expat::lookupNamespacePrefix("HTTP://PURL.ORG/RSS/1.0/", prefix));
    EXPECT_EQ(prefix, "rss");
    EXPECT_FALSE(expat::lookupNamespacePrefix("urn:nothing", prefix));

    config::MemoryStore store;
    auto* section = store.getSection("XmlNamespaceAliases");
    // This URI already has the built-in prefix dc; a key in the section takes precedence over it.
    section->setVal("http://purl.org/dc/elements/1.1/", "dublin");
    section->setVal("urn:empty", "");
    section->setVal("urn:mine", "mine");
    expat::loadNamespacePrefixes(store, "XmlNamespaceAliases");
    ASSERT_TRUE(expat::lookupNamespacePrefix("http://purl.org/dc/elements/1.1/", prefix));
    EXPECT_EQ(prefix, "dublin");
    EXPECT_FALSE(expat::lookupNamespacePrefix("urn:empty", prefix));
    ASSERT_TRUE(expat::lookupNamespacePrefix("urn:mine", prefix));
    std::string_view kept = prefix;
    // The same URI in other letters replaces the existing entry instead of adding a second one.
    expat::registerNamespacePrefix("other", "URN:MINE");
    ASSERT_TRUE(expat::lookupNamespacePrefix("urn:mine", prefix));
    EXPECT_EQ(prefix, "other");
    EXPECT_EQ(kept, "mine");  // earlier views stay valid

    config::MemoryStore empty;
    // The built-ins are registered again even for an empty section, so dc replaces dublin. This
    // also undoes the alias for tests that run later in the same process.
    expat::loadNamespacePrefixes(empty, "XmlNamespaceAliases");
    ASSERT_TRUE(expat::lookupNamespacePrefix("http://purl.org/dc/elements/1.1/", prefix));
    EXPECT_EQ(prefix, "dc");
}

}  // namespace
