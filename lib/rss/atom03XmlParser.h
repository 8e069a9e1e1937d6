#pragma once
// The Atom 0.3 feed parser: built like the Atom 1.0 one, with content
// constructs that carry a mode, one author per scope and several contents
// per entry.

#include "archive/feed.h"
#include "archive/link.h"
#include "expat/parser.h"
#include "net/url.h"
#include "rss/atom10XmlParser.h"
#include "rss/feedXmlParser.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rss::internal {

class Atom03XmlParser : public FeedXmlParser {
public:
    enum ContentMode { ModeXml = 0, ModeEscaped = 1, ModeBase64 = 2 };

    struct ContentConstruct {
        int mode = ModeXml;
        std::string mediaType;
        std::string language;
        std::string text;
        void reset();
    };

    Atom03XmlParser();
    ~Atom03XmlParser() override;

    std::unique_ptr<archive::Feed> parseFeed(const char* data, size_t length) override;
    std::string feedElementXPath() const override;
    std::string itemElementXPath() const override;

private:
    void onFeedStart();
    void onFeedEnd();
    void onEntryStart();
    void onEntryEnd();
    void onTitleStart();
    void onTitleEnd();
    void onLinkStart();
    void onAuthorStart();
    void onContributorStart();
    void onPersonEnd();
    void onTaglineStart();
    void onTaglineEnd();
    void onCopyrightStart();
    void onCopyrightEnd();
    void onModifiedEnd();
    void onIdEnd();
    void onSummaryStart();
    void onSummaryEnd();
    void onContentStart();
    void onContentEnd();
    void onNameEnd();
    void onUrlEnd();
    void onEmailEnd();

    // The construct of the feed or the entry that encloses the current
    // element, when it is one of those.
    ContentConstruct* feedOrEntry(ContentConstruct& feedConstruct, ContentConstruct& entryConstruct);
    void contentConstructStart(ContentConstruct& construct);
    void contentConstructEnd(ContentConstruct& construct);
    // Resolved against the base in force (also without a base URL); the
    // empty URL for a link a document may not lead to.
    net::Url resolveLink(std::string_view value) const;
    void addTypedText(const ContentConstruct& construct, archive::MetadataGroup& group, int32_t nodeId) const;
    void writeFeed();
    void buildItem();

    static const expat::HandlerTable& handlerTable();

    std::unique_ptr<archive::Feed> feed_;
    bool feedSeen_ = false;
    // The person the name, url and email elements fill: the feed's or the
    // entry's author, or one contributor.
    PersonRecord* currentAuthor_ = nullptr;
    PersonSlot currentContributor_;
    expat::Recorder recorder_;

    ContentConstruct feedTitle_;
    std::vector<archive::Link> feedLinks_;
    PersonRecord feedAuthor_;
    std::vector<PersonRecord> feedContributors_;
    ContentConstruct feedTagline_;
    std::string feedId_;
    ContentConstruct feedCopyright_;
    OptionalTime feedModified_;

    ContentConstruct entryTitle_;
    std::vector<archive::Link> entryLinks_;
    PersonRecord entryAuthor_;
    std::vector<PersonRecord> entryContributors_;
    std::string entryId_;
    OptionalTime entryModified_;
    ContentConstruct entrySummary_;
    std::vector<std::unique_ptr<ContentConstruct>> entryContents_;
};

}  // namespace rss::internal
