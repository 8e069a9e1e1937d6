/*
 * Creates, names, lists and deletes channel files and works out the names shown for channels and
 * folders. A new channel goes from makeChannelFilename() through a saved IniFileStore to
 * addChannelFromStore(), which has the manager build and add it. deleteChannel() flags the file
 * first, then runs the installed archive handler, clears the caches and notifies. One mutex
 * serialises the choice of file names; another guards the protected URLs and the two deletion
 * callbacks. The walks over files and users stop as soon as a callback returns false.
 */
#include "channels/channelFiles.h"

#include "archive/feedItemCache.h"
#include "archive2/viewedItemCache.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/generalOptionsSource.h"
#include "channels/istring.h"
#include "config/iniFileStore.h"
#include "misc/stringHelpers.h"
#include "net/url.h"
#include "shared/basicOptions.h"
#include "tools/displayNames.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "users/allUsers.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

namespace channels {

using internal::istring;

namespace {

// Atomic because it is set and read without a mutex. Zero or less counts as no port known.
std::atomic<int32_t> listenerPort{0};
// Held for the whole of makeChannelFilename(), so two threads do not look for a free name at the
// same time.
std::mutex fileNameMutex;
// Guards the three variables below. It is not recursive, so deleteChannel() copies the callbacks
// and lets go of it before calling them.
std::mutex deletionMutex;
std::vector<std::string> undeletableUrls;
DeleteChannelArchiveHandler deleteArchiveHandler;
ChannelDeletedNotifier deletedNotifier;

// File names longer than this are refused by common file systems (255
// bytes), and the " (n)" and ".channel" still have to fit.
constexpr size_t kMaxBaseNameBytes = 200;

void cutUtf8(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    // Byte maxBytes is the first one cut off. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut would split a character, so it moves back. The bytes 61 C3 A9 cut to 2 start at A9,
    // move to C3 and leave just 61.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

// Makes "\" and "/" compare as equal; used for comparing only, the stored URL keeps its form.
std::string slashed(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The plug-in's name of a URL path: without a leading "/plugins/" and
// leading "/", up to the first "/" or "?".
std::string pluginNameOfPath(std::string path) {
    // The prefix is 9 characters long. "/plugins/weather/feed?x=1" becomes "weather/feed?x=1" and,
    // cut at the first "/", "weather".
    if (misc::startsWithNoCase(path, "/plugins/")) path.erase(0, 9);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    const size_t end = path.find_first_of("/?");
    return end == std::string::npos ? path : path.substr(0, end);
}

}  // namespace

void setLocalPortListenerPort(int32_t port) { listenerPort = port; }

int32_t getLocalPortNo() {
    if (shared::BasicOptions* options = getGeneralOptions()) {
        const int32_t configured = options->getAppServerPortNo();
        // A configured 2604 equals the fallback and counts as not set, so a known listener port
        // wins over it: configured 2604 with listener 2610 gives 2610. With neither, the result is
        // 2604.
        if (configured > 0 && configured != 2604) return configured;
    }
    const int32_t port = listenerPort;
    return port > 0 ? port : 2604;
}

// Picks a readable name by the kind of text: the plug-in's name, the host of a web URL, the file
// name of a file URL or an existing file, and otherwise the text itself. The result may be empty
// or hold characters a file name cannot have; makeChannelFilename() deals with both.
std::string channelFileBaseName(const std::string& text, int32_t localPort) {
    if (misc::startsWithNoCase(text, net::kAppPluginServerPrefix)) {
        // The "/" is put back in front so that a rest such as "plugins/weather" still matches the
        // "/plugins/" that pluginNameOfPath() strips.
        std::string path(1, '/');
        path.append(text, net::kAppPluginServerPrefix.size(), std::string::npos);
        return pluginNameOfPath(std::move(path));
    }
    int32_t scheme = -1, port = 0;
    std::string host, path;
    if (net::crackUrl(text, &scheme, &host, &port, &path)) {
        if (scheme == net::SchemeHttp || scheme == net::SchemeHttps) {
            if (host == "127.0.0.1" && localPort > 0 && port == localPort) return pluginNameOfPath(path);
            return host;
        }
        if (scheme == net::SchemeFile) {
            // fileUrlToPath() works on the string it is given, hence the copy. If it fails, the
            // path from crackUrl() is used.
            std::string filePath = text;
            if (net::fileUrlToPath(filePath)) return tools::Path(filePath).fileName();
            return tools::Path(path).fileName();
        }
    }
    // Text with a NUL inside is not looked up, because file system calls would stop at the NUL and
    // test a shorter name.
    if (!text.empty() && text.find('\0') == std::string::npos && tools::fileExists(tools::Path(text)))
        return tools::Path(text).fileName();
    return text;
}

tools::FilePath makeChannelFilename(const std::string& text, const tools::DirPath& folder, int32_t localPort) {
    std::lock_guard<std::mutex> guard(fileNameMutex);
    if (text.empty()) {
        // Empty text gives plain numbers: with 1.channel and 2.channel in the folder, the next is
        // 3.channel.
        for (uint32_t n = 1;; ++n) {
            const tools::FilePath candidate(folder, std::to_string(n) + ".channel");
            if (tools::fileExists(candidate) || tools::dirExists(candidate)) continue;
            const tools::FilePath made = tools::getUniqueFilePath(candidate);
            // Another name means that the candidate was taken after the test above. That file is
            // deleted and the next number tried, so the result stays a plain number.
            if (made == candidate) return made;
            tools::deleteFile(made, false);
        }
    }
    std::string base = channelFileBaseName(text, localPort);
    misc::trim(base);
    // Reached for text of nothing but blanks, or for a URL whose name part is empty.
    if (base.empty()) base = "foobar";
    tools::sanitiseFileName(".", base);
    // Cut after sanitising, so the limit applies to the name really used. 200 bytes and the 8 of
    // ".channel" leave 47 of 255 for a " (n)".
    cutUtf8(base, kMaxBaseNameBytes);
    return tools::getUniqueFilePath(tools::FilePath(folder, base + ".channel"));
}

Channel* addChannelFromStore(ChannelManager& manager, const std::set<std::string>* folderIds,
                             archive::DatabaseConn* archive, std::unique_ptr<config::IniFileStore> store) {
    // Read before the store is moved away, as the error message below needs it.
    const std::string path = store->getFilePath().str();
    Channel* channel = manager.createChannel(std::move(store), archive, nullptr);
    if (channel == nullptr) throw RuntimeError(istring(11753).format(path));
    // Done before addChannel(), so the channel already has its folders when the manager takes it
    // in. Null leaves the folders as they are; an empty set is passed on.
    if (folderIds != nullptr) channel->getSettings().setChannelFolders(*folderIds);
    manager.addChannel(channel, true);
    return channel;
}

Channel* createChannelForUrl(ChannelManager& manager, const std::string& feedUrl, archive::DatabaseConn* archive,
                             const std::set<std::string>* folderIds) {
    const tools::FilePath path = makeChannelFilename(feedUrl, manager.getChannelsFolder(), getLocalPortNo());
    auto store = std::make_unique<config::IniFileStore>();
    store->setRssChannelUrl(feedUrl);
    // The file has to be saved before the store is handed on, since addChannelFromStore() reads
    // the path back from it.
    store->saveAs(path, true);
    return addChannelFromStore(manager, folderIds, archive, std::move(store));
}

std::unique_ptr<config::IniFileStore> writeNewChannelFile(const tools::DirPath& channelsFolder,
                                                          const std::string& feedUrl,
                                                          const std::function<void(config::Store&)>& writeSections) {
    const tools::FilePath path = makeChannelFilename(feedUrl, channelsFolder, getLocalPortNo());
    {
        // Append mode tests that the file can be written without emptying it. The braces close the
        // probe before saveAs() writes to the same path.
        std::ofstream probe(path.str(), std::ios::binary | std::ios::app);
        if (!probe) throw RuntimeError(istring(11755).format(path.str()));
    }
    auto store = std::make_unique<config::IniFileStore>();
    // The feed URL has only named the file so far; writeSections has to store it if the file is to
    // contain it.
    if (writeSections) writeSections(*store);
    store->saveAs(path, true);
    return store;
}

// Writes a file for each URL that no channel file in the folder has yet. URLs are compared with
// their slashes made equal but with case kept.
void createChannelFilesForUrls(std::vector<tools::FilePath>* created, const tools::DirPath& folder,
                               const std::vector<std::string>& urls) {
    std::set<std::string> known;
    tools::FileListing listing;
    tools::findFiles(folder, "*.channel", listing);
    for (const tools::FilePath& file : listing.files()) {
        config::IniFileStore store;
        store.load(file);
        known.insert(slashed(store.getString("Config", "RssChannelUrl", std::string())));
    }
    for (const std::string& url : urls) {
        const std::string wanted = slashed(url);
        if (known.count(wanted) != 0) continue;
        // Also catches repeats within the list itself: of "a\b" and "a/b" only the first gets a
        // file.
        known.insert(wanted);
        // Port -1 turns off the check for this program's own port, so such URLs are named by their
        // host.
        const tools::FilePath path = makeChannelFilename(url, folder, -1);
        // Noted before the save, so the caller still learns the path if saveAs() throws.
        if (created != nullptr) created->push_back(path);
        config::IniFileStore store;
        store.setRssChannelUrl(url);
        store.saveAs(path, true);
    }
}

// Replaces the whole list; an empty one lifts the protection.
void setUndeletableFeedUrls(const std::vector<std::string>& urls) {
    std::lock_guard<std::mutex> guard(deletionMutex);
    undeletableUrls = urls;
}

void setDeleteChannelArchiveHandler(DeleteChannelArchiveHandler handler) {
    std::lock_guard<std::mutex> guard(deletionMutex);
    deleteArchiveHandler = std::move(handler);
}

void setChannelDeletedNotifier(ChannelDeletedNotifier notifier) {
    std::lock_guard<std::mutex> guard(deletionMutex);
    deletedNotifier = std::move(notifier);
}

void deleteChannel(Channel& channel, bool runNow, config::Store* userDebugStore) {
    DeleteChannelArchiveHandler handler;
    ChannelDeletedNotifier notify;
    {
        std::lock_guard<std::mutex> guard(deletionMutex);
        // The refusal comes before anything is changed, so a protected channel stays as it was.
        // Case is ignored in the comparison, and a channel without a feed URL cannot be protected.
        if (channel.hasFeedUrl()) {
            const std::string url = channel.getFeedUrl().toString();
            for (const std::string& protectedUrl : undeletableUrls)
                if (misc::compareNoCaseStr(url, protectedUrl) == 0) throw RuntimeError(istring(11754));
        }
        // Copied under the lock and called after it, so that a callback may itself install
        // handlers or delete another channel without a deadlock.
        handler = deleteArchiveHandler;
        notify = deletedNotifier;
    }
    // The flag reaches the disk before the archive loses a row: the store
    // saves late (its delayed save), and a program ended in between would
    // find the file unflagged at the next start and load the channel back
    // without its items. A flag that cannot be written stops the deletion
    // with the channel whole.
    if (config::IniFileStore* store = channel.getStore()) {
        store->setBool("State", "IsDeleted", true);
        try {
            store->save(true);
        } catch (...) {
            // Takes the flag out of memory again; otherwise a later save could still write it and
            // mark a channel that was kept.
            store->deleteKey("State", "IsDeleted");
            throw;
        }
    }
    XLOG_ALWAYS() << "Deleting channel " << shortChannelName(&channel, true) << ": {"
                  << channel.getChannelFilename().str() << "}" << std::endl;
    channel.markDeleted();
    // With a debug store, this setting forces runNow to true whatever the caller asked for.
    if (userDebugStore != nullptr && userDebugStore->getBool("Debug", "DisableDeleteChannelArchiveDbRequests", false))
        runNow = true;
    if (handler) handler(channel, runNow);
    if (channel.getLocalChannelId() != 0)
        archive::clearFeedItemCacheForParent(channel.getLocalChannelId(), nullptr, true);
    // Clears the cache for all channels, not only this one. It comes after the archive handler and
    // before the notice, so receivers do not find the old entries.
    archive2::ViewedItemCache::instance().clear();
    if (notify) notify(channel);
}

tools::TextVal getDisplayNameFromStore(config::Store& store) {
    tools::TextVal value;
    value.load(store, "Config", "PreferredDisplayName");
    if (!value.text().empty()) return value;
    value.load(store, "State", "LastFeed_DisplayName");
    if (!value.text().empty()) return value;
    const std::string url = store.getString("Config", "RssChannelUrl", std::string());
    if (!url.empty()) return tools::TextVal(url, tools::textValText);
    const tools::Path script = store.getPath("Config", "ScriptFilename", tools::Path());
    if (!script.isEmpty()) return tools::TextVal(script.fileName(), tools::textValText);
    const std::string query = store.getString("Search Channel Config", "QueryString", std::string());
    if (!query.empty()) return tools::TextVal(istring(11752).format(query), tools::textValText);
    if (auto* ini = dynamic_cast<config::IniFileStore*>(&store)) return tools::TextVal(ini->getFilePath().fileName(), tools::textValText);
    return tools::TextVal("???", tools::textValText);
}

std::string getDisplayNameFromStore(config::Store& store, bool quote) {
    return tools::formatDisplayName(tools::DisplayNameMode::shortened, getDisplayNameFromStore(store), quote, -1, -1)
        .asText();
}

// Loads the file into a temporary store, so no channel has to be created to learn its name.
std::string getDisplayNameFromFile(const tools::FilePath& path, bool quote) {
    config::IniFileStore store;
    store.load(path);
    return getDisplayNameFromStore(store, quote);
}

// Returns false only if the callback stopped the walk; no current profile or no files count as
// success. The list is complete before the first call, so index and total stay steady even if the
// callback adds or removes files.
bool forEachChannelFile(const ChannelFileCallback& callback, void* data) {
    users::UserProfile* profile = users::currentProfile();
    if (profile == nullptr) return true;
    std::vector<tools::FilePath> files;
    profile->getChannelConfigFiles(files);
    for (size_t i = 0; i < files.size(); ++i)
        if (!callback(files[i], i, files.size(), data)) return false;
    return true;
}

bool forEachUser(const UserCallback& callback, void* data) {
    return forEachUser(callback, data, users::systemAccounts());
}

bool forEachUser(const UserCallback& callback, void* data, users::IAccountSource& accounts) {
    users::UserProfile* profile = users::currentProfile();
    if (profile == nullptr) return true;
    // The set is kept for the whole loop, and the profiles passed to the callback come from it.
    // The current profile only supplies the install folder.
    const users::UserProfileSet all = users::getAllUsers(profile->getInstallDir(), accounts);
    for (size_t i = 0; i < all.size(); ++i)
        if (!callback(*all[i], i, all.size(), data)) return false;
    return true;
}

std::string getChannelFolderPath(const tools::ChannelFolderNode* node, bool dropLeadingSlash, bool appendId) {
    if (node == nullptr) return std::string();
    std::string path;
    const tools::ChannelFolderNode* n = node;
    // Adds the node before looking at its parent and stops below the root, whose name is left out.
    // Tech in News gives "/News/Tech", or "News/Tech" with the slash dropped. The root itself
    // gives its own name.
    do {
        path.insert(0, std::string("/") + n->getData().second);
        n = n->getParent();
    } while (n != nullptr && n->getParent() != nullptr);
    if (appendId) path += std::string(" (") + node->getData().first + ")";
    if (dropLeadingSlash && !path.empty()) path.erase(0, 1);
    return path;
}

std::string getRootChannelFolderName() { return "ROOT"; }
std::string getMyChannelsFolderName() { return istring(11751); }

// Starts with the low 16 bits set and removes parts. Brief headers give 0xFFFC, brief items
// 0xF9FF, both 0xF9FC. The header step assigns the value, so it has to stay before the item step,
// whose change it would otherwise overwrite.
uint32_t getChannelSummaryFlags() {
    uint32_t flags = 0xFFFF;
    if (shared::BasicOptions* options = getGeneralOptions()) {
        if (options->getShowBriefChannelSummaryHeaders()) flags = 0xFFFC;
        if (options->getShowBriefChannelSummaryFeedItems()) flags &= ~0x0600u;
    }
    return flags;
}

}  // namespace channels
