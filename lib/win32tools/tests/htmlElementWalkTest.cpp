#include "win32tools/htmlElementWalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records "TAG" or "TAG#id" of each element it is handed; stops after
// stopAfter elements when that is set.
class Recorder : public win32tools::HtmlDocumentIterator {
public:
    explicit Recorder(int32_t recurse, size_t stopAfter = 0) : HtmlDocumentIterator(recurse), stopAfter_(stopAfter) {}
    bool onElement(const win32tools::HtmlElement* element, const std::string& tagName, int32_t level) override {
        std::string id;
        seen.push_back(getAttribute(element, "ID", id) ? tagName + "#" + id : tagName);
        levels.push_back(level);
        return stopAfter_ == 0 || seen.size() < stopAfter_;
    }
    std::string joined() const {
        std::string text;
        for (const std::string& s : seen) text += (text.empty() ? "" : " ") + s;
        return text;
    }
    std::vector<std::string> seen;
    std::vector<int32_t> levels;

private:
    size_t stopAfter_;
};

const char* const kPage =
    "<html><head><title>T</title><link rel=alternate href='/feed'></head>"
    "<body><div id=a><p id=b><a id=c href=x>x</a></p></div><!-- note --><span id=d></span></body></html>";

TEST(HtmlElementWalk, DocumentListOnlyWithoutRecursion) {
    Recorder walk(0);
    walk.run(kPage);
    EXPECT_EQ(walk.joined(), "HTML HEAD TITLE LINK BODY DIV#a P#b A#c SPAN#d");
    EXPECT_FALSE(walk.stopped());
}

TEST(HtmlElementWalk, RecursionRevisitsEachElementOncePerAncestor) {
    Recorder walk(-1);
    walk.run("<html><body><div id=a><p id=b></p></div></body></html>");
    // Each listed element, then everything below it once more: P is seen
    // from the list and for each of its three ancestors.
    EXPECT_EQ(walk.joined(),
              "HTML BODY DIV#a P#b "  // HTML and its descendants
              "BODY DIV#a P#b "       // BODY and its descendants
              "DIV#a P#b "            // DIV and P
              "P#b");                 // P, which has no children
    for (int32_t level : walk.levels) EXPECT_EQ(level, 0);
}

TEST(HtmlElementWalk, FalseStopsTheWholeWalk) {
    struct Case {
        int32_t recurse;
        size_t stopAfter;
        const char* seen;
    };
    const Case cases[] = {
        {0, 1, "HTML"}, {-1, 1, "HTML"}, {-1, 3, "HTML HEAD TITLE"}, {0, 6, "HTML HEAD TITLE LINK BODY DIV#a"}};
    for (const Case& c : cases) {
        Recorder walk(c.recurse, c.stopAfter);
        walk.run(kPage);
        EXPECT_EQ(walk.joined(), c.seen) << c.recurse << "/" << c.stopAfter;
        EXPECT_TRUE(walk.stopped());
        // A new walk starts afresh.
        walk.seen.clear();
        walk.run("");
        EXPECT_FALSE(walk.stopped());
        EXPECT_TRUE(walk.seen.empty());
    }
}

TEST(HtmlElementWalk, MalformedAndHostileInput) {
    // Unclosed tags are repaired, bytes that are no UTF-8 do not stop it,
    // entities of an internal subset are not expanded, and very deep
    // nesting is walked without running out of stack.
    Recorder broken(0);
    broken.run("<p id=x>one<p id=y>two\xFF\xFE<b>");
    EXPECT_EQ(broken.joined(), "HTML BODY P#x P#y B");

    const std::string withEntity =
        "<!DOCTYPE html [<!ENTITY big 'xxxxxxxx'>]><html><body><p id=e>&big;</p></body></html>";
    win32tools::HtmlDocument doc(withEntity);
    class Texts : public win32tools::HtmlDocumentIterator {
    public:
        Texts() : HtmlDocumentIterator(0) {}
        bool onElement(const win32tools::HtmlElement* element, const std::string& tag, int32_t) override {
            if (tag == "P") text = textContent(element);
            return true;
        }
        std::string text;
    } texts;
    texts.run(doc);
    EXPECT_EQ(texts.text.find("xxxxxxxx"), std::string::npos) << texts.text;

    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<div>";
    Recorder nested(-1);
    nested.run(deep);
    EXPECT_GT(nested.seen.size(), 100u);
}

TEST(HtmlElementWalk, AttributesForSubclasses) {
    win32tools::HtmlDocument doc("<link REL='Alternate' type=\"application/rss+xml\" href=\"/a?x=1&amp;y=2\">");
    class Links : public win32tools::HtmlDocumentIterator {
    public:
        Links() : HtmlDocumentIterator(0) {}
        bool onElement(const win32tools::HtmlElement* element, const std::string& tag, int32_t) override {
            if (tag != "LINK") return true;
            std::string rel, href, missing = "kept";
            EXPECT_TRUE(getAttribute(element, "rel", rel));
            EXPECT_TRUE(getAttribute(element, "href", href));
            EXPECT_FALSE(getAttribute(element, "title", missing));
            found = rel + " " + href + " " + missing;
            return false;
        }
        std::string found;
    } links;
    links.run(doc);
    EXPECT_EQ(links.found, "Alternate /a?x=1&y=2 kept");
}

}  // namespace
