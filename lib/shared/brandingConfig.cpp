#include "shared/brandingConfig.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "crypto/blowfish.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "shared/istring.h"
#include "tools/fileSystem.h"
#include "tools/folderListing.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

namespace shared {

namespace {

// The program's own branding key; the setting "BrandingKey" replaces it.
const BrandingKey kDefaultKey = {0x3C, 0x91, 0x5E, 0xA7, 0x14, 0xD2, 0x68, 0xF0,
                                 0x2B, 0x89, 0xC4, 0x57, 0x7E, 0x06, 0xBD, 0x43};

struct KeyState {
    std::mutex mutex;
    BrandingKey key = kDefaultKey;
};

KeyState& keyState() {
    static KeyState* state = new KeyState;  // read at any moment of start-up or exit
    return *state;
}

struct NameState {
    std::mutex mutex;
    std::string defaultAppName;
};

NameState& nameState() {
    static NameState* state = new NameState;
    return *state;
}

std::atomic<ChannelFileCreator> channelFileCreator{nullptr};

std::string trimmedText(std::string text) {
    misc::trim(text);
    return text;
}

void readNumberedUrls(config::Store& store, const char* sectionName, std::vector<std::string>& urls) {
    config::ReadLockedStoreSection section(store, sectionName);
    if (!section) return;
    std::vector<std::string> values;
    section->getNumberedVals(std::string(), values);
    for (std::string& value : values) {
        misc::trim(value);
        // A blank entry names no feed.
        if (!value.empty()) urls.push_back(std::move(value));
    }
}

// A file name from the URL's host and path: letters, digits, ".", "-" and
// "_" kept, every other run of characters one "_".
std::string channelFileNameFor(const std::string& url) {
    std::string_view text = url;
    const size_t scheme = text.find("://");
    if (scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    std::string name;
    for (char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        if (keep)
            name += c;
        else if (name.empty() || name.back() != '_')
            name += '_';
        if (name.size() >= 100) break;
    }
    while (!name.empty() && (name.back() == '_' || name.back() == '.')) name.pop_back();
    while (!name.empty() && name.front() == '.') name.erase(name.begin());
    return name.empty() ? std::string("channel") : name;
}

// Only a regular file counts: a folder of that name does not, and reading
// a FIFO or a device put there would never end.
bool isBrandingFile(const tools::FilePath& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path.str()), error);
}

}  // namespace

void readOptionsSection(config::Store& store, const std::string& sectionName, SettingsMap& map) {
    config::ReadLockedStoreSection section(store, sectionName);
    if (!section) return;
    std::vector<std::string> keys;
    section->getKeyNames(keys);
    for (const std::string& key : keys) {
        const size_t colon = key.find(':');
        if (colon == std::string::npos) continue;
        std::string sectionPart = trimmedText(key.substr(0, colon));
        std::string keyPart = trimmedText(key.substr(colon + 1));
        if (sectionPart.empty() || keyPart.empty()) continue;
        map[{std::move(sectionPart), std::move(keyPart)}] = section->getVal(key, true, std::string());
    }
}

const BrandingKey& defaultBrandingKey() { return kDefaultKey; }

void setBrandingKey(const BrandingKey& key) {
    KeyState& state = keyState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.key = key.empty() ? kDefaultKey : key;
    if (state.key.size() > crypto::Blowfish::kMaxKeyLength) state.key.resize(crypto::Blowfish::kMaxKeyLength);
}

BrandingKey getBrandingKey() {
    KeyState& state = keyState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.key;
}

BrandingKey brandingKeyFrom(config::Store* appConfigStore) {
    if (appConfigStore) {
        const std::string text = appConfigStore->getVal("Branding", "BrandingKey", true, std::string());
        BrandingKey key;
        if (!text.empty() && tools::hexDecode(text, key) && !key.empty() &&
            key.size() <= crypto::Blowfish::kMaxKeyLength)
            return key;
    }
    return getBrandingKey();
}

std::vector<uint8_t> encipherBrandingData(const std::string& iniText, const BrandingKey& key) {
    std::vector<uint8_t> out(iniText.size());
    crypto::Blowfish cipher(key.data(), key.size());
    cipher.crypt(reinterpret_cast<const uint8_t*>(iniText.data()), iniText.size(), out.data(), true);
    return out;
}

std::string decipherBrandingData(const std::vector<uint8_t>& bytes, const BrandingKey& key) {
    std::string out(bytes.size(), '\0');
    crypto::Blowfish cipher(key.data(), key.size());
    cipher.crypt(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(out.data()), false);
    return out;
}

void setChannelFileCreator(ChannelFileCreator creator) { channelFileCreator.store(creator); }

void createChannelFilesForUrls(std::vector<tools::FilePath>& created, const tools::DirPath& channelsDir,
                               const std::vector<std::string>& urls) {
    std::set<std::string> known;
    tools::FileListing listing;
    tools::findFiles(channelsDir, "*.channel", listing);
    while (const tools::FilePath* file = listing.nextFile()) {
        config::IniFileStore channel;
        channel.load(*file);
        known.insert(channel.getVal("Config", "RssChannelUrl", true, std::string()));
    }
    for (const std::string& url : urls) {
        if (url.empty() || !known.insert(url).second) continue;
        const tools::FilePath path =
            tools::getUniqueFilePath(channelsDir.fileInSameDir(channelFileNameFor(url) + ".channel"));
        config::IniFileStore channel;
        channel.load(path);
        channel.setVal("Config", "RssChannelUrl", url);
        channel.save(true);
        created.push_back(path);
    }
}

BrandingConfig::BrandingConfig() = default;
BrandingConfig::~BrandingConfig() = default;

void BrandingConfig::load(config::Store& store) {
    {
        config::ReadLockedStoreSection section(store, "Config");
        const config::StoreSection* s = section.get();
        brandedAppName_ = config::getStringOr(s, "BrandedAppName", true, std::string());
        clientName_ = config::getStringOr(s, "ClientName", true, std::string());
        clientHomeUrl_ = config::getStringOr(s, "ClientHomeUrl", true, std::string());
        creationDateTime_ = config::getStringOr(s, "CreationDateTime", true, std::string());
        httpUserAgent_ = config::getStringOr(s, "HttpUserAgent", true, std::string());
        notes_ = config::getStringOr(s, "Notes", true, std::string());
        serviceName_ = config::getStringOr(s, "ServiceName", true, std::string());
        serviceDisplayName_ = config::getStringOr(s, "ServiceDisplayName", true, std::string());
        serviceDescription_ = config::getStringOr(s, "ServiceDescription", true, std::string());
    }
    readOptionsSection(store, "New User Config Settings", newUserConfigSettings_);
    readOptionsSection(store, "Branding Channel Config Settings", channelConfigSettings_);
    readNumberedUrls(store, "AutoCreateFeedUrls", autoCreateFeedUrls_);
    readNumberedUrls(store, "PermanentFeedUrls", permanentFeedUrls_);
}

void BrandingConfig::loadBrandingFile() {
    if (const users::UserProfile* profile = users::currentProfile()) loadBrandingFile(*profile);
}

void BrandingConfig::loadBrandingFile(const users::UserProfile& profile) {
    tools::FilePath path(profile.getInstallPath("rivno.dat"));
    if (!isBrandingFile(path)) path = tools::FilePath(profile.getInstallPath("branding.dat"));
    if (!isBrandingFile(path)) return;

    std::vector<uint8_t> bytes;
    tools::readFile(bytes, path, "branding");
    if (bytes.empty()) throw RuntimeError(shared::internal::istring(13804));

    // Deciphered in memory only: the clear text never reaches a file that
    // another program could read or swap.
    std::istringstream text(decipherBrandingData(bytes, brandingKeyFrom(profile.getAppConfigStore())));
    config::IniFileStore store;
    store.load(text);
    load(store);
    loaded_ = true;
}

void BrandingConfig::applyChannelConfigSettings() {
    if (const users::UserProfile* profile = users::currentProfile())
        applyChannelConfigSettingsTo(profile->getChannelsDir());
}

void BrandingConfig::applyChannelConfigSettingsTo(const tools::DirPath& channelsDir) {
    ChannelFileCreator creator = channelFileCreator.load();
    if (!creator) creator = &createChannelFilesForUrls;
    for (const std::vector<std::string>* urls : {&permanentFeedUrls_, &autoCreateFeedUrls_}) {
        std::vector<tools::FilePath> created;
        creator(created, channelsDir, *urls);
        for (const tools::FilePath& file : created) {
            config::IniFileStore channel;
            channel.load(file);
            for (const auto& [sectionAndKey, value] : channelConfigSettings_)
                channel.setString(sectionAndKey.first, sectionAndKey.second, value);
            channel.save(true);
        }
    }
}

std::string BrandingConfig::getAppName() const {
    return brandedAppName_.empty() ? getDefaultAppName() : brandedAppName_;
}

void BrandingConfig::setDefaultAppName(const std::string& name) {
    NameState& state = nameState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.defaultAppName = name;
}

std::string BrandingConfig::getDefaultAppName() {
    NameState& state = nameState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.defaultAppName;
}

}  // namespace shared
