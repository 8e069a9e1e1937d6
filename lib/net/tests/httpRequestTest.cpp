/*
 * Checks the HTTP and FTP request and response objects without any network: each test builds an
 * object in memory, changes it and compares its text dump or getters with exact strings. The dumps
 * go through string streams, and the rule they share is that passwords and credential headers
 * don't appear in them. Saved response headers go to an in-memory store, whose save counter shows
 * how often it was written.
 */
#include "net/httpRequest.h"

#include "config/store.h"
#include "misc/textRenderings.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string dumpOf(const net::HttpRequest& request, bool dumpData = false) {
    std::ostringstream os;
    request.dump(os, dumpData, "> ");
    return os.str();
}

}  // namespace

TEST(HttpRequestTest, PostDumpsTellTheBodyApart) {
    struct Case {
        std::unique_ptr<net::HttpPostRequest> request;
        std::string expectedLine;
    };
    // Filled by push_back because a braced list would copy its elements, and a Case holding a
    // unique_ptr can't be copied.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<net::HttpPostRequest>("http://h/p", nullptr), "> No post data.\n"});
    cases.push_back(
        {std::make_unique<net::HttpPostRequest>("http://h/p", std::vector<char>()), "> Empty post data.\n"});
    cases.push_back({net::HttpPostRequest::fromString("http://h/p", std::string(20, 'x')), "> Post data size: 20\n"});
    for (auto& c : cases) {
        const std::string text = dumpOf(*c.request);
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(text.rfind("> POST <http://h/p>\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.expectedLine), std::string::npos) << text;
    }
}

TEST(HttpRequestTest, DumpShowsHeadersInOrderButNeverCredentials) {
    net::HttpGetRequest request("http://h/feed");
    request.addHeader("X-A", "1");
    request.addHeader("X-A", "2");
    request.addHeader("Authorization", "Basic dXNlcjpwYXNz");
    request.addHeader("Cookie", "session=secret");
    std::ostringstream sink;
    request.setOutputStream(&sink);
    const std::string text = dumpOf(request);
    const std::string hidden = misc::unknownValueText();
    // Comparing the whole text also fixes the order: request line, stream line, then the headers
    // as added, with both X-A values kept.
    EXPECT_EQ(text, "> GET <http://h/feed>\n> Save stream: enabled\n> X-A: 1\n> X-A: 2\n> Authorization: " + hidden +
                        "\n> Cookie: " + hidden + "\n");
    ASSERT_EQ(request.headers().size(), 4u);
}

TEST(HttpRequestTest, RequestKeepsAPrivateCloneOfItsAuthentication) {
    net::HttpGetRequest request("http://h/");
    {
        // The inner scope destroys auth before the request is asked for it, so a request that kept
        // the bare pointer would read a dead object.
        net::HttpBasicAuth auth("user", "pass");
        request.setAuth(&auth);
    }
    ASSERT_NE(request.auth(), nullptr);
    EXPECT_EQ(request.auth()->authorizationValue(), "Basic dXNlcjpwYXNz");
    request.setAuth(nullptr);
    EXPECT_EQ(request.auth(), nullptr);
}

TEST(HttpResponseTest, HeaderMapKeepsTheFirstValue) {
    net::HttpResponse response("OK", 200);
    response.addHeader("Content-Type", "text/xml");
    response.addHeader("Content-Type", "text/html");
    std::string value;
    ASSERT_TRUE(response.getHeader("Content-Type", value));
    EXPECT_EQ(value, "text/xml");
    // Lookup is by exact spelling; a lower-case name finds nothing.
    EXPECT_FALSE(response.getHeader("content-type", value));
}

TEST(HttpResponseTest, RedirectUrlOnlyWhenSet) {
    net::HttpResponse response("Found", 302);
    net::Url url("untouched");
    // Starts as true, the opposite of what is set below, so the later false proves that the call
    // wrote it.
    bool permanent = true;
    EXPECT_FALSE(response.getRedirectUrl(&url, &permanent));
    EXPECT_EQ(url.toString(), "untouched");
    EXPECT_TRUE(permanent);
    response.setRedirectUrl(net::Url("http://h/new"), false);
    ASSERT_TRUE(response.getRedirectUrl(&url, &permanent));
    EXPECT_EQ(url.toString(), "http://h/new");
    EXPECT_FALSE(permanent);
    // Both outputs are optional: with null pointers the call only tells whether a redirect is set.
    EXPECT_TRUE(response.getRedirectUrl(nullptr, nullptr));
}

TEST(HttpResponseTest, DumpWritesStatusHeadersAndBodySize) {
    net::HttpResponse response("OK", 200);
    response.addHeader("Set-Cookie", "id=1");
    response.addHeader("ETag", "\"x\"");
    std::ostringstream empty;
    response.dump(empty, false, "");
    // ETag comes first although it was added second, because response headers are dumped in name
    // order; the cookie's value is masked.
    EXPECT_EQ(empty.str(),
              "200 OK\nETag: \"x\"\nSet-Cookie: " + std::string(misc::unknownValueText()) + "\nEmpty response data.\n");
    response.data().assign(5, 'a');
    std::ostringstream sized;
    response.dump(sized, false, "");
    EXPECT_NE(sized.str().find("Response data size: 5\n"), std::string::npos);
}

TEST(HttpResponseTest, SaveHeadersWritesThemInNameOrderWithOneSave) {
    config::MemoryStore store;
    net::HttpResponse response("OK", 200);
    response.addHeader("ETag", "\"abc\"");
    response.addHeader("Content-Type", "text/xml");
    const int savesBefore = store.saveCount();
    net::HttpResponse::saveHeaders(store, response, "HttpHeader_");
    EXPECT_EQ(store.getString("DownloadUrl Response", "HttpHeader_Content-Type", ""), "text/xml");
    EXPECT_EQ(store.getString("DownloadUrl Response", "HttpHeader_ETag", ""), "\"abc\"");
    std::vector<std::string> keys;
    store.getKeyNames("DownloadUrl Response", keys);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], "HttpHeader_Content-Type");
    // The difference from the count taken before allows at most one save for both headers, not one
    // a header.
    EXPECT_LE(store.saveCount() - savesBefore, 1);
}

TEST(FtpRequestTest, SummariesAndDumpNeverShowThePassword) {
    std::vector<char> sink;
    net::FtpGetRequest get("ftp://h/a.txt", "ann", "s3cret", sink);
    net::FtpPutRequest put("ftp://h/b.txt", "bob", "hunter2", std::vector<char>{'x'});
    EXPECT_EQ(get.summary(), "GET <ftp://h/a.txt>");
    EXPECT_EQ(put.summary(), "PUT <ftp://h/b.txt>");
    std::ostringstream os;
    get.dump(os, "");
    // The exact match leaves no room for a password line.
    EXPECT_EQ(os.str(), "- URL = <ftp://h/a.txt>\n- Account name = ann\n");
    std::ostringstream os2;
    put.dump(os2, "");
    EXPECT_EQ(os2.str().find("hunter2"), std::string::npos);
    EXPECT_EQ(put.data().size(), 1u);
}
