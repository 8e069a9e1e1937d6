// The selection helpers of the API calls: channels, channel reports and
// workpads chosen by the request's ids, names, filters and folders, and
// lists of feed item ids.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadConfig.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "misc/threadSafety.h"
#include "shared/channelFilter.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "shared/workpadOptions.h"
#include "users/userProfile.h"
#include "xpcre/compiledRe.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace feedEngine::internal {

struct NameMatcher::Compiled {
    // The pattern is compiled without regard to case, in line with the plain-text branch of
    // matches(), which ignores case as well.
    explicit Compiled(const std::string& pattern) : re(pattern, xpcre::Caseless, false) {}
    xpcre::TCompiledRe<std::string> re;
};

NameMatcher::NameMatcher(const std::vector<std::string>& entries, bool regex) : entries_(entries) {
    // Patterns are compiled once here, so testing many names against the same entries costs no
    // recompiling. In plain mode compiled_ stays empty, which is what matches() uses to tell the
    // two modes apart.
    if (regex)
        for (const std::string& entry : entries_) compiled_.push_back(std::make_unique<Compiled>(entry));
}

// Defined here rather than in the class because compiled_ owns Compiled objects, and deleting them
// needs the complete type given above.
NameMatcher::~NameMatcher() = default;

// One matching entry is enough, and an empty matcher matches nothing in either mode. In plain mode
// an entry must be the start of the name: "news" takes "News Daily" but not "Daily News".
bool NameMatcher::matches(const std::string& name) const {
    if (!compiled_.empty()) {
        for (const auto& c : compiled_)
            if (c->re.match(name)) return true;
        return false;
    }
    for (const std::string& entry : entries_)
        if (startsWithNoCase(name, entry)) return true;
    return false;
}

namespace {

// Compares whole entries exactly. Special marks such as "*" therefore count only when they stand
// alone as an entry; "News*" is not seen as "*".
bool contains(const std::vector<std::string>& list, const char* text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// What a channel filter tests, read from one channel when asked.
class ChannelSubject : public shared::ChannelFilterSubject {
public:
    explicit ChannelSubject(channels::Channel& channel) : channel_(channel) {}
    bool isInErrorMode() const override { return channel_.getState().isInErrorMode(); }
    // New content: an item of the channel's new-item set that is still
    // unread, not just any unread item.
    bool hasUnviewedNewItems() const override {
        return channels::getChannelDesktopSettings(channel_).hasUnviewedNewItems();
    }
    // Counts on first use and keeps the result for the life of this subject, so several filters
    // testing the same channel cost one archive query. Without a user profile, or when the archive
    // throws, the count is 0 and the filter test carries on.
    int32_t getUnviewedFeedItemCount() const override {
        if (count_ < 0) {
            // Set before the query so that the path without a profile also leaves a finished
            // result; a negative value would cause another attempt on the next call.
            count_ = 0;
            if (users::UserProfile* profile = FeedEngine::instance().getUserProfile()) {
                try {
                    archive2::ArchiveDb* archive = archive2::getArchiveDb(profile->getArchiveDbPath());
                    count_ = static_cast<int32_t>(
                        archive->countUnviewedItems(channel_.getLocalChannelId(), 0, true, nullptr));
                } catch (const std::exception&) {
                    count_ = 0;
                }
            }
        }
        return count_;
    }
    std::vector<std::string> getChannelFolderIds() const override {
        const channels::ChannelSettings& settings = channel_.getSettings();
        // The folder set is copied into the returned vector while the shared lock is held, so the
        // caller can use the ids after the lock is gone.
        CThreadSafetyExSharedLock guard(&settings.getLock());
        const std::set<std::string>& folders = settings.getChannelFolderSet();
        return std::vector<std::string>(folders.begin(), folders.end());
    }
    std::string getFeedUrl() const override {
        return channel_.hasFeedUrl() ? channel_.getFeedUrl().toString() : std::string();
    }
    std::string getDisplayName() const override { return channel_.getDisplayName(0, false, -1).asText(); }
    std::string getDescription() const override { return channel_.getConfig().getDescription().asText(); }

private:
    channels::Channel& channel_;
    // -1 means not counted yet. It is mutable because the const getter fills it in.
    mutable int32_t count_ = -1;
};

// The folder GUIDs given, and with sub-folders everything below them.
void addFolderTree(const tools::ChannelFolderNode* node, bool subFolders, std::set<std::string>& out) {
    if (!node) return;
    // The set absorbs overlaps. With A containing B, asking for both A and B with sub-folders
    // still gives each GUID once.
    out.insert(node->getData().first);
    if (!subFolders) return;
    for (const tools::ChannelFolderNode* child : node->getChildren()) addFolderTree(child, true, out);
}

void findFoldersNamed(const tools::ChannelFolderNode* node, const xpcre::TCompiledRe<std::string>& re, bool subFolders,
                      std::set<std::string>& out) {
    if (!node) return;
    if (re.match(node->getData().second)) addFolderTree(node, subFolders, out);
    // The search goes on below a folder that matched, because without subFolders a deeper folder
    // with a matching name would otherwise be missed. The node handed in is tested too, not just
    // its children.
    for (const tools::ChannelFolderNode* child : node->getChildren()) findFoldersNamed(child, re, subFolders, out);
}

bool isInAnyFolder(channels::Channel& channel, const std::set<std::string>& folders) {
    // With no folders wanted the answer is known without taking the settings lock, which matters
    // since this is asked for each channel the other tests left out.
    if (folders.empty()) return false;
    const channels::ChannelSettings& settings = channel.getSettings();
    CThreadSafetyExSharedLock guard(&settings.getLock());
    for (const std::string& id : settings.getChannelFolderSet())
        if (folders.count(id)) return true;
    return false;
}

}  // namespace

// The criteria are alternatives: a channel is taken when its id, name, a filter or a folder fits.
// Ids are checked before any channel is appended, so a bad id throws with out unchanged. Pass out
// empty, because the no-match test at the end looks at the whole vector.
void selectChannels(const std::vector<std::string>& names, const std::vector<std::string>& folderIds,
                    const std::vector<std::string>& ids, const std::vector<std::string>& filterNames, bool regex,
                    const std::vector<std::string>& folderNames, bool subFolders, bool emptyMeansAll,
                    std::vector<channels::Channel*>& out) {
    FeedEngine& engine = FeedEngine::instance();
    channels::ChannelManager* manager = engine.getChannelManager();
    if (!manager) throw Exception(istring(12791));

    const NameMatcher nameMatcher(names, regex);
    std::vector<shared::ChannelFilter> filters;
    if (shared::ChannelFilters* list = engine.getChannelFilters(); list && !filterNames.empty()) {
        // Matching filters are copied out under the list's lock, which is released before any
        // channel is tested against them.
        CThreadSafetyExSharedLock guard(&list->getLock());
        for (const std::string& entry : filterNames) {
            // Each entry gets its own matcher so that it picks one filter, the first in list order
            // that fits. A single matcher over all entries could not tell which entry had already
            // found its filter.
            const NameMatcher one({entry}, regex);
            for (const shared::ChannelFilter& filter : list->getFilters()) {
                if (one.matches(filter.formatName(false, -1))) {
                    filters.push_back(filter);
                    break;
                }
            }
        }
    }

    // "*" is recognised among ids and names, not among filters or folders. With emptyMeansAll, all
    // five lists must be empty; a lone folder name is already a restriction.
    const bool all = contains(ids, "*") || contains(names, "*") ||
                     (emptyMeansAll && ids.empty() && names.empty() && filterNames.empty() && folderIds.empty() &&
                      folderNames.empty());
    if (!all) {
        for (const std::string& entry : ids) {
            std::istringstream in(entry);
            int64_t id = 0;
            // The range is tested before the cast to 32 bits: 4294967297 would otherwise turn into
            // 1 and find the wrong channel. Text that does not begin with a number, zero and
            // negative values fail here too.
            if (!(in >> id) || id <= 0 || id > UINT32_MAX ||
                !manager->findChannelByLocalChannelId(static_cast<uint32_t>(id)))
                throw Exception(istring(12795).format(entry));
        }
    }

    std::set<std::string> folders;
    if (!all && (!folderIds.empty() || !folderNames.empty())) {
        if (shared::ChannelFolders* tree = engine.getChannelFolders()) {
            CThreadSafetyExSharedLock guard(&tree->getLock());
            for (const std::string& id : folderIds) {
                // An id the tree does not know is kept as it stands, so channels that still carry
                // it in their own folder set can be found. It has no sub-folders to add.
                if (const tools::ChannelFolderNode* node = tree->findFolder(id))
                    addFolderTree(node, subFolders, folders);
                else
                    folders.insert(id);
            }
            for (const std::string& name : folderNames) {
                const xpcre::TCompiledRe<std::string> re(name, xpcre::Caseless, false);
                findFoldersNamed(tree->getRootFolder(), re, subFolders, folders);
            }
        } else {
            // Without a folder tree the ids can still be compared with the channels' own sets, but
            // folder names have nothing to be looked up in and select nothing.
            folders.insert(folderIds.begin(), folderIds.end());
        }
    }

    // The channel set is ordered by address; answers list channels by id.
    // Each id is read once (reading it takes the channel's lock).
    std::vector<std::pair<uint32_t, channels::Channel*>> channelList;
    for (channels::Channel* channel : manager->getChannels())
        channelList.emplace_back(channel->getLocalChannelId(), channel);
    std::sort(channelList.begin(), channelList.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const shared::ChannelFolders* tree = engine.getChannelFolders();
    for (const auto& [localId, channel] : channelList) {
        // Comes before every criterion, so that even "*" does not return a deleted channel.
        if (channel->isDeleted()) continue;
        // The tests run one after another, each one only while the channel is not yet taken. A
        // channel found by its id thus needs no name formatting, unread count or folder lock.
        bool take = all;
        if (!take) {
            const std::string idText = std::to_string(localId);
            take = std::find(ids.begin(), ids.end(), idText) != ids.end();
        }
        if (!take && !nameMatcher.empty()) take = nameMatcher.matches(channel->getDisplayName(0, false, -1).asText());
        if (!take && !filters.empty()) {
            // One subject serves all the filters for this channel, which lets its cached unread
            // count be shared between them.
            const ChannelSubject subject(*channel);
            for (const shared::ChannelFilter& filter : filters) {
                if (filter.passes(subject, false, tree)) {
                    take = true;
                    break;
                }
            }
        }
        if (!take) take = isInAnyFolder(*channel, folders);
        if (take) out.push_back(channel);
    }
    // Finding nothing is an error only if ids or names were given. A request with just filters or
    // folders may return an empty list, as may "*" when there are no channels.
    if (out.empty() && !all && (!ids.empty() || !names.empty())) throw Exception(istring(12749));
}

// Works like selectChannels with ids and names alone. An unknown GUID throws before anything is
// appended, and reports come out in the order of the configuration, not of the request.
void selectChannelReports(std::vector<shared::ChannelReportConfig*>& out, const std::vector<std::string>& ids,
                          const std::vector<std::string>& names, bool regex, bool emptyMeansAll) {
    shared::ChannelReportConfigs* reports = FeedEngine::instance().getChannelReportConfigs();
    if (!reports) throw Exception(istring(12791));
    const bool all = contains(ids, "*") || contains(names, "*") || (emptyMeansAll && ids.empty() && names.empty());
    if (!all)
        for (const std::string& id : ids)
            if (!reports->findReportByGuid(id)) throw Exception(istring(12796).format(id));
    const NameMatcher matcher(names, regex);
    for (shared::ChannelReportConfig& report : reports->getReports()) {
        // GUIDs are compared exactly; the name is formatted only for reports that neither "*" nor
        // an id has taken.
        bool take = all || std::find(ids.begin(), ids.end(), report.getGuid()) != ids.end();
        if (!take && !matcher.empty()) take = matcher.matches(report.formatName(1, false, -1));
        if (take) out.push_back(&report);
    }
    if (out.empty() && !all && (!ids.empty() || !names.empty())) throw Exception(istring(12751));
}

// The pointers put in out refer to elements of the vector that WorkpadOptions holds. Adding or
// removing workpads can invalidate them, so they must not be kept across such a change.
void selectWorkpads(std::vector<archive2::WorkpadConfig*>& out, const std::vector<std::string>& ids,
                    const std::vector<std::string>& names, bool regex, bool emptyMeansAll) {
    shared::WorkpadOptions* workpads = FeedEngine::instance().getWorkpadOptions();
    if (!workpads) throw Exception(istring(12791));
    bool all = contains(ids, "*") || contains(names, "*");
    // "@" stands for the first workpad in the list, by position. With three workpads, ids {"@"}
    // gives the first alone, and {"@", guid of the third} gives the first and the third. Since it
    // is no GUID, the check of ids below has to leave it out.
    const bool defaultWorkpad = contains(ids, "@") || contains(names, "@");
    if (!all) {
        if (emptyMeansAll && ids.empty() && names.empty())
            all = true;
        else
            for (const std::string& id : ids)
                if (id != "@" && !workpads->findWorkpadByGuid(id)) throw Exception(istring(12743).format(id));
    }
    const NameMatcher matcher(names, regex);
    std::vector<archive2::WorkpadConfig>& list = workpads->getWorkpads();
    for (size_t i = 0; i < list.size(); ++i) {
        archive2::WorkpadConfig& workpad = list[i];
        bool take =
            all || (defaultWorkpad && i == 0) || std::find(ids.begin(), ids.end(), workpad.getGuid()) != ids.end();
        if (!take && !matcher.empty()) take = matcher.matches(workpad.getName(1, false, -1));
        if (take) out.push_back(&workpad);
    }
    if (out.empty() && !all && (!ids.empty() || !names.empty())) throw Exception(istring(12752));
}

// Reads what it can and drops the rest, keeping order and duplicates: {"12", "abc", "-3", " 7"}
// gives 12 and 7. A number too big for 32 bits fails to read and is dropped as well.
void parseFeedItemIds(const std::vector<std::string>& texts, std::vector<uint32_t>& out) {
    for (const std::string& text : texts) {
        size_t at = 0;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        // Reading "-1" into an unsigned type does not fail but wraps to 4294967295, so a minus
        // sign has to be caught before the stream sees it.
        if (at < text.size() && text[at] == '-') continue;
        std::istringstream in(text);
        uint32_t id = 0;
        if (in >> id) out.push_back(id);
    }
    // Individual bad entries are tolerated, but a list that yields no id at all is an error, and
    // so is an empty list.
    if (out.empty()) throw Exception(istring(12811));
}

}  // namespace feedEngine::internal
