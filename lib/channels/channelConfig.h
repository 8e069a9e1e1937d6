#pragma once
// What the user chose when subscribing to a channel: where its feed comes
// from and how it is presented. ChannelConfig is shared by every kind;
// RssChannelConfig, SearchChannelConfig and PluginChannelConfig add the
// keys of their kinds. All keys live in the channel file, section "Config"
// unless said otherwise.

#include "channels/channelServices.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "channels/parameterDefinition.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "search/query.h"
#include "tools/path.h"
#include "tools/textVal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace archive {
class MetadataGroup;
}
namespace config {
class Store;
}
namespace net {
class HttpAuth;
}

namespace channels {

class Channel;
class SmartSubscribeInfo;

// A channel's display values; empty texts and URLs and sizes of -1 are
// unset.
struct ChannelDisplayInfo {
    tools::TextVal displayName;
    tools::TextVal description;
    net::Url homeUrl;
    net::Url imageUrl;
    int32_t imageWidth = -1;
    int32_t imageHeight = -1;

    // The form the archive's item and channel templates read.
    archive::ChannelDisplayInfo toArchive() const;
    // Every value unset, as a default-made one is.
    bool isUnset() const;
};

class ChannelConfig {
public:
    explicit ChannelConfig(Channel* channel);
    virtual ~ChannelConfig();
    ChannelConfig(const ChannelConfig&) = delete;
    ChannelConfig& operator=(const ChannelConfig&) = delete;

    virtual tools::TextVal getDefaultDisplayName() const = 0;
    // Problems (missing files) are added to events; nothing here throws for
    // bad values.
    virtual void load(config::Store& store, ChannelErrorInfoList& events);
    virtual void save(config::Store& store);
    virtual void placeholder() {}

    // flags: a tools::DisplayNameMode; maxLength -1 for none.
    tools::TextVal getDisplayName(int flags, bool quote, int maxLength) const;
    tools::TextVal getDescription() const;
    net::Url getHomeUrl() const;
    net::Url getImageUrl() const;
    int32_t getImageWidth() const;
    int32_t getImageHeight() const;

    ChannelDisplayInfo getPreferredDisplayInfo() const;
    ChannelDisplayInfo getFeedDisplayInfo() const;
    // Keeps only the preferred values that differ from the feed's.
    void setPreferredInfo(const ChannelDisplayInfo& info, bool* changed = nullptr);
    // The display values of a parsed feed's header; null resets them.
    void setFeedDisplayInfo(const archive::MetadataGroup* header);

    tools::FilePath getSoapRequestFilename() const;
    void setSoapRequestFilename(const tools::FilePath& path);
    size_t getXsltFilenameCount() const;
    std::vector<tools::FilePath> getXsltFilenames() const;
    void setXsltFilenames(const std::vector<tools::FilePath>& paths);

    // A copy, or null; the details are not stored by this class.
    std::unique_ptr<net::HttpAuth> getAuthDetails() const;
    void setAuthDetails(std::unique_ptr<net::HttpAuth> details);

    Channel* getChannel() const { return channel_; }
    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    mutable CThreadSafetyEx lock_;

private:
    // The local files of the few channels that have them.
    struct LocalFiles {
        tools::FilePath soapRequestFilename;
        std::vector<tools::FilePath> xsltFilenames;
    };

    // The feed's display values, which every updated channel holds: the
    // four texts in one buffer, each ending where the next begins, in a
    // third of a ChannelDisplayInfo's room and with one allocation in place
    // of four.
    class FeedDisplayValues {
    public:
        void set(const ChannelDisplayInfo& info);
        ChannelDisplayInfo get() const;
        tools::TextVal displayName() const { return tools::TextVal(field(0), nameType_); }
        tools::TextVal description() const { return tools::TextVal(field(1), descriptionType_); }
        net::Url homeUrl() const { return net::Url(std::string(field(2))); }
        net::Url imageUrl() const { return net::Url(std::string(field(3))); }
        bool hasDisplayName() const { return !field(0).empty(); }
        bool sameDisplayName(const tools::TextVal& value) const {
            return value.type() == nameType_ && value.text() == field(0);
        }
        bool sameDescription(const tools::TextVal& value) const {
            return value.type() == descriptionType_ && value.text() == field(1);
        }
        bool sameHomeUrl(const net::Url& url) const { return url.toString() == field(2); }
        bool sameImageUrl(const net::Url& url) const { return url.toString() == field(3); }
        int32_t imageWidth() const { return imageWidth_; }
        int32_t imageHeight() const { return imageHeight_; }

    private:
        std::string_view field(size_t n) const;

        std::string texts_;
        uint32_t ends_[3] = {};  // of the first three texts in texts_
        tools::TextValType nameType_ = tools::TextVal().type();
        tools::TextValType descriptionType_ = tools::TextVal().type();
        int32_t imageWidth_ = -1;
        int32_t imageHeight_ = -1;
    };

    // Callers hold the lock; unset values when there is no block.
    const ChannelDisplayInfo& preferred() const;
    const LocalFiles& localFiles() const;
    void setPreferredLocked(ChannelDisplayInfo info);
    void setLocalFilesLocked(LocalFiles files);

    Channel* const channel_;
    // Both null while unset, as in most channels: a pointer each instead
    // of a quarter of a kilobyte in each of thousands of channels.
    std::unique_ptr<ChannelDisplayInfo> preferred_;
    std::unique_ptr<LocalFiles> localFiles_;
    FeedDisplayValues feed_;
    std::unique_ptr<net::HttpAuth> authDetails_;
};

// Answers whether a feed URL addresses an application plug-in and, if so,
// gives that plug-in's parameter definitions. The plug-in manager installs
// it; without one no URL addresses a plug-in.
using AppPluginParameterSource = std::function<bool(const net::Url& url, ParameterDefinitionList& definitions)>;
void setAppPluginParameterSource(AppPluginParameterSource source);

class RssChannelConfig : public ChannelConfig {
public:
    explicit RssChannelConfig(Channel* channel);
    ~RssChannelConfig() override;

    tools::TextVal getDefaultDisplayName() const override;
    void load(config::Store& store, ChannelErrorInfoList& events) override;
    void save(config::Store& store) override;

    net::Url getChannelUrl() const;
    // With keepEarlier the URL before the first change is kept.
    void setChannelUrl(const net::Url& url, bool keepEarlier);
    net::Url getOriginalChannelUrl() const;

    // info null: not smart-subscribed.
    void setSmartSubscribeSettings(const SmartSubscribeInfo* info, const std::map<std::string, std::string>& parameters);
    std::string getSmartSubscribeSettings() const;
    // The table's definition of the stored id, or null.
    const SmartSubscribeInfo* getSmartSubscribeInfo(std::map<std::string, std::string>* parameters) const;

    ParameterValueMap getChannelParameters() const;
    void setChannelParameters(const ParameterValueMap& parameters);

    // "name=value" pairs joined by "&"; '%' and '&' inside are escaped.
    static std::string formatSmartSubscribeParameters(const std::map<std::string, std::string>& parameters);
    static void parseSmartSubscribeParameters(std::string_view text, std::map<std::string, std::string>& parameters);

private:
    // What few channels have: a URL changed by the program, plug-in
    // parameters, a smart subscription.
    struct RareValues {
        net::Url earlierUrl;
        ParameterValueMap channelParameters;
        std::string smartSubscribeSettings;

        bool isDefault() const {
            return earlierUrl.isEmpty() && channelParameters.empty() && smartSubscribeSettings.empty();
        }
    };

    // Callers hold the lock.
    const RareValues& rare() const;
    RareValues& rareForChange();
    void dropRareIfDefault();

    net::Url channelUrl_;
    // Null while each of its values is the default.
    std::unique_ptr<RareValues> rare_;
};

class SearchChannelConfig : public ChannelConfig {
public:
    static constexpr const char* kSection = "Search Channel Config";

    explicit SearchChannelConfig(Channel* channel);
    ~SearchChannelConfig() override;

    tools::TextVal getDefaultDisplayName() const override;
    void load(config::Store& store, ChannelErrorInfoList& events) override;
    void save(config::Store& store) override;

    search::Query getQuery() const;
    void setQuery(const search::Query& query);
    // -1 (the default) or 0 to 3.
    int32_t getDescriptionFormat() const;
    void setDescriptionFormat(int32_t format);
    tools::FilePath getFeedTemplateFilename() const;
    void setFeedTemplateFilename(const tools::FilePath& path);
    uint32_t getMaxResults() const;
    void setMaxResults(uint32_t count);
    float getScoreCutoff() const;
    void setScoreCutoff(float cutoff);

private:
    search::Query query_;
    int32_t descriptionFormat_ = -1;
    tools::FilePath feedTemplateFilename_;
    uint32_t maxResults_ = 50;
    float scoreCutoff_ = 0.0f;
};

class PluginChannelConfig : public ChannelConfig {
public:
    explicit PluginChannelConfig(Channel* channel);
    ~PluginChannelConfig() override;

    tools::TextVal getDefaultDisplayName() const override;
    void load(config::Store& store, ChannelErrorInfoList& events) override;
    void save(config::Store& store) override;

    // Sets the script; with reload reads the ".plugin" file beside it and
    // refreshes the plug-in's entry in the parameter cache.
    void loadPluginDefinition(const tools::FilePath& scriptPath, bool reload);

    tools::FilePath getScriptFilename() const;
    std::string getAuthorName() const;
    std::string getAuthorEmailAddress() const;
    std::string getPluginNotes() const;
    std::string getHelpFile() const;
    bool isCachedFeedDisabledForNewChannels() const;
    size_t getChannelParameterDefinitionCount() const;
    // The containers themselves: hold getLock() while using them.
    const ParameterDefinitionList& getChannelParameterDefinitions() const { return channelParameterDefinitions_; }
    ParameterValueMap& getChannelParameterValues() { return channelParameterValues_; }

    // The section of the scripting engine's store that holds the plug-in's
    // global values.
    static std::string globalSettingsSection(const tools::FilePath& scriptPath);

private:
    void loadPluginDefinitionLocked(const tools::FilePath& scriptPath, bool reload, config::Store* channelStore);

    tools::FilePath scriptFilename_;
    std::string authorName_;
    std::string authorEmailAddress_;
    std::string pluginNotes_;
    std::string helpFile_;
    bool cachedFeedDisabledForNewChannels_ = false;
    ParameterDefinitionList channelParameterDefinitions_;
    ParameterValueMap channelParameterValues_;
};

// The plug-in's definitions and global values of the configuration's
// script from the process-wide cache (empty when it has no entry); either
// may be null.
void getPluginScriptParameters(const PluginChannelConfig& config, ParameterDefinitionList* definitions,
                               ParameterValueMap* values);
// Replaces the script's global values in the cache and in the scripting
// engine's store.
void savePluginParameters(const ParameterValueMap& values, const PluginChannelConfig& config);

// Definitions whose values are secrets by their name (download passwords)
// are kept enciphered even when the definition itself does not mask them.
bool isSecretParameterName(const std::string& name);

}  // namespace channels
