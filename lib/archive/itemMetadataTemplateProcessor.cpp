/*
 * Turns the parameter words of a template into values taken from an item or its channel. The
 * lookup functions match their special words first, without regard to case, and hand what remains
 * to a metadata cursor as a path. The processor class feeds them: its static handlers cast the
 * processor they are given back to this class and use its current item and the two cursors, which
 * init and selectItem set up. The items and the channel are only pointed to and must outlive the
 * processor, while the channel's metadata is a copy it owns.
 */
#include "archive/itemMetadataTemplateProcessor.h"

#include <atomic>
#include <cctype>

#include "archive/istring.h"
#include "archive/link.h"
#include "misc/stringHelpers.h"
#include "templateProcessor/valueFormats.h"

namespace archive {

namespace {

using templateProcessor::ParamArgs;

// With equal lengths the prefix test becomes a test of the whole word, so "urls" does not match
// "url".
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && misc::startsWithNoCaseRef(a, b);
}

// The length is passed along because a view need not end in a null byte. The answer is an offset
// into this view, so a caller that searches a substring must add the substring's start.
std::size_t findNoCase(std::string_view text, const char* word) {
    const char* at = misc::findNoCase(text.data(), static_cast<std::ptrdiff_t>(text.size()), word);
    return at ? static_cast<std::size_t>(at - text.data()) : std::string_view::npos;
}

bool containsNoCase(std::string_view text, const char* word) {
    return findNoCase(text, word) != std::string_view::npos;
}

// Whether a "<p>" or "<p ...>" tag starts somewhere in the text.
bool opensParagraph(std::string_view text) {
    // The character after "<p" decides, so that "<pre>" does not count. In "<pre><p>" the match at
    // 0 is followed by "r"; the search goes on from 2, finds the next at 3 within the rest, and 2
    // + 3 gives 5, where ">" follows.
    for (std::size_t at = findNoCase(text, "<p"); at != std::string_view::npos;) {
        const std::size_t next = at + 2;
        if (next < text.size() &&
            (text[next] == '>' || text[next] == '/' || std::isspace(static_cast<unsigned char>(text[next]))))
            return true;
        const std::size_t more = findNoCase(text.substr(next), "<p");
        at = more == std::string_view::npos ? more : next + more;
    }
    return false;
}

// Atomic, so it can be installed while another thread renders; itemMetadata loads it once and
// tests and calls that same pointer.
std::atomic<ExcerptWordLimitsProvider> excerptWordLimitsProvider{nullptr};

}  // namespace

void setExcerptWordLimitsProvider(ExcerptWordLimitsProvider provider) { excerptWordLimitsProvider = provider; }

bool getMetadataTemplateParam(const ParamArgs& args, MetadataCursor& cursor, tools::TextVal& value) {
    // front() on an empty word list would be undefined, hence the test first.
    if (args.words.empty()) return false;
    return cursor.getValue(args.words.front(), args, value);
}

void getItemDescription(const ParamArgs& args, ExcerptSettings* settings, Item& item, tools::TextVal& value) {
    ExcerptSettings defaults;
    ExcerptSettings& s = settings ? *settings : defaults;
    // Cleared for every format, so a caller who reuses the settings doesn't see the flag of an
    // earlier excerpt.
    s.truncated = false;
    // The default goes in first because a missing "format" argument leaves the variable as it is.
    int32_t format = s.defaultFormat;
    parseDescriptionFormat(&args, format);
    switch (format) {
        case kDescriptionFull:
            // With this flag the summaries are not tried: an item without suitable content gives
            // an empty text.
            if (args.hasFlag("noSummaries")) {
                std::string text, mediaType;
                if (item.getContent("text/html", false, text, mediaType))
                    value = tools::TextVal(text, std::string_view(mediaType));
                else
                    value = tools::TextVal(std::string(), tools::textValText);
            } else {
                value = item.getSummaryText();
            }
            break;
        case kDescriptionExcerpt: {
            bool truncated = false;
            // The settings' limits are only defaults here. With minWords and maxWords at -1 and
            // the argument minExcerptWords=20, the excerpt is made with 20 and -1.
            value = tools::TextVal(item.getExcerpt(&args, s.minWords, s.maxWords, truncated), tools::textValText);
            s.truncated = truncated;
            break;
        }
        case kDescriptionPlain:
            value = tools::TextVal(item.getPlainTextSummary(), tools::textValText);
            break;
        // Takes kDescriptionNone and also any number outside the enum that a caller put into
        // defaultFormat.
        default:
            value = tools::TextVal(std::string(), tools::textValUnknown);
            break;
    }
    if (!args.hasFlag("nostripPara")) {
        std::string_view text = value.text();
        std::size_t i = 0;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        // Only a bare "<p>" is removed, together with the white space before it; a paragraph tag
        // with attributes stays, and so does its end tag.
        if (misc::startsWithNoCaseRef(text.substr(i), "<p>")) {
            // The opening tag goes so the text starts flush with the page;
            // its own closing tag goes with it, or the page would get a
            // stray end tag (an empty paragraph in every browser). It is the
            // first "</p>" unless another paragraph opens before it.
            std::string rest(text.substr(i + 3));
            // "<p>One</p><p>Two</p>" becomes "One<p>Two</p>". In "<p>One<p>Two</p>" the first end
            // tag comes after a second opening, so it belongs to that paragraph and is kept,
            // giving "One<p>Two</p>" as well.
            const std::size_t close = findNoCase(rest, "</p>");
            if (close != std::string_view::npos && !opensParagraph(std::string_view(rest).substr(0, close)))
                rest.erase(close, 4);
            value = tools::TextVal(std::move(rest), value.type());
        }
    }
}

bool getItemTemplateParam(ExcerptSettings* settings, Item& item, MetadataCursor& itemCursor, const ParamArgs& args,
                          tools::TextVal& value) {
    if (args.words.empty()) return false;
    const std::string_view word = args.words.front();
    if (equalsNoCase(word, "rivnoId")) {
        value = tools::TextVal(std::to_string(item.getItemId()), tools::textValText);
        return true;
    }
    if (equalsNoCase(word, "url")) {
        value = tools::TextVal(item.getUrl(), tools::textValText);
        return true;
    }
    // The exclamation mark sets this apart from a plain "name", which goes on to the metadata;
    // here getTitle may fall back to the plain text, the URL or "Untitled".
    if (equalsNoCase(word, "name!")) {
        value = item.getTitle(true);
        return true;
    }
    if (equalsNoCase(word, "timestamp")) {
        std::string text;
        int32_t captionId = 0;
        if (item.getDateText(text, captionId)) {
            std::string formatted = templateProcessor::formatTimeText(text, args);
            if (args.hasFlag("noCaption"))
                value = tools::TextVal(std::move(formatted), tools::textValText);
            else
                value = tools::TextVal(std::string(internal::istring(captionId).format(formatted)), tools::textValText);
        }
        // True even for an item without date text; value then stays as the caller passed it.
        return true;
    }
    if (equalsNoCase(word, "summary")) {
        // Answers false rather than trying "summary" as a metadata path.
        if (item.getSummaryCount() == 0) return false;
        const ItemSummary& summary = item.getSummaryAt(0);
        value = tools::TextVal(summary.summary, tools::textValTypeFromMimeType(summary.mediaType));
        return true;
    }
    if (equalsNoCase(word, "description")) {
        getItemDescription(args, settings, item, value);
        return true;
    }
    return getMetadataTemplateParam(args, itemCursor, value);
}

bool evalItemTemplateParam(const ParamArgs* base, Item& item, std::string_view fieldSpec, ExcerptSettings* settings,
                           tools::TextVal& value) {
    MetadataCursor cursor(nullptr, &item.getMetadata());
    ParamArgs args = base ? *base : ParamArgs();
    // getItemTemplateParam looks at the first word only, so the field's words must come before
    // those of base. The work is done on a copy, and base stays unchanged for the next field.
    args.prependText(fieldSpec);
    return getItemTemplateParam(settings, item, cursor, args, value);
}

bool getChannelMetadataTemplateParam(const ParamArgs& args, const ChannelDisplayInfo* preferred, tools::TextVal& value,
                                     MetadataCursor& channelCursor) {
    if (args.words.empty()) return false;
    const std::string_view word = args.words.front();
    if (equalsNoCase(word, "name")) {
        // The user's name wins, then the feed's own name, then its URL, so that a nameless channel
        // still shows something.
        if (preferred && !preferred->name.text().empty()) {
            value = preferred->name;
            return true;
        }
        if (channelCursor.getValue("name", args, value)) return true;
        if (channelCursor.getValue("url", args, value)) return true;
    } else if (equalsNoCase(word, "description")) {
        if (preferred && !preferred->description.text().empty()) {
            value = preferred->description;
            return true;
        }
    } else if (equalsNoCase(word, "image") || equalsNoCase(word, "image/url")) {
        if (preferred && !preferred->imageUrl.empty()) {
            value = tools::TextVal(preferred->imageUrl, tools::textValText);
            return true;
        }
    } else if (equalsNoCase(word, "image/width") || equalsNoCase(word, "image/height")) {
        const int32_t size = !preferred                          ? -1
                             : equalsNoCase(word, "image/width") ? preferred->imageWidth
                                                                 : preferred->imageHeight;
        // Zero counts as a set size; only a negative one, the unset -1, goes on to the metadata
        // path of the same name.
        if (size >= 0) {
            value = tools::TextVal(std::to_string(size), tools::textValText);
            return true;
        }
    } else if (equalsNoCase(word, "homeUrl")) {
        if (preferred && !preferred->homeUrl.empty()) {
            value = tools::TextVal(preferred->homeUrl, tools::textValText);
            return true;
        }
        std::string home;
        if (const MetadataGroup* group = channelCursor.group()) {
            LinkList links;
            loadLinksFromMetadata(links, *group, true);
            // A single link is taken whatever its relation. Among several, the first "alternate"
            // wins, and without one the first link of the list stays chosen.
            if (links.size() == 1) {
                home = links.front().uri;
            } else if (!links.empty()) {
                home = links.front().uri;
                for (const Link& link : links)
                    if (equalsNoCase(link.relType, "alternate")) {
                        home = link.uri;
                        break;
                    }
            }
        }
        // No link, or a chosen link with an empty address, leaves the channel's own URL as the
        // answer.
        if (home.empty()) return channelCursor.getValue("url", args, value);
        value = tools::TextVal(std::move(home), tools::textValText);
        return true;
    } else if (equalsNoCase(word, "copyright!")) {
        if (!channelCursor.getValue("copyright", args, value)) return false;
        // A notice that already holds the word in any case is left alone, so it isn't repeated;
        // others are formatted into the message text, keeping their type.
        if (!containsNoCase(value.text(), "COPYRIGHT"))
            value = tools::TextVal(std::string(internal::istring(13212).format(value.text())), value.type());
        return true;
    }
    return getMetadataTemplateParam(args, channelCursor, value);
}

// ---------------------------------------------------------------------------

const templateProcessor::RepeatBlock ItemMetadataTemplateProcessor::repeatBlocks_[] = {
    {"FeedItems", &ItemMetadataTemplateProcessor::feedItems},
    {nullptr, nullptr},
};

const templateProcessor::BuiltinParam ItemMetadataTemplateProcessor::params_[] = {
    {"ITEM-METADATA", &ItemMetadataTemplateProcessor::itemMetadata},
    {"CHANNEL-METADATA", &ItemMetadataTemplateProcessor::channelMetadata},
    {nullptr, nullptr},
};

ItemMetadataTemplateProcessor::ItemMetadataTemplateProcessor(const TemplateChannel* channel,
                                                             const std::vector<Item*>& items)
    : TemplateProcessor(repeatBlocks_, 0, params_), items_(items) {
    init(channel);
}

ItemMetadataTemplateProcessor::ItemMetadataTemplateProcessor(Item* item, const TemplateChannel* channel)
    : TemplateProcessor(repeatBlocks_, 0, params_) {
    // A null item leaves the list empty, so there is no current item and ITEM-METADATA answers
    // false.
    if (item) items_.push_back(item);
    init(channel);
}

ItemMetadataTemplateProcessor::~ItemMetadataTemplateProcessor() = default;

void ItemMetadataTemplateProcessor::init(const TemplateChannel* channel) {
    channel_ = channel;
    currentItem_ = nullptr;
    itemCursor_.reset();
    channelCursor_.reset();
    if (channel_) {
        channelMetadata_ = channel_->copyLastFeedMetadata();
        // The cursor points into channelMetadata_, so that copy must live as long as the cursor.
        // It is declared before the cursor in the class and is therefore destroyed after it.
        if (channelMetadata_) channelCursor_ = std::make_unique<MetadataCursor>(nullptr, channelMetadata_.get());
    }
    if (!items_.empty()) selectItem(0);
}

void ItemMetadataTemplateProcessor::selectItem(std::size_t index) {
    // The old cursor goes before the item changes, so the two never refer to different items, and
    // a null entry leaves both unset.
    itemCursor_.reset();
    currentItem_ = nullptr;
    if (index < items_.size() && items_[index]) {
        currentItem_ = items_[index];
        itemCursor_ = std::make_unique<MetadataCursor>(nullptr, &currentItem_->getMetadata());
    }
}

bool ItemMetadataTemplateProcessor::feedItems(templateProcessor::TemplateProcessor& p, int index) {
    auto& self = static_cast<ItemMetadataTemplateProcessor&>(p);
    // The index counts from 1. With three items, 2 and 3 select entries 1 and 2, and 4 ends the
    // block and goes back to entry 0, so that text after the block sees the first item again.
    if (index < 1 || static_cast<std::size_t>(index) > self.items_.size()) {
        self.selectItem(0);
        return false;
    }
    // Index 1 needs no selection, since init and the end of an earlier pass both leave entry 0
    // current.
    if (index != 1) self.selectItem(static_cast<std::size_t>(index - 1));
    return true;
}

bool ItemMetadataTemplateProcessor::itemMetadata(templateProcessor::TemplateProcessor& p, const ParamArgs& args,
                                                 tools::TextVal& value) {
    auto& self = static_cast<ItemMetadataTemplateProcessor&>(p);
    if (!self.currentItem_ || !self.itemCursor_) return false;
    ExcerptSettings settings;
    if (ExcerptWordLimitsProvider provider = excerptWordLimitsProvider.load()) {
        int32_t minWords = -1, maxWords = -1;
        // The limits are taken over only when the provider answers true; otherwise the settings
        // keep their -1 defaults.
        if (provider(minWords, maxWords)) {
            settings.minWords = minWords;
            settings.maxWords = maxWords;
        }
    }
    // The result is not passed on: once there is a current item the parameter counts as handled,
    // and value keeps what it held if nothing was found.
    getItemTemplateParam(&settings, *self.currentItem_, *self.itemCursor_, args, value);
    return true;
}

bool ItemMetadataTemplateProcessor::channelMetadata(templateProcessor::TemplateProcessor& p, const ParamArgs& args,
                                                    tools::TextVal& value) {
    auto& self = static_cast<ItemMetadataTemplateProcessor&>(p);
    // The cursor exists only when the channel had feed metadata, so without it even the user-set
    // display values are not consulted.
    if (!self.channelCursor_) return false;
    ChannelDisplayInfo info = self.channel_ ? self.channel_->getDisplayInfo() : ChannelDisplayInfo();
    return getChannelMetadataTemplateParam(args, &info, value, *self.channelCursor_);
}

bool ItemMetadataTemplateProcessor::nextRepeatItem(std::string_view blockName, int index) {
    bool answer = false;
    // When no built-in block of that name accepts the index, the name is tried as a repeated entry
    // in the current item's metadata. Selecting there moves the same cursor that ITEM-METADATA
    // reads through, so parameters inside the block follow the repetition.
    if (templateProcessor::callRepeatBlockHandler(repeatBlocks_, blockName, *this, index, answer) && answer)
        return true;
    if (!itemCursor_) return false;
    return itemCursor_->find(blockName) && itemCursor_->selectIndex(blockName, index);
}

}  // namespace archive
