/*
 * Turns an RSS or RDF document into an archive::Feed through expat start and end handlers.
 * parseFeed clears the state of the last document and runs the parse; the handlers then fill a
 * channel record and one item record that is reused from item to item. The end of an item or of
 * the channel writes its record into the feed as metadata nodes, under the feed's lock. Attributes
 * can only be read in start handlers and an element's text is complete only in end handlers, so
 * elements that need both have a pair that shares the record.
 */
#include "rss/rssXmlParser.h"

#include <cctype>
#include <climits>

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "rss/feedParser.h"
#include "rss/istring.h"
#include "tools/dateTime.h"

namespace rss::internal {

namespace {

// Ids of the metadata nodes written here beside the common archive::kMetadata ones. kEmail goes
// inside the person groups (kAuthor, kEditor, kWebmaster), kWidth and kHeight inside kImage; the
// rest sit directly under the feed's or the item's metadata.
constexpr int32_t kEmail = 31;
constexpr int32_t kDescription = 11;
constexpr int32_t kCopyright = 12;
constexpr int32_t kSource = 13;
constexpr int32_t kComments = 21;
constexpr int32_t kSkipDays = 40;
constexpr int32_t kSkipHours = 41;
constexpr int32_t kWidth = 90;
constexpr int32_t kHeight = 91;
constexpr int32_t kAuthor = 100;
constexpr int32_t kEditor = 101;
constexpr int32_t kWebmaster = 102;
constexpr int32_t kImage = 110;
constexpr int32_t kCategory = 112;

constexpr const char* kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kRss090Namespace = "http://my.netscape.com/rdf/simple/0.9/";
constexpr const char* kRss10Namespace = "http://purl.org/rss/1.0/";

std::string trimmedCopy(std::string_view text) { return std::string(misc::trimmedRef(text)); }

bool isBlankText(const std::string& text) { return misc::trimmedRef(text).empty(); }

// A whole decimal integer (sign allowed, blanks around it ignored).
bool parseDecimal(std::string_view text, long long& value) {
    // Text that is empty or holds anything but a sign and digits gives false and leaves value
    // alone, so "12px" is refused instead of read as 12.
    text = misc::trimmedRef(text);
    if (text.empty()) return false;
    size_t pos = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos >= text.size()) return false;
    long long result = 0;
    for (; pos < text.size(); ++pos) {
        if (!std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
        // Checked before the multiplication: a result that passes is at most (LLONG_MAX - 9) / 10,
        // so ten times it plus a digit of 9 still fits. The negation below cannot overflow either.
        if (result > (LLONG_MAX - 9) / 10) return false;
        result = result * 10 + (text[pos] - '0');
    }
    value = negative ? -result : result;
    return true;
}

// The leading decimal digits of an attribute (after blanks); 0 when there
// are none, the largest value when they overflow.
uint32_t leadingUnsigned(const char* text) {
    if (!text) return 0;
    std::string_view view = misc::trimmedRef(text);
    uint64_t value = 0;
    // Unlike parseDecimal this stops at the first other character: "12345 bytes" gives 12345,
    // while "-5" and a missing attribute give 0. As value is at most UINT32_MAX before each step,
    // the 64-bit product cannot overflow.
    for (char c : view) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// A name written in quotes, without them.
std::string unquotedCopy(std::string_view text) {
    text = misc::trimmedRef(text);
    // Both quotes must be there, and the size check keeps a lone quote from counting as its own
    // partner. Blanks inside the quotes are trimmed as well.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = misc::trimmedRef(text.substr(1, text.size() - 2));
    return std::string(text);
}

// A person written as "address (name)", "name <address>", "name (address)",
// or a plain name.
void fillPerson(std::string&& text, GroupValues& values) {
    const size_t at = text.find('@');
    // Without an at sign there is no address to split off, so the whole text is the name. This is
    // also the one branch that can move the text, since the others still cut pieces from it.
    if (at == std::string::npos) {
        values.add(archive::kMetadataName, std::move(text), tools::textValUnknown);
        return;
    }
    // The mail form: the address in angle brackets, the name before them.
    const size_t open = text.rfind('<', at);
    const size_t close = open == std::string::npos ? std::string::npos : text.find('>', open);
    // The at sign has to stand between the brackets. In "Desk <a@b>" the bracket opens at 5, the
    // at sign is at 7 and the bracket closes at 9, so the address is the 3 characters from 6 and
    // the name is "Desk".
    if (close != std::string::npos && close > at) {
        values.add(kEmail, trimmedCopy(text.substr(open + 1, close - open - 1)), tools::textValUnknown);
        values.add(archive::kMetadataName, unquotedCopy(std::string_view(text).substr(0, open)), tools::textValUnknown);
        return;
    }
    // The name first and the address in parentheses, as many feeds write
    // it: the at sign stands inside a parenthesis opened before it.
    const size_t paren = text.rfind('(', at);
    // When no ")" follows, find gives npos, which is greater than any position, so an unclosed
    // "Desk (a@b" is taken here too and its address runs to the end of the text.
    if (paren != std::string::npos && text.find(')', paren) > at) {
        const size_t closing = text.find(')', at);
        const size_t length = closing == std::string::npos ? std::string::npos : closing - paren - 1;
        std::string_view address = misc::trimmedRef(std::string_view(text).substr(paren + 1, length));
        // Written as a link at times.
        if (misc::startsWithNoCase(address, "mailto:")) address = misc::trimmedRef(address.substr(7));
        values.add(kEmail, std::string(address), tools::textValUnknown);
        values.add(archive::kMetadataName, unquotedCopy(std::string_view(text).substr(0, paren)),
                   tools::textValUnknown);
        return;
    }
    // The address comes first: it ends at the first blank or "(" after the at sign. For "a@b
    // (Desk)" end is 3, the blank is skipped, and the name is what stands between the parentheses.
    // Text after the address that does not open with "(" gives no name.
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '(') ++end;
    values.add(kEmail, text.substr(0, end), tools::textValUnknown);
    size_t pos = end;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos < text.size() && text[pos] == '(') {
        const size_t close = text.find(')', pos + 1);
        std::string name =
            close == std::string::npos ? text.substr(pos + 1) : trimmedCopy(text.substr(pos + 1, close - pos - 1));
        values.add(archive::kMetadataName, std::move(name), tools::textValUnknown);
    }
}

// Takes the text over.
void addPersonGroup(std::string&& text, archive::MetadataGroup& target, int32_t id) {
    // Values that are empty are left out by GroupValues, and a person with none left adds no group
    // to the target.
    GroupValues values;
    fillPerson(std::move(text), values);
    values.addGroupTo(target, id);
}

// For callers that must keep their text: it is copied and the copy handed to the overload above.
void addPersonGroup(const std::string& text, archive::MetadataGroup& target, int32_t id) {
    addPersonGroup(std::string(text), target, id);
}

// With Take, the categories' texts are taken over (a record done with).
template <bool Take, class Categories>
void addCategoryGroups(Categories& categories, archive::MetadataGroup& target) {
    for (auto& category : categories) {
        std::string term;
        std::string domain;
        // The channel's categories are reached through a const record, so they can only be copied;
        // an item's are moved out because its record is reset before the next item.
        if constexpr (Take) {
            term = std::move(category.term);
            domain = std::move(category.domain);
            makeSingleLine(term);
            makeSingleLine(domain);
        } else {
            term = singleLineCopy(category.term);
            domain = singleLineCopy(category.domain);
        }
        GroupValues values;
        values.add(archive::kMetadataId, std::move(term), tools::textValUnknown);
        values.add(archive::kMetadataUrl, std::move(domain), tools::textValUnknown);
        // A category with neither term nor domain leaves values empty and so adds nothing.
        values.addGroupTo(target, kCategory);
    }
}

// The set gives the numbers in ascending order without duplicates: hours read as 23, 6, 6, 0
// become "0 6 23". An empty set gives an empty text, for which addTextMetadataValue adds no node.
std::string joinNumbers(const std::set<int>& numbers) {
    std::string text;
    for (int n : numbers) {
        if (!text.empty()) text += ' ';
        text += std::to_string(n);
    }
    return text;
}

// A URL from the document: kept only when it is relative or a web URL.
net::Url documentLink(const std::string& text) {
    // The link is checked but not resolved against a base, so a relative one stays relative in the
    // record. Callers see a refused link as an empty URL.
    if (!isAcceptableDocumentLink(text)) return net::Url();
    return net::Url::makeTrimmed(text);
}

// Matches a child of the RDF root by namespace and local name, so the prefixes a document chooses
// do not matter. The RSS 0.90 namespace is accepted for the root as well as for the child.
std::string rdfXPath(const char* localName) {
    return std::string("/*[(namespace-uri()=\"") + kRdfNamespace + "\" or namespace-uri()=\"" + kRss090Namespace +
           "\") and local-name()=\"RDF\"]/*[(namespace-uri()=\"" + kRss10Namespace + "\" or namespace-uri()=\"" +
           kRss090Namespace + "\") and local-name()=\"" + localName + "\"]";
}

}  // namespace

// The first number of an entry tells a start handler (0) from an end handler (1), and the -1 entry
// closes the list. Elements of the same name in different namespaces, such as the plain title and
// the dc one, go to separate handlers and separate fields, so neither overwrites the other and the
// choice is made when the record is written.
const expat::HandlerTable* RssXmlParser::handlerTable() {
    using P = RssXmlParser;
    static const expat::HandlerEntry entries[] = {
        {0, expat::handler(&P::onRssStart), "RSS", "?rss"},
        {0, expat::handler(&P::onRdfStart), "RDF", "rdf"},
        {0, expat::handler(&P::onChannelStart), "CHANNEL", "?rss"},
        {1, expat::handler(&P::onChannelEnd), "CHANNEL", "?rss"},
        {0, expat::handler(&P::onItemStart), "ITEM", "?rss"},
        {1, expat::handler(&P::onItemEnd), "ITEM", "?rss"},
        {0, expat::handler(&P::onGuidStart), "GUID", "?rss"},
        {1, expat::handler(&P::onGuidEnd), "GUID", "?rss"},
        {0, expat::handler(&P::onEnclosureStart), "ENCLOSURE", "?rss"},
        {1, expat::handler(&P::onEnclosureEnd), "ENCLOSURE", "?rss"},
        {1, expat::handler(&P::onLinkEnd), "LINK", "?rss"},
        {1, expat::handler(&P::onTitleEnd), "TITLE", "?rss"},
        {0, expat::handler(&P::onDescriptionStart), "DESCRIPTION", "?rss"},
        {1, expat::handler(&P::onDescriptionEnd), "DESCRIPTION", "?rss"},
        {1, expat::handler(&P::onUrlEnd), "URL", "?rss"},
        {1, expat::handler(&P::onWidthEnd), "WIDTH", "?rss"},
        {1, expat::handler(&P::onHeightEnd), "HEIGHT", "?rss"},
        {1, expat::handler(&P::onCopyrightEnd), "COPYRIGHT", "?rss"},
        {1, expat::handler(&P::onManagingEditorEnd), "MANAGINGEDITOR", "?rss"},
        {1, expat::handler(&P::onWebmasterEnd), "WEBMASTER", "?rss"},
        {1, expat::handler(&P::onPubDateEnd), "PUBDATE", "?rss"},
        {1, expat::handler(&P::onLanguageEnd), "LANGUAGE", "?rss"},
        {0, expat::handler(&P::onSourceStart), "SOURCE", "?rss"},
        {1, expat::handler(&P::onSourceEnd), "SOURCE", "?rss"},
        {1, expat::handler(&P::onAuthorEnd), "AUTHOR", "?rss"},
        {1, expat::handler(&P::onCommentsEnd), "COMMENTS", "?rss"},
        {1, expat::handler(&P::onHourEnd), "HOUR", "?rss"},
        {1, expat::handler(&P::onDayEnd), "DAY", "?rss"},
        {0, expat::handler(&P::onCategoryStart), "CATEGORY", "?rss"},
        {1, expat::handler(&P::onCategoryEnd), "CATEGORY", "?rss"},
        {0, expat::handler(&P::onBodyStart), "BODY", "xhtml"},
        {1, expat::handler(&P::onBodyEnd), "BODY", "xhtml"},
        {0, expat::handler(&P::onEncodedStart), "ENCODED", "content"},
        {1, expat::handler(&P::onEncodedEnd), "ENCODED", "content"},
        {1, expat::handler(&P::onDcTitleEnd), "TITLE", "dc"},
        {1, expat::handler(&P::onDcCreatorEnd), "CREATOR", "dc"},
        {1, expat::handler(&P::onDcDescriptionEnd), "DESCRIPTION", "dc"},
        {1, expat::handler(&P::onDcDateEnd), "DATE", "dc"},
        {1, expat::handler(&P::onDcLanguageEnd), "LANGUAGE", "dc"},
        {1, expat::handler(&P::onDcIdentifierEnd), "IDENTIFIER", "dc"},
        {-1, nullptr, nullptr, nullptr},
    };
    // Built once and kept for the life of the program, so the pointer given to the base class
    // stays valid for every parser. The function is static because the constructor calls it before
    // the base exists.
    static const expat::HandlerTable table(entries);
    return &table;
}

RssXmlParser::RssXmlParser() : FeedXmlParser(handlerTable()), recorder_(*this), markupRecorder_(*this) {}

RssXmlParser::~RssXmlParser() = default;

// Everything the handlers keep between calls is reset first, so that a parser can be used again
// even after a document that failed halfway left records, recorders and depths as they were.
std::unique_ptr<archive::Feed> RssXmlParser::parseFeed(const char* data, size_t length) {
    addRememberedAttribute(expat::kXmlBaseAttribute);
    feed_ = std::make_unique<archive::Feed>();
    rootSeen_ = false;
    channel_ = ChannelRecord();
    item_ = ItemRecord();
    recorder_.reset();
    markupRecorder_.reset();
    markupDepth_ = 0;
    markupSeen_ = false;
    currentCategoryOwner_ = 0;
    try {
        parse(data, length);
    } catch (...) {
        // A half-filled feed is dropped at once instead of staying in the parser until the next
        // document; the caller gets the parse error itself.
        feed_.reset();
        throw;
    }
    // Well-formed XML whose elements include neither an rss nor an RDF one is no feed for this
    // parser, and is refused instead of returned as an empty feed.
    if (!rootSeen_) {
        feed_.reset();
        throw Exception(istring(12902));
    }
    // feed_ is a member, so a plain return would not move it. The parser holds no feed afterwards.
    return std::move(feed_);
}

// The open category is kept as an owner (0 none, 1 channel, 2 item) and an index, not as a
// pointer, because adding to the vector may move its elements. The range check gives null when the
// list was emptied since.
RssXmlParser::Category* RssXmlParser::currentCategory() {
    std::vector<Category>* list = currentCategoryOwner_ == 1   ? &channel_.categories
                                  : currentCategoryOwner_ == 2 ? &item_.categories
                                                               : nullptr;
    if (!list || currentCategoryIndex_ >= list->size()) return nullptr;
    return &(*list)[currentCategoryIndex_];
}

void RssXmlParser::absolutise(std::string& text) const {
    // Most texts hold no link at all: the base is only worked out for
    // texts that may.
    if (baseUrl().isEmpty() || text.empty()) return;
    // An href or src value cannot be written without "=", so plain text returns here before
    // contentBaseUrl has to look at the bases in force.
    if (text.find_first_of("=") == std::string::npos) return;
    absolutiseLinks(contentBaseUrl(), text);
}

// Called from a start handler. Whether the element holds escaped text or real child elements is
// not known yet, so recording begins in any case and takeTextOrMarkup decides at the end.
void RssXmlParser::startMarkup() {
    markupRecorder_.reset();
    markupRecorder_.start(false);
    markupDepth_ = depth();
    markupSeen_ = false;
}

std::string RssXmlParser::takeTextOrMarkup() {
    std::string text;
    // The recording is used only when it was begun for the element now ending and a child was seen
    // in it. Escaped HTML and CDATA have no child elements and take the plain text below, where
    // the parser has already decoded them.
    if (markupDepth_ == depth() && markupSeen_) {
        // Kept as read, so that the HTML stripper cleans it like any other
        // HTML of the feed.
        markupRecorder_.stop();
        text = markupRecorder_.getText();
        replaceAposEntities(text);
        absolutise(text);
    } else {
        text = takeElementTextWithAbsoluteLinks();
    }
    // Depth 0 means that no markup is watched, which stops onStartElement from marking elements
    // until the next startMarkup.
    markupDepth_ = 0;
    markupSeen_ = false;
    return text;
}

void RssXmlParser::onStartElement(const char* name, const char** attributes) {
    FeedXmlParser::onStartElement(name, attributes);
    // Tested after the base class has handled the element, so depth() counts it. With a
    // description at depth 4, its own start compares 4 with 4 and marks nothing, while a paragraph
    // inside it is at 5 and does.
    if (markupDepth_ != 0 && depth() > markupDepth_) markupSeen_ = true;
}

void RssXmlParser::onRssStart() {
    rootSeen_ = true;
    feedXPath_ = "/rss/channel";
    itemXPath_ = "/rss/channel/item";
}

// In RDF documents the items stand beside the channel under the root, not inside it as in RSS, so
// both paths have the same shape.
void RssXmlParser::onRdfStart() {
    rootSeen_ = true;
    feedXPath_ = rdfXPath("channel");
    itemXPath_ = rdfXPath("item");
}

void RssXmlParser::onChannelStart() {
    // The parent check keeps an element of this name elsewhere in the document from wiping the
    // record. Clearing the owner drops an index into the category list that has just been emptied.
    if (!isParentElement("RSS") && !isParentElement("RDF")) return;
    channel_ = ChannelRecord();
    if (currentCategoryOwner_ == 1) currentCategoryOwner_ = 0;
}

// In an RSS document this runs after the items inside the channel have been added. Where a value
// has a Dublin Core form and a plain one, the Dublin Core form wins unless it is blank or, for the
// date, not set.
void RssXmlParser::onChannelEnd() {
    if (!isParentElement("RSS") && !isParentElement("RDF")) return;
    const ChannelRecord& c = channel_;
    CThreadSafetyExLock lock(&feed_->lock());
    archive::MetadataGroup& root = feed_->getMetadata();
    addTextMetadataValue(normalisedCopy(isBlankText(c.dcTitle) ? c.title : c.dcTitle), root, archive::kMetadataName);
    addTextMetadataValue(normalisedCopy(isBlankText(c.dcDescription) ? c.description : c.dcDescription), root,
                         kDescription);
    if (!c.link.isEmpty()) addLinkMetadataGroup(archive::Link(c.link.toString(), std::string()), root);
    const std::string editor = normalisedCopy(c.managingEditor);
    if (!editor.empty()) addPersonGroup(editor, root, kEditor);
    const std::string webmaster = normalisedCopy(c.webmaster);
    if (!webmaster.empty()) addPersonGroup(webmaster, root, kWebmaster);
    addCategoryGroups<false>(c.categories, root);
    addTextMetadataValue(singleLineCopy(c.copyright), root, kCopyright);
    const std::string imageUrl = normalisedCopy(c.imageUrl.toString());
    // An image needs its URL: width and height alone add no group.
    if (!imageUrl.empty()) {
        auto image = std::make_unique<archive::MetadataGroup>(kImage);
        addTextMetadataValue(imageUrl, *image, archive::kMetadataUrl);
        addIntegerMetadataValue(c.imageWidth, *image, kWidth);
        addIntegerMetadataValue(c.imageHeight, *image, kHeight);
        root.addNode(std::move(image));
    }
    addTextMetadataValue(singleLineCopy(firstNonBlank(c.dcLanguage, c.language)), root, archive::kMetadataLanguage);
    addTimeMetadataValue(c.dcDate.set ? c.dcDate : c.pubDate, root, archive::kMetadataPublished);
    addTextMetadataValue(joinNumbers(c.skipDays), root, kSkipDays);
    addTextMetadataValue(joinNumbers(c.skipHours), root, kSkipHours);
}

void RssXmlParser::ItemRecord::reset() {
    std::vector<archive::Link> keepEnclosures;
    std::vector<Category> keepCategories;
    // Assigning a fresh record would also give up the memory of both vectors. They are swapped
    // out, emptied and swapped back, so their capacity serves the following items.
    keepEnclosures.swap(enclosures);
    keepCategories.swap(categories);
    keepEnclosures.clear();
    keepCategories.clear();
    *this = ItemRecord();
    enclosures.swap(keepEnclosures);
    categories.swap(keepCategories);
}

void RssXmlParser::onItemStart() {
    item_.reset();
    // onItemEnd asks this recorder whether it was started, and the answer must concern this item,
    // not the one before.
    recorder_.reset();
    if (currentCategoryOwner_ == 2) currentCategoryOwner_ = 0;
}

void RssXmlParser::onItemEnd() {
    // r and item_ are the same record: r is for reading, item_ for moving texts out. A field that
    // has been moved must not be read through r further down.
    const ItemRecord& r = item_;
    auto item = std::make_unique<archive::Item>();
    // Room for the usual children at once: growing the array one doubling
    // at a time was several allocations per item.
    item->getMetadata().reserve(16);
    archive::MetadataGroup& md = item->getMetadata();

    std::string identifier = isBlankText(r.dcIdentifier) ? trimmedCopy(r.guid) : trimmedCopy(r.dcIdentifier);
    // Set before the next line moves the identifier away. A Dublin Core identifier counts before
    // the guid.
    item->setExternalItemId(identifier);
    addTextMetadataValue(std::move(identifier), md, archive::kMetadataId);

    {
        std::string title = std::move(isBlankText(r.dcTitle) ? item_.title : item_.dcTitle);
        makeSingleLine(title);
        addTextMetadataValue(std::move(title), md, archive::kMetadataName);
    }

    if (!r.link.isEmpty()) addLinkMetadataGroup(archive::Link(item_.link.takeText(), std::string()), md);

    // A guid is a permanent link when its attribute says so, or, without
    // the attribute, when it is a web URL. One that is no web URL is never
    // used as the item's address, whatever the attribute claims: publishers
    // mark plain ids as permanent links, and documents may not lead to
    // other schemes.
    // Most guids are no URLs at all; only those that look like web URLs
    // are copied and parsed.
    const std::string_view guidText = misc::trimmedRef(r.guid);
    const bool looksWeb = guidText.size() > 7 && (equalsNoCase(guidText.substr(0, 7), "http://") ||
                                                  equalsNoCase(guidText.substr(0, 8), "https://"));
    // Without the attribute a web guid counts as permanent; with it, only the value "true" does. A
    // plain id such as "post-17" has already failed looksWeb and adds no link either way.
    const bool permaLink = r.guidIsPermaLinkPresent ? r.guidIsPermaLink : true;
    if (looksWeb && permaLink) {
        std::string guid(guidText);
        const int32_t guidScheme = net::Url(guid).safeScheme();
        const bool webGuid =
            (guidScheme == net::SchemeHttp || guidScheme == net::SchemeHttps) && isAcceptableDocumentLink(guid);
        if (webGuid) addLinkMetadataGroup(archive::Link(std::move(guid), "_permalink"), md);
    }

    // The record is reset before the next item: its links are taken.
    for (archive::Link& enclosure : item_.enclosures) addLinkMetadataGroup(std::move(enclosure), md);

    std::string author = std::move(item_.author);
    std::string creator = std::move(item_.dcCreator);
    makeSingleLine(author);
    makeSingleLine(creator);
    // The creator is preferred, and the author is used only when the creator is empty after
    // trimming. With both empty no group is added.
    if (!author.empty() || !creator.empty()) addPersonGroup(std::move(creator.empty() ? author : creator), md, kAuthor);

    addCategoryGroups<true>(item_.categories, md);

    {
        GroupValues comments;
        comments.add(archive::kMetadataUrl, normalisedCopy(r.commentsUrl.toString()), tools::textValUnknown);
        comments.addGroupTo(md, kComments);
    }

    addTimeMetadataValue(r.dcDate.set ? r.dcDate : r.pubDate, md, archive::kMetadataPublished);

    // An item without a language of its own takes the channel's, as far as it has been read: a
    // channel language written after the item comes too late for it.
    const std::string language =
        isBlankText(r.dcLanguage) ? firstNonBlank(channel_.dcLanguage, channel_.language) : trimmedCopy(r.dcLanguage);

    const std::string sourceUrl = normalisedCopy(r.sourceUrl.toString());
    const std::string sourceTitle = singleLineCopy(r.sourceTitle);
    // The source's URL sits in a link group inside the source group, its title directly in the
    // source group. Either one is enough to add the group.
    if (!sourceUrl.empty() || !sourceTitle.empty()) {
        auto source = std::make_unique<archive::MetadataGroup>(kSource);
        if (!sourceUrl.empty()) {
            auto link = std::make_unique<archive::MetadataGroup>(archive::kMetadataLink);
            addTextMetadataValue(sourceUrl, *link, archive::kMetadataUrl);
            source->addNode(std::move(link));
        }
        addTextMetadataValue(sourceTitle, *source, archive::kMetadataName);
        md.addNode(std::move(source));
    }

    // The record is reset before it is filled again: its texts are taken.
    setItemContent(std::move(item_.dcDescription), *item, std::string(), language);
    // An item can get several contents, in this order: dc description, description, XHTML body,
    // encoded. An empty one adds nothing. Only the last two are known to be HTML by their element,
    // so the first two pass no media type.
    setItemContent(std::move(item_.description), *item, std::string(), language);
    if (recorder_.isStarted()) setItemContent(std::move(item_.xhtmlBody), *item, "text/html", language);
    setItemContent(std::move(item_.encoded), *item, "text/html", language);

    // Must come after the last change to the item and before it is added. The move below hands
    // over the pointer only, so the item keeps its address, which matters if finishItem left it
    // among the pending items. The feed's lock is taken only for the add.
    finishItem(*item);
    CThreadSafetyExLock lock(&feed_->lock());
    feed_->getItems().add(std::move(item));
}

void RssXmlParser::onGuidStart() {
    // Any value other than "true", in any letter case, counts as no. Presence is recorded apart
    // because a missing attribute means something else to onItemEnd.
    if (const char* value = findAttribute("isPermalink")) {
        item_.guidIsPermaLinkPresent = true;
        item_.guidIsPermaLink = misc::compareNoCaseStr(value, "true") == 0;
    }
}

void RssXmlParser::onGuidEnd() {
    if (isParentElement("ITEM")) item_.guid = takeElementText();
}

void RssXmlParser::onEnclosureStart() {
    if (!isParentElement("ITEM")) return;
    const char* url = findAttribute("url");
    std::string href = url ? trimmedCopy(url) : std::string();
    // An enclosure without a usable address is not recorded at all.
    if (href.empty() || !isAcceptableDocumentLink(href)) return;
    const char* type = findAttribute("type");
    // The capacity survives ItemRecord::reset, so this normally allocates for the first enclosure
    // of a document and costs nothing for later items.
    if (item_.enclosures.empty()) item_.enclosures.reserve(10);
    item_.enclosures.emplace_back(std::move(href), "enclosure", std::string(), type ? trimmedCopy(type) : std::string(),
                                  std::string(), leadingUnsigned(findAttribute("length")));
}

void RssXmlParser::onEnclosureEnd() {
    if (isParentElement("ITEM") && !item_.enclosures.empty())
        item_.enclosures.back().title = normalisedCopy(takeElementText());
}

void RssXmlParser::onLinkEnd() {
    // A link that is empty, or that names nothing a document may lead to,
    // keeps the link given before it: feeds put an empty link element
    // beside the real one.
    if (isParentElement("CHANNEL")) {
        // The channel's link is kept as written, while an item's link below is resolved against
        // the base in force.
        net::Url link = documentLink(takeElementText());
        if (!link.isEmpty()) channel_.link = std::move(link);
    } else if (isParentElement("ITEM")) {
        // Resolving an empty link would give the base.
        const std::string_view link = misc::trimmedRef(elementText());
        if (link.empty() || !isAcceptableDocumentLink(link)) return;
        if (link.starts_with("http://") || link.starts_with("https://")) {
            item_.link = net::Url(std::string(link));
            return;
        }
        // Checked again after resolving, because an xml:base may have given a relative link
        // another scheme. An empty result leaves the earlier link in place.
        net::Url resolved = checkedLink(net::Url::toAbsoluteLink(link, currentBaseUrl()));
        if (!resolved.isEmpty()) item_.link = std::move(resolved);
    }
}

// Only direct children count: the title inside an image element has IMAGE as its parent and does
// not replace the channel's.
void RssXmlParser::onTitleEnd() {
    if (isParentElement("ITEM"))
        item_.title = takeElementText();
    else if (isParentElement("CHANNEL"))
        channel_.title = takeElementText();
}

void RssXmlParser::onDescriptionStart() {
    if (isParentElement("ITEM") || isParentElement("CHANNEL")) startMarkup();
}

void RssXmlParser::onDescriptionEnd() {
    if (isParentElement("ITEM"))
        item_.description = takeTextOrMarkup();
    else if (isParentElement("CHANNEL"))
        channel_.description = takeTextOrMarkup();
}

void RssXmlParser::onUrlEnd() {
    if (isParentElement("IMAGE")) channel_.imageUrl = documentLink(takeElementText());
}

void RssXmlParser::onWidthEnd() {
    long long value = 0;
    // Zero, negative, malformed or too large values leave the width unset, so no node is written
    // for it. The range is checked in 64 bits before the cast narrows it.
    if (isParentElement("IMAGE") && parseDecimal(takeElementText(), value) && value > 0 && value <= INT32_MAX)
        channel_.imageWidth = OptionalInt{true, static_cast<int32_t>(value)};
}

void RssXmlParser::onHeightEnd() {
    long long value = 0;
    if (isParentElement("IMAGE") && parseDecimal(takeElementText(), value) && value > 0 && value <= INT32_MAX)
        channel_.imageHeight = OptionalInt{true, static_cast<int32_t>(value)};
}

void RssXmlParser::onCopyrightEnd() {
    if (isParentElement("CHANNEL")) channel_.copyright = takeElementText();
}

void RssXmlParser::onManagingEditorEnd() {
    if (isParentElement("CHANNEL")) channel_.managingEditor = takeElementText();
}

void RssXmlParser::onWebmasterEnd() {
    if (isParentElement("CHANNEL")) channel_.webmaster = takeElementText();
}

void RssXmlParser::onPubDateEnd() {
    OptionalTime* target = isParentElement("CHANNEL") ? &channel_.pubDate
                           : isParentElement("ITEM")  ? &item_.pubDate
                                                      : nullptr;
    int64_t time = 0;
    // A date that does not parse leaves the target as it was, so it cannot erase one read earlier.
    if (target && tools::parseFeedDate(elementText(), time)) *target = OptionalTime{true, time};
}

void RssXmlParser::onLanguageEnd() {
    if (isParentElement("CHANNEL")) channel_.language = takeElementText();
}

void RssXmlParser::onSourceStart() {
    if (!isParentElement("ITEM")) return;
    if (const char* url = findAttribute("url")) item_.sourceUrl = documentLink(url);
}

void RssXmlParser::onSourceEnd() {
    if (isParentElement("ITEM")) item_.sourceTitle = takeElementText();
}

void RssXmlParser::onAuthorEnd() {
    if (isParentElement("ITEM")) item_.author = takeElementText();
}

void RssXmlParser::onCommentsEnd() {
    if (isParentElement("ITEM")) item_.commentsUrl = documentLink(takeElementText());
}

void RssXmlParser::onHourEnd() {
    long long value = 0;
    // Hours run from 0 to 23, so 24 is ignored. The set drops repeated hours.
    if (isParentElement("SKIPHOURS") && parseDecimal(takeElementText(), value) && value >= 0 && value <= 23)
        channel_.skipHours.insert(static_cast<int>(value));
}

void RssXmlParser::onDayEnd() {
    int32_t day = 0;
    // trimmedRef gives a view into the temporary string, which lives until the whole condition has
    // been evaluated, so parseSkipDay still reads valid text.
    if (isParentElement("SKIPDAYS") && parseSkipDay(misc::trimmedRef(takeElementText()), day))
        channel_.skipDays.insert(day);
}

// The entry is added here because the domain attribute is out of reach once the start handler
// returns; onCategoryEnd adds the term. The index is taken after the entry is added and so points
// at it.
void RssXmlParser::onCategoryStart() {
    std::vector<Category>* list = nullptr;
    if (isParentElement("CHANNEL")) {
        list = &channel_.categories;
        currentCategoryOwner_ = 1;
    } else if (isParentElement("ITEM")) {
        list = &item_.categories;
        currentCategoryOwner_ = 2;
    } else {
        return;
    }
    list->emplace_back();
    currentCategoryIndex_ = list->size() - 1;
    if (const char* domain = findAttribute("domain")) list->back().domain = trimmedCopy(domain);
}

void RssXmlParser::onCategoryEnd() {
    if (!isParentElement("CHANNEL") && !isParentElement("ITEM")) return;
    if (Category* category = currentCategory()) category->term = trimmedCopy(elementText());
}

// The body has a recorder of its own, apart from the one for description and encoded, so its
// markup is recorded whether or not those elements are present.
void RssXmlParser::onBodyStart() {
    if (!isParentElement("ITEM")) return;
    recorder_.reset();
    recorder_.start(false);
}

void RssXmlParser::onBodyEnd() {
    if (!isParentElement("ITEM")) return;
    recorder_.stop();
    item_.xhtmlBody = recorder_.getText();
    // XML defines "&apos;" but HTML 4 does not, so it is replaced in raw markup that will be
    // treated as HTML.
    replaceAposEntities(item_.xhtmlBody);
    absolutise(item_.xhtmlBody);
}

void RssXmlParser::onEncodedStart() {
    if (isParentElement("ITEM")) startMarkup();
}

void RssXmlParser::onEncodedEnd() {
    if (!isParentElement("ITEM")) return;
    // Encoded content is mostly escaped or CDATA text, but child elements written directly inside
    // it are kept as markup, as for a description.
    item_.encoded = takeTextOrMarkup();
}

void RssXmlParser::onDcTitleEnd() {
    if (isParentElement("CHANNEL"))
        channel_.dcTitle = takeElementText();
    else if (isParentElement("ITEM"))
        item_.dcTitle = takeElementText();
}

void RssXmlParser::onDcCreatorEnd() {
    if (isParentElement("ITEM")) item_.dcCreator = takeElementText();
}

// No markup is recorded for this element: only its text is taken, with its links made absolute.
void RssXmlParser::onDcDescriptionEnd() {
    std::string* target = isParentElement("CHANNEL") ? &channel_.dcDescription
                          : isParentElement("ITEM")  ? &item_.dcDescription
                                                     : nullptr;
    if (!target) return;
    *target = takeElementTextWithAbsoluteLinks();
}

void RssXmlParser::onDcDateEnd() {
    OptionalTime* target = isParentElement("CHANNEL") ? &channel_.dcDate
                           : isParentElement("ITEM")  ? &item_.dcDate
                                                      : nullptr;
    int64_t time = 0;
    if (target && tools::parseFeedDate(elementText(), time)) *target = OptionalTime{true, time};
}

void RssXmlParser::onDcLanguageEnd() {
    if (isParentElement("CHANNEL"))
        channel_.dcLanguage = takeElementText();
    else if (isParentElement("ITEM"))
        item_.dcLanguage = takeElementText();
}

void RssXmlParser::onDcIdentifierEnd() {
    if (isParentElement("ITEM")) item_.dcIdentifier = takeElementText();
}

}  // namespace rss::internal
