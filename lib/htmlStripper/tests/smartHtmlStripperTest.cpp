/*
 * Checks what SmartHtmlStripper keeps, removes and rewrites, under its default rules and under
 * adjusted ones. Most tests compare exact output; the one for hostile markup instead searches the
 * output for forms that a browser could run. The removed-tag marker, the SVG and multimedia
 * presets and the custom traits are process-wide, so tests that need a preset set it before they
 * build or adjust a stripper, and the marker and custom traits are put back to empty at the end.
 * The last test covers the shared strippers, including their use from several threads.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "htmlStripper/smartHtmlStripper.h"

namespace htmlStripper {
namespace {

struct Case {
    std::string in;
    std::string out;
};

TEST(SmartHtmlStripper, DefaultsKeepSafeTagsAndDropTheRest) {
    // Removal of a tag and removal of its content are separate: blink loses its tags and keeps its
    // text, script loses both. A self-closed frameset has no content to take, so "kept" survives.
    // Script content ends only at its own end tag, which is why the "</b>" inside the quoted
    // string does not stop the removal. An opening "<!-->" does not close itself; the comment runs
    // on to the next "-->", leaving "b". A second td closes the first one.
    const Case cases[] = {
        {"<b onclick=x>bold</b>", "<b>bold</b>"},
        {"<span class=c style=s>t</span>", "<span class=\"c\">t</span>"},
        {"<script>alert(1)</script>text", "text"},
        {"<iframe src=v></iframe>after", "after"},
        {"<a href=javascript:x>t</a>", "<a>t</a>"},
        {"<a href=JAVASCRIPT:x>t</a>", "<a>t</a>"},
        {"<a href='  javascript:x'>t</a>", "<a>t</a>"},
        {"<a href=&#106;avascript:x>t</a>", "<a>t</a>"},
        {"<a href=\"java&#9;script:x\">t</a>", "<a>t</a>"},
        {"<a href=http://e.org/>t</a>", "<a href=\"http://e.org/\">t</a>"},
        {"<a href=data:text/html,x>t</a>", "<a>t</a>"},
        {"<img src=data:image/png,x>", "<img>"},
        {"<img src=mailto:a@b>", "<img>"},
        {"<a href=mailto:a@b>t</a>", "<a href=\"mailto:a@b\">t</a>"},
        {"<div rivno='imageLink'>x</div>", "<div rivno=\"imageLink\">x</div>"},
        {"<pre><script>x</script></pre>", "<pre></pre>"},
        {"<script>if (a<b && c>d) x('</b>');</script>after", "after"},
        {"<style>a<b{}</STYLE>after", "after"},
        {"<script>x", ""},
        {"<!-->a-->b", "b"},
        {"<!-- x -->b<!DOCTYPE html>c", "bc"},
        {"<a>no name, content removed</a>", "<a>no name, content removed</a>"},
        {"<blink>kept text</blink>", "kept text"},
        {"<table><tr><td>a<td>b</td></tr></table>", "<table><tr><td>a</td><td>b</td></tr></table>"},
        {"<frameset>gone</frameset>back", "back"},
        {"<frameset rows=\"1\"/>kept", "kept"},
        {"<form action=x><input name=q>body</form>after", "after"},
        {"<base href=http://evil/>x", "x"},
        {"<meta http-equiv=refresh content=0>x", "x"},
        {"<applet code=x>fallback</applet>y", "y"},
        {"<br/><br /><BR>", "<br /><br /><BR>"},
        {"<p align=center>t</p>", "<p align=\"center\">t</p>"},
        {"<td nowrap>", "<td nowrap></td>"},
        {"a < b", "a "},
    };
    SmartHtmlStripper s;
    for (const Case& c : cases) EXPECT_EQ(s.stripHtml(c.in), c.out) << c.in;
}

// Tag names as a browser splits them (white space around them, a lone
// '/' before white space, a '/' that closes the tag), and attribute values
// whose tests are settled without reading them: those without a ':' or a
// reference cannot name a scheme, the others are read as before.
TEST(SmartHtmlStripper, TagNamesAndAttributeValuesAsRead) {
    // A '/' followed directly by more characters belongs to the name, so "<img/src=a.jpg>" is not
    // read as img and disappears. A quote that does not begin a value hides nothing: in "<a
    // \"x>y\">z</a>" the tag ends at the first '>' and the rest is text. A refused value costs
    // only its own attribute, so hreflang stays when the ftp href goes.
    const Case cases[] = {
        {"<p>a</ p>b", "<p>a</p>b"},
        {"<b>x</ b >y", "<b>x</b>y"},
        {"< b>x</b>", "<b>x</b>"},
        {"<b\t>x</b\n>", "<b>x</b>"},
        {"</ >x", "x"},
        {"<span>a</ span>x", "<span>a</span>x"},
        {"<br/ >", "<br />"},
        {"<img/src=a.jpg>", ""},
        {"<b", ""},
        {"<b x=\"1", ""},
        {"<a \"x>y\">z</a>", "<a>y\">z</a>"},
        {"<img src=a.jpg alt=\"a:b\" title=\"javascript:x\" width=5>", "<img src=\"a.jpg\" alt=\"a:b\" width=\"5\">"},
        {"<img alt=\"&#106;avascript:x\" height=2>", "<img height=\"2\">"},
        {"<a href=\"ftp://x\" hreflang=en>t</a>", "<a hreflang=\"en\">t</a>"},
        {"<a title=\"x<y>z\" href=page.html>t</a>", "<a title=\"x&lt;y&gt;z\" href=\"page.html\">t</a>"},
        {"<img src=\" a.jpg \" alt='it&#39;s'>", "<img src=\" a.jpg \" alt=\"it&#39;s\">"},
        {"<a href=\"/l?a=b&amp;c=d\" rel=nofollow title=\"T &quot;q&quot;\">t</a>",
         "<a href=\"/l?a=b&amp;c=d\" rel=\"nofollow\" title=\"T &quot;q&quot;\">t</a>"},
        {"<img src=\"https://i.example/1.jpg\" width=\"600\" alt=\"A picture\" style=\"float:left\">",
         "<img src=\"https://i.example/1.jpg\" width=\"600\" alt=\"A picture\">"},
        {"<p class=\"a b c d e f g h\" id='it\"s'>t</p>", "<p class=\"a b c d e f g h\" id=\"it&quot;s\">t</p>"},
    };
    SmartHtmlStripper s;
    for (const Case& c : cases) EXPECT_EQ(s.stripHtml(c.in), c.out) << c.in;
}

TEST(SmartHtmlStripper, AdjustmentsAndSetMaintenance) {
    // One stripper goes through the whole test and its adjustments add up: the "-b" given first
    // still holds when b is tried again with content stripping off. The order of the blocks
    // therefore matters.
    SmartHtmlStripper s;
    // "+*:data-x" allows the attribute on every tag, while "+span:style" opens style for span
    // alone.
    s.applyAdjustmentCommands("+iframe +embed -b +span:style +*:data-x", false, false);
    EXPECT_EQ(s.stripHtml("<iframe src=v></iframe>"), "<iframe src=\"v\"></iframe>");
    EXPECT_EQ(s.stripHtml("<b>x</b>y"), "y");
    EXPECT_EQ(s.stripHtml("<span style=\"color:red\" data-x=1>t</span>"),
              "<span style=\"color:red\" data-x=\"1\">t</span>");
    // embed allows every attribute, but never a handler or a script URL.
    EXPECT_EQ(s.stripHtml("<embed src=a.swf width=3 onload=x src2=javascript:y>"),
              "<embed src=\"a.swf\" width=\"3\">");
    EXPECT_EQ(s.stripHtml("<embed src=\"javascript:x\">"), "<embed>");

    // While a removed td's content goes, the next td or the row's end stops it.
    s.applyAdjustmentCommands("-td", false, false);
    // Traced: "a" goes with the first td; the second td ends that removal and starts its own,
    // taking "b"; its closing tag ends it, so "c" is kept; the third td takes "d" until the row's
    // end, and "e" is kept.
    EXPECT_EQ(s.stripHtml("<td>a<td>b</td>c<td>d</tr>e"), "ce");

    // A removed anchor keeps its content only when it is a named target.
    s.applyAdjustmentCommands("-a", false, false);
    // The attribute names of the removed tag decide here, so the same element loses its content in
    // one case and keeps it in the other.
    EXPECT_EQ(s.stripHtml("<a name=n>kept</a><a href=x>gone</a>after"), "keptafter");

    s.applyAdjustmentCommands("-embed:*", false, false);
    EXPECT_EQ(s.stripHtml("<embed width=3>"), "<embed>");

    s.setStripDisallowedContent(false);
    // With content stripping off, only the tags of disallowed elements go, even for script, so "x"
    // appears as plain text.
    EXPECT_EQ(s.stripHtml("<script>x</script><b>y</b>"), "xy");
    s.setStripDisallowedContent(true);

    // The std::string overload copies the name into the stripper's pool, which the sets need
    // because they hold views and this temporary dies at the end of the statement. A bare literal
    // would be ambiguous between the two overloads, hence the explicit std::string.
    s.addAllowedTag(std::string("blink"));
    s.addAllowedTagParam(std::string("blink"), std::string("speed"));
    EXPECT_EQ(s.stripHtml("<blink speed=2 x=1>t</blink>"), "<blink speed=\"2\">t</blink>");
    // An attribute every tag keeps, added and taken away again.
    s.addAllowedTagParam(std::string("*"), std::string("LANG"));
    // The rule was given as "LANG" and matches "lang"; the name is written as the input spelled
    // it.
    EXPECT_EQ(s.stripHtml("<blink lang=en x=1>t</blink>"), "<blink lang=\"en\">t</blink>");
    EXPECT_EQ(s.removeAllowedTagParam("*", "lang"), 1u);
    EXPECT_EQ(s.stripHtml("<blink lang=en>t</blink>"), "<blink>t</blink>");
    // The removal functions return how many entries went, compare names without case, and give 0
    // for a name that is already gone.
    EXPECT_EQ(s.removeAllowedTag("BLINK"), 1u);
    EXPECT_EQ(s.removeAllowedTag("blink"), 0u);
    EXPECT_EQ(s.removeAllowedTagParam("blink", "speed"), 1u);
    // With no pairs left, align and class are dropped, yet rivno still comes through: it does not
    // depend on the set of allowed pairs.
    s.clearAllowedTagParams();
    EXPECT_EQ(s.stripHtml("<p align=left class=c rivno=1>t"), "<p rivno=\"1\">t</p>");
    s.clearAllowedTags();
    EXPECT_EQ(s.stripHtml("<p>t</p>"), "t");
}

TEST(SmartHtmlStripper, MarkerStandsInForRemovedTags) {
    // The marker belongs to the process, not to a stripper. It is emptied again below, both to
    // keep it out of other tests' output and to show that a stripper already built follows the
    // change.
    setDisallowedTagMarker("[removed ", "]");
    SmartHtmlStripper s;
    EXPECT_EQ(s.stripHtml("<script>x</script>y"), "[removed script]y");
    // The tag ends at the first '>', so its name is x"< and the remaining &'> is text. The name is
    // escaped inside the marker, otherwise the marker itself could put raw markup into the page.
    EXPECT_EQ(s.stripHtml("<x\"<>&'>y"), "[removed x&quot;&lt;]&'>y");
    setDisallowedTagMarker("", "");
    EXPECT_EQ(s.stripHtml("<script>x</script>y"), "y");
}

// Hostile markup, gathered from the tricks that sanitizers are known to
// trip over. Whatever the stripper keeps of them, the output must carry no
// script: no script element, no event handler, no script or data URL.
const char* const hostile[] = {
    "<img src=x onerror=alert(1)>",
    "<img src=x\tonerror=alert(1)>",
    "<img src=x\nonerror=alert(1)>",
    "<img src=x\ronerror=alert(1)>",
    "<img src=x\fonerror=alert(1)>",
    "<img src=\"x\"onerror=\"alert(1)\">",
    "<a title=\"x\"onmouseover=\"y\">t</a>",
    "<a title='x'onmouseover='y'>t</a>",
    "<b title=a\tonclick=alert(1)>x</b>",
    "<img/src=x/onerror=alert(1)>",
    "<img src=x /onerror=alert(1)>",
    "<img src=`x`onerror=alert(1)>",
    "<b ONCLICK=x>t</b>",
    "<b oNcLiCk = \"x\">t</b>",
    "<b title=\"a\" title2='b'onclick=x>t</b>",
    "<a href=\"javascript:alert(1)\">t</a>",
    "<a href=\"jav&#x09;ascript:alert(1)\">t</a>",
    "<a href=\"jav&#x0A;ascript:alert(1)\">t</a>",
    "<a href=\"&#x6a;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3a;alert(1)\">t</a>",
    "<a href=\"&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058alert(1)\">t</a>",
    "<a href=\"\x01javascript:alert(1)\">t</a>",
    "<a href=\" &#14; javascript:alert(1)\">t</a>",
    "<a href=\"vbscript:msgbox(1)\">t</a>",
    "<a href=\"JaVaScRiPt:alert(1)\">t</a>",
    "<a href=\"javascript&colon;alert(1)\">t</a>",
    "<a href=data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==>t</a>",
    "<img src=\"data:text/html,<script>alert(1)</script>\">",
    "<a href=\"http://ok/\" href=\"javascript:x\">t</a>",
    "<script>alert(1)</script>",
    "<SCRIPT SRC=http://evil/x.js></SCRIPT>",
    "<scr<script>ipt>alert(1)</script>",
    "<script/src=x></script>",
    "<script\n>alert(1)</script\n>",
    "<<script>script>alert(1)<</script>/script>",
    "<svg onload=alert(1)>",
    "<svg><script>alert(1)</script></svg>",
    "<svg><animate attributeName=href values=\"javascript:alert(1)\"/></svg>",
    "<svg><set attributeName=onmouseover to=alert(1)/></svg>",
    "<svg><a xlink:href=\"javascript:alert(1)\"><text>t</text></a></svg>",
    "<div style=\"width:expression(alert(1))\">t</div>",
    "<div style=\"background:url(javascript:alert(1))\">t</div>",
    "<b style=\"x:expr/**/ession(alert(1))\">t</b>",
    "<b title=\"x\" style=\"-moz-binding:url(http://evil)\">t</b>",
    "<img src=\"x\" onerror=\"alert(1)\"",
    "<b title=\"unterminated onclick=x>t</b>",
    "<b <script>alert(1)</script>",
    "<!--<script>alert(1)</script>-->",
    "<!-- --><script>alert(1)</script>",
    "<!--> <script>alert(1)</script> -->",
    "<![CDATA[<script>alert(1)</script>]]>",
    "<!DOCTYPE x [<!ENTITY a \"<script>\">]>&a;",
    "<iframe src=javascript:alert(1)></iframe>",
    "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
    "<object data=javascript:alert(1)></object>",
    "<embed src=javascript:alert(1)>",
    "<applet code=x></applet>",
    "<base href=javascript:alert(1)//>",
    "<meta http-equiv=refresh content=\"0;url=javascript:alert(1)\">",
    "<form action=javascript:alert(1)><button formaction=javascript:x>b</button></form>",
    "<input type=image src=javascript:x onfocus=y autofocus>",
    "<body onload=alert(1)>",
    "<table background=\"javascript:alert(1)\"><td>t</td></table>",
    "<a href=\"http://x/\"\"onclick=alert(1)>t</a>",
    "<a href=http://x/\"onclick=alert(1)>t</a>",
    "<a\x00 onclick=x>t</a>",
    "<img src=\"x\xff\xfe\" onerror=x>",
    "<p title='>' onclick=x>t</p>",
    "<b title=\"&quot; onclick=&quot;x\">t</b>",
    "<b title=&quot;onclick=x>t</b>",
    "<img srcset=\"a.jpg 1x, javascript:alert(1) 2x\">",
    "<a href=\"fi&#13;le:///etc/passwd, a b\">t</a>",
    "<a href=\"&#1;&#12;file:///etc/passwd, a b\">t</a>",
};

TEST(SmartHtmlStripper, HostileMarkupComesOutWithoutScript) {
    // Both presets must be in place before the permissive stripper asks for them with its two true
    // arguments.
    setEmbeddedMultimediaCommands(defaultEmbeddedMultimediaCommands());
    setSvgCommands(defaultSvgCommands());
    SmartHtmlStripper defaults;
    SmartHtmlStripper permissive;
    // With "+*:*" the allowed sets refuse no attribute, so handlers and script URLs must be
    // stopped by the checks on names and values. Testing the defaults alone could not tell which
    // of the two did the work.
    permissive.applyAdjustmentCommands("+embed +form +base +applet +animate +set +*:* +*:style", true, true);
    // An attribute that the browser would read as an event handler or a
    // script, data or other non-web URL.
    const std::regex handler(R"([\s"'/]on[a-z]+\s*=)", std::regex::icase);
    // Searched in the full output, since it needs the values, while the handler pattern sees the
    // output with its quoted values emptied. That way title="&quot; onclick=&quot;x" becomes
    // title="" and its harmless text is not mistaken for a handler.
    const std::regex badUrl(R"((href|src|action|data|xlink:href|background|code|values|to|content)\s*=\s*"\s*(javascript|vbscript|data|file):)",
                            std::regex::icase);
    for (const char* h : hostile) {
        for (const SmartHtmlStripper* s : {&defaults, &permissive}) {
            std::string out = s->stripHtml(h);
            // Values are always double-quoted with no raw quote inside, so
            // what is left outside quotes is names and markup.
            std::string outside = std::regex_replace(out, std::regex("\"[^\"]*\""), "\"\"");
            std::string lower = out;
            // The cast matters: some inputs hold bytes such as 0xff, and std::tolower is undefined
            // for negative values other than EOF.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            SCOPED_TRACE(std::string(h) + " -> " + out);
            EXPECT_EQ(lower.find("<script"), std::string::npos);
            EXPECT_FALSE(std::regex_search(outside, handler));
            EXPECT_FALSE(std::regex_search(out, badUrl));
            EXPECT_EQ(lower.find("javascript:"), std::string::npos);
            EXPECT_EQ(lower.find("expression("), std::string::npos);
            EXPECT_EQ(lower.find("srcdoc"), std::string::npos);
            EXPECT_EQ(lower.find("formaction"), std::string::npos);
            // The permissive stripper was told to allow several of these elements, so their
            // absence is asserted for the defaults alone.
            if (s == &defaults) {
                for (const char* tag : {"<base", "<form", "<applet", "<object", "<embed", "<meta", "<iframe",
                                        "<svg", "<animate", "<set"})
                    EXPECT_EQ(lower.find(tag), std::string::npos) << tag;
            }
            // Read as a browser reads a URL: white space and control characters dropped.
            std::string squeezed;
            // A scheme split by a tab, such as "java\tscript:", joins up here and is found by the
            // searches below, which a plain search of the output would miss.
            for (char c : lower)
                if (static_cast<unsigned char>(c) > 0x20) squeezed += c;
            EXPECT_EQ(squeezed.find("javascript:"), std::string::npos);
            EXPECT_EQ(squeezed.find("file:"), std::string::npos);
            // Every attribute written is name="value" with nothing raw in the value.
            EXPECT_EQ(out.find('\''), std::string::npos);
        }
    }
}

TEST(SmartHtmlStripper, AnimationElementsStayOutOfTheSvgPreset) {
    setSvgCommands(defaultSvgCommands());
    SmartHtmlStripper s;
    s.applyAdjustmentCommands("", false, true);
    // The animate element goes with its content "a", though it sits inside an allowed svg. The
    // circle keeps r, loses its handler and stays self-closed.
    EXPECT_EQ(s.stripHtml("<svg viewBox=\"0 0 1 1\"><circle r=1 onclick=x /><animate attributeName=x>a</animate></svg>"),
              "<svg viewBox=\"0 0 1 1\"><circle r=\"1\" /></svg>");
}

TEST(SmartHtmlStripper, BadInputStaysBoundedAndSafe) {
    SmartHtmlStripper s;
    std::string deep;
    // The first script is never closed, and an opening script tag inside it does not end the
    // removal, so all that follows it is dropped.
    for (int i = 0; i < 50000; ++i) deep += "<b><script>";
    deep += "x";
    EXPECT_EQ(s.stripHtml(deep).find("script"), std::string::npos);
    std::string wide = "<a title=\"" + std::string(1 << 20, 'a') + "\" href=http://x/>t</a>";
    // The two extra characters are the quotes put around the bare href value; the rest comes out
    // the same length.
    EXPECT_EQ(s.stripHtml(wide).size(), wide.size() + 2);
    std::string manyAttributes = "<b";
    for (int i = 0; i < 20000; ++i) manyAttributes += " onclick=x title=t";
    manyAttributes += ">";
    std::string out = s.stripHtml(manyAttributes);
    EXPECT_EQ(out.find("onclick"), std::string::npos);
    std::string invalid = "<b title=\"\xc3\x28\xa0\xa1\xf0\x28\x8c\xbc\">\xff\xfe</b>";
    // Bytes that are not valid UTF-8 pass through unchanged, in a value as in text.
    EXPECT_EQ(s.stripHtml(invalid), "<b title=\"\xc3\x28\xa0\xa1\xf0\x28\x8c\xbc\">\xff\xfe</b>");
}

// One item's fragment is one box of a page of many: what it keeps opens
// nothing it does not close, closes nothing it did not open, and has no
// noscript (a browser that runs scripts reads what follows one as text).
TEST(SmartHtmlStripper, WhatIsKeptIsBalancedInsideTheFragment) {
    // A closing tag also closes what was opened inside its element: in "<b><i>x</b>y</i>" the
    // "</b>" writes "</i></b>", and the later "</i>" finds nothing open and is dropped. Closing
    // tags take the spelling of the opening one, as "<B>x</b>" shows. An li ends the li before it,
    // but not across a nested ul, so the outer li stays open around the inner list. "<div/>" is
    // written as an empty pair, because a browser would read it as left open.
    const Case cases[] = {
        {"<noscript><img src=a.jpg></noscript>after", "<img src=\"a.jpg\">after"},
        {"<NoScript>the rest of the page", "the rest of the page"},
        {"a</noscript>b", "ab"},
        {"<table><tr><td>cell", "<table><tr><td>cell</td></tr></table>"},
        {"<table><tr><td>a</table>b", "<table><tr><td>a</td></tr></table>b"},
        {"<table><tr><td>a<tr><td>b</table>", "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"},
        {"<details><summary>s</summary>hidden", "<details><summary>s</summary>hidden</details>"},
        {"<details>", "<details></details>"},
        {"x</div></article></main></DIV>y", "xy"},
        {"<div>x</div></div>y", "<div>x</div>y"},
        {"<div>x</body></html>y", "<div>xy</div>"},
        {"<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
        {"<B>x</b>", "<B>x</B>"},
        {"<ul><li>a<li>b</ul>c", "<ul><li>a</li><li>b</li></ul>c"},
        {"<ul><li>a<ul><li>b</ul></ul>", "<ul><li>a<ul><li>b</li></ul></li></ul>"},
        {"<p>a<p>b", "<p>a</p><p>b</p>"},
        {"<div/>after", "<div></div>after"},
        {"<br><hr/><img src=a.jpg>", "<br><hr /><img src=\"a.jpg\">"},
        {"<select><option>a", "<select><option>a</option></select>"},
        {"<textarea>all that follows", "<textarea>all that follows</textarea>"},
        {"<a href=http://e.org/>the link goes on", "<a href=\"http://e.org/\">the link goes on</a>"},
        {"<blockquote><pre>x", "<blockquote><pre>x</pre></blockquote>"},
        {"<span>x<b", "<span>x</span>"},
        {"<script>x</script></p><p>y", "<p>y</p>"},
    };
    SmartHtmlStripper s;
    for (const Case& c : cases) EXPECT_EQ(s.stripHtml(c.in), c.out) << c.in;

    // SVG elements close themselves.
    setSvgCommands(defaultSvgCommands());
    SmartHtmlStripper svg;
    svg.applyAdjustmentCommands("", false, true);
    // The path and rect were closed by their own slash, so only g and svg are still open at the
    // end and get closing tags, innermost first.
    EXPECT_EQ(svg.stripHtml("<svg><g><path d=\"M0\" /><rect/>"), "<svg><g><path d=\"M0\" /><rect /></g></svg>");

    // Nested deeper than any page: still every element closed, in bounded
    // output.
    std::string deep;
    // Each "</div>" closes the span inside its div as well, so the first 20000 empty the stack and
    // the other 10000 match nothing. With 24 characters per div and span pair the output is at
    // most 480001, well under twice the input's 400001.
    for (int i = 0; i < 20000; ++i) deep += "<div><span>";
    deep += "x";
    for (int i = 0; i < 30000; ++i) deep += "</div>";
    const std::string out = s.stripHtml(deep);
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<div>"), 20000u);
    EXPECT_EQ(count("</div>"), 20000u);
    EXPECT_EQ(count("<span>"), count("</span>"));
    EXPECT_LT(out.size(), deep.size() * 2);
}

// Every server thread that strips a page asks for the stripper of its
// settings: they all get the one built first, which strips as one built
// for the thread would, and a change of the custom traits makes a new one.
TEST(SharedSmartHtmlStripper, ThreadsShareOneBuildOfEachSettingsAndFollowTheCustomTraits) {
    // Starts from empty custom traits, so that the strippers built below do not depend on an
    // earlier test.
    setCustomTagTraits("", false, false);
    const std::string html = "<b>bold</b><span style=s class=c>t</span><script>x</script><iframe></iframe>";
    // Sized before the threads start: each thread writes only its own element and neither vector
    // is resized, so no lock is needed here.
    std::vector<std::shared_ptr<const SmartHtmlStripper>> got(6);
    std::vector<std::string> stripped(got.size());
    {
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before the results are
        // read.
        for (std::size_t n = 0; n < got.size(); ++n)
            threads.emplace_back([&, n] {
                got[n] = sharedSmartHtmlStripper(std::string(), false, false);
                stripped[n] = got[n]->stripHtml(html);
            });
        for (std::thread& t : threads) t.join();
    }
    SmartHtmlStripper own;
    own.applyAdjustmentCommands(std::string(), false, false);
    for (std::size_t n = 0; n < got.size(); ++n) {
        // Compares pointers, not behaviour: the threads must hold one and the same object. The
        // output is then compared with a stripper built separately.
        EXPECT_EQ(got[n], got[0]) << "thread " << n << " built a stripper of its own";
        EXPECT_EQ(stripped[n], own.stripHtml(html));
    }

    struct Settings {
        std::string commands;
        bool multimedia, svg, styles;
        std::string out;
    };
    // Each entry differs from the threads' settings in one respect, and the output shows it: "-b"
    // also removes the word "bold", "+iframe" keeps the empty pair, and the styles flag keeps
    // style on span.
    const Settings others[] = {
        {"-b", false, false, false, "<span class=\"c\">t</span>"},
        {"+iframe", false, false, false, "<b>bold</b><span class=\"c\">t</span><iframe></iframe>"},
        {"", false, false, true, "<b>bold</b><span style=\"s\" class=\"c\">t</span>"},
    };
    for (const Settings& s : others) {
        auto stripper = sharedSmartHtmlStripper(s.commands, s.multimedia, s.svg, s.styles);
        // The earlier stripper is still held in the vector, so a different pointer really means a
        // different object and not a reused address.
        EXPECT_NE(stripper, got[0]) << s.commands;
        EXPECT_EQ(stripper, sharedSmartHtmlStripper(s.commands, s.multimedia, s.svg, s.styles)) << s.commands;
        EXPECT_EQ(stripper->stripHtml(html), s.out) << s.commands;
    }

    // The arguments of the next call are the same as the threads used; only the custom traits
    // differ. A cache looking at the arguments alone would return the old stripper, which still
    // allows b.
    setCustomTagTraits("-b", false, false);
    auto changed = sharedSmartHtmlStripper(std::string(), false, false);
    EXPECT_NE(changed, got[0]);
    EXPECT_EQ(changed->stripHtml("<b>bold</b>").find("<b>"), std::string::npos);
    // A page still holding the earlier one strips as it did.
    EXPECT_EQ(got[0]->stripHtml("<b>bold</b>"), "<b>bold</b>");
    // Puts the process-wide traits back, so that strippers built after this test allow b again.
    setCustomTagTraits("", false, false);
}

}  // namespace
}  // namespace htmlStripper
