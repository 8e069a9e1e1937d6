#pragma once
// One HTTP request carried from connect to the last byte of the response.
//
// A transfer never waits: it starts, returns, and signals its completion
// event when it has ended, with an error text (empty on success), a
// retryable flag and, when the server answered, a response. On a
// synchronously opened connection the whole transfer runs inside
// startSafe; on an asynchronously opened one it runs inside the wait of the
// transfer pool it belongs to (asyncHttpPool.h), which also restarts it
// after retryable errors and on redirects.
//
// What is retryable: a failure before the status line (no connection, a
// reset, a server that stays silent) only on an asynchronously opened
// connection, as a failed send completion there; on a synchronously opened
// one such a failure is final. A body cut short (fewer bytes than
// Content-Length) is retryable on both. A retry writes the body again from
// where the first attempt began in the request's output stream; a stream
// that cannot be repositioned, or writes at its end wherever it is put (a
// file in append mode), is never retried once it holds body bytes.
//
// Limits that hold whatever the settings say (0 keeps these built-in
// ones): kDefaultConnectTimeoutMs to connect, kDefaultStallTimeoutMs
// without a byte from the server, and at least kMinBytesPerWindow bytes in
// every window of kDefaultStallTimeoutMs (or the receive time-out when that
// is longer), so a server that drips a byte now and then is cut off too.
//
// Credentials stay with their server: on a redirect to another scheme, host
// or port the request's authentication and its own Authorization,
// Proxy-Authorization and Cookie headers are not sent. A redirect from another computer to this one (a
// loopback address, by name or by the address connected to) is refused.
//
// file:// URLs and plain local paths are read from disk.

#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "net/url.h"
#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <ios>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class AsyncHttpPool;

// A failure that a new attempt may cure.
class RetryableAsyncHttpError : public RuntimeError {
public:
    explicit RetryableAsyncHttpError(const std::string& message) : RuntimeError(message) {}
};

namespace internal {
struct CurlTransfer;
void cancelTransfersOf(const InternetConn* connection);

inline constexpr uint32_t kDefaultConnectTimeoutMs = 30000;
inline constexpr uint32_t kDefaultStallTimeoutMs = 30000;
inline constexpr uint64_t kMinBytesPerWindow = 1024;

// The limits a transfer works with: the settings', or the built-in ones
// where the settings say 0.
struct TransferLimits {
    uint32_t connectMs;
    uint32_t stallMs;       // longest time without a byte
    uint32_t slowWindowMs;  // a window that must see kMinBytesPerWindow bytes
};
TransferLimits effectiveLimits(const NetSettings& settings);

// Whether a host name or address text names this computer: "localhost" and
// names below it, 127.0.0.0/8 and 0.0.0.0/8 in every spelling the resolver
// reads ("127.1", "2130706433", "0x7f.1", "0177.0.0.1"), ::1, :: and the
// IPv4-mapped and IPv4-compatible forms of those, with or without a zone
// id; escapes ("%31") are decoded first, as libcurl does. Every check of a
// host against this computer goes through checkLoopback. Tests may replace
// it (null restores this one).
using LoopbackCheck = bool (*)(std::string_view hostOrAddress);
bool isLoopbackHost(std::string_view hostOrAddress);
void setLoopbackCheck(LoopbackCheck check);
bool checkLoopback(std::string_view hostOrAddress);
}  // namespace internal

class AsyncHttp {
public:
    enum State { Idle = 0, RequestSent = 1, ReadingBody = 2, ReadingAfterClose = 3, Ended = 4 };

    AsyncHttp(InternetConn* connection, HttpRequest* request, ProgressCallback callback, void* context);
    virtual ~AsyncHttp();
    AsyncHttp(const AsyncHttp&) = delete;
    AsyncHttp& operator=(const AsyncHttp&) = delete;

    // start, with every error ending the transfer.
    virtual void startSafe();
    // Aborts the transfer from any thread; it then ends with "The download
    // was cancelled." True when it was still running.
    virtual bool cancel();
    // Never waits. True when ended, with the outcome in the outputs given.
    virtual bool checkCompletion(std::string* errorText, bool* retryable) const;
    virtual void start();
    virtual void end(const std::string& errorText, bool retryable);

    // Back to idle for a new start: drops the response and the handles;
    // the error text, the flag and the counters stay.
    void reset(bool quiet);
    std::unique_ptr<HttpResponse> takeResponse();
    uintptr_t getRequestHandle() const;
    // Made on first use: the pool looks at the transfer's own flag, and an
    // event costs system calls to make, set, clear and close. Throws
    // RuntimeError 11543 when it cannot be made.
    platform::Event& getCompletionEvent();
    int state() const { return state_.load(); }

    HttpRequest* request() const { return request_; }
    const Url& url() const { return url_; }
    int redirectCount() const { return redirectCount_; }
    int autoRetryCount() const { return autoRetryCount_; }
    int maxAutoRetries() const { return maxAutoRetries_; }
    void setMaxAutoRetries(int count) { maxAutoRetries_ = count; }

    // The feed engine's stop event (null: none); a running transfer that
    // sees it set ends with "Shutting down.".
    static void setShutdownEvent(platform::Event* event);
    static platform::Event* getShutdownEvent();
    // 2 unless changed; a negative value is ignored.
    static void setDefaultMaxAutoRetries(int count);
    static int getDefaultMaxAutoRetries();
    // The number of transfers that exist now.
    static size_t liveCount();

private:
    friend class AsyncHttpPool;
    friend struct internal::CurlTransfer;
    friend void internal::cancelTransfersOf(const InternetConn* connection);

    void startLocalFile(const std::string& path);
    void startNetwork(const Url& parsed);
    // The header block ended with a final status.
    void onRequestComplete();
    // count 0: the body is complete. False when more is expected.
    bool processResponseData(const char* bytes, size_t count);
    // The same with the lock held; and reset's.
    bool processResponseDataLocked(const char* bytes, size_t count);
    void resetLocked(bool quiet);
    // end with the lock held: the outcome under the lock, then the event.
    void endLocked(const std::string& errorText, bool retryable);
    void markEnded(const std::string& errorText, bool retryable);
    void signalEnded();
    // libcurl finished the transfer with this result.
    void onTransferDone(int curlCode);
    bool isRunningInPool() const;
    // Before a retry: puts the output stream back where the first attempt
    // began. False when body bytes went to a stream that cannot be
    // repositioned, or that takes the seek and still writes at its end (a
    // file in append mode), so a new attempt would follow them.
    bool rewindOutput();
    // The libcurl side, for the pool.
    void* easyHandle() const;
    // The transfer a handle's CURLINFO_PRIVATE stands for; null while idle.
    static AsyncHttp* ofPrivate(void* privateData);
    bool isInMulti() const;
    void setInMulti(bool in);
    void releaseCurl();

    // A plain re-entrant mutex: a transfer takes it some ten times from
    // start to end, where the diagnosing lock cost hundreds of instructions
    // a time and an allocation per transfer.
    mutable std::recursive_mutex lock_;
    InternetConn* connection_;
    HttpRequest* request_;
    Url url_;
    ProgressCallback progressCallback_;
    void* progressContext_;
    std::atomic<int> state_{Idle};
    std::unique_ptr<HttpResponse> response_;
    // Set by end, cleared by reset; the event, once made, follows it.
    std::atomic<bool> ended_{false};
    std::mutex eventMutex_;
    std::unique_ptr<platform::Event> completionEvent_;
    std::string errorText_;
    bool retryable_ = false;
    uint64_t expectedLength_ = 0;
    uint64_t bytesReceived_ = 0;
    // A body of unknown length, in blocks until it is whole: grown in one
    // vector it was copied at each growth, and held twice meanwhile.
    std::vector<std::vector<char>> bodyBlocks_;
    // What this transfer counts of the bytes all transfers in flight hold.
    uint64_t heldBodyBytes_ = 0;
    // Counts bytes more for the body, or throws 11590 (with nothing taken)
    // when every transfer together would hold more than their share of
    // the limit.
    void takeBodyRoom(uint64_t bytes, uint64_t limit);
    // Gives back what the transfer counted and drops any body blocks.
    void releaseBodyRoom();
    void appendBody(const char* bytes, size_t count, uint64_t limit);
    // The blocks into the response's data, each freed once copied.
    void joinBodyBlocks(uint64_t limit);
    int redirectCount_ = 0;
    Url lastRedirectUrl_;
    bool permanentRedirect_ = false;
    bool switchedToGet_ = false;  // a 303 is followed with a GET
    int maxAutoRetries_;
    int autoRetryCount_ = 0;
    std::atomic<bool> cancelled_{false};
    // The output stream: where the first attempt began (-1: unknown or not
    // seekable), and the most body bytes an attempt wrote there.
    bool outputStartTaken_ = false;
    std::streamoff outputStart_ = -1;
    uint64_t outputWritten_ = 0;
    uint64_t outputHighWater_ = 0;
    // The byte at that start (the latest attempt's first), which a rewind
    // writes again to see that writes land where the stream was put.
    char firstOutputByte_ = 0;
    // Some hop of this request was served by another computer.
    bool leftLoopback_ = false;
    std::atomic<AsyncHttpPool*> pool_{nullptr};
    std::unique_ptr<internal::CurlTransfer> curl_;
    // The list of every transfer that exists (under its own lock).
    AsyncHttp* livePrev_ = nullptr;
    AsyncHttp* liveNext_ = nullptr;
};

namespace internal {

// A Location value made absolute against the URL it answered: an http or
// https URL stays as it is, "//host/x" takes the base's scheme, any other
// text goes below the base's scheme, host and port.
Url makeAbsoluteUrl(const std::string& location, const Url& base);

// True when both URLs have the same scheme, host and port, so credentials
// meant for one may go to the other.
bool isSameOrigin(const Url& a, const Url& b);

// Whether a request header may be sent as given: a token for a name, and no
// line break or other control character in the value.
bool isValidHeader(std::string_view name, std::string_view value);

}  // namespace internal

}  // namespace net
