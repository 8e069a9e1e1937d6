#include "win32tools/clipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "misc/runtimeError.h"
#include "testing/tempDir.h"

namespace {

// A clipboard in memory, as the user interface would offer one.
class MemoryClipboard : public win32tools::IClipboard {
public:
    bool putText(win32tools::ClipboardOwner, const std::string& value) override {
        text = value;
        html.clear();
        hasText = true;
        return true;
    }
    bool putHtml(win32tools::ClipboardOwner, const std::string& value, bool emptyFirst) override {
        if (emptyFirst) {
            text.clear();
            hasText = false;
        }
        html = value;
        return true;
    }
    bool getText(win32tools::ClipboardOwner, std::string& value) override {
        if (!hasText) return false;
        value = text;
        return true;
    }
    std::string text, html;
    bool hasText = false;
};

class Clipboard : public ::testing::Test {
protected:
    Clipboard() { win32tools::setClipboard(&clipboard_); }
    ~Clipboard() override { win32tools::setClipboard(nullptr); }
    MemoryClipboard clipboard_;
};

TEST(NoClipboard, PutsFailAndNothingCanBeRead) {
    std::string text = "kept";
    EXPECT_FALSE(win32tools::getClipboardText(text, nullptr));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(win32tools::getUrlFromClipboard(nullptr, text, true));
    try {
        win32tools::copyTextToClipboard("x", nullptr);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Can't open the clipboard.");
    }
    EXPECT_THROW(tools::setClipboardHtml(nullptr, "<b>x</b>", false), RuntimeError);
}

TEST_F(Clipboard, TextThenHtmlOffersBoth) {
    win32tools::copyTextToClipboard("plain \xE2\x82\xAC", nullptr);
    tools::setClipboardHtml(nullptr, "<b>plain</b>", false);
    std::string text;
    EXPECT_TRUE(win32tools::getClipboardText(text, nullptr));
    EXPECT_EQ(text, "plain \xE2\x82\xAC");
    EXPECT_EQ(clipboard_.html, "<b>plain</b>");
    tools::setClipboardHtml(nullptr, "<i>only</i>", true);
    EXPECT_FALSE(win32tools::getClipboardText(text, nullptr));
}

TEST(IsUrl, Prefixes) {
    struct Case {
        const char* text;
        bool allowFtp;
        bool url;
    };
    const Case cases[] = {
        {"http://a", false, true}, {"HTTPS://A", false, true}, {"File:///x", false, true},
        {"ftp://a", false, false}, {"ftp://a", true, true},    {" http://a", true, false},
        {"http:/a", true, false},  {"http", true, false},      {"", true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(win32tools::isUrl(c.text, c.allowFtp), c.url) << c.text;
}

TEST_F(Clipboard, UrlsAndFilesFromTheClipboard) {
    testing_support::TempDir dir;
    const std::string file = dir.write("feed.xml", "<rss/>");
    std::string out;

    // A local file counts for getUrlFromClipboard, not for pasting a URL.
    clipboard_.putText(nullptr, file);
    EXPECT_TRUE(win32tools::getUrlFromClipboard(nullptr, out, false));
    EXPECT_EQ(out, file);
    out = "kept";
    EXPECT_FALSE(win32tools::pasteUrlFromClipboard(nullptr, out));
    EXPECT_EQ(out, "kept");

    // Pasting trims; getting takes the text as it is, so blanks spoil it.
    clipboard_.putText(nullptr, "  https://example.com/feed \n");
    EXPECT_TRUE(win32tools::pasteUrlFromClipboard(nullptr, out));
    EXPECT_EQ(out, "https://example.com/feed");
    EXPECT_FALSE(win32tools::getUrlFromClipboard(nullptr, out, true));

    clipboard_.putText(nullptr, "ftp://example.com/");
    EXPECT_FALSE(win32tools::pasteUrlFromClipboard(nullptr, out));
    EXPECT_FALSE(win32tools::getUrlFromClipboard(nullptr, out, false));
    EXPECT_TRUE(win32tools::getUrlFromClipboard(nullptr, out, true));
    EXPECT_EQ(out, "ftp://example.com/");
}

}  // namespace
