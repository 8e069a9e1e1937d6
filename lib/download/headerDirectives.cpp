// Header directives inside POSTed request documents: a channel's request
// document can carry the HTTP headers it needs.

#include "download/istring.h"
#include "download/mht.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "tools/fileSystem.h"

#include <cctype>
#include <cstring>
#include <sstream>

namespace net {

namespace {

// The characters of an HTTP header name (RFC 9110 token).
bool isHeaderName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
    return true;
}

// A value is one token; a control character in it would reach the wire.
bool isHeaderValue(const std::string& value) {
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

void applySetHttpHeaderDirectives(HttpPostRequest& request) {
    const std::vector<char>* data = request.postData();
    if (!data || data->empty()) return;
    const std::string body(data->begin(), data->end());
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::istringstream line(body.substr(start, end - start));
        start = end + 1;
        std::string keyword, name, value;
        if (!(line >> keyword) || keyword != "RIVNO:SET-HTTP-HEADER") continue;
        if (!(line >> name)) continue;
        if (!name.empty() && name.back() == ':') name.pop_back();
        if (!(line >> value)) continue;
        if (value == ":" && !(line >> value)) continue;
        // Names and values that could break the request are left out, as a
        // malformed line is.
        if (!isHeaderName(name) || !isHeaderValue(value)) continue;
        request.addHeader(name, value);
    }
}

void postRequestFile(InternetConn& conn, const std::string& url, const tools::Path& path, std::vector<char>& out) {
    std::vector<uint8_t> bytes;
    tools::readFile(bytes, path, download::internal::istring(12519));
    auto* data = new std::vector<char>(bytes.begin(), bytes.end());
    HttpPostRequest request(url, data);
    applySetHttpHeaderDirectives(request);
    std::unique_ptr<HttpResponse> response = conn.sendHttpRequest(request);
    out.clear();
    out.swap(response->data());
}

}  // namespace net
