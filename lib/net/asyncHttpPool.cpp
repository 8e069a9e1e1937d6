/*
 * Runs a set of HTTP transfers over one libcurl multi handle, on whichever thread calls wait or
 * progress. A transfer sits in two lists: transfers_ holds those that wait may still hand out,
 * attached_ those whose pool_ points here, handed out or not. Each pass of wait looks at the
 * caller's events, ends cancelled transfers, then hands out or restarts an ended one. When there
 * is nothing to report it sleeps for one short round, in which drive lets libcurl work and passes
 * results to onTransferDone. The blocking operations of InternetConn at the end put a single
 * transfer into a pool of its own and wait without a time limit.
 */
#include "net/asyncHttpPool.h"

#include "net/curlEasy.h"
#include "net/istring.h"
#include "platform/clock.h"
#include "xlog/messageLog.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace net {

namespace internal {
extern MessageGroup httpActivityGroup;
extern MessageGroup asyncHttpAutoRetryGroup;
}  // namespace internal

using internal::istring;

namespace {

// The longest libcurl sleeps in one round, so that cancels, the shutdown
// event and time-outs are seen soon.
constexpr int kMaxRoundMs = 100;

CURLM* multiOf(void* multi) { return static_cast<CURLM*>(multi); }

// Keeps each pointer in a list once: eraseOne takes out one entry only, and clear would delete a
// doubled transfer twice.
void insertOnce(std::vector<AsyncHttp*>& list, AsyncHttp* transfer) {
    if (std::find(list.begin(), list.end(), transfer) == list.end()) list.push_back(transfer);
}

// The order of the rest stays: the pool hands finished transfers out in
// the order they were added.
void eraseOne(std::vector<AsyncHttp*>& list, AsyncHttp* transfer) {
    const auto it = std::find(list.begin(), list.end(), transfer);
    if (it != list.end()) list.erase(it);
}

}  // namespace

AsyncHttpPool::AsyncHttpPool() : AsyncHttpPool(nullptr) {}

// With a cache the multi handle is borrowed, and the destructor gives it back; without one the
// pool makes its own and destroys it.
AsyncHttpPool::AsyncHttpPool(std::shared_ptr<internal::HandleCache> cache) : cache_(std::move(cache)) {
    internal::ensureCurlInit();
    multi_ = cache_ ? cache_->takeMulti() : curl_multi_init();
    if (!multi_) throw std::bad_alloc();
    const NetSettings settings = getNetSettings();
    // 0 sets nothing, so the handle keeps the limit it has; libcurl's own default is no limit.
    if (settings.maxConnsPerServer)
        curl_multi_setopt(multiOf(multi_), CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(settings.maxConnsPerServer));
}

// Ends and unhooks the attached transfers but deletes none of them, so they may outlive the pool.
// It touches every entry of attached_, which is why a transfer must have left that list (see
// forget) before it is destroyed.
AsyncHttpPool::~AsyncHttpPool() {
    // Walks a copy, so a change to attached_ on the way cannot upset the loop.
    const std::vector<AsyncHttp*> attached = attached_;
    for (AsyncHttp* transfer : attached) {
        std::lock_guard guard(transfer->lock_);
        // libcurl wants the easy handles out of a multi handle before that is cleaned up, and a
        // cached one must not carry them to its next user.
        if (transfer->isInMulti()) detachEasy(transfer);
        if (transfer->state() != AsyncHttp::Ended && transfer->state() != AsyncHttp::Idle)
            transfer->end(istring(11508), false);
        // A transfer that lives on would otherwise point to a destroyed pool.
        transfer->pool_ = nullptr;
    }
    transfers_.clear();
    if (cache_)
        cache_->giveMulti(multiOf(multi_));
    else
        curl_multi_cleanup(multiOf(multi_));
}

// Adding twice is harmless. The pool takes no copy, and clear deletes whatever is in transfers_ at
// that moment, so a transfer owned elsewhere must not be there when clear runs.
void AsyncHttpPool::add(AsyncHttp* transfer) {
    insertOnce(transfers_, transfer);
    insertOnce(attached_, transfer);
    transfer->pool_ = this;
}

// Adds first, so that the transfer already knows its pool when it starts.
void AsyncHttpPool::addAndStart(AsyncHttp* transfer) {
    add(transfer);
    transfer->startSafe();
}

// The flag is set only after libcurl accepted the handle. When this throws, the transfer still
// counts as outside, and nobody tries to remove it later.
void AsyncHttpPool::attachEasy(AsyncHttp* transfer) {
    const CURLMcode rc = curl_multi_add_handle(multiOf(multi_), static_cast<CURL*>(transfer->easyHandle()));
    if (rc != CURLM_OK) throw RuntimeError(curl_multi_strerror(rc));
    transfer->setInMulti(true);
}

void AsyncHttpPool::detachEasy(AsyncHttp* transfer) {
    curl_multi_remove_handle(multiOf(multi_), static_cast<CURL*>(transfer->easyHandle()));
    transfer->setInMulti(false);
}

// Only edits the lists: the easy handle stays where it is and pool_ keeps its value, so the caller
// has to see to both.
void AsyncHttpPool::forget(AsyncHttp* transfer) {
    eraseOne(attached_, transfer);
    eraseOne(transfers_, transfer);
}

// libcurl allows this call from any thread. It cuts short a curl_multi_poll in drive, or the next
// one if none is running, but not the plain poll used while no transfer is in the multi handle.
void AsyncHttpPool::wake() { curl_multi_wakeup(multiOf(multi_)); }

// Deletes the transfers not yet handed out; those that wait has returned are no longer in
// transfers_ and stay with the caller.
void AsyncHttpPool::clear() {
    for (AsyncHttp* transfer : transfers_) transfer->cancel();
    std::vector<AsyncHttp*> doomed;
    // The member list is emptied before the deletes, so a forget during one of them cannot change
    // the list being walked.
    doomed.swap(transfers_);
    for (AsyncHttp* transfer : doomed) delete transfer;
}

// Turns a cancel or the shutdown event into an ended transfer. The flags are read without the
// lock, so a round in which nothing stops takes no locks here.
void AsyncHttpPool::endStoppedTransfers() {
    platform::Event* stop = AsyncHttp::getShutdownEvent();
    const bool stopping = stop && stop->isSet();
    for (AsyncHttp* transfer : transfers_) {
        const int state = transfer->state();
        if (state == AsyncHttp::Ended || state == AsyncHttp::Idle) continue;
        const bool cancelled = transfer->cancelled_.load();
        if (!cancelled && !stopping) continue;
        std::lock_guard guard(transfer->lock_);
        if (transfer->isInMulti()) detachEasy(transfer);
        // A cancel wins over the shutdown when both apply. Neither is retryable, so wait hands the
        // transfer out instead of starting it again.
        transfer->end(istring(cancelled ? 11508 : 11548), false);
    }
}

// One round: sleep until a socket or event is ready or waitMs has passed, let libcurl move the
// data, then collect what finished. The caller's events only cut the sleep short; wait examines
// them on its next pass.
void AsyncHttpPool::drive(int count, platform::Event* const* handles, int waitMs) {
    // A round runs many times a second: a few events need no allocation.
    curl_waitfd few[8];
    std::vector<curl_waitfd> many;
    curl_waitfd* fds = few;
    // The extra entry is for the shutdown event: seven caller events still fit in the eight
    // places, with eight the vector is used.
    if (static_cast<size_t>(count) + 1 > std::size(few)) {
        many.resize(static_cast<size_t>(count) + 1);
        fds = many.data();
    }
    unsigned used = 0;
    for (int i = 0; i < count; ++i) fds[used++] = curl_waitfd{handles[i]->fd(), CURL_WAIT_POLLIN, 0};
    if (platform::Event* stop = AsyncHttp::getShutdownEvent())
        fds[used++] = curl_waitfd{stop->fd(), CURL_WAIT_POLLIN, 0};
    CURLM* multi = multiOf(multi_);
    curl_multi_poll(multi, used ? fds : nullptr, used, waitMs, nullptr);
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        // The handle and the result are copied out because libcurl's message is no longer valid
        // after curl_multi_remove_handle.
        const CURLcode result = msg->data.result;
        char* privateData = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
        AsyncHttp* transfer = AsyncHttp::ofPrivate(privateData);
        curl_multi_remove_handle(multi, easy);
        if (!transfer || !transfer->easyHandle()) continue;
        // Cleared before onTransferDone, so that the flag agrees with libcurl and nothing removes
        // the handle a second time.
        transfer->setInMulti(false);
        transfer->onTransferDone(result);
    }
}

// One round without any decisions: finished transfers stay in the list, and retries and redirects
// wait for the next call of wait.
void AsyncHttpPool::progress(int count, platform::Event* const* handles, int waitMs) {
    const bool anyInMulti =
        std::any_of(transfers_.begin(), transfers_.end(), [](AsyncHttp* t) { return t->isInMulti(); });
    if (anyInMulti) {
        drive(count, handles, waitMs);
        return;
    }
    std::vector<pollfd> fds;
    for (int i = 0; i < count; ++i) fds.push_back(pollfd{handles[i]->fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), waitMs);
}

// A negative timeout waits without limit. TransferFinished covers failures too, so the caller has
// to ask checkCompletion for the error text. The transfer handed out has left transfers_ but stays
// attached until it is forgotten or the pool goes.
int AsyncHttpPool::wait(platform::Event** signalled, int count, platform::Event* const* handles, AsyncHttp** finished,
                        double timeoutSeconds) {
    if (finished) *finished = nullptr;
    if (transfers_.empty() && count == 0) return NothingToWaitFor;
    const int64_t started = platform::monotonicNanos();
    // Lets a timeout of 0 still do one round: the first pass drives with waitMs 0, the second
    // reports what came of it or returns TimedOut.
    bool polled = false;
    for (;;) {
        for (int i = 0; i < count; ++i) {
            platform::Event* event = handles[i];
            if (!event->isSet()) continue;
            // Another waiter may have taken an auto-reset event since isSet; only the one that
            // consumes it reports it. A manual-reset event stays set and is reported again by the
            // next wait.
            if (event->mode() == platform::Event::Reset::Auto && !event->tryConsume()) continue;
            if (signalled) *signalled = event;
            return HandleSignalled;
        }
        // Comes before the search for ended transfers, so a cancelled one is handed out in this
        // same pass.
        endStoppedTransfers();

        const bool anyEnded =
            std::any_of(transfers_.begin(), transfers_.end(), [](AsyncHttp* t) { return t->ended_.load(); });
        if (anyEnded) {
            AsyncHttp* transfer = nullptr;
            std::string errorText;
            bool retryable = false;
            for (AsyncHttp* t : transfers_) {
                if (t->ended_.load() && t->checkCompletion(&errorText, &retryable)) {
                    transfer = t;
                    break;
                }
            }
            // Returns rather than loops: ended_ would still be set on the next pass, which would
            // spin without ever sleeping.
            if (!transfer) return NoTransferCompleted;
            // A restarted transfer is inserted again at the end of the list, so others that have
            // ended get their turn first.
            eraseOne(transfers_, transfer);

            if (retryable) {
                // Compares the count from before the increment: with a maximum of 2, failures one
                // and two are retried and the third is handed out, three attempts in all. The
                // counter survives reset, so all hops of a redirected request share the allowance.
                const int before = transfer->autoRetryCount_++;
                // Body bytes in a stream that cannot be put back make the
                // failure final: a new attempt would write after them.
                if (before < transfer->maxAutoRetries_ && !transfer->rewindOutput()) {
                    XLOG(internal::asyncHttpAutoRetryGroup)
                        << "Not retrying AsyncHttp: the output stream cannot be rewound: "
                        << transfer->request_->summary() << std::endl;
                } else if (before < transfer->maxAutoRetries_) {
                    XLOG(internal::asyncHttpAutoRetryGroup)
                        << "Auto-retrying AsyncHttp (" << transfer->autoRetryCount_ << "/" << transfer->maxAutoRetries_
                        << "): " << transfer->request_->summary() << " (" << errorText << ")" << std::endl;
                    transfer->reset(false);
                    insertOnce(transfers_, transfer);
                    transfer->startSafe();
                    continue;
                }
            }

            const auto done = [&] {
                if (finished) *finished = transfer;
                return TransferFinished;
            };
            // Held to the end of the pass, across reset, end and startSafe, which is why the
            // transfer's mutex has to be re-entrant.
            std::lock_guard guard(transfer->lock_);
            HttpResponse* response = transfer->response_.get();
            if (!response) return done();
            Url target;
            bool permanent = false;
            if (!response->getRedirectUrl(&target, &permanent)) {
                // This is the final answer; after redirects it is told where the last one led.
                if (transfer->redirectCount_ > 0)
                    response->setRedirectUrl(transfer->lastRedirectUrl_, transfer->permanentRedirect_);
                return done();
            }
            const Url absolute = internal::makeAbsoluteUrl(target.toString(), transfer->url_);
            transfer->lastRedirectUrl_ = absolute;
            // Sticky: a temporary redirect followed by a permanent one makes the whole chain count
            // as permanent.
            if (permanent) transfer->permanentRedirect_ = true;
            // Counts 0 to 4 pass, so five redirects are followed and the sixth ends the transfer.
            if (transfer->redirectCount_ > 4) {
                transfer->end(istring(11516), false);
                return done();
            }
            // A Location header is a link from outside: the web only, never a
            // local file or another protocol.
            try {
                absolute.checkAllowedDocumentUrl();
            } catch (const std::exception& e) {
                transfer->end(e.what(), false);
                return done();
            }
            // Another computer must not send us to one of our own services.
            if (transfer->leftLoopback_ && internal::checkLoopback(absolute.hostName())) {
                transfer->end(istring(11598).format(urlTextForLog(absolute.toString())), false);
                return done();
            }
            // 303 asks for the new resource with a GET, whatever the method was.
            const bool seeOther = response->statusCode() == 303;
            // Drops the response, so the status and the target had to be read before this.
            transfer->reset(false);
            ++transfer->redirectCount_;
            transfer->url_ = absolute;
            if (seeOther) transfer->switchedToGet_ = true;
            insertOnce(transfers_, transfer);
            transfer->startSafe();
            continue;
        }

        int waitMs = kMaxRoundMs;
        if (timeoutSeconds >= 0) {
            // Counted from the start of the call, across retries and redirects. With 0.25 seconds
            // the rounds last about 100, 100 and 50 ms.
            const double remaining = timeoutSeconds - static_cast<double>(platform::monotonicNanos() - started) / 1e9;
            if (remaining <= 0 && polled) return TimedOut;
            waitMs = std::clamp(static_cast<int>(remaining * 1000), 0, kMaxRoundMs);
        }
        polled = true;
        const bool anyInMulti =
            std::any_of(transfers_.begin(), transfers_.end(), [](AsyncHttp* t) { return t->isInMulti(); });
        if (anyInMulti) {
            drive(count, handles, waitMs);
        } else {
            std::vector<platform::Event*> events(handles, handles + count);
            // No transfer is in the multi handle, so the completion events are what can wake the
            // poll. Making one may throw error 11543 out of wait.
            for (AsyncHttp* t : transfers_) events.push_back(&t->getCompletionEvent());
            if (platform::Event* stop = AsyncHttp::getShutdownEvent()) events.push_back(stop);
            if (events.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            else {
                // Only looks: the loop above consumes what it reports.
                std::vector<pollfd> fds;
                for (platform::Event* e : events) fds.push_back(pollfd{e->fd(), POLLIN, 0});
                ::poll(fds.data(), fds.size(), waitMs);
            }
        }
    }
}

// ---- The synchronous operations of the connection ---------------------------

std::unique_ptr<HttpResponse> InternetConn::sendHttpRequest(HttpRequest& request, ProgressCallback callback,
                                                            void* context) {
    // Held for the whole exchange, including the delay, retries and the proxy prompt.
    CThreadSafetyExLock guard(&lock_);
    XLOG(internal::httpActivityGroup) << "Processing HTTP request: " << request.summary() << std::endl;
    if (slowConnectionDelay_ > 0) {
        std::ostringstream text;
        text << "Simulating a slow connection: delay=" << slowConnectionDelay_;
        XLOG_ALWAYS() << text.str() << std::endl;
        internal::reportProgress(callback, CSimpleProgress(text.str()), &request, context);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(slowConnectionDelay_ * 1000)));
    }
    for (;;) {
        // Each round of the loop gets a fresh pool and transfer, while the shared cache lets the
        // multi handle be used again. The unique_ptr owns the transfer, so pool.clear must not be
        // called while it is listed.
        AsyncHttpPool pool(handles_);
        auto transfer = std::make_unique<AsyncHttp>(this, &request, callback, context);
        pool.addAndStart(transfer.get());
        AsyncHttp* finished = nullptr;
        const int rc = pool.wait(nullptr, 0, nullptr, &finished, -1);
        if (rc != AsyncHttpPool::TransferFinished) throw RuntimeError(istring(11546).format(rc));
        std::string errorText;
        // The retryable flag is of no interest here, as wait has already used up the retries.
        finished->checkCompletion(&errorText, nullptr);
        if (!errorText.empty()) throw RuntimeError(errorText);
        std::unique_ptr<HttpResponse> response = finished->takeResponse();
        const ProxyAuthPrompt prompt = getProxyAuthPrompt();
        // A 407 is tried again for as long as the prompt returns true; otherwise the caller
        // receives the 407 as an ordinary response.
        if (response && response->statusCode() == 407 && proxyAuthDialogEnabled_ && prompt &&
            prompt(proxyAuthDialogParent_, request))
            continue;
        return response;
    }
}

void InternetConn::downloadToStream(const std::string& url, std::ostream& stream, ProgressCallback callback,
                                    void* context) {
    HttpGetRequest request(url);
    request.setOutputStream(&stream);
    const std::unique_ptr<HttpResponse> response = sendHttpRequest(request, callback, context);
    // wait has followed the redirects by now. Anything but 200 is an error here, other success
    // codes such as 204 included.
    if (response->statusCode() != 200)
        throw RuntimeError(istring(11532).format(std::to_string(response->statusCode()), response->statusText()));
}

void InternetConn::downloadToBuffer(const std::string& url, std::vector<char>& buffer, ProgressCallback callback,
                                    void* context) {
    std::string contentType;
    downloadToBuffer(url, buffer, contentType, callback, context);
}

void InternetConn::downloadToBuffer(const std::string& url, std::vector<char>& buffer, std::string& contentType,
                                    ProgressCallback callback, void* context) {
    HttpGetRequest request(url);
    request.addResponseHeaderQuery(kQueryContentType, "Content-Type");
    const std::unique_ptr<HttpResponse> response = sendHttpRequest(request, callback, context);
    if (response->statusCode() != 200)
        throw RuntimeError(istring(11532).format(std::to_string(response->statusCode()), response->statusText()));
    // Takes the body without copying it. As this comes after the status check, a failed download
    // leaves the caller's buffer as it was.
    buffer.swap(response->data());
    // Emptied first, so that the caller's earlier text does not pass for the type when the header
    // is missing.
    contentType.clear();
    response->getHeader("Content-Type", contentType);
}

}  // namespace net
