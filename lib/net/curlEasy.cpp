#include "net/curlEasy.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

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

void CurlEasy::reset() {
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
    error_[0] = 0;
    configured_ = false;
}

void CurlEasy::detach() {
    CURL* h = handle_;
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_PRIVATE, nullptr);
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
    return std::make_unique<CurlEasy>();
}

void HandleCache::giveEasy(std::unique_ptr<CurlEasy> easy) {
    if (!easy) return;
    // Nothing of the last request may stay behind: its callbacks and their
    // data are gone.
    easy->detach();
    std::lock_guard guard(mutex_);
    if (easies_.size() < kMaxIdleEasy) easies_.push_back(std::move(easy));
}

CURLM* HandleCache::takeMulti() {
    {
        std::lock_guard guard(mutex_);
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
    curl_multi_cleanup(multi);
}

void HandleCache::clear() {
    std::vector<std::unique_ptr<CurlEasy>> easies;
    CURLM* multi = nullptr;
    {
        std::lock_guard guard(mutex_);
        easies.swap(easies_);
        multi = std::exchange(multi_, nullptr);
    }
    if (multi) curl_multi_cleanup(multi);
}

void CurlHeaderList::append(std::string_view line) {
    if (text_.empty()) text_.reserve(256);
    text_.append(line);
    text_ += '\0';
}

curl_slist* CurlHeaderList::get() {
    nodes_.clear();
    nodes_.reserve(static_cast<size_t>(std::count(text_.begin(), text_.end(), '\0')));
    for (size_t pos = 0; pos < text_.size(); pos = text_.find('\0', pos) + 1)
        nodes_.push_back(curl_slist{text_.data() + pos, nullptr});
    for (size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].next = &nodes_[i + 1];
    return nodes_.empty() ? nullptr : nodes_.data();
}

}  // namespace net::internal
