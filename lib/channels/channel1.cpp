// The part of a channel update that every kind shares: the update request,
// the synchronous update, style sheets, companion files, parsing and XML
// redirects.

#include "archive/feed.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/rssChannel.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "rss/feedParser.h"
#include "rss/feedXmlParser.h"
#include "xlog/messageLog.h"
#include "xml/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

namespace channels {

using internal::istring;

// ---- the update request

ChannelUpdateReq::ChannelUpdateReq(Channel* channel, net::InternetConn* connection, UpdateProgressCallback callback,
                                   void* callbackContext)
    : internetConn_(connection), channel_(channel), progressCallback_(callback), callbackContext_(callbackContext) {}

ChannelUpdateReq::~ChannelUpdateReq() = default;

void ChannelUpdateReq::setHttpRequest(std::unique_ptr<net::HttpRequest> request) { httpRequest_ = std::move(request); }

void ChannelUpdateReq::setHttpResponse(std::unique_ptr<net::HttpResponse> response) {
    httpResponse_ = std::move(response);
}

void ChannelUpdateReq::reportProgress(const std::string& progress) {
    if (progressCallback_ == nullptr) return;
    bool cancel = false;
    progressCallback_(progress, callbackContext_, cancel);
    if (cancel) throw Exception(istring(11610));
}

void ChannelUpdateReq::invokeCallback(const std::string& progress, bool& cancel) {
    if (progressCallback_ != nullptr) progressCallback_(progress, callbackContext_, cancel);
}

void ChannelUpdateReq::setPendingHttpCacheHeaders(const std::string& lastModified, const std::string& etag) {
    hasPendingValidators_ = true;
    pendingLastModified_ = lastModified;
    pendingETag_ = etag;
}

void ChannelUpdateReq::commitHttpCacheHeaders() {
    if (!hasPendingValidators_ || channel_ == nullptr) return;
    hasPendingValidators_ = false;
    channel_->getState().setHttpCacheHeaders(pendingLastModified_, pendingETag_);
}

// ---- companion files

namespace {

// The text over what the file held, cut to its length after: emptying the
// file first would free its blocks only for the write to take new ones,
// once per update of every channel. Only a longer old text is cut: the cut
// of a file already its new length (every new file, and most rewrites of a
// feed that grew) still went through the file system's whole truncate,
// dearer than asking the length first. (Text and binary are the same
// bytes here.)
void writeCompanion(const tools::FilePath& path, const char* data, size_t size, bool) {
    if (path.isEmpty()) return;
    const int fd = ::open(path.str().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    struct stat before;
    // Unknown: cut as before.
    const off_t oldSize = ::fstat(fd, &before) == 0 ? before.st_size : -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if ((oldSize < 0 || oldSize > static_cast<off_t>(done)) && ::ftruncate(fd, static_cast<off_t>(done)) != 0) {
        // A longer old text stays behind the new one; the next update
        // writes the file again.
    }
    ::close(fd);
}

void writeCompanion(const tools::FilePath& path, const std::string& text, bool binary) {
    writeCompanion(path, text.data(), text.size(), binary);
}

}  // namespace

tools::FilePath Channel::getParseFilename() const { return companionFile(".parse"); }

void Channel::fetchFeed(ChannelUpdateReq&) {}

std::unique_ptr<ChannelUpdateReq> Channel::checkAndFetch(net::InternetConn* connection, UpdateProgressCallback callback,
                                                         void* callbackContext) {
    if (hasSuppliedFeed()) return nullptr;
    auto request = std::make_unique<ChannelUpdateReq>(this, connection, callback, callbackContext);
    try {
        const int32_t force = settings_.getForceUpdate();
        const int32_t counted = force < 0 || force >= 20 ? -1 : force + 1;
        if (force >= 0) settings_.setForceUpdate(counted);
        {
            CThreadSafetyExLock guard(&lock_);
            forcedAtFetch_ = counted;
        }
        state_.recordFetch(now());
        fetchFeed(*request);
    } catch (const std::exception& e) {
        writeCompanion(getXmlFilename(), std::string(e.what()), false);
        throw;
    } catch (...) {
        writeCompanion(getXmlFilename(), istring(11672) + "\n", false);
        throw;
    }
    return request;
}

void Channel::endForcedUpdate(bool saved) {
    int32_t counted = -1;
    {
        CThreadSafetyExLock guard(&lock_);
        counted = forcedAtFetch_;
        forcedAtFetch_ = -1;
    }
    // The feed was taken but not saved: the forced update is still owed.
    if (!saved && counted >= 0 && settings_.getForceUpdate() < 0) settings_.setForceUpdate(counted);
}

std::unique_ptr<archive::Feed> Channel::update(net::InternetConn* connection, bool* notModifiedOut,
                                               UpdateProgressCallback callback, void* callbackContext,
                                               std::vector<char>* feedDataOut) {
    std::unique_ptr<ChannelUpdateReq> request = checkAndFetch(connection, callback, callbackContext);
    if (request && request->getHttpRequest() != nullptr && connection != nullptr)
        request->setHttpResponse(connection->sendHttpRequest(*request->getHttpRequest()));
    if (notModifiedOut != nullptr) *notModifiedOut = false;
    std::unique_ptr<archive::Feed> feed;
    try {
        feed = processFetchedFeed(request.get());
    } catch (...) {
        if (feedDataOut != nullptr && request) *feedDataOut = request->takeFeedData();
        throw;
    }
    if (request) {
        if (notModifiedOut != nullptr) *notModifiedOut = request->isNotModified();
        if (feedDataOut != nullptr) *feedDataOut = request->takeFeedData();
        // A synchronous caller keeps what it was given; the validators go
        // with it.
        request->commitHttpCacheHeaders();
    }
    return feed;
}

std::unique_ptr<archive::Feed> Channel::processFetchedFeed(ChannelUpdateReq* request) {
    if (std::unique_ptr<archive::Feed> supplied = takeSuppliedFeed()) {
        supplied->setParentId(getLocalChannelId());
        recordSuccessfulFeed(*supplied, state_, now());
        return supplied;
    }
    if (request == nullptr) return nullptr;
    if (request->isNotModified()) {
        state_.setLastSuccessfulUpdateTime(now());
        // The server says the feed is the one we hold: the forced update
        // has done what it was asked, as a parsed feed would have.
        if (settings_.getForceUpdate() >= 0) settings_.setForceUpdate(-1);
        return nullptr;
    }
    // The fetched bytes are read where the request holds them; only a
    // style sheet's output needs a buffer of its own (a copy of every feed
    // was a large allocation per update).
    std::vector<char> transformed;
    const std::vector<char>* source = &request->getFeedData();
    const std::vector<tools::FilePath> styleSheets = getConfig().getXsltFilenames();
    if (!styleSheets.empty()) {
        request->reportProgress(istring(11608));
        writeCompanion(getDownloadFilename(), source->data(), source->size(), true);
        transformed = *source;
        for (const tools::FilePath& sheetPath : styleSheets) {
            xml::Document document(transformed.data(), transformed.size());
            xml::Document sheet;
            sheet.load(sheetPath, tools::FilePath());
            std::string out;
            document.transform(sheet, out);
            transformed.assign(out.begin(), out.end());
        }
        source = &transformed;
    }
    const std::vector<char>& bytes = *source;
    writeCompanion(getXmlFilename(), bytes.data(), bytes.size(), true);
    request->reportProgress(istring(11609));

    std::unique_ptr<archive::Feed> feed;
    try {
        // A style sheet's output is its own document, in the encoding it declares.
        feed = parseFeed(bytes, styleSheets.empty() ? request->getFeedContentType() : std::string());
        CThreadSafetyExLock guard(&lock_);
        xmlRedirectCount_ = 0;
    } catch (const rss::XmlRedirectException& redirect) {
        auto* rss = dynamic_cast<RssChannel*>(this);
        if (rss == nullptr) throw;
        if (redirect.newLocation().isEmpty()) {
            settings_.setAutoUpdateEnabled(false);
            return nullptr;
        }
        // The document names its new home; like a Location header it may only
        // send us to the web.
        redirect.newLocation().checkAllowedDocumentUrl();
        const net::Url oldUrl = rss->getFeedUrl();
        rss->getRssConfig().setChannelUrl(redirect.newLocation(), true);
        ChannelFeedUrlChangedEvent changed(now(), this, oldUrl, redirect.newLocation(), true);
        raiseThroughManager(changed);
        int32_t count;
        {
            CThreadSafetyExLock guard(&lock_);
            count = ++xmlRedirectCount_;
        }
        if (count > 3) {
            CThreadSafetyExLock guard(&lock_);
            xmlRedirectCount_ = 0;
            throw Exception(istring(11699));
        }
        state_.setHttpCacheHeaders(std::string(), std::string());
        bool notModified = false;
        std::unique_ptr<archive::Feed> redirected =
            update(request->getInternetConn(), &notModified, nullptr, nullptr, nullptr);
        if (notModified) request->setNotModified(true);
        return redirected;
    }
    recordSuccessfulFeed(*feed, state_, now());
    if (settings_.getForceUpdate() >= 0) settings_.setForceUpdate(-1);
    return feed;
}

std::unique_ptr<archive::Feed> Channel::parseFeed(const std::vector<char>& data, const std::string& contentType) {
    rss::FeedParser parser;
    if (hasFeedUrl()) parser.feedUrl = getFeedUrl();
    parser.contentType = contentType;
    parser.entityDecodePasses = static_cast<uint32_t>(std::max(0, settings_.getAdditionalSgmlEntityDecoding()));
    if (std::string encoding = settings_.getEncodingOverride(); !encoding.empty()) parser.encodingOverride = encoding;
    if (std::string type = settings_.getFeedXmlParserOverride(); !type.empty()) parser.feedTypeOverride = type;

    std::ofstream parseLog;
    if (isChannelProcessingLogged()) {
        const tools::FilePath path = getParseFilename();
        if (!path.isEmpty()) {
            parseLog.open(path.str(), std::ios::trunc);
            if (parseLog) parser.debugStream = &parseLog;
        }
    }
    std::string baseUrl = settings_.getBaseUrlOverride().toString();
    if (baseUrl.empty() && hasFeedUrl()) baseUrl = getFeedUrl().toString();
    std::unique_ptr<archive::Feed> feed = parser.parse(baseUrl, data.data(), data.size());

    feed->setParentId(getLocalChannelId());
    if (manager_ != nullptr) {
        const int32_t timeCreated = manager_->getDebugInt("FeedTimeCreated", 0);
        if (timeCreated != 0) {
            feed->setTimeCreated(timeCreated);
            for (archive::Item* item : feed->getItems().items()) item->setTimeCreated(timeCreated);
        }
    }
    if (feed->getItems().empty() && !settings_.allowEmptyFeeds()) throw Exception(istring(11611));
    if (settings_.getAutoSetStrictItemUniqueness()) {
        std::set<std::string> keys;
        for (archive::Item* item : feed->getItems().items()) {
            std::string key = item->getExternalItemId().empty() ? item->getUrl() : item->getExternalItemId();
            if (key.empty()) continue;
            if (!keys.insert(key).second) {
                settings_.setStrictItemUniqueness(true);
                break;
            }
        }
    }
    return feed;
}

}  // namespace channels
