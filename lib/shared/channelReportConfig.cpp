/*
 * Reads one report definition from a section of a configuration store and writes it back, and
 * translates feed item control values to and from their names. Loading interprets a fixed set of
 * keys plus a numbered list of template parameters, and sets any other key aside. Saving writes
 * the interpreted fields first and the set-aside keys last. The key table decides which side a key
 * falls on, so it has to agree with both load and save. Copying goes through a handwritten
 * assignment that leaves one member out.
 */
#include "shared/channelReportConfig.h"

#include "tools/displayNames.h"
#include "tools/guid.h"

#include <array>
#include <sstream>
#include <string_view>

namespace shared {

namespace {

// Must name every fixed key that load and save handle. A key missing here would also be collected
// into otherKeys_, and save, which writes those last, would put the old loaded text over the
// current field value. The array size has to grow with a new entry.
constexpr std::array<std::string_view, 24> kOwnKeys = {
    "ReportGuid",
    "ReportName",
    "ReportDescription",
    "DataSource",
    "ChannelFilterName",
    "WorkpadGuid",
    "ChannelFolderGuids",
    "RecurseIntoChannelFolder",
    "MaxFeedItemsToInclude",
    "FeedItemDescriptionFormat",
    "TemplateFilename",
    "OutputFilename",
    "FeedItemControl",
    "EnableSafeFeedContent",
    "HtmlStripperAdjustmentCmds",
    "AllowEmbeddedMultimedia",
    "AllowSVG",
    "ShowResults",
    "GroupFeedItemsByChannel",
    "ItemSortOrder",
    "AutoMarkFeedItemsAsViewed",
    "AutoRemoveItemsFromWorkpad",
    "GenerateReportOnWorkpadChange",
    "LastUpdateTime",
};
constexpr std::string_view kTemplateParamPrefix = "TemplateParam-";

// Compares without regard to case, so "reportname" counts as "ReportName". The template prefix
// needs at least one character after it: "templateparam-3" is an own key, while "TemplateParam-"
// alone is not and is kept with the other keys.
bool isOwnKey(std::string_view key) {
    for (std::string_view own : kOwnKeys)
        if (misc::compareNoCaseStr(std::string(key), std::string(own)) == 0) return true;
    // Template parameters are read and written as a numbered list.
    return key.size() > kTemplateParamPrefix.size() &&
           misc::compareNoCaseStr(std::string(key.substr(0, kTemplateParamPrefix.size())),
                                  std::string(kTemplateParamPrefix)) == 0;
}

std::string templateParamKey(size_t n) { return std::string(kTemplateParamPrefix) + std::to_string(n); }

// The position is the stored value, so the order must not change: "unread" is 2. The length must
// match the limits in feedItemControlName and parseFeedItemControl.
constexpr const char* kItemControlNames[] = {"all", "new", "unread", "none"};

struct KeyCollector {
    config::KeyValueMap* keys;
};

// Callback for forEachKey; user has to point to a KeyCollector, which load keeps on its stack for
// the duration of the call.
bool collectKey(config::StoreSection*, const std::string& key, const std::string& value, void* user) {
    if (!isOwnKey(key)) static_cast<KeyCollector*>(user)->keys->emplace(key, value);
    return true;
}

}  // namespace

ChannelReportConfig::ChannelReportConfig() = default;
// A copy starts without the one-run list of feed item ids.
ChannelReportConfig::ChannelReportConfig(const ChannelReportConfig& other) : ChannelReportConfig() { *this = other; }

// Every member is listed by hand, so a new member has to be added here or copies silently lose it.
// Because the copy operations are declared, the class has no implicit move: std::move on a report,
// or a vector of reports that grows, ends up here as well.
ChannelReportConfig& ChannelReportConfig::operator=(const ChannelReportConfig& other) {
    if (this == &other) return *this;
    // The target's own id list is set aside and put back, so assignment neither takes the source's
    // ids nor drops the target's. For the copy constructor the target is freshly
    // default-constructed, which is why a copy ends up with none.
    std::vector<uint32_t> ids = std::move(feedItemIds_);
    guid_ = other.guid_;
    name_ = other.name_;
    description_ = other.description_;
    dataSource_ = other.dataSource_;
    channelFilterName_ = other.channelFilterName_;
    workpadGuid_ = other.workpadGuid_;
    channelFolderGuids_ = other.channelFolderGuids_;
    recurseIntoChannelFolder_ = other.recurseIntoChannelFolder_;
    maxFeedItems_ = other.maxFeedItems_;
    descriptionFormat_ = other.descriptionFormat_;
    templateFilename_ = other.templateFilename_;
    outputFilename_ = other.outputFilename_;
    feedItemControl_ = other.feedItemControl_;
    safeFeedContent_ = other.safeFeedContent_;
    htmlStripperAdjustments_ = other.htmlStripperAdjustments_;
    allowEmbeddedMultimedia_ = other.allowEmbeddedMultimedia_;
    allowSvg_ = other.allowSvg_;
    showResults_ = other.showResults_;
    groupByChannel_ = other.groupByChannel_;
    itemSortOrder_ = other.itemSortOrder_;
    autoMarkViewed_ = other.autoMarkViewed_;
    autoRemoveFromWorkpad_ = other.autoRemoveFromWorkpad_;
    runOnWorkpadChange_ = other.runOnWorkpadChange_;
    lastUpdateTime_ = other.lastUpdateTime_;
    // The pending run time and the last output path are copied although save does not store them;
    // they last only as long as the objects do.
    pendingRunTime_ = other.pendingRunTime_;
    lastOutputPath_ = other.lastOutputPath_;
    templateParams_ = other.templateParams_;
    otherKeys_ = other.otherKeys_;
    feedItemIds_ = std::move(ids);
    return *this;
}
ChannelReportConfig::~ChannelReportConfig() = default;

// Holds the store's shared lock for the whole read, so all fields come from one state of the
// section. The name is read first because it decides whether the section holds a report at all.
bool ChannelReportConfig::load(config::Store& store, const std::string& sectionName) {
    CThreadSafetyExSharedLock guard(&store.lock(), __FILE__, __LINE__);
    config::StoreSection* section = store.findSection(sectionName);
    name_ = config::getStringOr(section, "ReportName", true, std::string());
    if (name_.empty()) return false;
    guid_ = config::getStringOr(section, "ReportGuid", true, std::string());
    // The new GUID exists only in this object until save writes it; loading the same section again
    // before that produces a different one.
    if (guid_.empty()) guid_ = tools::createGuid();
    description_.parse(config::getStringOr(section, "ReportDescription", false, std::string()));
    dataSource_ = config::getIntInRangeOr(section, "DataSource", 0, 0, 2);
    channelFilterName_ = config::getStringOr(section, "ChannelFilterName", false, std::string());
    workpadGuid_ = config::getStringOr(section, "WorkpadGuid", true, std::string());
    channelFolderGuids_.clear();
    {
        // GUIDs are separated by white space and land in a sorted set, so duplicates vanish and
        // the stored order is not kept: "b a b" loads as a and b, and save writes "a b".
        std::istringstream words(config::getStringOr(section, "ChannelFolderGuids", false, std::string()));
        std::string word;
        while (words >> word) channelFolderGuids_.insert(word);
    }
    recurseIntoChannelFolder_ = config::getBoolOr(section, "RecurseIntoChannelFolder", true);
    maxFeedItems_ = config::getIntOr(section, "MaxFeedItemsToInclude", -1);
    descriptionFormat_ = config::getIntInRangeOr(section, "FeedItemDescriptionFormat", 0, 0, 3);
    templateFilename_ = tools::FilePath(config::getPathOr(section, "TemplateFilename", tools::Path()));
    outputFilename_ = tools::FilePath(config::getPathOr(section, "OutputFilename", tools::Path()));
    feedItemControl_ = config::getIntInRangeOr(section, "FeedItemControl", 0, 0, 3);
    safeFeedContent_ = config::getBoolOr(section, "EnableSafeFeedContent", true);
    htmlStripperAdjustments_ = config::getStringOr(section, "HtmlStripperAdjustmentCmds", false, std::string());
    allowEmbeddedMultimedia_ = config::getBoolOr(section, "AllowEmbeddedMultimedia", false);
    allowSvg_ = config::getBoolOr(section, "AllowSVG", false);
    // A missing key gives false here, while a default-constructed report starts with true.
    // FeedItemDescriptionFormat differs in the same way, with 0 here and 1 in a new object.
    showResults_ = config::getBoolOr(section, "ShowResults", false);
    groupByChannel_ = config::getBoolOr(section, "GroupFeedItemsByChannel", false);
    itemSortOrder_ = config::getIntOr(section, "ItemSortOrder", 0);
    // An out-of-range order falls back to 0 instead of being moved to the nearest limit: 5 becomes
    // 0, not 1.
    if (itemSortOrder_ < -1 || itemSortOrder_ > 1) itemSortOrder_ = 0;
    autoMarkViewed_ = config::getBoolOr(section, "AutoMarkFeedItemsAsViewed", false);
    autoRemoveFromWorkpad_ = config::getBoolOr(section, "AutoRemoveItemsFromWorkpad", false);
    runOnWorkpadChange_ = config::getBoolOr(section, "GenerateReportOnWorkpadChange", false);
    lastUpdateTime_ = config::getInt64Or(section, "LastUpdateTime", 0);
    templateParams_.clear();
    // Numbering starts at 1 and the first missing or empty entry ends the list, so with entries 1,
    // 2 and 4 stored only the first two are read.
    for (size_t n = 1;; ++n) {
        const std::string stored = config::getStringOr(section, templateParamKey(n), false, std::string());
        if (stored.empty()) break;
        // The first line is the parameter name and the rest is its serialised value. Only the
        // first line break splits, so the value may contain more of them; an entry without one is
        // a name with a default-constructed value.
        const size_t lineBreak = stored.find('\n');
        tools::TextVal value;
        if (lineBreak == std::string::npos) {
            templateParams_.emplace_back(stored, value);
        } else {
            value.parse(std::string_view(stored).substr(lineBreak + 1));
            templateParams_.emplace_back(stored.substr(0, lineBreak), value);
        }
    }
    // Emptied first so that loading into a used object does not carry over keys of the earlier
    // section.
    otherKeys_.clear();
    KeyCollector collector{&otherKeys_};
    section->forEachKey(collectKey, false, &collector);
    return true;
}

// Writes every field whether or not it differs from its default. The object itself is not changed,
// and the id list, pending run time and last output path are left out.
void ChannelReportConfig::save(config::Store& store, const std::string& sectionName) const {
    config::WriteLockedStoreSection section(store, sectionName);
    section->setVal("ReportGuid", guid_);
    section->setVal("ReportName", name_);
    section->setVal("ReportDescription", description_.serialise());
    section->setInt("DataSource", dataSource_);
    section->setVal("ChannelFilterName", channelFilterName_);
    section->setVal("WorkpadGuid", workpadGuid_);
    std::string guids;
    for (const std::string& guid : channelFolderGuids_) guids += (guids.empty() ? "" : " ") + guid;
    section->setVal("ChannelFolderGuids", guids);
    section->setBool("RecurseIntoChannelFolder", recurseIntoChannelFolder_);
    section->setInt("MaxFeedItemsToInclude", maxFeedItems_);
    section->setInt("FeedItemDescriptionFormat", descriptionFormat_);
    section->setPath(config::kUserDataMacro, "TemplateFilename", templateFilename_);
    section->setPath(config::kUserLocalDataMacro, "OutputFilename", outputFilename_);
    section->setInt("FeedItemControl", feedItemControl_);
    section->setBool("EnableSafeFeedContent", safeFeedContent_);
    section->setVal("HtmlStripperAdjustmentCmds", htmlStripperAdjustments_);
    section->setBool("AllowEmbeddedMultimedia", allowEmbeddedMultimedia_);
    section->setBool("AllowSVG", allowSvg_);
    section->setBool("ShowResults", showResults_);
    section->setBool("GroupFeedItemsByChannel", groupByChannel_);
    section->setInt("ItemSortOrder", itemSortOrder_);
    section->setBool("AutoMarkFeedItemsAsViewed", autoMarkViewed_);
    section->setBool("AutoRemoveItemsFromWorkpad", autoRemoveFromWorkpad_);
    section->setBool("GenerateReportOnWorkpadChange", runOnWorkpadChange_);
    section->setInt64("LastUpdateTime", lastUpdateTime_);
    // Removes the old numbered entries before writing the new ones. Without this, going from three
    // parameters to one would leave entries 2 and 3 behind, and the next load would read them
    // again.
    for (size_t n = 1; section->hasKey(templateParamKey(n)); ++n) section->deleteKey(templateParamKey(n));
    // The list index starts at 0 and the key number at 1, matching load. A name must not contain a
    // line break, since load would cut it there and take the remainder as part of the value.
    for (size_t i = 0; i < templateParams_.size(); ++i)
        section->setVal(templateParamKey(i + 1),
                        templateParams_[i].first + "\n" + templateParams_[i].second.serialise());
    // These cannot overwrite a field written above, because collectKey let no own key into the
    // map.
    for (const auto& [key, value] : otherKeys_) section->setVal(key, value);
}

std::string ChannelReportConfig::formatName(int32_t style, bool quote, int32_t maxLength) const {
    return tools::reportDisplayName(name_, style, quote, maxLength);
}

std::string feedItemControlName(int32_t value) {
    // The check comes first because the value is used directly as an array index, and
    // setFeedItemControl accepts any number.
    if (value < 0 || value > 3) return "???";
    return kItemControlNames[value];
}

// Tries the names in order and returns the matching position, so "UNREAD" gives 2, the value
// feedItemControlName turns back into "unread".
bool parseFeedItemControl(const std::string& text, int32_t& value) {
    for (int32_t n = 0; n < 4; ++n) {
        if (misc::compareNoCaseStr(text, kItemControlNames[n]) == 0) {
            value = n;
            return true;
        }
    }
    return false;
}

}  // namespace shared
