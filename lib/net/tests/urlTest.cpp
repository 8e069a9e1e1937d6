#include "net/url.h"

#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using net::Url;

namespace {

// Puts a process-wide switch back when a test has turned it.
class SwitchGuard {
public:
    SwitchGuard() : fix_(net::isFixProtocolRelativeUrlsDisabled()), auth_(net::isEmbeddedAuthDetailsCheckDisabled()) {}
    ~SwitchGuard() {
        net::setFixProtocolRelativeUrlsDisabled(fix_);
        net::setEmbeddedAuthDetailsCheckDisabled(auth_);
    }
    SwitchGuard(const SwitchGuard&) = delete;
    SwitchGuard& operator=(const SwitchGuard&) = delete;

private:
    bool fix_;
    bool auth_;
};

}  // namespace

TEST(Url, PartsOfParsedUrls) {
    struct Case {
        const char* text;
        int32_t scheme;
        const char* schemeName;
        const char* host;
        int32_t port;
        const char* path;
        const char* extra;
    };
    const Case cases[] = {
        {"http://example.com/feed.xml", net::SchemeHttp, "http", "example.com", 80, "/feed.xml", ""},
        {"http://h:8080/p/q.php?a=1&b=2#top", net::SchemeHttp, "http", "h", 8080, "/p/q.php", "?a=1&b=2#top"},
        {"https://Example.COM", net::SchemeHttps, "https", "Example.COM", 443, "", ""},
        {"HTTPS://h/x#f?g", net::SchemeHttps, "HTTPS", "h", 443, "/x", "#f?g"},
        {"http://h?x=1", net::SchemeHttp, "http", "h", 80, "", "?x=1"},
        {"http://h:/x", net::SchemeHttp, "http", "h", 80, "/x", ""},
        // Nothing is decoded.
        {"http://h/a%20b?q=%2F", net::SchemeHttp, "http", "h", 80, "/a%20b", "?q=%2F"},
        {"http://[::1]:8080/api", net::SchemeHttp, "http", "[::1]", 8080, "/api", ""},
        {"http://[::1]/api", net::SchemeHttp, "http", "[::1]", 80, "/api", ""},
        {"ftp://files.example.com/pub/a.mp3", net::SchemeFtp, "ftp", "files.example.com", 21, "/pub/a.mp3", ""},
        {"mailto:someone@example.com", net::SchemeMailto, "mailto", "", 0, "someone@example.com", ""},
        {"javascript:void(0)", net::SchemeJavascript, "javascript", "", 0, "void(0)", ""},
        {"feed://h/rss", net::SchemeUnknown, "feed", "h", 0, "/rss", ""},
        {"x-y.z+w:opaque", net::SchemeUnknown, "x-y.z+w", "", 0, "opaque", ""},
        // Local files: a POSIX path keeps its one leading slash, a Windows
        // drive path has none; "?" and "#" belong to the path.
        {"file:///home/u/feeds/f.xml", net::SchemeFile, "file", "", 0, "/home/u/feeds/f.xml", ""},
        {"file:///C:/Feeds/f.xml", net::SchemeFile, "file", "", 0, "C:/Feeds/f.xml", ""},
        {"FILE:///C:/Feeds/f.xml", net::SchemeFile, "file", "", 0, "C:/Feeds/f.xml", ""},
        {"file://C:\\Feeds\\f.xml", net::SchemeFile, "file", "", 0, "C:\\Feeds\\f.xml", ""},
        {"file://localhost/etc/f.xml", net::SchemeFile, "file", "", 0, "/etc/f.xml", ""},
        {"file:///home/u/a#1?.xml", net::SchemeFile, "file", "", 0, "/home/u/a#1?.xml", ""},
        {"file:///My%20Feeds/x", net::SchemeFile, "file", "", 0, "/My%20Feeds/x", ""},
        {"file:/home/u/f.xml", net::SchemeFile, "file", "", 0, "/home/u/f.xml", ""},
        {"file:/C:/f.xml", net::SchemeFile, "file", "", 0, "C:/f.xml", ""},
        {"file:localhost/home/f.xml", net::SchemeFile, "file", "", 0, "/home/f.xml", ""},
        // An "@" after the host is no credentials.
        {"http://h/p?mail=a@b.org", net::SchemeHttp, "http", "h", 80, "/p", "?mail=a@b.org"},
        {"http://h?mail=a@b.org", net::SchemeHttp, "http", "h", 80, "", "?mail=a@b.org"},
        {"http://h:8080/p@x", net::SchemeHttp, "http", "h", 8080, "/p@x", ""},
    };
    for (const Case& c : cases) {
        Url url(c.text);
        try {
            EXPECT_EQ(url.scheme(), c.scheme) << c.text;
            EXPECT_EQ(url.schemeName(), c.schemeName) << c.text;
            EXPECT_EQ(url.hostName(), c.host) << c.text;
            EXPECT_EQ(url.port(), c.port) << c.text;
            EXPECT_EQ(url.urlPath(), c.path) << c.text;
            EXPECT_EQ(url.extraInfo(), c.extra) << c.text;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
        EXPECT_EQ(url.toString(), c.text);  // the text is never changed
    }
}

TEST(Url, UnparsableTextThrowsOnEveryQuery) {
    const char* texts[] = {
        "",
        "img/a.png",
        "page.html?x=a:b",
        "/feeds/f.xml",
        "1http://h/",
        " http://h/",
        "http://",
        "http:/h/p",
        "http:h",
        "https://:443/",
        "http://h:99999/",
        "http://h:8o/",
        "http://[::1/",
        "http://[::1]x/",
        "http://a b/",
        "http://h/a\r\nHost: evil",
        "ftp:///x",
    };
    for (const char* text : texts) {
        Url url(text);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                url.hostName();
                ADD_FAILURE() << "parsed: " << text;
            } catch (const net::EmbeddedAuthDetailsError&) {
                ADD_FAILURE() << "credentials: " << text;
            } catch (const RuntimeError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("Can't parse URL: ", 0), 0u) << text << ": " << e.what();
            }
        }
        EXPECT_THROW(Url(text, true), RuntimeError) << text;
    }
    // A NUL inside the text is refused as well.
    EXPECT_THROW(Url(std::string("http://h/a\0b", 12), true), RuntimeError);
    EXPECT_THROW(Url(std::string("file:///a\0b", 11), true), RuntimeError);
}

TEST(Url, EmbeddedCredentialsAreRefused) {
    struct Case {
        const char* text;
        bool refused;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://user:secret@h/feed", true, "user", "secret"},
        {"http://user@h/feed", true, "user", ""},
        {"https://u:p@h", true, "u", "p"},
        {"http://@h/", true, "", ""},
        {"http://h:8080@evil.example/", true, "h", "8080"},
        {"http://h\\@evil.example/", true, "h\\", ""},
        // The scheme in capitals is examined too.
        {"HTTP://user:secret@h/", true, "user", "secret"},
        {"http://h:8080/path", false, "", ""},
        {"http://h/p?u=a@b", false, "", ""},
        {"http://h#a@b", false, "", ""},
        {"ftp://user:pw@h/f", false, "", ""},  // an FTP login is no web credential
    };
    for (const Case& c : cases) {
        std::string_view user = "unset";
        std::string_view password = "unset";
        EXPECT_EQ(Url::findEmbeddedAuthDetails(c.text, &user, &password), c.refused) << c.text;
        if (c.refused) {
            EXPECT_EQ(user, c.user) << c.text;
            EXPECT_EQ(password, c.password) << c.text;
            Url url(c.text);
            try {
                url.port();
                ADD_FAILURE() << "no refusal: " << c.text;
            } catch (const net::EmbeddedAuthDetailsError& e) {
                EXPECT_STREQ(e.what(), "URL's with embedded authentication details are insecure, and not supported.");
                EXPECT_EQ(e.url().find("secret"), std::string::npos) << e.url();
            }
            EXPECT_EQ(url.safeScheme(), net::SchemeHttp) << c.text;
        } else {
            EXPECT_NO_THROW(Url(c.text, true)) << c.text;
        }
    }
}

TEST(Url, CredentialsCheckCanBeSwitchedOff) {
    SwitchGuard guard;
    net::setEmbeddedAuthDetailsCheckDisabled(true);
    Url url("http://user:secret@h:81/p");
    EXPECT_EQ(url.hostName(), "h");
    EXPECT_EQ(url.port(), 81);
    EXPECT_EQ(url.urlPath(), "/p");
}

TEST(Url, SafeScheme) {
    struct Case {
        const char* text;
        int32_t scheme;
    };
    const Case cases[] = {
        {"http://{%APP-PLUGIN-SERVER%}/plugin/page.html", net::SchemeHttp},
        {"http://{%RIVNO-API%}/enclosures/open?x=1", net::SchemeHttp},
        {"https://h/", net::SchemeHttps},
        {"ftp://h/f", net::SchemeFtp},
        {"file:///home/u/f.xml", net::SchemeFile},
        {"mailto:a@b", net::SchemeMailto},
        {"http://u:p@h/", net::SchemeHttp},
        {"no scheme at all", net::SchemeUnknown},
        {"", net::SchemeUnknown},
        {"http://h:70000/", net::SchemeUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(Url(c.text).safeScheme(), c.scheme) << c.text;
}

TEST(Url, CopiesAndChangesParseAgain) {
    Url url("http://a.example/x#frag", true);
    EXPECT_EQ(url.hostName(), "a.example");
    Url copy(url);
    EXPECT_EQ(copy, url);
    url = Url("http://b.example/y");
    EXPECT_EQ(url.hostName(), "b.example");
    EXPECT_EQ(copy.hostName(), "a.example");
    EXPECT_EQ(copy.extraInfo(), "#frag");
    copy.removeFragment();
    EXPECT_EQ(copy.toString(), "http://a.example/x");
    EXPECT_EQ(copy.extraInfo(), "");
    Url noFragment("http://h/p");
    noFragment.removeFragment();
    EXPECT_EQ(noFragment.toString(), "http://h/p");
    copy.clear();
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_THROW(copy.scheme(), RuntimeError);

    EXPECT_EQ(Url::makeTrimmed(" \t http://h/ \n").toString(), "http://h/");
    EXPECT_NE(Url("http://h/"), Url("http://H/"));  // texts, not meanings
    EXPECT_LT(Url("http://a/"), Url("http://b/"));
    std::ostringstream os;
    os << Url("http://h/");
    EXPECT_EQ(os.str(), "<http://h/>");
}

TEST(Url, FromComponents) {
    struct Case {
        int32_t scheme;
        const char* host;
        int32_t port;
        const char* path;
        const char* extra;
        const char* expected;  // null: "Can't create URL"
    };
    const Case cases[] = {
        {net::SchemeHttp, "h", 80, "/p", "", "http://h/p"},
        {net::SchemeHttp, "h", 8080, "/p", "?q=1#f", "http://h:8080/p?q=1#f"},
        {net::SchemeHttp, "h", 0, "", "", "http://h"},
        {net::SchemeHttp, "h", 80, "p", "", "http://h/p"},
        {net::SchemeHttps, "h", 443, "/", "", "https://h/"},
        {net::SchemeHttps, "h", 80, "/", "", "https://h:80/"},
        {net::SchemeFtp, "h", 21, "/pub/f", "", "ftp://h/pub/f"},
        {net::SchemeHttp, "[::1]", 8080, "/x", "", "http://[::1]:8080/x"},
        {net::SchemeFile, "", 0, "/home/u/f.xml", "", "file:///home/u/f.xml"},
        {net::SchemeFile, "", 0, "C:/f.xml", "", "file:///C:/f.xml"},
        {net::SchemeMailto, "", 0, "a@b", "", "mailto:a@b"},
        {net::SchemeUnknown, "h", 80, "/p", "", nullptr},
        {42, "h", 80, "/p", "", nullptr},
        {net::SchemeHttp, "", 80, "/p", "", nullptr},
        {net::SchemeHttp, "h", 65536, "/p", "", nullptr},
        {net::SchemeHttp, "h", -1, "/p", "", nullptr},
        {net::SchemeHttp, "evil/x", 80, "/p", "", nullptr},
        {net::SchemeHttp, "u@h", 80, "/p", "", nullptr},
        {net::SchemeHttp, "h h", 80, "/p", "", nullptr},
        {net::SchemeHttp, "::1", 80, "/p", "", nullptr},
        {net::SchemeHttp, "h", 80, "/p\r\nX: y", "", nullptr},
    };
    for (const Case& c : cases) {
        try {
            const Url url = Url::fromComponents(c.scheme, c.host, c.port, c.path, c.extra);
            ASSERT_NE(c.expected, nullptr) << "built " << url.toString();
            EXPECT_EQ(url.toString(), c.expected);
            // What is built parses back into the same parts.
            EXPECT_EQ(url.scheme(), c.scheme) << c.expected;
            EXPECT_EQ(url.hostName(), c.host) << c.expected;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(c.expected, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("Can't create URL: ", 0), 0u) << e.what();
        }
    }
}

// The resolution of links found in feed items and pages against the URL of
// the document they came from.
TEST(Url, ToAbsoluteLinkTable) {
    struct Case {
        const char* link;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        // 1. protocol-relative: the base's https is kept, otherwise http
        {"//cdn.example/img/a.png", "http://h/feed.xml", "http://cdn.example/img/a.png"},
        {"//cdn.example/img/a.png", "https://h/feed.xml", "https://cdn.example/img/a.png"},
        {" //cdn.example/a.png ", "", "http://cdn.example/a.png"},
        // 2. data: links stay as they are
        {"data:image/png;base64,iVBORw0KGgo=", "http://h/", "data:image/png;base64,iVBORw0KGgo="},
        {"DATA:text/plain,x", "http://h/", "DATA:text/plain,x"},
        // 3a. a path on the same site: scheme, host and port of the base
        {"/p", "http://h:8080/d/", "http://h:8080/p"},
        {"/img/a.png?x=1", "https://h/dir/feed.xml", "https://h/img/a.png?x=1"},
        {"/a.png", "http://h:80/", "http://h/a.png"},
        {"/a.png", "ftp://h/pub/", "ftp://h/a.png"},
        // 3b. a base that does not parse: appended, one "/" between
        {"/img/a.png", "feeds/local", "feeds/local/img/a.png"},
        {"\\img\\a.png", "http://h/dir", "http://h/dir\\img\\a.png"},
        // 4. absolute web links stay as they are
        {"http://other.example/x", "https://h/", "http://other.example/x"},
        {"HTTPS://other.example/x", "http://h/", "HTTPS://other.example/x"},
        // 5. anything that parses as a URL stays; the rest is relative
        {"mailto:a@b.example", "http://h/", "mailto:a@b.example"},
        {"ftp://h/f.mp3", "http://h/", "ftp://h/f.mp3"},
        {"img/a.png", "http://h/dir", "http://h/dir/img/a.png"},
        {"img/a.png", "http://h/dir/", "http://h/dir/img/a.png"},
        // the whole base is used: a file name in it stays
        {"img/a.png", "http://h/dir/feed.xml", "http://h/dir/feed.xml/img/a.png"},
        {"  img/a.png\n", "http://h/dir/", "http://h/dir/img/a.png"},
        {"?page=2", "http://h/list", "http://h/list/?page=2"},
        // no base: nothing to be relative to
        {"img/a.png", "", "img/a.png"},
        {"", "http://h/dir/", "http://h/dir/"},
        // the joined text is trimmed as a whole
        {"", " http://h/dir/ ", "http://h/dir/"},
        {"a.png", "  http://h/d ", "http://h/d /a.png"},
        {"x", "   ", "/x"},
    };
    for (const Case& c : cases) {
        const Url base(c.base);
        const Url result = Url::toAbsoluteLink(c.link, base);
        EXPECT_EQ(result.toString(), c.expected) << "link '" << c.link << "' against '" << c.base << "'";
        // Appended behind other text, the same link and nothing else.
        std::string out = " before ";
        Url::appendAbsoluteLink(out, c.link, base);
        EXPECT_EQ(out, std::string(" before ") + c.expected) << "link '" << c.link << "' against '" << c.base << "'";
    }
}

TEST(Url, ToAbsoluteLinkSwitchesAndLocalFolders) {
    SwitchGuard guard;
    net::setFixProtocolRelativeUrlsDisabled(true);
    EXPECT_EQ(Url::toAbsoluteLink("//cdn.example/a.png", Url("http://h/")).toString(), "//cdn.example/a.png");

    // A base naming a local folder gets the link appended, also for "/".
    testing_support::TempDir dir;
    EXPECT_EQ(Url::toAbsoluteLink("/img/a.png", Url(dir.path())).toString(), dir.path() + "/img/a.png");
    EXPECT_EQ(Url::toAbsoluteLink("img/a.png", Url(dir.path() + "/")).toString(), dir.path() + "/img/a.png");
}

TEST(Url, DocumentUrlsLeadOnlyToTheWeb) {
    struct Case {
        const char* text;
        bool allowed;
    };
    const Case cases[] = {
        {"http://h/feed.xml", true},
        {"https://h:8443/x?y", true},
        {"HTTPS://h/", true},
        {"file:///etc/passwd", false},
        {"FILE:/etc/passwd", false},
        {"ftp://h/f.mp3", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"gopher://h/", false},
        {"feed://h/rss", false},
        {"/etc/passwd", false},
        {"img/a.png", false},
        {"", false},
        {"http://u:p@h/", false},
        {"http://{%RIVNO-API%}/enclosures/open", false},
        {"http://{%APP-PLUGIN-SERVER%}/p", false},
    };
    for (const Case& c : cases) {
        const Url url(c.text);
        EXPECT_EQ(url.isAllowedDocumentUrl(), c.allowed) << c.text;
        if (c.allowed)
            EXPECT_NO_THROW(url.checkAllowedDocumentUrl()) << c.text;
        else
            EXPECT_THROW(url.checkAllowedDocumentUrl(), RuntimeError) << c.text;
    }
    try {
        Url("file:///home/u/.ssh/id_rsa").checkAllowedDocumentUrl();
        ADD_FAILURE() << "no refusal";
    } catch (const net::DisallowedDocumentUrlError& e) {
        EXPECT_STREQ(e.what(),
                     "Refused a link or redirect from a document to a URL that is not http or https: "
                     "<file:///home/u/.ssh/id_rsa>");
    }
    try {
        Url("ftp://user:pw@h/f").checkAllowedDocumentUrl();
        ADD_FAILURE() << "no refusal";
    } catch (const net::DisallowedDocumentUrlError& e) {
        EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos) << e.what();
    }
    // A relative link is checked once resolved against its document.
    EXPECT_TRUE(Url::toAbsoluteLink("img/a.png", Url("https://h/dir/")).isAllowedDocumentUrl());
    EXPECT_FALSE(Url::toAbsoluteLink("file:///etc/passwd", Url("https://h/dir/")).isAllowedDocumentUrl());
}

// The answer for a text that has not been parsed yet must be the one its
// parts give once parsed: a scheme, separator, authority and tail of every
// odd kind put together, with the credentials check on and off.
TEST(Url, DocumentUrlCheckAgreesWithTheFullParse) {
    const auto parsedAnswer = [](const std::string& text) {
        std::string lower(text.substr(0, std::min<size_t>(text.size(), 40)));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto placeholder = [&](std::string_view prefix) {
            std::string p(prefix);
            for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return lower.starts_with(p);
        };
        if (placeholder(net::kAppPluginServerPrefix) || placeholder(net::kRivnoApiPrefix)) return false;
        try {
            const Url url(text, true);
            return (url.scheme() == net::SchemeHttp || url.scheme() == net::SchemeHttps) && !url.hostName().empty();
        } catch (...) {
            return false;
        }
    };
    const char* const schemes[] = {"http", "HTTP", "hTtPs", "https", "httpx", "ftp", "file", "FILE", "javascript",
                                   "data", "feed", "h ttp", "", " http", "http+s", "1http"};
    const char* const separators[] = {":", "://", ":/", ":///", ":\\\\", "//", ": //"};
    const char* const authorities[] = {"h",      "",          "u@h",          "u:p@h",       "@h",    "h:",
                                       "h:80",   "h:65535",   "h:65536",      "h:8a",        "[::1]", "[::1]:8080",
                                       "[::1]x", "[::1",      "h h",          "h]",          "h\\@evil",
                                       "{%RIVNO-API%}",       "{%APP-PLUGIN-SERVER%}",       "H.Example.COM:0"};
    const char* const tails[] = {"", "/", "/p?q#f", "?q", "#f", "\\x", "/a b", "/\n", "\t", "/@x", "?u@h"};
    SwitchGuard guard;
    size_t allowed = 0;
    for (bool authCheckOff : {false, true}) {
        net::setEmbeddedAuthDetailsCheckDisabled(authCheckOff);
        for (const char* scheme : schemes)
            for (const char* separator : separators)
                for (const char* authority : authorities)
                    for (const char* tail : tails) {
                        const std::string text = std::string(scheme) + separator + authority + tail;
                        const bool expected = parsedAnswer(text);
                        allowed += expected;
                        EXPECT_EQ(Url(text).isAllowedDocumentUrl(), expected) << text << " " << authCheckOff;
                        const Url parsed(text);
                        try {
                            parsed.parse();
                        } catch (...) {
                        }
                        EXPECT_EQ(parsed.isAllowedDocumentUrl(), expected) << text << " " << authCheckOff;
                    }
    }
    EXPECT_GT(allowed, 100u);  // the table reaches both answers
    for (const char* text : {"", " ", "http:", "http://", "https:///", "http:/\\h/", "HTTP://h", "http://h\0x",
                             "javascript:alert(1)", "data:text/html,x", "img/a.png", "//h/x", "http://%zz/",
                             "http://{%rivno-api%}/x", "http://h:/", "http://[::1]/"})
        EXPECT_EQ(Url(text).isAllowedDocumentUrl(), parsedAnswer(text)) << text;
    EXPECT_FALSE(Url(std::string("http://h/\0x", 10)).isAllowedDocumentUrl());
}

TEST(Url, HostQueries) {
    EXPECT_TRUE(Url("http://WWW.Example.com/a").isSameHost(Url("https://www.example.COM/b")));
    EXPECT_FALSE(Url("http://a.example/").isSameHost(Url("http://b.example/")));
    EXPECT_FALSE(Url("http://a.example/").isSameHost(Url("not a url")));
    EXPECT_FALSE(Url("http://u:p@a.example/").isSameHost(Url("http://a.example/")));

    std::string domain = "untouched";
    EXPECT_TRUE(Url("http://news.bbc.co.uk/rss").getBaseDomain(domain));
    EXPECT_EQ(domain, "bbc.co.uk");
    domain = "untouched";
    EXPECT_FALSE(Url("relative/path").getBaseDomain(domain));
    EXPECT_EQ(domain, "untouched");

    int32_t scheme = 99;
    int32_t port = 99;
    std::string host = "x";
    std::string path = "x";
    EXPECT_TRUE(net::crackUrl("  https://h:8443/p?q ", &scheme, &host, &port, &path));
    EXPECT_EQ(scheme, net::SchemeHttps);
    EXPECT_EQ(host, "h");
    EXPECT_EQ(port, 8443);
    EXPECT_EQ(path, "/p");
    EXPECT_TRUE(net::crackUrl("http://h/", nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(net::crackUrl("relative", &scheme, &host, &port, &path));
    EXPECT_EQ(scheme, -1);
    EXPECT_EQ(host, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(path, "");
}
