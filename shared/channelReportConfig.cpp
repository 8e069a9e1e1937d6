#include "shared/channelReportConfig.h"

#include "tools/displayNames.h"
#include "tools/guid.h"

#include <array>
#include <string_view>

namespace shared {

namespace {

constexpr std::array<std::string_view, 4> kOwnKeys = {"ReportGuid", "ReportName", "ReportDescription", "DataSource"};

bool isOwnKey(std::string_view key) {
    for (std::string_view own : kOwnKeys)
        if (misc::compareNoCaseStr(std::string(key), std::string(own)) == 0) return true;
    return false;
}

// Carries the target map through the untyped user pointer of forEachKey.
struct KeyCollector {
    config::KeyValueMap* keys;
};

bool collectKey(config::StoreSection*, const std::string& key, const std::string& value, void* user) {
    if (!isOwnKey(key)) static_cast<KeyCollector*>(user)->keys->emplace(key, value);
    return true;
}

}  // namespace

ChannelReportConfig::ChannelReportConfig() = default;
ChannelReportConfig::ChannelReportConfig(const ChannelReportConfig& other) = default;
ChannelReportConfig& ChannelReportConfig::operator=(const ChannelReportConfig& other) = default;
ChannelReportConfig::~ChannelReportConfig() = default;

bool ChannelReportConfig::load(config::Store& store, const std::string& sectionName) {
    CThreadSafetyExSharedLock guard(&store.lock(), __FILE__, __LINE__);
    config::StoreSection* section = store.findSection(sectionName);
    name_ = config::getStringOr(section, "ReportName", true, std::string());
    if (name_.empty()) return false;
    guid_ = config::getStringOr(section, "ReportGuid", true, std::string());
    if (guid_.empty()) guid_ = tools::createGuid();
    description_.parse(config::getStringOr(section, "ReportDescription", false, std::string()));
    dataSource_ = config::getIntInRangeOr(section, "DataSource", 0, 0, 2);
    otherKeys_.clear();
    KeyCollector collector{&otherKeys_};
    section->forEachKey(collectKey, false, &collector);
    return true;
}

void ChannelReportConfig::save(config::Store& store, const std::string& sectionName) const {
    config::WriteLockedStoreSection section(store, sectionName);
    section->setVal("ReportGuid", guid_);
    section->setVal("ReportName", name_);
    section->setVal("ReportDescription", description_.serialise());
    section->setInt("DataSource", dataSource_);
    for (const auto& [key, value] : otherKeys_) section->setVal(key, value);
}

std::string ChannelReportConfig::formatName(int32_t style, bool quote, int32_t maxLength) const {
    return tools::reportDisplayName(name_, style, quote, maxLength);
}

}  // namespace shared
