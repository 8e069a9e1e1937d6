// The MHTML writer against a page on 127.0.0.1, read back by Python's own
// MIME parser; and the header directives of request documents.

#include "download/mht.h"

#include "misc/runtimeError.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "tools/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using testing_support::LoopbackHttpServer;
using testing_support::TempDir;

// Mixes the cases the writer has to tell apart: relative and root-relative links, an upper-case
// tag, one image linked twice with and without a fragment, a file: link, an image inside a
// comment, a style block and a non-ASCII character.
const char* const kPage =
    "<html><head><title>T</title><link rel=\"stylesheet\" href=\"css/site.css\">"
    "<style>body { background: url('bg.gif') }</style></head>"
    "<body><img src=\"a.png\"><IMG SRC='/b.jpg'><img src=\"file:///etc/passwd\">"
    "<img src=\"a.png#again\"><iframe src=\"frame.html\"></iframe>"
    "<p>caf\xC3\xA9 = 1</p><!-- <img src=\"hidden.png\"> --></body></html>";

// Compares the whole request target, so a path with a query string or a resource not in the table
// gets a 404.
LoopbackHttpServer::Script serve(const LoopbackHttpServer::Request& request) {
    struct Resource {
        const char* path;
        const char* type;
        // A std::string because the PNG body contains zero bytes: its 17 written characters plus
        // the literal's closing zero make the 18 bytes that readBack reports last.
        std::string body;
    } resources[] = {
        {"/page.html", "text/html; charset=utf-8", kPage},
        {"/css/site.css", "text/css", "h1 { background-image: url(../tile.png) }"},
        {"/a.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0binary", 18)},
        {"/b.jpg", "image/jpeg", "\xFF\xD8\xFF\xE0jpeg"},
        {"/bg.gif", "image/gif", "GIF89a"},
        {"/tile.png", "image/png", "tile"},
        {"/frame.html", "text/html", "<p>frame</p>"},
    };
    for (const Resource& r : resources)
        if (request.target == r.path) return LoopbackHttpServer::reply(200, "OK", r.body, {{"Content-Type", r.type}});
    return LoopbackHttpServer::reply(404, "Not Found", "");
}

// One line per part: content type and location, as Python's email package
// reads them, with the root's decoded text checked too.
std::string readBack(const TempDir& dir, const std::vector<uint8_t>& mht) {
    dir.write("page.mht", std::string(mht.begin(), mht.end()));
    dir.write("read.py",
              "import email, sys\n"
              "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
              "out = [m.get_content_type() + ' ' + m.get_param('type')]\n"
              "for p in m.get_payload():\n"
              "    out.append(p.get_content_type() + ' ' + p['Content-Location'])\n"
              "root = m.get_payload()[0].get_payload(decode=True).decode('utf-8')\n"
              "out.append('root-ok' if 'caf\\u00e9 = 1' in root else 'root-bad')\n"
              "out.append(str(len(m.get_payload()[2].get_payload(decode=True))))\n"
              "open(sys.argv[2], 'w').write('\\n'.join(out))\n");
    // Single quotes keep spaces in the temporary path from splitting the arguments. A failed run
    // is recorded without returning, so the caller's comparison still takes place.
    const std::string command =
        "python3 '" + dir.file("read.py") + "' '" + dir.file("page.mht") + "' '" + dir.file("out.txt") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return testing_support::readFile(dir.file("out.txt"));
}

TEST(MhtTest, APageAndItsResourcesReadBackAsMultipartRelated) {
    LoopbackHttpServer server(&serve);
    TempDir dir;
    std::vector<uint8_t> mht;
    net::saveUrlAsMht(server.url("/page.html"), net::kMhtSuppressNone, mht);
    const std::string base = server.url("");
    // Parts come in the order the tags link to them, then bg.gif from the style block, then
    // tile.png from the style sheet, where ../tile.png is resolved against /css/ and not against
    // the page. a.png appears once although it is linked twice; the file: link and the commented
    // image give no part.
    EXPECT_EQ(readBack(dir, mht), "multipart/related text/html\n"
                                  "text/html " + base + "/page.html\n"
                                  "text/css " + base + "/css/site.css\n"
                                  "image/png " + base + "/a.png\n"
                                  "image/jpeg " + base + "/b.jpg\n"
                                  "text/html " + base + "/frame.html\n"
                                  "image/gif " + base + "/bg.gif\n"
                                  "image/png " + base + "/tile.png\n"
                                  "root-ok\n18");
}

TEST(MhtTest, FlagsLeaveOutTheirParts) {
    LoopbackHttpServer server(&serve);
    TempDir dir;
    std::vector<uint8_t> mht;
    net::saveUrlAsMht(server.url("/page.html"), net::kMhtSuppressImages | net::kMhtSuppressFrames, mht);
    std::string text(mht.begin(), mht.end());
    EXPECT_NE(text.find("Content-Location: " + server.url("/css/site.css")), std::string::npos);
    // Covers images reached through CSS too, since bg.gif and tile.png would also produce an
    // image/ content type.
    EXPECT_EQ(text.find("Content-Type: image/"), std::string::npos);
    EXPECT_EQ(text.find(server.url("/frame.html")), std::string::npos);
    // Reuses the filled vector: were the new document appended, the style sheet's location from
    // the first save would still be found below.
    net::saveUrlAsMht(server.url("/page.html"), net::kMhtSuppressAll, mht);
    text.assign(mht.begin(), mht.end());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
    EXPECT_EQ(text.find("Content-Location: " + server.url("/css/site.css")), std::string::npos);
}

TEST(MhtTest, FailuresLeaveTheOutputAlone) {
    LoopbackHttpServer server(&serve);
    // Starts with recognisable bytes, so that both clearing the output and writing part of a
    // document would show at the end.
    std::vector<uint8_t> out{1, 2, 3};
    auto message = [&](const std::string& url) {
        try {
            net::saveUrlAsMht(url, 0, out);
        } catch (const RuntimeError& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message(server.url("/missing.html")), "Can't download to MHTML: HTTP 404 Not Found");
    // Only the prefix is compared, as rfind with position 0 matches at the start alone; the rest
    // of the message depends on the cause.
    EXPECT_EQ(message("http://127.0.0.1:1/").rfind("Can't download to MHTML: ", 0), 0u);
    EXPECT_EQ(message("file:///etc/passwd").rfind("Can't download to MHTML: ", 0), 0u);
    net::setMhtDownloadsDisabled(true);
    // An unchanged request count shows that a disabled save is refused before it contacts the
    // server.
    const size_t before = server.requestCount();
    EXPECT_EQ(message(server.url("/page.html")), "MHT downloads have been disabled.");
    // The switch is global, so it is turned back on before the checks and later tests don't
    // inherit it.
    net::setMhtDownloadsDisabled(false);
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(MhtTest, TheHttp10SwitchIsAppliedAtEverySave) {
    LoopbackHttpServer server(&serve);
    // Has to exist before the saves, whose log lines it collects.
    testing_support::LogCapture log;
    net::setUseHttp10ForMhtDownloads(true);
    std::vector<uint8_t> out;
    net::saveUrlAsMht(server.url("/frame.html"), 0, out);
    net::saveUrlAsMht(server.url("/frame.html"), 0, out);
    net::setUseHttp10ForMhtDownloads(false);
    const std::string text = log.text();
    size_t count = 0;
    // Counts the occurrences by searching on from one character past the last hit; two saves must
    // give two lines, not one for the first save only.
    for (size_t p = text.find("Set MHT downloads to use HTTP 1.0."); p != std::string::npos;
         p = text.find("Set MHT downloads to use HTTP 1.0.", p + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(server.requests().at(0).version, "HTTP/1.0");
}

TEST(MhtTest, TheLocalInterfaceIsNeverAResource) {
    LoopbackHttpServer server(&serve);
    LoopbackHttpServer own([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(200, "OK", "secret", {{"Content-Type", "image/png"}});
    });
    download::setLocalInterfaceAddress("127.0.0.1:" + std::to_string(own.port()));
    EXPECT_FALSE(download::isFetchableResourceUrl(net::Url(own.url("/api/x"))));
    // Every name of this computer, as the client's loopback rule knows them.
    for (const char* host : {"localhost", "2130706433", "0x7f000001", "127.1", "[::ffff:127.0.0.1]", "[::1]"})
        EXPECT_FALSE(download::isFetchableResourceUrl(
            net::Url(std::string("http://") + host + ":" + std::to_string(own.port()) + "/x")))
            << host;
    // This server is on the loopback address as well; only its port differs, so the rule must not
    // block the whole host.
    EXPECT_TRUE(download::isFetchableResourceUrl(net::Url(server.url("/x"))));
    EXPECT_FALSE(download::isFetchableResourceUrl(net::Url("file:///etc/passwd")));
    // The address is global too, and must not keep this test's port for the tests that follow.
    download::setLocalInterfaceAddress("");
}

// Applies the directives to a request that is never sent, and checks that the body keeps its
// directive lines. Returning a vector of pairs keeps order and repeated names visible.
std::vector<std::pair<std::string, std::string>> directivesOf(const std::string& body) {
    auto request = net::HttpPostRequest::fromString("http://127.0.0.1:1/", body);
    net::applySetHttpHeaderDirectives(*request);
    EXPECT_EQ(std::string(request->postData()->begin(), request->postData()->end()), body);
    return {request->headers().begin(), request->headers().end()};
}

TEST(HeaderDirectivesTest, DirectiveLines) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // A colon or a blank may end the name, and the value stops at the next blank: "X-Cut one two"
    // gives "one", while "urn:x" keeps its own colon. A repeated name yields one header for each
    // line. A missing value, a lower-case keyword or a control character in name or value yields
    // none.
    struct Case {
        std::string body;
        Headers headers;
    } cases[] = {
        {"RIVNO:SET-HTTP-HEADER SOAPAction: urn:x", {{"SOAPAction", "urn:x"}}},
        {"RIVNO:SET-HTTP-HEADER SOAPAction : urn:x\r\n", {{"SOAPAction", "urn:x"}}},
        {"  RIVNO:SET-HTTP-HEADER A 1\nRIVNO:SET-HTTP-HEADER A 2\n", {{"A", "1"}, {"A", "2"}}},
        {"RIVNO:SET-HTTP-HEADER Name", {}},
        {"RIVNO:SET-HTTP-HEADER Name :", {}},
        {"rivno:set-http-header A b", {}},
        {"RIVNO:SET-HTTP-HEADER X-Cut one two", {{"X-Cut", "one"}}},
        {"<soap/>\nno directives here", {}},
        {"RIVNO:SET-HTTP-HEADER Bad\x01Name v\nRIVNO:SET-HTTP-HEADER X v\x01w", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(directivesOf(c.body), c.headers) << c.body;
}

TEST(HeaderDirectivesTest, RequestFilesArePostedWithTheirHeaders) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        return LoopbackHttpServer::reply(200, "OK", request.header("SOAPAction") + "|" + request.body);
    });
    TempDir dir;
    const std::string body = "RIVNO:SET-HTTP-HEADER SOAPAction: urn:go\n<Envelope/>";
    dir.write("request.xml", body);
    net::InternetConn conn;
    conn.open(false);
    // Old content in the buffer shows that the reply replaces it and is not appended.
    std::vector<char> out{'o', 'l', 'd'};
    net::postRequestFile(conn, server.url("/soap"), tools::Path(dir.file("request.xml")), out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "urn:go|" + body);
}

}  // namespace
