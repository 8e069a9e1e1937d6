// The texts an item derives from its parts and metadata, and the item's
// form in a configuration store section.

#include "archive/item.h"

#include "archive/istring.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "tools/htmlToText.h"
#include "tools/sgml.h"
#include "tools/shortenText.h"

#include <charconv>
#include <limits>

namespace archive {

namespace {

// getExcerpt passes just a null pointer of this type, so it serves to pick the template instance
// and no object is made. As an argument source it reports every lookup as not found.
struct NoArgs {
    bool getValue(std::string_view, std::string&) const { return false; }
};

// The two overloads let findText read a content and a summary through the same call, although the
// text sits in differently named fields.
const std::string& partText(const ItemContent& part) { return part.content; }
const std::string& partText(const ItemSummary& part) { return part.summary; }

// The leading decimal number of a date text (after blanks, with a sign);
// 0 when there is none. Kept in 64 bits so that dates after 2038 survive.
int64_t leadingNumber(std::string_view text) {
    // Traced: "  -12x" skips the blanks, notes the sign, reads 1 and 2 and stops at x, giving -12.
    std::size_t i = 0;
    while (i < text.size() && misc::isSpaceChar(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The test runs before the multiplication, as signed overflow is undefined. With value
        // 922337203685477580 a next digit 7 still fits and gives the largest int64_t exactly,
        // while an 8 lowers the limit to 922337203685477579, so the result is clamped.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            value = std::numeric_limits<int64_t>::max();
            break;
        }
        value = value * 10 + digit;
    }
    // value lies between 0 and the largest int64_t, so the negation cannot overflow; a negative
    // number that is too long ends at minus that largest value.
    return negative ? -value : value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Template argument helpers

int32_t parseDecimalArgument(const std::string& text, bool& ok) {
    const std::string_view trimmed = misc::trimmedRef(text);
    int32_t value = 0;
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over by
    // hand.
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    // The number must reach the end of the trimmed text: "12" passes, "12px" stops early and
    // fails. An empty text and a number outside int32_t come back as an error code.
    ok = result.ec == std::errc() && result.ptr == end;
    return ok ? value : 0;
}

// The flag is cleared first, so a caller's old value cannot pass for a result of this call.
std::string excerptOf(const std::string& text, int32_t minWords, int32_t maxWords, bool& truncated) {
    truncated = false;
    return tools::truncateText(text, minWords, maxWords, &truncated);
}

// On an unknown name format keeps the caller's value, so a default set beforehand survives.
bool descriptionFormatFromName(std::string_view name, int32_t& format) {
    static constexpr std::pair<const char*, int32_t> kFormats[] = {
        {"full", kDescriptionFull},
        {"excerpt", kDescriptionExcerpt},
        {"plain", kDescriptionPlain},
        {"none", kDescriptionNone},
    };
    for (const auto& [text, value] : kFormats) {
        // The length test makes the whole name count: neither "ful" nor "fullx" can select the
        // "full" entry.
        if (misc::compareNoCase(name, text, -1) == 0 && name.size() == std::char_traits<char>::length(text)) {
            format = value;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Content selection

template <class Part>
const Part* Item::choosePart(const std::vector<std::unique_ptr<Part>>& parts, const std::string& mediaType) {
    // Null comes back for an empty list alone. A single part is taken whatever its media type.
    // Among several, the first with the wanted type wins, compared without regard to case, and
    // failing that the first part: for text/plain and text/html parts, a request for text/html
    // gives the second and one for image/png the first.
    if (parts.empty()) return nullptr;
    if (parts.size() == 1) return parts.front().get();
    for (const auto& part : parts)
        if (misc::compareNoCaseStr(part->mediaType, mediaType) == 0) return part.get();
    return parts.front().get();
}

// Contents go before summaries, and the media type does not change that: a plain text content is
// chosen over an HTML summary even when HTML is asked for. The pointers handed out lead into the
// item's own parts, so they hold no longer than those parts do. On false both are left as they
// were.
bool Item::findText(const std::string& mediaType, const std::string*& text,
                    const std::string*& chosenMediaType) const {
    if (const ItemContent* content = choosePart(contents_, mediaType)) {
        text = &partText(*content);
        chosenMediaType = &content->mediaType;
        return true;
    }
    if (const ItemSummary* summary = choosePart(summaries_, mediaType)) {
        text = &partText(*summary);
        chosenMediaType = &summary->mediaType;
        return true;
    }
    return false;
}

bool Item::getContent(const std::string& mediaType, bool fallBackToSummaries, std::string& text,
                      std::string& chosenMediaType) const {
    // Without this test findText would go on to the summaries by itself. Once there is a content,
    // findText stops at it, so the flag matters just for items without contents.
    if (contents_.empty() && !fallBackToSummaries) return false;
    const std::string* foundText = nullptr;
    const std::string* foundType = nullptr;
    if (!findText(mediaType, foundText, foundType)) return false;
    text = *foundText;
    chosenMediaType = *foundType;
    return true;
}

// ---------------------------------------------------------------------------
// Derived texts

tools::TextVal Item::getSummaryText() {
    tools::TextVal& description = caches().description;
    // Emptiness is the mark for "not filled yet", so an item whose chosen text is empty goes
    // through the selection again on the next call.
    if (description.isEmpty()) {
        const std::string* text = nullptr;
        const std::string* mediaType = nullptr;
        if (findText("text/html", text, mediaType))
            description = tools::TextVal(*text, tools::textValTypeFromMimeType(*mediaType));
        else
            description = tools::TextVal(std::string(), tools::textValUnknown);
    }
    return description;
}

std::string Item::getPlainTextSummary() {
    std::string& plainText = caches().plainText;
    if (plainText.empty()) plainText = plainTextSummaryOnce();
    return plainText;
}

// Gives the same text as getPlainTextSummary but stays const: it reads caches_ if the object
// exists and neither creates nor fills it.
std::string Item::plainTextSummaryOnce() const {
    if (caches_ && !caches_->plainText.empty()) return caches_->plainText;
    const std::string* text = nullptr;
    const std::string* mediaType = nullptr;
    if (!findText("text/plain", text, mediaType)) return std::string();
    // A part without a media type is treated as HTML, so its tags are stripped and its entities
    // decoded. Text of another type is returned unchanged.
    if (mediaType->empty() || misc::compareNoCaseStr(*mediaType, "text/html") == 0)
        return sgml::decodeEntities(tools::htmlStripper()(*text), false);
    return *text;
}

std::string Item::plainTitleOnce() const {
    // A cached title's own plain form is left as it is too (asText would
    // keep one in it).
    if (caches_ && caches_->title) {
        const tools::TextVal& title = *caches_->title;
        return title.type() == tools::textValText ? title.text() : tools::htmlToText(title.text());
    }
    // A local value is used here, so that assignSwap can take the text out of it without touching
    // the metadata.
    tools::TextVal title = metadata_->getValueOrEmpty(kMetadataName);
    if (title.type() != tools::textValText) return tools::htmlToText(title.text());
    std::string text;
    title.assignSwap(text, tools::textValText);
    return text;
}

// The pointer itself tells whether the title was read, so an empty title is cached too. The
// reference leads into the cache and must not be kept beyond it.
const tools::TextVal& Item::cachedTitle() {
    std::unique_ptr<tools::TextVal>& title = caches().title;
    if (!title) title = std::make_unique<tools::TextVal>(metadata_->getValueOrEmpty(kMetadataName));
    return *title;
}

tools::TextVal Item::getTitle(bool fallBack) {
    const tools::TextVal& title = cachedTitle();
    if (!title.isEmpty() || !fallBack) return title;
    // The substitute has its own cache slot, so getTitle(false) goes on reporting the empty title
    // after a call with fallBack.
    std::unique_ptr<tools::TextVal>& withFallback = caches().titleWithFallback;
    if (!withFallback) {
        const std::string decoded = sgml::decodeEntities(getPlainTextSummary(), true);
        // The candidates are tried in order: the start of the decoded plain text summary, cut with
        // word limits 5 and 20, then the URL, then a fixed string from the string table.
        std::string shortened = tools::truncateText(decoded, 5, 20);
        if (!shortened.empty())
            withFallback = std::make_unique<tools::TextVal>(std::move(shortened), tools::textValText);
        else if (!url_.empty())
            withFallback = std::make_unique<tools::TextVal>(url_, tools::textValText);
        else
            withFallback = std::make_unique<tools::TextVal>(std::string(internal::istring(13205)), tools::textValText);
    }
    return *withFallback;
}

std::string Item::getExcerpt(bool& truncated, int32_t minWords, int32_t maxWords) {
    Caches& c = caches();
    if (c.excerpt.empty()) {
        c.excerpt = readExcerptWordLimits(static_cast<const NoArgs*>(nullptr), getPlainTextSummary(), minWords,
                                          maxWords, c.excerptTruncated);
    }
    // The flag is cached along with the excerpt, so a call answered from the cache reports the
    // truncation too.
    truncated = c.excerptTruncated;
    return c.excerpt;
}

bool Item::getDateText(std::string& text, int32_t& captionId) {
    Caches& c = caches();
    // -1 means that no date was found yet. The modified date goes before the published one, and
    // the creation time is used when both are empty and it is not 0. The id stored beside the text
    // tells the caller which of the three it got.
    if (c.dateTextId == -1) {
        tools::TextVal value = metadata_->getValueOrEmpty(kMetadataModified);
        if (!value.isEmpty()) {
            c.dateText = value.text();
            c.dateTextId = 13215;
        } else if (value = metadata_->getValueOrEmpty(kMetadataPublished); !value.isEmpty()) {
            c.dateText = value.text();
            c.dateTextId = 13216;
        } else if (timeCreated_ != 0) {
            c.dateText = std::to_string(timeCreated_);
            c.dateTextId = 13217;
        }
    }
    if (c.dateTextId == -1 || c.dateTextId == 0) return false;
    text = c.dateText;
    captionId = c.dateTextId;
    return true;
}

// Without a date value is not written, so the caller must set it beforehand. A date text that does
// not start with a number gives 0.
void Item::getDate(int64_t& value) {
    std::string text;
    int32_t captionId = 0;
    if (getDateText(text, captionId)) value = leadingNumber(text);
}

// ---------------------------------------------------------------------------
// The item section

void Item::saveToStore(config::Store& store, std::string_view sectionName, bool withDescriptions) {
    // The section handle holds the exclusive lock and a save token; at its
    // end the lock goes first, then the token, which may save the store.
    config::WriteLockedStoreSection section(store, sectionName);
    // Checked before the first write, so a section that cannot be opened leaves nothing half
    // written by this call.
    if (!section.get()) throw Exception(internal::istring(13290).format(std::string(sectionName)));
    // The title, links and parts are given the store and this full name, not the handle.
    // Link::save opens the section again under its own write lock while this one is still held, so
    // the lock has to admit the same thread twice.
    const std::string fullName = section->getFullName();
    section->setULong("ItemId", itemId_);
    section->setVal("ExternalItemId", externalItemId_);
    // Saved without the fallback, so a title made up from the summary or URL is not stored as the
    // item's own.
    getTitle(false).save(store, fullName, "ItemTitle");
    section->setVal("ItemUrl", url_);
    section->setInt64("TimeCreated", timeCreated_);
    section->setVal("ItemFingerprint", fingerprint_);
    std::string xml;
    metadata_->toXmlDocument(xml, "item-metadata");
    section->setVal("ItemMetadata", xml);

    const LinkList& links = getLinks(false);
    // Numbers in the value names start at 1: the first link's address is stored as
    // "ItemLink1_Uri". Contents and summaries follow the same scheme.
    for (std::size_t n = 0; n < links.size(); ++n)
        links[n].save(store, fullName, "ItemLink" + std::to_string(n + 1) + "_");
    for (std::size_t n = 0; n < contents_.size(); ++n)
        contents_[n]->save(store, fullName, "ItemContent" + std::to_string(n + 1) + "_");
    for (std::size_t n = 0; n < summaries_.size(); ++n)
        summaries_[n]->save(store, fullName, "ItemSummary" + std::to_string(n + 1) + "_");

    // Both texts are derived from the parts saved above, so they are optional. Asking for them
    // fills the item's caches as a side effect.
    if (withDescriptions) {
        section->setVal("MarkedUpDescription", getSummaryText().serialise());
        section->setVal("PlainTextDescription", getPlainTextSummary());
    }
}

}  // namespace archive
