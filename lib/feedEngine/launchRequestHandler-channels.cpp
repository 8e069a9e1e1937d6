// The channel calls of the local HTTP interface: lists, statistics and
// errors of the selected channels, opening their windows, the summary page
// of one channel with its deferred item contents, the last feed fetched,
// subscribing, importing, clean-up candidates, and suspending or resuming
// updates.
//
// A channel selected under the channel manager's lock stays usable after
// the lock is released: deleting a channel only retires it, and retired
// channels live until the manager stops. A call that finds its channel
// deleted meanwhile answers as for an unknown channel.

#include "archive/databaseConn.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/asyncItemContent.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelSummary.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/listChannelsTemplateProcessor.h"
#include "misc/threadSafety.h"
#include "net/asyncHttp.h"
#include "net/url.h"
#include "tools/fileSystem.h"
#include "users/userProfile.h"

#include <atomic>
#include <mutex>

namespace feedEngine {

namespace {

using internal::equalsNoCase;
using internal::istring;
using internal::startsWithNoCase;

// Handles the channel requests of the HTTP interface. A handler reads its arguments through the
// LaunchRequestHandler getters, selects channels under the channel manager's shared lock or passes
// the work to the user interface, and most replies come from a template processor through
// renderResponse. Failures leave as an Exception with a numbered message, while calls on several
// channels can report a status for each one. channelsGetCall and channelsGetItemCall form a pair:
// the first may send a page without item bodies and start a request for them, and the second hands
// out the bodies by that request's id until a call with item id 0 frees it.
struct NamedValue {
    const char* name;
    int32_t value;
};
// The value -1 is a marker and no mode: channelsGetCall replaces it with the application default
// before the mode is used. The entry with the null name ends the table for findNamed, so it has to
// stay last.
const NamedValue kItemsModes[] = {{"Default", -1}, {"All", 0}, {"Unread", 1}, {"New", 2}, {nullptr, 0}};
// Works like kItemsModes: -1 is swapped for the application's default format, and the null name
// closes the table.
const NamedValue kDescriptionFormats[] = {{"Default", -1},  {"Full", 0}, {"Excerpt", 1},
                                          {"PlainText", 2}, {"None", 3}, {nullptr, 0}};

// Walks the table up to its null name, ignoring case. With kDescriptionFormats, "excerpt" sets out
// to 1 and returns true. An unknown name returns false and leaves out as it was, so callers must
// test the result before they use the value.
bool findNamed(const NamedValue* table, const std::string& name, int32_t& out) {
    for (const NamedValue* n = table; n->name; ++n)
        if (equalsNoCase(n->name, name)) {
            out = n->value;
            return true;
        }
    return false;
}

// Throws when the engine has no manager, so callers can use the reference without a test. No lock
// is taken here; whoever walks the channels has to take getChannelsLock first.
channels::ChannelManager& channelManager() {
    channels::ChannelManager* manager = FeedEngine::instance().getChannelManager();
    if (!manager) throw Exception(istring(12791));
    return *manager;
}

// A missing user profile and an archive that can't be had for its path end in the same exception,
// so callers receive a usable reference or none at all.
archive2::ArchiveDb& callerArchive() {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    archive2::ArchiveDb* archive = profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
    if (!archive) throw Exception(istring(12791));
    return *archive;
}

// The one channel of channels/get and channels/getLastFeed.
channels::Channel& selectOneChannel(const ApiArgMap& args) {
    ChannelSelectionArgs selection;
    LaunchRequestHandler::getStringListArg(args, "id", selection.ids);
    LaunchRequestHandler::getStringListArg(args, "name", selection.names, "n");
    LaunchRequestHandler::getStringListArg(args, "filter", selection.filters);
    LaunchRequestHandler::getBoolArg(args, "regex", selection.regex, "re");
    std::vector<channels::Channel*> selected;
    {
        // The inner block limits the shared lock to the selection. Whatever the caller does with
        // the channel afterwards, such as loading items or reading a file, runs without holding up
        // threads that need the lock exclusively.
        channels::ChannelManager& manager = channelManager();
        CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
        internal::selectChannels(selection.names, {}, selection.ids, selection.filters, selection.regex, {}, false,
                                 false, selected);
    }
    // No match and several matches are separate errors. A filter that fits two channels is
    // refused, because taking the first would silently answer for a channel the caller may not
    // have meant.
    if (selected.empty()) throw Exception(istring(12749));
    if (selected.size() > 1) throw Exception(istring(12764));
    return *selected.front();
}

// The answer holds only for the moment of the test, since no lock keeps the channel from being
// deleted right after. That is why channelsGetCall asks again once its items are loaded.
void throwIfDeleted(channels::Channel& channel) {
    if (channel.isDeleted()) throw Exception(istring(12795).format(channel.getLocalChannelId()));
}

// Addresses that calls hand to the user interface to subscribe to or
// import from: web addresses only, so that a request cannot make a local
// file or a script address into a channel.
net::Url webUrl(const std::string& text) {
    // The scheme is tested on the raw text before net::Url sees it, and in any case: "HTTPS:"
    // followed by two slashes passes, while "file:" throws.
    if (!startsWithNoCase(text, "http://") && !startsWithNoCase(text, "https://") && !startsWithNoCase(text, "feed:"))
        throw Exception(istring(12738).format("url"));
    return net::Url(text, true);
}

// An empty value counts as missing, so "url=" fails just as a request without url does. The
// message names the long form even if the caller used the alias.
std::string requiredArg(const ApiArgMap& args, const char* name, const char* alias) {
    std::string value;
    if (!LaunchRequestHandler::getArg(args, name, value, alias) || value.empty())
        throw Exception(istring(12762).format(name));
    return value;
}

// Tests the text after each "{%" for INCLUDE% in any case, then searches on two characters
// further. In "{%x {%include%" the opener at 0 fails and the one at 4 matches. A text that ends in
// "{%" is no problem: the view's substr then starts at the end and yields an empty view.
bool containsIncludeToken(const std::string& text) {
    for (size_t at = text.find("{%"); at != std::string::npos; at = text.find("{%", at + 2))
        if (startsWithNoCase(std::string_view(text).substr(at + 2), "INCLUDE%")) return true;
    return false;
}

// Whether a web address's host is this computer by the client's rule
// (localhost, 127.0.0.0/8, ::1, ...); an address that does not parse goes
// to the proxy, which refuses it.
bool namesThisComputer(const std::string& url) {
    // Catching the parse error here keeps one malformed image address in an item from failing the
    // whole item for routeImagesThroughProxy.
    try {
        return net::internal::checkLoopback(net::Url(url).hostName());
    } catch (const std::exception&) {
        return false;
    }
}

// Guards the one registrar that registrarSlot holds. The slot is a static inside a function, so it
// is built on first use and does not depend on the order in which other static objects are set up.
std::mutex registrarMutex;
internal::ImageUrlRegistrar& registrarSlot() {
    static internal::ImageUrlRegistrar registrar;
    return registrar;
}

}  // namespace

namespace internal {

// Setting an empty registrar turns the rewriting off, as routeImagesThroughProxy then returns its
// input. A request that has already copied the former registrar goes on calling it, so whatever
// that one refers to must outlive such requests.
void setImageUrlRegistrar(ImageUrlRegistrar registrar) {
    std::lock_guard<std::mutex> guard(registrarMutex);
    registrarSlot() = std::move(registrar);
}

// Makes one pass over the HTML and adds an attribute to image tags whose address the registrar
// accepts. The src value itself is left alone: for id 7, rivnoid="7" with a space on either side
// is inserted right after the closing quote of src. All other text is carried over unchanged.
std::string routeImagesThroughProxy(const std::string& html, const ImageUrlRegistrar& registrar) {
    if (!registrar) return html;
    std::string out;
    out.reserve(html.size() + 64);
    // Two positions run through the text: copied is the end of what is already in out, and at is
    // where the search goes on. Skipped tags move only at, so their text is still picked up by the
    // next append.
    size_t copied = 0;
    size_t at = 0;
    const std::string_view text(html);
    // The bound i + 5 leaves room for "<" and the four characters of "img " after it. The lambda
    // returns npos when no further tag exists, which ends the loop.
    while ((at = [&] {
               for (size_t i = at; i + 5 <= text.size(); ++i)
                   if (text[i] == '<' && startsWithNoCase(text.substr(i + 1), "img ")) return i;
               return std::string::npos;
           }()) != std::string::npos) {
        // The tag's src value, quoted, before the tag ends.
        const size_t tagEnd = text.find('>', at);
        const size_t limit = tagEnd == std::string::npos ? text.size() : tagEnd;
        size_t src = std::string::npos;
        // Starts behind the five characters of the tag's opening. "src=" and its quote are five
        // characters as well, so i + 5 <= limit keeps text[i + 4] inside the tag. An unquoted
        // value does not match, and the tag is then left as it is.
        for (size_t i = at + 5; i + 5 <= limit; ++i)
            if (startsWithNoCase(text.substr(i), "src=") && (text[i + 4] == '"' || text[i + 4] == '\'')) {
                src = i;
                break;
            }
        if (src == std::string::npos) {
            at += 5;
            continue;
        }
        const char quote = text[src + 4];
        const size_t valueStart = src + 5;
        const size_t valueEnd = text.find(quote, valueStart);
        // Without a closing quote the end of the value is unknown. The loop stops, and the append
        // after it copies the rest of the text untouched.
        if (valueEnd == std::string::npos) break;
        const std::string value(text.substr(valueStart, valueEnd - valueStart));
        // Must move before the tests below: each of their continue statements would otherwise find
        // the same tag again and the loop would not end.
        at = valueEnd + 1;
        // Local addresses are served as they are (the proxy fetches nothing
        // from this computer); only web addresses go through the proxy,
        // whatever case their scheme is written in.
        if (!startsWithNoCase(value, "http://") && !startsWithNoCase(value, "https://")) continue;
        if (namesThisComputer(value)) continue;
        const int64_t id = registrar(value);
        // An id of zero or less means that the registrar gave the address no number, so the tag
        // stays as it came.
        if (id <= 0) continue;
        // Copies everything since the last insertion up to and including the closing quote, which
        // places the new attribute directly behind the src value.
        out.append(html, copied, at - copied);
        out += " rivnoid=\"" + std::to_string(id) + "\" ";
        copied = at;
    }
    // Adds what follows the last insertion. If no tag was changed, copied is still 0 and the whole
    // input is returned.
    out.append(html, copied, std::string::npos);
    return out;
}

}  // namespace internal

void LaunchRequestHandler::channelsListCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                            const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    ChannelSelectionArgs selection;
    getChannelSelectionArgs(args, selection);
    bool verbose = false;
    getBoolArg(args, "verbose", verbose, "v");
    channels::ChannelManager& manager = channelManager();
    // The processor is given selection arguments and no channels, so the lock is taken before it
    // is built and kept until the response is rendered. Channels can't be changed under the
    // exclusive lock while the list is being written.
    CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
    internal::ListChannelsTemplateProcessor processor(selection, verbose);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::channelsStatsCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                             const std::string& responseTemplate, std::string& content,
                                             std::string& contentType) {
    ChannelSelectionArgs selection;
    getChannelSelectionArgs(args, selection);
    channels::ChannelManager& manager = channelManager();
    // Declared before the processor and so released after the processor is destroyed. Swapping the
    // two would let the processor outlive the lock.
    CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
    internal::ChannelStatsTemplateProcessor processor(selection);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::channelsErrorsCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                              const std::string& responseTemplate, std::string& content,
                                              std::string& contentType) {
    ChannelSelectionArgs selection;
    getChannelSelectionArgs(args, selection);
    channels::ChannelManager& manager = channelManager();
    // Covers both the building of the processor and the rendering, as in channelsListCall.
    CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
    internal::GetChannelErrorsTemplateProcessor processor(selection);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::channelsOpenCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                            const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    ChannelSelectionArgs selection;
    getChannelSelectionArgs(args, selection);
    std::vector<channels::Channel*> selected;
    {
        channels::ChannelManager& manager = channelManager();
        CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
        // Only the selection runs under the lock. The windows are opened after its release, so the
        // user interface is not called while this thread holds the channels, and each channel has
        // to be tested for deletion again in the loop.
        internal::selectChannels(selection, false, selected);
    }
    IUiCallback* ui = FeedEngine::instance().getUiCallback(false);
    internal::ChannelsStatusTemplateProcessor processor;
    // Each selected channel gets its own status, so a deleted one does not keep the others from
    // being opened. A shutdown, in contrast, ends the whole call by exception and no status list
    // is sent.
    for (channels::Channel* channel : selected) {
        internal::throwIfShuttingDown();
        std::string status = "OK";
        if (channel->isDeleted())
            status = istring(12795).format(channel->getLocalChannelId());
        else
            ui->openChannel(status, channel->getLocalChannelId());
        processor.addChannelStatus(channel, status);
    }
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

// Settles the display options first, then loads and orders the items, and renders the page last.
// With async set, the page carries the id of a pending request, and the item bodies are fetched
// later through channelsGetItemCall.
void LaunchRequestHandler::channelsGetCall(const std::string&, const ApiArgMap& args, const char* data, size_t length,
                                           const std::string&, std::string& content, std::string& contentType) {
    FeedEngine& engine = FeedEngine::instance();
    channels::Channel& channel = selectOneChannel(args);
    throwIfDeleted(channel);
    const channels::ChannelSettings& settings = channel.getSettings();

    int32_t mode = -2;
    std::string text;
    // An argument that names a known mode wins over the channel's own setting. "unread" gives 1,
    // "default" gives -1 and then the application default, and an unknown name falls into the else
    // branch as if the argument were absent. Both branches assign mode, so the initial -2 never
    // reaches the loader.
    if (getArg(args, "showFeedItemsMode", text, "sfim") && findNamed(kItemsModes, text, mode)) {
        if (mode == -1) mode = channels::ChannelSettings::getDefaultShowFeedItemsMode();
    } else {
        mode = settings.getShowFeedItemsMode(true);
    }
    int32_t format = -2;
    // Follows the same three steps as the mode: a known name, the application default for -1, and
    // otherwise the channel's setting.
    if (getArg(args, "feedItemDescriptionFormat", text, "fidf") && findNamed(kDescriptionFormats, text, format)) {
        if (format == -1) format = channels::ChannelSettings::getDefaultFeedItemDescriptionFormat();
    } else {
        format = settings.getFeedItemDescriptionFormat(true);
    }
    int32_t window = 0;
    if (getIntArg(args, "showFeedItemsWindow", window, "sfiw")) {
        // Zero asks for the application default, while a missing argument selects the channel's
        // own window.
        if (window == 0) window = channels::ChannelSettings::getDefaultShowFeedItemsWindow();
    } else {
        window = settings.getShowFeedItemsWindow(true);
    }
    bool async = false;
    // With this check enabled the async argument is not even read, and the page is rendered with
    // its bodies in place.
    if (!engine.isWineCheckEnabled("AsyncItemContent")) getBoolArg(args, "async", async);

    std::string customTemplate;
    if (data && length > 0) customTemplate.assign(data, length);
    // A template of the caller's own can't be combined with deferred bodies. Refusing here, ahead
    // of the loading below, costs no archive access.
    if (!customTemplate.empty() && async) throw Exception(istring(12803));
    // A page template from a request renders with the program's own page
    // rights: it must not read files.
    if (containsIncludeToken(customTemplate)) throw Exception(istring(12738).format("template"));

    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(channel);
    IUiCallback* ui = engine.getUiCallback(true);
    ItemIdSet newItems;
    // The item set of an open channel window takes precedence; the saved set serves when there is
    // no user interface or it has no answer. The copy is made before the clearing at the end of
    // this call, so the page can still show these items as new.
    if (!ui || !ui->getChannelWindowNewItems(&channel, newItems)) newItems = desktop.getNewFeedItems();

    auto items = std::make_unique<archive::ItemList>(true);
    archive2::ArchiveDb& archive = callerArchive();
    uint32_t itemId = 0;
    int32_t count = 0;
    // A single item named by iid bypasses the mode, window and maxItems filters. If the archive
    // does not have it, the page is rendered with an empty list and a count of 0.
    if (getUnsignedArg(args, "iid", itemId)) {
        if (std::unique_ptr<archive::Item> item = archive.loadItem(itemId, false)) items->add(std::move(item));
        count = static_cast<int32_t>(items->size());
    } else {
        uint32_t target = 0;
        getUnsignedArg(args, "tid", target);
        int32_t maxItems = 0;
        getIntArg(args, "maxItems", maxItems, "mi");
        shared::loadFeedItemsForDisplay(desktop, archive, mode, window, maxItems, target, &newItems,
                                        engine.getShutdownEvent(), *items, count);
    }
    if (ui) {
        ItemIdList order;
        // The order on screen is used only if it is at least as long as the loaded list. With 10
        // items loaded, an order of 12 sorts them, whereas one of 8 would leave some without a
        // place, so the loader's order is kept.
        if (ui->getDisplayedFeedItems(&channel, order) && order.size() >= items->size()) items->sortByIdList(order);
    }
    // Loading can take long enough for the channel to be deleted in the meantime, so the test is
    // made again before the page is built.
    throwIfDeleted(channel);

    // Has to be copied before the async branch moves the list away, as items is null from then on.
    // The request stores the address of this vector, which therefore must live until the page has
    // been generated.
    const std::vector<archive::Item*> pageItems = items->items();
    channels::ChannelSummaryRequest request;
    request.items = &pageItems;
    request.descriptionFormat = format;
    request.totalCount = count;
    request.templateText = customTemplate;
    std::map<uint32_t, rss::AsyncItemBody> deferred;
    channels::internal::AsyncItemContentRequestPtr pending;
    if (async) {
        pending = channels::createAsyncItemContentRequest(&channel, mode, format, window, std::move(items), count,
                                                          nullptr, std::make_unique<channels::AsyncItemTemplates>());
        request.extraParams["ASYNC-ITEM_CONTENT-REQID"] =
            tools::TextVal(std::to_string(pending->getId()), tools::textValText);
        request.asyncItemBodies = &deferred;
    }
    content = channels::generateChannelSummaryPage(channel, std::move(request), &newItems);
    if (pending) {
        // Generating the page fills deferred. The templates are handed over by item id before the
        // request starts, so that its work does not begin without them. If generating throws, the
        // request is not started.
        for (const auto& [id, body] : deferred) pending->itemTemplates()[id] = body.includeFile;
        channels::startAsyncItemContentRequest(pending);
    }
    // Clearing saves the channel's settings: a page with nothing new to
    // clear writes nothing.
    if (!engine.debugBool("DisableClearNewFeedItemsOnChannelSummaryApiCall", false) &&
        (!desktop.getNewFeedItems().empty() || desktop.hasNewContent()))
        desktop.clearNewFeedItems(false);
    contentType = "text/html";
}

// Serves one deferred body of a page made by channelsGetCall. Item id 0 is no item: it tells the
// engine that the page is done with the request, which is freed, and the call returns without
// setting any content.
void LaunchRequestHandler::channelsGetItemCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                               const std::string&, std::string& content, std::string& contentType) {
    uint32_t requestId = 0, itemId = 0;
    if (!getUnsignedArg(args, "req", requestId)) throw Exception(istring(12762).format("req"));
    if (!getUnsignedArg(args, "id", itemId)) throw Exception(istring(12762).format("id"));
    // Request ids are signed further on. 2147483647 still passes, but 2147483648 would turn
    // negative in the cast and is refused.
    if (requestId > static_cast<uint32_t>(INT32_MAX)) throw Exception(istring(12738).format("req"));
    if (itemId == 0) {
        channels::freeAsyncItemContentRequest(static_cast<int32_t>(requestId));
        return;
    }
    contentType = "text/html";
    std::string html;
    // A failure becomes the content in place of the item's body, so the page can show the reason
    // where the item belongs. The content type is set beforehand and covers both outcomes.
    try {
        html = channels::getAsyncItemContent(static_cast<int32_t>(requestId), itemId);
    } catch (const std::exception& e) {
        content = istring(12800).format(e.what());
        return;
    }
    internal::ImageUrlRegistrar registrar;
    {
        // The registrar is copied under the mutex and called without it, so registering many
        // images does not block setImageUrlRegistrar or other requests.
        std::lock_guard<std::mutex> guard(registrarMutex);
        registrar = registrarSlot();
    }
    content = internal::routeImagesThroughProxy(html, registrar);
}

void LaunchRequestHandler::channelsGetLastFeedCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                                   const std::string&, std::string& content, std::string& contentType) {
    channels::Channel& channel = selectOneChannel(args);
    throwIfDeleted(channel);
    // Sends the stored file as it is, without a response template.
    tools::readFile(content, channel.getXmlFilename(), "channel feed");
    contentType = "text/xml";
}

void LaunchRequestHandler::channelsSubscribeCall(const std::string& apiName, const ApiArgMap& args, const char*, size_t,
                                                 const std::string& responseTemplate, std::string& content,
                                                 std::string& contentType) {
    const net::Url url = webUrl(requiredArg(args, "url", "u"));
    // The address is checked before the user interface is called. Nothing from the wizard goes
    // into the reply, so the reply does not tell whether a channel was added.
    FeedEngine::instance().getUiCallback(false)->startNewChannelWizard(0, 0, url);
    internal::GenericHttpApiTemplateProcessor processor(std::string(), apiName);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::channelsImportCall(const std::string& apiName, const ApiArgMap& args, const char*, size_t,
                                              const std::string& responseTemplate, std::string& content,
                                              std::string& contentType) {
    const std::string text = requiredArg(args, "url", "u");
    std::string type = "opml";
    getArg(args, "type", type, "t");
    // The type is tested between the missing and the malformed address: a request with both a
    // wrong type and a wrong scheme gets the error for the type.
    if (!equalsNoCase(type, "opml")) throw Exception(istring(12763).format(type));
    const net::Url url = webUrl(text);
    FeedEngine::instance().getUiCallback(false)->startOpmlDialog(url);
    internal::GenericHttpApiTemplateProcessor processor(std::string(), apiName);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::channelsCleanupCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                               const std::string& responseTemplate, std::string& content,
                                               std::string& contentType) {
    bool expired = false, error = false, allowDups = true;
    int32_t dormant = 0;
    getBoolArg(args, "expired", expired, "x");
    getBoolArg(args, "error", error, "e");
    getIntArg(args, "dormant", dormant, "d");
    getBoolArg(args, "allowDups", allowDups, "dup");
    // A request without criteria searches for all three, with 30 as the dormant limit. A dormant
    // value of -5 alone counts as no criterion and also ends up here, while expired alone leaves
    // dormant at 0 and searches for expired channels only.
    if (!expired && !error && dormant <= 0) {
        expired = error = true;
        dormant = 30;
    }
    std::set<channels::Channel*> expiredSet, errorSet, dormantSet;
    channels::ChannelManager& manager = channelManager();
    CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
    // A null set means that the criterion was not asked for, an empty one that it was asked for
    // and nothing was found. The processor below gets the same distinction.
    FeedEngine::instance().findCleanupCandidates(expired ? &expiredSet : nullptr, error ? &errorSet : nullptr, dormant,
                                                 dormant > 0 ? &dormantSet : nullptr, allowDups);
    internal::CleanupChannelCandidatesTemplateProcessor processor(
        dormant > 0 ? &dormantSet : nullptr, expired ? &expiredSet : nullptr, error ? &errorSet : nullptr);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::channelsSuspendUpdatesCall(const std::string& apiName, const ApiArgMap& args, const char*,
                                                      size_t, const std::string& responseTemplate, std::string& content,
                                                      std::string& contentType) {
    int32_t timeout = 5;
    bool resumeOnFail = false;
    getIntArg(args, "timeout", timeout, "t");
    getBoolArg(args, "resumeOnFail", resumeOnFail, "rof");
    // A negative timeout is treated as 0.
    if (timeout < 0) timeout = 0;
    // A failed suspend has to reach the caller as an error, since an ordinary reply would suggest
    // that updates have stopped.
    if (!channelManager().suspend(timeout, resumeOnFail)) throw Exception(istring(12805));
    internal::GenericHttpApiTemplateProcessor processor(std::string(), apiName);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::channelsResumeUpdatesCall(const std::string& apiName, const ApiArgMap& args, const char*,
                                                     size_t, const std::string& responseTemplate, std::string& content,
                                                     std::string& contentType) {
    // Takes no arguments of its own, and the reply does not say whether updates had been suspended
    // before.
    channelManager().resume();
    internal::GenericHttpApiTemplateProcessor processor(std::string(), apiName);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

}  // namespace feedEngine
