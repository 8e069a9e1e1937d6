/*
 * Turns the expat events of an Atom document into an archive::Feed with its items. The start and
 * end handlers named in the table collect values into one of three scopes (feed, entry, source),
 * picked by the parent of the current element, plus a few members that belong to entries alone.
 * When an entry closes, buildItem turns the collected values into an item, and when the feed
 * closes, writeFeed writes the feed's own metadata. The scopes are reused from entry to entry, so
 * the start handlers must reset them before new children arrive. The helpers for link lengths,
 * people, URLs and XPaths sit outside the class so that another parser can call them.
 */
#include "rss/atom10XmlParser.h"

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "rss/istring.h"
#include "tools/dateTime.h"
#include "tools/textVal.h"

#include <cctype>
#include <limits>
#include <utility>

namespace rss::internal {

namespace {

// Only the XPath strings are built from this name; the handler table refers to the vocabulary by
// its short key "atom10".
constexpr const char* kAtom10Namespace = "http://www.w3.org/2005/Atom";

// Node ids of the built-in metadata table that the Atom parsers write.
constexpr int32_t kNodeId = 1;
constexpr int32_t kNodeName = 10;
constexpr int32_t kNodeDescription = 11;
constexpr int32_t kNodeCopyright = 12;
// The parent of a nested group, not a text value: buildItem fills it with the same child ids that
// a feed uses.
constexpr int32_t kNodeSource = 13;
constexpr int32_t kNodePublished = 20;
constexpr int32_t kNodeModified = 22;
constexpr int32_t kNodeUrl = 30;
constexpr int32_t kNodeEmail = 31;
constexpr int32_t kNodeAuthor = 100;
constexpr int32_t kNodeContributor = 104;
constexpr int32_t kNodeImage = 110;
constexpr int32_t kNodeIcon = 111;
constexpr int32_t kNodeCategory = 112;

// Sizes of a list's first allocation, not limits: longer lists simply grow.
constexpr size_t kListReserve = 10;
constexpr size_t kCategoryReserve = 20;

// Acts only on an empty list with too little room. Clearing a vector keeps its capacity, so a
// scope list that has been reserved once is normally not allocated again for the next entry.
template <class T>
void reserveFirst(std::vector<T>& list, size_t count) {
    if (list.empty() && list.capacity() < count) list.reserve(count);
}

// An absent attribute arrives as null, which std::string must not be built from; it becomes the
// empty string, so callers can't tell it from a blank one.
std::string trimmedAttribute(const char* value) { return value ? std::string(misc::trimmedRef(value)) : std::string(); }

bool sameNoCase(std::string_view a, const char* b) { return misc::compareNoCase(a, b, -1) == 0; }

void addCategoryMetadataGroup(const Atom10XmlParser::CategoryRecord& category, archive::MetadataGroup& group) {
    GroupValues values;
    values.add(kNodeId, normalisedCopy(category.term), tools::textValText);
    values.add(kNodeName, normalisedCopy(category.label), tools::textValText);
    values.add(kNodeUrl, normalisedCopy(category.scheme.toString()), tools::textValText);
    values.addGroupTo(group, kNodeCategory);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared with the Atom 0.3 parser

uint32_t parseLinkLength(std::string_view text) {
    // Accepts leading white space, one optional sign and then digits, and ignores whatever
    // follows: " 12abc" gives 12, "abc" gives 0.
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    uint64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit arithmetic can't overflow. "4294967295" is returned as it is,
        // "4294967296" gives 0.
        if (value > std::numeric_limits<uint32_t>::max()) return 0;
    }
    return negative ? 0 : static_cast<uint32_t>(value);
}

void addPersonMetadataGroup(const PersonRecord& person, archive::MetadataGroup& group, int32_t nodeId) {
    GroupValues values;
    values.add(kNodeName, normalisedCopy(person.name), tools::textValText);
    values.add(kNodeUrl, normalisedCopy(person.uri.toString()), tools::textValText);
    values.add(kNodeEmail, normalisedCopy(person.email), tools::textValText);
    values.addGroupTo(group, nodeId);
}

void addUrlMetadataGroup(const net::Url& url, archive::MetadataGroup& group, int32_t nodeId) {
    if (url.isEmpty()) return;
    // toString of a URL that is not empty is not empty either.
    GroupValues values;
    values.add(kNodeUrl, tools::TextVal(url.toString(), tools::textValText));
    values.addGroupTo(group, nodeId);
}

// Comparing namespace and local name makes the path independent of the prefix a document chooses.
// The name is placed between double quotes without escaping, so it must not contain one.
std::string atomFeedXPath(const char* namespaceName) {
    return std::string("/*[namespace-uri()=\"") + namespaceName + "\" and local-name()=\"feed\"]";
}

// Extends the feed path by one child step, so it matches only entries directly below the root
// feed, in line with the parent check in onEntryStart.
std::string atomEntryXPath(const char* namespaceName) {
    return atomFeedXPath(namespaceName) + "/*[namespace-uri()=\"" + namespaceName + "\" and local-name()=\"entry\"]";
}

// ---------------------------------------------------------------------------
// Records

void Atom10XmlParser::TextConstruct::reset() {
    // Clearing also gives strings that buildItem has moved from a known, empty value again.
    mediaType.clear();
    text.clear();
    src.clear();
    language.clear();
}

// Must cover each field of the scope: one left out would carry its value from one entry, or one
// parsed document, into the next.
void Atom10XmlParser::Scope::reset() {
    title.reset();
    subtitle.reset();
    rights.reset();
    links.clear();
    authors.clear();
    contributors.clear();
    id.clear();
    logo.clear();
    icon.clear();
    updated.reset();
    categories.clear();
}

// ---------------------------------------------------------------------------
// Parser

const expat::HandlerTable& Atom10XmlParser::handlerTable() {
    using P = Atom10XmlParser;
    using expat::handler;
    // The first column is 0 for a start handler and 1 for an end handler; the -1 row closes the
    // table. Elements described by attributes (link, category) need only a start row, and those
    // read for their text (id, name, updated) only an end row. The source element has no row: its
    // children find sourceScope_ through parentScope.
    static const expat::HandlerEntry entries[] = {
        {0, handler(&P::onFeedStart), "FEED", "atom10"},
        {1, handler(&P::onFeedEnd), "FEED", "atom10"},
        {0, handler(&P::onEntryStart), "ENTRY", "atom10"},
        {1, handler(&P::onEntryEnd), "ENTRY", "atom10"},
        {0, handler(&P::onTitleStart), "TITLE", "atom10"},
        {1, handler(&P::onTitleEnd), "TITLE", "atom10"},
        {0, handler(&P::onLinkStart), "LINK", "atom10"},
        {0, handler(&P::onAuthorStart), "AUTHOR", "atom10"},
        {1, handler(&P::onPersonEnd), "AUTHOR", "atom10"},
        {0, handler(&P::onContributorStart), "CONTRIBUTOR", "atom10"},
        {1, handler(&P::onPersonEnd), "CONTRIBUTOR", "atom10"},
        {0, handler(&P::onSubtitleStart), "SUBTITLE", "atom10"},
        {1, handler(&P::onSubtitleEnd), "SUBTITLE", "atom10"},
        {0, handler(&P::onRightsStart), "RIGHTS", "atom10"},
        {1, handler(&P::onRightsEnd), "RIGHTS", "atom10"},
        {1, handler(&P::onPublishedEnd), "PUBLISHED", "atom10"},
        {1, handler(&P::onUpdatedEnd), "UPDATED", "atom10"},
        {0, handler(&P::onCategoryStart), "CATEGORY", "atom10"},
        {1, handler(&P::onIdEnd), "ID", "atom10"},
        {1, handler(&P::onLogoEnd), "LOGO", "atom10"},
        {1, handler(&P::onIconEnd), "ICON", "atom10"},
        {0, handler(&P::onSummaryStart), "SUMMARY", "atom10"},
        {1, handler(&P::onSummaryEnd), "SUMMARY", "atom10"},
        {0, handler(&P::onContentStart), "CONTENT", "atom10"},
        {1, handler(&P::onContentEnd), "CONTENT", "atom10"},
        {1, handler(&P::onNameEnd), "NAME", "atom10"},
        {1, handler(&P::onUriEnd), "URI", "atom10"},
        {1, handler(&P::onEmailEnd), "EMAIL", "atom10"},
        {0, handler(&P::onDivStart), "DIV", "xhtml"},
        {1, handler(&P::onDivEnd), "DIV", "xhtml"},
        {-1, nullptr, nullptr, nullptr},
    };
    // Entries and table are function statics, built on the first call and shared by all instances
    // of the parser.
    static const expat::HandlerTable table(entries);
    return table;
}

// The table is passed to the base class before any member of this class exists, which works
// because handlerTable is static and touches no instance state.
Atom10XmlParser::Atom10XmlParser() : FeedXmlParser(&handlerTable()), recorder_(*this) {}

Atom10XmlParser::~Atom10XmlParser() = default;

std::unique_ptr<archive::Feed> Atom10XmlParser::parseFeed(const char* data, size_t length) {
    addRememberedAttribute(expat::kXmlBaseAttribute);
    addRememberedAttribute(expat::kXmlLangAttribute);
    feed_ = std::make_unique<archive::Feed>();
    // The object can parse more than once, and a parse that threw may have stopped inside a person
    // or an xhtml div, so this state is put back by hand. The scopes aren't touched here;
    // onFeedStart and onEntryStart reset them.
    feedSeen_ = false;
    xhtmlDepth_ = -1;
    recordedXhtml_.clear();
    recorder_.reset();
    currentPerson_.clear();
    try {
        parse(data, length);
    } catch (...) {
        // Drops the half-filled feed, then passes the error on unchanged.
        feed_.reset();
        currentPerson_.clear();
        throw;
    }
    currentPerson_.clear();
    // The XML was readable but no feed element was met, so an empty feed is not returned as if it
    // were a result.
    if (!feedSeen_) {
        feed_.reset();
        throw Exception(istring(12901));
    }
    // feed_ is a member, so the move must be explicit. It leaves feed_ null, the state that
    // writeFeed and buildItem test for.
    return std::move(feed_);
}

std::string Atom10XmlParser::feedElementXPath() const { return atomFeedXPath(kAtom10Namespace); }

std::string Atom10XmlParser::itemElementXPath() const { return atomEntryXPath(kAtom10Namespace); }

// The flags state where an element is allowed. onSubtitleStart passes (true, false, true), so a
// subtitle directly inside an entry gets null and is ignored. Start and end handlers of one
// element must pass the same flags, or a construct would be opened and never closed.
Atom10XmlParser::Scope* Atom10XmlParser::parentScope(bool feed, bool entry, bool source) {
    if (feed && isParentElement("feed")) return &feedScope_;
    if (entry && isParentElement("entry")) return &entryScope_;
    if (source && isParentElement("source")) return &sourceScope_;
    return nullptr;
}

net::Url Atom10XmlParser::resolveLink(std::string_view value) const {
    const std::string_view link = misc::trimmedRef(value);
    // The value is tested as written, before it is resolved; the result of resolving passes
    // through keepDocumentLink as well, because a relative link takes its scheme and host from the
    // base.
    if (link.empty() || !isAcceptableDocumentLink(link)) return net::Url();
    // With no base URL there is nothing to resolve against, and a relative link stays relative.
    return keepDocumentLink(baseUrl().isEmpty() ? net::Url(std::string(link))
                                                : net::Url::toAbsoluteLink(link, currentBaseUrl()));
}

// ---- Feed and entry

void Atom10XmlParser::onFeedStart() {
    // The only sign parseFeed has that the document contained a feed.
    feedSeen_ = true;
    feedScope_.reset();
    currentPerson_.clear();
}

// Written at the end because the feed's own children may come before, between or after its
// entries. By then the items have already been added.
void Atom10XmlParser::onFeedEnd() { writeFeed(); }

void Atom10XmlParser::onEntryStart() {
    // An entry anywhere but directly in a feed must not reset the values being collected;
    // onEntryEnd makes the same test before it builds an item.
    if (!isParentElement("feed")) return;
    entryScope_.reset();
    // The source belongs to one entry. Without this reset an entry that names none would inherit
    // the source of the entry before it.
    sourceScope_.reset();
    entryPublished_.reset();
    entrySummary_.reset();
    entryContent_.reset();
    currentPerson_.clear();
}

void Atom10XmlParser::onEntryEnd() {
    if (isParentElement("feed")) buildItem();
}

// ---- Text constructs

void Atom10XmlParser::textConstructStart(TextConstruct& construct, bool otherMediaTypes) {
    construct.reset();
    // The default for a missing type, and also for an unknown one where other media types aren't
    // allowed: type="image/png" on a title leaves text/plain, on a content element it is kept.
    construct.mediaType = "text/plain";
    // Each construct records only its own xhtml: a div met outside an
    // xhtml construct must not end up in the next construct's text.
    xhtmlDepth_ = -1;
    recordedXhtml_.clear();
    if (const char* type = findAttribute("type")) {
        const std::string value = trimmedAttribute(type);
        if (sameNoCase(value, "text")) {
            construct.mediaType = "text/plain";
        } else if (sameNoCase(value, "html")) {
            construct.mediaType = "text/html";
        } else if (sameNoCase(value, "xhtml")) {
            construct.mediaType = "text/html";
            // Arms the div handlers. -1 means no recording, 0 that the outermost div is awaited,
            // and a positive value is the number of open divs.
            xhtmlDepth_ = 0;
        } else if (otherMediaTypes) {
            construct.mediaType = type;
        }
    }
    // Read for every construct, though only the one of the content element is used when the item
    // is built.
    if (const char* src = findAttribute("src")) construct.src = resolveLink(src);
    if (const std::string* language = currentXmlLang()) construct.language = *language;
}

// Recorded xhtml comes first, and its links were already resolved in onDivEnd. Otherwise the
// element's text is taken, which also serves an xhtml construct without a div. For a media type
// outside text/ the text stays empty, so buildItem sets no content from it.
void Atom10XmlParser::textConstructEnd(TextConstruct& construct) {
    if (!recordedXhtml_.empty()) {
        construct.text.swap(recordedXhtml_);
        recordedXhtml_.clear();
    } else if (construct.mediaType.size() >= 5 && misc::startsWithNoCase(construct.mediaType, "text/")) {
        construct.text = getElementText();
        if (!baseUrl().isEmpty()) absolutiseLinks(contentBaseUrl(), construct.text);
    }
    // Disarms the recorder for divs that come after this construct.
    xhtmlDepth_ = -1;
}

void Atom10XmlParser::onTitleStart() {
    if (Scope* scope = parentScope(true, true, true)) textConstructStart(scope->title, false);
}

void Atom10XmlParser::onTitleEnd() {
    if (Scope* scope = parentScope(true, true, true)) textConstructEnd(scope->title);
}

// Subtitle, logo and icon are accepted in a feed or a source, but not in an entry.
void Atom10XmlParser::onSubtitleStart() {
    if (Scope* scope = parentScope(true, false, true)) textConstructStart(scope->subtitle, false);
}

void Atom10XmlParser::onSubtitleEnd() {
    if (Scope* scope = parentScope(true, false, true)) textConstructEnd(scope->subtitle);
}

void Atom10XmlParser::onRightsStart() {
    if (Scope* scope = parentScope(true, true, true)) textConstructStart(scope->rights, false);
}

void Atom10XmlParser::onRightsEnd() {
    if (Scope* scope = parentScope(true, true, true)) textConstructEnd(scope->rights);
}

// Summary and content exist only in entries, so they live in members of their own instead of in
// Scope.
void Atom10XmlParser::onSummaryStart() {
    if (isParentElement("entry")) textConstructStart(entrySummary_, false);
}

void Atom10XmlParser::onSummaryEnd() {
    if (isParentElement("entry")) textConstructEnd(entrySummary_);
}

void Atom10XmlParser::onContentStart() {
    if (isParentElement("entry")) textConstructStart(entryContent_, true);
}

void Atom10XmlParser::onContentEnd() {
    if (isParentElement("entry")) textConstructEnd(entryContent_);
}

void Atom10XmlParser::onDivStart() {
    if (xhtmlDepth_ < 0) return;
    // Only the outermost div starts the recorder; nested ones just raise the depth, so their
    // markup becomes part of the same recording.
    if (xhtmlDepth_ == 0) {
        recordedXhtml_.clear();
        recorder_.reset();
        recorder_.start(false);
    }
    ++xhtmlDepth_;
}

void Atom10XmlParser::onDivEnd() {
    // 0: armed, but this div opened before the construct did.
    if (xhtmlDepth_ <= 0) return;
    // With a div inside a div the depth goes 0, 1, 2 on the way in. The inner end lowers it to 1
    // and returns here; the outer end reaches 0 and finishes the recording.
    if (--xhtmlDepth_ > 0) return;
    recorder_.stop();
    // The text must be fetched between stop and reset, as the reset prepares the recorder for its
    // next use.
    recordedXhtml_ = recorder_.getText();
    recorder_.reset();
    replaceAposEntities(recordedXhtml_);
    if (!baseUrl().isEmpty()) absolutiseLinks(contentBaseUrl(), recordedXhtml_);
}

// ---- Links, people, categories and single values

void Atom10XmlParser::onLinkStart() {
    Scope* scope = parentScope(true, true, true);
    if (!scope) return;
    const char* hrefValue = findAttribute("href");
    // A missing href is treated like a blank one: both resolve to the empty URL, and the link is
    // dropped, as is one that resolveLink refuses.
    net::Url href = resolveLink(hrefValue ? hrefValue : "");
    if (href.isEmpty()) return;
    std::string rel = trimmedAttribute(findAttribute("rel"));
    // Atom defines a link without rel as an alternate link.
    if (rel.empty()) rel = "alternate";
    std::string title = normalisedCopy(trimmedAttribute(findAttribute("title")));
    const uint32_t length = parseLinkLength(trimmedAttribute(findAttribute("length")));
    reserveFirst(scope->links, kListReserve);
    scope->links.emplace_back(href.toString(), std::move(rel), std::move(title),
                              trimmedAttribute(findAttribute("type")), trimmedAttribute(findAttribute("hreflang")),
                              length);
}

void Atom10XmlParser::addPerson(std::vector<PersonRecord>& list) {
    reserveFirst(list, kListReserve);
    list.emplace_back();
    // Set after the record has been appended, so the index points at the new one: for a second
    // author the list holds 2 records and the index is 1.
    currentPerson_.set(&list, list.size() - 1);
}

void Atom10XmlParser::onAuthorStart() {
    if (Scope* scope = parentScope(true, true, true)) addPerson(scope->authors);
}

void Atom10XmlParser::onContributorStart() {
    if (Scope* scope = parentScope(true, true, true)) addPerson(scope->contributors);
}

void Atom10XmlParser::onPersonEnd() {
    // From here on a name, uri or email finds no person and is ignored, until the next author or
    // contributor starts.
    if (parentScope(true, true, true)) currentPerson_.clear();
}

void Atom10XmlParser::onNameEnd() {
    // Name elements outside a person also arrive here; the slot is empty then and they change
    // nothing.
    if (PersonRecord* person = currentPerson_.get()) person->name = getElementText();
}

void Atom10XmlParser::onUriEnd() {
    if (PersonRecord* person = currentPerson_.get()) person->uri = resolveLink(getElementText());
}

void Atom10XmlParser::onEmailEnd() {
    if (PersonRecord* person = currentPerson_.get()) person->email = getElementText();
}

void Atom10XmlParser::onCategoryStart() {
    Scope* scope = parentScope(true, true, true);
    if (!scope) return;
    CategoryRecord category;
    category.term = trimmedAttribute(findAttribute("term"));
    if (const char* scheme = findAttribute("scheme")) category.scheme = resolveLink(scheme);
    category.label = trimmedAttribute(findAttribute("label"));
    // A category without any usable value is dropped. A scheme that resolveLink turned into the
    // empty URL counts as missing.
    if (category.term.empty() && category.scheme.isEmpty() && category.label.empty()) return;
    reserveFirst(scope->categories, kCategoryReserve);
    scope->categories.push_back(std::move(category));
}

void Atom10XmlParser::onPublishedEnd() {
    if (!isParentElement("entry")) return;
    int64_t time = 0;
    // A date that can't be parsed leaves the field as it was, normally unset, rather than storing
    // the 0 from above.
    if (tools::parseFeedDate(elementText(), time)) {
        entryPublished_.set = true;
        entryPublished_.time = time;
    }
}

void Atom10XmlParser::onUpdatedEnd() {
    Scope* scope = parentScope(true, true, true);
    if (!scope) return;
    int64_t time = 0;
    if (tools::parseFeedDate(elementText(), time)) {
        scope->updated.set = true;
        scope->updated.time = time;
    }
}

void Atom10XmlParser::onIdEnd() {
    // Kept as written: writeFeed and buildItem hand on this form as the external id before they
    // normalise it.
    if (Scope* scope = parentScope(true, true, true)) scope->id = getElementText();
}

void Atom10XmlParser::onLogoEnd() {
    if (Scope* scope = parentScope(true, false, true)) scope->logo = resolveLink(getElementText());
}

void Atom10XmlParser::onIconEnd() {
    if (Scope* scope = parentScope(true, false, true)) scope->icon = resolveLink(getElementText());
}

// ---- Building the feed and its items

void Atom10XmlParser::addTypedText(const TextConstruct& construct, archive::MetadataGroup& group,
                                   int32_t nodeId) const {
    // Normalised before the test, so that text which is blank after normalising adds no node.
    std::string text = normalisedCopy(construct.text);
    if (text.empty()) return;
    addTextMetadataValue(tools::TextVal(std::move(text), std::string_view(construct.mediaType)), group, nodeId);
}

void Atom10XmlParser::writeFeed() {
    if (!feed_) return;  // parse() called without parseFeed()
    archive::Feed& feed = *feed_;
    // Held until the function returns, so others who take this lock don't see the metadata half
    // written.
    CThreadSafetyExLock lock(&feed.lock());
    Scope& s = feedScope_;
    // Must come before normaliseText, which changes the string in place: the external id keeps the
    // document's spelling, while the metadata gets the normalised one.
    feed.setExternalFeedId(s.id);
    normaliseText(s.id);
    archive::MetadataGroup& metadata = feed.getMetadata();
    addTextMetadataValue(tools::TextVal(s.id, tools::textValText), metadata, kNodeId);
    addTypedText(s.title, metadata, kNodeName);
    addTypedText(s.subtitle, metadata, kNodeDescription);
    for (const archive::Link& link : s.links) addLinkMetadataGroup(link, metadata);
    for (const PersonRecord& person : s.authors) addPersonMetadataGroup(person, metadata, kNodeAuthor);
    for (const PersonRecord& person : s.contributors) addPersonMetadataGroup(person, metadata, kNodeContributor);
    for (const CategoryRecord& category : s.categories) addCategoryMetadataGroup(category, metadata);
    addTypedText(s.rights, metadata, kNodeCopyright);
    addUrlMetadataGroup(s.logo, metadata, kNodeImage);
    addUrlMetadataGroup(s.icon, metadata, kNodeIcon);
    addTimeMetadataValue(s.updated, metadata, kNodeModified);
}

void Atom10XmlParser::buildItem() {
    if (!feed_) return;
    auto item = std::make_unique<archive::Item>();
    // Room for the usual children at once: growing the array one doubling
    // at a time was several allocations per item.
    item->getMetadata().reserve(16);
    Scope& e = entryScope_;
    // The order matters as in writeFeed: the raw id first, then the normalised one, which is moved
    // away just after and can't be read again.
    item->setExternalItemId(e.id);
    normaliseText(e.id);
    archive::MetadataGroup& metadata = item->getMetadata();
    // The scope is reset before the next entry: its id is taken too.
    addTextMetadataValue(tools::TextVal(std::move(e.id), tools::textValText), metadata, kNodeId);
    addTypedText(e.title, metadata, kNodeName);
    // The scope is reset before the next entry: its links are taken.
    for (archive::Link& link : e.links) addLinkMetadataGroup(std::move(link), metadata);
    for (const PersonRecord& person : e.authors) addPersonMetadataGroup(person, metadata, kNodeAuthor);
    for (const PersonRecord& person : e.contributors) addPersonMetadataGroup(person, metadata, kNodeContributor);
    for (const CategoryRecord& category : e.categories) addCategoryMetadataGroup(category, metadata);
    addTypedText(e.rights, metadata, kNodeCopyright);
    addTimeMetadataValue(entryPublished_, metadata, kNodePublished);
    addTimeMetadataValue(e.updated, metadata, kNodeModified);

    const Scope& s = sourceScope_;
    // Few entries name a source: a group left empty waits for the next
    // entry instead of being an allocation for each.
    std::unique_ptr<archive::MetadataGroup> source =
        spareSource_ ? std::move(spareSource_) : std::make_unique<archive::MetadataGroup>(kNodeSource);
    // The source group is filled without asking whether the entry has a source; if it has none,
    // nothing is added and the group is still empty below.
    addTextMetadataValue(tools::TextVal(normalisedCopy(s.id), tools::textValText), *source, kNodeId);
    addTypedText(s.title, *source, kNodeName);
    addTypedText(s.subtitle, *source, kNodeDescription);
    for (const archive::Link& link : s.links) addLinkMetadataGroup(link, *source);
    for (const PersonRecord& person : s.authors) addPersonMetadataGroup(person, *source, kNodeAuthor);
    for (const PersonRecord& person : s.contributors) addPersonMetadataGroup(person, *source, kNodeContributor);
    for (const CategoryRecord& category : s.categories) addCategoryMetadataGroup(category, *source);
    addTypedText(s.rights, *source, kNodeCopyright);
    addUrlMetadataGroup(s.icon, *source, kNodeIcon);
    addUrlMetadataGroup(s.logo, *source, kNodeImage);
    addTimeMetadataValue(s.updated, *source, kNodeModified);
    // Only a group that is still empty may become the spare, since the next entry adds to it
    // without clearing it.
    if (!source->empty())
        metadata.addNode(std::move(source));
    else
        spareSource_ = std::move(source);

    // Text is moved out here and for the content; the next onEntryStart resets both constructs
    // before they are filled again.
    if (!entrySummary_.text.empty())
        setItemSummary(std::move(entrySummary_.text), *item, entrySummary_.mediaType, entrySummary_.language);
    // An address for the content wins over inline text: the item then gets a link with the
    // relation "_source" and no content.
    if (!entryContent_.src.isEmpty()) {
        addLinkMetadataGroup(archive::Link(entryContent_.src.toString(), "_source"), metadata);
    } else if (!entryContent_.text.empty()) {
        setItemContent(std::move(entryContent_.text), *item, entryContent_.mediaType, entryContent_.language);
    }

    // Needs the item with its metadata, summary and content in place, and has to run while this
    // function still owns it.
    finishItem(*item);
    // Locked only now, because until it is added the item is known to this function alone.
    // Building it outside the lock keeps the feed available to other threads for longer.
    CThreadSafetyExLock lock(&feed_->lock());
    feed_->getItems().add(std::move(item));
}

}  // namespace rss::internal
