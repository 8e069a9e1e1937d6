#include "net/curlEasy.h"

#include "net/istring.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace net::internal {

void ensureCurlInit() {
    static std::once_flag once;
    // If the initialisation throws, the flag stays unset and the next call tries again.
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
    // libcurl holds each header line whole and gives up on one past its
    // room as if memory had run out: said so, the server's line would
    // pass for our own failure.
    curl_off_t bodyBytes = 0;
    if (code == CURLE_OUT_OF_MEMORY && curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &bodyBytes) == CURLE_OK &&
        bodyBytes == 0)
        return istring(11588).format(static_cast<unsigned long long>(CURL_MAX_HTTP_HEADER));
    if (error_[0]) return error_;
    return curl_easy_strerror(code);
}

void CurlEasy::reset() {
    curl_easy_reset(handle_);
    // curl_easy_reset also forgets the error buffer, so it is registered anew. applied_ returns to
    // unknown values below, because the options it described are gone.
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
    error_[0] = 0;
    configured_ = false;
    user_ = nullptr;
    applied_ = Applied();
    headerList_.clear();
    responseHeaders_.clear();
}

void CurlEasy::detach() {
    CURL* h = handle_;
    user_ = nullptr;
    if (applied_.verbose) {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
        applied_.verbose = false;
    }
    if (applied_.postFields) {
        // libcurl does not copy this data, so the pointer would outlive the request's body.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
        applied_.postFields = false;
    }
    // The list's buffers stay with the handle, so libcurl's pointer to it
    // stays valid; what the last request sent in it does not stay.
    headerList_.clear();
    responseHeaders_.clear();
    error_[0] = 0;
}

HandleCache::~HandleCache() { clear(); }

std::unique_ptr<CurlEasy> HandleCache::takeEasy() {
    {
        std::lock_guard guard(mutex_);
        if (!easies_.empty()) {
            std::unique_ptr<CurlEasy> easy = std::move(easies_.back());
            easies_.pop_back();
            return easy;
        }
    }
    // Created outside the lock, so other threads need not wait for it.
    return std::make_unique<CurlEasy>();
}

void HandleCache::giveEasy(std::unique_ptr<CurlEasy> easy) {
    if (!easy) return;
    // Nothing of the last request may stay behind: its callbacks and their
    // data are gone.
    easy->detach();
    std::lock_guard guard(mutex_);
    // With 64 handles already idle, this one is freed when the parameter is destroyed, after the
    // lock is released.
    if (easies_.size() < kMaxIdleEasy) easies_.push_back(std::move(easy));
}

CURLM* HandleCache::takeMulti() {
    {
        std::lock_guard guard(mutex_);
        // The cache gives up ownership here; the caller must return the handle through giveMulti
        // or clean it up.
        if (multi_) return std::exchange(multi_, nullptr);
    }
    ensureCurlInit();
    CURLM* multi = curl_multi_init();
    if (!multi) throw std::bad_alloc();
    return multi;
}

void HandleCache::giveMulti(CURLM* multi) {
    if (!multi) return;
    {
        std::lock_guard guard(mutex_);
        if (!multi_) {
            multi_ = multi;
            return;
        }
    }
    // Only one multi handle is kept, so a second one returned is closed here, outside the lock.
    curl_multi_cleanup(multi);
}

void HandleCache::clear() {
    std::vector<std::unique_ptr<CurlEasy>> easies;
    CURLM* multi = nullptr;
    {
        std::lock_guard guard(mutex_);
        // Handles are moved out under the lock and freed after it, as closing connections can take
        // time.
        easies.swap(easies_);
        multi = std::exchange(multi_, nullptr);
    }
    if (multi) curl_multi_cleanup(multi);
}

// One growth and plain copies: a request adds a handful of short lines.
void CurlHeaderList::append(std::string_view line) {
    const size_t at = text_.size();
    if (text_.capacity() < 256) text_.reserve(256);
    // Offsets are stored, not pointers, because text_ may move as it grows. After "A: 1" (four
    // characters and a NUL) the next line starts at 5.
    starts_.push_back(at);
    text_.resize(at + line.size() + 1);
    // resize wrote the closing NUL.
    if (!line.empty()) std::memcpy(text_.data() + at, line.data(), line.size());
}

void CurlHeaderList::append(std::string_view name, std::string_view value) {
    const size_t at = text_.size();
    if (text_.capacity() < 256) text_.reserve(256);
    starts_.push_back(at);
    text_.resize(at + name.size() + 2 + value.size() + 1);
    char* out = text_.data() + at;
    if (!name.empty()) std::memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = ':';
    *out++ = ' ';
    if (!value.empty()) std::memcpy(out, value.data(), value.size());
}

void CurlHeaderList::clear() {
    // Zeroed first: a kept handle's buffer may have held credentials.
    std::fill(text_.begin(), text_.end(), '\0');
    text_.clear();
    starts_.clear();
    nodes_.clear();
}

curl_slist* CurlHeaderList::get() {
    // Sized before any link is set, so that the addresses of the nodes stay fixed.
    nodes_.resize(starts_.size());
    for (size_t i = 0; i < starts_.size(); ++i)
        nodes_[i] = curl_slist{text_.data() + starts_[i], i + 1 < starts_.size() ? &nodes_[i + 1] : nullptr};
    return nodes_.empty() ? nullptr : nodes_.data();
}

}  // namespace net::internal
