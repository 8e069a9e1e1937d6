#pragma once
// One channel update carried from the fetch to the processing of the feed:
// made by the channel's checkAndFetch, filled by its kind's fetch (a
// prepared HTTP request or the feed data itself), run by the update agent
// or by the channel's own synchronous update.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {
class HttpRequest;
class HttpResponse;
class InternetConn;
}  // namespace net

namespace channels {

class Channel;

// Called with a progress text and the caller's context; setting cancel asks
// to end the update.
using UpdateProgressCallback = void (*)(const std::string& progress, void* context, bool& cancel);

class ChannelUpdateReq {
public:
    ChannelUpdateReq(Channel* channel, net::InternetConn* connection, UpdateProgressCallback callback,
                     void* callbackContext);
    virtual ~ChannelUpdateReq();
    ChannelUpdateReq(const ChannelUpdateReq&) = delete;
    ChannelUpdateReq& operator=(const ChannelUpdateReq&) = delete;

    net::InternetConn* getInternetConn() const { return internetConn_; }
    Channel* getChannel() const { return channel_; }
    UpdateProgressCallback getProgressCallback() const { return progressCallback_; }
    void* getCallbackContext() const { return callbackContext_; }

    const std::vector<char>& getFeedData() const { return feedData_; }
    void setFeedData(std::vector<char> data) { feedData_ = std::move(data); }
    std::vector<char> takeFeedData() { return std::move(feedData_); }
    // The Content-Type the server sent the feed data with; empty for none.
    const std::string& getFeedContentType() const { return feedContentType_; }
    void setFeedContentType(std::string type) { feedContentType_ = std::move(type); }
    // Once the feed is parsed nothing reads its bytes again; a feed waiting
    // in a batch for its save would otherwise hold them until announced.
    void releaseFeedData() { std::vector<char>().swap(feedData_); }
    bool isNotModified() const { return notModified_; }
    void setNotModified(bool on) { notModified_ = on; }
    net::HttpRequest* getHttpRequest() const { return httpRequest_.get(); }
    void setHttpRequest(std::unique_ptr<net::HttpRequest> request);
    net::HttpResponse* getHttpResponse() const { return httpResponse_.get(); }
    void setHttpResponse(std::unique_ptr<net::HttpResponse> response);

    // Throws 11610 when the callback asks to cancel.
    void reportProgress(const std::string& progress);
    void invokeCallback(const std::string& progress, bool& cancel);

    // The cache validators of a response, kept here until the feed they
    // describe is safely in the archive: stored earlier, a save that fails
    // would make the next fetch a 304 and the items would never arrive.
    void setPendingHttpCacheHeaders(const std::string& lastModified, const std::string& etag);
    // Stores them in the channel's state (once).
    void commitHttpCacheHeaders();
    bool hasPendingHttpCacheHeaders() const { return hasPendingValidators_; }

private:
    net::InternetConn* internetConn_;
    Channel* channel_;
    UpdateProgressCallback progressCallback_;
    void* callbackContext_;
    std::vector<char> feedData_;
    std::string feedContentType_;
    bool notModified_ = false;
    std::unique_ptr<net::HttpRequest> httpRequest_;
    std::unique_ptr<net::HttpResponse> httpResponse_;
    bool hasPendingValidators_ = false;
    std::string pendingLastModified_;
    std::string pendingETag_;
};

}  // namespace channels
