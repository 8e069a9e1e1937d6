#pragma once
// Owners of the libcurl handles the client uses; for the client's own
// sources only.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace net::internal {

// curl_global_init, once per process, before the first handle.
void ensureCurlInit();

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    // A line holds no NUL byte (header lines are checked before).
    void append(std::string_view line);
    // "name: value" as one line.
    void append(std::string_view name, std::string_view value);
    // Empty again; the buffers stay for the next list.
    void clear();
    // The list for CURLOPT_HTTPHEADER, null when empty; valid until the
    // next change or the end of the object. libcurl only reads the list,
    // so it is laid out here in two buffers that a kept handle reuses,
    // instead of two allocations per line by curl_slist_append (and as
    // many frees).
    curl_slist* get();

private:
    std::string text_;            // the lines, each followed by a NUL
    std::vector<size_t> starts_;  // where each line begins in text_
    std::vector<curl_slist> nodes_;
};

class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    CURL* get() const { return handle_; }
    // Filled by libcurl with the details of the last failure.
    const char* errorBuffer() const { return error_; }
    // The detailed text of a failed result, else libcurl's general one.
    std::string errorText(CURLcode code) const;
    void clearError() { error_[0] = 0; }
    // Every option back to its default; live connections, the DNS cache and
    // TLS sessions stay, so the next request can reuse them.
    void reset();
    // Cheaper than reset for a handle going idle: forgets the transfer that
    // used it (the callbacks stay, and must take a null user as "nothing
    // to do") and drops the pointers into that transfer's request. The next
    // user sets every option it relies on, or finds it in applied().
    void detach();
    // The options that stay the same for every HTTP transfer are set.
    bool configured() const { return configured_; }
    void setConfigured() { configured_ = true; }

    // The transfer the handle works for now, null while idle. Callback data
    // and CURLOPT_PRIVATE point at this object once for the handle's life,
    // so that handing the handle to the next transfer costs no option calls.
    void* user() const { return user_; }
    void setUser(void* user) { user_ = user; }

    // What the transfers that used the handle left set, so that the next one
    // sets only what differs. Unknown values (after reset) are set again.
    enum class Method { Unknown, Get, Post, Custom };
    struct Applied {
        long httpVersion = -1;
        long connectMs = -1;
        long timeoutMs = -1;
        long bufferSize = -1;
        long uploadBufferSize = -1;
        bool userAgentSet = false;
        std::string userAgent;
        // No proxy user name or password, and basic proxy authentication.
        // Credentials themselves are set anew by every transfer that has
        // some, so the handle keeps no second copy of them.
        bool noProxyCredentials = false;
        Method method = Method::Unknown;
        bool postFields = false;  // CURLOPT_POSTFIELDS points into a request
        bool verbose = false;
    };
    Applied& applied() { return applied_; }
    // The request header list of the transfer using the handle.
    CurlHeaderList& headerList() { return headerList_; }
    // The response headers that transfer keeps (each name a static text),
    // and its URL as libcurl gets it: buffers a kept handle reuses.
    using HeaderValues = std::vector<std::pair<const char*, std::string>>;
    HeaderValues& responseHeaders() { return responseHeaders_; }
    std::string& urlText() { return urlText_; }

private:
    CURL* handle_;
    char error_[CURL_ERROR_SIZE] = {};
    bool configured_ = false;
    void* user_ = nullptr;
    Applied applied_;
    CurlHeaderList headerList_;
    HeaderValues responseHeaders_;
    std::string urlText_;
};

// The handles a connection keeps between requests, and with them the
// connections to the servers it talked to: idle easy handles (their own
// connections, for requests run on the calling thread) and an idle multi
// handle (its connections, for the private pool of a synchronous request on
// an asynchronously opened connection). Shared by the connection and its
// transfers, so a transfer that outlives its connection can still hand its
// handle back.
class HandleCache {
public:
    HandleCache() = default;
    ~HandleCache();
    HandleCache(const HandleCache&) = delete;
    HandleCache& operator=(const HandleCache&) = delete;

    // An idle handle, or a new one.
    std::unique_ptr<CurlEasy> takeEasy();
    // Detaches the handle and keeps it (or frees it when enough are kept).
    void giveEasy(std::unique_ptr<CurlEasy> easy);
    CURLM* takeMulti();
    // The multi handle must hold no easy handles.
    void giveMulti(CURLM* multi);
    // Frees every idle handle, which closes the connections they keep.
    void clear();

private:
    static constexpr size_t kMaxIdleEasy = 64;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CurlEasy>> easies_;
    CURLM* multi_ = nullptr;
};

}  // namespace net::internal
