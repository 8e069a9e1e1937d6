/*
 * Implements the request and response records, above all how they show themselves in logs. A
 * summary is one line with verb and URL; a dump builds on it or on the status line, adds the
 * headers and ends with the body, either as a size or in hex. Header values pass through one
 * shared helper that hides credentials, and URLs of requests pass through urlTextForLog. The
 * response also keeps a redirect target and can copy its headers into the configuration store.
 */
#include "net/httpRequest.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "net/istring.h"
#include "xlog/hexDump.h"

#include <sstream>

namespace net {

using internal::istring;

namespace {

// Pairs a numeric query level with a header name. A level constant added to the header file needs
// an entry in the table below, or headerNameOfQueryLevel returns null for it.
struct QueryLevelName {
    int32_t level;
    const char* name;
};

// The levels stored settings and callers use, with the header each reads.
constexpr QueryLevelName kQueryLevels[] = {
    {1, "Content-Type"},
    {2, "Content-Transfer-Encoding"},
    {5, "Content-Length"},
    {6, "Content-Language"},
    {9, "Date"},
    {10, "Expires"},
    {11, "Last-Modified"},
    {16, "Link"},
    {17, "Pragma"},
    {23, "Connection"},
    {29, "Content-Encoding"},
    {33, "Location"},
    {36, "Retry-After"},
    {37, "Server"},
    {42, "Accept-Ranges"},
    {43, "Set-Cookie"},
    {46, "Refresh"},
    {47, "Content-Disposition"},
    {48, "Age"},
    {49, "Cache-Control"},
    {50, "Content-Base"},
    {51, "Content-Location"},
    {52, "Content-MD5"},
    {53, "Content-Range"},
    {54, "ETag"},
    {63, "Transfer-Encoding"},
    {65, "Vary"},
    {66, "Via"},
    {67, "Warning"},
};

// Both the request and the response dump write their headers through here, so a name added to
// isSecretHeader is hidden in both.
void writeHeaderLine(std::ostream& os, const char* prefix, const std::string& name, const std::string& value) {
    os << prefix << name << ": " << (isSecretHeader(name) ? misc::unknownValueText() : value) << '\n';
}

}  // namespace

const char* headerNameOfQueryLevel(int32_t level) {
    // A linear search: level 33 gives "Location", while 3, which has no entry, falls through to
    // null.
    for (const auto& entry : kQueryLevels)
        if (entry.level == level) return entry.name;
    return nullptr;
}

bool isSecretHeader(const std::string& name) {
    // Whole names are compared without regard to letter case, so "cookie" is secret but "Cookie2"
    // is not.
    static const char* const kSecret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
    for (const char* secret : kSecret)
        if (misc::compareNoCaseStr(name, secret) == 0) return true;
    return false;
}

// ---- HttpRequest ----------------------------------------------------------

HttpRequest::HttpRequest(std::string url) : url_(std::move(url)) {}
HttpRequest::~HttpRequest() = default;

void HttpRequest::writeSummary(std::ostream& os) const {
    os << verb() << " <" << urlTextForLog(url_.toString()) << '>';
}

std::string HttpRequest::summary() const {
    // Goes through the virtual writeSummary, so a derived class that overrides it changes this
    // text and the first line of the dump alike.
    std::ostringstream os;
    writeSummary(os);
    return os.str();
}

void HttpRequest::dump(std::ostream& os, bool /*dumpData*/, const char* prefix) const {
    if (!prefix) prefix = "";
    os << prefix;
    writeSummary(os);
    os << '\n';
    if (outputStream_) os << prefix << istring(11504) << '\n';
    for (const auto& [name, value] : headers_) writeHeaderLine(os, prefix, name, value);
}

// ---- HttpPostRequest ------------------------------------------------------

HttpPostRequest::HttpPostRequest(std::string url, const std::vector<char>& data)
    : HttpRequest(std::move(url)), postData_(std::make_unique<std::vector<char>>(data)) {}

// The request becomes the owner and deletes the vector, so it must come from new and the caller
// must not free it. Null stays distinct from an empty vector: postData() then returns null, and
// the dump reports the two cases with different texts.
HttpPostRequest::HttpPostRequest(std::string url, std::vector<char>* data)
    : HttpRequest(std::move(url)), postData_(data) {}

std::unique_ptr<HttpPostRequest> HttpPostRequest::fromString(std::string url, const std::string& body) {
    // Built from the iterators, so zero bytes inside the body are kept.
    return std::make_unique<HttpPostRequest>(std::move(url), std::vector<char>(body.begin(), body.end()));
}

void HttpPostRequest::dump(std::ostream& os, bool dumpData, const char* prefix) const {
    // The base class replaces a null prefix only in its own copy, which is why the check is
    // repeated below.
    HttpRequest::dump(os, dumpData, prefix);
    if (!prefix) prefix = "";
    // Null has to be tested first, since the later branches dereference the pointer.
    if (!postData_) {
        os << prefix << istring(11505) << '\n';
    } else if (postData_->empty()) {
        os << prefix << istring(11506) << '\n';
    } else if (dumpData) {
        xlog::hexDump(os, postData_->data(), postData_->size(), prefix);
    } else {
        os << prefix << "Post data size: " << postData_->size() << '\n';
    }
}

// ---- HttpResponse ---------------------------------------------------------

HttpResponse::HttpResponse(std::string statusText, int32_t statusCode)
    : statusCode_(statusCode), statusText_(std::move(statusText)), data_(std::make_unique<std::vector<char>>()) {}

HttpResponse::~HttpResponse() = default;

void HttpResponse::dump(std::ostream& os, bool dumpData, const char* prefix) const {
    if (!prefix) prefix = "";
    os << prefix << statusCode_ << ' ' << statusText_ << '\n';
    for (const auto& [name, value] : headers_) writeHeaderLine(os, prefix, name, value);
    // No null test is needed: the constructor creates the vector and nothing replaces the pointer
    // afterwards.
    if (data_->empty()) {
        os << prefix << istring(11507) << '\n';
    } else if (dumpData) {
        xlog::hexDump(os, data_->data(), data_->size(), prefix);
    } else {
        os << prefix << "Response data size: " << data_->size() << '\n';
    }
}

bool HttpResponse::getHeader(const std::string& name, std::string& value) const {
    // The map compares names exactly, so letter case has to match the stored spelling. On a miss
    // the caller's value keeps what it held.
    const auto it = headers_.find(name);
    if (it == headers_.end()) return false;
    value = it->second;
    return true;
}

void HttpResponse::setRedirectUrl(const Url& url, bool permanent) {
    // Builds a separate Url from the text, so the response does not refer to the caller's object.
    // A second call replaces both the target and the permanent flag.
    redirectUrl_ = Url(url.toString());
    permanentRedirect_ = permanent;
}

bool HttpResponse::getRedirectUrl(Url* url, bool* permanent) const {
    // The empty URL itself marks "no redirect"; there is no separate flag for it.
    if (redirectUrl_.isEmpty()) return false;
    // Either output may be null when the caller wants just the other, or only the yes or no
    // answer.
    if (url) *url = redirectUrl_;
    if (permanent) *permanent = permanentRedirect_;
    return true;
}

void HttpResponse::saveHeaders(config::Store& store, const HttpResponse& response, const std::string& keyPrefix) {
    // One lock spans the whole loop, so the headers are written as a group.
    config::WriteLockedStoreSection section(store, "DownloadUrl Response");
    // With prefix "Feed" the header "ETag" goes to the key "FeedETag".
    for (const auto& [name, value] : response.headers_) section->setVal(keyPrefix + name, value);
}

// ---- FTP requests ---------------------------------------------------------

FtpRequest::FtpRequest(std::string url, std::string userName, std::string password)
    : url_(std::move(url)), userName_(std::move(userName)), password_(std::move(password)) {}

FtpRequest::~FtpRequest() = default;

std::string FtpRequest::summary() const {
    std::ostringstream os;
    writeSummary(os);
    return os.str();
}

void FtpRequest::dump(std::ostream& os, const char* prefix) const {
    if (!prefix) prefix = "";
    // Unlike the HTTP dumps, this one does not call writeSummary, so the verb is not shown.
    os << prefix << "- " << istring(11502) << " = <" << urlTextForLog(url_.toString()) << ">\n";
    os << prefix << "- " << istring(11501) << " = " << userName_ << '\n';
}

void FtpPutRequest::writeSummary(std::ostream& os) const { os << "PUT <" << urlTextForLog(url().toString()) << '>'; }
void FtpGetRequest::writeSummary(std::ostream& os) const { os << "GET <" << urlTextForLog(url().toString()) << '>'; }

}  // namespace net
