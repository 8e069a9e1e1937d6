#pragma once
// CRssChannelParamsSubDialog (template 467): the source of a channel whose
// feed comes from the Internet - the feed URL, its HTTP authentication,
// the feed processing files (SOAP request, style sheets) and the feed
// service that built the URL. Page 1 of the new channel wizard and the
// channel's Details page host it: they load it, the user edits it, and
// they unload it back into the channel's configuration.

#include "pellard/dialogs/appSubDialog.h"
#include "tools/path.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace channels {
class SmartSubscribeInfo;
}
namespace net {
class HttpAuth;
}

class CRssChannelParamsSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 467;
    static constexpr int32_t kIdLabel = 1546, kIdUrl = 225, kIdAuthentication = 1220, kIdProcessing = 1519,
                             kIdMore = 1583;
    using ServiceValues = std::map<std::string, std::string>;

    // excludeMode: the sub-dialog serves a feed that the browser found;
    // its third button then excludes the URL from auto-discovery.
    explicit CRssChannelParamsSubDialog(bool excludeMode = false);
    ~CRssChannelParamsSubDialog() override;

    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    bool OnCmdMsg(uint32_t id) override;

    // Needs the controls. auth may be null; a SOAP request file that is
    // already the sub-dialog's own is kept.
    void load(const std::string& feedUrl, const net::HttpAuth* auth, const tools::FilePath& soapRequestFile,
              const std::vector<tools::FilePath>& xsltFiles);
    // false after the message (the URL box focused). The authentication
    // details are the sub-dialog's own; a caller that keeps them copies.
    bool unload(std::string* feedUrl, const net::HttpAuth** auth, tools::FilePath* soapRequestFile,
                std::vector<tools::FilePath>* xsltFiles);
    // A feed URL as typed with "https://" in front when it has no scheme
    // of its own ("example.org/feed"); one that has one ("http://",
    // "ftp://", "feed:") is kept as it is.
    static std::string withScheme(const std::string& typed);
    // The web address a feed: link stands for ("feed://host/x" is
    // "https://host/x", "feed:http://host/x" is "http://host/x"); any
    // other URL as it is.
    static std::string feedLinkTarget(const std::string& url);
    // Whether a URL can be made of the text (no blanks in a host name...).
    static bool isUrl(const std::string& url);

    // The chosen feed service (null: none) and, when values is given, a
    // copy of what was typed for it.
    const channels::SmartSubscribeInfo* getFeedService(ServiceValues* values) const;
    void setFeedService(const channels::SmartSubscribeInfo* service, const ServiceValues& values);

    bool excludeMode() const { return excludeMode_; }
    const net::HttpAuth* authDetails() const { return authDetails_.get(); }

private:
    void onAuthentication();
    void onProcessing();
    void onMore();
    bool excludeMode_;
    std::unique_ptr<net::HttpAuth> authDetails_;
    tools::FilePath soapRequestFile_;
    std::vector<tools::FilePath> xsltFiles_;
    const channels::SmartSubscribeInfo* feedService_ = nullptr;
    std::map<const channels::SmartSubscribeInfo*, ServiceValues> feedServiceValues_;
};
