/*
 * Checks tag parsing, text output and URL checks with two strippers: PlainTextHtmlStripper, which
 * drops tags and keeps text, and a local one that refuses no tag or attribute, so that its output
 * shows what the parser read. The table-driven tests run one stripper over a whole list of cases,
 * so a call of stripHtml must leave nothing behind that changes the next. The URL, attribute name
 * and comment helpers are called directly. The last test feeds large malformed inputs and expects
 * exact results or sizes.
 */
#include <gtest/gtest.h>

#include "htmlStripper/htmlStripper.h"
#include "tools/htmlToText.h"

namespace htmlStripper {
namespace {

// Keeps every tag and attribute, so that the tag and attribute parsing shows
// in the output.
class KeepAllStripper : public HtmlStripper {
public:
    bool isAllowedTag(std::string_view, Marker*) const override { return true; }
    // Allowing an attribute here does not force it into the output: "<b x=>" still comes out as
    // "<b></b>" in the parsing cases below.
    bool isAllowedAttribute(std::string_view, const Attribute&) const override { return true; }
    bool stripsDisallowedContent() const override { return false; }
};

// Strings rather than char pointers, because one case holds a zero byte: built with its length of
// 3, "a\0b" reaches the stripper whole instead of ending after "a".
struct Case {
    std::string in;
    std::string out;
};

TEST(PlainTextHtmlStripper, RemovesTagsAndKeepsText) {
    // Only the tags go, so the text of script and style stays. Inside pre even the tags stay,
    // until the closing pre in either case: "<PRE>a<i>b</PRE>c<i>d" keeps the first "<i>" and
    // drops the second. A '<' with no '>' after it takes the rest of the text, which is why "a <
    // b" gives "a ", while a '>' inside a quoted value does not end the tag.
    const Case cases[] = {
        {"<p>a</p><p>b</p>", "ab"},
        {"<script>x</script>y", "xy"},
        {"<style>p{}</style>y", "p{}y"},
        {"&amp; &lt;b&gt;", "&amp; &lt;b&gt;"},
        {"<pre><b>x</b></pre>", "<b>x</b>"},
        {"<PRE>a<i>b</PRE>c<i>d", "a<i>bcd"},
        {"<script>if (a<b) x();</script>z", "if (a<b) x();z"},
        {"a < b", "a "},
        {"text<b", "text"},
        {"<b title='x>y'>t</b>", "t"},
        {"<!-- c -->t", "<!-- c -->t"},
        {"<!-- a > b -->t", "<!-- a > b -->t"},
        {"<!DOCTYPE html>t", "<!DOCTYPE html>t"},
        {"<!-- open", "<!-- open"},
        {"a\xff" "b", "a\xff" "b"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
        {"a  \t b", "a  \t b"},
    };
    PlainTextHtmlStripper s;
    for (const Case& c : cases) EXPECT_EQ(s.stripHtml(c.in), c.out) << c.in;
}

TEST(PlainTextHtmlStripper, Flags) {
    PlainTextHtmlStripper s;
    s.setDropComments(true);
    EXPECT_EQ(s.stripHtml("<!-- c -->t<!DOCTYPE x>u"), "tu");
    s.setDropComments(false);
    // The same stripper goes on, so comment dropping is switched off first. A run of blanks
    // becomes one space, but line breaks in it are kept: "a\n \n b" gives "a\n\nb". Blanks on both
    // sides of a removed tag count as one run, and pre text is left as it is.
    s.setCollapseWhitespace(true);
    const Case cases[] = {
        {"a  \t b", "a b"},
        {"a\n \n b", "a\n\nb"},
        {"a <b> b", "a b"},
        {"<pre>a   b</pre>c  d", "a   bc d"},
    };
    for (const Case& c : cases) EXPECT_EQ(s.stripHtml(c.in), c.out) << c.in;
}

TEST(HtmlStripper, TagAndAttributeParsing) {
    // Elements left open get their closing tag at the end, while br, img and input do not. Values
    // come out in double quotes with inner quotes escaped, and a reference is not escaped twice:
    // "a&amp;b" stays as it was. A tag cut off by the end of input is dropped whole.
    const Case cases[] = {
        {"<input checked name=x>", "<input checked name=\"x\">"},
        {"<td nowrap>", "<td nowrap></td>"},
        {"<br/>", "<br />"},
        {"<br />", "<br />"},
        {"<BR>", "<BR>"},
        {"<p></ p>", "<p></p>"},
        {"<b></b class=x>", "<b></b>"},
        {"<b title='x>y'>", "<b title=\"x&gt;y\"></b>"},
        {"<b title=\"it's\">", "<b title=\"it&#39;s\"></b>"},
        {"<b title=a&amp;b>", "<b title=\"a&amp;b\"></b>"},
        {"<b title = \"v\" >", "<b title=\"v\"></b>"},
        {"<b x=>", "<b></b>"},
        {"<a href=http://e.org/>", "<a href=\"http://e.org/\"></a>"},
        {"<img src=\"x\"/>", "<img src=\"x\" />"},
        {"<input checked/>", "<input checked>"},
        {"<a href=\"http://e.org/?a=1&amp;b=2\">", "<a href=\"http://e.org/?a=1&amp;b=2\"></a>"},
        {"<b title=\"unterminated>", ""},
        {"<b", ""},
    };
    KeepAllStripper s;
    for (const Case& c : cases) EXPECT_EQ(s.stripHtml(c.in), c.out) << c.in;
}

TEST(HtmlStripper, UnsafeAttributeValues) {
    // The tag is part of the question: "mailto:a@b" is unsafe on img but not on a, and "data:x" is
    // not unsafe on div.
    struct UrlCase {
        const char* value;
        const char* tag;
        bool unsafe;
    } cases[] = {
        {"javascript:x", "a", true},
        {"JavaScript:x", "b", true},
        {"  javascript:x", "a", true},
        {"'javascript:x'", "a", true},
        {"&#106;avascript:x", "a", true},
        {"&#x6A;avascript:x", "a", true},
        {"java&#9;script:x", "a", true},
        {"java\tscript:x", "a", true},
        {"java\x01script:x", "a", true},
        {"vbscript:x", "img", true},
        {"0;javascript:alert(1)", "animate", true},
        {"data:text/html,x", "a", true},
        {"data:image/png,x", "img", true},
        {"data:x", "div", false},
        {"mailto:a@b", "img", true},
        {"mailto:a@b", "a", false},
        {"http://example.org/", "a", false},
        {"plain words", "b", false},
    };
    for (const UrlCase& c : cases)
        EXPECT_EQ(isUnsafeAttributeValue(c.value, c.tag), c.unsafe) << c.value << " on " << c.tag;
}

TEST(HtmlStripper, UrlAllowList) {
    struct UrlCase {
        const char* value;
        const char* tag;
        bool allowed;
    } cases[] = {
        {"http://e.org/a", "a", true},    {"HTTPS://e.org/a", "img", true}, {"\"/rel/path?q=a:b\"", "a", true},
        {"page.html#x:y", "a", true},     {"mailto:a@b", "a", true},        {"mailto:a@b", "img", false},
        {"ftp://e.org/", "a", false},     {"file:///etc/passwd", "a", false}, {"data:image/png;base64,AA", "img", false},
        {"j&#97;vascript:x", "a", false}, {" h t t p s : //e.org", "a", true}, {"vbscript:x", "a", false},
        // A single URL is never read as a list: the browser would join these.
        {"fi&#13;le:///etc/passwd, a b", "a", false}, {"&#1;&#12;file:///etc/passwd, a b", "a", false},
    };
    for (const UrlCase& c : cases) EXPECT_EQ(isAllowedUrlValue(c.value, c.tag), c.allowed) << c.value;
    // Here commas separate candidates and each URL is checked: one bad entry, such as
    // "javascript:y" after "x.jpg 1x", refuses the whole value.
    const UrlCase lists[] = {
        {"x.jpg 1x, javascript:y 2x", "img", false}, {"a.jpg 1x, b.jpg 2x", "img", true},
        {"a.jpg 1x, file:///etc/passwd 2x", "img", false}, {"http://e.org/a.jpg 480w", "img", true},
    };
    for (const UrlCase& c : lists) EXPECT_EQ(isAllowedUrlListValue(c.value, c.tag), c.allowed) << c.value;
}

TEST(HtmlStripper, WritableAttributeNames) {
    for (const char* name : {"href", "xlink:href", "data-x", "a_b.c", "rivno"})
        EXPECT_TRUE(isWritableAttributeName(name)) << name;
    // Names are written without quotes, so a quote, '/' or '=' inside one could end it early and
    // begin another attribute.
    for (const char* name : {"onclick", "ONLOAD", "on", "srcdoc", "formAction", "a\"b", "x/y", "", "a=b", "\"onclick"})
        EXPECT_FALSE(isWritableAttributeName(name)) << name;
}

TEST(HtmlStripper, RemoveCommentsAndCData) {
    // The CDATA section goes with its content, and the comment that never closes takes everything
    // to the end, leaving "a", "b" and "c".
    std::string text = "a<![CDATA[<b>]]>b<!-- c -->c<!-- open";
    removeCommentsAndCData(text);
    EXPECT_EQ(text, "abc");
}

TEST(HtmlStripper, InstalledAsTheToolsStripper) {
    // Compares function pointers, so the library must have installed stripToPlainText before this
    // test runs. The second check shows that htmlToText also decodes references.
    EXPECT_EQ(tools::htmlStripper(), &stripToPlainText);
    EXPECT_EQ(tools::htmlToText("<p>a &amp; b</p>"), "a & b");
}

TEST(HtmlStripper, BadInputStaysBounded) {
    PlainTextHtmlStripper plain;
    KeepAllStripper keep;
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<div>";
    deep += "x";
    EXPECT_EQ(plain.stripHtml(deep), "x");
    std::string hugeAttr = "<b title=\"" + std::string(1 << 20, 'a') + "\">t";
    // The output is the input plus the "</b>" added at the end: 1048576 value characters and the
    // fixed markup around them.
    EXPECT_EQ(keep.stripHtml(hugeAttr).size(), (1u << 20) + std::string("<b title=\"\">t</b>").size());
    std::string unterminated = "<b title=\"" + std::string(1 << 20, '>');
    EXPECT_EQ(keep.stripHtml(unterminated), "");
    std::string lts(1 << 16, '<');
    EXPECT_EQ(plain.stripHtml(lts), "");
    // No "-->" ever appears in the repeated text, so the first comment stays open to the end and
    // the whole input comes back unchanged.
    std::string comments;
    for (int i = 0; i < 10000; ++i) comments += "<!-- -- --";
    EXPECT_EQ(plain.stripHtml(comments), comments);
}

}  // namespace
}  // namespace htmlStripper
