#pragma once
// FeedPreviewer: shows what a channel would look like before the user
// subscribes: the feed is downloaded, parsed and rendered with the channel
// summary template into a temporary page, which opens in the browser.
// Each owner keeps one previewer; it remembers every feed it downloaded
// and every page it rendered, so a second preview of a URL downloads
// nothing, and its temporary files go when it goes.

#include "net/url.h"
#include "tools/tempFile.h"
#include "tools/textVal.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;
namespace archive {
class Feed;
}

class FeedPreviewer {
public:
    struct Entry {
        Entry();
        ~Entry();
        std::unique_ptr<archive::Feed> feed;
        // Null until the feed is first shown.
        std::unique_ptr<tools::TempFile> page;
    };

    // How a preview reaches the network and the browser. download fills
    // the bytes and what they were served as (the Content-Type) and
    // returns true, or returns false with the error text (empty after a
    // cancel); showXmlError shows the parse error dialog; openPage opens a
    // file: URL. Null members take the program's own.
    struct Services {
        std::function<bool(const std::string& url, std::vector<char>& data, std::string& contentType,
                           std::string& error, QWidget* parent)>
            download;
        std::function<void(const std::string& url, const std::string& error, const std::string& documentPath,
                           QWidget* parent)>
            showXmlError;
        std::function<void(const std::string& url)> openPage;
    };
    static void setServices(const Services* services);

    FeedPreviewer();
    virtual ~FeedPreviewer();
    FeedPreviewer(const FeedPreviewer&) = delete;
    FeedPreviewer& operator=(const FeedPreviewer&) = delete;

    // True when the feed was shown; false when its data does not parse (the
    // user has seen the XML error dialog). A failed download and any other
    // error throw with a text for the user. title, when given, gets the
    // feed's display name.
    bool preview(const net::Url& feedUrl, QWidget* parent, tools::TextVal* title = nullptr);
    // The download-and-parse step alone: the cached entry, or null when the
    // data does not parse.
    Entry* getFeed(const net::Url& feedUrl, QWidget* parent);

    // The page of a previewed feed, for the tests' eyes; empty when none.
    std::string pagePath(const net::Url& feedUrl) const;

private:
    void render(const net::Url& feedUrl, Entry& entry);

    std::map<net::Url, std::unique_ptr<Entry>> cache_;
};
