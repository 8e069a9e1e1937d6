#pragma once
// The Atom 1.0 (RFC 4287) feed parser, and the records it shares with the
// Atom 0.3 parser.

#include "archive/feed.h"
#include "archive/link.h"
#include "archive/metadataNode.h"
#include "expat/parser.h"
#include "net/url.h"
#include "rss/feedXmlParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rss::internal {

struct PersonRecord {
    std::string name;
    net::Url uri;
    std::string email;
};

// Where the name, uri (url) and email elements go: one person of a list, or
// nobody. The list and an index rather than a pointer into it, so that a
// list emptied or grown by a nested element never leaves a dangling pointer.
class PersonSlot {
public:
    void set(std::vector<PersonRecord>* list, size_t index) {
        list_ = list;
        index_ = index;
    }
    void clear() { list_ = nullptr; }
    PersonRecord* get() const { return list_ && index_ < list_->size() ? &(*list_)[index_] : nullptr; }

private:
    std::vector<PersonRecord>* list_ = nullptr;
    size_t index_ = 0;
};

// A link value's length attribute: its leading decimal number, 0 when there
// is none, when it is negative or when it does not fit 32 bits.
uint32_t parseLinkLength(std::string_view text);

// The person group (100 Author, 104 Contributor) of one person: Name 10,
// URL 30 and Email 31, each made single-line; nothing when all three are
// blank.
void addPersonMetadataGroup(const PersonRecord& person, archive::MetadataGroup& group, int32_t nodeId);

// A group with one URL (30) child (Image 110, Icon 111); nothing for an
// empty URL.
void addUrlMetadataGroup(const net::Url& url, archive::MetadataGroup& group, int32_t nodeId);

// `/*[namespace-uri()="ns" and local-name()="feed"]`, and for items that
// step followed by the same step for "entry".
std::string atomFeedXPath(const char* namespaceName);
std::string atomEntryXPath(const char* namespaceName);

class Atom10XmlParser : public FeedXmlParser {
public:
    struct TextConstruct {
        std::string mediaType;
        std::string text;
        net::Url src;
        std::string language;
        void reset();
    };

    struct CategoryRecord {
        std::string term;
        net::Url scheme;
        std::string label;
    };

    Atom10XmlParser();
    ~Atom10XmlParser() override;

    std::unique_ptr<archive::Feed> parseFeed(const char* data, size_t length) override;
    std::string feedElementXPath() const override;
    std::string itemElementXPath() const override;

private:
    // What feed, entry and source elements share.
    struct Scope {
        TextConstruct title;
        TextConstruct subtitle;
        TextConstruct rights;
        std::vector<archive::Link> links;
        std::vector<PersonRecord> authors;
        std::vector<PersonRecord> contributors;
        std::string id;
        net::Url logo;
        net::Url icon;
        OptionalTime updated;
        std::vector<CategoryRecord> categories;
        void reset();
    };

    // The scope whose child the current element is (feed, entry or source),
    // limited to the ones allowed; null for any other parent.
    Scope* parentScope(bool feed, bool entry, bool source);

    void onFeedStart();
    void onFeedEnd();
    void onEntryStart();
    void onEntryEnd();
    void onTitleStart();
    void onTitleEnd();
    void onSubtitleStart();
    void onSubtitleEnd();
    void onRightsStart();
    void onRightsEnd();
    void onSummaryStart();
    void onSummaryEnd();
    void onContentStart();
    void onContentEnd();
    void onLinkStart();
    void onAuthorStart();
    void onContributorStart();
    void onPersonEnd();
    void onPublishedEnd();
    void onUpdatedEnd();
    void onCategoryStart();
    void onIdEnd();
    void onLogoEnd();
    void onIconEnd();
    void onNameEnd();
    void onUriEnd();
    void onEmailEnd();
    void onDivStart();
    void onDivEnd();

    void textConstructStart(TextConstruct& construct, bool otherMediaTypes);
    void textConstructEnd(TextConstruct& construct);
    void addPerson(std::vector<PersonRecord>& list);
    // A link value of the document: blank gives the empty URL; otherwise
    // trimmed and, while a base URL is set, resolved against the base in
    // force. A link that leads anywhere but http, https or a relative
    // address gives the empty URL too.
    net::Url resolveLink(std::string_view value) const;
    void addTypedText(const TextConstruct& construct, archive::MetadataGroup& group, int32_t nodeId) const;
    void writeFeed();
    void buildItem();

    static const expat::HandlerTable& handlerTable();

    std::unique_ptr<archive::Feed> feed_;
    bool feedSeen_ = false;
    expat::Recorder recorder_;
    int xhtmlDepth_ = -1;
    std::string recordedXhtml_;
    PersonSlot currentPerson_;

    Scope feedScope_;
    Scope entryScope_;
    Scope sourceScope_;
    OptionalTime entryPublished_;
    TextConstruct entrySummary_;
    TextConstruct entryContent_;
    // The empty source group the last entry did not need (buildItem).
    std::unique_ptr<archive::MetadataGroup> spareSource_;
};

}  // namespace rss::internal
