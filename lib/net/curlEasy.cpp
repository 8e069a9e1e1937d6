#include "net/curlEasy.h"

#include <mutex>
#include <new>
#include <stdexcept>

namespace net::internal {

void ensureCurlInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    });
}

CurlEasy::CurlEasy() {
    ensureCurlInit();
    handle_ = curl_easy_init();
    if (!handle_) throw std::bad_alloc();
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
}

CurlEasy::~CurlEasy() { curl_easy_cleanup(handle_); }

std::string CurlEasy::errorText(CURLcode code) const {
    if (error_[0]) return error_;
    return curl_easy_strerror(code);
}

CurlHeaderList::~CurlHeaderList() { curl_slist_free_all(list_); }

void CurlHeaderList::append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) throw std::bad_alloc();
    list_ = next;
}

}  // namespace net::internal
