/*
 * Checks the free functions that work on URL text directly, without building a parsed Url. Each
 * test walks a table of literal inputs and expected results, so a new edge case is normally one
 * more row. The checks are non-fatal and print the input text, so one run reports each failing row
 * by name. Url's own code relies on some of these results: link resolution asks for the scheme
 * prefix, and its exceptions store the masked text.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <string>

TEST(UrlText, QueryFileNameAndExtension) {
    struct Case {
        const char* text;
        const char* withoutQuery;
        const char* fileName;
        const char* extension;
    };
    // The extension starts at the last dot of the last segment, so "file.tar.gz" gives ".gz" and
    // the dot in "dir.d" is ignored. It can't simply be cut from the file name result:
    // "file.mp3?x=1" keeps its query in the name but still yields ".mp3".
    const Case cases[] = {
        {"http://h/dir/file.mp3", "http://h/dir/file.mp3", "file.mp3", ".mp3"},
        {"http://h/dir/file.mp3#t=10", "http://h/dir/file.mp3", "file.mp3", ".mp3"},
        {"http://h/dir/file.tar.gz?x=1", "http://h/dir/file.tar.gz", "file.tar.gz", ".gz"},
        // The last segment has no dot; the one in the query does not count.
        {"http://h/dir/download?name=a.mp3", "http://h/dir/download", "download", ""},
        {"http://h/dir.d/file", "http://h/dir.d/file", "file", ""},
        {"http://h/dir/", "http://h/dir/", "", ""},
        {"C:\\media\\a.ogg", "C:\\media\\a.ogg", "a.ogg", ".ogg"},
        // Neither "/" nor "\": the whole text, query included, is the name.
        {"file.mp3?x=1", "file.mp3", "file.mp3?x=1", ".mp3"},
        {".hidden", ".hidden", ".hidden", ".hidden"},
        {"", "", "", ""},
        {"?only#query", "", "?only#query", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::getUrlWithoutQuery(c.text), c.withoutQuery) << c.text;
        EXPECT_EQ(net::getUrlFileName(c.text), c.fileName) << c.text;
        EXPECT_EQ(net::getUrlFileExtension(c.text), c.extension) << c.text;
    }
}

TEST(UrlText, FileUrlPaths) {
    struct Case {
        const char* text;
        const char* path;  // null: not a file URL
    };
    const Case cases[] = {
        {"file:///home/u/f.xml", "/home/u/f.xml"},
        {"file://home/u/f.xml", "/home/u/f.xml"},
        {"file:/home/u/f.xml", "/home/u/f.xml"},
        {"file:///C:/Feeds/f.xml", "C:/Feeds/f.xml"},
        {"file://C:\\Feeds\\f.xml", "C:\\Feeds\\f.xml"},
        {"file:/", "/"},
        {"file:///My%20Feeds/x", "/My%20Feeds/x"},  // nothing is decoded
        {"FILE:///home/u/f.xml", nullptr},          // the prefix is case-sensitive
        {"file:home", nullptr},
        {"http://h/", nullptr},
    };
    for (const Case& c : cases) {
        // The marker value makes a call that returns true without setting the path fail the
        // comparison below.
        std::string_view path = "unset";
        const bool isFile = net::getFileUrlPath(c.text, &path);
        EXPECT_EQ(isFile, c.path != nullptr) << c.text;
        // fileUrlToPath rewrites its argument in place, so it gets a copy of its own; text that is
        // no file URL must come back unchanged.
        std::string text = c.text;
        EXPECT_EQ(net::fileUrlToPath(text), isFile) << c.text;
        // A null expectation must not reach the comparisons, since comparing a string with a null
        // char pointer is undefined.
        if (c.path) {
            EXPECT_EQ(path, c.path) << c.text;
            EXPECT_EQ(text, c.path) << c.text;
        } else {
            EXPECT_EQ(text, c.text);
        }
    }
    // The output pointer is optional, for callers that only need the yes or no.
    EXPECT_TRUE(net::getFileUrlPath("file:///x", nullptr));
}

TEST(UrlText, SchemePrefix) {
    struct Case {
        const char* text;
        bool hasScheme;
    };
    // The prefix needs "://" after one to eleven letters, so "mailto:a@b" does not count, though
    // Url::parse accepts it. Url::appendAbsoluteLink looks up a base on disk only if it has no
    // such prefix.
    const Case cases[] = {
        {"http://h/", true},         {"HTTPS://h/", true},        {"abcdefghijk://x", true},  // 11 letters
        {"abcdefghijkl://x", false},                                                          // 12 letters
        {"mailto:a@b", false},       {"file:/x", false},          {"c:\\dir", false},        {"1http://h/", false},
        {"svn+ssh://h/", false},     {"/home/u/feed.xml", false}, {"http:/", false},         {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::hasUrlScheme(c.text), c.hasScheme) << c.text;
        EXPECT_EQ(net::hasNoUrlScheme(c.text), !c.hasScheme) << c.text;
    }
}

TEST(UrlText, RemoveTrailingSlashes) {
    struct Case {
        const char* text;
        const char* expected;
        bool removed;
    };
    // Both kinds of slash go, but only at the very end of the path: one that ends a query or
    // fragment stays. Text made only of slashes becomes empty and still reports a removal.
    const Case cases[] = {
        {"http://h/dir//", "http://h/dir", true},
        {"http://h/dir\\/", "http://h/dir", true},
        {"http://h/dir", "http://h/dir", false},
        {"http://h/dir?x=/", "http://h/dir?x=/", false},
        {"http://h/#/", "http://h/#/", false},
        {"//", "", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(net::removeTrailingSlashes(text), c.removed) << c.text;
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(UrlText, BaseDomain) {
    struct Case {
        const char* host;
        const char* expected;
    };
    // Two labels are kept, or three when the last has two letters: "news.bbc.co.uk" gives
    // "bbc.co.uk", but "feeds.example.de" also stays whole. A final dot adds an empty last label,
    // hence "c.".
    const Case cases[] = {
        {"a.b.c", "b.c"},
        {"a.b.cc.dd", "b.cc.dd"},
        {"b.cc.dd", "b.cc.dd"},
        {"www.example.com", "example.com"},
        {"news.bbc.co.uk", "bbc.co.uk"},
        {"feeds.example.de", "feeds.example.de"},
        {"example.com", "example.com"},
        {"localhost", "localhost"},
        {"", ""},
        {"a.b.c.", "c."},
    };
    for (const Case& c : cases) EXPECT_EQ(net::getBaseDomain(c.host), c.expected) << c.host;
}

TEST(UrlText, PasswordsAreMaskedForLogs) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"http://user:secret@h/p",
         "http://user:<??"
         "?>@h/p"},
        {"ftp://u:p:q@h",
         "ftp://u:<??"
         "?>@h"},
        {"http://user@h/p", "http://user@h/p"},
        {"http://h/p?a=b:c@d", "http://h/p?a=b:c@d"},
        {"not a url", "not a url"},
    };
    for (const Case& c : cases) EXPECT_EQ(net::urlTextForLog(c.text), c.expected) << c.text;
}
