/*
 * Prepares a channel's fetch and interprets its answer before the shared processing in Channel.
 * fetchFeed leaves one of two things in the update request: feed bytes, when an application
 * plug-in serves the URL, or an HTTP GET or POST for others to send. processFetchedFeed later
 * picks up whichever is there, and for an HTTP answer handles redirects and status codes first,
 * changing the channel's URL, settings or schedule as they demand. The plug-in handler is
 * process-wide and shared by all channels under one mutex.
 */
#include "channels/rssChannel.h"

#include "archive/feed.h"
#include "channels/channelManager.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/scriptEnvironment.h"
#include "net/asyncHttp.h"
#include "net/httpRequest.h"
#include "tools/dateTime.h"
#include "tools/fileSystem.h"
#include "xlog/messageLog.h"

#include <fstream>
#include <mutex>

namespace channels {

using internal::istring;

namespace {
// Guards the handler below, both when it is replaced and when fetchFeed copies it.
std::mutex appPluginMutex;
// A function-local static is built on first use, so installing a handler during static
// initialization works too. Callers hold appPluginMutex.
AppPluginRequestHandler& appPluginHandler() {
    static AppPluginRequestHandler handler;
    return handler;
}

// A month: the longest a publisher may defer a channel's next update.
constexpr int64_t kMaxRetryAfterSeconds = 30 * 86400;
}  // namespace

void setAppPluginRequestHandler(AppPluginRequestHandler handler) {
    std::lock_guard<std::mutex> guard(appPluginMutex);
    appPluginHandler() = std::move(handler);
}

namespace internal {

// For example, the line "RIVNO:SET-HTTP-HEADER SOAPAction: urn:x" followed by CR LF yields the
// name "SOAPAction" and the value "urn:x": the CR, the blanks before each part and the colon
// ending the name are dropped.
void extractHeaderDirectives(std::vector<char>& body, std::vector<std::pair<std::string, std::string>>& headers) {
    static constexpr std::string_view kDirective = "RIVNO:SET-HTTP-HEADER";
    std::vector<char> kept;
    kept.reserve(body.size());
    size_t start = 0;
    while (start < body.size()) {
        size_t end = start;
        while (end < body.size() && body[end] != '\n') ++end;
        // Start of the following line. A last line without '\n' gives body.size(), which ends the
        // loop.
        const size_t next = end < body.size() ? end + 1 : end;
        // A view into body, valid because body stays unchanged until the swap at the end.
        std::string_view line(body.data() + start, end - start);
        // The match is case-sensitive and must begin the line; an indented directive stays in the
        // body. substr clamps, so shorter lines are fine.
        if (line.substr(0, kDirective.size()) == kDirective) {
            std::string_view rest = line.substr(kDirective.size());
            if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
            auto trimFront = [](std::string_view& v) {
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            };
            trimFront(rest);
            size_t gap = 0;
            while (gap < rest.size() && rest[gap] != ' ' && rest[gap] != '\t') ++gap;
            std::string name(rest.substr(0, gap));
            rest.remove_prefix(gap);
            trimFront(rest);
            if (!name.empty() && name.back() == ':') name.pop_back();
            const std::string value(rest);
            // A directive with no name or an invalid header is dropped: it reaches neither the
            // headers nor the body.
            if (!name.empty() && net::internal::isValidHeader(name, value)) headers.emplace_back(name, value);
        } else {
            // Copies the line end as well, so the remaining lines keep their exact bytes.
            kept.insert(kept.end(), body.begin() + static_cast<std::ptrdiff_t>(start),
                        body.begin() + static_cast<std::ptrdiff_t>(next));
        }
        start = next;
    }
    body.swap(kept);
}

// With now = 1000000, padding = 60 and maxDelay = 2592000, "120" gives 1000180, while "9999999" is
// cut to 3592000. Padding applies to the seconds form only; the upper bound applies to dates too.
int64_t retryAfterTime(const std::string& value, int64_t now, int64_t padding, int64_t maxDelay) {
    std::string text = value;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
    int64_t time = 0;
    // At most 12 digits, so stoll cannot overflow. Longer digit strings, like signed numbers, are
    // tried as a date instead.
    bool number = !text.empty() && text.size() <= 12;
    for (char c : text)
        if (c < '0' || c > '9') number = false;
    if (number) {
        time = now + std::stoll(text) + padding;
    } else if (!tools::parseRfc822Date(text, time)) {
        return 0;
    }
    if (time > now + maxDelay) time = now + maxDelay;
    return time > 0 ? time : 0;
}

}  // namespace internal

RssChannel::RssChannel(ChannelManager* manager) : Channel(manager), config_(this) {}
RssChannel::~RssChannel() = default;

net::Url RssChannel::getFeedUrl() const { return config_.getChannelUrl(); }

// Each output may be null when the caller needs only the answer; none is written when the result
// is false.
bool RssChannel::isAppPluginUrl(std::string* pluginId, std::string* path, std::string* query) const {
    std::string id, p, q;
    if (!parseAppPluginUrl(getFeedUrl().toString(), id, p, q)) return false;
    if (pluginId) *pluginId = id;
    if (path) *path = p;
    if (query) *query = q;
    return true;
}

void RssChannel::fetchFeed(ChannelUpdateReq& request) {
    const net::Url url = getFeedUrl();
    std::string pluginId, path, query;
    if (isAppPluginUrl(&pluginId, &path, &query)) {
        request.reportProgress(istring(11668));
        // The handler is copied under the lock and called after its release, so a slow plug-in
        // does not hold up other channels or the installation of a new handler.
        AppPluginRequestHandler handler;
        {
            std::lock_guard<std::mutex> guard(appPluginMutex);
            handler = appPluginHandler();
        }
        std::vector<char> data;
        // A missing handler and an unknown plug-in id end in the same error.
        if (!handler || !handler(pluginId, path, query, data, *this)) throw Exception(istring(11675).format(pluginId));
        request.setFeedData(std::move(data));
        return;
    }
    std::unique_ptr<net::HttpRequest> http;
    const tools::FilePath soapFile = config_.getSoapRequestFilename();
    if (!soapFile.isEmpty()) {
        request.reportProgress(istring(11669));
        std::vector<uint8_t> bytes;
        tools::readFile(bytes, soapFile, "SOAP request");
        std::vector<char> body(bytes.begin(), bytes.end());
        // The copy is written before the directives are taken out, so it still shows them. Failing
        // to open it does not stop the fetch.
        if (const tools::FilePath soapCopy = getSoapFilename(); !soapCopy.isEmpty()) {
            std::ofstream out(soapCopy.str(), std::ios::binary | std::ios::trunc);
            if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
        }
        std::vector<std::pair<std::string, std::string>> headers;
        // Must come before the POST is built, which takes the body without the directive lines.
        internal::extractHeaderDirectives(body, headers);
        auto post = std::make_unique<net::HttpPostRequest>(url.toString(), body);
        for (auto& [name, value] : headers) post->addHeader(name, value);
        http = std::move(post);
    } else {
        http = std::make_unique<net::HttpGetRequest>(url.toString());
    }
    if (std::unique_ptr<net::HttpAuth> auth = config_.getAuthDetails()) http->setAuth(auth.get());
    // Its charset tells the feed's encoding.
    http->addResponseHeaderQuery(net::kQueryContentType, "Content-Type");
    {
        // Validators from an earlier answer make the request conditional; a 304 in reply ends
        // early in processFetchedFeed.
        std::string lastModified, etag;
        getState().getHttpCacheHeaders(lastModified, etag);
        if (!lastModified.empty()) http->addHeader("If-Modified-Since", lastModified);
        if (!etag.empty()) http->addHeader("If-None-Match", etag);
    }
    request.setHttpRequest(std::move(http));
}

std::unique_ptr<archive::Feed> RssChannel::processFetchedFeed(ChannelUpdateReq* request) {
    // Plug-in data is already in the request, so there is no HTTP answer to examine.
    if (request == nullptr || isAppPluginUrl(nullptr, nullptr, nullptr)) return Channel::processFetchedFeed(request);
    net::HttpResponse* response = request->getHttpResponse();
    if (response == nullptr) {
        // Data a fetch left in the request itself (no transfer) goes on to
        // the shared processing; without either there is nothing to process.
        if (!request->getFeedData().empty() || hasSuppliedFeed()) return Channel::processFetchedFeed(request);
        return nullptr;
    }
    // The bytes are moved, not copied. The explicit clear is needed because a moved-from vector
    // has no guaranteed content; status and headers are still read from the response below.
    request->setFeedData(std::move(response->data()));
    response->data().clear();
    if (std::string type; response->getHeader("Content-Type", type)) request->setFeedContentType(type);

    net::Url finalUrl;
    bool permanent = false;
    ChannelManager* manager = getChannelManager();
    // Runs before the status checks, so a permanent redirect is adopted even when the final answer
    // is a 304 or an error. Temporary redirects leave the URL alone, and without a manager
    // updating counts as enabled.
    if (response->getRedirectUrl(&finalUrl, &permanent) && permanent && !finalUrl.isEmpty() &&
        (manager == nullptr || manager->isAutomaticFeedUrlUpdatingEnabled())) {
        const net::Url oldUrl = config_.getChannelUrl();
        if (finalUrl.toString() != oldUrl.toString()) {
            config_.setChannelUrl(finalUrl, true);
            XLOG_ALWAYS() << "Publisher has changed the feed URL for " << shortChannelName(this, true) << std::endl
                          << "- old = " << oldUrl.toString() << std::endl
                          << "- new = " << finalUrl.toString() << std::endl;
            // Raised after the configuration holds the new URL, so listeners that read it see the
            // new one.
            ChannelFeedUrlChangedEvent changed(now(), this, oldUrl, finalUrl, false);
            raiseThroughManager(changed);
        }
    }
    const int32_t status = response->statusCode();
    // Has to precede the check for 200, which would turn an unchanged feed into an error.
    if (status == 304) {
        request->setNotModified(true);
        // The feed we hold is current: a forced update has done its work, or
        // every start would fetch the channel again.
        if (getSettings().getForceUpdate() >= 0) getSettings().setForceUpdate(-1);
        return nullptr;
    }
    // 410 and 429 only adjust the settings here; both go on to the exception below, so the update
    // still counts as failed.
    if (status == 410) getSettings().setAutoUpdateEnabled(false);
    if (status == 429) {
        std::string retryAfter;
        if (response->getHeader("Retry-After", retryAfter)) {
            const int64_t padding = manager ? manager->getDebugInt("Http429RetryAfterPadding", 60) : 60;
            const int64_t retry = internal::retryAfterTime(retryAfter, now(), padding, kMaxRetryAfterSeconds);
            // 0 means the header was unreadable, and the normal schedule stays.
            if (retry > 0) {
                getSettings().setSpecificUpdateTime(retry);
                clearCachedNextUpdateTime();
            }
        }
    }
    if (status != 200) throw Exception(istring(11670).format(std::to_string(status), response->statusText()));
    // Reached only for status 200, so validators of an error answer are never taken over.
    std::string lastModified, etag;
    if (response->getHeader("Last-Modified", lastModified) && response->getHeader("ETag", etag))
        request->setPendingHttpCacheHeaders(lastModified, etag);
    return Channel::processFetchedFeed(request);
}

}  // namespace channels
