/*
 * Exercises loading, transforming and the node and text helpers through the public interface,
 * mostly with small documents held in strings. The DTD switch, the document() switch and the URL
 * fetcher belong to the whole process, so a test that changes one puts it back before it ends;
 * otherwise later tests would depend on the order they run in. Many tests walk a table of cases
 * and print the input on failure. Files live in a temporary directory, and the network cases
 * expect a refusal, so no server is needed.
 */
#include "xml/document.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "testing/tempDir.h"
#include "tools/fileTests.h"

namespace {

// Throws on a bad document, so a test using it with broken text fails unless it expects the
// exception.
std::unique_ptr<xml::Document> fromText(const std::string& text) {
    return std::make_unique<xml::Document>(text.data(), text.size());
}

// Gives the exception's text, or a marker no parser message equals when the load succeeds. It also
// checks that a failed load leaves no tree behind.
std::string loadError(const std::string& text) {
    xml::Document doc;
    try {
        doc.loadXml(text.data(), text.size(), tools::FilePath());
    } catch (const xml::Exception& e) {
        EXPECT_FALSE(doc.isLoaded());
        return e.what();
    }
    return "<loaded>";
}

// Sets the switch for one scope. The destructor restores true, the default, and not the earlier
// value, so nesting two of these would not work; it runs even when the test throws.
struct DtdSwitch {
    explicit DtdSwitch(bool prohibit) { xml::setProhibitDtd(prohibit); }
    ~DtdSwitch() { xml::setProhibitDtd(true); }
};

TEST(XmlDocument, SecondLoadIsRefusedAndKeepsTheFirst) {
    auto doc = fromText("<a>1</a>");
    std::string other = "<b/>";
    try {
        doc->loadXml(other.data(), other.size(), tools::FilePath());
        // Reached only when the second load wrongly succeeds.
        ADD_FAILURE();
    } catch (const xml::Exception& e) {
        EXPECT_STREQ(e.what(), "Document has already been loaded.");
    }
    // Searches for a part instead of comparing the whole, since getXml puts an XML declaration in
    // front.
    EXPECT_NE(xml::getXml(*doc).find("<a>1</a>"), std::string::npos);
}

TEST(XmlDocument, TextEncodingsGiveTheSameDocument) {
    std::string utf8 = "<?xml version=\"1.0\"?><r a=\"\xC3\xA9\">\xD0\xBF</r>";
    std::string utf16;
    // Builds UTF-16 with the low byte first: each character here is below 0x100, so it becomes its
    // own byte and a zero. The letter E9 gives E9 00, the same letter that UTF-8 writes as C3 A9.
    for (unsigned char c : std::string("<?xml version=\"1.0\"?><r a=\"\xE9\">")) utf16 += std::string{char(c), '\0'};
    // U+043F is 3F 04 here and D0 BF in UTF-8. The explicit length of 8 is needed because the
    // literal contains zero bytes and would otherwise end after the first '<'.
    utf16 += std::string("\x3F\x04", 2) + std::string("<\0/\0r\0>\0", 8);
    std::string expected = xml::getXml(*fromText(utf8));
    EXPECT_NE(expected.find("<r a=\"\xC3\xA9\">\xD0\xBF</r>"), std::string::npos) << expected;
    // UTF-8 with a byte order mark, UTF-16 with one, and UTF-16 without one, which has to be
    // recognised from its bytes.
    for (const std::string& text : {std::string("\xEF\xBB\xBF") + utf8, std::string("\xFF\xFE") + utf16, utf16})
        EXPECT_EQ(xml::getXml(*fromText(text)), expected);
}

TEST(XmlDocument, BadDocumentsGiveTheParsersReason) {
    // Nested entities that grow tenfold per level: a is 10 characters, e1 is 100, and e9 would be
    // 10 to the power of 10. With DTDs prohibited the parse ends before the first of them is
    // declared.
    std::string laughs = "<!DOCTYPE l [<!ENTITY a 'aaaaaaaaaa'>";
    for (int i = 1; i <= 9; ++i) {
        std::string ref = i == 1 ? "&a;" : std::string("&e") + std::to_string(i - 1) + ";";
        std::string refs;
        for (int k = 0; k < 10; ++k) refs += ref;
        laughs += std::string("<!ENTITY e") + std::to_string(i) + " '" + refs + "'>";
    }
    laughs += "]><l>&e9;</l>";
    std::string deep;
    // 5000 nested elements are well formed, yet go past the parser's depth limit, which holds
    // because loadBytes doesn't lift the limits.
    for (int i = 0; i < 5000; ++i) deep += "<x>";
    for (int i = 0; i < 5000; ++i) deep += "</x>";
    struct Case {
        std::string text;
        std::string reasonPart;
    } cases[] = {
        {"<a><b></a>", "mismatch"},
        {"<a>&undefined;</a>", "undefined"},
        {"<p:a/>", "p"},
        {"", "empty"},
        {laughs, "DTD is prohibited."},
        {"<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>", "DTD is prohibited."},
        {deep, "depth"},
    };
    for (const auto& c : cases) {
        std::string what = loadError(c.text);
        EXPECT_NE(what, "<loaded>") << c.text.substr(0, 40);
        // Text loaded from memory reports the parser's own reason, without the "Can't load"
        // wrapping used when a source can't be read.
        EXPECT_EQ(what.find("Can't load"), std::string::npos) << what;
        EXPECT_NE(what.find(c.reasonPart), std::string::npos) << c.text.substr(0, 40) << ": " << what;
    }
    // This object never loads anything; the failure happens in the object inside loadError, so its
    // reason must not show up here.
    xml::Document doc;
    loadError("<a>");
    EXPECT_TRUE(doc.parseErrorReason().empty());
}

TEST(XmlDocument, AllowedDtdsStillLoadNothingAndStayBounded) {
    DtdSwitch allow(false);
    testing_support::TempDir dir;
    std::string secret = dir.write("secret.txt", "SECRET-CONTENT");
    // The entity names a file that does exist and can be read, so a missing file can't be why its
    // content is absent. The load itself must succeed.
    auto doc = fromText("<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret + "'>]><a>[&x;]</a>");
    EXPECT_EQ(xml::getXml(*doc).find("SECRET-CONTENT"), std::string::npos);

    std::string laughs = "<!DOCTYPE l [<!ENTITY a 'aaaaaaaaaa'>";
    for (int i = 1; i <= 9; ++i) {
        std::string ref = i == 1 ? "&a;" : std::string("&e") + std::to_string(i - 1) + ";";
        std::string refs;
        for (int k = 0; k < 10; ++k) refs += ref;
        laughs += std::string("<!ENTITY e") + std::to_string(i) + " '" + refs + "'>";
    }
    laughs += "]><l>&e9;</l>";
    // Entities are never substituted, so either the parser's loop guard
    // refuses it or the result keeps the reference.
    try {
        auto bomb = fromText(laughs);
        // The source text is under 1000 bytes, while full expansion would give ten thousand
        // million characters, so 10000 clearly separates the two.
        EXPECT_LT(xml::getXml(*bomb).size(), 10000u);
    } catch (const xml::Exception&) {
    }
}

TEST(XmlDocument, FilesUrlsAndSchemas) {
    testing_support::TempDir dir;
    std::string xsd = dir.write("s.xsd",
                                "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                "<xs:element name='n' type='xs:integer'/></xs:schema>");
    std::string good = dir.write("good.xml", "<n>42</n>");
    // Well formed but not an integer, so it passes the parser and fails at the schema alone.
    std::string bad = dir.write("bad.xml", "<n>forty-two</n>");

    xml::Document a;
    a.load(tools::Path(good), tools::FilePath(xsd));
    EXPECT_TRUE(a.isLoaded());
    EXPECT_EQ(xml::getElementText(xmlDocGetRootElement(a.domDocument())), "42");

    xml::Document b;
    try {
        b.load(tools::Path(bad), tools::FilePath(xsd));
        ADD_FAILURE();
    } catch (const xml::Exception& e) {
        // The validator's message quotes the offending value, which shows that its reason reaches
        // the caller instead of the general fallback text.
        EXPECT_NE(std::string(e.what()).find("forty-two"), std::string::npos) << e.what();
        EXPECT_FALSE(b.isLoaded());
    }
    b.load(tools::Path(bad), tools::FilePath());  // a failed object may load again
    EXPECT_TRUE(b.isLoaded());

    // A missing file and a URL without a fetcher give the same form of message. No fetcher is
    // installed at this point, so the URL is refused without a connection attempt.
    struct Case {
        std::string source;
        std::string message;
    } cases[] = {
        {dir.file("missing.xml"), "Can't load the document (hr=80004005): " + dir.file("missing.xml")},
        {"http://127.0.0.1:1/feed.xml", "Can't load the document (hr=80004005): http://127.0.0.1:1/feed.xml"},
    };
    for (const auto& c : cases) {
        xml::Document d;
        try {
            d.load(tools::Path(c.source), tools::FilePath());
            ADD_FAILURE() << c.source;
        } catch (const xml::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Answers with the URL as content, so the check below proves that the fetcher got the source
    // text unchanged and that its bytes were parsed.
    xml::setUrlFetcher([](const std::string& url) { return std::string("<u>") + url + "</u>"; });
    xml::Document u;
    u.load(tools::Path("https://example.invalid/x"), tools::FilePath());
    EXPECT_EQ(xml::getElementText(xmlDocGetRootElement(u.domDocument())), "https://example.invalid/x");
    // An empty function counts as no fetcher, so URLs are refused again for later tests.
    xml::setUrlFetcher(nullptr);
}

// The last attribute makes exsl:document an instruction to carry out; without it the element would
// simply be copied to the output and the write case would test nothing.
const char* kXsltHead =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
    " xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'>";

std::unique_ptr<xml::Document> style(const std::string& body) {
    return fromText(std::string(kXsltHead) + body + "</xsl:stylesheet>");
}

TEST(XmlTransform, RendersAsUtf8) {
    auto doc = fromText("<items><i>a\xC3\xA9</i><i>b</i></items>");
    // Asks for ISO-8859-1, where the accented letter would be the single byte E9. The checks
    // expect C3 A9 and a declaration naming UTF-8, so both content and label must ignore the
    // request.
    auto xsl = style(
        "<xsl:output method='xml' encoding='ISO-8859-1'/>"
        "<xsl:template match='/'><list><xsl:for-each select='items/i'><e><xsl:value-of select='.'/></e>"
        "</xsl:for-each></list></xsl:template>");
    std::string out;
    doc->transform(*xsl, out);
    EXPECT_NE(out.find("<list><e>a\xC3\xA9</e><e>b</e></list>"), std::string::npos) << out;
    EXPECT_NE(out.find("UTF-8"), std::string::npos) << out;
    auto result = doc->transformToDocument(*xsl);
    ASSERT_TRUE(result);
    EXPECT_EQ(xml::getNodeName(xmlDocGetRootElement(result->domDocument())), "list");
    // Dumping a node gives no XML declaration, so the whole text can be compared.
    EXPECT_EQ(xml::getNodeXml(xmlDocGetRootElement(result->domDocument())), "<list><e>a\xC3\xA9</e><e>b</e></list>");
}

TEST(XmlTransform, OutputWithoutMarkupGivesNoDocument) {
    auto doc = fromText("<r>t</r>");
    // The first body yields at most an XML declaration, the second bare text without one, and the
    // third an element. Only the third has markup to parse again.
    struct Case {
        std::string body;
        bool document;
    } cases[] = {
        {"<xsl:template match='/'/>", false},
        {"<xsl:output method='text'/><xsl:template match='/'>plain</xsl:template>", false},
        {"<xsl:template match='/'><one/></xsl:template>", true},
    };
    for (const auto& c : cases) {
        auto xsl = style(c.body);
        EXPECT_EQ(doc->transformToDocument(*xsl) != nullptr, c.document) << c.body;
    }
    // The same text output is still a success for transform; just the step to a document gives
    // null.
    std::string out;
    doc->transform(*style(cases[1].body), out);
    EXPECT_EQ(out, "plain");
}

TEST(XmlTransform, NetworkReadsAndWritesAreRefused) {
    testing_support::TempDir dir;
    std::string local = dir.write("other.xml", "<o>LOCAL</o>");
    std::string target = dir.file("written.txt");
    auto doc = fromText("<r/>");
    // A network read, a local read, two ways to write a file, and a style sheet that ends itself.
    // The last breaks no ban but must also surface as an exception, carrying its own message.
    struct Case {
        std::string body;
        std::string reasonPart;
    } cases[] = {
        {"<xsl:template match='/'><x><xsl:copy-of select=\"document('http://127.0.0.1:1/x.xml')\"/></x>"
         "</xsl:template>",
         "Network file read for http://127.0.0.1:1/x.xml refused"},
        {"<xsl:template match='/'><x><xsl:copy-of select=\"document('" + local + "')\"/></x></xsl:template>",
         "Local file read for " + local + " refused"},
        {"<xsl:template match='/'><xsl:document href='" + target + "' method='text'>W</xsl:document>"
         "</xsl:template>",
         "File write for " + target + " refused"},
        {"<xsl:template match='/'><exsl:document href='" + target + "' method='text'>W</exsl:document>"
         "</xsl:template>",
         "File write for " + target + " refused"},
        {"<xsl:template match='/'><xsl:message terminate='yes'>stop</xsl:message></xsl:template>", "stop"},
    };
    for (const auto& c : cases) {
        std::string out;
        try {
            doc->transform(*style(c.body), out);
            EXPECT_EQ(out.find("LOCAL"), std::string::npos) << c.body;
            // Reached only when transform returned normally, so the output is printed to show what
            // got through.
            ADD_FAILURE() << "not refused: " << c.body << " -> " << out;
        } catch (const xml::Exception& e) {
            // Searching backwards from position 0 can match at the start alone, so this tests for
            // a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("Can't apply XSLT: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reasonPart), std::string::npos) << e.what();
        }
    }
    // Both write cases share this target, so one check after the loop covers them: the refusal
    // must come before the file is created.
    EXPECT_FALSE(tools::fileExists(tools::Path(target)));

    // The style sheet refused above must now work, which shows that the switch, and not a broken
    // path, caused the refusal.
    xml::setAllowDocumentFunction(true);
    std::string out;
    doc->transform(*style(cases[1].body), out);
    xml::setAllowDocumentFunction(false);
    EXPECT_NE(out.find("LOCAL"), std::string::npos) << out;
}

TEST(XmlTransform, ImportsFromTheNetworkAreRefused) {
    auto doc = fromText("<r/>");
    // An import is resolved while the style sheet is compiled, before a transform context exists,
    // so this relies on the process-wide defaults and not on the preferences transform sets up.
    // Failing that early also leaves the output string untouched.
    auto xsl = style("<xsl:import href='http://127.0.0.1:1/evil.xsl'/><xsl:template match='/'><x/></xsl:template>");
    std::string out;
    EXPECT_THROW(doc->transform(*xsl, out), xml::Exception);
    EXPECT_TRUE(out.empty());
}

TEST(XmlTransform, NotLoadedIsRejected) {
    xml::Document empty;
    auto doc = fromText("<r/>");
    std::string out;
    // An empty document is refused in either role, as style sheet and as source, and getXml
    // refuses it as well.
    EXPECT_THROW(doc->transform(empty, out), xml::Exception);
    EXPECT_THROW(empty.transform(*doc, out), xml::Exception);
    EXPECT_THROW(xml::getXml(empty), xml::Exception);
}

TEST(XmlNodes, NodeHelpers) {
    // Mixes text with an element and a comment: the direct text parts join to "acd", without
    // "skip" or "x". The first child is the text "a", so the node after it is the b element.
    auto doc = fromText("<p:r xmlns:p='urn:p'>a<b>skip</b>c<!--x-->d</p:r>");
    xmlNodePtr root = xmlDocGetRootElement(doc->domDocument());
    EXPECT_EQ(xml::getNodeName(root), "p:r");
    EXPECT_EQ(xml::getNodeName(nullptr), "<None>");
    EXPECT_EQ(xml::getElementText(root), "acd");
    EXPECT_EQ(xml::getNodeXml(root->children->next), "<b>skip</b>");
    EXPECT_EQ(xml::getNodeXml(nullptr), "<Can't get node XML: hr=80004005>");
    try {
        xml::getElementText(nullptr);
        ADD_FAILURE();
    } catch (const xml::Exception& e) {
        EXPECT_STREQ(e.what(), "Can't get child nodes: hr=80004005");
    }
}

TEST(XmlText, ParseAttributes) {
    // Covers both quote kinds, a bare value, a missing value that comes out empty, a quote left
    // open that takes the rest of the text, blanks around the equals sign, and words without one,
    // which give no entry.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"src='a b.png' width=100 HEIGHT='50'", "src=[a b.png] width=[100] HEIGHT=[50]"},
        {"src=\"a b.png\" width=100 HEIGHT=\"50\"", "src=[a b.png] width=[100] HEIGHT=[50]"},
        {"alt='x' width=", "alt=[x] width=[]"},
        {"title='never closed", "title=[never closed]"},
        {"a = 1", "a=[1]"},
        {"no pairs here", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::vector<xml::AttributeEntry> entries;
        xml::parseAttributes(c.text, entries);
        std::string got;
        for (const auto& e : entries) {
            if (!got.empty()) got += ' ';
            // The entries point into the case's text and don't end in a zero byte there, so the
            // lengths must be used; the text has to outlive them.
            got.append(e.name, e.nameLength).append("=[").append(e.value, e.valueLength).append("]");
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(XmlText, ToXmlName) {
    // With collapsing, "://" becomes one underscore, without it three. Backslashes collapse like
    // slashes. The accented letter is two bytes in UTF-8 and so gives two underscores, while the
    // dot, hyphen, digit and underscore stay.
    struct Case {
        std::string text;
        bool collapse;
        std::string expected;
    } cases[] = {
        {"http://a.b/c?d", true, "http_a.b_c_d"},
        {"http://a.b/c?d", false, "http___a.b_c_d"},
        {"a\\\\b//c", true, "a_b_c"},
        {"caf\xC3\xA9-1_x", false, "caf__-1_x"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml::toXmlName(c.text, c.collapse), c.expected) << c.text;
}

}  // namespace
