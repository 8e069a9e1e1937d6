#pragma once
// The user-chosen behaviour of one channel: updating, archiving, parsing,
// display, offline content, the folders it is filed in and the channel
// hooks attached to it. Section "Settings" and the hook sections of the
// channel file are its stored form. A channel-less instance, owned by the
// general options, holds the defaults every channel starts from.

#include "channels/channelServices.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "shared/storedSettings.h"
#include "tools/path.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace config {
class Store;
}
namespace rss {
class ItemContentFilters;
}

namespace channels {

class Channel;
class ChannelHook;

using ChannelHookList = std::vector<std::unique_ptr<ChannelHook>>;

class ChannelSettings {
public:
    static constexpr const char* kSection = "Settings";
    static constexpr const char* kHooksSection = "Channel Hooks";
    static constexpr int kMaxHooks = 3;
    static constexpr const char* kRootFolderId = "ROOT";

    // Starts as a copy of the default channel settings when the general
    // options hold them.
    explicit ChannelSettings(Channel* channel);
    virtual ~ChannelSettings();
    // Copies everything but the lock, the owning channel and the hooks; this
    // object's hooks are destroyed without hook events.
    ChannelSettings& operator=(const ChannelSettings& other);
    ChannelSettings(const ChannelSettings&) = delete;

    // Hook problems are added to errors (only with an owning channel).
    virtual void load(config::Store& store, ChannelErrorInfoList& errors);
    virtual void save(config::Store& store) const;
    // Hands each hook a detach event, then destroys it.
    virtual void releaseChannelHooks();
    // New hooks get loaded and attached events, dropped ones a detached
    // event (and are destroyed); compared by identity.
    void setChannelHooks(ChannelHookList hooks);

    Channel* getChannel() const { return channel_; }
    CThreadSafetyEx& getLock() const { return lock_; }

    bool isAutoUpdateEnabled() const;
    void setAutoUpdateEnabled(bool on);
    // Never below the minimum interval: a lower stored value is raised.
    int32_t getAutoUpdateInterval() const;
    void setAutoUpdateInterval(int32_t seconds);
    int32_t getMinimumUpdateInterval() const;
    int64_t getSpecificUpdateTime() const;
    void setSpecificUpdateTime(int64_t time);
    bool isErrorModeDisabled() const;
    void setErrorModeDisabled(bool on);
    int32_t getForceUpdate() const;
    void setForceUpdate(int32_t count);
    int64_t getPendingUpdateTime() const;
    void setPendingUpdateTime(int64_t time);

    bool allowEmptyFeeds() const;
    void setAllowEmptyFeeds(bool on);
    int32_t getAdditionalSgmlEntityDecoding() const;
    void setAdditionalSgmlEntityDecoding(int32_t level);
    // With useDefault a stored -1 gives the process-wide default.
    int32_t getArchiveTime(bool useDefault) const;
    void setArchiveTime(int32_t days);
    bool isExcludedFromSearch() const;
    void setExcludedFromSearch(bool on);
    bool getStrictItemUniqueness() const;
    void setStrictItemUniqueness();
    void setStrictItemUniqueness(bool on);
    bool getAutoSetStrictItemUniqueness() const;
    void clearAutoSetStrictItemUniqueness();
    std::string getEncodingOverride() const;
    void setEncodingOverride(const std::string& encoding);
    std::string getFeedXmlParserOverride() const;
    void setFeedXmlParserOverride(const std::string& parser);
    net::Url getBaseUrlOverride() const;
    void setBaseUrlOverride(const net::Url& url);
    bool isAutoDownloadEnabled() const;
    void setAutoDownloadEnabled(bool on);

    // Never stored.
    std::vector<std::string> getAutoDownloadFileTypes() const;
    void setAutoDownloadFileTypes(const std::vector<std::string>& types);
    tools::DirPath getAutoDownloadSaveDir() const;
    void setAutoDownloadSaveDir(const tools::DirPath& folder);
    int32_t getAutoDownloadKeepForInterval() const;
    void setAutoDownloadKeepForInterval(int32_t days);

    bool isOfflineFeedItemsEnabled() const;
    void setOfflineFeedItemsEnabled(bool on);
    uint32_t getOfflineFeedItemDownloadFlags() const;
    void setOfflineFeedItemDownloadFlags(uint32_t flags);
    int32_t getKeepOfflineFeedItemsInterval() const;
    void setKeepOfflineFeedItemsInterval(int32_t days);
    bool getTrackRevisedItems() const;
    void setTrackRevisedItems(bool on);
    bool showRevisedItemsSeparately() const;

    // Never stored; shared, replaced as a whole.
    std::shared_ptr<const rss::ItemContentFilters> getItemContentFilters() const;
    void setItemContentFilters(std::shared_ptr<const rss::ItemContentFilters> filters);

    tools::Path getChannelSummaryTemplateFilename() const;
    void setChannelSummaryTemplateFilename(const tools::Path& path, bool compact);
    bool getShowCompactChannelSummary() const;
    int32_t getShowFeedItemsMode(bool useDefault) const;
    void setShowFeedItemsMode(int32_t mode);
    int32_t getShowFeedItemsWindow(bool useDefault) const;
    void setShowFeedItemsWindow(int32_t window);
    int32_t getFeedItemDescriptionFormat(bool useDefault) const;
    void setFeedItemDescriptionFormat(int32_t format);
    bool isSafeFeedContentEnabled() const;
    void setSafeFeedContentEnabled(bool on);
    std::string getHtmlStripperAdjustmentCmds() const;
    void setHtmlStripperAdjustmentCmds(const std::string& commands);
    bool allowEmbeddedMultimedia() const;
    void setAllowEmbeddedMultimedia(bool on);
    bool allowSvg() const;
    void setAllowSvg(bool on);

    // Folder membership; identifiers compare exactly.
    bool isInChannelFolder(const std::string& folderId) const;
    bool isInFolderOrRoot(const std::string& folderId) const;
    void addChannelFolder(const std::string& folderId);
    void removeChannelFolder(const std::string& folderId);
    void removeChannelFolders(const std::set<std::string>& folderIds);
    void setChannelFolders(const std::set<std::string>& folderIds);
    size_t getChannelFolderCount() const;
    // The members themselves: hold getLock() while using them.
    const std::set<std::string>& getChannelFolderSet() const { return channelFolders_; }
    const ChannelHookList& getHookList() const { return hooksLocked(); }

    // Process-wide defaults behind the use-the-default values.
    static int32_t resolveShowFeedItemsMode(int32_t mode);
    static int32_t resolveShowFeedItemsWindow(int32_t window);
    static int32_t resolveFeedItemDescriptionFormat(int32_t format);
    static int32_t getDefaultShowFeedItemsMode();
    static void setDefaultShowFeedItemsMode(int32_t mode);
    static int32_t getDefaultShowFeedItemsWindow();
    static void setDefaultShowFeedItemsWindow(int32_t window);
    static int32_t getDefaultFeedItemDescriptionFormat();
    static void setDefaultFeedItemDescriptionFormat(int32_t format);
    static int32_t getDefaultArchiveTime();
    // The channel manager copies the archiving option in.
    static void setDefaultArchiveTime(int32_t days);

private:
    // The values few channels set; default-made, each is that value's
    // default.
    struct RareValues {
        std::string encodingOverride;
        std::string feedXmlParserOverride;
        net::Url baseUrlOverride;
        std::vector<std::string> autoDownloadFileTypes;
        tools::DirPath autoDownloadSaveDir;
        std::shared_ptr<const rss::ItemContentFilters> itemContentFilters;
        tools::Path channelSummaryTemplateFilename;
        std::string htmlStripperAdjustmentCmds;

        bool isDefault() const;
    };

    // Callers hold the lock.
    const RareValues& rare() const;
    template <class T>
    void setRare(T RareValues::*member, T value);

    void copyFrom(const ChannelSettings& other);
    void destroyHooksSilently();
    // An empty list while the channel has never had a hook.
    const ChannelHookList& hooksLocked() const;
    ChannelHookList& ownHooksLocked();
    void releaseHooksLocked();

    // The numbers by size and the flags together: no padding between them
    // in each of thousands of channels.
    mutable CThreadSafetyEx lock_;
    Channel* const channel_;
    int64_t specificUpdateTime_ = 0;
    int64_t pendingUpdateTime_ = 0;
    mutable int32_t autoUpdateInterval_ = 86400;
    int32_t forceUpdate_ = -1;
    int32_t additionalSgmlEntityDecoding_ = 0;
    int32_t archiveTime_ = -1;
    int32_t autoDownloadKeepForInterval_ = 0;
    uint32_t offlineFeedItemDownloadFlags_ = 0;
    int32_t keepOfflineFeedItemsInterval_ = 7;
    int32_t showFeedItemsMode_ = -1;
    int32_t showFeedItemsWindow_ = 0;
    int32_t feedItemDescriptionFormat_ = -1;
    int32_t minimumUpdateInterval_ = 3600;
    bool autoUpdateEnabled_ = true;
    bool disableErrorMode_ = false;
    bool allowEmptyFeeds_ = true;
    bool excludeFromSearch_ = false;
    bool strictItemUniqueness_ = false;
    bool autoSetStrictItemUniqueness_ = true;
    bool autoDownloadEnabled_ = true;
    bool enableOfflineFeedItems_ = false;
    bool trackRevisedItems_ = false;
    bool showCompactChannelSummary_ = false;
    bool enableSafeFeedContent_ = true;
    bool allowEmbeddedMultimedia_ = false;
    bool allowSvg_ = false;
    std::set<std::string> channelFolders_;
    // Made with the first hook and kept from then on (emptied, never
    // freed), so that a list a caller was handed stays the same list: a
    // pointer instead of an empty vector in each of thousands of channels.
    std::unique_ptr<ChannelHookList> hooks_;
    // Null while each of these values is its default, as in nearly every
    // channel: a pointer instead of a quarter of a kilobyte in each of
    // thousands of channels.
    std::unique_ptr<RareValues> rare_;
};

// The default channel settings as the general options keep them: the
// feed engine hands one to shared::BasicOptions, which loads and saves it
// with the user's configuration.
class DefaultChannelSettings : public shared::IStoredSettings {
public:
    DefaultChannelSettings();
    ~DefaultChannelSettings() override;
    void load(config::Store& store) override;
    void save(config::Store& store) const override;
    ChannelSettings& settings() { return settings_; }
    const ChannelSettings& settings() const { return settings_; }

private:
    ChannelSettings settings_;
};

// The default channel settings of the general options in use, or null
// (no general options, or options that keep no such object).
const ChannelSettings* getDefaultChannelSettings();

// True when isInFolderOrRoot holds for any identifier of the set.
bool isInAnyChannelFolder(const std::set<std::string>& folderIds, const ChannelSettings& settings);

}  // namespace channels
