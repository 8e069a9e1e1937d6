#pragma once
// Reads RSS 0.9x and 2.0 documents (root rss, no namespace) and RDF
// documents (RSS 0.90 and 1.0: root rdf:RDF) with the Dublin Core elements,
// the content module's encoded element and XHTML bodies into a new feed.

#include "rss/feedXmlParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rss::internal {

class RssXmlParser : public FeedXmlParser {
public:
    RssXmlParser();
    ~RssXmlParser() override;

    // Throws Exception "Not an RSS feed." when the root is neither rss nor
    // RDF, and what the XML reader throws.
    std::unique_ptr<archive::Feed> parseFeed(const char* data, size_t length) override;
    std::string feedElementXPath() const override { return feedXPath_; }
    std::string itemElementXPath() const override { return itemXPath_; }

private:
    struct Category {
        std::string term;
        std::string domain;
    };

    struct ChannelRecord {
        std::string title;
        std::string description;
        net::Url link;
        net::Url imageUrl;
        OptionalInt imageWidth;
        OptionalInt imageHeight;
        std::string copyright;
        std::string managingEditor;
        std::string webmaster;
        OptionalTime pubDate;
        std::string language;
        std::set<int> skipHours;
        std::set<int> skipDays;
        std::vector<Category> categories;
        std::string dcTitle;
        std::string dcDescription;
        OptionalTime dcDate;
        std::string dcLanguage;
    };

    struct ItemRecord {
        std::string guid;
        bool guidIsPermaLinkPresent = false;
        bool guidIsPermaLink = false;
        net::Url link;
        std::string title;
        std::string description;
        std::string sourceTitle;
        net::Url sourceUrl;
        std::string author;
        net::Url commentsUrl;
        OptionalTime pubDate;
        std::vector<archive::Link> enclosures;
        std::vector<Category> categories;
        std::string xhtmlBody;
        std::string encoded;
        std::string dcTitle;
        std::string dcCreator;
        std::string dcDescription;
        OptionalTime dcDate;
        std::string dcLanguage;
        std::string dcIdentifier;
        // Empties every field, keeping the enclosure and category lists' room.
        void reset();
    };

    static const expat::HandlerTable* handlerTable();

    // The category the last category start created; null when there is
    // none or its record has been reset since.
    Category* currentCategory();
    // Relative links in a stored text, when a base URL is set.
    void absolutise(std::string& text) const;
    // Description and encoded content may hold HTML written as elements
    // instead of escaped text: their start records the raw text, and their
    // end takes it when child elements came, else the element text, with
    // its links made absolute.
    void startMarkup();
    std::string takeTextOrMarkup();

protected:
    void onStartElement(const char* name, const char** attributes) override;

private:
    void onRssStart();
    void onRdfStart();
    void onChannelStart();
    void onChannelEnd();
    void onItemStart();
    void onItemEnd();
    void onGuidStart();
    void onGuidEnd();
    void onEnclosureStart();
    void onEnclosureEnd();
    void onLinkEnd();
    void onTitleEnd();
    void onDescriptionStart();
    void onDescriptionEnd();
    void onUrlEnd();
    void onWidthEnd();
    void onHeightEnd();
    void onCopyrightEnd();
    void onManagingEditorEnd();
    void onWebmasterEnd();
    void onPubDateEnd();
    void onLanguageEnd();
    void onSourceStart();
    void onSourceEnd();
    void onAuthorEnd();
    void onCommentsEnd();
    void onHourEnd();
    void onDayEnd();
    void onCategoryStart();
    void onCategoryEnd();
    void onBodyStart();
    void onBodyEnd();
    void onEncodedStart();
    void onEncodedEnd();
    void onDcTitleEnd();
    void onDcCreatorEnd();
    void onDcDescriptionEnd();
    void onDcDateEnd();
    void onDcLanguageEnd();
    void onDcIdentifierEnd();

    std::unique_ptr<archive::Feed> feed_;
    bool rootSeen_ = false;
    std::string feedXPath_;
    std::string itemXPath_;
    // 0 none, 1 the channel's categories, 2 the item's; index into the list.
    int currentCategoryOwner_ = 0;
    size_t currentCategoryIndex_ = 0;
    ChannelRecord channel_;
    ItemRecord item_;
    expat::Recorder recorder_;
    expat::Recorder markupRecorder_;
    // The depth of the element that records its markup, 0 when none.
    size_t markupDepth_ = 0;
    bool markupSeen_ = false;
};

}  // namespace rss::internal
