/*
 * Drives an HTTP server over real loopback sockets and checks what its handler is given, the bytes
 * it answers, and how it starts, stops and times out. ScriptedServer runs a test's lambda on the
 * server's threads and records the last request under a mutex; the test thread sends raw text with
 * roundTrip, get or post, splits the answer with parse and then reads last() or calls(). Those
 * helpers read until the server closes, so tests of connections that stay open use Connection,
 * which frames answers by their Content-Length. The compression switch, the stop event and the
 * body cap are static settings shared by every server in the process, so a test that changes one
 * puts it back.
 */
#include "net/httpServer.h"

#include "platform/event.h"
#include "testing/logCapture.h"
#include "testing/reservedPort.h"
#include "testing/slowClients.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using net::HttpHeaderMap;
using net::HttpServer;

// What the handler was given, copied out for the test thread.
struct SeenRequest {
    std::string method, uri, httpVersion, queryString, localAddress;
    HttpHeaderMap headers;
    // Kept apart from body, since an empty string could not tell a null pointer from a body of no
    // bytes.
    bool bodyNull = true;
    std::string body;  // bodyLength bytes, the NUL included
    // A request without a body is recorded with 0, so -1 means that no request has filled the
    // record.
    int bodyLength = -1;
};

// A server whose answers come from a lambda. Server threads write last_ and calls_ while the test
// thread reads them, so both are touched only under mutex_; handler_ is set in the constructor and
// not changed after, so it is read without the lock.
class ScriptedServer : public HttpServer {
public:
    using Handler = std::function<bool(ScriptedServer&, mg_connection*, const SeenRequest&)>;

    // With no handler each request is still recorded and counted, but handleRequest returns false
    // and leaves the answer to the server.
    explicit ScriptedServer(Handler handler = nullptr) : handler_(std::move(handler)) {}
    // Stops here and not in the base class: the workers call this class's handleRequest and use
    // its members, which are gone by the time the base destructor runs.
    ~ScriptedServer() override { stop(); }

    bool handleRequest(mg_connection* connection, const std::string& method, const std::string& uri,
                       const std::string& httpVersion, const std::string& queryString, const HttpHeaderMap& headers,
                       const char* body, int bodyLength, const std::string& localAddress) override {
        // The body is copied by pointer and length because it can hold NUL bytes, and a null
        // pointer must not reach that string constructor.
        SeenRequest seen{method,          uri,
                         httpVersion,     queryString,
                         localAddress,    headers,
                         body == nullptr, body ? std::string(body, static_cast<size_t>(bodyLength)) : std::string(),
                         bodyLength};
        {
            // The record is stored before the handler answers, so a client that has its answer
            // finds its own request in last(). The lock ends before the handler runs: a handler
            // may block for long, and other workers and calls() must not wait for it.
            std::lock_guard<std::mutex> g(mutex_);
            last_ = seen;
            ++calls_;
        }
        if (!handler_) return false;
        // The handler gets this call's own copy, not last_, which another worker may overwrite
        // meanwhile.
        return handler_(*this, connection, seen);
    }

    // Returns a copy, as a reference would be read after the lock is gone.
    SeenRequest last() {
        std::lock_guard<std::mutex> g(mutex_);
        return last_;
    }
    int calls() {
        std::lock_guard<std::mutex> g(mutex_);
        return calls_;
    }

    // Starts on a port the system chooses and returns it.
    int startOnFreePort(int threads = 3) {
        // Port 0 lets the system choose. The number it chose comes from getListeningPorts;
        // listeningPorts() gives back the entry as it was asked for, still with the 0.
        start({"127.0.0.1:0"}, threads);
        std::vector<std::string> ports;
        getListeningPorts(ports);
        // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
        // function that returns int.
        EXPECT_EQ(1u, ports.size());
        return ports.empty() ? 0 : std::stoi(ports[0].substr(ports[0].rfind(':') + 1));
    }

private:
    Handler handler_;
    std::mutex mutex_;
    SeenRequest last_;
    int calls_ = 0;
};

// Connects the socket to 127.0.0.1:port; its reads give up after 10
// seconds, so a test that waits for a wrong answer still ends.
bool connectToLoopback(int fd, int port) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address are stored in network byte order, hence htons here and htonl below.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

// Sends the bytes to 127.0.0.1:port and reads until the server closes.
std::string roundTrip(int port, const std::string& request) {
    // Failures come back as text in angle brackets. It does not begin with "HTTP/", so parse gives
    // it status 0, and a test can compare it to show that nothing listens.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "<socket failed>";
    if (!connectToLoopback(fd, port)) {
        ::close(fd);
        return "<connect failed>";
    }
    size_t sent = 0;
    // One send may take only a part of a long request, so the rest is offered again from where it
    // stopped.
    while (sent < request.size()) {
        // Without MSG_NOSIGNAL a send to a connection the server has already closed would raise
        // SIGPIPE and end the whole test program.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // Goes on to reading instead of giving up: a server that refuses a body answers before it
        // has taken all of it, and that answer is what the test wants.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string response;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // 0 means the server closed, a negative count an error or the 10-second limit. Either way
        // the bytes read so far are returned, so a connection left open costs a test 10 seconds
        // and does not hang it.
        if (n <= 0) break;
        response.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return response;
}

// Asks for the close itself, so roundTrip comes back at once even from a server with keep-alive
// on. extraHeaders is pasted in as it stands: each line in it must end with \r\n, or it would run
// into the Connection line.
std::string get(int port, const std::string& target, const std::string& extraHeaders = "",
                const std::string& version = "1.1") {
    return roundTrip(port, "GET " + target + " HTTP/" + version + "\r\nHost: 127.0.0.1\r\n" + extraHeaders +
                               "Connection: close\r\n\r\n");
}

// The length is taken from the string, so the body may hold any bytes, NULs and line breaks
// included.
std::string post(int port, const std::string& target, const std::string& body) {
    return roundTrip(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

struct Response {
    std::string head;  // through the empty line
    std::string body;
    // Stays 0 when the text is no HTTP answer, such as the bracketed failures of roundTrip.
    int status = 0;
};

// Splits at the first empty line. The head keeps that line, so a search for "\r\nName: value\r\n"
// also finds the last header; without an empty line all the text is head and the body is empty.
Response parse(const std::string& raw) {
    Response r;
    size_t end = raw.find("\r\n\r\n");
    r.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 4);
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    // In "HTTP/1.1 404 Not found" the first space is at index 8, so atoi starts at 9 and stops at
    // the next space with 404. The size check demands more than the 12 characters of "HTTP/1.1
    // 404".
    if (raw.size() > 12 && raw.compare(0, 5, "HTTP/") == 0) r.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    return r;
}

// Inflates a whole body in one call. Any result but the end of the stream comes back as a text
// with zlib's code, so a failed comparison shows the reason.
std::string rawInflate(const std::string& data) {
    z_stream s{};
    // Negative window bits make zlib expect raw deflate data without its header and checksum, so
    // this passes only if the server sends the bare stream.
    if (inflateInit2(&s, -15) != Z_OK) return "<init>";
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    // One call with Z_FINISH needs room for the whole result. 1 MiB covers the largest body
    // inflated here, 300000 bytes.
    std::string out(1 << 20, '\0');
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&s, Z_FINISH);
    // avail_out is the room left over, so the difference is the number of bytes written.
    out.resize(out.size() - s.avail_out);
    inflateEnd(&s);
    return rc == Z_STREAM_END ? out : "<inflate rc=" + std::to_string(rc) + ">";
}

// Sends a body back as it came: "hello world" is recorded as 12 bytes and 11 are echoed. A request
// without a body gets an empty 200 answer.
bool echoBody(ScriptedServer& server, mg_connection* c, const SeenRequest& r) {
    // The body arrives with its NUL; echo the bytes before it.
    server.sendText(c, r.headers, r.httpVersion, r.bodyNull ? "" : r.body.substr(0, r.body.size() - 1));
    return true;
}

TEST(HttpServerTest, StartsOnceStopsAndStartsAgain) {
    ScriptedServer server(echoBody);
    EXPECT_FALSE(server.isRunning());
    int port = server.startOnFreePort(0);  // 0 threads: the default count
    ASSERT_GT(port, 0);
    EXPECT_TRUE(server.isRunning());
    // The entry as it was asked for, while getListeningPorts below gives the port really bound.
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:0"}, server.listeningPorts());

    // A second start changes nothing, even with other ports.
    EXPECT_NO_THROW(server.start({"127.0.0.1:1"}, 5));
    std::vector<std::string> ports;
    server.getListeningPorts(ports);
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:" + std::to_string(port)}, ports);
    EXPECT_EQ(200, parse(get(port, "/x")).status);

    server.stop();
    EXPECT_FALSE(server.isRunning());
    server.stop();  // no-op
    // Nothing listens any more, so the connection is refused and roundTrip's own failure text
    // comes back.
    EXPECT_EQ("<connect failed>", get(port, "/x"));
    try {
        server.getListeningPorts(ports);
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ("Can't get bind addresses.", e.what());
    }
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:0"}, server.listeningPorts());  // kept after stop

    // A negative thread count is accepted as 0 is: the server starts and answers.
    int again = server.startOnFreePort(-4);
    EXPECT_EQ(200, parse(get(again, "/x")).status);
}

// Each start's requests name that start's entry, never one of the start
// before: a request that read what an earlier start left would find no
// entry for its port and name the bare address.
TEST(HttpServerTest, RequestsNameTheEntryOfTheirOwnStart) {
    const testing_support::ReservedPort held;
    const std::string heldEntry = "127.0.0.1:" + std::to_string(held.port());
    ScriptedServer server(echoBody);
    // The entries alternate, so each start follows one with a different entry and leftovers of the
    // start before would show in the comparison.
    for (const std::string& entry : {std::string("127.0.0.1:0"), heldEntry, std::string("127.0.0.1:0")}) {
        SCOPED_TRACE(entry);
        ASSERT_NO_THROW(server.start({entry}, 2));
        std::vector<std::string> ports;
        server.getListeningPorts(ports);
        ASSERT_EQ(1u, ports.size());
        const int port = std::stoi(ports[0].substr(ports[0].rfind(':') + 1));
        // Two threads serve three requests, so at least one thread serves a second one and is also
        // checked on an address it has used before.
        for (int request = 0; request < 3; ++request) {
            EXPECT_EQ(200, parse(get(port, "/x")).status);
            EXPECT_EQ(entry, server.last().localAddress);
        }
        server.stop();
    }
}

TEST(HttpServerTest, PortAloneBindsLoopbackOnly) {
    ScriptedServer server(echoBody);
    server.start({"0"}, 2);
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:0"}, server.listeningPorts());
    std::vector<std::string> ports;
    server.getListeningPorts(ports);
    ASSERT_EQ(1u, ports.size());
    // rfind with position 0 can match only at the very start, so this tests a prefix; the file
    // uses the same form for status lines.
    EXPECT_EQ(0u, ports[0].rfind("127.0.0.1:", 0));
    EXPECT_EQ(200, parse(get(std::stoi(ports[0].substr(10)), "/")).status);
}

// Sends raw requests one by one and compares the record the handler got with the expected one,
// then the echoed answer with the body sent.
TEST(HttpServerTest, HandlerGetsTheRequestRecord) {
    ScriptedServer server(echoBody);
    int port = server.startOnFreePort();
    struct Case {
        const char* name;
        std::string request;
        std::string method, uri, version, query;
        bool bodyNull;
        std::string body;  // without the NUL
    };
    std::string big(20000, '\0');
    // Steps through the alphabet by 7, giving a, h, o, v, c and so on. 7 and 26 share no factor,
    // so the pattern repeats only after 26 letters and a lost or shifted piece of the body would
    // show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
    // The chunked body arrives joined, 5 and 6 bytes as one of 11. In the last case %62 is decoded
    // to b first and /a/b/../c is then cleaned to /a/c.
    const Case cases[] = {
        {"get without body", "GET /api/x?a=1&b=2 HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/api/x", "1.1", "a=1&b=2", true,
         ""},
        {"http 1.0", "GET /y HTTP/1.0\r\n\r\n", "GET", "/y", "1.0", "", true, ""},
        {"20-byte post", "POST /p HTTP/1.1\r\nContent-Length: 20\r\n\r\n01234567890123456789", "POST", "/p", "1.1", "",
         false, "01234567890123456789"},
        {"20000-byte post", "POST /big HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + big, "POST", "/big", "1.1", "",
         false, big},
        {"chunked post", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "POST", "/c", "1.1", "", false, "hello world"},
        {"decoded and cleaned path", "GET /a/%62/../c HTTP/1.1\r\n\r\n", "GET", "/a/c", "1.1", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most of these requests ask for no close; roundTrip returns because keep-alive is off and
        // the server closes after one answer.
        Response r = parse(roundTrip(port, c.request));
        EXPECT_EQ(200, r.status);
        SeenRequest seen = server.last();
        EXPECT_EQ(c.method, seen.method);
        EXPECT_EQ(c.uri, seen.uri);
        EXPECT_EQ(c.version, seen.httpVersion);
        EXPECT_EQ(c.query, seen.queryString);
        EXPECT_EQ("127.0.0.1:0", seen.localAddress);
        EXPECT_EQ(c.bodyNull, seen.bodyNull);
        if (c.bodyNull) {
            // Without a body the pointer is null and the length is 0, with no NUL counted.
            EXPECT_EQ(0, seen.bodyLength);
        } else {
            // The length counts the NUL behind the body: 20 bytes sent are handed over as 21.
            EXPECT_EQ(static_cast<int>(c.body.size()) + 1, seen.bodyLength);
            EXPECT_EQ(c.body + std::string(1, '\0'), seen.body);
            EXPECT_EQ(c.body, r.body);
        }
        // The status line repeats the version of the request, so an HTTP/1.0 request is answered
        // with "HTTP/1.0 200 OK".
        EXPECT_EQ(0u, r.head.rfind("HTTP/" + c.version + " 200 OK\r\n", 0)) << r.head;
    }
}

TEST(HttpServerTest, HeadersKeepTheirSpellingAndTheLaterDuplicateWins) {
    ScriptedServer server(echoBody);
    int port = server.startOnFreePort();
    get(port, "/", "X-Custom: one\r\naccept-encoding: x\r\nX-Custom: two\r\n");
    HttpHeaderMap headers = server.last().headers;
    EXPECT_EQ("two", headers["X-Custom"]);
    // Names are compared byte by byte, so the lower-case name is found only as it was sent.
    EXPECT_EQ(1u, headers.count("accept-encoding"));
    EXPECT_EQ(0u, headers.count("Accept-Encoding"));
}

// The order of a map is the order an answer writes its headers in: names
// by their bytes, capitals first; one value a name.
TEST(HttpServerTest, HeaderMapsKeepByteOrderAndOneValueAName) {
    // In a braced list the first value of a repeated name stays, so b is 1 and not 3. Assigning
    // through [] below replaces the value instead.
    HttpHeaderMap headers{{"b", "1"}, {"A", "2"}, {"b", "3"}, {"a", "4"}};
    const auto names = [&] {
        std::string text;
        for (const auto& [name, value] : headers) text += name + "=" + value + ";";
        return text;
    };
    EXPECT_EQ("A=2;a=4;b=1;", names());
    headers["b"] = "5";
    headers["C"] = "6";
    EXPECT_EQ("A=2;C=6;a=4;b=5;", names());
    EXPECT_EQ(0u, headers.count("B"));
    // Only at() throws for a name that is not there; count gives 0 and find gives end().
    EXPECT_THROW(headers.at("B"), std::out_of_range);
    EXPECT_EQ(headers.end(), headers.find("c"));
    EXPECT_EQ(1u, headers.erase("A"));
    EXPECT_EQ(0u, headers.erase("A"));
    EXPECT_EQ("C=6;a=4;b=5;", names());
}

// A map writes into the room earlier maps of its thread left: none of
// their headers may show through, whatever their sizes, nor survive a
// clear, an erase, a copy over a larger map or a move.
TEST(HttpServerTest, HeaderMapsShowNothingOfEarlierMapsOfTheThread) {
    const auto text = [](const HttpHeaderMap& headers) {
        std::string out;
        for (const auto& [name, value] : headers) out += name + "=" + value + ";";
        return out;
    };
    const std::string longName(40, 'N'), longValue(3000, 'v'), midValue(500, 'm');
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before;
        std::vector<std::pair<std::string, std::string>> after;
        std::string expected;
    };
    const Case cases[] = {
        {"long headers, then short ones",
         {{longName, longValue}, {"X-Content-Type-Options", midValue}, {"A", "1"}, {"B", "2"}},
         {{"B", "x"}},
         "B=x;"},
        {"many headers, then none", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}}, {}, ""},
        {"the same names again, empty", {{"Host", "127.0.0.1:1"}, {"Via", midValue}}, {{"Via", ""}, {"Host", ""}},
         "Host=;Via=;"},
        {"short, then long", {{"a", "1"}}, {{longName, longValue}, {"a", midValue}},
         longName + "=" + longValue + ";a=" + midValue + ";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block ends this map's life before the next one is made, so that its room
            // is free to be used again.
            HttpHeaderMap earlier;
            for (const auto& [name, value] : c.before) earlier[name] = value;
        }
        HttpHeaderMap map;
        EXPECT_TRUE(map.empty());
        EXPECT_EQ("", text(map));
        // All names are entered and read before any value is set: a new name must start with an
        // empty value, not with bytes of the earlier map.
        for (const auto& [name, value] : c.after) EXPECT_EQ("", map[name]) << name;
        for (const auto& [name, value] : c.after) map[name] = value;
        EXPECT_EQ(c.expected, text(map));
        EXPECT_EQ(c.after.size(), map.size());

        // A copy over a map that held more keeps only the copied headers.
        HttpHeaderMap larger{{"zz", longValue}, {"yy", "1"}, {"xx", "2"}, {"ww", "3"}, {"vv", "4"}};
        larger = map;
        EXPECT_EQ(c.expected, text(larger));
        EXPECT_TRUE(larger == map);
        const HttpHeaderMap copied(map);
        EXPECT_EQ(c.expected, text(copied));

        HttpHeaderMap moved(std::move(larger));
        EXPECT_EQ(c.expected, text(moved));
        // A map moved from must be empty and still usable, which is more than the standard library
        // promises for its own containers in general. The next lines rely on it by adding a header
        // to it.
        EXPECT_EQ("", text(larger));
        larger["q"] = "r";
        EXPECT_EQ("q=r;", text(larger));
        larger = std::move(moved);
        EXPECT_EQ(c.expected, text(larger));
        EXPECT_EQ("", text(moved));

        map.clear();
        EXPECT_EQ("", text(map));
        map["k"] = "v";
        EXPECT_EQ("k=v;", text(map));
        EXPECT_EQ(1u, map.erase("k"));
        // A name entered again after its erase starts empty and does not get its old value back.
        EXPECT_EQ("", map["k"]);
    }
}

// One server thread serves every request: a request after a larger one
// sees its own headers and query only.
TEST(HttpServerTest, ARequestSeesNothingOfTheThreadsEarlierRequest) {
    ScriptedServer server(echoBody);
    // With a single worker the second request is sure to run on the thread that served the first,
    // larger one.
    const int port = server.startOnFreePort(1);
    const std::string longQuery = "token=" + std::string(5000, 't') + "&a=1&a=2";
    get(port, "/one?" + longQuery,
        "X-First: " + std::string(2000, 'f') + "\r\nX-Second: two\r\nAccept-Encoding: gzip\r\n");
    // The query reaches the handler unsplit, with the repeated a still in it.
    EXPECT_EQ(longQuery, server.last().queryString);
    get(port, "/two?b=2", "X-Second: " + std::string(20, 's') + "\r\n");
    const SeenRequest second = server.last();
    EXPECT_EQ("b=2", second.queryString);
    EXPECT_EQ(0u, second.headers.count("X-First"));
    EXPECT_EQ(0u, second.headers.count("Accept-Encoding"));
    EXPECT_EQ(std::string(20, 's'), second.headers.at("X-Second"));
    std::string names;
    for (const auto& [name, value] : second.headers) names += name + ";";
    // The whole list of names: Connection and Host come from get, X-Second from this request, all
    // in byte order.
    EXPECT_EQ("Connection;Host;X-Second;", names);
    get(port, "/three");
    EXPECT_EQ("", server.last().queryString);
}

// The answer is deflated only if a header spelled exactly "Accept-Encoding" holds the word deflate
// in lower case and compression is not disabled. Ten bytes are deflated too, so a small body makes
// no exception.
TEST(HttpServerTest, DeflatesOnlyWhenTheRequestAsksForIt) {
    const std::string text = "0123456789";
    ScriptedServer server([&](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        s.sendText(c, r.headers, r.httpVersion, r.uri == "/big" ? std::string(300000, 'z') : text);
        return true;
    });
    int port = server.startOnFreePort();
    struct Case {
        const char* name;
        std::string header;
        bool disabled;
        bool deflated;
    };
    const Case cases[] = {
        {"gzip, deflate", "Accept-Encoding: gzip, deflate\r\n", false, true},
        {"deflate alone", "Accept-Encoding: deflate\r\n", false, true},
        {"name in lower case", "accept-encoding: gzip, deflate\r\n", false, false},
        {"value Deflate", "Accept-Encoding: Deflate\r\n", false, false},
        {"gzip only", "Accept-Encoding: gzip\r\n", false, false},
        {"no header", "", false, false},
        {"compression disabled", "Accept-Encoding: deflate\r\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The switch is static and acts on every server, so it is set for this one request and put
        // back before the checks.
        HttpServer::setCompressedResponsesDisabled(c.disabled);
        Response r = parse(get(port, "/", c.header));
        HttpServer::setCompressedResponsesDisabled(false);
        EXPECT_EQ(200, r.status);
        if (c.deflated) {
            EXPECT_NE(std::string::npos, r.head.find("\r\nContent-Encoding: deflate\r\n")) << r.head;
            // The length counts the compressed bytes as sent, not the 10 of the text.
            EXPECT_NE(std::string::npos, r.head.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n"));
            EXPECT_EQ(text, rawInflate(r.body));
        } else {
            EXPECT_EQ(std::string::npos, r.head.find("Content-Encoding")) << r.head;
            EXPECT_EQ(text, r.body);
        }
    }
    // A body larger than one output step of the compressor.
    Response big = parse(get(port, "/big", "Accept-Encoding: deflate\r\n"));
    EXPECT_EQ(std::string(300000, 'z'), rawInflate(big.body));
}

TEST(HttpServerTest, CompressionIsLoggedWhenTheGroupIsOn) {
    ScriptedServer server(echoBody);
    int port = server.startOnFreePort();
    testing_support::LogCapture log("HttpServerCompression");
    post(port, "/", std::string(1000, 'a'));
    // post sends no Accept-Encoding, so nothing is compressed and nothing is logged.
    EXPECT_EQ("", log.take());
    roundTrip(port,
              "POST / HTTP/1.1\r\nAccept-Encoding: deflate\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'a'));
    std::string text = log.take();
    // 1000 is the size before compression, without the NUL, which echoBody has taken off.
    EXPECT_NE(std::string::npos, text.find("Compressing response: #bytes=1000")) << text;
    EXPECT_NE(std::string::npos, text.find("- Compressed #bytes=")) << text;
    EXPECT_NE(std::string::npos, text.find("%)")) << text;
    HttpServer::setCompressedResponsesDisabled(true);
    // The message for disabled compression is logged even for an empty body and a request that did
    // not ask for compression.
    post(port, "/", "");
    HttpServer::setCompressedResponsesDisabled(false);
    EXPECT_NE(std::string::npos, log.take().find("Compressed responses are disabled: #bytes=0"));
}

// Compares whole answers byte by byte for each way a handler can answer or fail. An exception
// becomes a 500 answer with its text behind a fixed opening, and one with an empty text gives an
// empty body.
TEST(HttpServerTest, ErrorAndSendOperationsWriteTheirExactAnswers) {
    ScriptedServer server([](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        if (r.uri == "/notFound")
            s.sendNotFound(c, r.headers, r.httpVersion);
        else if (r.uri == "/badRequest")
            s.sendBadRequest(c, r.headers, r.httpVersion);
        else if (r.uri == "/boom")
            throw RuntimeError("boom");
        else if (r.uri == "/silent")
            throw std::runtime_error("");
        else if (r.uri == "/emptyData")
            s.sendData(c, r.headers, r.httpVersion, {});
        else if (r.uri == "/data")
            s.sendData(c, r.headers, r.httpVersion, {1, 2, 0, 3});
        else if (r.uri == "/buffer")
            s.sendBuffer(c, r.headers, r.httpVersion, "abc", 3);
        else if (r.uri == "/sorted")
            s.sendResponse(c, r.headers, r.httpVersion, 201, "Created",
                           {{"Content-Type", "text/html"}, {"Cache-Control", "no-cache"}}, "x", 1);
        else
            return false;
        return true;
    });
    int port = server.startOnFreePort();
    struct Case {
        std::string target, version, expected;
    };
    // The 28 bytes for boom are 22 of "Internal server error:", two line breaks and the 4 of the
    // text. The answer for /data holds a NUL, so its string is built with its full length: 17 + 19
    // + 2 bytes of head and 4 of body make 42. /sorted gives its headers in the other order, and
    // the map puts Cache-Control first.
    const Case cases[] = {
        {"/notFound", "1.1", "HTTP/1.1 404 Not found\r\nContent-Length: 0\r\n\r\n"},
        {"/notFound", "1.0", "HTTP/1.0 404 Not found\r\nContent-Length: 0\r\n\r\n"},
        {"/badRequest", "1.1", "HTTP/1.1 400 Bad request\r\nContent-Length: 0\r\n\r\n"},
        {"/boom", "1.1",
         "HTTP/1.1 500 Internal server error\r\nContent-Length: 28\r\n\r\nInternal server error:\n\nboom"},
        {"/silent", "1.1", "HTTP/1.1 500 Internal server error\r\nContent-Length: 0\r\n\r\n"},
        {"/emptyData", "1.1", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"/data", "1.1", std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\x01\x02\x00\x03", 42)},
        {"/buffer", "1.1", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
        {"/sorted", "1.1",
         "HTTP/1.1 201 Created\r\nCache-Control: no-cache\r\nContent-Type: text/html\r\nContent-Length: 1\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // get asks for the close itself, and the server then adds no Connection header of its own,
        // so the expected answers hold none.
        EXPECT_EQ(c.expected, get(port, c.target, "", c.version));
    }
    // The server keeps running after handler exceptions.
    EXPECT_EQ(200, parse(get(port, "/buffer")).status);
    // The error answer is compressed like any other body.
    Response boom = parse(get(port, "/boom", "Accept-Encoding: deflate\r\n"));
    // Compression leaves the status alone: the client still sees a 500.
    EXPECT_EQ(500, boom.status);
    EXPECT_EQ("Internal server error:\n\nboom", rawInflate(boom.body));
}

TEST(HttpServerTest, UnhandledRequestsGetTheKitsNotFoundAndNoFile) {
    ScriptedServer server;  // the base handler handles nothing
    int port = server.startOnFreePort();
    // Covers a plain root, a path to an existing system file, the same file reached by climbing
    // out of the root, and a directory.
    for (const char* target : {"/", "/etc/passwd", "/../../../../etc/passwd", "/tmp/"}) {
        SCOPED_TRACE(target);
        Response r = parse(get(port, target));
        EXPECT_EQ(404, r.status);
        // The text to look for is how the password file's entry for root begins, which would show
        // that a file was served.
        EXPECT_EQ(std::string::npos, r.body.find("root:")) << r.body;
    }
    // All four requests came to the handler before the server answered them itself.
    EXPECT_EQ(4, server.calls());
}

// Once the event is set, requests get a 404 without the handler being called, while the server
// itself goes on running.
TEST(HttpServerTest, StopEventRefusesEveryRequest) {
    ScriptedServer server(echoBody);
    int port = server.startOnFreePort();
    platform::Event stopEvent;
    HttpServer::setStopEvent(&stopEvent);
    // An event that is registered but not yet set changes nothing.
    EXPECT_EQ(200, parse(get(port, "/")).status);
    int calls = server.calls();
    stopEvent.set();
    EXPECT_EQ(404, parse(get(port, "/")).status);
    EXPECT_EQ(404, parse(post(port, "/", "body")).status);
    EXPECT_EQ(calls, server.calls());
    // stopEvent is declared after server and so is destroyed first, while the workers still run.
    // The pointer has to be taken back before that.
    HttpServer::setStopEvent(nullptr);
    EXPECT_TRUE(server.isRunning());
}

TEST(HttpServerTest, BindFailuresNameTheAddress) {
    ScriptedServer first(echoBody);
    int port = first.startOnFreePort();
    testing_support::LogCapture log("HttpServer");
    struct Case {
        const char* name;
        std::vector<std::string> ports;
    };
    // In the second case the first entry could be bound, yet the start must fail as a whole. The
    // address of the third lies in a range reserved for documentation, so no machine should own
    // it.
    const Case cases[] = {
        {"port in use", {"127.0.0.1:" + std::to_string(port)}},
        {"second entry in use", {"127.0.0.1:0", "127.0.0.1:" + std::to_string(port)}},
        {"address not on this machine", {"192.0.2.1:80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer second(echoBody);
        try {
            second.start(c.ports, 1);
            FAIL() << "started";
        } catch (const net::CantBindHttpServerException& e) {
            std::string text = e.what();

            EXPECT_EQ(0u, text.rfind("set_ports_option: cannot bind", 0)) << text;
            // That ending would mean the system's error had been lost before the message was put
            // together.
            EXPECT_FALSE(text.size() >= 10 && text.compare(text.size() - 10, 10, ": No error") == 0) << text;
            EXPECT_FALSE(second.lastError().empty());
        }
        EXPECT_FALSE(second.isRunning());
    }
    EXPECT_NE(std::string::npos, log.text().find("HttpServer: ")) << log.text();
    // The first server is not disturbed.
    EXPECT_EQ(200, parse(get(port, "/")).status);
}

// The tests hold the port of a program they start later, so that no other
// test on the machine is given it meanwhile: while it is held nothing else
// binds it, and the server still listens there, through a stop and a
// second start as a program started again on the same profile does.
TEST(HttpServerTest, ListensOnAPortHeldForIt) {
    const testing_support::ReservedPort held;
    // Binds as any other program would, with no socket options set, and reports whether it got the
    // port. The socket is closed at once, so a bind that works does not keep the port.
    const auto bindsPlainly = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(held.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    EXPECT_FALSE(bindsPlainly());
    ScriptedServer server(echoBody);
    // The second round starts on the same port directly after a stop, with connections just closed
    // on it.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_NO_THROW(server.start({"127.0.0.1:" + std::to_string(held.port())}, 1));
        EXPECT_EQ(200, parse(post(held.port(), "/x", "held")).status);
        EXPECT_FALSE(bindsPlainly());
        server.stop();
    }
}

TEST(HttpServerTest, OtherStartFailuresAreGeneric) {
    ScriptedServer server;
    try {
        server.start({"127.0.0.1:notaport"}, 1);
        // A port that is no number is not a failure to bind, so the exception for that fails the
        // test and only the general message is accepted.
        FAIL() << "started";
    } catch (const net::CantBindHttpServerException& e) {
        FAIL() << "bind error: " << e.what();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ("Can't start HttpServer.", e.what());
    }
    EXPECT_FALSE(server.isRunning());
}

TEST(HttpServerTest, LineBreaksNeverReachAResponseHead) {
    // The handler copies request text into the answer, as a careless one
    // might; the wrapper refuses it before anything is written.
    ScriptedServer server([](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        std::string value = r.headers.count("X-Value") ? r.headers.at("X-Value") + "\tc" : "";
        // Covers both a full line break and a bare line feed, either of which could begin a header
        // line of its own.
        if (r.uri == "/value") value = r.queryString == "crlf" ? "a\r\nSet-Cookie: evil=1" : "a\nSet-Cookie: evil=1";
        if (r.uri == "/nul") value = std::string("a\0b", 3);
        if (r.uri == "/same") value = "a b";
        if (r.uri == "/sameButBreak") value = "a\nb";
        HttpHeaderMap headers{{"X-Echo", value}};
        // "X-Ech:" is as long as "X-Echo", and "a\nb" above as long as "a b", so only a comparison
        // of the bytes, not of lengths, tells these heads from the valid one.
        if (r.uri == "/sameButName") headers = {{"X-Ech:", "a b"}};
        if (r.uri == "/name") headers = {{"Set-Cookie: evil=1\r\nX", "v"}};
        if (r.uri == "/blankName") headers = {{"X Y", "v"}};
        if (r.uri == "/emptyName") headers = {{"", "v"}};
        std::string statusText = r.uri == "/status" ? "OK\r\nSet-Cookie: evil=1" : "OK";
        // The version is text the handler passes on as well, so it must not be able to end the
        // status line either.
        std::string version = r.uri == "/version" ? "1.1 200 OK\r\nSet-Cookie: evil=1\r\nX: HTTP/1.1" : r.httpVersion;
        s.sendResponse(c, r.headers, version, 200, statusText, headers, "body", 4);
        return true;
    });
    int port = server.startOnFreePort();
    for (const char* target :
         {"/value?crlf", "/value?lf", "/nul", "/name", "/blankName", "/emptyName", "/status", "/version"}) {
        SCOPED_TRACE(target);
        Response r = parse(get(port, target));
        EXPECT_EQ(500, r.status) << r.head;
        // The refusal replaces the whole answer: the client gets a 500 and no part of the text
        // that was refused.
        EXPECT_EQ(std::string::npos, r.head.find("evil")) << r.head;
        EXPECT_NE(std::string::npos, r.body.find("Refused to write a response header")) << r.body;
    }
    // Ordinary values, tabs included, pass.
    Response ok = parse(get(port, "/plain", "X-Value: a b\r\n"));
    EXPECT_EQ(200, ok.status);
    EXPECT_NE(std::string::npos, ok.head.find("\r\nX-Echo: a b\tc\r\n")) << ok.head;
    // A server thread takes a head equal to one of its last answer's as
    // checked: one of the same length that differs from it by a line
    // break in its value or a separator in its name is refused on every
    // thread, after the valid one each time.
    int wrong = 0;
    for (int round = 0; round < 40; ++round) {
        // The valid head stands before each refused one, so the last answer a thread remembers may
        // be the one that looks like it.
        for (const char* target : {"/same", "/sameButBreak", "/same", "/sameButName"}) {
            Response r = parse(get(port, target));
            const bool valid = std::string(target) == "/same";
            const bool right = valid ? r.status == 200 && r.head.find("\r\nX-Echo: a b\r\n") != std::string::npos
                                     : r.status == 500;
            // Counts every wrong answer but writes out only the first three, so that a broken
            // check does not flood the output with up to 160 messages.
            if (!right && ++wrong <= 3) ADD_FAILURE() << target << " in round " << round << ": " << r.head;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(HttpServerTest, OverlongBodiesAreRefused) {
    ScriptedServer server(echoBody);
    int port = server.startOnFreePort();
    // A declared length over the cap is refused before a byte is read.
    Response huge = parse(roundTrip(port, "POST / HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n"));
    EXPECT_EQ(413, huge.status);
    EXPECT_EQ("HTTP/1.1 413 Content too large\r\n\r\n", huge.head);
    EXPECT_EQ(0, server.calls());

    const size_t saved = HttpServer::maxRequestBodySize();
    HttpServer::setMaxRequestBodySize(1000);
    // One byte over the cap.
    EXPECT_EQ(413, parse(post(port, "/", std::string(1001, 'x'))).status);
    EXPECT_EQ(0, server.calls());
    // Without a declared length the cap holds while the body is read.
    std::string chunk = "258\r\n" + std::string(600, 'y') + "\r\n";
    Response chunked =
        parse(roundTrip(port, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk + "0\r\n\r\n"));
    EXPECT_EQ(413, chunked.status);
    EXPECT_EQ(0, server.calls());
    // Exactly the cap is still accepted, and the NUL the handler finds behind the body does not
    // count against it.
    Response atCap = parse(post(port, "/", std::string(1000, 'x')));
    EXPECT_EQ(200, atCap.status);
    EXPECT_EQ(std::string(1000, 'x'), atCap.body);
    HttpServer::setMaxRequestBodySize(saved);
}

// The request time-out covers the body as a whole: a client that sends a
// byte now and then is answered 408 and sent away, while one that sends
// its body at once, in one piece or in chunks, is served.
TEST(HttpServerTest, ABodySentSlowlyIsCutAtTheRequestTimeOut) {
    ScriptedServer server(echoBody);
    server.setTimeouts(2000, 1000);
    const int port = server.startOnFreePort();
    const struct Case {
        const char* what;
        std::string head;
        std::string byte;  // sent twice a second after the head
    } cases[] = {
        {"declared length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", "x"},
        {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n"},
    };
    // Sends the text with a single call and tells whether all of it was taken, which is enough for
    // these short texts.
    auto sendAll = [](int fd, const std::string& text) {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    };
    for (const Case& c : cases) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_TRUE(fd >= 0 && connectToLoopback(fd, port)) << c.what;
        ASSERT_TRUE(sendAll(fd, c.head)) << c.what;
        const auto started = std::chrono::steady_clock::now();
        std::string answer;
        // At most 10 s: the answer comes after about 2.
        for (int step = 0; step < 20 && answer.empty(); ++step) {
            sendAll(fd, c.byte);
            timeval wait{0, 500000};
            // Shortens the 10-second read limit set by connectToLoopback, so that a wait without
            // an answer leads to the next byte.
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request timeout\r\n", 0), 0u) << c.what << ": " << answer;
        // 6 seconds lie between the time-out of 2 and the 10 after which the loop gives up, with
        // room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << c.what;
    }
    // A body that was cut off does not reach the handler, not even in part.
    EXPECT_EQ(server.calls(), 0);
    EXPECT_EQ(parse(post(port, "/", std::string(200000, 'b'))).body, std::string(200000, 'b'));
    std::string chunks;
    // 400 is hexadecimal for 1024, so the 50 chunks carry 51200 bytes.
    for (int i = 0; i < 50; ++i) chunks += "400\r\n" + std::string(0x400, 'c') + "\r\n";
    const Response chunked =
        parse(roundTrip(port, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n"));
    EXPECT_EQ(chunked.body, std::string(50 * 0x400, 'c'));
}

TEST(HttpServerTest, StopDoesNotDeadlockWithRequestsInFlight) {
    std::atomic<int> entered{0};
    ScriptedServer server([&](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        ++entered;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.sendText(c, r.headers, r.httpVersion, "done");
        return true;
    });
    // Four workers for twelve clients, so that some requests may still be waiting for a worker
    // when the stop comes.
    int port = server.startOnFreePort(4);
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 12; ++i)
        clients.emplace_back([&] {
            std::string raw = get(port, "/");
            if (!raw.empty()) ++answered;
        });
    while (entered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    EXPECT_FALSE(server.isRunning());
    // The client threads use port and answered by reference, so they must end before these go out
    // of scope.
    for (std::thread& t : clients) t.join();
    EXPECT_GE(answered.load(), 1);
}

// The kit's stop cuts off the writes of requests still running: stop waits
// for the requests in flight, so each gets its whole answer out when it
// comes after stop has begun.
TEST(HttpServerTest, StopLetsRequestsInFlightFinishTheirAnswers) {
    // Also the number of workers: all the handlers must be inside at the same time for entered to
    // reach it, and with fewer workers the wait below would not end.
    constexpr int kRequests = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
    ScriptedServer server([&](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++entered;
            changed.notify_all();
            // Waiting gives up the lock, so the other handlers can get in and count themselves.
            changed.wait(lock, [&] { return released; });
        }
        s.sendText(c, r.headers, r.httpVersion, "done " + r.uri);
        return true;
    });
    const int port = server.startOnFreePort(kRequests);
    // Sized before the threads start, so the elements do not move; each client writes only its own
    // and needs no lock.
    std::vector<std::string> answers(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i)
        clients.emplace_back([&, i] { answers[i] = parse(get(port, "/" + std::to_string(i))).body; });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered == kRequests; });
    }
    // stop waits for the handlers, and these wait for released, which this thread sets. Called
    // here directly it would block for good.
    std::thread stopper([&] { server.stop(); });
    // The handlers go on only once stop is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock, so a handler cannot test it as false and then miss the notification
        // before it sleeps.
        released = true;
    }
    changed.notify_all();
    stopper.join();
    for (std::thread& t : clients) t.join();
    EXPECT_FALSE(server.isRunning());
    // Each body names its own path, so an answer that was cut short or went to another client
    // would differ.
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ("done /" + std::to_string(i), answers[i]);
}

// A client that stalls keeps its request in flight: halfway through the
// body it promised, or not reading a long answer. Stop still ends the kit
// (which then cuts off those reads and writes), however long the client
// would stall.
TEST(HttpServerTest, StopEndsRequestsStalledByTheirClients) {
    for (const bool stallReading : {true, false}) {
        SCOPED_TRACE(stallReading ? "a body that stops short" : "an answer not read");
        std::atomic<int> entered{0};
        ScriptedServer server([&](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
            ++entered;
            // 64 MiB, meant to be far more than the socket buffers take, so that the write stalls
            // while the client does not read.
            s.sendText(c, r.headers, r.httpVersion, std::string(64 << 20, 'a'));
            return true;
        });
        const int port = server.startOnFreePort(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(connectToLoopback(fd, port));
        // The first request promises 1000 bytes and sends 4, so the worker keeps reading. The
        // second is whole, and its client then does not read the answer.
        const std::string request = stallReading
                                        ? "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\npart"
                                        : "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // The handler shows when an answer is being written. It is not called for a body still
        // incomplete, so that case can only give the server some time to start reading.
        if (!stallReading)
            while (entered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The client's socket stays open until after this call, so the stop cannot owe its end to
        // the client hanging up.
        server.stop();
        EXPECT_FALSE(server.isRunning());
        ::close(fd);
    }
}

}  // namespace

namespace {

// A client connection that reads one answer at a time.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)), connected_(connectToLoopback(fd_, port)) {}
    ~Connection() { ::close(fd_); }
    // Not copyable: two objects would close the same descriptor.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the connection was not made or only part of the bytes was taken.
    bool send(const std::string& bytes) {
        return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // One answer framed by its Content-Length (the head alone without one).
    std::string readAnswer() {
        // Reads on until the buffer holds a whole answer, then cuts off just that one. Bytes
        // behind it stay for the next call, so answers to requests sent together come out one by
        // one.
        for (;;) {
            size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                size_t at = buffer_.find("Content-Length: ");
                // The number begins 16 characters on, after "Content-Length: ", and stoul stops at
                // the line break. The check against end keeps the same words in a body from being
                // taken for the header.
                if (at != std::string::npos && at < end) length = std::stoul(buffer_.substr(at + 16));
                if (buffer_.size() >= end + 4 + length) {
                    std::string answer = buffer_.substr(0, end + 4 + length);
                    buffer_.erase(0, end + 4 + length);
                    return answer;
                }
            }
            // What had arrived is added to the mark, so a failed comparison shows how far the
            // answer got.
            if (!fill()) return "<closed>" + buffer_;
        }
    }
    // True when the server closes the connection with nothing more sent.
    bool closedByServer() { return buffer_.empty() && !fill(); }

private:
    bool fill() {
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // Declared before connected_ because members are initialised in this order and connecting
    // needs the socket.
    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

// More clients than the server has workers each hold a connection without
// a whole request: opened and silent, sending their head a byte at a time,
// or their body so, a byte more often than the server's patience with
// them. A request sent whole is answered meanwhile, long before the
// request time-out could free a worker, and the slow clients are sent
// away.
TEST(HttpServerTest, AWholeRequestIsAnsweredWhileMoreSlowClientsThanWorkersWait) {
    using testing_support::SlowClients;
    ScriptedServer server(echoBody);
    constexpr int kWorkers = 4;
    constexpr std::chrono::milliseconds kTimeout{20000};
    server.setKeepAlive(true);
    // Both time-outs are 20 seconds, so an answer within a quarter of that, 5 seconds, cannot be
    // due to a worker freed by one of them.
    server.setTimeouts(static_cast<int>(kTimeout.count()), static_cast<int>(kTimeout.count()));
    const int port = server.startOnFreePort(kWorkers);
    for (const SlowClients::Mix& c : SlowClients::mixes()) {
        SCOPED_TRACE(c.name);
        SlowClients slow(port, c.kinds, 3 * kWorkers, "GET /",
                         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
        ASSERT_TRUE(slow.allConnected());
        const auto started = std::chrono::steady_clock::now();
        const Response answer = parse(post(port, "/", "whole"));
        const auto took = std::chrono::steady_clock::now() - started;
        slow.stopDripping();
        EXPECT_EQ(answer.body, "whole");
        EXPECT_LT(took, kTimeout / 4) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        // The guard stops once a worker is free: the few slow clients the
        // workers still hold are left to the time-out.
        const size_t enough = slow.size() - kWorkers;
        EXPECT_GE(slow.closedWithin(enough, std::chrono::seconds(5)), enough);
    }
}

// What a waiting connection holds, as the guard peeks at it: only a part
// request is a slow client's.
TEST(HttpServerTest, WholeRequestsAreToldFromPartsOfOne) {
    // The header name is matched in either case, and blanks before the number are skipped. A
    // chunked request is whole only with its last chunk: in the final case 10 is hexadecimal for
    // 16, so the "0\r\n\r\n" behind it is data, and a mere search for that text would be misled.
    const struct Case {
        const char* bytes;
        bool whole;
    } cases[] = {
        {"", false},
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcd", false},
        {"POST / HTTP/1.1\r\nContent-Length:  5\r\n\r\nabcde", true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0\r\n\r\n", false},
    };
    // The second argument is the size of the buffer peeked into. These texts are all shorter, so
    // they are judged by what they hold.
    for (const Case& c : cases) EXPECT_EQ(net::internal::holdsWholeRequest(c.bytes, 16384), c.whole) << c.bytes;
    // A buffer full of a request still arriving is a large request, not a
    // slow one.
    EXPECT_TRUE(net::internal::holdsWholeRequest(std::string(16384, 'x'), 16384));
}

// A server stopped at the process's exit, after the objects of the first
// request's time have gone: an exit handler registered before it (as a
// program that stops its engine from one does), or a static object made
// before it. Its workers end then, and each gives back what it kept for
// the slow-client guard: the exit ended in a corrupted heap (a heap
// use-after-free under the sanitizer).
class HttpServerExitTest : public testing::Test {
protected:
    // In this style the child runs the test program afresh up to the death test, instead of going
    // on as a fork of a process that may have had threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HttpServerExitTest, WorkersThatEndAtTheExitLeaveItClean) {
    // Exit handlers run in reverse order, so the one registered before the server exists runs
    // after those added while it started and served. The server is created with new and not
    // deleted, so only that handler stops it. A request that fails leaves through _Exit with 3,
    // past all handlers, which keeps it apart from a failure during the exit itself.
    EXPECT_EXIT(
        {
            static ScriptedServer* server = nullptr;
            std::atexit([] { server->stop(); });
            server = new ScriptedServer(echoBody);
            const int port = server->startOnFreePort(2);
            for (int i = 0; i < 4; ++i)
                if (parse(get(port, "/x")).status != 200) std::_Exit(3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(HttpServerTest, KeepAliveServesSeveralRequestsAndClosesUnframedAnswers) {
    ScriptedServer server([](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        if (r.uri == "/notFound")
            s.sendNotFound(c, r.headers, r.httpVersion);
        else if (r.uri == "/badRequest")
            s.sendBadRequest(c, r.headers, r.httpVersion);
        else if (r.uri == "/unframed")
            s.sendResponse(c, r.headers, r.httpVersion, 204, "No content", HttpHeaderMap(), nullptr, 0);
        else
            s.sendText(c, r.headers, r.httpVersion, r.uri);
        return true;
    });
    server.setKeepAlive(true);
    int port = server.startOnFreePort();
    Connection connection(port);
    // Three requests on one connection. They are written out here because get would ask for the
    // close.
    for (const char* path : {"/one", "/two", "/three"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(connection.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        Response r = parse(connection.readAnswer());
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(path, r.body);
    }
    // Error answers have a length: a request sent behind one is answered.
    ASSERT_TRUE(connection.send("GET /notFound HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                "GET /badRequest HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                "GET /after HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // The three requests were sent in one piece, and their answers come back in the order they
    // were sent.
    EXPECT_EQ("HTTP/1.1 404 Not found\r\nContent-Length: 0\r\n\r\n", connection.readAnswer());
    EXPECT_EQ("HTTP/1.1 400 Bad request\r\nContent-Length: 0\r\n\r\n", connection.readAnswer());
    EXPECT_EQ("/after", parse(connection.readAnswer()).body);
    // An answer without a length ends only by the close.
    ASSERT_TRUE(connection.send("GET /unframed HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // A null body gives no Content-Length, so only the close tells the client that the answer is
    // over, and the server closes although keep-alive is on.
    EXPECT_EQ("HTTP/1.1 204 No content\r\n\r\n", connection.readAnswer());
    EXPECT_TRUE(connection.closedByServer());

    // Off by default: one answer per connection.
    ScriptedServer plain(echoBody);
    Connection once(plain.startOnFreePort());
    ASSERT_TRUE(once.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(200, parse(once.readAnswer()).status);
    EXPECT_TRUE(once.closedByServer());
}

// Prepared headers are a faster way to write a map's headers, not other
// bytes: every answer, head and body, is the one the map writes, and a
// header the map would refuse is refused.
TEST(HttpServerTest, PreparedHeadersWriteWhatTheirMapWrites) {
    struct Shape {
        HttpHeaderMap headers;
        std::string body;
        // Tells a null body pointer from an empty body: the first gives an answer without a
        // length.
        bool noBody;
    };
    // The shapes cover headers that also steer the answer, such as a length or a Connection value
    // with blanks and a capital, as well as an empty value, no length and no headers at all. The
    // last two, at index 6 and 7, must be refused; the check at the end relies on that position.
    const std::vector<Shape> shapes = {
        {{{"Cache-Control", "no-store"}, {"Content-Type", "text/xml; charset=utf-8"}}, "<a>some body</a>", false},
        {{{"Content-Length", "4"}, {"X-One", "1"}}, "body", false},
        {{{"Connection", " Close "}, {"X-One", "1"}}, "closing", false},
        {{{"X-Empty", ""}}, "", false},
        {{{"X-Unframed", "yes"}}, "", true},
        {{}, "no headers", false},
        {{{"X-Bad", "a\r\nSet-Cookie: evil=1"}}, "body", false},
        {{{"X Bad", "v"}}, "body", false},
    };
    // The path is the index of the shape, "/6" giving shapes[6], and the query chooses which way
    // its headers are written. shapes is held by reference and declared before the servers, so it
    // outlives their threads.
    const auto handler = [&shapes](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        const Shape& shape = shapes.at(static_cast<size_t>(std::stoi(r.uri.substr(1))));
        const char* body = shape.noBody ? nullptr : shape.body.data();
        const int length = static_cast<int>(shape.body.size());
        if (r.queryString == "prepared")
            s.sendResponse(c, r.headers, r.httpVersion, 200, "OK", net::PreparedHeaders(shape.headers), body, length);
        else
            s.sendResponse(c, r.headers, r.httpVersion, 200, "OK", shape.headers, body, length);
        return true;
    };
    ScriptedServer closing(handler);
    ScriptedServer keeping(handler);
    keeping.setKeepAlive(true);
    const int ports[] = {closing.startOnFreePort(), keeping.startOnFreePort()};
    // These vary what the server itself adds or changes: the version, the closing of the
    // connection and the compression.
    const std::vector<std::string> requestHeads = {
        " HTTP/1.1\r\nHost: h\r\n\r\n",
        " HTTP/1.0\r\nHost: h\r\n\r\n",
        " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
        " HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip, deflate\r\n\r\n",
        " HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n",
    };
    for (const int port : ports) {
        for (size_t shape = 0; shape < shapes.size(); ++shape) {
            for (const std::string& head : requestHeads) {
                SCOPED_TRACE("port " + std::to_string(port) + ", shape " + std::to_string(shape) + ":" + head);
                const std::string target = "GET /" + std::to_string(shape);
                // Both forms get a fresh connection and the same request head, so the answers can
                // differ only by the way their headers were written.
                Connection byMap(port);
                Connection byPrepared(port);
                ASSERT_TRUE(byMap.send(target + head));
                ASSERT_TRUE(byPrepared.send(target + "?prepared" + head));
                const std::string expected = byMap.readAnswer();
                EXPECT_EQ(byPrepared.readAnswer(), expected);
                // Where the server closes at once, both close.
                if (port == ports[0]) {
                    // Asked only of the server without keep-alive. On the other one the
                    // connections may stay open, and each check would wait for the 10-second read
                    // limit.
                    EXPECT_EQ(byPrepared.closedByServer(), byMap.closedByServer());
                }
                // The refused ones fail as a whole, before anything of
                // theirs is written.
                if (shape >= 6) {
                    EXPECT_EQ(500, parse(expected).status) << expected;
                }
            }
        }
    }
}

// The header is added only when the client could not know: an HTTP/1.1 client expects the
// connection to stay unless it asked for the close, while an HTTP/1.0 client expects the close
// anyway.
TEST(HttpServerTest, AnswersSayConnectionCloseWhenTheConnectionCloses) {
    ScriptedServer server([](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        s.sendText(c, r.headers, r.httpVersion, "hi");
        return true;
    });
    const int closing = server.startOnFreePort();
    ScriptedServer kept([](ScriptedServer& s, mg_connection* c, const SeenRequest& r) {
        s.sendText(c, r.headers, r.httpVersion, "hi");
        return true;
    });
    kept.setKeepAlive(true);
    const int keeping = kept.startOnFreePort();
    struct Case {
        const char* name;
        int port;
        std::string request;
        bool expectedHeader;
        bool expectedClose;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 without keep-alive", closing, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, true},
        {"HTTP/1.0 closes by default", closing, "GET / HTTP/1.0\r\n\r\n", false, true},
        {"the client asked for the close", closing, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false,
         true},
        {"keep-alive on", keeping, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(c.port);
        ASSERT_TRUE(connection.send(c.request));
        const Response r = parse(connection.readAnswer());
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("hi", r.body);
        EXPECT_EQ(c.expectedHeader, r.head.find("\r\nConnection: close\r\n") != std::string::npos) << r.head;
        if (c.expectedClose) {
            EXPECT_TRUE(connection.closedByServer());
        } else {
            // A second answer on the same connection proves that it was left open.
            ASSERT_TRUE(connection.send(c.request));
            EXPECT_EQ(200, parse(connection.readAnswer()).status);
        }
    }
}

}  // namespace

namespace {

TEST(HttpServerTest, MalformedRequestsLeaveTheServerRunning) {
    // The handler fails on everything, so the error answer itself must cope
    // with whatever the request line held.
    ScriptedServer server(
        [](ScriptedServer&, mg_connection*, const SeenRequest&) -> bool { throw RuntimeError("no"); });
    int port = server.startOnFreePort();
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 70; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    manyHeaders += "\r\n";
    // Covers broken request lines, unknown versions, a header without a colon, an overlong one,
    // too large a number of them, lengths that are negative or overflow, and a NUL in the path.
    // The last needs its 20 bytes counted out, or the string would end at the NUL.
    const std::string requests[] = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1x\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nBroken header line\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        manyHeaders,
        std::string("GET /\0x HTTP/1.1\r\n\r\n", 20),
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 40));
        Response r = parse(roundTrip(port, request));
        // No status is demanded, since the server may refuse such a request or pass it on. If the
        // handler was reached, its 500 answer must still be whole.
        if (r.status == 500) {
            EXPECT_EQ("Internal server error:\n\nno", r.body);
        }
    }
    // An ordinary request must still get through to the handler, whose exception gives the 500.
    Response r = parse(get(port, "/"));
    EXPECT_EQ(500, r.status);
    EXPECT_TRUE(server.isRunning());
}

}  // namespace
