#pragma once
// Owners of the libcurl handles the client uses; for the client's own
// sources only.

#include <curl/curl.h>

#include <string>

namespace net::internal {

// curl_global_init, once per process, before the first handle.
void ensureCurlInit();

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

private:
    CURL* handle_;
    char error_[CURL_ERROR_SIZE] = {};
};

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    void append(const std::string& line);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace net::internal
