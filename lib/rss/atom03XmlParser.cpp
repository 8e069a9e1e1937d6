/*
 * Turns an Atom 0.3 document into an archive::Feed. parseFeed() runs the XML parser, which calls
 * the handlers registered here by element name: start handlers prepare a record, and end handlers
 * store the finished text in it. An entry becomes an item at its end tag, while the feed's own
 * values are collected and written at the end of the feed. Where an element can belong to feed or
 * entry, the parent element decides which field it fills. The text recorder and the current person
 * are shared state, so one construct and one person are in progress at a time.
 */
#include "rss/atom03XmlParser.h"

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "rss/istring.h"
#include "tools/dateTime.h"
#include "tools/textVal.h"

#include <utility>

namespace rss::internal {

namespace {

constexpr const char* kAtom03Namespace = "http://purl.org/atom/ns#";

// Ids under which values are added to the metadata. Feed and entry share them: kNodeName takes the
// title of either, while kNodeDescription, kNodeCopyright and kNodeLanguage are used for the feed
// alone.
constexpr int32_t kNodeId = 1;
constexpr int32_t kNodeName = 10;
constexpr int32_t kNodeDescription = 11;
constexpr int32_t kNodeCopyright = 12;
constexpr int32_t kNodeLanguage = 14;
constexpr int32_t kNodeModified = 22;
constexpr int32_t kNodeAuthor = 100;
constexpr int32_t kNodeContributor = 104;

constexpr size_t kListReserve = 10;

template <class T>
void reserveFirst(std::vector<T>& list, size_t count) {
    if (list.empty() && list.capacity() < count) list.reserve(count);
}

std::string trimmedAttribute(const char* value) { return value ? std::string(misc::trimmedRef(value)) : std::string(); }

bool sameNoCase(std::string_view a, const char* b) { return misc::compareNoCase(a, b, -1) == 0; }

void resetPerson(PersonRecord& person) {
    person.name.clear();
    person.uri.clear();
    person.email.clear();
}

}  // namespace

void Atom03XmlParser::ContentConstruct::reset() {
    mode = ModeXml;
    mediaType.clear();
    language.clear();
    text.clear();
}

// The table is a function-local static, built on first use and shared by the parsers. In a row, 0
// marks a start handler and 1 an end handler; the row with -1 closes the list. LINK has no end
// handler because its data is in attributes, and NAME or ID has no start handler because the text
// is complete at the end tag.
const expat::HandlerTable& Atom03XmlParser::handlerTable() {
    using P = Atom03XmlParser;
    using expat::handler;
    static const expat::HandlerEntry entries[] = {
        {0, handler(&P::onFeedStart), "FEED", "atom03"},
        {1, handler(&P::onFeedEnd), "FEED", "atom03"},
        {0, handler(&P::onEntryStart), "ENTRY", "atom03"},
        {1, handler(&P::onEntryEnd), "ENTRY", "atom03"},
        {0, handler(&P::onTitleStart), "TITLE", "atom03"},
        {1, handler(&P::onTitleEnd), "TITLE", "atom03"},
        {0, handler(&P::onLinkStart), "LINK", "atom03"},
        {0, handler(&P::onAuthorStart), "AUTHOR", "atom03"},
        {1, handler(&P::onPersonEnd), "AUTHOR", "atom03"},
        {0, handler(&P::onContributorStart), "CONTRIBUTOR", "atom03"},
        {1, handler(&P::onPersonEnd), "CONTRIBUTOR", "atom03"},
        {0, handler(&P::onTaglineStart), "TAGLINE", "atom03"},
        {1, handler(&P::onTaglineEnd), "TAGLINE", "atom03"},
        {0, handler(&P::onCopyrightStart), "COPYRIGHT", "atom03"},
        {1, handler(&P::onCopyrightEnd), "COPYRIGHT", "atom03"},
        {1, handler(&P::onModifiedEnd), "MODIFIED", "atom03"},
        {1, handler(&P::onIdEnd), "ID", "atom03"},
        {0, handler(&P::onSummaryStart), "SUMMARY", "atom03"},
        {1, handler(&P::onSummaryEnd), "SUMMARY", "atom03"},
        {0, handler(&P::onContentStart), "CONTENT", "atom03"},
        {1, handler(&P::onContentEnd), "CONTENT", "atom03"},
        {1, handler(&P::onNameEnd), "NAME", "atom03"},
        {1, handler(&P::onUrlEnd), "URL", "atom03"},
        {1, handler(&P::onEmailEnd), "EMAIL", "atom03"},
        {-1, nullptr, nullptr, nullptr},
    };
    static const expat::HandlerTable table(entries);
    return table;
}

Atom03XmlParser::Atom03XmlParser() : FeedXmlParser(&handlerTable()), recorder_(*this) {}

Atom03XmlParser::~Atom03XmlParser() = default;

// Gives the caller ownership of the feed that the handlers filled. An exception from parsing
// leaves the parser without a feed and passes on; a document that parses but has no feed element
// also ends in an exception, so the result is not null.
std::unique_ptr<archive::Feed> Atom03XmlParser::parseFeed(const char* data, size_t length) {
    addRememberedAttribute(expat::kXmlBaseAttribute);
    addRememberedAttribute(expat::kXmlLangAttribute);
    feed_ = std::make_unique<archive::Feed>();
    feedSeen_ = false;
    currentAuthor_ = nullptr;
    currentContributor_.clear();
    recorder_.reset();
    try {
        parse(data, length);
    } catch (...) {
        feed_.reset();
        entryContents_.clear();
        currentContributor_.clear();
        throw;
    }
    entryContents_.clear();
    currentContributor_.clear();
    if (!feedSeen_) {
        feed_.reset();
        throw Exception(istring(12901));
    }
    // feed_ is a member, so it must be moved explicitly. It is null afterwards, which writeFeed()
    // and buildItem() take as a sign that there is nothing to fill.
    return std::move(feed_);
}

std::string Atom03XmlParser::feedElementXPath() const { return atomFeedXPath(kAtom03Namespace); }

std::string Atom03XmlParser::itemElementXPath() const { return atomEntryXPath(kAtom03Namespace); }

// Picks the construct by the parent element. Null means that the title sits somewhere else, and
// the callers then skip it. Start and end tags have the same parent, so both pick the same
// construct.
Atom03XmlParser::ContentConstruct* Atom03XmlParser::feedOrEntry(ContentConstruct& feedConstruct,
                                                                ContentConstruct& entryConstruct) {
    if (isParentElement("feed")) return &feedConstruct;
    if (isParentElement("entry")) return &entryConstruct;
    return nullptr;
}

net::Url Atom03XmlParser::resolveLink(std::string_view value) const {
    // A blank value names nothing: resolved, it would name the base itself.
    const std::string_view link = misc::trimmedRef(value);
    // The link is checked as written, before it is made absolute. An empty Url tells the callers
    // that there is no usable link.
    if (link.empty() || !isAcceptableDocumentLink(link)) return net::Url();
    return keepDocumentLink(net::Url::toAbsoluteLink(link, currentBaseUrl()));
}

// ---- Feed and entry

void Atom03XmlParser::onFeedStart() {
    feedSeen_ = true;
    feedTitle_.reset();
    feedTagline_.reset();
    feedCopyright_.reset();
    feedLinks_.clear();
    resetPerson(feedAuthor_);
    feedContributors_.clear();
    feedId_.clear();
    feedModified_.reset();
    currentAuthor_ = nullptr;
    currentContributor_.clear();
}

// Writing waits for the end tag because the children may come in any order, even after the
// entries.
void Atom03XmlParser::onFeedEnd() { writeFeed(); }

void Atom03XmlParser::onEntryStart() {
    if (!isParentElement("feed")) return;
    entryTitle_.reset();
    entryLinks_.clear();
    resetPerson(entryAuthor_);
    entryContributors_.clear();
    entryId_.clear();
    entryModified_.reset();
    entrySummary_.reset();
    entryContents_.clear();
    currentAuthor_ = nullptr;
    currentContributor_.clear();
}

void Atom03XmlParser::onEntryEnd() {
    if (isParentElement("feed")) buildItem();
}

// ---- Content constructs

void Atom03XmlParser::contentConstructStart(ContentConstruct& construct) {
    // Defaults come first: without attributes the construct is text/plain in XML mode, and an
    // unknown mode also counts as XML.
    construct.reset();
    construct.mediaType = "text/plain";
    if (const char* mode = findAttribute("mode")) {
        const std::string value = trimmedAttribute(mode);
        if (sameNoCase(value, "escaped"))
            construct.mode = ModeEscaped;
        else if (sameNoCase(value, "base64"))
            construct.mode = ModeBase64;
        else
            construct.mode = ModeXml;
    }
    if (const char* type = findAttribute("type")) construct.mediaType = type;
    if (const std::string* language = currentXmlLang()) construct.language = *language;
    // One recorder serves the constructs in turn, so what the last one left is dropped before
    // recording starts.
    recorder_.reset();
    recorder_.start(false);
}

// Turns what was read between the tags into the construct's text. In escaped mode the parser has
// already decoded &lt;b&gt; to <b>, so the element text is the markup. In XML mode the markup
// consists of real elements, so the recorder's text is used instead.
void Atom03XmlParser::contentConstructEnd(ContentConstruct& construct) {
    recorder_.stop();
    if (sameNoCase(construct.mediaType, "multipart/alternative")) {
        // The parts are not taken apart: a fixed message replaces them, and the type changes with
        // it so that the message is read as plain text.
        construct.text = istring(12903);
        construct.mediaType = "text/plain";
        recorder_.reset();
        return;
    }
    switch (construct.mode) {
        case ModeEscaped:
            construct.text = getElementText();
            break;
        case ModeBase64:
            construct.text.clear();  // not decoded
            break;
        default:
            construct.text = recorder_.getText();
            replaceAposEntities(construct.text);
            // Plain text written as XML is character data only; its raw form
            // would keep the references ("AT&amp;T") that the reader should
            // never see, so it is taken as the parser decoded it.
            if (tools::textValTypeFromMimeType(construct.mediaType) == tools::textValText &&
                construct.text.find('<') == std::string::npos)
                construct.text = getElementText();
            break;
    }
    recorder_.reset();
    // Relative links in the text can be completed just when a base URL is known; without one they
    // stay as written.
    if (!baseUrl().isEmpty()) absolutiseLinks(contentBaseUrl(), construct.text);
}

void Atom03XmlParser::onTitleStart() {
    if (ContentConstruct* c = feedOrEntry(feedTitle_, entryTitle_)) contentConstructStart(*c);
}

void Atom03XmlParser::onTitleEnd() {
    if (ContentConstruct* c = feedOrEntry(feedTitle_, entryTitle_)) contentConstructEnd(*c);
}

void Atom03XmlParser::onTaglineStart() {
    if (isParentElement("feed")) contentConstructStart(feedTagline_);
}

void Atom03XmlParser::onTaglineEnd() {
    if (isParentElement("feed")) contentConstructEnd(feedTagline_);
}

void Atom03XmlParser::onCopyrightStart() {
    if (isParentElement("feed")) contentConstructStart(feedCopyright_);
}

void Atom03XmlParser::onCopyrightEnd() {
    if (isParentElement("feed")) contentConstructEnd(feedCopyright_);
}

void Atom03XmlParser::onSummaryStart() {
    if (isParentElement("entry")) contentConstructStart(entrySummary_);
}

void Atom03XmlParser::onSummaryEnd() {
    if (isParentElement("entry")) contentConstructEnd(entrySummary_);
}

void Atom03XmlParser::onContentStart() {
    if (!isParentElement("entry")) return;
    // An entry may have several content elements, and they are kept in document order. The new one
    // is last, which is how onContentEnd() finds it.
    entryContents_.push_back(std::make_unique<ContentConstruct>());
    contentConstructStart(*entryContents_.back());
}

void Atom03XmlParser::onContentEnd() {
    // A nested entry may have emptied the list since this content started.
    if (isParentElement("entry") && !entryContents_.empty()) contentConstructEnd(*entryContents_.back());
}

// ---- Links, people and single values

void Atom03XmlParser::onLinkStart() {
    std::vector<archive::Link>* links = nullptr;
    if (isParentElement("feed"))
        links = &feedLinks_;
    else if (isParentElement("entry"))
        links = &entryLinks_;
    if (!links) return;
    const char* hrefValue = findAttribute("href");
    // A link without a usable address is dropped before anything is added. The other attributes
    // are optional and become empty strings when absent.
    if (!hrefValue) return;
    net::Url href = resolveLink(hrefValue);
    if (href.isEmpty()) return;
    reserveFirst(*links, kListReserve);
    links->emplace_back(href.toString(), trimmedAttribute(findAttribute("rel")),
                        normalisedCopy(trimmedAttribute(findAttribute("title"))),
                        trimmedAttribute(findAttribute("type")), std::string(),
                        parseLinkLength(trimmedAttribute(findAttribute("length"))));
}

void Atom03XmlParser::onAuthorStart() {
    PersonRecord* author = nullptr;
    if (isParentElement("feed"))
        author = &feedAuthor_;
    else if (isParentElement("entry"))
        author = &entryAuthor_;
    if (!author) return;
    // A repeated author replaces the earlier one, since there is one record per feed or entry;
    // contributors are collected in a list.
    resetPerson(*author);
    currentContributor_.clear();
    currentAuthor_ = author;
}

void Atom03XmlParser::onContributorStart() {
    std::vector<PersonRecord>* list = nullptr;
    if (isParentElement("feed"))
        list = &feedContributors_;
    else if (isParentElement("entry"))
        list = &entryContributors_;
    if (!list) return;
    reserveFirst(*list, kListReserve);
    list->emplace_back();
    // The name, url and email handlers try the author first, so an author left set here would
    // receive the contributor's details.
    currentAuthor_ = nullptr;
    // Remembers the list and an index and not a pointer, because the list moves its records when
    // it grows.
    currentContributor_.set(list, list->size() - 1);
}

void Atom03XmlParser::onPersonEnd() {
    if (!isParentElement("feed") && !isParentElement("entry")) return;
    currentAuthor_ = nullptr;
    currentContributor_.clear();
}

void Atom03XmlParser::onNameEnd() {
    // Null outside a person, so a name that belongs to something else is ignored.
    PersonRecord* person = currentAuthor_ ? currentAuthor_ : currentContributor_.get();
    if (person) person->name = getElementText();
}

void Atom03XmlParser::onUrlEnd() {
    PersonRecord* person = currentAuthor_ ? currentAuthor_ : currentContributor_.get();
    if (person) person->uri = resolveLink(getElementText());
}

void Atom03XmlParser::onEmailEnd() {
    PersonRecord* person = currentAuthor_ ? currentAuthor_ : currentContributor_.get();
    if (person) person->email = getElementText();
}

void Atom03XmlParser::onModifiedEnd() {
    OptionalTime* target = nullptr;
    if (isParentElement("feed"))
        target = &feedModified_;
    else if (isParentElement("entry"))
        target = &entryModified_;
    if (!target) return;
    int64_t time = 0;
    // A date that cannot be parsed changes nothing, so the target stays unset or keeps an earlier
    // value.
    if (tools::parseFeedDate(elementText(), time)) {
        target->set = true;
        target->time = time;
    }
}

void Atom03XmlParser::onIdEnd() {
    if (isParentElement("feed"))
        feedId_ = getElementText();
    else if (isParentElement("entry"))
        entryId_ = getElementText();
}

// ---- Building the feed and its items

void Atom03XmlParser::addTypedText(const ContentConstruct& construct, archive::MetadataGroup& group,
                                   int32_t nodeId) const {
    // Works on a copy, so the construct keeps its text. Text that is empty after normalising adds
    // no value.
    std::string text = normalisedCopy(construct.text);
    if (text.empty()) return;
    addTextMetadataValue(tools::TextVal(std::move(text), std::string_view(construct.mediaType)), group, nodeId);
}

void Atom03XmlParser::writeFeed() {
    if (!feed_) return;  // parse() called without parseFeed()
    archive::Feed& feed = *feed_;
    CThreadSafetyExLock lock(&feed.lock());
    // The order matters: the external id is the text as read, and normaliseText() then changes
    // feedId_ in place for the metadata. buildItem() does the same with the entry's id.
    feed.setExternalFeedId(feedId_);
    normaliseText(feedId_);
    archive::MetadataGroup& metadata = feed.getMetadata();
    addTextMetadataValue(tools::TextVal(feedId_, tools::textValText), metadata, kNodeId);
    addTypedText(feedTitle_, metadata, kNodeName);
    addTypedText(feedTagline_, metadata, kNodeDescription);
    for (const archive::Link& link : feedLinks_) addLinkMetadataGroup(link, metadata);
    addPersonMetadataGroup(feedAuthor_, metadata, kNodeAuthor);
    for (const PersonRecord& person : feedContributors_) addPersonMetadataGroup(person, metadata, kNodeContributor);
    addTypedText(feedCopyright_, metadata, kNodeCopyright);
    if (const std::string* language = currentXmlLang())
        addTextMetadataValue(tools::TextVal(*language, tools::textValText), metadata, kNodeLanguage);
    addTimeMetadataValue(feedModified_, metadata, kNodeModified);
}

void Atom03XmlParser::buildItem() {
    if (!feed_) return;
    auto item = std::make_unique<archive::Item>();
    // Room for the usual children at once: growing the array one doubling
    // at a time was several allocations per item.
    item->getMetadata().reserve(16);
    item->setExternalItemId(entryId_);
    normaliseText(entryId_);
    archive::MetadataGroup& metadata = item->getMetadata();
    addTextMetadataValue(tools::TextVal(entryId_, tools::textValText), metadata, kNodeId);
    addTypedText(entryTitle_, metadata, kNodeName);
    for (const archive::Link& link : entryLinks_) addLinkMetadataGroup(link, metadata);
    addPersonMetadataGroup(entryAuthor_, metadata, kNodeAuthor);
    for (const PersonRecord& person : entryContributors_) addPersonMetadataGroup(person, metadata, kNodeContributor);
    addTimeMetadataValue(entryModified_, metadata, kNodeModified);

    // Summary and contents go through setters that also take the language, unlike the title.
    // Several contents are passed on in document order.
    setItemSummary(entrySummary_.text, *item, entrySummary_.mediaType, entrySummary_.language);
    for (const auto& content : entryContents_)
        setItemContent(content->text, *item, content->mediaType, content->language);
    entryContents_.clear();

    // The item is finished while it still belongs to this function alone; the feed's lock is
    // needed just for adding it to the shared list.
    finishItem(*item);
    CThreadSafetyExLock lock(&feed_->lock());
    feed_->getItems().add(std::move(item));
}

}  // namespace rss::internal
