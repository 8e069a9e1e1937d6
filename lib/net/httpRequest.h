#pragma once
// The plain records of one network transfer: what to ask for (HTTP GET and
// POST, FTP get and put) and what came back (HttpResponse). They do no input
// or output themselves; the Internet connection and its transfers read a
// request and fill a response.

#include "net/httpAuth.h"
#include "net/url.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace config {
class Store;
}

namespace net {

// Query levels of response headers, numbered as stored settings know them.
inline constexpr int32_t kQueryContentType = 1;
inline constexpr int32_t kQueryContentLength = 5;
inline constexpr int32_t kQueryContentEncoding = 29;
inline constexpr int32_t kQueryLastModified = 11;
inline constexpr int32_t kQueryLocation = 33;
inline constexpr int32_t kQueryETag = 54;
inline constexpr int32_t kQueryCacheControl = 49;
inline constexpr int32_t kQueryRetryAfter = 36;
// The header name of a query level; null for a level we do not know.
const char* headerNameOfQueryLevel(int32_t level);

// Whether a header's value is a credential that no log or dump may show.
bool isSecretHeader(const std::string& name);

class HttpRequest {
public:
    using HeaderList = std::vector<std::pair<std::string, std::string>>;
    using HeaderQuerySet = std::set<std::pair<int32_t, std::string>>;

    explicit HttpRequest(std::string url);
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    virtual const char* verb() const = 0;
    // verb " <" url ">"
    virtual void writeSummary(std::ostream& os) const;
    // Credential headers show as the hidden-value placeholder.
    virtual void dump(std::ostream& os, bool dumpData, const char* prefix) const;

    void addHeader(std::string name, std::string value) { headers_.emplace_back(std::move(name), std::move(value)); }
    void setAuth(const HttpAuth* auth) { auth_ = auth ? auth->clone() : nullptr; }
    void setFlag(bool noAutoRedirect) { noAutoRedirect_ = noAutoRedirect; }
    void setOutputStream(std::ostream* stream) { outputStream_ = stream; }
    void addResponseHeaderQuery(int32_t level, std::string headerName) {
        headerQueries_.emplace(level, std::move(headerName));
    }

    const Url& url() const { return url_; }
    const HeaderList& headers() const { return headers_; }
    const HttpAuth* auth() const { return auth_.get(); }
    std::ostream* outputStream() const { return outputStream_; }
    bool noAutoRedirect() const { return noAutoRedirect_; }
    const HeaderQuerySet& headerQueries() const { return headerQueries_; }
    // The body to send; null for none.
    virtual const std::vector<char>* postData() const { return nullptr; }

    // The id of the transfer performing the request now (0 = none).
    uintptr_t requestHandle() const { return requestHandle_; }
    void setRequestHandle(uintptr_t handle) { requestHandle_ = handle; }

    std::string summary() const;

private:
    Url url_;
    bool noAutoRedirect_ = false;
    HeaderList headers_;
    std::unique_ptr<HttpAuth> auth_;
    std::ostream* outputStream_ = nullptr;
    HeaderQuerySet headerQueries_;
    uintptr_t requestHandle_ = 0;
};

class HttpGetRequest : public HttpRequest {
public:
    explicit HttpGetRequest(std::string url) : HttpRequest(std::move(url)) {}
    const char* verb() const override { return "GET"; }
};

class HttpPostRequest : public HttpRequest {
public:
    HttpPostRequest(std::string url, const std::vector<char>& data);
    // Takes over the vector (may be null: no body).
    HttpPostRequest(std::string url, std::vector<char>* data);
    static std::unique_ptr<HttpPostRequest> fromString(std::string url, const std::string& body);

    const char* verb() const override { return "POST"; }
    void dump(std::ostream& os, bool dumpData, const char* prefix) const override;
    const std::vector<char>* postData() const override { return postData_.get(); }

private:
    std::unique_ptr<std::vector<char>> postData_;
};

class HttpResponse {
public:
    HttpResponse(std::string statusText, int32_t statusCode);
    virtual ~HttpResponse();
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    virtual void dump(std::ostream& os, bool dumpData, const char* prefix) const;

    int32_t statusCode() const { return statusCode_; }
    const std::string& statusText() const { return statusText_; }
    std::vector<char>& data() { return *data_; }
    const std::vector<char>& data() const { return *data_; }
    const std::map<std::string, std::string>& headers() const { return headers_; }

    bool getHeader(const std::string& name, std::string& value) const;
    // Keeps a value already present.
    void addHeader(const std::string& name, const std::string& value) { headers_.emplace(name, value); }

    void setRedirectUrl(const Url& url, bool permanent);
    // False (outputs untouched) without a redirect URL.
    bool getRedirectUrl(Url* url, bool* permanent) const;

    // Every header into section "DownloadUrl Response" under prefix + name,
    // with one save of the store afterwards.
    static void saveHeaders(config::Store& store, const HttpResponse& response, const std::string& keyPrefix);

private:
    int32_t statusCode_;
    std::string statusText_;
    std::map<std::string, std::string> headers_;
    std::unique_ptr<std::vector<char>> data_;
    Url redirectUrl_;
    bool permanentRedirect_ = false;
};

class FtpRequest {
public:
    FtpRequest(std::string url, std::string userName, std::string password);
    virtual ~FtpRequest();
    FtpRequest(const FtpRequest&) = delete;
    FtpRequest& operator=(const FtpRequest&) = delete;

    virtual void writeSummary(std::ostream& os) const = 0;
    // URL and account name; never the password.
    virtual void dump(std::ostream& os, const char* prefix) const;

    const Url& url() const { return url_; }
    const std::string& userName() const { return userName_; }
    const std::string& password() const { return password_; }
    std::string summary() const;

private:
    Url url_;
    std::string userName_;
    std::string password_;
};

class FtpPutRequest : public FtpRequest {
public:
    FtpPutRequest(std::string url, std::string userName, std::string password, const std::vector<char>& data)
        : FtpRequest(std::move(url), std::move(userName), std::move(password)),
          data_(std::make_unique<std::vector<char>>(data)) {}
    void writeSummary(std::ostream& os) const override;
    const std::vector<char>& data() const { return *data_; }
    // On: the bytes go up under a temporary name beside the target and are
    // renamed over it once all have arrived, so that a cut-off upload never
    // stands under the real name. A failed rename keeps the old file.
    void setRenameIntoPlace(bool on) { renameIntoPlace_ = on; }
    bool renameIntoPlace() const { return renameIntoPlace_; }

private:
    std::unique_ptr<std::vector<char>> data_;
    bool renameIntoPlace_ = false;
};

class FtpGetRequest : public FtpRequest {
public:
    // The downloaded bytes are appended to data, which the caller keeps.
    FtpGetRequest(std::string url, std::string userName, std::string password, std::vector<char>& data)
        : FtpRequest(std::move(url), std::move(userName), std::move(password)), data_(&data) {}
    void writeSummary(std::ostream& os) const override;
    std::vector<char>& data() const { return *data_; }

private:
    std::vector<char>* data_;
};

}  // namespace net
