// The HTTP client against a scripted loopback server: server behaviour on
// one side, what the client makes of it on the other.

#include "gzipTestSupport.h"
#include "net/asyncHttp.h"
#include "net/asyncHttpPool.h"
#include "net/internetConn.h"
#include "platform/clock.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (g++ ships no header for it).
extern "C" {
// No header checks these two declarations against the sanitizer's runtime. With C linkage the
// linker matches names only, so a wrong parameter type here would still build and then misread its
// arguments. A return value other than 0 means that the hooks went in, which AllocationPeak keeps
// as installed().
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                              void (*onRelease)(const volatile void*));
// The release hook gets a pointer and no size, so the size is asked for here. It is the number of
// bytes the caller requested, the same number the allocation hook was given, so a block adds and
// subtracts equal amounts.
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
// Defined in sanitizer builds alone. AllocationPeak and the two tests that measure held memory are
// compiled under it; in other builds they do not exist, so a run without a sanitizer says nothing
// about memory.
#define RIVNO_TEST_ALLOCATION_HOOKS 1
#endif

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using testing_support::LoopbackHttpServer;
using Script = LoopbackHttpServer::Script;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

using net_test::le32;
using net_test::rawDeflate;

// A gzip member with a file name and a header CRC, as some servers send.
std::string gzipOf(const std::string& data) {
    // The length is given because the literal holds zero bytes; built from the pointer alone, the
    // string would end at the first of them.
    std::string header("\x1f\x8b\x08\x0a\0\0\0\0\0\x03", 10);
    // Nine bytes: the eight characters of the name and the zero that ends the name field. Without
    // that zero a decoder would read on into the CRC and the deflate data in search of the name's
    // end.
    header += std::string("feed.xml\0", 9);
    // Taken over the header and name before the CRC's own two bytes are added. Gzip keeps the low
    // 16 bits, low byte first. The whole header is then 10 + 9 + 2 = 21 bytes, and the tests that
    // damage a byte by its offset count on that.
    const uint32_t headerCrc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), header.size());
    header += static_cast<char>(headerCrc & 0xFF);
    header += static_cast<char>((headerCrc >> 8) & 0xFF);
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    // The trailer is the CRC of the plain data and then its length, four bytes each, low byte
    // first. Counted from the end, the CRC lies at size-8 to size-5 and the length at size-4 to
    // size-1; the tests below flip bytes at size-6 and size-4.
    return header + rawDeflate(data) + le32(crc) + le32(static_cast<uint32_t>(data.size()));
}

// A body as the server sends it and what the client makes of it.
struct BodyCase {
    // Names the row in failure messages only.
    const char* name;
    // The Content-Encoding value to send; an empty one means that the reply has no such header at
    // all.
    std::string encoding;
    std::string body;
    // Compared only when expectedError is empty, so the failing rows leave it blank.
    std::string expectedBody;
    // The whole message, compared for equality; empty means that the request must succeed.
    std::string expectedError;
};

// What one request came to: a response, or the text of the exception. run() fills one of the two,
// so a null response goes with a failure, and tests check it before they read the status or the
// headers.
struct Outcome {
    std::unique_ptr<net::HttpResponse> response;
    std::string error;
    // Gives an empty string both for an empty body and for no response. A test that has to tell
    // the two apart looks at response or error as well.
    std::string body() const { return response ? std::string(response->data().begin(), response->data().end()) : ""; }
};

// Turns a thrown error into text, so that a table row can hold a failure beside a success. Only
// exceptions derived from std::exception are caught; another type would leave the test. The
// callback and its context go to sendHttpRequest as they are.
Outcome run(net::InternetConn& conn, net::HttpRequest& request, net::ProgressCallback callback = nullptr,
            void* context = nullptr) {
    Outcome outcome;
    try {
        outcome.response = conn.sendHttpRequest(request, callback, context);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// One GET on a connection object of its own, so that rows share no InternetConn. The connection
// and the request are gone when this returns, while the response lives on in the Outcome. The flag
// chooses between the direct transfer and the one through the pool.
Outcome get(const std::string& url, bool async) {
    net::InternetConn conn;
    conn.open(async);
    net::HttpGetRequest request(url);
    return run(conn, request);
}

// The client's settings, shutdown event, retry count, proxy credentials and loopback check are
// process-wide. The fixture puts them back after each test, so that tests may change them freely
// and run in whatever order.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = net::getNetSettings(); }
    // Runs after a failed ASSERT too, since that leaves only the test's body. This matters for the
    // pointers: tests hand the client the address of a local event or of local proxy credentials,
    // and the address must not stay registered for the next test.
    void TearDown() override {
        net::setNetSettings(saved_);
        net::AsyncHttp::setShutdownEvent(nullptr);
        // A fixed number and not a saved one. Should the shipped number of retries change, this
        // line has to follow, or tests would see a different count depending on what ran before
        // them.
        net::AsyncHttp::setDefaultMaxAutoRetries(2);
        net::setProxyAuth(nullptr);
        net::internal::setLoopbackCheck(nullptr);
    }
    // Short limits, so that misbehaving servers are found out quickly.
    static void useShortTimeouts() {
        // Reads the settings, changes three and writes them all back, so that what the test set
        // before stays. After 400 ms without data, or 1500 ms in total, a transfer gives up.
        net::NetSettings s = net::getNetSettings();
        s.receiveTimeout = 400;
        s.connectTimeout = 1000;
        s.transferTimeout = 1500;
        net::setNetSettings(s);
    }

private:
    // Taken anew for each test, as the test framework builds a new fixture object for each.
    net::NetSettings saved_;
};

}  // namespace

// Each row runs against its own server, directly and through the pool. Together the rows fix the
// rule that a lone gzip, in capitals or not, is decoded, while x-gzip and a list of codings are
// handed over as they came. A damaged gzip body is an error and never a partial body.
TEST_F(HttpClientTest, BodiesAndTheirCodings) {
    const std::string doc = "<rss version=\"2.0\"><channel><title>T</title></channel></rss>";
    // gzipOf's header is 21 bytes long, so offset 25 is the fifth byte of the deflate data. The
    // header stays valid, and the failure has to come from the decoder.
    std::string corrupt = gzipOf(doc);
    corrupt[25] ^= 0x5A;
    std::string badCrc = gzipOf(doc);
    // Six bytes from the end is the third byte of the CRC. The deflate data and the length stay
    // right, so only a client that checks the CRC notices. The rc=-3 expected for it is zlib's
    // code for bad data.
    badCrc[badCrc.size() - 6] ^= 1;
    // Thirty bytes are the 21 of the header and 9 of the deflate data, with no trailer. The
    // decoder runs out of input, for which zlib's code is -5, not the -3 of damaged data.
    const std::string truncated = gzipOf(doc).substr(0, 30);
    std::string badMethod = gzipOf(doc);
    // The third byte of a gzip header is the compression method, named CM in the expected message;
    // deflate is 8.
    badMethod[2] = 7;
    // Two rows sit on the edges of header parsing. Nine bytes are one less than the fixed part of
    // a gzip header. The last row has 10 + 5 = 15 bytes: a complete header with a name and nothing
    // behind it.
    const std::vector<BodyCase> cases = {
        {"gzip with name and header CRC", "gzip", gzipOf(doc), doc, ""},
        {"coding name in capitals", "GZIP", gzipOf(doc), doc, ""},
        {"x-gzip is not ours to decode", "x-gzip", gzipOf(doc), gzipOf(doc), ""},
        {"two codings are not decoded", "gzip, br", gzipOf(doc), gzipOf(doc), ""},
        {"no coding", "", doc, doc, ""},
        {"nine bytes", "gzip", gzipOf(doc).substr(0, 9), "", "Invalid compressed HTTP response header."},
        {"no magic", "gzip", "PK" + gzipOf(doc).substr(2), "",
         "Missing magic ID in the compressed HTTP response header."},
        {"not deflate", "gzip", badMethod, "", "Invalid CM in the compressed HTTP response header."},
        {"corrupt deflate data", "gzip", corrupt, "", "Gzip decompression failure: rc=-3"},
        {"wrong CRC in the trailer", "gzip", badCrc, "", "Gzip decompression failure: rc=-3"},
        {"cut short", "gzip", truncated, "", "Gzip decompression failure: rc=-5"},
        {"header ends after the name", "gzip", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03name\0", 15), "",
         "Invalid compressed HTTP response header."},
    };
    for (const BodyCase& c : cases) {
        // The handler refers to the row and does not copy it. That holds because the server is
        // made inside the loop and is gone before the next row begins.
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
            Headers headers;
            if (!c.encoding.empty()) headers.emplace_back("Content-Encoding", c.encoding);
            return LoopbackHttpServer::reply(200, "OK", c.body, headers);
        });
        for (bool async : {false, true}) {
            const Outcome outcome = get(server.url("/feed"), async);
            EXPECT_EQ(outcome.error, c.expectedError) << c.name << " async=" << async;
            if (c.expectedError.empty()) {
                ASSERT_TRUE(outcome.response) << c.name;
                EXPECT_EQ(outcome.body(), c.expectedBody) << c.name;
            }
        }
        // Stops here if nothing arrived, since the next line indexes the first request. That line
        // then shows that gzip is asked for whatever the server goes on to send.
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests()[0].header("Accept-Encoding"), "gzip") << c.name;
    }
}

// Coded bodies are decoded away from the thread that asks, one after the
// other on the same decoding thread: a large body, a failed one or one
// over the limit must leave nothing there that reaches the next body.
TEST_F(HttpClientTest, BodiesInTurnDecodeAsEachAlone) {
    // The limit of 4 MB lies between the large body of a little over 2 MB, which must pass, and
    // the 5 MB one, which must be refused.
    net::NetSettings s = net::getNetSettings();
    s.maxDecompressedSize = 4 << 20;
    net::setNetSettings(s);
    std::string large;
    // The text between the tags grows from 0 to 299 characters and changes its letter from item to
    // item, so that the body does not shrink to almost nothing when compressed, as one repeated
    // byte would.
    for (int i = 0; large.size() < (2u << 20); ++i)
        large += "<item><title>Item " + std::to_string(i) + "</title><description>&lt;p&gt;" +
                 std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26)) + "&lt;/p&gt;</description></item>\n";
    const std::string small = "<rss version=\"2.0\"><channel><title>T</title></channel></rss>";
    std::string corrupt = gzipOf(large);
    // A byte in the middle, so that decoding is well under way when it meets the damage. What it
    // has produced by then must not turn up in the small body that follows.
    corrupt[corrupt.size() / 2] ^= 0x5A;
    // A trailer whose length is wrong sends the body to the streaming decoder.
    std::string wrongLength = gzipOf(small);
    // The lowest byte of the stored length. The small document has 60 bytes, and with the bit
    // flipped the trailer says 61, while the CRC before it stays right.
    wrongLength[wrongLength.size() - 4] ^= 1;
    // The order of the rows is what is tested: large, cut, corrupt and oversized bodies come
    // before ones that must decode cleanly. Sorting the rows or dropping the small ones between
    // them would take the point away.
    const std::vector<BodyCase> cases = {
        {"large gzip", "gzip", gzipOf(large), large, ""},
        {"small gzip after it", "gzip", gzipOf(small), small, ""},
        {"large gzip cut midway", "gzip", gzipOf(large).substr(0, gzipOf(large).size() / 2), "",
         "Gzip decompression failure: rc=-5"},
        {"small plain", "", small, small, ""},
        {"large gzip corrupt midway", "gzip", corrupt, "", "Gzip decompression failure: rc=-3"},
        {"small gzip again", "gzip", gzipOf(small), small, ""},
        {"over the limit", "gzip", gzipOf(std::string(5 << 20, 'x')), "",
         "The decompressed HTTP response exceeds the limit of 4194304 bytes."},
        {"trailer with a wrong length", "gzip", wrongLength, "", "Gzip decompression failure: rc=-3"},
        {"large plain", "", large, large, ""},
        {"small gzip last", "gzip", gzipOf(small), small, ""},
    };
    // One server answers for the whole table, and the path is the row's index: "/3" gives row 3.
    // An index past the end throws from at() and is not read out of bounds.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
        const BodyCase& c = cases.at(std::stoul(request.target.substr(1)));
        Headers headers;
        if (!c.encoding.empty()) headers.emplace_back("Content-Encoding", c.encoding);
        return LoopbackHttpServer::reply(200, "OK", c.body, headers);
    });
    for (bool async : {false, true})
        for (size_t i = 0; i < cases.size(); ++i) {
            const Outcome outcome = get(server.url("/" + std::to_string(i)), async);
            EXPECT_EQ(outcome.error, cases[i].expectedError) << cases[i].name << " async=" << async;
            if (cases[i].expectedError.empty()) {
                ASSERT_TRUE(outcome.response) << cases[i].name;
                EXPECT_EQ(outcome.body(), cases[i].expectedBody) << cases[i].name << " async=" << async;
            }
        }
}

// The limit has to act on the decoded size while decoding. Here 16 MB of zeros come out of a small
// body, and the transfer must end at 1 MB with the limit named in the message.
TEST_F(HttpClientTest, GzipBombsStopAtTheLimit) {
    net::NetSettings s = net::getNetSettings();
    s.maxDecompressedSize = 1 << 20;
    net::setNetSettings(s);
    const std::string bomb = gzipOf(std::string(16 << 20, '\0'));
    // A check of the test's own input. Only a body that is small on the wire shows that the
    // decoded size was counted, since the size received is then far below the limit.
    ASSERT_LT(bomb.size(), 100000u);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", bomb, {{"Content-Encoding", "gzip"}});
    });
    EXPECT_EQ(get(server.url("/bomb"), false).error,
              "The decompressed HTTP response exceeds the limit of 1048576 bytes.");
}

// A body that goes to a stream is not decoded. The request therefore names no coding it accepts,
// and a server that sends gzip all the same has its bytes written out unchanged.
TEST_F(HttpClientTest, OutputStreamGetsTheRawBodyAndNoAcceptEncoding) {
    const std::string compressed = gzipOf("hello");
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", compressed, {{"Content-Encoding", "gzip"}});
    });
    net::InternetConn conn;
    conn.open(false);
    std::ostringstream out;
    conn.downloadToStream(server.url("/x"), out);
    EXPECT_EQ(out.str(), compressed);
    EXPECT_FALSE(server.requests().at(0).hasHeader("Accept-Encoding"));
}

// The download operations accept 200 and turn the other statuses here into an error with the code
// and the server's own reason phrase, as "Kaputt Today" shows. sendHttpRequest returns a response
// for the same statuses and leaves the judgement to its caller.
TEST_F(HttpClientTest, StatusCodesOfTheDownloadOperations) {
    struct Case {
        int code;
        std::string reason;
        std::string expectedError;
    };
    const std::vector<Case> cases = {
        {200, "OK", ""},
        {304, "Not Modified", "Download failed: 304 Not Modified"},
        {404, "Not Found", "Download failed: 404 Not Found"},
        {500, "Kaputt Today", "Download failed: 500 Kaputt Today"},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
            // A 304 has no body in HTTP, so none is sent with it.
            return LoopbackHttpServer::reply(c.code, c.reason, c.code == 304 ? "" : "body");
        });
        net::InternetConn conn;
        conn.open(false);
        // Filled beforehand, to show both outcomes: a successful download replaces the contents,
        // so "old" is gone, and a failed one leaves the caller's buffer as it was.
        std::vector<char> buffer{'o', 'l', 'd'};
        std::string error;
        try {
            conn.downloadToBuffer(server.url("/d"), buffer);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.expectedError);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.expectedError.empty() ? "body" : "old");
        std::ostringstream out;
        error.clear();
        try {
            conn.downloadToStream(server.url("/d"), out);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.expectedError);
        // sendHttpRequest hands over any status.
        net::HttpGetRequest request(server.url("/d"));
        const Outcome outcome = run(conn, request);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode(), c.code);
        EXPECT_EQ(outcome.response->statusText(), c.reason);
    }
}

// A response keeps chosen headers and not everything that was sent. Retry-After is kept here with
// a 429, and the caching headers with a 200. A further header has to be asked for on the request
// before it is sent.
TEST_F(HttpClientTest, ResponseHeadersThatAreKept) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/busy")
            return LoopbackHttpServer::reply(429, "Too Many Requests", "", {{"Retry-After", "120"}});
        // "etag" is sent in small letters and expected back as "ETag": names are matched without
        // regard to case and stored under the client's own spelling. X-Other is neither known nor
        // asked for, and so it is missing from the expected map.
        return LoopbackHttpServer::reply(200, "OK", "x",
                                         {{"etag", "\"v1\""},
                                          {"Last-Modified", "Sat, 07 Sep 2002 00:00:01 GMT"},
                                          {"Cache-Control", "max-age=60"},
                                          {"Content-Type", "application/rss+xml"},
                                          {"X-Other", "dropped"}});
    });
    net::InternetConn conn;
    conn.open(true);
    net::HttpGetRequest busy(server.url("/busy"));
    Outcome outcome = run(conn, busy);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 429);
    EXPECT_EQ(outcome.response->headers(), (std::map<std::string, std::string>{{"Retry-After", "120"}}));

    net::HttpGetRequest ok(server.url("/ok"));
    // Adds Content-Type for this one request, which is why it appears in the map that is compared
    // below.
    ok.addResponseHeaderQuery(net::kQueryContentType, "Content-Type");
    outcome = run(conn, ok);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->headers(), (std::map<std::string, std::string>{
                                               {"Cache-Control", "max-age=60"},
                                               {"Content-Type", "application/rss+xml"},
                                               {"ETag", "\"v1\""},
                                               {"Last-Modified", "Sat, 07 Sep 2002 00:00:01 GMT"},
                                           }));
}

TEST_F(HttpClientTest, RedirectsAreFollowedByTheClient) {
    // Each path names its answer: "r<code>-<next>" redirects there.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        // The path is a small program. For "/r301-/r302-/end", characters 2 to 4 give 301 and the
        // text from 6 on gives the Location "/r302-/end", which the server reads again in the same
        // way. "/r308-end" gives the relative address "end", which the client must resolve to
        // "/end".
        const std::string& t = r.target;
        if (t.rfind("/r", 0) == 0) {
            const int code = std::stoi(t.substr(2, 3));
            return LoopbackHttpServer::reply(code, "Moved", "", {{"Location", t.substr(6)}});
        }
        if (t == "/nolocation") return LoopbackHttpServer::reply(301, "Moved Permanently", "");
        if (t.rfind("/loop", 0) == 0) {
            // The number goes up with each hop, so no address comes twice. Only a count of the
            // redirects can end this loop; a search for an address already visited would not.
            const int n = std::stoi(t.substr(5));
            return LoopbackHttpServer::reply(302, "Found", "", {{"Location", "/loop" + std::to_string(n + 1)}});
        }
        return LoopbackHttpServer::reply(200, "OK", "final:" + t);
    });
    const std::string base = server.url("");
    struct Case {
        std::string path;
        int expectedStatus;
        std::string expectedBody;
        std::string expectedRedirect;  // empty: none
        // A chain that starts with 301 and goes on with 302 is expected to be permanent, one of
        // 302 and 307 is not. A single 308 is permanent and a single 307 is not.
        bool expectedPermanent;
        std::string expectedError;
    };
    // The "/nolocation" row is a 301 without an address: it is no error, and the answer itself is
    // handed over with no redirect recorded. The last two rows keep a web server from sending the
    // client to a local file or to another protocol.
    const std::vector<Case> cases = {
        {"/r301-/r302-/end", 200, "final:/end", base + "/end", true, ""},
        {"/r302-/r307-/end", 200, "final:/end", base + "/end", false, ""},
        {"/r308-end", 200, "final:/end", base + "/end", true, ""},
        {"/r307-" + base + "/abs", 200, "final:/abs", base + "/abs", false, ""},
        {"/nolocation", 301, "", "", false, ""},
        {"/loop1", 0, "", "", false, "Too many redirects."},
        {"/r302-file:///etc/passwd", 0, "", "", false, "not http or https"},
        {"/r302-ftp://127.0.0.1/x", 0, "", "", false, "not http or https"},
    };
    for (bool async : {false, true}) {
        for (const Case& c : cases) {
            const Outcome outcome = get(base + c.path, async);
            // Failing rows compare a part of the message and go no further, as they have no
            // response to look at.
            if (!c.expectedError.empty()) {
                EXPECT_NE(outcome.error.find(c.expectedError), std::string::npos) << c.path << ": " << outcome.error;
                continue;
            }
            ASSERT_TRUE(outcome.response) << c.path << ": " << outcome.error;
            EXPECT_EQ(outcome.response->statusCode(), c.expectedStatus) << c.path;
            EXPECT_EQ(outcome.body(), c.expectedBody) << c.path;
            net::Url target;
            bool permanent = false;
            // getRedirectUrl tells by its result whether there was a redirect; the two outputs are
            // read only for rows that expect one.
            EXPECT_EQ(outcome.response->getRedirectUrl(&target, &permanent), !c.expectedRedirect.empty()) << c.path;
            if (!c.expectedRedirect.empty()) {
                EXPECT_EQ(target.toString(), c.expectedRedirect) << c.path;
                EXPECT_EQ(permanent, c.expectedPermanent) << c.path;
            }
        }
    }
    // Five redirects are followed, the sixth is one too many.
    size_t before = server.requestCount();
    EXPECT_EQ(get(base + "/loop1", false).error, "Too many redirects.");
    // The requests are "/loop1" to "/loop6". The answers to the first five are followed, and the
    // sixth answer asks for one more redirect, which is refused before a seventh request goes out.
    EXPECT_EQ(server.requestCount() - before, 6u);
    before = server.requestCount();
    const Outcome five = get(base + "/r302-/r302-/r302-/r302-/r302-/end", false);
    EXPECT_EQ(five.body(), "final:/end");
}

// A redirect to another server must not carry what was meant for the first one. The two servers
// differ only in their port, so the port counts as part of the server's identity.
TEST_F(HttpClientTest, CredentialsStayWithTheirServer) {
    LoopbackHttpServer other(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::reply(200, "OK", "b"); });
    // The handler uses the other server's address, so that server is declared first and outlives
    // this one.
    LoopbackHttpServer origin([&](const LoopbackHttpServer::Request& r) {
        if (r.target == "/away")
            return LoopbackHttpServer::reply(302, "Found", "", {{"Location", other.url("/there")}});
        if (r.target == "/here") return LoopbackHttpServer::reply(302, "Found", "", {{"Location", "/final"}});
        return LoopbackHttpServer::reply(200, "OK", "a");
    });
    net::HttpBasicAuth auth("user", "pass");
    net::HttpBasicAuth proxy("proxyUser", "proxyPass");
    // Set although no proxy is in use: the credentials must then stay at home, which the loop over
    // the origin's requests checks.
    net::setProxyAuth(&proxy);
    net::InternetConn conn;
    conn.open(false);
    for (const char* path : {"/away", "/here"}) {
        net::HttpGetRequest request(origin.url(path));
        request.setAuth(&auth);
        request.addHeader("Cookie", "session=s3cret");
        const Outcome outcome = run(conn, request);
        ASSERT_TRUE(outcome.response) << outcome.error;
    }
    const auto originRequests = origin.requests();
    // "/away", "/here" and "/final". The fourth request, "/there", went to the other server and is
    // looked at separately.
    ASSERT_EQ(originRequests.size(), 3u);
    for (const auto& r : originRequests) {
        EXPECT_EQ(r.header("Authorization"), "Basic dXNlcjpwYXNz") << r.target;
        EXPECT_EQ(r.header("Cookie"), "session=s3cret") << r.target;
        EXPECT_FALSE(r.hasHeader("Proxy-Authorization")) << r.target;
    }
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    EXPECT_FALSE(other.requests()[0].hasHeader("Cookie"));
    // A header the caller set itself goes no further than the request's own.
    net::HttpGetRequest manual(origin.url("/away"));
    // Written in small letters on purpose: the client has to recognise these names in any spelling
    // when it drops them for another server. The first server still receives both, as the caller
    // asked for them there.
    manual.addHeader("authorization", "Bearer t0ken");
    manual.addHeader("proxy-authorization", "Basic cDpx");
    ASSERT_TRUE(run(conn, manual).response);
    ASSERT_EQ(other.requests().size(), 2u);
    EXPECT_FALSE(other.requests()[1].hasHeader("Authorization"));
    EXPECT_FALSE(other.requests()[1].hasHeader("Proxy-Authorization"));
    EXPECT_EQ(origin.requests().back().header("Authorization"), "Bearer t0ken");
    EXPECT_EQ(origin.requests().back().header("Proxy-Authorization"), "Basic cDpx");
}

// After a 303 the form's result is fetched with GET and without the body; a 307 repeats the method
// and the body as they were. The server echoes both, so "GET:" and "POST:a=1" show which was done.
TEST_F(HttpClientTest, SeeOtherAfterPostFetchesWithGet) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/form") return LoopbackHttpServer::reply(303, "See Other", "", {{"Location", "/result"}});
        if (r.target == "/keep")
            return LoopbackHttpServer::reply(307, "Temporary Redirect", "", {{"Location", "/result"}});
        return LoopbackHttpServer::reply(200, "OK", r.method + ":" + r.body);
    });
    net::InternetConn conn;
    conn.open(false);
    auto seeOther = net::HttpPostRequest::fromString(server.url("/form"), "a=1");
    EXPECT_EQ(run(conn, *seeOther).body(), "GET:");
    auto keep = net::HttpPostRequest::fromString(server.url("/keep"), "a=1");
    EXPECT_EQ(run(conn, *keep).body(), "POST:a=1");
    // A POST without data still announces a length of 0, so that the server does not wait for a
    // body or refuse the request for lack of a length.
    net::HttpPostRequest empty(server.url("/plain"), std::vector<char>());
    EXPECT_EQ(run(conn, empty).body(), "POST:");
    EXPECT_EQ(server.requests().back().header("Content-Length"), "0");
}

// An address without a scheme is taken as a local path and must name a file: a directory gives the
// same error as a missing path. A file address with nothing behind it has a message of its own.
TEST_F(HttpClientTest, LocalFilesAndOtherSchemes) {
    testing_support::TempDir dir;
    const std::string file = dir.write("feed.xml", "<rss/>");
    LoopbackHttpServer server(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::reply(200, "OK", ""); });
    struct Case {
        std::string url;
        std::string expectedBody;
        std::string expectedError;
    };
    const std::vector<Case> cases = {
        {file, "<rss/>", ""},
        {"file://" + file, "<rss/>", ""},
        {"file:///nonexistent/x.xml", "", "Can't open file: /nonexistent/x.xml"},
        {"nonexistent", "", "Can't find file: <nonexistent>"},
        {dir.path(), "", "Can't find file: <" + dir.path() + ">"},
        {"gopher://h/", "", "Invalid protocol: gopher"},
        {"http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/", "",
         "URL's with embedded authentication details are insecure, and not supported."},
        {"HTTP://u@127.0.0.1:" + std::to_string(server.port()) + "/", "",
         "URL's with embedded authentication details are insecure, and not supported."},
    };
    for (const Case& c : cases) {
        const Outcome outcome = get(c.url, false);
        EXPECT_EQ(outcome.error, c.expectedError) << c.url;
        if (c.expectedError.empty()) {
            EXPECT_EQ(outcome.body(), c.expectedBody) << c.url;
        }
    }
    // The two addresses with a user name are refused before a connection is made, so the server
    // must have seen nothing.
    EXPECT_EQ(server.requestCount(), 0u);
}

namespace {

// What recordProgress collects for one transfer, together with its orders: when to cancel, and
// which event to set. Tests pass its address as the callback's context, so it has to live until
// the request has returned.
struct ProgressLog {
    // The texts of the reports other than range reports, in the order they came.
    std::vector<std::string> messages;
    int ranges = 0;
    // Compared with "greater than": 0 cancels at the first report of data, 1 at the second, and -1
    // never does.
    int cancelAfterData = -1;  // cancel once this many data reports came
    int dataReports = 0;
    // Set at each report of data when it is not null. A test uses it to announce the shutdown
    // while a transfer is surely under way.
    platform::Event* setOnData = nullptr;
};

// A report counts as data when it is a range report or its text starts with "Received "; the
// second form is what a response without a length gives. The cancel flag is only ever raised here,
// so a report that wants no cancel leaves it as the client passed it.
void recordProgress(const CProgress* progress, const void*, void* context, bool* cancel) {
    auto* log = static_cast<ProgressLog*>(context);
    const bool isData = dynamic_cast<const CRangeProgress*>(progress) || progress->message().rfind("Received ", 0) == 0;
    if (dynamic_cast<const CRangeProgress*>(progress))
        ++log->ranges;
    else
        log->messages.push_back(progress->message());
    if (isData) {
        ++log->dataReports;
        if (log->setOnData) log->setOnData->set();
        if (log->cancelAfterData >= 0 && log->dataReports > log->cancelAfterData) *cancel = true;
    }
}

// Matches the start of a message, since the rest may hold sizes that vary.
bool contains(const std::vector<std::string>& texts, const std::string& prefix) {
    for (const auto& t : texts)
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

// Three ways for a transfer to end, each tried directly and through the pool: the server closes,
// the callback cancels, or the process shuts down. The slow answer pauses after 1000 of 20000
// bytes, so that the last two happen inside a body.
TEST_F(HttpClientTest, ProgressCancelAndShutdown) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/nolength")
            return Script{LoopbackHttpServer::send("HTTP/1.0 200 OK\r\n\r\nbody-without-length")};
        // A length that is no number is refused rather than guessed at.
        if (r.target == "/badlength")
            return Script{LoopbackHttpServer::send("HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nbody")};
        // Part of the body, then a long pause.
        return Script{
            LoopbackHttpServer::send("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n" + std::string(1000, 'x')),
            LoopbackHttpServer::delay(3000), LoopbackHttpServer::send(std::string(19000, 'y'))};
    });
    for (bool async : {false, true}) {
        net::InternetConn conn;
        conn.open(async);
        {
            ProgressLog log;
            net::HttpGetRequest request(server.url("/nolength"));
            const Outcome outcome = run(conn, request, recordProgress, &log);
            EXPECT_EQ(outcome.body(), "body-without-length") << outcome.error;
            EXPECT_TRUE(contains(log.messages, "Connecting to \"127.0.0.1\"..."));
            // Without a Content-Length the total is unknown and the "Downloading " message does
            // not appear; the progress comes as "Received " alone. The slow answer below has a
            // length and gets that message.
            EXPECT_FALSE(contains(log.messages, "Downloading "));
            EXPECT_TRUE(contains(log.messages, "Received "));
            net::HttpGetRequest bad(server.url("/badlength"));
            EXPECT_EQ(run(conn, bad).error, "Invalid Content-Length: value");
        }
        {
            ProgressLog log;
            log.cancelAfterData = 0;
            net::HttpGetRequest request(server.url("/slow"));
            const int64_t start = platform::monotonicNanos();
            EXPECT_EQ(run(conn, request, recordProgress, &log).error, "The download was cancelled.");
            // The server pauses for 3 seconds before it sends the rest. Ending in under 2.5
            // seconds proves that the cancel took effect during the pause and did not wait for
            // more data.
            EXPECT_LT(platform::monotonicNanos() - start, 2'500'000'000);
            EXPECT_TRUE(contains(log.messages, "Downloading "));
        }
        {
            platform::Event stop;
            net::AsyncHttp::setShutdownEvent(&stop);
            ProgressLog log;
            // The first data report sets the shutdown event, so the transfer sees it while the
            // body is still incomplete.
            log.setOnData = &stop;
            net::HttpGetRequest request(server.url("/slow"));
            EXPECT_EQ(run(conn, request, recordProgress, &log).error, "Shutting down.");
            // Taken back before the event goes out of scope at the end of this block; the client
            // holds only its address.
            net::AsyncHttp::setShutdownEvent(nullptr);
        }
    }
}

// A reset connection is a failure worth another try, but sendHttpRequest tries again only through
// the pool. With 2 retries the pool makes 1 + 2 = 3 attempts and with 0 just one; the direct path
// makes one even though 2 are allowed.
TEST_F(HttpClientTest, RetryableFailuresAreRetriedInThePool) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) { return Script{LoopbackHttpServer::reset()}; });
    struct Case {
        bool async;
        int maxRetries;
        size_t expectedAttempts;
    };
    for (const Case& c : std::vector<Case>{{true, 2, 3}, {true, 0, 1}, {false, 2, 1}}) {
        // A new capture for each row, so that the text searched below holds this row's lines
        // alone.
        testing_support::LogCapture log("AsyncHttpAutoRetry");
        net::AsyncHttp::setDefaultMaxAutoRetries(c.maxRetries);
        // The server is shared by the rows, so the attempts are counted as a difference.
        const size_t before = server.requestCount();
        const std::string url = server.url("/reset");
        const Outcome outcome = get(url, c.async);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(server.requestCount() - before, c.expectedAttempts) << c.async << " " << c.maxRetries;
        const std::string text = log.text();
        if (c.expectedAttempts == 3) {
            EXPECT_NE(text.find("Auto-retrying AsyncHttp (1/2): GET <" + url + "> ("), std::string::npos) << text;
            EXPECT_NE(text.find("Auto-retrying AsyncHttp (2/2): GET <" + url + "> ("), std::string::npos) << text;
            EXPECT_EQ(text.find("(3/2)"), std::string::npos);
        } else {
            EXPECT_EQ(text.find("Auto-retrying"), std::string::npos) << text;
        }
    }
}

// Each row is a server that breaks the protocol, stalls or never stops. The client must end with
// an error, directly and through the pool, and soon enough to show that it noticed the trouble
// itself.
TEST_F(HttpClientTest, MisbehavingServersEndInErrors) {
    constexpr uint32_t kLong = 60000;
    {
        net::NetSettings s = net::getNetSettings();
        // Low enough that the endless body reaches it quickly. The limit on the headers is a
        // separate one, as the message of the "endless headers" row shows.
        s.maxResponseSize = 1 << 20;
        net::setNetSettings(s);
    }
    // A second attempt would meet the same script and only multiply the time each row takes.
    net::AsyncHttp::setDefaultMaxAutoRetries(0);
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* name;
        Script script;
        std::string expectedError;  // a part of it; empty: any error
        // The limits in milliseconds: short only where the case is about
        // one, so that a slow machine meets no other first.
        uint32_t receiveTimeout = kLong;
        uint32_t transferTimeout = kLong;
    };
    // In the dripping row a byte comes every 200 ms, so the server is never silent for long. The
    // 100 bytes would take about 20 seconds, and the limit of 1500 ms on the whole transfer ends
    // it. The rows that hang are caught by the 400 ms limit on silence instead.
    const std::vector<Case> cases = {
        {"hangs before answering", {LoopbackHttpServer::hang()}, "The server sent no data for 400 ms.", 400},
        {"hangs inside the body",
         {LoopbackHttpServer::send(ok + "Content-Length: 100\r\n\r\nabc"), LoopbackHttpServer::hang()},
         "The server sent no data for 400 ms.",
         400},
        {"drips a byte at a time",
         {LoopbackHttpServer::send(ok + "Content-Length: 100\r\n\r\n"),
          LoopbackHttpServer::drip(std::string(100, 'd'), 200)},
         "timed out",
         kLong,
         1500},
        {"endless body",
         {LoopbackHttpServer::send(ok + "\r\n"), LoopbackHttpServer::endless(std::string(65536, 'e'))},
         "The response data exceeds the limit of 1048576 bytes."},
        {"resets inside the body",
         {LoopbackHttpServer::send(ok + "Content-Length: 100\r\n\r\nabc"), LoopbackHttpServer::delay(50),
          LoopbackHttpServer::reset()},
         ""},
        {"says more than it sends",
         {LoopbackHttpServer::send(ok + "Content-Length: 100\r\n\r\nabc")},
         "The HTTP response ended early: 3 of 100 bytes received."},
        {"closes without a word", {}, ""},
        {"no status line", {LoopbackHttpServer::send("Hello there\r\n\r\nbody")}, ""},
        {"status without a number", {LoopbackHttpServer::send("HTTP/1.1 abc OK\r\n\r\n")}, ""},
        // A header line past what libcurl holds of one is the server's
        // doing, not a lack of memory here.
        {"over-long header",
         {LoopbackHttpServer::send(ok + "X-Big: " + std::string(200000, 'h') + "\r\n\r\n")},
         "An HTTP response header line is longer than 102400 bytes."},
        {"8 MB header line",
         {LoopbackHttpServer::send(ok + "X-Big: " + std::string(8 << 20, 'h') + "\r\n\r\n")},
         "An HTTP response header line is longer than 102400 bytes."},
        {"over-long status line",
         {LoopbackHttpServer::send("HTTP/1.1 200 " + std::string(200000, 'o') + "\r\n\r\n")},
         "An HTTP response header line is longer than 102400 bytes."},
        {"endless headers",
         {LoopbackHttpServer::send(ok), LoopbackHttpServer::endless("X-More: " + std::string(1000, 'm') + "\r\n")},
         "The HTTP response headers exceed the limit of 262144 bytes."},
        {"invalid chunking",
         {LoopbackHttpServer::send(ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n")},
         ""},
    };
    for (const Case& c : cases) {
        {
            // The three limits are written for each row, so that a short one from the row before
            // does not decide this one.
            net::NetSettings s = net::getNetSettings();
            s.connectTimeout = kLong;
            s.receiveTimeout = c.receiveTimeout;
            s.transferTimeout = c.transferTimeout;
            net::setNetSettings(s);
        }
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return c.script; });
        for (bool async : {false, true}) {
            const int64_t start = platform::monotonicNanos();
            const Outcome outcome = get(server.url("/bad"), async);
            const double seconds = static_cast<double>(platform::monotonicNanos() - start) / 1e9;
            EXPECT_FALSE(outcome.error.empty()) << c.name;
            // Searching for an empty text succeeds at position 0, so rows without an expected
            // message pass this line with whatever error they got. The line above makes sure that
            // there is one.
            EXPECT_NE(outcome.error.find(c.expectedError), std::string::npos) << c.name << ": " << outcome.error;
            // 60000 / 2000 gives 30 seconds, half of the long limit.
            EXPECT_LT(seconds, kLong / 2000.0) << c.name;  // the fault ended it, not the long limits
        }
    }
}

#ifdef RIVNO_TEST_ALLOCATION_HOOKS
// The most bytes the process allocated beyond what it held when the count
// began, every allocation and release counted by the sanitizer's hooks
// (there is no taking them out again: they count only while on).
class AllocationPeak {
public:
    // Installs the hooks at the first use in the process and remembers whether that worked, as a
    // static local is initialised once. The counters are cleared before counting is switched on,
    // so that no allocation is added to an old sum.
    AllocationPeak() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onRelease) != 0;
        installed_ = installed;
        current_ = 0;
        peak_ = 0;
        on_ = true;
    }
    // The hooks stay installed and go on being called; from here on they return without counting.
    ~AllocationPeak() { on_ = false; }
    AllocationPeak(const AllocationPeak&) = delete;
    AllocationPeak& operator=(const AllocationPeak&) = delete;
    bool installed() const { return installed_; }
    int64_t peak() const { return peak_.load(); }

private:
    // Called on whichever thread allocates, hence the atomics. Nothing in here may allocate
    // memory, or the hook would call itself.
    static void onAllocate(const volatile void*, size_t size) {
        if (!on_) return;
        // The atomic addition returns the sum with this allocation included. Reading the counter
        // again afterwards could give a value that other threads had changed in between.
        const int64_t now = current_ += static_cast<int64_t>(size);
        int64_t peak = peak_.load();
        // Raises the peak without a lock. A failed exchange loads the present peak into the local
        // variable, and the loop ends when the exchange succeeds or another thread has stored a
        // value at least as high.
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
    }
    // A block allocated before counting began is subtracted when it is released, so the sum can
    // fall below zero. The peak is therefore the growth over the starting point and not the total
    // in use.
    static void onRelease(const volatile void* pointer) {
        if (on_) current_ -= static_cast<int64_t>(__sanitizer_get_allocated_size(pointer));
    }
    // The hooks are plain functions without an object, so their state has to be static. Two
    // AllocationPeak objects at a time would reset and stop each other's count.
    static inline std::atomic<bool> on_{false};
    static inline std::atomic<int64_t> current_{0};
    static inline std::atomic<int64_t> peak_{0};
    bool installed_ = false;
};

// A body past the limit stops there, and what its transfer held meanwhile
// stays near the limit: one copy of the body, not the room of a vector
// grown by doubling beside the bytes it was copied from; parallel
// transfers share a few times the limit rather than each taking it.
TEST_F(HttpClientTest, BodiesPastTheLimitStopThereHoldingOneCopyAndTheirShare) {
    constexpr uint64_t kLimit = 4 << 20;
    {
        net::NetSettings s = net::getNetSettings();
        s.maxResponseSize = kLimit;
        net::setNetSettings(s);
    }
    net::AsyncHttp::setDefaultMaxAutoRetries(0);
    const std::string chunk(64 * 1024, 'b');
    // 4 MB * 15 / 16 = 3932160 bytes, which is 60 chunks of 64 KB; the limit is 64 chunks. A
    // transfer thus stalls with 3.75 MB in hand, close to the limit and not yet past it.
    const uint64_t chunksToStall = kLimit * 15 / 16 / chunk.size();
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Announces 12 MB, three times the limit, so the client can refuse on the header alone.
    const std::string tooLong = "Content-Length: " + std::to_string(3 * kLimit) + "\r\n";
    const std::string perTransfer = "The response data exceeds the limit of " + std::to_string(kLimit) + " bytes.";
    // The bound that parallel transfers have in common. Which of the two errors a transfer meets
    // depends on how the threads run, so rows with both accept either.
    const std::string shared = "The response data exceeds the limit of " +
                               std::to_string(kLimit * net::kTransfersSharingTheBodyBound) + " bytes.";
    struct Case {
        const char* name;
        Script script;
        int transfers;
        // Near the limit, in limits; a transfer ends in one of the errors
        // (or, where the case names a whole body, may take it).
        double mostHeld;
        std::vector<std::string> errors;
        // 0 means that no transfer of the row may succeed. The last row allows it: its body is 61
        // chunks, 3997696 bytes and so under the limit of 4194304, and a transfer that finds
        // enough of the shared room free takes it whole.
        uint64_t wholeBody = 0;
    };
    // Each stalls just short of the limit, so that what every transfer holds
    // is held at once for a while.
    const std::vector<Case> cases = {
        {"no length, past the limit",
         {LoopbackHttpServer::send(ok + "\r\n"), LoopbackHttpServer::repeat(chunk, chunksToStall),
          LoopbackHttpServer::delay(300), LoopbackHttpServer::endless(chunk)},
         1,
         1.25,
         {perTransfer}},
        {"no length, past the limit, in parallel",
         {LoopbackHttpServer::send(ok + "\r\n"), LoopbackHttpServer::repeat(chunk, chunksToStall),
          LoopbackHttpServer::delay(300), LoopbackHttpServer::endless(chunk)},
         8,
         net::kTransfersSharingTheBodyBound + 0.5,
         {perTransfer, shared}},
        {"chunked, past the limit",
         {LoopbackHttpServer::send(ok + "Transfer-Encoding: chunked\r\n\r\n"),
          LoopbackHttpServer::endless("10000\r\n" + chunk + "\r\n")},
         1,
         1.25,
         {perTransfer}},
        {"a length past the limit",
         {LoopbackHttpServer::send(ok + tooLong + "\r\n"), LoopbackHttpServer::endless(chunk)},
         1,
         0.25,
         {perTransfer}},
        {"a length past the limit, in parallel",
         {LoopbackHttpServer::send(ok + tooLong + "\r\n"), LoopbackHttpServer::endless(chunk)},
         8,
         0.5,
         {perTransfer}},
        {"within the limit each, past it together",
         {LoopbackHttpServer::send(ok + "\r\n"), LoopbackHttpServer::repeat(chunk, chunksToStall),
          LoopbackHttpServer::delay(300), LoopbackHttpServer::repeat(chunk, 1)},
         8,
         net::kTransfersSharingTheBodyBound + 0.5,
         {shared},
         (chunksToStall + 1) * chunk.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return c.script; });
        // Sized before the threads start and before the count begins. Each thread writes only its
        // own element, so no lock is needed, and the vectors' memory is not counted.
        std::vector<std::string> errors(static_cast<size_t>(c.transfers));
        std::vector<uint64_t> sizes(static_cast<size_t>(c.transfers));
        int64_t peak = 0;
        {
            // Counts for the whole process, the test server's buffers included, which is why the
            // allowed factors leave room above the bodies themselves.
            AllocationPeak count;
            if (!count.installed()) GTEST_SKIP() << "the sanitizer takes no more allocation hooks";
            std::vector<std::thread> threads;
            // Odd transfers go through the pool and even ones directly, so that the parallel rows
            // also show the two paths sharing one bound.
            for (int i = 0; i < c.transfers; ++i)
                threads.emplace_back([&, i] {
                    // The body goes at once: the count is of what transfers hold.
                    Outcome outcome = get(server.url("/big"), i % 2 == 1);
                    errors[static_cast<size_t>(i)] = outcome.error;
                    if (outcome.response) sizes[static_cast<size_t>(i)] = outcome.response->data().size();
                });
            // The threads are joined before the peak is read, so that no transfer is still adding
            // to it.
            for (std::thread& t : threads) t.join();
            peak = count.peak();
        }
        for (size_t i = 0; i < errors.size(); ++i) {
            // A transfer that was allowed to succeed must have the complete body; a shortened one
            // without an error would be the worst outcome.
            if (c.wholeBody && errors[i].empty()) {
                EXPECT_EQ(sizes[i], c.wholeBody);
                continue;
            }
            EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), errors[i]), c.errors.end()) << errors[i];
        }
        // The factor is in limits: 1.25 allows 5 MB with a limit of 4 MB. A buffer that doubled
        // its room while copying would hold more than that.
        EXPECT_LE(static_cast<double>(peak), c.mostHeld * static_cast<double>(kLimit))
            << peak / (1 << 20) << " MB at most";
    }
}

// As shipped, a 300 MB answer stops at the bound of a feed and the
// transfer holds about that much, where it held twice the old 256 MB
// limit; with its length announced nothing of it is read.
TEST_F(HttpClientTest, AThreeHundredMegabyteAnswerStopsAtTheShippedBound) {
    net::AsyncHttp::setDefaultMaxAutoRetries(0);
    // Read from fresh settings, so that the test follows the shipped bound when it changes.
    const uint64_t limit = net::NetSettings().maxResponseSize;
    const std::string chunk(1 << 20, 'b');
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    for (const bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "with its length" : "without a length");
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
            // 314572800 is 300 * 1048576, exactly what the 300 chunks hold, so the announced
            // length is truthful.
            return Script{LoopbackHttpServer::send(ok + (announced ? "Content-Length: 314572800\r\n" : "") + "\r\n"),
                          LoopbackHttpServer::repeat(chunk, 300)};
        });
        AllocationPeak count;
        if (!count.installed()) GTEST_SKIP() << "the sanitizer takes no more allocation hooks";
        EXPECT_EQ(get(server.url("/big"), true).error,
                  "The response data exceeds the limit of " + std::to_string(limit) + " bytes.");
        // Without a length the body is held up to the limit, so a tenth more is allowed. With one
        // the transfer is refused at the header, and a twentieth of the limit must be enough for
        // everything else.
        EXPECT_LE(static_cast<double>(count.peak()), (announced ? 0.05 : 1.1) * static_cast<double>(limit))
            << count.peak() / (1 << 20) << " MB at most";
    }
}
#endif

// A length that names no single number of bytes leaves the body without
// an end: the transfer fails rather than take what came before the close.
TEST_F(HttpClientTest, ContentLengthsThatNameNoOneLengthAreRefused) {
    net::AsyncHttp::setDefaultMaxAutoRetries(0);
    struct Case {
        // Complete header lines with their line ends, so that a row can send the header twice.
        std::string lengthLines;
        std::string expectedBody;  // empty: the transfer fails
    };
    // The first three numbers are 2^64 - 1, 2^63 (one more than a signed 64-bit number holds) and
    // one that needs more than 64 bits. Two different values are refused, in one line or in two.
    // The same value repeated names a single length and is accepted, as are leading zeros: "0010"
    // is 10 bytes.
    const std::vector<Case> cases = {
        {"Content-Length: 18446744073709551615\r\n", ""},
        {"Content-Length: 9223372036854775808\r\n", ""},
        {"Content-Length: 99999999999999999999999\r\n", ""},
        {"Content-Length: 20, 30\r\n", ""},
        {"Content-Length: 20\r\nContent-Length: 30\r\n", ""},
        {"Content-Length: 10,\r\n", ""},
        {"Content-Length: 10, 10\r\n", "0123456789"},
        {"Content-Length: 10\r\ncontent-length: 10\r\n", "0123456789"},
        {"Content-Length: 0010\r\n", "0123456789"},
    };
    for (const Case& c : cases) {
        // Ten bytes, then the connection closes.
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
            return Script{LoopbackHttpServer::send("HTTP/1.1 200 OK\r\n" + c.lengthLines + "\r\n0123456789")};
        });
        for (bool async : {false, true}) {
            SCOPED_TRACE(c.lengthLines + (async ? " async" : " sync"));
            const Outcome outcome = get(server.url("/x"), async);
            if (c.expectedBody.empty()) {
                // Only the start of the message is compared, as the rest depends on the row.
                EXPECT_EQ(outcome.error.rfind("The HTTP response has an invalid Content-Length: ", 0), 0u)
                    << outcome.error << " / " << outcome.body();
            } else {
                EXPECT_EQ(outcome.error, "");
                EXPECT_EQ(outcome.body(), c.expectedBody);
            }
        }
    }
}

TEST_F(HttpClientTest, OneSilentServerNeverHoldsUpThePool) {
    useShortTimeouts();
    {
        // Undoes two of the short limits again: with 0 the built-in ones apply, which are far
        // longer than the waits below. The silent transfer can then end only through the cancel,
        // and the connect limit stays short.
        net::NetSettings s = net::getNetSettings();
        s.receiveTimeout = 0;
        s.transferTimeout = 0;
        net::setNetSettings(s);
    }
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/hang") return Script{LoopbackHttpServer::hang()};
        if (r.target == "/drip")
            return Script{LoopbackHttpServer::send("HTTP/1.0 200 OK\r\n\r\n"),
                          LoopbackHttpServer::drip(std::string(20, 'd'), 50)};
        return LoopbackHttpServer::reply(200, "OK", "fast" + r.target);
    });
    net::InternetConn conn;
    conn.open(true);
    net::AsyncHttpPool pool;
    // The pool and the transfers work with plain pointers to these objects. The vectors hold them
    // through unique_ptr, so that their addresses stay the same when a vector grows.
    std::vector<std::unique_ptr<net::HttpGetRequest>> requests;
    std::vector<std::unique_ptr<net::AsyncHttp>> transfers;
    for (const char* path : {"/hang", "/drip", "/1", "/2", "/3"}) {
        requests.push_back(std::make_unique<net::HttpGetRequest>(server.url(path)));
        transfers.push_back(std::make_unique<net::AsyncHttp>(&conn, requests.back().get(), nullptr, nullptr));
        pool.addAndStart(transfers.back().get());
    }
    std::set<std::string> done;
    // Collects the three quick answers in whatever order they arrive. Each wait hands out one
    // finished transfer, and the set shows that none came twice.
    while (done.size() < 3) {
        net::AsyncHttp* finished = nullptr;
        ASSERT_EQ(pool.wait(nullptr, 0, nullptr, &finished, 5.0), net::AsyncHttpPool::TransferFinished);
        std::string error;
        finished->checkCompletion(&error, nullptr);
        EXPECT_EQ(error, "");
        const auto response = finished->takeResponse();
        ASSERT_TRUE(response);
        done.insert(std::string(response->data().begin(), response->data().end()));
    }
    EXPECT_EQ(done, (std::set<std::string>{"fast/1", "fast/2", "fast/3"}));
    // The hanging and the dripping transfer. The drip needs about a second for its 20 bytes at 50
    // ms each, so the wait of 0.3 seconds that follows finds neither finished.
    EXPECT_EQ(pool.size(), 2u);
    // Nothing more within the time-out, then a cancel ends the hanging one.
    EXPECT_EQ(pool.wait(nullptr, 0, nullptr, nullptr, 0.3), net::AsyncHttpPool::TimedOut);
    // Cancels from another thread while this one waits in the pool, so the cancel has to wake that
    // wait; without this the wait would run out its 5 seconds.
    std::thread canceller([&] { transfers[0]->cancel(); });
    net::AsyncHttp* finished = nullptr;
    ASSERT_EQ(pool.wait(nullptr, 0, nullptr, &finished, 5.0), net::AsyncHttpPool::TransferFinished);
    canceller.join();
    EXPECT_EQ(finished, transfers[0].get());
    std::string error;
    finished->checkCompletion(&error, nullptr);
    EXPECT_EQ(error, "The download was cancelled.");
    // The drip ends in its own time.
    ASSERT_EQ(pool.wait(nullptr, 0, nullptr, &finished, 10.0), net::AsyncHttpPool::TransferFinished);
    EXPECT_EQ(finished, transfers[1].get());
    // With the last transfer handed out the pool is empty, and the wait says so instead of sitting
    // out its second.
    EXPECT_EQ(pool.wait(nullptr, 0, nullptr, &finished, 1.0), net::AsyncHttpPool::NothingToWaitFor);
}

TEST_F(HttpClientTest, PoolWaitResults) {
    net::AsyncHttpPool pool;
    // With no transfer and no handle there is nothing that could end the wait, so it returns even
    // with a time-out of -1.
    EXPECT_EQ(pool.wait(nullptr, 0, nullptr, nullptr, -1), net::AsyncHttpPool::NothingToWaitFor);
    // Resets itself when a wait takes it, unlike the other event; the check of isSet below depends
    // on this.
    platform::Event wake(platform::Event::Reset::Auto);
    platform::Event stop;
    platform::Event* handles[] = {&stop, &wake};
    const int64_t start = platform::monotonicNanos();
    // An empty pool still waits when it is given handles: it returns TimedOut after the full time
    // and not NothingToWaitFor.
    EXPECT_EQ(pool.wait(nullptr, 2, handles, nullptr, 0.3), net::AsyncHttpPool::TimedOut);
    const double seconds = static_cast<double>(platform::monotonicNanos() - start) / 1e9;
    // Slightly less than the 0.3 asked for, to allow for the rounding of clocks and timers.
    EXPECT_GE(seconds, 0.29);
    wake.set();
    platform::Event* signalled = nullptr;
    EXPECT_EQ(pool.wait(&signalled, 2, handles, nullptr, 1.0), net::AsyncHttpPool::HandleSignalled);
    // The event that was set is the second in the array, so this shows that the wait reports which
    // one fired and not merely the first.
    EXPECT_EQ(signalled, &wake);
    EXPECT_FALSE(wake.isSet());  // consumed
    // Transfers that finished together come out one per wait, each once,
    // out of the pool.
    LoopbackHttpServer server(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::reply(200, "OK", "x"); });
    net::InternetConn conn;
    conn.open(false);
    std::vector<std::unique_ptr<net::HttpGetRequest>> requests;
    std::vector<std::unique_ptr<net::AsyncHttp>> transfers;
    for (int i = 0; i < 3; ++i) {
        requests.push_back(std::make_unique<net::HttpGetRequest>(server.url("/x")));
        transfers.push_back(std::make_unique<net::AsyncHttp>(&conn, requests.back().get(), nullptr, nullptr));
        pool.addAndStart(transfers.back().get());
    }
    std::set<net::AsyncHttp*> out;
    for (size_t i = 0; i < 3; ++i) {
        net::AsyncHttp* finished = nullptr;
        ASSERT_EQ(pool.wait(nullptr, 0, nullptr, &finished, 1.0), net::AsyncHttpPool::TransferFinished);
        // The insertion fails if the pool hands out the same transfer a second time.
        EXPECT_TRUE(out.insert(finished).second);
        // The size goes 2, 1, 0: a transfer leaves the pool as it is handed out.
        EXPECT_EQ(pool.size(), 2 - i);
    }
    EXPECT_EQ(out, (std::set<net::AsyncHttp*>{transfers[0].get(), transfers[1].get(), transfers[2].get()}));
    EXPECT_EQ(pool.wait(nullptr, 0, nullptr, nullptr, 0), net::AsyncHttpPool::NothingToWaitFor);
}

TEST_F(HttpClientTest, RequestHeadersAreSentInOrderAndCheckedForLineBreaks) {
    LoopbackHttpServer server(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::reply(200, "OK", ""); });
    net::InternetConn conn;
    conn.open(false);
    net::HttpGetRequest request(server.url("/h"));
    request.addHeader("X-Dup", "1");
    request.addHeader("X-Dup", "2");
    ASSERT_TRUE(run(conn, request).response);
    const auto sent = server.requests().at(0);
    std::vector<std::string> dups;
    for (const auto& [name, value] : sent.headers)
        if (name == "X-Dup") dups.push_back(value);
    // A repeated name is sent as two lines in the order they were added; the second does not
    // replace the first.
    EXPECT_EQ(dups, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(sent.version, "HTTP/1.0");
    EXPECT_EQ(sent.header("User-Agent").rfind("Rivno/", 0), 0u);

    // The next request takes the kept handle: only its own headers go.
    net::HttpGetRequest next(server.url("/h"));
    next.addHeader("X-Next", "3");
    ASSERT_TRUE(run(conn, next).response);
    const auto sentNext = server.requests().at(1);
    EXPECT_EQ(sentNext.header("X-Next"), "3");
    EXPECT_FALSE(sentNext.hasHeader("X-Dup"));
    EXPECT_EQ(sentNext.header("Pragma"), "no-cache");

    net::HttpGetRequest injected(server.url("/h"));
    // The line break would end this header and start a forged Host line. The client refuses the
    // request, and the count below stays at 2 because nothing was sent.
    injected.addHeader("X-Evil", "a\r\nHost: elsewhere");
    EXPECT_NE(run(conn, injected).error.find("Can't add HTTP header"), std::string::npos);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(HttpClientTest, GarbageFromTheServerGivesAnErrorOrAResponseNeverACrash) {
    useShortTimeouts();
    net::AsyncHttp::setDefaultMaxAutoRetries(0);
    const std::vector<std::string> starts = {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.0 301 Moved\r\nLocation: ",
                                             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8b\x08",
                                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    // A fixed start, so that each run sends the same bytes and a round that fails can be repeated
    // by its number.
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The upper half of the state is used because the low bits of such a generator repeat
        // after a few steps. The multiplication is meant to wrap at 32 bits.
        return seed >> 16;
    };
    for (int round = 0; round < 60; ++round) {
        std::string bytes = starts[next() % starts.size()];
        const size_t length = next() % 300;
        for (size_t i = 0; i < length; ++i) {
            // Of ten values, two give a carriage return, two a line feed and one a colon; the
            // other five give a random byte. Half the bytes therefore belong to HTTP's own syntax
            // and get the parser further than pure noise would.
            const uint32_t r = next() % 10;
            bytes += r < 2 ? '\r' : r < 4 ? '\n' : r < 5 ? ':' : static_cast<char>(next() % 256);
        }
        LoopbackHttpServer server(
            [&](const LoopbackHttpServer::Request&) { return Script{LoopbackHttpServer::send(bytes)}; });
        const Outcome outcome = get(server.url("/g"), round % 2 == 0);
        // Either outcome is fine, since some rounds happen to form a valid answer. Neither of them
        // would mean that a transfer ended without a result.
        EXPECT_TRUE(outcome.response || !outcome.error.empty()) << round;
    }
}

namespace {

// A stream that takes bytes but cannot be repositioned.
class AppendOnlyBuf : public std::streambuf {
public:
    std::string bytes;

protected:
    // Takes whole blocks. The class leaves the seek functions as std::streambuf has them, and
    // those report failure, which makes this a stream that cannot go back.
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        bytes.append(data, static_cast<size_t>(n));
        return n;
    }
    // Takes single characters: with no buffer area set up, each one written alone arrives here.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) bytes += static_cast<char>(c);
        return c;
    }
};

}  // namespace

TEST_F(HttpClientTest, RetriedDownloadsStartTheirOutputAgain) {
    // The first answer to each path stops after 10 of 20 announced bytes;
    // the next one is whole ("/shorter": a whole answer of 5 bytes).
    std::mutex mutex;
    // Requests for each path so far. The handler changes it on the server's side while the test
    // reads it, so both take the mutex.
    std::map<std::string, int> seen;
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& r) {
        int n;
        {
            std::lock_guard guard(mutex);
            n = ++seen[r.target];
        }
        // The first answer ends after half of what it announced, a failure that is worth another
        // try.
        if (n == 1) return Script{LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789")};
        if (r.target.rfind("/shorter", 0) == 0) return LoopbackHttpServer::reply(200, "OK", "abcde");
        return LoopbackHttpServer::reply(200, "OK", "ABCDEFGHIJKLMNOPQRST");
    });
    testing_support::TempDir dir;
    enum Kind { StringStream, FileStream, AppendOnly, AppendFile };
    struct Case {
        const char* name;
        Kind kind;
        bool async;
        std::string path;
        // Where a retry happened, its bytes stand in the place of the first attempt's; where the
        // stream cannot go back, the first ten bytes remain as they were.
        std::string expectedOutput;  // after what the stream held before
        std::string expectedError;
        int expectedAttempts;
    };
    // In the "/shorter" row the first attempt writes 0123456789 and the second writes abcde over
    // its start, which leaves abcde56789. The stream cannot be cut, so the old tail must be
    // reported as an error. Direct downloads are tried again here too, although a direct
    // sendHttpRequest is not.
    const std::vector<Case> cases = {
        {"string stream", StringStream, false, "/a", "ABCDEFGHIJKLMNOPQRST", "", 2},
        {"string stream, pool", StringStream, true, "/b", "ABCDEFGHIJKLMNOPQRST", "", 2},
        {"file stream", FileStream, false, "/c", "ABCDEFGHIJKLMNOPQRST", "", 2},
        {"stream that cannot seek", AppendOnly, false, "/d", "0123456789",
         "The HTTP response ended early: 10 of 20 bytes received.", 1},
        // Seeks, and writes at its end all the same; the extra byte is the
        // one that showed it.
        {"file in append mode", AppendFile, false, "/e", "01234567890",
         "The HTTP response ended early: 10 of 20 bytes received.", 1},
        {"retry shorter than the first attempt", StringStream, false, "/shorter", "abcde56789",
         "The retried response is shorter than what an earlier attempt wrote: 5 of 10 bytes.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::InternetConn conn;
        conn.open(c.async);
        // Written ahead of the download: a retry has to go back to where the download began and
        // not to the start of the stream, or this text would be lost.
        const std::string before = "kept:";
        std::ostringstream text;
        AppendOnlyBuf appendOnly;
        std::ostream appendStream(&appendOnly);
        // The distance from the first row is the row's index, which gives each row a file of its
        // own.
        const std::string file = dir.path() + "/download" + std::to_string(&c - cases.data()) + ".tmp";
        std::ofstream fileStream;
        std::ostream* out = &text;
        if (c.kind == FileStream || c.kind == AppendFile) {
            fileStream.open(file, std::ios::binary | (c.kind == AppendFile ? std::ios::app : std::ios::trunc));
            out = &fileStream;
        } else if (c.kind == AppendOnly) {
            out = &appendStream;
        }
        *out << before;
        std::string error;
        try {
            conn.downloadToStream(server.url(c.path), *out);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.expectedError);
        std::string written;
        if (c.kind == FileStream || c.kind == AppendFile) {
            // Closed first, so that buffered bytes are in the file before it is read back.
            fileStream.close();
            std::ifstream in(file, std::ios::binary);
            written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            written = c.kind == AppendOnly ? appendOnly.bytes : text.str();
        }
        EXPECT_EQ(written, before + c.expectedOutput);
        std::lock_guard guard(mutex);
        EXPECT_EQ(seen[c.path], c.expectedAttempts);
    }
}

TEST_F(HttpClientTest, ShippedDefaultsEndSilentAndDrippingServers) {
    // The settings say 0 ("leave the platform's defaults"): the built-in
    // limits apply, never none.
    const net::internal::TransferLimits limits = net::internal::effectiveLimits(net::NetSettings());
    EXPECT_EQ(limits.connectMs, net::internal::kDefaultConnectTimeoutMs);
    EXPECT_EQ(limits.stallMs, net::internal::kDefaultStallTimeoutMs);
    // A server that sends nothing must reach the limit on silence no later than the one on
    // slowness, so that the message names the right cause, as the two errors below expect.
    EXPECT_GE(limits.slowWindowMs, limits.stallMs);
    EXPECT_GT(limits.connectMs, 0u);

    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/hang") return Script{LoopbackHttpServer::hang()};
        // A byte a second: never silent for long, and never done.
        return Script{LoopbackHttpServer::send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"),
                      LoopbackHttpServer::drip(std::string(100000, 'd'), 1000)};
    });
    // Each string is written by one thread and read only after that thread is joined.
    std::string hangError, dripError;
    // Both waits last the shipped 30 seconds. Run side by side, they take that time once and not
    // twice.
    std::thread hang([&] { hangError = get(server.url("/hang"), false).error; });
    std::thread drip([&] { dripError = get(server.url("/drip"), false).error; });
    hang.join();
    drip.join();
    EXPECT_EQ(hangError, "The server sent no data for 30000 ms.");
    // The number of bytes that dripped in depends on timing, so the text before and after it is
    // checked and the number is not.
    EXPECT_EQ(dripError.rfind("The server sent only ", 0), 0u) << dripError;
    EXPECT_NE(dripError.find(" bytes in 30000 ms."), std::string::npos) << dripError;
}

namespace {

// Treats 127.0.0.2 as another computer, so that a test can play one.
bool outsideIsSecondAddress(std::string_view host) {
    // The second address is really a loopback one, so a test server can listen on it. Other hosts
    // go to the real check, which keeps "localhost" and the IPv6 spellings recognised.
    return host != "127.0.0.2" && net::internal::isLoopbackHost(host);
}

}  // namespace

// Every spelling of this computer a resolver or libcurl turns into a
// loopback address, and near misses that name other computers.
TEST(LoopbackCheck, EverySpellingOfThisComputer) {
    const struct Case {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},
        {"LocalHost.", true},
        {"a.b.localhost", true},
        {"127.0.0.1", true},
        {"127.0.0.1.", true},
        {"127.1", true},
        {"127.0.1", true},
        {"127.256", true},
        {"2130706433", true},
        {"0x7f.1", true},
        {"0X7F.0.0.1", true},
        {"0x7f000001", true},
        {"017700000001", true},
        {"0177.0.0.1", true},
        {"0", true},
        {"0.0.0.0", true},
        {"0x", true},
        {"[::1]", true},
        {"[::]", true},
        {"[0::1]", true},
        {"[0:0:0:0:0:0:0:1]", true},
        {"[::ffff:7f00:1]", true},
        {"[::FFFF:127.0.0.1]", true},
        {"[0:0:0:0:0:ffff:127.0.0.1]", true},
        {"[::127.0.0.1]", true},
        {"[::1%25lo]", true},
        {"[::1%lo]", true},
        {"::1", true},
        {"%31%32%37.0.0.1", true},
        {"127%2e0%2E0%2e1", true},
        {"localhos%74", true},
        {"[%3a%3a1]", true},
        {"example.com", false},
        {"localhost.example.com", false},
        {"mylocalhost", false},
        {"127.0.0.1.example.com", false},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"2147483648", false},
        {"0x80000001", false},
        {"6425673729", false},  // past 32 bits
        {"256.0.0.1", false},
        {"127.0.0.256", false},
        {"1.2.3.4.5", false},
        {"08.0.0.1", false},
        {"127..1", false},
        {"[1::1]", false},
        {"[::8.8.8.8]", false},
        {"[::ffff:8.8.8.8]", false},
        {"[2001:db8::1]", false},
        {"[fe80::1%25lo]", false},
        {"%zz", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(net::internal::isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST_F(HttpClientTest, RedirectsFromAnotherComputerToThisOneAreRefused) {
    LoopbackHttpServer inside([](const LoopbackHttpServer::Request& r) {
        // "/to?" redirects to whatever follows the question mark, so a row can spell out a chain
        // of hops in its first address.
        if (r.target.rfind("/to?", 0) == 0)
            return LoopbackHttpServer::reply(302, "Found", "", {{"Location", r.target.substr(4)}});
        return LoopbackHttpServer::reply(200, "OK", "inside" + r.target);
    });
    LoopbackHttpServer outside(
        [](const LoopbackHttpServer::Request& r) {
            if (r.target.rfind("/to?", 0) == 0)
                return LoopbackHttpServer::reply(302, "Found", "", {{"Location", r.target.substr(4)}});
            return LoopbackHttpServer::reply(200, "OK", "outside" + r.target);
        },
        "127.0.0.2");
    net::internal::setLoopbackCheck(outsideIsSecondAddress);
    const std::string port = std::to_string(inside.port());
    const std::string refused = "A redirect from another computer to this one was refused: ";
    struct Case {
        std::string url;
        std::string expectedBody;
        std::string expectedError;  // its start
    };
    const std::vector<Case> cases = {
        {outside.url("/to?http://127.0.0.1:" + port + "/x"), "", refused},
        {outside.url("/to?http://localhost:" + port + "/x"), "", refused},
        {outside.url("/to?http://[::1]:" + port + "/x"), "", refused},
        // A name or number that only the resolver turns into this computer.
        {outside.url("/to?http://2130706433:" + port + "/x"), "", refused},
        {inside.url("/to?" + outside.url("/to?") + inside.url("/x")), "", refused},
        {outside.url("/to?/y"), "outside/y", ""},
        {inside.url("/to?http://localhost:" + port + "/z"), "inside/z", ""},
        {inside.url("/to?" + outside.url("/w")), "outside/w", ""},
    };
    for (bool async : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url + (async ? " async" : " sync"));
            const size_t before = inside.requestCount();
            const Outcome outcome = get(c.url, async);
            if (c.expectedError.empty()) {
                EXPECT_EQ(outcome.error, "");
                EXPECT_EQ(outcome.body(), c.expectedBody);
                continue;
            }
            EXPECT_EQ(outcome.error.rfind(c.expectedError, 0), 0u) << outcome.error;
            // Nothing reached this computer's server after the outside hop.
            const auto requests = inside.requests();
            // A row that begins inside makes one "/to?" request here, and that one is legitimate.
            // A request for another path would mean that the refused step was carried out after
            // all.
            for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].target.rfind("/to?", 0), 0u);
        }
    }
}

// Counts connections at the server to show that requests reuse them: answers with and without a
// body, redirects and pool transfers. Then the cases follow in which a connection has to be given
// up, and the client must recover without an error.
TEST_F(HttpClientTest, ConnectionsAreKeptAcrossRequests) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/unchanged") return LoopbackHttpServer::keptReply(304, "Not Modified", "");
        if (r.target == "/moved")
            return LoopbackHttpServer::keptReply(302, "Found", "<a href=\"/feed\">moved</a>", {{"Location", "/feed"}});
        // A redirect with more body than is worth reading: its connection goes.
        if (r.target == "/movedBig")
            return LoopbackHttpServer::keptReply(302, "Found", std::string(200000, 'm'), {{"Location", "/feed"}});
        // Drops the kept connection after answering, without a word.
        if (r.target == "/dropped")
            return Script{LoopbackHttpServer::send(LoopbackHttpServer::keptResponse(200, "OK", "feed/dropped")),
                          LoopbackHttpServer::closeConnection()};
        return LoopbackHttpServer::keptReply(200, "OK", "feed" + r.target, {{"ETag", "\"1\""}});
    });
    server.setKeepAlive(true);
    struct Case {
        const char* name;
        std::string version;
        bool async;
    };
    const std::vector<Case> cases = {
        {"shipped HTTP version", "", false},
        {"shipped HTTP version, pool", "", true},
        {"HTTP/1.1", "HTTP/1.1", false},
        {"HTTP/1.1, pool", "HTTP/1.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings changed here stay for the rows after it, so the rows with the shipped version
        // have to come first.
        if (!c.version.empty()) {
            net::NetSettings s = net::getNetSettings();
            s.httpVersion = c.version;
            net::setNetSettings(s);
        }
        const int connectionsBefore = server.connectionCount();
        net::InternetConn conn;
        conn.open(c.async);
        for (const char* path : {"/feed", "/unchanged", "/moved", "/unchanged", "/feed"}) {
            net::HttpGetRequest request(server.url(path));
            const Outcome outcome = run(conn, request);
            ASSERT_TRUE(outcome.response) << path << ": " << outcome.error;
            EXPECT_EQ(outcome.response->statusCode(), std::string(path) == "/unchanged" ? 304 : 200) << path;
        }
        // Five requests, one of them with a redirect and so a sixth exchange, went over a single
        // connection. An answer that was not read to its end would have cost a new one.
        EXPECT_EQ(server.connectionCount() - connectionsBefore, 1);
        // Transfers of one pool share the connections too.
        net::AsyncHttpPool pool;
        std::vector<std::unique_ptr<net::HttpGetRequest>> requests;
        // Each transfer is waited for before the next starts, so that one can take over the
        // connection of the one before. At most one connection beyond the first is allowed for the
        // three.
        for (int i = 0; i < 3; ++i) {
            requests.push_back(std::make_unique<net::HttpGetRequest>(server.url(i == 1 ? "/unchanged" : "/feed")));
            auto transfer = std::make_unique<net::AsyncHttp>(&conn, requests.back().get(), nullptr, nullptr);
            pool.addAndStart(transfer.get());
            net::AsyncHttp* finished = nullptr;
            ASSERT_EQ(pool.wait(nullptr, 0, nullptr, &finished, 10.0), net::AsyncHttpPool::TransferFinished);
            std::string error;
            finished->checkCompletion(&error, nullptr);
            EXPECT_EQ(error, "");
        }
        EXPECT_LE(server.connectionCount() - connectionsBefore, 2);
        net::HttpGetRequest big(server.url("/movedBig"));
        const Outcome outcome = run(conn, big);
        ASSERT_TRUE(outcome.response) << outcome.error;
        EXPECT_EQ(outcome.body(), "feed/feed");
        // A connection the server dropped is not used again.
        for (const char* path : {"/dropped", "/feed", "/dropped", "/dropped", "/feed"}) {
            net::HttpGetRequest request(server.url(path));
            const Outcome after = run(conn, request);
            // The request after "/dropped" finds its kept connection closed by the server. It must
            // get its answer over another one, with no error reaching the caller.
            EXPECT_EQ(after.body(), std::string("feed") + path) << path << ": " << after.error;
        }
    }
    // HTTP/1.0 closes after each answer unless the request asks to keep the connection, so the
    // header must be there. HTTP/1.1 keeps it by default, and nothing is sent.
    for (const auto& r : server.requests())
        EXPECT_EQ(r.header("Connection"), r.version == "HTTP/1.0" ? "keep-alive" : "") << r.target;
}

// A kept handle carries libcurl options from one transfer to the next: what
// one request set (credentials, body, headers, version, agent) must never
// reach the request after it on the same handle.
TEST_F(HttpClientTest, AKeptHandleCarriesNothingOverBetweenRequests) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        // The answer repeats the method and body that arrived, so leftovers of an earlier POST
        // show up in the response as well as in the recorded request.
        return LoopbackHttpServer::keptReply(200, "OK", r.method + ":" + r.body);
    });
    server.setKeepAlive(true);
    enum Kind { Get, Post, EmptyPost };
    struct Case {
        const char* name;
        Kind kind = Get;
        bool auth = false;    // basic authentication and a cookie
        bool extra = false;   // a header of the caller's own
        bool stream = false;  // the body goes to a stream: no Accept-Encoding
        bool proxy = false;   // through a proxy (the same server)
        bool proxyCredentials = false;
        const char* version = "";  // empty: the shipped one
        const char* agent = "";    // empty: the shipped one
    };
    const auto plain = [](const char* name) { return Case{.name = name}; };
    // The rows run in this order on one connection object. Most that set something are followed by
    // a plain GET, which must look as if nothing had come before it. A new option belongs here as
    // a pair of the same kind.
    const std::vector<Case> cases = {
        {.name = "authenticated, cookie and own header", .auth = true, .extra = true},
        plain("plain after authenticated"),
        {.name = "post", .kind = Post},
        plain("plain after post"),
        {.name = "through a proxy with credentials", .proxy = true, .proxyCredentials = true},
        {.name = "through the proxy without credentials", .proxy = true},
        plain("plain after proxy"),
        {.name = "HTTP/1.1 and another agent", .version = "HTTP/1.1", .agent = "Other/2"},
        plain("plain after HTTP/1.1"),
        {.name = "to a stream", .stream = true},
        plain("plain after stream"),
        {.name = "empty post", .kind = EmptyPost, .auth = true},
        plain("plain after empty post"),
    };
    const net::NetSettings shipped = net::getNetSettings();
    const std::string shippedAgent = net::effectiveUserAgent();
    // The pointer from getenv may be overwritten once the variable is changed, so the text is
    // copied at once. Afterwards the pointer only tells whether the variable existed.
    const char* savedProxy = std::getenv("http_proxy");
    const std::string savedProxyText = savedProxy ? savedProxy : "";
    const char* savedNoProxy = std::getenv("no_proxy");
    const std::string savedNoProxyText = savedNoProxy ? savedNoProxy : "";
    for (const bool async : {false, true}) {
        // One object for the whole table, so that its rows can take up the same kept handle; an
        // object for each row would hide what is carried over.
        net::InternetConn conn;
        conn.open(async);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (async ? ", pool" : ""));
            // Starts from the shipped settings each time, so that a difference seen in a row comes
            // from the handle and not from the settings of the row before.
            net::NetSettings s = shipped;
            if (*c.version) s.httpVersion = c.version;
            if (*c.agent) s.userAgent = c.agent;
            if (c.proxyCredentials) {
                s.proxyUsername = "proxyUser";
                s.proxyPassword = "proxyPass";
            }
            if (c.proxy) {
                // The test server plays the proxy as well. Removing no_proxy makes sure that the
                // environment does not exempt the loopback address and send the request directly.
                setenv("http_proxy", server.url("").c_str(), 1);
                unsetenv("no_proxy");
            }
            net::setNetSettings(s);
            std::unique_ptr<net::HttpRequest> request;
            if (c.kind == Get)
                request = std::make_unique<net::HttpGetRequest>(server.url("/get"));
            else
                request = net::HttpPostRequest::fromString(server.url("/post"), c.kind == Post ? "a=1&b=2" : "");
            net::HttpBasicAuth auth("user", "pass");
            if (c.auth) {
                request->setAuth(&auth);
                request->addHeader("Cookie", "session=s3cret");
            }
            if (c.extra) request->addHeader("X-Own", "mine");
            std::ostringstream body;
            if (c.stream) request->setOutputStream(&body);
            const size_t before = server.requestCount();
            const Outcome outcome = run(conn, *request);
            if (c.proxy) {
                // Put back before the checks below, as a failed ASSERT leaves the test and would
                // keep the proxy set for the tests after it.
                savedProxy ? setenv("http_proxy", savedProxyText.c_str(), 1) : unsetenv("http_proxy");
                if (savedNoProxy) setenv("no_proxy", savedNoProxyText.c_str(), 1);
            }
            ASSERT_TRUE(outcome.response) << outcome.error;
            // Exactly one request arrived, so the last one recorded is the one this row sent.
            ASSERT_EQ(server.requestCount(), before + 1);
            const LoopbackHttpServer::Request r = server.requests().back();
            const char* method = c.kind == Get ? "GET" : "POST";
            const std::string sentBody = c.kind == Post ? "a=1&b=2" : "";
            EXPECT_EQ(c.stream ? body.str() : outcome.body(), std::string(method) + ":" + sentBody);
            EXPECT_EQ(r.method, method);
            EXPECT_EQ(r.body, sentBody);
            // An empty POST has the header too, with the value 0; a GET that showed it would have
            // kept the body of an earlier row.
            EXPECT_EQ(r.hasHeader("Content-Length"), c.kind != Get);
            EXPECT_EQ(r.header("Authorization"), c.auth ? "Basic dXNlcjpwYXNz" : "");
            EXPECT_EQ(r.header("Cookie"), c.auth ? "session=s3cret" : "");
            EXPECT_EQ(r.header("X-Own"), c.extra ? "mine" : "");
            EXPECT_EQ(r.header("Accept-Encoding"), c.stream ? "" : "gzip");
            EXPECT_EQ(r.hasHeader("Proxy-Authorization"), c.proxyCredentials);
            // A request to a proxy names the full address in its first line, a direct one only the
            // path. This shows that the proxy was used in its own rows and dropped after them.
            EXPECT_EQ(r.target.rfind("http://", 0) == 0, c.proxy) << r.target;
            EXPECT_EQ(r.version, *c.version ? c.version : "HTTP/1.0");
            EXPECT_EQ(r.header("User-Agent"), *c.agent ? c.agent : shippedAgent);
        }
    }
}
