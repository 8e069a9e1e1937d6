/*
 * Fills a template with a channel's metadata and its items, returning the page as text or writing
 * it to a file. The setters store lists, URLs and options first; generate() and generateFile()
 * then turn part of that state into template parameters and hand the template to the
 * TemplateProcessor base. While it runs, repeat blocks move a current position (item index, item
 * cursor, SendTo entry), and the parameter handlers read whatever that position points at. An item
 * parameter therefore has a value only once FeedItems has selected an item. The default item limit
 * and the state images are shared by the whole process, the rest belongs to one generator.
 */
#include "rss/feedSummaryGenerator.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>

#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataCursor.h"
#include "archive/metadataInfoTable.h"
#include "archive/metadataNode.h"
#include "misc/stringHelpers.h"
#include "rss/istring.h"
#include "templateProcessor/outputStream.h"
#include "tools/dateTime.h"

namespace rss {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;

// 0 means no limit. Each generator copies the value when it is constructed, so a later change
// reaches only generators built after it.
std::atomic<uint32_t> defaultMaxItemCount{0};

// Set at start-up, before pages are built; read under the lock all the same.
std::mutex itemStateImagesLock;
// Callers must hold itemStateImagesLock while they use the returned reference. The list has five
// slots from the start, and neither the setter nor the getter grows it, so an index is checked
// against that size.
std::vector<tools::FilePath>& itemStateImages() {
    static std::vector<tools::FilePath> images(5);
    return images;
}

// The handlers in the tables below are static and receive the base class. The cast is unchecked,
// so they may only be called with a FeedSummaryGenerator.
FeedSummaryGenerator& self(TemplateProcessor& p) { return static_cast<FeedSummaryGenerator&>(p); }

// Equal ignoring ASCII case, each read up to its first NUL as a comparison
// of C strings reads it; without the two string copies per test that a
// summary page made thousands of times, and settled at the first byte that
// differs.
bool sameNoCase(std::string_view a, std::string_view b) {
    // Of different lengths they can be equal only where the longer one
    // holds a NUL just past the shorter one's end.
    if (a.size() != b.size()) {
        const std::string_view& longer = a.size() > b.size() ? a : b;
        // "abc" and "abcd" end here, as index 3 of the longer one is 'd'; "abc" and "abc" followed
        // by a NUL and more bytes go on to the loop.
        if (longer[std::min(a.size(), b.size())] != '\0') return false;
    }
    // Needs no bound: reading past an end gives NUL, and after the length test both sides read as
    // NUL at the shorter one's size at the latest.
    for (std::size_t i = 0;; ++i) {
        const char x = i < a.size() ? a[i] : '\0';
        const char y = i < b.size() ? b[i] : '\0';
        if (misc::asciiLower(x) != misc::asciiLower(y)) return false;
        // The two bytes are known to match here, so a NUL in one is a NUL in both and the strings
        // end together.
        if (x == '\0') return true;
    }
}

// sameNoCase(name, word) for a word without NUL, told at once for most
// names by their length: a page asks every token's name against a few.
bool isName(std::string_view name, std::string_view word) {
    // "ITEM-IDX" against "ITEM-ID" fails here on the 'X' at index 7, before any letter is
    // compared. The first half also keeps the loop below from reading past a short name.
    if (name.size() < word.size() || (name.size() > word.size() && name[word.size()] != '\0')) return false;
    // The word holds no NUL, so a name's NUL within it differs from it;
    // past it the name may only hold its NUL.
    for (std::size_t i = 0; i < word.size(); ++i)
        if (misc::asciiLower(name[i]) != misc::asciiLower(word[i])) return false;
    return true;
}

// Looks at the first word only, unlike args.hasFlag(), which other handlers use. No arguments
// means no match.
bool firstArgumentIs(const ParamArgs& args, std::string_view word) {
    return !args.words.empty() && isName(args.words.front(), word);
}

// The size test comes first so that the cut piece has exactly the prefix's length.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameNoCase(text.substr(0, prefix.size()), prefix);
}

// Null tells "no entry" apart from an entry with empty text. The pointer refers into the map, so
// it is good only until that entry is changed or removed.
template <class Map>
const std::string* findIn(const Map& map, uint32_t id) {
    auto found = map.find(id);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// Blocks with a handler of their own; nextRepeatItem() tries these first and looks other names up
// in the metadata. New rows go before the closing row of nulls.
const templateProcessor::RepeatBlock FeedSummaryGenerator::repeatBlocks_[] = {
    {"FeedItems", &FeedSummaryGenerator::feedItems},
    {"SendTo", &FeedSummaryGenerator::sendTo},
    {"SendTo-UserDefined", &FeedSummaryGenerator::sendToUserDefined},
    {"SendTo-Workpads", &FeedSummaryGenerator::sendToWorkpads},
    {nullptr, nullptr},
};

// A handler returns false when the parameter has no value at the current position, and true with
// empty text when it has one that is blank or switched off. The row of nulls closes the table.
const templateProcessor::BuiltinParam FeedSummaryGenerator::params_[] = {
    {"CHANNEL-ID", &FeedSummaryGenerator::channelId},
    {"CHANNEL-METADATA", &FeedSummaryGenerator::channelMetadata},
    {"CHANNEL-METADATA-DUMP", &FeedSummaryGenerator::channelMetadataDump},
    {"ITEM-METADATA", &FeedSummaryGenerator::itemMetadata},
    {"ITEM-METADATA-DUMP", &FeedSummaryGenerator::itemMetadataDump},
    {"ITEM-ID", &FeedSummaryGenerator::itemId},
    {"ITEM-DUMP", &FeedSummaryGenerator::itemDump},
    {"METADATA-MODULE-BLOCK", &FeedSummaryGenerator::metadataModuleBlock},
    {"ITEM-STATE", &FeedSummaryGenerator::itemState},
    {"ITEM-IMAGE-URL", &FeedSummaryGenerator::itemImageUrl},
    {"ITEM-SOURCE-TOOLTIP", &FeedSummaryGenerator::itemSourceTooltip},
    {"OFFLINE-ITEM-URL", &FeedSummaryGenerator::offlineItemUrl},
    {"ITEM-RELATED-LINKS-INFO", &FeedSummaryGenerator::itemRelatedLinksInfo},
    {"SENDTO-NAME", &FeedSummaryGenerator::sendToName},
    {"SENDTO-ID", &FeedSummaryGenerator::sendToId},
    {nullptr, nullptr},
};

// The item list is kept by pointer, so it must outlive the generator; null counts as no items.
// Without channel metadata there is no channel cursor, and CHANNEL-METADATA then gives empty text.
FeedSummaryGenerator::FeedSummaryGenerator(const archive::MetadataGroup* channelMetadata,
                                           const archive::ChannelDisplayInfo& channelInfo,
                                           const std::vector<archive::Item*>* items, uint32_t flags)
    : TemplateProcessor(repeatBlocks_, 2, params_),
      channelInfo_(channelInfo),
      items_(items),
      flags_(flags),
      maxItemCount_(defaultMaxItemCount.load()) {
    if (channelMetadata) channelCursor_ = std::make_unique<archive::MetadataCursor>(nullptr, channelMetadata);
}

FeedSummaryGenerator::~FeedSummaryGenerator() = default;

void FeedSummaryGenerator::setDefaultMaxItemCount(uint32_t count) { defaultMaxItemCount.store(count); }
uint32_t FeedSummaryGenerator::getDefaultMaxItemCount() { return defaultMaxItemCount.load(); }

// Replaces slot by slot: a list of two paths changes slots 0 and 1 and leaves the others as they
// were, and paths beyond the fifth are ignored.
void FeedSummaryGenerator::setItemStateImages(const std::vector<tools::FilePath>& paths) {
    std::lock_guard<std::mutex> guard(itemStateImagesLock);
    for (size_t i = 0; i < paths.size() && i < itemStateImages().size(); ++i) itemStateImages()[i] = paths[i];
}

// Returns a copy, made while the lock is still held, so the caller can use it freely afterwards. A
// value outside the list gives an empty path.
tools::FilePath FeedSummaryGenerator::getItemStateImage(ItemStateImage which) {
    std::lock_guard<std::mutex> guard(itemStateImagesLock);
    const size_t index = static_cast<size_t>(which);
    return index < itemStateImages().size() ? itemStateImages()[index] : tools::FilePath();
}

void FeedSummaryGenerator::setItemDescriptionOptions(int32_t defaultFormat, int32_t minWords, int32_t maxWords) {
    itemDescriptionOptions_.defaultFormat = defaultFormat;
    itemDescriptionOptions_.minWords = minWords;
    itemDescriptionOptions_.maxWords = maxWords;
}

// Call before generate() or generateFile(): the image URL becomes a template parameter only when
// those start. The map is read later, per item, by OFFLINE-ITEM-URL.
void FeedSummaryGenerator::setOfflineItemUrls(const std::map<uint32_t, std::string>& urls,
                                              const std::string& offlineItemImageUrl) {
    offlineItemUrls_ = urls;
    offlineItemImageUrl_ = offlineItemImageUrl;
}

// While a SendTo block runs, nextSendTo() points at one of these members, so the lists should not
// be replaced in the middle of a run.
void FeedSummaryGenerator::setSendToTargets(const SendToTargets& sendTo, const SendToTargets& userDefined,
                                            const SendToTargets& workpads) {
    sendToTargets_ = sendTo;
    userDefinedSendToTargets_ = userDefined;
    workpadSendToTargets_ = workpads;
}

// A time of 0 means "never" and leaves its parameters untouched, so a template can test whether
// they exist. A null channel id likewise leaves CHANNEL-ID without a value.
void FeedSummaryGenerator::setUpdateInfo(int64_t lastUpdate, int64_t lastSuccessfulUpdate, int32_t errorCount,
                                         int32_t totalCount, const int32_t* channelIdValue) {
    if (lastUpdate != 0) setStringParameter("LAST-UPDATE-TIME", tools::formatRelativeDateTime(lastUpdate, false));
    if (lastSuccessfulUpdate != 0) {
        setStringParameter("LAST-SUCCESSFUL-UPDATE-TIME", std::to_string(lastSuccessfulUpdate));
        setStringParameter(
            "CHANNEL-UPDATE-INFO",
            internal::istring(12905, errorCount)
                .format(tools::formatRelativeDateTime(lastSuccessfulUpdate, false), std::to_string(errorCount)));
    }
    const int32_t itemCount = items_ ? static_cast<int32_t>(items_->size()) : 0;
    // A total of 0 stands for "not given" and falls back to the number of items at hand. With 10
    // items and a total of 25 the text gets 10 and 25; with 10 of 10 the parameter is set but
    // empty; with no items and no total it is not set at all.
    const int32_t total = totalCount == 0 ? itemCount : totalCount;
    if (total > 0) {
        setStringParameter(
            "FEED-ITEM-COUNT-INFO",
            itemCount == total
                ? std::string()
                : std::string(
                      internal::istring(12913, total).format(std::to_string(itemCount), std::to_string(total))));
    }
    if (channelIdValue) {
        // A separate flag records that an id was given, so every number, 0 included, can be a real
        // id.
        channelId_ = *channelIdValue;
        channelIdSet_ = true;
    }
}

// Both generate functions call this right before the run, so the stored members may still change
// up to that point.
void FeedSummaryGenerator::setParameters(const templateProcessor::ValueStripper* stripper) {
    if (!watermarkImage_.str().empty()) {
        std::string url = watermarkImage_.str();
        for (char& c : url)
            if (c == '\\') c = '/';
        setStringParameter("WATERMARK-IMAGE-URL", "file:///" + url);
    }
    setStringParameter("OFFLINE-ITEM-IMAGE-URL", offlineItemImageUrl_);
    const std::pair<uint32_t, const char*> switches[] = {
        {ShowChannelDescription, "SHOW-CHANNEL-DESCRIPTION"}, {ShowChannelDetails, "SHOW-CHANNEL-DETAILS"},
        {ShowItemDescription, "SHOW-ITEM-DESCRIPTION"},       {ShowItemDetails, "SHOW-ITEM-DETAILS"},
        {ShowItemRelatedLinks, "SHOW-ITEM-RELATED-LINKS"},
    };
    // A switch that is off sets nothing rather than "false", so templates should test for the
    // parameter's presence.
    for (const auto& [bit, name] : switches)
        if (flags_ & bit) setStringParameter(name, "true");
    setHtmlStripper(stripper);
}

std::string FeedSummaryGenerator::generate(templateProcessor::OutputKind kind, std::string_view templateText,
                                           const templateProcessor::ValueStripper* stripper,
                                           const std::string& baseFolder) {
    setParameters(stripper);
    std::ostringstream out;
    // A kind of zero selects HTML.
    run(templateText, kind ? kind : tools::OutputFormat::html(), out, baseFolder);
    return out.str();
}

void FeedSummaryGenerator::generateFile(const templateProcessor::ValueStripper* stripper,
                                        const tools::Path& templateFile, const tools::Path& outputFile) {
    setParameters(stripper);
    runFileToFile(templateFile, outputFile);
}

// The index counts from 1, as repeat blocks do, so index 1 is element 0 and anything below 1 means
// no current item. The item limit is not applied here but in feedItems().
archive::Item* FeedSummaryGenerator::currentItem() const {
    if (currentItemIndex_ <= 0 || !items_ || static_cast<size_t>(currentItemIndex_) > items_->size()) return nullptr;
    return (*items_)[static_cast<size_t>(currentItemIndex_ - 1)];
}

// Runs the base class's lookup, then swaps image URLs in the two metadata parameters that can
// carry them. The swap comes last because it works on the finished value.
bool FeedSummaryGenerator::getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value) {
    // Turns down every name that starts with "ITEM-" while no item is selected, whether it comes
    // from the table or was set as a plain string parameter.
    if (name.size() > 4 && isName(name.substr(0, 5), "ITEM-") && currentItem() == nullptr) return false;
    if (!TemplateProcessor::getParameter(name, args, value)) return false;
    if (isName(name, "ITEM-METADATA") && args.hasFlag("description")) {
        if (archive::Item* item = currentItem()) replaceImageUrls(item->getItemId(), value, replacementImageUrls_);
    } else if (isName(name, "CHANNEL-METADATA") && args.hasFlag("image/url")) {
        // Key 0 holds the channel's own replacements; the other lookups use item ids. The URL is
        // trimmed first because white space around it in the feed would make the search miss.
        auto channel = replacementImageUrls_.find(0);
        if (channel != replacementImageUrls_.end()) {
            std::string url = value.text();
            misc::trim(url);
            auto found = channel->second.find(url);
            if (found != channel->second.end()) value = tools::TextVal(found->second, tools::textValText);
        }
    }
    return true;
}

// Called with 1, 2, 3 and so on until it returns false. With 50 items and a limit of 20, index 21
// ends the block.
bool FeedSummaryGenerator::feedItems(TemplateProcessor& p, int index) {
    FeedSummaryGenerator& g = self(p);
    size_t count = g.items_ ? g.items_->size() : 0;
    if (g.maxItemCount_ != 0 && count > g.maxItemCount_) count = g.maxItemCount_;
    if (index < 1 || static_cast<size_t>(index) > count) return false;
    g.currentItemIndex_ = index;
    archive::Item* item = g.currentItem();
    // Each item gets a fresh cursor, so a position selected in the previous item's metadata cannot
    // carry over.
    g.itemCursor_ = item ? std::make_unique<archive::MetadataCursor>(nullptr, &item->getMetadata()) : nullptr;
    return item != nullptr;
}

// Shared by the three SendTo blocks, which have one list pointer and one index between them; one
// of these blocks therefore cannot run inside another.
bool FeedSummaryGenerator::nextSendTo(const SendToTargets& list, int index) {
    if (index == 1) {
        currentSendToList_ = &list;
        // The increment below turns -1 into 0, so repeat index 1 meets the list's first entry.
        currentSendToIndex_ = -1;
    }
    if (index >= 1 && list.size() >= static_cast<size_t>(index)) {
        ++currentSendToIndex_;
        return true;
    }
    // Dropping the list at the end leaves SENDTO-NAME and SENDTO-ID without a value outside the
    // block.
    currentSendToList_ = nullptr;
    return false;
}

bool FeedSummaryGenerator::sendTo(TemplateProcessor& p, int index) {
    return self(p).nextSendTo(self(p).sendToTargets_, index);
}
bool FeedSummaryGenerator::sendToUserDefined(TemplateProcessor& p, int index) {
    return self(p).nextSendTo(self(p).userDefinedSendToTargets_, index);
}
bool FeedSummaryGenerator::sendToWorkpads(TemplateProcessor& p, int index) {
    return self(p).nextSendTo(self(p).workpadSendToTargets_, index);
}

// A name that no handler answers with true is taken as a metadata name. It repeats over the item's
// metadata while there is an item cursor, otherwise over the channel's.
bool FeedSummaryGenerator::nextRepeatItem(std::string_view blockName, int index) {
    bool answer = false;
    if (templateProcessor::callRepeatBlockHandler(repeatBlocks_, blockName, *this, index, answer) && answer)
        return true;
    archive::MetadataCursor* cursor = itemCursor_ ? itemCursor_.get() : channelCursor_.get();
    if (!cursor) return false;
    return cursor->find(blockName) && cursor->selectIndex(blockName, index);
}

// Notes which items include the default item body, so that it can be filled in separately. Does
// nothing unless a map was supplied and an item is current.
void FeedSummaryGenerator::onIncludeFile(const std::string& includePath, std::string& elementId) {
    archive::Item* item = currentItem();
    if (!asyncItemBodies_ || !item) return;
    const tools::FilePath path(includePath);
    if (misc::compareNoCaseStr(path.fname() + path.ext(), "defaultItemBody.include") != 0) return;
    // Item 42 gets the element id "async-item-42", which goes both to the caller and into the map.
    // A second include for the same item overwrites its entry.
    elementId = "async-item-" + std::to_string(item->getItemId());
    (*asyncItemBodies_)[item->getItemId()] = AsyncItemBody{elementId, path};
}

bool FeedSummaryGenerator::channelId(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    if (!self(p).channelIdSet_) return false;
    value = tools::TextVal(std::to_string(self(p).channelId_), tools::textValText);
    return true;
}

bool FeedSummaryGenerator::channelMetadata(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    FeedSummaryGenerator& g = self(p);
    // A hidden description counts as found but empty, so the template gets blank text instead of
    // an unknown parameter.
    if (!(g.flags_ & ShowChannelDescription) && firstArgumentIs(args, "description")) {
        value = tools::TextVal(std::string(), tools::textValText);
        return true;
    }
    value = tools::TextVal(std::string(), tools::textValText);
    if (g.channelCursor_) archive::getChannelMetadataTemplateParam(args, &g.channelInfo_, value, *g.channelCursor_);
    return true;
}

bool FeedSummaryGenerator::channelMetadataDump(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    std::ostringstream out;
    if (self(p).channelCursor_ && self(p).channelCursor_->group())
        self(p).channelCursor_->group()->dump(out, false, "");
    value = tools::TextVal(out.str(), tools::textValText);
    return true;
}

// Fetches the value through the item cursor; a description then also updates the truncation
// parameter and passes through the content filters.
bool FeedSummaryGenerator::itemMetadata(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    FeedSummaryGenerator& g = self(p);
    const bool description = firstArgumentIs(args, "description");
    if (!(g.flags_ & ShowItemDescription) && description) {
        value = tools::TextVal(std::string(), tools::textValText);
        return true;
    }
    archive::Item* item = g.currentItem();
    if (!g.itemCursor_ || !item) return false;
    value = tools::TextVal(std::string(), tools::textValText);
    // The options are shared by all items, so a mark left by the previous item has to be cleared
    // before each call.
    g.itemDescriptionOptions_.truncated = false;
    archive::getItemTemplateParam(&g.itemDescriptionOptions_, *item, *g.itemCursor_, args, value);
    if (description) {
        // String parameters outlive the item, hence the removal: without it one truncated
        // description would mark the items after it too. A template has to ask for the description
        // before it tests this parameter.
        if (g.itemDescriptionOptions_.truncated)
            g.setStringParameter("IS-TRUNCATED-ITEM-DESCRIPTION", "true");
        else
            g.removeParameter("IS-TRUNCATED-ITEM-DESCRIPTION");
        // The filters' target and a copy of the text only when a filter
        // (or its log) may look at them: a page has a description per item.
        if (itemContentFiltersMayApply(&g.itemContentFilters_)) {
            ItemContentFilterTarget target;
            target.itemId = std::to_string(item->getItemId());
            target.url = item->getUrl();
            if (const std::string* title = item->getMetadata().findText(archive::kMetadataName)) target.title = *title;
            std::string text = value.text();
            // Only a filter that reports a change replaces the value, which then counts as HTML;
            // otherwise the original value and its type stay.
            if (filterItemDescription(&g.itemContentFilters_, target, text))
                value = tools::TextVal(std::move(text), tools::textValHtml);
        }
    }
    return true;
}

bool FeedSummaryGenerator::itemMetadataDump(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    if (!item) return false;
    std::ostringstream out;
    item->getMetadata().dump(out, false, "");
    value = tools::TextVal(out.str(), tools::textValText);
    return true;
}

// When several flags are given, "verbose" wins over "brief" and "brief" over "binary". No flag
// gives the same dump as "brief".
bool FeedSummaryGenerator::itemDump(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    if (!item) return false;
    int mode = 0;
    if (args.hasFlag("verbose"))
        mode = archive::kDumpTextWhole;
    else if (args.hasFlag("brief"))
        mode = 0;
    else if (args.hasFlag("binary"))
        mode = archive::kDumpTextHex;
    std::ostringstream out;
    item->dump(out, mode, "");
    value = tools::TextVal(out.str(), tools::textValText);
    return true;
}

// Renders the template pieces that the metadata modules supply for one place on the page, using
// this same generator, so their parameters and repeat blocks come back through getParameter() and
// nextRepeatItem(). Without one of the four flags there is no value.
bool FeedSummaryGenerator::metadataModuleBlock(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    FeedSummaryGenerator& g = self(p);
    archive::TemplateBlock which;
    bool channelBlock = true;
    if (args.hasFlag("channelDescription")) {
        which = archive::TemplateBlock::channelDescription;
    } else if (args.hasFlag("channelDetails")) {
        which = archive::TemplateBlock::channelDetails;
    } else if (args.hasFlag("itemDescription")) {
        which = archive::TemplateBlock::itemDescription;
        channelBlock = false;
    } else if (args.hasFlag("itemDetails")) {
        which = archive::TemplateBlock::itemDetails;
        channelBlock = false;
    } else {
        return false;
    }
    value = tools::TextVal(std::string(), tools::textValUnknown);
    // Without the cursor the block would repeat over, the result is empty text, still reported as
    // found.
    if (channelBlock ? !g.channelCursor_ : !g.itemCursor_) return true;
    const std::string blocks = archive::getMetadataInfoTable().joinTemplateBlocks(which);
    if (blocks.empty()) return true;
    // The channel blocks repeat over the channel's metadata: the item
    // cursor steps aside while they render.
    std::unique_ptr<archive::MetadataCursor> itemCursor;
    // nextRepeatItem() prefers the item cursor whenever there is one. Moving it out leaves null
    // there, which sends the lookups to the channel cursor.
    if (channelBlock) itemCursor = std::move(g.itemCursor_);
    std::ostringstream text;
    try {
        templateProcessor::OutputStream stream(text, g);
        templateProcessor::TextCursor cursor(blocks);
        g.processText(cursor, stream);
    } catch (...) {
        // The cursor must go back on the failing path as well, or the current item would be left
        // without its metadata.
        if (channelBlock) g.itemCursor_ = std::move(itemCursor);
        throw;
    }
    if (channelBlock) g.itemCursor_ = std::move(itemCursor);
    value = tools::TextVal(text.str(), tools::textValUnknown);
    return true;
}

bool FeedSummaryGenerator::itemId(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    if (!item) return false;
    value = tools::TextVal(std::to_string(item->getItemId()), tools::textValText);
    return true;
}

// An item with no recorded state has no value at all, unlike ITEM-IMAGE-URL, which falls back to a
// default.
bool FeedSummaryGenerator::itemState(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    const std::string* state = item ? findIn(self(p).itemStates_, item->getItemId()) : nullptr;
    if (!state) return false;
    value = tools::TextVal(*state, tools::textValText);
    return true;
}

bool FeedSummaryGenerator::itemImageUrl(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    if (!item) return false;
    const std::string* url = findIn(self(p).itemImageUrls_, item->getItemId());
    value = tools::TextVal(url ? *url : self(p).defaultItemImageUrl_, tools::textValText);
    return true;
}

bool FeedSummaryGenerator::itemSourceTooltip(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    if (!item) return false;
    // A cursor of its own starts at the item's root and leaves the position of the shared item
    // cursor alone.
    archive::MetadataCursor cursor(nullptr, &item->getMetadata());
    tools::TextVal link;
    const bool local = cursor.getValue("source/link/url", ParamArgs(std::string_view()), link) &&
                       startsWithNoCase(link.text(), "http://127.0.0.1:");
    value = tools::TextVal(local ? std::string(internal::istring(12922)) : std::string(), tools::textValText);
    return true;
}

// Has a value only for items in the map given to setOfflineItemUrls().
bool FeedSummaryGenerator::offlineItemUrl(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    const std::string* url = item ? findIn(self(p).offlineItemUrls_, item->getItemId()) : nullptr;
    if (!url) return false;
    value = tools::TextVal(*url, tools::textValText);
    return true;
}

bool FeedSummaryGenerator::itemRelatedLinksInfo(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    archive::Item* item = self(p).currentItem();
    if (!item) return false;
    // Marked as HTML, unlike the plain text of the neighbouring handlers, because the links arrive
    // already formatted.
    value = tools::TextVal(formatRelatedLinks(*item, self(p).dedupeRelatedItemLinks_, self(p).downloadedFileImageUrl_),
                           tools::textValHtml);
    return true;
}

// The name is the first half of the pair at the current SendTo position. The checks cover use
// outside a SendTo block, where the list is null.
bool FeedSummaryGenerator::sendToName(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    FeedSummaryGenerator& g = self(p);
    if (!g.currentSendToList_ || g.currentSendToIndex_ < 0 ||
        static_cast<size_t>(g.currentSendToIndex_) >= g.currentSendToList_->size())
        return false;
    value =
        tools::TextVal((*g.currentSendToList_)[static_cast<size_t>(g.currentSendToIndex_)].first, tools::textValText);
    return true;
}

// Same position and checks as sendToName(), but the second half of the pair.
bool FeedSummaryGenerator::sendToId(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    FeedSummaryGenerator& g = self(p);
    if (!g.currentSendToList_ || g.currentSendToIndex_ < 0 ||
        static_cast<size_t>(g.currentSendToIndex_) >= g.currentSendToList_->size())
        return false;
    value =
        tools::TextVal((*g.currentSendToList_)[static_cast<size_t>(g.currentSendToIndex_)].second, tools::textValText);
    return true;
}

}  // namespace rss
