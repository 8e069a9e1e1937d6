/*
 * Walks a result list through a template and answers the template's tokens from the row it stands
 * on. render() clears the state of the last run and starts the template; each step of the
 * "SearchResults" block then drops the previous item, checks the paging window, takes the next
 * item out of a batch read from the database and finds its channel. The token handlers are static
 * functions listed in tables; they cast the base processor back to this class and read that
 * current item, channel and score. Paging, format, highlights and client kind have to be set
 * before render(), because batching and the tokens depend on them. The API token is shared by all
 * instances and guarded by a mutex.
 */
#include "channels/searchResultsTemplateProcessor.h"

#include "archive/databaseConn.h"
#include "archive/istring.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "channels/searchChannel.h"
#include "misc/runtimeError.h"
#include "rss/istring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <sstream>

namespace channels {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;

std::mutex tokenLock;
// A function-local static is built at its first use, so no other static object can see it too
// early. The reference may be used only while tokenLock is held.
std::string& apiToken() {
    static std::string token;
    return token;
}

// The size check turns the prefix comparison into a full one: "URL" equals "url", but "urls" does
// not.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && misc::startsWithNoCaseRef(a, b);
}

// The cast is unchecked. It holds because the handlers stand in tables that only this class's
// constructor passes to the base.
SearchResultsTemplateProcessor& self(TemplateProcessor& p) { return static_cast<SearchResultsTemplateProcessor&>(p); }

tools::TextVal text(std::string value) { return tools::TextVal(std::move(value), tools::textValText); }

}  // namespace

// The null row marks the end of the table, so new blocks go before it.
const templateProcessor::RepeatBlock SearchResultsTemplateProcessor::repeatBlocks_[] = {
    {"SearchResults", &SearchResultsTemplateProcessor::searchResults},
    {nullptr, nullptr},
};

// getParameter() hides names that begin with "ITEM-" while no item is loaded. Tokens named
// otherwise, such as OPEN-ITEM-URL, have to check for the item or channel in their own handler.
// The null row ends this table too.
const templateProcessor::BuiltinParam SearchResultsTemplateProcessor::params_[] = {
    {"CHANNEL-METADATA", &SearchResultsTemplateProcessor::channelMetadata},
    {"CHANNEL-METADATA-TYPE",
     [](TemplateProcessor& p, const ParamArgs& a, tools::TextVal& v) {
         // The type comes from the same handler as the value, so a change to channelMetadata()
         // reaches both tokens.
         return p.getValueTypeName(&SearchResultsTemplateProcessor::channelMetadata, a, v);
     }},
    {"ITEM-METADATA", &SearchResultsTemplateProcessor::itemMetadata},
    {"ITEM-METADATA-TYPE",
     [](TemplateProcessor& p, const ParamArgs& a, tools::TextVal& v) {
         return p.getValueTypeName(&SearchResultsTemplateProcessor::itemMetadata, a, v);
     }},
    {"ITEM-METADATA-DUMP", &SearchResultsTemplateProcessor::itemMetadataDump},
    {"ITEM-ID", &SearchResultsTemplateProcessor::itemId},
    {"SEARCH-CHANNEL-ITEM-ID", &SearchResultsTemplateProcessor::searchChannelItemId},
    {"ITEM-SCORE", &SearchResultsTemplateProcessor::itemScore},
    {"IS-LOCAL-CLIENT", &SearchResultsTemplateProcessor::isLocalClient},
    {"IS-REMOTE-CLIENT", &SearchResultsTemplateProcessor::isRemoteClient},
    {"OPEN-CHANNEL-URL", &SearchResultsTemplateProcessor::openChannelUrl},
    {"OPEN-ITEM-URL", &SearchResultsTemplateProcessor::openItemUrl},
    {nullptr, nullptr},
};

// Sets the parameters that stay the same for the whole page; what changes from row to row is left
// to the handlers.
SearchResultsTemplateProcessor::SearchResultsTemplateProcessor(const search::Query& query,
                                                               const search::SearchResultList& results,
                                                               int32_t searchImpl, const uint32_t* restrictedTo,
                                                               int32_t pageSize, ChannelManager* finder,
                                                               archive::DatabaseConn* db)
    : TemplateProcessor(repeatBlocks_, 0, params_),
      query_(query),
      results_(results),
      searchImpl_(searchImpl),
      finder_(finder),
      db_(db) {
    if (finder_ && finder_->getDebugBool("ShowExtraSearchQueryParams", false))
        setStringParameter("SHOW-EXTRA-SEARCH-QUERY-PARAMS", "true");
    std::string description, endHint, startTimestamp, startHint, endTimestamp;
    query_.describeWindow(description, &endHint, &startTimestamp, &startHint, &endTimestamp);
    setStringParameter("START-TIMESTAMP", startTimestamp);
    setStringParameter("END-TIMESTAMP", endTimestamp);
    // Without a hint the bare parameter name is shown; with a hint "X" the text becomes
    // "startTimestamp = X". The end hint follows the same pattern.
    setStringParameter("START-TIMESTAMP-HINT", startHint.empty() ? "startTimestamp" : "startTimestamp = " + startHint);
    setStringParameter("END-TIMESTAMP-HINT", endHint.empty() ? "endTimestamp" : "endTimestamp = " + endHint);
    std::string hint = internal::istring(11714).format(description);
    // Stays null without a restriction, without a finder or for an id the finder does not know;
    // the hint then keeps its general wording.
    Channel* restricted = restrictedTo && finder_ ? finder_->findChannelByLocalChannelId(*restrictedTo) : nullptr;
    if (restricted) {
        const std::string name = getShortChannelName(restricted, true);
        // With no window to describe, the channel name stands alone in a message of its own.
        // Otherwise it is added to the window, so "last week" and "News" give "last week (News)"
        // inside the general message.
        hint = description.empty() ? std::string(internal::istring(11715).format(name))
                                   : std::string(internal::istring(11714).format(description + " (" + name + ")"));
    }
    setStringParameter("SEARCH-WINDOW-HINT", hint);
    // An absent restriction gives an empty string, and so does a page size below 1; the parameters
    // themselves are set in either case.
    setStringParameter("LOCAL-CHANNEL-ID", restrictedTo ? std::to_string(*restrictedTo) : std::string());
    setStringParameter("PAGE-SIZE", pageSize >= 1 ? std::to_string(pageSize) : std::string());
    setStringParameter("ITEM-LINK-TOOLTIP", rss::internal::istring(12922));
}

SearchResultsTemplateProcessor::~SearchResultsTemplateProcessor() = default;

void SearchResultsTemplateProcessor::setApiToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(tokenLock);
    apiToken() = token;
}

// Returns a copy made under the lock, so a later setApiToken() on another thread cannot change
// what the caller holds.
std::string SearchResultsTemplateProcessor::getApiToken() {
    std::lock_guard<std::mutex> lock(tokenLock);
    return apiToken();
}

// Selects the channel whose values channelMetadata() gives outside the rows. Null detaches it.
void SearchResultsTemplateProcessor::setSearchChannel(SearchChannel* channel) {
    searchChannel_ = channel;
    // The cursor goes before the header, because it was built on a raw pointer to that header.
    searchChannelCursor_.reset();
    searchChannelHeader_.reset();
    if (!channel) return;
    // This is the query stored in the channel's configuration, not the one given to the
    // constructor.
    const search::Query query = channel->getSearchChannelConfig().getQuery();
    setStringParameter("QUERY-STRING", query.getQueryString());
    setStringParameter("SEARCH-LOCATIONS", query.getSearchLocationsText());
    std::string description;
    query.describeWindow(description, nullptr, nullptr, nullptr, nullptr);
    setStringParameter("SEARCH-WINDOW", description);
    searchChannelHeader_ = channel->getState().getLastFeedInfo();
    // A channel without feed information gets an empty group, so the cursor has something to point
    // at.
    if (!searchChannelHeader_) searchChannelHeader_ = std::make_unique<archive::MetadataGroup>();
    searchChannelCursor_ = std::make_unique<archive::MetadataCursor>(nullptr, searchChannelHeader_.get());
}

void SearchResultsTemplateProcessor::setDescriptionFormat(const SearchDescriptionFormat& format) { format_ = format; }

void SearchResultsTemplateProcessor::setPaging(uint32_t firstIndex, int32_t maxCount) {
    firstIndex_ = firstIndex;
    maxCount_ = maxCount;
}

void SearchResultsTemplateProcessor::setRemoteClient(bool remote) { remoteClient_ = remote; }

// The counters and the batch are cleared so that one object can render several times: a batch read
// under earlier settings must not serve this run. The channel cache is kept between runs.
void SearchResultsTemplateProcessor::render(const tools::Path& templatePath, std::ostream& out,
                                            templateProcessor::OutputKind kind) {
    resetItem();
    rendered_ = 0;
    loaded_.clear();
    parents_.clear();
    runFile(templatePath, out, kind);
}

void SearchResultsTemplateProcessor::resetItem() {
    // The cursor points into the item's metadata, so it is released first.
    itemCursor_.reset();
    item_.reset();
    itemWithoutParts_ = false;
    // A negative score means none, and formatScore() shows it as 0%.
    score_ = -1.0f;
    itemChannel_ = nullptr;
}

bool SearchResultsTemplateProcessor::getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value) {
    // The check comes before the base lookup, so it also hides plain string parameters with this
    // prefix: ITEM-LINK-TOOLTIP, set in the constructor, has a value only while an item is loaded.
    if (!item_ && name.size() >= 5 && misc::startsWithNoCaseRef(name, "ITEM-")) return false;
    return TemplateProcessor::getParameter(name, args, value);
}

// The helper's result tells whether the block is in this class's table, while answer tells whether
// there is another row. Blocks not in the table go to the base class.
bool SearchResultsTemplateProcessor::nextRepeatItem(std::string_view blockName, int index) {
    bool answer = false;
    if (templateProcessor::callRepeatBlockHandler(repeatBlocks_, blockName, *this, index, answer)) return answer;
    return TemplateProcessor::nextRepeatItem(blockName, index);
}

void SearchResultsTemplateProcessor::substituteParameter(templateProcessor::OutputStream& out,
                                                         const tools::TextVal& value, const ParamArgs& args) {
    if (outputKind() != tools::OutputFormat::xml()) {
        TemplateProcessor::substituteParameter(out, value, args);
        return;
    }
    // The base class writes into a buffer first, because the replacement has to work on encoded
    // text. Done before the encoding, the "&" of "&gt;" would be encoded again.
    std::ostringstream captured;
    {
        // The inner block ends the stream before the buffer is read, so that nothing it may still
        // hold is missed.
        templateProcessor::OutputStream stream(captured, *this);
        TemplateProcessor::substituteParameter(stream, value, args);
    }
    std::string text = captured.str();
    // "a]]>b" becomes "a]]&gt;b". The four characters put in start at at + 2, so at + 5 is their
    // ";" and the search goes on behind the part already handled.
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", at + 5))
        text.replace(at + 2, 1, "&gt;");
    out.writeText(text);
}

// Moves to the next row and returns false when there is none. The position comes from rendered_,
// not from the index argument. A row that cannot be shown throws and so ends the rendering instead
// of being skipped.
bool SearchResultsTemplateProcessor::searchResults(TemplateProcessor& p, int) {
    SearchResultsTemplateProcessor& s = self(p);
    // Checked for each row, so that a long page stops soon after a shutdown begins.
    if (isShuttingDown()) throw RuntimeError(internal::istring(11708));
    // Done before the end checks, so the call that ends the block also leaves the "ITEM-" tokens
    // unset.
    s.resetItem();
    // With a first index of 20 and a maximum of 10, the rows are indexes 20 to 29, and the
    // eleventh call stops at rendered_ == 10. The sum is made in size_t, the type of the list's
    // index.
    const size_t index = static_cast<size_t>(s.firstIndex_) + s.rendered_;
    if (index >= s.results_.getCount()) return false;
    if (s.maxCount_ >= 1 && s.rendered_ >= static_cast<uint32_t>(s.maxCount_)) return false;
    const search::SearchResult& result = s.results_.getResult(index);
    if (!s.db_) throw Exception(internal::istring(11696).format(std::to_string(result.itemId)));
    // The entry of an item already taken stays in the map with a null pointer. A result listed
    // twice in one batch therefore starts no new batch; its second row finds null and is loaded
    // singly below.
    if (!s.loaded_.count(result.itemId)) s.loadFrom(index);
    std::unique_ptr<archive::Item> item;
    // Stays false for an item loaded singly, so loadParts() does nothing for it.
    bool withoutParts = false;
    const auto loaded = s.loaded_.find(result.itemId);
    if (loaded != s.loaded_.end() && loaded->second) {
        item = std::move(loaded->second);
        withoutParts = s.batchWithoutParts_;
    }
    // What the archive does not hold fails as a single load fails.
    if (!item) item = s.db_->loadItem(result.itemId, true);
    // A row whose metadata is damaged loads as none.
    if (!item) throw Exception(archive::internal::istring(13203).format(result.itemId));
    // The parent is taken from the batch if known there, then from the database, and last from the
    // channel id the search result itself carries.
    uint32_t parent = 0;
    const auto known = s.parents_.find(result.itemId);
    if (known != s.parents_.end()) {
        parent = known->second;
    } else if (!s.db_->getParentIdForItem(result.itemId, parent)) {
        parent = static_cast<uint32_t>(result.localChannelId);
    }
    Channel* channel = s.finder_ ? s.finder_->findChannelByLocalChannelId(parent) : nullptr;
    // Reached also when there is no finder at all, so rendering rows needs one.
    if (!channel) throw Exception(internal::istring(11696).format(std::to_string(result.itemId)));
    // The members are set only after every check has passed, so an exception above leaves the
    // processor without a current item.
    s.item_ = std::move(item);
    s.itemWithoutParts_ = withoutParts;
    s.score_ = result.score;
    s.itemCursor_ = std::make_unique<archive::MetadataCursor>(nullptr, &s.item_->getMetadata());
    s.itemChannel_ = channel;
    s.channelInfo(channel);
    ++s.rendered_;
    return true;
}

// The caller has checked that index lies inside the list. The batch ends at 50 rows, at the end of
// the list or at the end of the page, whichever comes first. With 120 results, a first index of 20
// and a maximum of 70, the batches cover 20 to 69 and then 70 to 89.
void SearchResultsTemplateProcessor::loadFrom(size_t index) {
    // The items rendered next, a batch at a time: one by one, each took
    // four statements of the archive.
    constexpr size_t kBatch = 50;
    size_t end = std::min(results_.getCount(), index + kBatch);
    if (maxCount_ >= 1) end = std::min(end, static_cast<size_t>(firstIndex_) + static_cast<uint32_t>(maxCount_));
    archive::ItemIdList ids;
    for (size_t i = index; i < end; ++i) ids.push_back(results_.getResult(i).itemId);
    // One batch is held at a time, so memory does not grow with the length of the list.
    loaded_.clear();
    parents_.clear();
    // The parts are most of what an item's read costs (their texts
    // decompressed), and where the highlights stand in for the texts a
    // page shows none of them.
    batchWithoutParts_ = showsHighlights();
    // The flag is kept for the batch, so each item taken from it later is marked by how it was
    // really read. In this mode one call fills both the items and their parents; the full read
    // needs two.
    if (batchWithoutParts_) {
        db_->loadItemRows(ids, loaded_, parents_);
    } else {
        db_->loadItems(ids, loaded_);
        db_->getParentIdForItems(ids, parents_);
    }
}

// Tests the same format as itemMetadata() does before it looks for highlights, and the two must
// stay in step. A row without a highlight is still served, because itemMetadata() then reads its
// parts.
bool SearchResultsTemplateProcessor::showsHighlights() const {
    return format_.format == archive::kDescriptionExcerpt && (pageHighlights_ || results_.getHighlightedFields());
}

// The flag is true only while item_ is set, so the pointer can be used without a check. It is
// cleared after the read, so several tokens of one row cost one read.
void SearchResultsTemplateProcessor::loadParts() {
    if (!itemWithoutParts_) return;
    db_->loadItemParts(*item_);
    itemWithoutParts_ = false;
}

// Builds a channel's entry at its first row and reuses it for the later ones. The returned
// reference stays valid when other channels are added, since a std::map does not move its
// elements.
internal::SearchResultChannelInfo& SearchResultsTemplateProcessor::channelInfo(Channel* channel) {
    auto found = channelInfo_.find(channel);
    if (found != channelInfo_.end()) return found->second;
    internal::SearchResultChannelInfo& info = channelInfo_[channel];
    const ChannelDisplayInfo display = channel->getConfig().getPreferredDisplayInfo();
    info.display.name = display.displayName;
    info.display.description = display.description;
    info.display.homeUrl = display.homeUrl.toString();
    info.display.imageUrl = display.imageUrl.toString();
    info.display.imageWidth = display.imageWidth;
    info.display.imageHeight = display.imageHeight;
    info.header = channel->getState().getLastFeedInfo();
    // As for the search channel, an empty group stands in for missing feed information, so
    // info.cursor can be used without a null check.
    if (!info.header) info.header = std::make_unique<archive::MetadataGroup>();
    info.cursor = std::make_unique<archive::MetadataCursor>(nullptr, info.header.get());
    if (channel->hasFeedUrl()) info.feedUrl = channel->getFeedUrl().toString();
    return info;
}

// Inside a row the values come from the channel of the current item, outside the rows from the
// search channel. The first word of the arguments names the value wanted.
bool SearchResultsTemplateProcessor::channelMetadata(TemplateProcessor& p, const ParamArgs& args,
                                                     tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (args.words.empty()) return false;
    const std::string_view word = args.words.front();
    if (s.item_ && s.itemChannel_) {
        internal::SearchResultChannelInfo& info = s.channelInfo(s.itemChannel_);
        if (archive::getChannelMetadataTemplateParam(args, &info.display, value, *info.cursor)) return true;
        // A fallback for "url" when the general lookup has no answer; a channel without a feed
        // address leaves it unset.
        if (equalsNoCase(word, "url") && !info.feedUrl.empty()) {
            value = text(info.feedUrl);
            return true;
        }
        // Ends here rather than going on to the search channel, whose values would otherwise
        // appear as those of the item's channel.
        return false;
    }
    if (!s.searchChannel_) return false;
    if (equalsNoCase(word, "url")) {
        std::string url = "http://{%RIVNO-API%}/channels/get?id=" +
                          std::to_string(s.searchChannel_->getLocalChannelId()) + "&token={%RIVNO-API-TOKEN%}";
        s.resolveOwnLocalApiUrl(url);
        value = tools::TextVal(std::move(url), tools::textValHtml);
        return true;
    }
    if (equalsNoCase(word, "name") || equalsNoCase(word, "name!")) {
        // The name is made from the query given to the constructor, not read from the stored feed
        // information.
        value = text(internal::istring(11683).format(s.query_.getQueryString()));
        return true;
    }
    return s.searchChannelCursor_ && archive::getMetadataTemplateParam(args, *s.searchChannelCursor_, value);
}

// Looks for a value in three places: the highlights made for this page, those of the result list,
// and last the item itself. Highlights apply to the name and description in the excerpt format.
bool SearchResultsTemplateProcessor::itemMetadata(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (!s.item_ || !s.itemCursor_ || args.words.empty()) return false;
    const std::string_view word = args.words.front();
    if (s.format_.format == archive::kDescriptionExcerpt) {
        const char* field = nullptr;
        // The template says "name" where the highlights say "title". The forms with "!" are
        // treated alike here, and for other words field stays null, which skips both lookups.
        if (equalsNoCase(word, "name") || equalsNoCase(word, "name!")) field = "title";
        if (equalsNoCase(word, "description") || equalsNoCase(word, "description!")) field = "description";
        std::string highlighted;
        if (field && s.pageHighlights_) {
            // Either the item or the field may be missing here; both cases go on to the highlights
            // of the list.
            const auto found = s.pageHighlights_->find(s.item_->getItemId());
            const std::string* text = found != s.pageHighlights_->end() ? found->second.find(field) : nullptr;
            if (text) {
                value = tools::TextVal(*text, tools::textValHtml);
                return true;
            }
        }
        if (field && s.results_.getHighlightedField(s.item_->getItemId(), field, highlighted)) {
            value = tools::TextVal(std::move(highlighted), tools::textValHtml);
            return true;
        }
    }
    // The item's own values that its parts make no part of.
    if (!equalsNoCase(word, "url") && !equalsNoCase(word, "timestamp") && !equalsNoCase(word, "rivnoId"))
        s.loadParts();
    archive::ExcerptSettings settings;
    settings.defaultFormat = s.format_.format;
    settings.minWords = s.format_.minWords;
    settings.maxWords = s.format_.maxWords;
    archive::getItemTemplateParam(&settings, *s.item_, *s.itemCursor_, args, value);
    return true;
}

bool SearchResultsTemplateProcessor::itemMetadataDump(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (!s.item_) return false;
    // The dump covers the whole item, so parts left out by the batch have to be read first.
    s.loadParts();
    std::ostringstream out;
    s.item_->dump(out, 0, "");
    value = text(out.str());
    return true;
}

bool SearchResultsTemplateProcessor::itemId(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (!s.item_) return false;
    value = text(std::to_string(s.item_->getItemId()));
    return true;
}

bool SearchResultsTemplateProcessor::searchChannelItemId(TemplateProcessor& p, const ParamArgs&,
                                                         tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (!s.item_ || !s.itemChannel_) return false;
    std::string key = s.item_->getExternalItemId();
    // An item without an external id is named by its archive id, so in channel 7 the value is
    // "7:abc" or, for item 1234, "7:1234".
    if (key.empty()) key = std::to_string(s.item_->getItemId());
    value = text(std::to_string(s.itemChannel_->getLocalChannelId()) + ":" + key);
    return true;
}

// A raw 0.123456789 gives "0.123457". As a percentage 0.456 gives "46%", 1.2 is cut to "100%" and
// the -1 of resetItem() gives "0%".
std::string SearchResultsTemplateProcessor::formatScore(float score, bool raw) {
    if (raw) {
        // As a stream writes a float (six significant digits, "%g"),
        // without a stream's construction for each row of a page.
        char text[32];
        // Six significant digits with sign and exponent fit well within 32 characters. to_chars
        // writes no terminating null, so the end pointer sets the length.
        const auto end = std::to_chars(text, text + sizeof text, score, std::chars_format::general, 6).ptr;
        return std::string(text, end);
    }
    // A score below 0 (none) shows as 0%.
    long percent = std::lround(static_cast<double>(score) * 100.0);
    if (percent > 100) percent = 100;
    if (percent < 0) percent = 0;
    return std::to_string(percent) + "%";
}

bool SearchResultsTemplateProcessor::itemScore(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (!s.item_) return false;
    value = text(formatScore(s.score_, args.hasFlag("raw")));
    return true;
}

bool SearchResultsTemplateProcessor::isLocalClient(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    value = text(self(p).remoteClient_ ? "0" : "1");
    return true;
}

bool SearchResultsTemplateProcessor::isRemoteClient(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    value = text(self(p).remoteClient_ ? "1" : "0");
    return true;
}

// Remote clients are sent to the channel's content, local ones to the command that opens it. For a
// local client, channel 7 and no token, the path is "/channels/open?id=7&silent=1".
bool SearchResultsTemplateProcessor::openChannelUrl(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (!s.itemChannel_) return false;
    std::string url = "http://{%RIVNO-API%}";
    url += s.remoteClient_ ? "/channels/get" : "/channels/open";
    url += "?id=" + std::to_string(s.itemChannel_->getLocalChannelId());
    if (!s.remoteClient_) url += "&silent=1";
    // Read once into a copy, so the test for empty and the text appended see the same token even
    // if another thread sets a new one.
    const std::string token = getApiToken();
    if (!token.empty()) url += "&token=" + token;
    s.resolveOwnLocalApiUrl(url);
    value = text(url);
    return true;
}

// A remote client gets the item's own address, a local one an address of the local API that opens
// the item by its id.
bool SearchResultsTemplateProcessor::openItemUrl(TemplateProcessor& p, const ParamArgs&, tools::TextVal& value) {
    SearchResultsTemplateProcessor& s = self(p);
    if (!s.item_) return false;
    if (s.remoteClient_) {
        value = text(s.item_->getUrl());
        return true;
    }
    // searchResults() sets item and channel together, so 0 is just a fallback.
    const uint32_t lci = s.itemChannel_ ? s.itemChannel_->getLocalChannelId() : 0;
    std::string url = "http://{%RIVNO-API%}/feedItems/open?id=" + std::to_string(s.item_->getItemId()) +
                      "&lci=" + std::to_string(lci) + "&token={%RIVNO-API-TOKEN%}&silent=1";
    s.resolveOwnLocalApiUrl(url);
    value = text(url);
    return true;
}

}  // namespace channels
