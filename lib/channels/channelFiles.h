#pragma once
// The channel files as a whole: new file names, new channels for feed
// URLs, many channel files at once, a channel's deletion, its display name
// read straight from its file, iteration over the files, and the channel
// folders' names and paths.

#include "tools/channelFolderTree.h"
#include "tools/path.h"
#include "tools/textVal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace archive {
class DatabaseConn;
}
namespace config {
class IniFileStore;
class Store;
}  // namespace config
namespace users {
class IAccountSource;
class UserProfile;
}  // namespace users

namespace channels {

class Channel;
class ChannelManager;

using ChannelFolderInfo = tools::ChannelFolderInfo;
using tools::formatStringPair;
using tools::parseStringPair;

// The port of the program's own local HTTP interface as channel names see
// it: the option AppServerPortNo when above 0 and not 2604, else the port
// the listener uses now, else 2604.
void setLocalPortListenerPort(int32_t port);
int32_t getLocalPortNo();

// The path of a new, empty channel file named after the text (a feed URL,
// a path or a name), unique in the folder. Nothing of the text can lead
// the name out of the folder.
tools::FilePath makeChannelFilename(const std::string& text, const tools::DirPath& folder, int32_t localPort);
// The part of the text the name is made from (before it is made safe).
std::string channelFileBaseName(const std::string& text, int32_t localPort);

// folderIds may be null. Throws 11753 when no channel can be made.
Channel* createChannelForUrl(ChannelManager& manager, const std::string& feedUrl, archive::DatabaseConn* archive,
                             const std::set<std::string>* folderIds);
Channel* addChannelFromStore(ChannelManager& manager, const std::set<std::string>* folderIds,
                             archive::DatabaseConn* archive, std::unique_ptr<config::IniFileStore> store);
// The sync data's action writes the channel's sections into the store.
std::unique_ptr<config::IniFileStore> writeNewChannelFile(const tools::DirPath& channelsFolder,
                                                          const std::string& feedUrl,
                                                          const std::function<void(config::Store&)>& writeSections);
// One new file (holding only the URL) for every URL no file of the folder
// holds; created may be null.
void createChannelFilesForUrls(std::vector<tools::FilePath>* created, const tools::DirPath& folder,
                               const std::vector<std::string>& urls);

// The branding's feed URLs whose channels may not be deleted.
void setUndeletableFeedUrls(const std::vector<std::string>& urls);
// Removes the channel's archived content (the archive worker's request);
// runNow asks for it at once. Null: nothing is removed yet.
using DeleteChannelArchiveHandler = std::function<void(Channel& channel, bool runNow)>;
void setDeleteChannelArchiveHandler(DeleteChannelArchiveHandler handler);
// Tells the user interface that the channel is gone (its tree entry and
// windows go with it); called on the deleting thread once the archive
// removal is done or queued. Null: nobody is told.
using ChannelDeletedNotifier = std::function<void(Channel& channel)>;
void setChannelDeletedNotifier(ChannelDeletedNotifier notifier);
// Throws 11754 for a protected channel, changing nothing. The file stays
// until the channels are next loaded.
void deleteChannel(Channel& channel, bool runNow, config::Store* userDebugStore = nullptr);

tools::TextVal getDisplayNameFromStore(config::Store& store);
std::string getDisplayNameFromStore(config::Store& store, bool quote);
std::string getDisplayNameFromFile(const tools::FilePath& path, bool quote);

// callback(path, index, count, data) false stops; then the result is false.
using ChannelFileCallback = std::function<bool(const tools::FilePath&, size_t, size_t, void*)>;
bool forEachChannelFile(const ChannelFileCallback& callback, void* data);
// The same over the users of the machine who have data for the program
// (users::getAllUsers with the current profile's install folder; no
// profile: nobody), with (user, index, count, data). The profiles live for
// the iteration only.
using UserCallback = std::function<bool(users::UserProfile&, size_t, size_t, void*)>;
bool forEachUser(const UserCallback& callback, void* data);
bool forEachUser(const UserCallback& callback, void* data, users::IAccountSource& accounts);

// "/A/B"; with appendId " (" id ")" follows; dropLeadingSlash removes the
// first "/".
std::string getChannelFolderPath(const tools::ChannelFolderNode* node, bool dropLeadingSlash, bool appendId);
std::string getRootChannelFolderName();
std::string getMyChannelsFolderName();

// The channel summary page's flags from the general options.
uint32_t getChannelSummaryFlags();

}  // namespace channels
