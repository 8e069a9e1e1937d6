/*
 * Fills in the templates that answer the channel calls: the full listing, statistics, error logs,
 * per-channel status lines and clean-up candidates. Each processor hands its base class a table of
 * repeat blocks and a table of parameters. A block function steps to item k and sets the current
 * channel or a nested list, and the parameter functions then read from there, so the block has to
 * step before its parameters mean anything. Folders, workpads, hooks and plugin parameters are
 * copied into the nested lists under shared locks, and the values are written from those copies.
 * The clean-up lists work differently, as they are used up while they are walked.
 */
#include "feedEngine/listChannelsTemplateProcessor.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadConfig.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/parameterDefinition.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/searchChannel.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "net/httpAuth.h"
#include "search/query.h"
#include "shared/archivingOptions.h"
#include "shared/channelFolders.h"
#include "shared/workpadOptions.h"
#include "tools/dateTime.h"
#include "users/userProfile.h"

#include <algorithm>

namespace feedEngine::internal {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;
using tools::TextVal;

// The tables are searched by value, so the order of entries is free. The end is marked by the null
// name and not by the 0 beside it, since 0 is also the value of a real entry.
const EnumName kChannelTypes[] = {{0, "standard"}, {1, "plugin"}, {2, "search"}, {0, nullptr}};
const EnumName kParamTypes[] = {{0, "global"}, {1, "instance"}, {0, nullptr}};
const EnumName kSearchWindowTypes[] = {{0, "none"}, {1, "range"}, {2, "recent"}, {0, nullptr}};
const EnumName kItemsModes[] = {{-1, "Default"}, {0, "All"}, {1, "Unread"}, {2, "New"}, {0, nullptr}};
const EnumName kDescriptionFormats[] = {{-1, "Default"},  {0, "Full"}, {1, "Excerpt"},
                                        {2, "PlainText"}, {3, "None"}, {0, nullptr}};

// The cast is not checked, so a table that uses this function may only be given to a processor
// derived from ChannelTemplateProcessorBase. The result is null while no channel is current.
channels::Channel* channelOf(TemplateProcessor& p) {
    return static_cast<ChannelTemplateProcessorBase&>(p).currentChannel();
}

// A name of the table, "???" for another value, whatever format= says.
std::string fixedName(int32_t value, const EnumName* names) {
    // With kItemsModes, value 1 passes the entries -1 and 0 and returns "Unread"; value 7 reaches
    // the null name and falls through to the return below the loop.
    for (const EnumName* n = names; n->name; ++n)
        if (n->value == value) return n->name;
    return "???";
}

// The result is true even for empty text, so a parameter function can return it directly. Empty
// text is a value that happens to be blank, while false means that the parameter has no value at
// all.
bool put(TextVal& v, std::string text) {
    v = HttpApiTemplateProcessor::text(std::move(text));
    return true;
}
// Numbers are written one way only; the helpers for booleans and times below also take the
// parameter's arguments, because their form can depend on them.
bool putNumber(TextVal& v, int64_t n) { return put(v, HttpApiTemplateProcessor::formatNumber(n)); }
bool putBool(TextVal& v, bool b, const ParamArgs& args) {
    return put(v, HttpApiTemplateProcessor::formatBool(b, args));
}
bool putTime(TextVal& v, int64_t t, const ParamArgs& args) {
    return put(v, HttpApiTemplateProcessor::formatTime(t, args));
}

shared::ChannelDesktopSettings& desktopOf(channels::Channel& c) { return channels::getChannelDesktopSettings(c); }

// The kind's number, or -1 for a kind the interface does not name.
int32_t channelType(channels::Channel& c) {
    // The numbers are the values in kChannelTypes and must be changed together with that table.
    // The -1 has no entry there, so callers have to test for it before they look up a name.
    if (dynamic_cast<channels::RssChannel*>(&c)) return 0;
    if (dynamic_cast<channels::PluginChannel*>(&c)) return 1;
    if (dynamic_cast<channels::SearchChannel*>(&c)) return 2;
    return -1;
}

// Null when there is no user profile, so callers have to test the result. The archive is looked up
// anew on each call and nothing is kept here between calls.
archive2::ArchiveDb* callerArchive() {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    return profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
}

// Parameters every channel processor shares. Each has no value without a
// current channel.
#define CHANNEL_PARAM(NAME, BODY)                                                   \
    {                                                                               \
        NAME, [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) -> bool { \
            (void)args;                                                             \
            channels::Channel* c = channelOf(p);                                    \
            if (!c) return false;                                                   \
            BODY                                                                    \
        }                                                                           \
    }

// The P_ macros are entries that more than one table uses, so a change to one shows in several
// answers. The body is a single macro argument: a comma outside parentheses would split it and the
// macro would no longer compile.
#define P_CHANNEL_ID CHANNEL_PARAM("CHANNEL-ID", return putNumber(v, c->getLocalChannelId());)
#define P_CHANNEL_GUID CHANNEL_PARAM("CHANNEL-GUID", return put(v, c->getChannelGuid());)
// The display name is stored in v as it comes and does not pass through put, unlike the id and the
// GUID above.
#define P_CHANNEL_NAME CHANNEL_PARAM("CHANNEL-NAME", v = c->getDisplayName(0, false, -1); return true;)
// A channel of an unnamed kind still gets a value here, an empty one, so the parameter is present
// but blank.
#define P_CHANNEL_TYPE                                                              \
    CHANNEL_PARAM("CHANNEL-TYPE", const int32_t type = channelType(*c); return put( \
                      v, type < 0 ? std::string() : HttpApiTemplateProcessor::formatEnum(type, kChannelTypes, args));)
// The URL is asked for only after hasFeedUrl has agreed; a channel without one gives empty text
// and not a missing value.
#define P_FEED_URL \
    CHANNEL_PARAM("FEED-URL", return put(v, c->hasFeedUrl() ? c->getFeedUrl().toString() : std::string());)
#define P_HOME_URL CHANNEL_PARAM("HOME-URL", return put(v, c->getConfig().getHomeUrl().toString());)
#define P_LAST_UPDATE_TIME CHANNEL_PARAM("LAST-UPDATE-TIME", return putTime(v, c->getState().getLastFetchTime(), args);)
#define P_LAST_SUCCESSFUL_UPDATE_TIME \
    CHANNEL_PARAM("LAST-SUCCESSFUL-UPDATE-TIME", return putTime(v, c->getState().getLastSuccessfulUpdateTime(), args);)
// This time and the expiry time come from the channel's desktop settings, while the two update
// times above come from its state.
#define P_LAST_NEW_FEED_ITEM_TIME \
    CHANNEL_PARAM("LAST-NEW-FEED-ITEM-TIME", return putTime(v, desktopOf(*c).getLastNewItemTime(), args);)
#define P_EXPIRY_TIME CHANNEL_PARAM("EXPIRY-TIME", return putTime(v, desktopOf(*c).getChannelExpiryTime(), args);)
#define P_IS_ERROR_MODE CHANNEL_PARAM("IS-ERROR-MODE", return putBool(v, c->getState().isInErrorMode(), args);)
#define P_ERROR_COUNT CHANNEL_PARAM("ERROR-COUNT", return putNumber(v, c->getState().getNConsecutiveUpdateErrors());)
// The same counter as ERROR-COUNT under a second name. The listing offers both names, the
// statistics only this one, and the error and clean-up answers only the other, so the two bodies
// have to stay alike.
#define P_UPDATE_ERROR_COUNT \
    CHANNEL_PARAM("UPDATE-ERROR-COUNT", return putNumber(v, c->getState().getNConsecutiveUpdateErrors());)

// Unchecked cast: the entries and blocks that go through it belong in kListParams and kListBlocks
// alone, which only ListChannelsTemplateProcessor uses.
ListChannelsTemplateProcessor& listOf(TemplateProcessor& p) { return static_cast<ListChannelsTemplateProcessor&>(p); }

// The parameters of the nested lists: the front of each working list.
#define LIST_PARAM(NAME, LIST, EXPR)                                                \
    {                                                                               \
        NAME, [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) -> bool { \
            (void)args;                                                             \
            const auto* e = listOf(p).LIST.current();                               \
            if (!channelOf(p) || !e) return false;                                  \
            return put(v, EXPR);                                                    \
        }                                                                           \
    }

// A preferred size above 0 wins over the size the feed states. With a preferred width of 0 and a
// feed width of 88 the result is "88"; with a preferred width of 120 it is "120". If neither is at
// least 1 the result is empty, and IMAGE-WIDTH or IMAGE-HEIGHT then has no value.
std::string imageSize(channels::Channel& c, bool width) {
    const channels::ChannelConfig& config = c.getConfig();
    // Width and height are decided separately, so one can come from the preferred size and the
    // other from the feed.
    const int32_t preferred =
        width ? config.getPreferredDisplayInfo().imageWidth : config.getPreferredDisplayInfo().imageHeight;
    const channels::ChannelDisplayInfo feed = config.getFeedDisplayInfo();
    const int32_t value = preferred > 0 ? preferred : (width ? feed.imageWidth : feed.imageHeight);
    return value < 1 ? std::string() : std::to_string(value);
}

// The query is copied into the caller's storage and the result points there, so it is valid only
// as long as that storage. Null means that the channel is not a search channel.
const search::Query* queryOf(channels::Channel& c, search::Query& storage) {
    auto* s = dynamic_cast<channels::SearchChannel*>(&c);
    if (!s) return nullptr;
    storage = s->getSearchConfig().getQuery();
    return &storage;
}

// The expression can use q and args. On a channel that is not a search channel the entry returns
// before the expression is evaluated, so q is never null inside it.
#define SEARCH_PARAM(NAME, EXPR)                                                                                    \
    CHANNEL_PARAM(NAME, search::Query storage; const search::Query* q = queryOf(*c, storage); if (!q) return false; \
                  return put(v, EXPR);)

// Some settings have special values that are written as words: 0 days of offline content is
// "linked", and an archive time of -1 is "default" and of -2 "unlimited", while 30 is simply "30".
// OFFLINE-CONTENT-IMAGES is inverted: it is true while the lowest download flag is clear.
// AUTH-ACCOUNT-NAME is blank without authentication, but has no value when the authentication is
// of another kind than basic.
const templateProcessor::BuiltinParam kListParams[] = {
    P_CHANNEL_ID,
    P_CHANNEL_GUID,
    P_CHANNEL_NAME,
    CHANNEL_PARAM("CHANNEL-DESCRIPTION", v = c->getConfig().getDescription(); return true;),
    P_CHANNEL_TYPE,
    P_FEED_URL,
    P_HOME_URL,
    CHANNEL_PARAM("IMAGE-URL", return put(v, c->getConfig().getImageUrl().toString());),
    CHANNEL_PARAM("IMAGE-WIDTH", const std::string s = imageSize(*c, true); if (s.empty()) return false;
                  return put(v, s);),
    CHANNEL_PARAM("IMAGE-HEIGHT", const std::string s = imageSize(*c, false); if (s.empty()) return false;
                  return put(v, s);),
    CHANNEL_PARAM("CONFIG-FILENAME", return put(v, c->getChannelFilename().str());),
    CHANNEL_PARAM("LAST-FEED-FILENAME", return put(v, c->getXmlFilename().str());),
    CHANNEL_PARAM("AUTO-UPDATE-ENABLED", return putBool(v, c->getSettings().isAutoUpdateEnabled(), args);),
    CHANNEL_PARAM("AUTO-UPDATE-INTERVAL", return putNumber(v, c->getSettings().getAutoUpdateInterval());),
    CHANNEL_PARAM("AUTO-UPDATE-INTERVAL-FORMATTED",
                  return put(v, tools::formatElapsedTime(c->getSettings().getAutoUpdateInterval(), false));),
    P_LAST_UPDATE_TIME,
    P_LAST_SUCCESSFUL_UPDATE_TIME,
    P_LAST_NEW_FEED_ITEM_TIME,
    P_EXPIRY_TIME,
    P_IS_ERROR_MODE,
    CHANNEL_PARAM("NEW-FEED-ITEM-COUNT",
                  return putNumber(v, static_cast<int64_t>(desktopOf(*c).getNewFeedItems().size()));),
    CHANNEL_PARAM("UNREAD-FEED-ITEM-COUNT", return putNumber(v, desktopOf(*c).getUnviewedFeedItemCount(false));),
    P_ERROR_COUNT,
    P_UPDATE_ERROR_COUNT,
    CHANNEL_PARAM("CHANNEL-SUMMARY-TEMPLATE-FILENAME",
                  return put(v, c->getSettings().getChannelSummaryTemplateFilename().str());),
    CHANNEL_PARAM("COMPACT-CHANNEL-SUMMARY", return putBool(v, c->getSettings().getShowCompactChannelSummary(), args);),
    CHANNEL_PARAM("CHANNEL-SUMMARY-FEED-ITEMS",
                  return put(v, fixedName(c->getSettings().getShowFeedItemsMode(false), kItemsModes));),
    CHANNEL_PARAM("CHANNEL-SUMMARY-WINDOW", return putNumber(v, c->getSettings().getShowFeedItemsWindow(false));),
    CHANNEL_PARAM("CHANNEL-SUMMARY-FORMAT",
                  return put(v, fixedName(c->getSettings().getFeedItemDescriptionFormat(false), kDescriptionFormats));),
    CHANNEL_PARAM("OFFLINE-CONTENT", return putBool(v, c->getSettings().isOfflineFeedItemsEnabled(), args);),
    CHANNEL_PARAM("OFFLINE-CONTENT-KEEPFOR", const int32_t days = c->getSettings().getKeepOfflineFeedItemsInterval();
                  return put(v, days == 0 ? std::string("linked") : std::to_string(days));),
    CHANNEL_PARAM("OFFLINE-CONTENT-IMAGES",
                  return putBool(v, (c->getSettings().getOfflineFeedItemDownloadFlags() & 1u) == 0, args);),
    CHANNEL_PARAM("ARCHIVE-CONTENT-INTERVAL", const int32_t t = c->getSettings().getArchiveTime(false);
                  return put(v, t == -1   ? std::string("default")
                                : t == -2 ? std::string("unlimited")
                                          : std::to_string(t));),
    CHANNEL_PARAM(
        "DEFAULT-ARCHIVE-CONTENT-INTERVAL", shared::ArchivingOptions* o = FeedEngine::instance().getArchivingOptions();
        return putNumber(v, o ? o->getDefaultArchiveTime() : channels::ChannelSettings::getDefaultArchiveTime());),
    CHANNEL_PARAM("EXCLUDE-FROM-SEARCH", return putBool(v, c->getSettings().isExcludedFromSearch(), args);),
    CHANNEL_PARAM("TRACK-REVISED-ITEMS", return putBool(v, c->getSettings().getTrackRevisedItems(), args);),
    CHANNEL_PARAM("SHOW-REVISED-ITEMS-SEPARATELY", const channels::ChannelSettings& s = c->getSettings();
                  return putBool(v, s.getTrackRevisedItems() && s.getStrictItemUniqueness(), args);),
    CHANNEL_PARAM("ENCLOSURES-ENABLED", return putBool(v, c->getSettings().isAutoDownloadEnabled(), args);),
    CHANNEL_PARAM("ENCLOSURES-SAVEDIR", return put(v, c->getSettings().getAutoDownloadSaveDir().str());),
    CHANNEL_PARAM(
        "ENCLOSURES-FILE-TYPES", channels::ChannelSettings& s = c->getSettings(); std::vector<std::string> types; {
            // The lock covers only the copying of the list; the joining works on the copy after
            // the inner block has released it.
            CThreadSafetyExSharedLock guard(&s.getLock());
            types = s.getAutoDownloadFileTypes();
        } return put(v, HttpApiTemplateProcessor::joinList(types, " , "));),
    CHANNEL_PARAM("ENCLOSURES-KEEPFOR", return putNumber(v, c->getSettings().getAutoDownloadKeepForInterval());),
    LIST_PARAM("CHANNEL-FOLDER-ID", folders, e->first),
    LIST_PARAM("CHANNEL-FOLDER-NAME", folders, e->second),
    CHANNEL_PARAM("AUTH-ACCOUNT-NAME", const std::unique_ptr<net::HttpAuth> auth = c->getConfig().getAuthDetails();
                  if (!auth) return put(v, std::string());
                  const auto* basic = dynamic_cast<const net::HttpBasicAuth*>(auth.get()); if (!basic) return false;
                  return put(v, basic->userName());),
    CHANNEL_PARAM("SOAP-REQUEST-FILENAME", return put(v, c->getConfig().getSoapRequestFilename().str());),
    LIST_PARAM("XSLT-FILENAME", xsltFiles, *e),
    LIST_PARAM("AUTOADD-TO-WORKPAD-ID", workpads, e->first),
    LIST_PARAM("AUTOADD-TO-WORKPAD-NAME", workpads, e->second),
    LIST_PARAM("CHANNEL-HOOK-INSTANCE-ID", hooks, e->instanceId),
    LIST_PARAM("CHANNEL-HOOK-NAME", hooks, e->name),
    LIST_PARAM("CHANNEL-HOOK-PATH", hooks, e->path),
    LIST_PARAM("CHANNEL-HOOK-PARAM-NAME", params, e->name),
    LIST_PARAM("CHANNEL-HOOK-PARAM-VAL", params, e->value),
    LIST_PARAM("CHANNEL-HOOK-PARAM-DEFAULT-VAL", params, e->defaultValue),
    LIST_PARAM("CHANNEL-HOOK-PARAM-TYPE", params,
               HttpApiTemplateProcessor::formatEnum(e->global ? 0 : 1, kParamTypes, args)),
    LIST_PARAM("CHANNEL-PARAM-NAME", params, e->name),
    LIST_PARAM("CHANNEL-PARAM-VAL", params, e->value),
    LIST_PARAM("CHANNEL-PARAM-DEFAULT-VAL", params, e->defaultValue),
    LIST_PARAM("CHANNEL-PARAM-TYPE", params,
               HttpApiTemplateProcessor::formatEnum(e->global ? 0 : 1, kParamTypes, args)),
    CHANNEL_PARAM("PLUGIN-CHANNEL-SCRIPT-FILENAME", auto* plugin = dynamic_cast<channels::PluginChannel*>(c);
                  if (!plugin) return false; return put(v, plugin->getPluginConfig().getScriptFilename().str());),
    SEARCH_PARAM("SEARCH-CHANNEL-QUERY", q->getQueryString()),
    SEARCH_PARAM("ADVANCED-SEARCH-SYNTAX", HttpApiTemplateProcessor::formatBool(!q->getEscapeSpecialChars(), args)),
    SEARCH_PARAM("SEARCH-IN-TITLES", HttpApiTemplateProcessor::formatBool(q->searchesTitle(), args)),
    SEARCH_PARAM("SEARCH-IN-DESCRIPTIONS", HttpApiTemplateProcessor::formatBool(q->searchesContent(), args)),
    SEARCH_PARAM("SEARCH-WINDOW-TYPE",
                 HttpApiTemplateProcessor::formatEnum(q->getWindowType(), kSearchWindowTypes, args)),
    SEARCH_PARAM("SEARCH-WINDOW-VAL1", std::to_string(q->getWindowVal1())),
    SEARCH_PARAM("SEARCH-WINDOW-VAL2", std::to_string(q->getWindowVal2())),
    CHANNEL_PARAM("SEARCH-FEED-TEMPLATE-FILENAME", auto* s = dynamic_cast<channels::SearchChannel*>(c);
                  if (!s) return false; return put(v, s->getSearchConfig().getFeedTemplateFilename().str());),
    CHANNEL_PARAM("MAX-SEARCH-RESULTS", auto* s = dynamic_cast<channels::SearchChannel*>(c); if (!s) return false;
                  return put(v, std::to_string(s->getSearchConfig().getMaxResults()));),
    CHANNEL_PARAM("SEARCH-SCORE-CUTOFF", auto* s = dynamic_cast<channels::SearchChannel*>(c); if (!s) return false;
                  return put(v, HttpApiTemplateProcessor::formatFloat(s->getSearchConfig().getScoreCutoff()));),
    {nullptr, nullptr},
};

// Parameter records of a definition list, passwords left out: their
// values are never given out through the interface.
void addParams(const channels::ParameterDefinitionList& definitions, const channels::ParameterValueMap& values,
               bool global, std::vector<ListChannelsTemplateProcessor::ParamRecord>& out) {
    // Records are appended in the order of the definitions, and what is already in the output
    // stays. The hook block relies on this when it calls twice for one record.
    for (const channels::ParameterDefinition& d : definitions) {
        // The test comes before the record is built, so neither the value nor the default of a
        // password reaches the output.
        if (d.getType() == channels::kParamTypePassword) continue;
        // A parameter that was never set gets an empty value, and its default is given beside it.
        // With a default of "10" and no entry in the map, the record holds "" and "10", so the
        // default is not passed off as a set value.
        const auto it = values.find(d.getName());
        out.push_back({d.getName(), it == values.end() ? std::string() : it->second, d.getDefaultValue(), global});
    }
}

// Each function answers whether there is an item k. For the nested lists, the callback passed to
// next supplies the items; a callback that adds nothing makes the block empty, which is how a
// missing channel or a missing options object is handled.
const templateProcessor::RepeatBlock kListBlocks[] = {
    {"Channels",
     [](TemplateProcessor& p, int k) {
         // A new channel starts its nested lists afresh.
         return SelectedChannelsTemplateProcessor::nextChannel(p, k);
     }},
    {"ChannelFolders",
     [](TemplateProcessor& p, int k) {
         channels::Channel* c = channelOf(p);
         return listOf(p).folders.next(k, [&](std::deque<std::pair<std::string, std::string>>& out) {
             if (!c) return;
             // The ids are copied first so that the settings' lock is released before the folder
             // tree's lock is taken; the two are never held together here. The set also fixes the
             // output order, which is by id.
             std::set<std::string> ids;
             {
                 const channels::ChannelSettings& s = c->getSettings();
                 CThreadSafetyExSharedLock guard(&s.getLock());
                 ids = s.getChannelFolderSet();
             }
             shared::ChannelFolders* tree = FeedEngine::instance().getChannelFolders();
             if (!tree) return;
             // The lock is held until the names have been copied, because the nodes found belong
             // to the tree. An id that the tree does not know is left out, so the block can have
             // fewer items than the channel has folder ids.
             CThreadSafetyExSharedLock guard(&tree->getLock());
             for (const std::string& id : ids)
                 if (const tools::ChannelFolderNode* node = tree->findFolder(id))
                     out.emplace_back(id, node->getData().second);
         });
     }},
    {"XsltFilenames",
     [](TemplateProcessor& p, int k) {
         channels::Channel* c = channelOf(p);
         return listOf(p).xsltFiles.next(k, [&](std::deque<std::string>& out) {
             if (!c) return;
             for (const tools::FilePath& f : c->getConfig().getXsltFilenames()) out.push_back(f.str());
         });
     }},
    {"AutoAddToWorkpads",
     [](TemplateProcessor& p, int k) {
         channels::Channel* c = channelOf(p);
         return listOf(p).workpads.next(k, [&](std::deque<std::pair<std::string, std::string>>& out) {
             if (!c) return;
             // The GUIDs are collected before the workpad options are locked. A GUID without a
             // matching workpad is skipped below, so each item has both an id and a name.
             std::vector<std::string> guids;
             desktopOf(*c).getAutoAddNewItemsToWorkpads(&guids);
             shared::WorkpadOptions* options = FeedEngine::instance().getWorkpadOptions();
             if (!options) return;
             CThreadSafetyExSharedLock guard(&options->getLock());
             for (const std::string& guid : guids)
                 if (archive2::WorkpadConfig* w = options->findWorkpadByGuid(guid))
                     out.emplace_back(guid, w->getName(1, false, -1));
         });
     }},
    {"ChannelHooks",
     [](TemplateProcessor& p, int k) {
         channels::Channel* c = channelOf(p);
         ListChannelsTemplateProcessor& self = listOf(p);
         // Each hook item starts its parameter list afresh.
         self.params.next(1, [](std::deque<ListChannelsTemplateProcessor::ParamRecord>&) {});
         return self.hooks.next(k, [&](std::deque<ListChannelsTemplateProcessor::HookRecord>& out) {
             if (!c) return;
             const channels::ChannelSettings& s = c->getSettings();
             // Held over the whole loop, as the hooks are owned by the settings' list and are read
             // through it. The strings and parameters are copied into the records, so the
             // ChannelHookParams block needs no lock later.
             CThreadSafetyExSharedLock guard(&s.getLock());
             for (const std::unique_ptr<channels::ChannelHook>& hook : s.getHookList()) {
                 if (!hook) continue;
                 // The parameter list starts empty and is filled by the two addParams calls below,
                 // global parameters first.
                 ListChannelsTemplateProcessor::HookRecord record{
                     hook->getInstanceId(), hook->getDisplayName(false), hook->getHookFilename().str(), {}};
                 channels::ParameterDefinitionList definitions;
                 channels::ParameterValueMap values;
                 hook->getGlobalParameters(definitions, values);
                 addParams(definitions, values, true, record.params);
                 // Both containers are used twice. Emptying them makes sure that no global
                 // parameter is carried into the second pass and reported again as an instance
                 // one.
                 definitions.clear();
                 values.clear();
                 hook->getChannelParameters(definitions, values);
                 // A hook with two global parameters and one of the channel ends up with three
                 // records, whose types read "global", "global" and "instance". A name found in
                 // both groups stays in both.
                 addParams(definitions, values, false, record.params);
                 out.push_back(std::move(record));
             }
         });
     }},
    {"ChannelHookParams",
     [](TemplateProcessor& p, int k) {
         ListChannelsTemplateProcessor& self = listOf(p);
         // The parameters belong to the hook that is current now, so this block has to be nested
         // in ChannelHooks. Without a current hook the list stays empty.
         const ListChannelsTemplateProcessor::HookRecord* hook = self.hooks.current();
         return self.params.next(k, [&](std::deque<ListChannelsTemplateProcessor::ParamRecord>& out) {
             // The records are copied, so walking through params leaves the hook's own record as
             // it was.
             if (hook) out.assign(hook->params.begin(), hook->params.end());
         });
     }},
    {"ChannelParams",
     [](TemplateProcessor& p, int k) {
         channels::Channel* c = channelOf(p);
         // This is the same working list that the hook parameters use. CHANNEL-PARAM and
         // CHANNEL-HOOK-PARAM entries both read its front, so the two blocks must not be nested in
         // each other.
         return listOf(p).params.next(k, [&](std::deque<ListChannelsTemplateProcessor::ParamRecord>& out) {
             auto* plugin = c ? dynamic_cast<channels::PluginChannel*>(c) : nullptr;
             if (!plugin) return;
             channels::PluginChannelConfig& config = plugin->getPluginConfig();
             std::vector<ListChannelsTemplateProcessor::ParamRecord> records;
             {
                 // One lock spans both the definitions and the values, so that they match each
                 // other. The vector is needed because addParams fills a vector while the working
                 // list takes a deque.
                 CThreadSafetyExSharedLock guard(&config.getLock());
                 addParams(config.getChannelParameterDefinitions(), config.getChannelParameterValues(), false, records);
             }
             out.assign(records.begin(), records.end());
         });
     }},
    {nullptr, nullptr},
};

// ITEM-COUNT looks up the caller's archive for each channel. When there is no archive it is 0, so
// a 0 can mean an empty channel or no archive.
const templateProcessor::BuiltinParam kStatsParams[] = {
    P_CHANNEL_ID,
    P_CHANNEL_GUID,
    P_CHANNEL_TYPE,
    P_CHANNEL_NAME,
    P_FEED_URL,
    P_LAST_UPDATE_TIME,
    P_LAST_SUCCESSFUL_UPDATE_TIME,
    P_UPDATE_ERROR_COUNT,
    CHANNEL_PARAM("ITEM-COUNT", archive2::ArchiveDb* archive = callerArchive();
                  return putNumber(v, archive ? archive->getFeedItemCount(c->getLocalChannelId()) : 0);),
    {nullptr, nullptr},
};

const templateProcessor::BuiltinParam kErrorParams[] = {
    P_CHANNEL_ID,
    P_CHANNEL_NAME,
    P_CHANNEL_TYPE,
    P_LAST_UPDATE_TIME,
    P_LAST_SUCCESSFUL_UPDATE_TIME,
    P_IS_ERROR_MODE,
    P_ERROR_COUNT,
    CHANNEL_PARAM("CHANNEL-ERRORS", return put(v, c->getState().getErrorLog());),
    {nullptr, nullptr},
};

// For processors whose only repeated thing is the selected channel; the statistics and the error
// answers share it.
const templateProcessor::RepeatBlock kChannelsBlock[] = {
    {"Channels", &SelectedChannelsTemplateProcessor::nextChannel},
    {nullptr, nullptr},
};

ChannelsStatusTemplateProcessor& statusOf(TemplateProcessor& p) {
    return static_cast<ChannelsStatusTemplateProcessor&>(p);
}

const templateProcessor::BuiltinParam kStatusParams[] = {
    {"CHANNEL-ID",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         // The id is read from the line and not from the channel, so a line added without a
         // channel still shows its id, 0, and its status, while CHANNEL-NAME has no value there.
         const auto* line = statusOf(p).lines.current();
         return line && putNumber(v, line->id);
     }},
    CHANNEL_PARAM("CHANNEL-NAME", v = c->getDisplayName(0, false, -1); return true;),
    {"CHANNEL-STATUS",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         const auto* line = statusOf(p).lines.current();
         return line && put(v, line->status);
     }},
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kStatusBlocks[] = {
    {"Channels",
     [](TemplateProcessor& p, int k) {
         ChannelsStatusTemplateProcessor& self = statusOf(p);
         // The step has to come before current is read, or the channel name would belong to the
         // line before.
         const bool more = self.lines.next(k);
         // The processor's own current channel follows the line.
         const auto* line = self.lines.current();
         self.setCurrentChannel(line ? line->channel : nullptr);
         return more;
     }},
    {nullptr, nullptr},
};

const templateProcessor::BuiltinParam kCleanupParams[] = {
    P_CHANNEL_ID,       P_CHANNEL_GUID, P_CHANNEL_NAME, P_FEED_URL,
    P_HOME_URL,         P_EXPIRY_TIME,  P_ERROR_COUNT,  P_LAST_NEW_FEED_ITEM_TIME,
    {nullptr, nullptr},
};

using CandidateList = std::optional<std::deque<channels::Channel*>>;

// Item k of a clean-up list takes its first channel out, whatever k is.
bool takeCandidate(TemplateProcessor& p, CandidateList CleanupChannelCandidatesTemplateProcessor::*set) {
    // The member pointer picks which of the three lists to use, so the three blocks share this
    // code. A list with the ids 3 and 7 gives 3, then 7, then false; a block repeated a second
    // time finds nothing left. A list that was not asked for and an empty one both end at once,
    // and the current channel is then left unchanged.
    auto& self = static_cast<CleanupChannelCandidatesTemplateProcessor&>(p);
    CandidateList& list = self.*set;
    if (!list || list->empty()) return false;
    self.setCurrentChannel(list->front());
    list->pop_front();
    return true;
}

const templateProcessor::RepeatBlock kCleanupBlocks[] = {
    {"ExpiredChannels",
     [](TemplateProcessor& p, int) { return takeCandidate(p, &CleanupChannelCandidatesTemplateProcessor::expired); }},
    {"ErrorModeChannels",
     [](TemplateProcessor& p, int) { return takeCandidate(p, &CleanupChannelCandidatesTemplateProcessor::errorMode); }},
    {"DormantChannels",
     [](TemplateProcessor& p, int) { return takeCandidate(p, &CleanupChannelCandidatesTemplateProcessor::dormant); }},
    {nullptr, nullptr},
};

// A null set stays apart from an empty one: the first gives no list, the second an empty list. The
// set is ordered by pointer, which says nothing about the channels, so the copy is sorted by id;
// 12, 3 and 7 come out as 3, 7 and 12.
std::optional<std::deque<channels::Channel*>> inIdOrder(const std::set<channels::Channel*>* set) {
    if (!set) return std::nullopt;
    std::deque<channels::Channel*> out(set->begin(), set->end());
    std::sort(out.begin(), out.end(), [](channels::Channel* a, channels::Channel* b) {
        return a->getLocalChannelId() < b->getLocalChannelId();
    });
    return out;
}

}  // namespace

SelectedChannelsTemplateProcessor::SelectedChannelsTemplateProcessor(const templateProcessor::RepeatBlock* blocks,
                                                                     const templateProcessor::BuiltinParam* params,
                                                                     const ChannelSelectionArgs& args)
    : ChannelTemplateProcessorBase(blocks, 0, params) {
    // The selection is made once, here, and nextChannel walks it later, so channels added
    // afterwards do not appear in the answer.
    selectChannels(args, true, channels_);
}

bool SelectedChannelsTemplateProcessor::nextChannel(TemplateProcessor& p, int index) {
    auto& self = static_cast<SelectedChannelsTemplateProcessor&>(p);
    // Items count from 1: with three channels, index 1 takes element 0 and index 4 returns false,
    // leaving the third channel current. An index of 0 has to be refused, because subtracting 1
    // from it as a size_t would wrap to a huge number.
    if (index < 1 || static_cast<size_t>(index) > self.channels_.size()) return false;
    self.current_ = self.channels_[static_cast<size_t>(index) - 1];
    return true;
}

ListChannelsTemplateProcessor::ListChannelsTemplateProcessor(const ChannelSelectionArgs& args, bool verbose)
    : SelectedChannelsTemplateProcessor(kListBlocks, kListParams, args) {
    // Set only when asked for; otherwise the parameter is absent and not "false", so a template
    // should test whether it exists.
    if (verbose) setParameter("VERBOSE", text("true"));
}
ListChannelsTemplateProcessor::~ListChannelsTemplateProcessor() = default;

ChannelStatsTemplateProcessor::ChannelStatsTemplateProcessor(const ChannelSelectionArgs& args)
    : SelectedChannelsTemplateProcessor(kChannelsBlock, kStatsParams, args) {}
ChannelStatsTemplateProcessor::~ChannelStatsTemplateProcessor() = default;

GetChannelErrorsTemplateProcessor::GetChannelErrorsTemplateProcessor(const ChannelSelectionArgs& args)
    : SelectedChannelsTemplateProcessor(kChannelsBlock, kErrorParams, args) {}
GetChannelErrorsTemplateProcessor::~GetChannelErrorsTemplateProcessor() = default;

ChannelsStatusTemplateProcessor::ChannelsStatusTemplateProcessor()
    : ChannelTemplateProcessorBase(kStatusBlocks, 0, kStatusParams) {}
ChannelsStatusTemplateProcessor::~ChannelsStatusTemplateProcessor() = default;

void ChannelsStatusTemplateProcessor::addChannelStatus(channels::Channel* channel, const std::string& status) {
    // The id is copied now, but the name is read through the pointer when the answer is written,
    // so the channel must live until then. Without a channel the id is 0.
    lines.items().push_back({channel, channel ? channel->getLocalChannelId() : 0, status});
}

// The arguments come in the order dormant, expired, error mode, while the members are set in
// another order. All three have the same type, so swapped arguments would compile and put channels
// under the wrong heading.
CleanupChannelCandidatesTemplateProcessor::CleanupChannelCandidatesTemplateProcessor(const ChannelSet* dormantSet,
                                                                                     const ChannelSet* expiredSet,
                                                                                     const ChannelSet* errorModeSet)
    : ChannelTemplateProcessorBase(kCleanupBlocks, 0, kCleanupParams),
      expired(inIdOrder(expiredSet)),
      errorMode(inIdOrder(errorModeSet)),
      dormant(inIdOrder(dormantSet)) {
    // The flags follow the pointers and not the contents: an expired set that is given but empty
    // sets EXPIRED-CHANNELS although its block has no items. A template can thus tell "none found"
    // from "not asked for".
    if (expiredSet) setParameter("EXPIRED-CHANNELS", text("true"));
    if (errorModeSet) setParameter("ERROR-MODE-CHANNELS", text("true"));
    if (dormantSet) setParameter("DORMANT-CHANNELS", text("true"));
}
CleanupChannelCandidatesTemplateProcessor::~CleanupChannelCandidatesTemplateProcessor() = default;

}  // namespace feedEngine::internal
