#pragma once
// Branding: a copy of the program delivered for a client carries a
// branding data file in its install folder ("rivno.dat", else
// "branding.dat"): INI text enciphered whole with Blowfish (CFB-64, zero
// initial vector) that names the application, the client, the HTTP user
// agent, feeds for which a new user gets channels, and settings written
// into those channels and into a new user's configuration.
//
// The key: the setting "BrandingKey" of section "Branding" in the install
// folder's global.ini (hexadecimal), else the key set by setBrandingKey,
// which starts as the program's own. The tool that makes branding files
// uses encipherBrandingData with the same key.
//
// The object is loaded once at start-up and read-only afterwards.

#include "tools/path.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace config {
class Store;
}

namespace users {
class UserProfile;
}

namespace shared {

// (section, key) to value, ordered by section then key, case-sensitive.
using SettingsMap = std::map<std::pair<std::string, std::string>, std::string>;

// Fills the map from the section's keys of the form "section:key" (both
// parts trimmed, neither empty); values trimmed; a later key for the same
// pair replaces an earlier one. A missing section leaves the map as it is.
void readOptionsSection(config::Store& store, const std::string& sectionName, SettingsMap& map);

// ---- The cipher key.
using BrandingKey = std::vector<uint8_t>;
const BrandingKey& defaultBrandingKey();
// Empty restores the default; a key longer than 72 bytes is cut there.
void setBrandingKey(const BrandingKey& key);
BrandingKey getBrandingKey();
// The key of the setting in the store, else getBrandingKey().
BrandingKey brandingKeyFrom(config::Store* appConfigStore);
// The whole text enciphered (or the bytes deciphered) under the key.
std::vector<uint8_t> encipherBrandingData(const std::string& iniText, const BrandingKey& key);
std::string decipherBrandingData(const std::vector<uint8_t>& bytes, const BrandingKey& key);

// ---- Channel files for feed URLs; the channels module installs its own.
// Appends to created the channel files it made in the folder: one for
// every URL that no "*.channel" file there holds as "Config" /
// "RssChannelUrl".
using ChannelFileCreator = void (*)(std::vector<tools::FilePath>& created, const tools::DirPath& channelsDir,
                                    const std::vector<std::string>& urls);
// Null restores createChannelFilesForUrls.
void setChannelFileCreator(ChannelFileCreator creator);
// The plain form: each new file is named after its URL and holds only the
// URL, saved at once.
void createChannelFilesForUrls(std::vector<tools::FilePath>& created, const tools::DirPath& channelsDir,
                               const std::vector<std::string>& urls);

class BrandingConfig {
public:
    BrandingConfig();
    virtual ~BrandingConfig();
    BrandingConfig(const BrandingConfig&) = delete;
    BrandingConfig& operator=(const BrandingConfig&) = delete;

    // Channel files for the permanent, then the auto-create feed URLs in
    // the current user's channels folder, with the channel settings
    // written into the files made.
    virtual void applyChannelConfigSettings();
    // Reads the branding settings from an open store; the URL lists are
    // appended to.
    virtual void load(config::Store& store);

    // Finds, deciphers and loads the branding data file of the current
    // profile's install folder (the second form: of that profile). No file:
    // nothing happens. An empty file throws 13804, an unreadable one 14033.
    void loadBrandingFile();
    void loadBrandingFile(const users::UserProfile& profile);
    void applyChannelConfigSettingsTo(const tools::DirPath& channelsDir);

    // The branded name, else the default name.
    std::string getAppName() const;
    static void setDefaultAppName(const std::string& name);
    static std::string getDefaultAppName();

    bool isLoaded() const { return loaded_; }
    const std::string& getBrandedAppName() const { return brandedAppName_; }
    const std::string& getClientName() const { return clientName_; }
    const std::string& getClientHomeUrl() const { return clientHomeUrl_; }
    const std::string& getCreationDateTime() const { return creationDateTime_; }
    const std::string& getHttpUserAgent() const { return httpUserAgent_; }
    const std::string& getNotes() const { return notes_; }
    const std::string& getServiceName() const { return serviceName_; }
    const std::string& getServiceDisplayName() const { return serviceDisplayName_; }
    const std::string& getServiceDescription() const { return serviceDescription_; }
    const SettingsMap& getNewUserConfigSettings() const { return newUserConfigSettings_; }
    const SettingsMap& getChannelConfigSettings() const { return channelConfigSettings_; }
    const std::vector<std::string>& getAutoCreateFeedUrls() const { return autoCreateFeedUrls_; }
    const std::vector<std::string>& getPermanentFeedUrls() const { return permanentFeedUrls_; }

protected:
    bool loaded_ = false;
    std::string brandedAppName_;
    std::string clientName_;
    // URLs are kept as their text, trimmed.
    std::string clientHomeUrl_;
    std::string creationDateTime_;
    std::string httpUserAgent_;
    std::string notes_;
    std::string serviceName_;
    std::string serviceDisplayName_;
    std::string serviceDescription_;
    SettingsMap newUserConfigSettings_;
    SettingsMap channelConfigSettings_;
    std::vector<std::string> autoCreateFeedUrls_;
    std::vector<std::string> permanentFeedUrls_;
};

}  // namespace shared
