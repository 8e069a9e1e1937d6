#pragma once
// One channel report definition as the option groups hold it: its GUID,
// name, description and data source, kept in one section of a
// configuration store. Generating reports belongs to the report machinery
// above the option groups; every other key of the section is carried along
// unchanged, so loading and saving a definition never loses its settings.

#include "config/store.h"
#include "tools/textVal.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/path.h"

namespace shared {

class ChannelReportConfig {
public:
    ChannelReportConfig();
    ChannelReportConfig(const ChannelReportConfig& other);
    ChannelReportConfig& operator=(const ChannelReportConfig& other);
    virtual ~ChannelReportConfig();

    // False when the section has no non-empty "ReportName" (only the name
    // is touched then). An empty "ReportGuid" gets a new GUID.
    virtual bool load(config::Store& store, const std::string& sectionName);
    virtual void save(config::Store& store, const std::string& sectionName) const;

    // Style 0 as stored, 1 plain and cut to maxLength (above 0) and quoted
    // when asked, 2 on one line.
    std::string formatName(int32_t style, bool quote, int32_t maxLength) const;
    std::string displayName() const { return formatName(1, false, 40); }

    const std::string& getGuid() const { return guid_; }
    const std::string& getName() const { return name_; }
    const tools::TextVal& getDescription() const { return description_; }
    int32_t getDataSource() const { return dataSource_; }
    const std::string& getChannelFilterName() const { return channelFilterName_; }
    const std::string& getWorkpadGuid() const { return workpadGuid_; }
    const std::set<std::string>& getChannelFolderGuids() const { return channelFolderGuids_; }
    bool getRecurseIntoChannelFolder() const { return recurseIntoChannelFolder_; }
    int32_t getMaxFeedItemsToInclude() const { return maxFeedItems_; }
    const std::vector<uint32_t>& getFeedItemIds() const { return feedItemIds_; }
    int32_t getFeedItemDescriptionFormat() const { return descriptionFormat_; }
    const tools::Path& getTemplateFilename() const { return templateFilename_; }
    const tools::Path& getOutputFilename() const { return outputFilename_; }
    int32_t getFeedItemControl() const { return feedItemControl_; }
    bool getEnableSafeFeedContent() const { return safeFeedContent_; }
    const std::string& getHtmlStripperAdjustmentCmds() const { return htmlStripperAdjustments_; }
    bool getAllowEmbeddedMultimedia() const { return allowEmbeddedMultimedia_; }
    bool getAllowSvg() const { return allowSvg_; }
    bool getShowResults() const { return showResults_; }
    bool getGroupFeedItemsByChannel() const { return groupByChannel_; }
    int32_t getItemSortOrder() const { return itemSortOrder_; }
    bool getAutoMarkFeedItemsAsViewed() const { return autoMarkViewed_; }
    bool getAutoRemoveItemsFromWorkpad() const { return autoRemoveFromWorkpad_; }
    bool getGenerateReportOnWorkpadChange() const { return runOnWorkpadChange_; }
    int64_t getLastUpdateTime() const { return lastUpdateTime_; }
    int64_t getPendingRunTime() const { return pendingRunTime_; }
    const tools::Path& getLastOutputPath() const { return lastOutputPath_; }
    using TemplateParams = std::vector<std::pair<std::string, tools::TextVal>>;
    const TemplateParams& getTemplateParams() const { return templateParams_; }
    // The keys this class does not interpret (the delivery settings among
    // them), as they were read.
    const config::KeyValueMap& getOtherKeys() const { return otherKeys_; }

    void setChannelFilterName(const std::string& name) { channelFilterName_ = name; }
    void setWorkpadGuid(const std::string& guid) { workpadGuid_ = guid; }
    void setChannelFolderGuids(const std::set<std::string>& guids) { channelFolderGuids_ = guids; }
    void setRecurseIntoChannelFolder(bool on) { recurseIntoChannelFolder_ = on; }
    void setMaxFeedItemsToInclude(int32_t count) { maxFeedItems_ = count; }
    void setFeedItemIds(const std::vector<uint32_t>& ids) { feedItemIds_ = ids; }
    void setFeedItemDescriptionFormat(int32_t format) { descriptionFormat_ = format; }
    void setTemplateFilename(const tools::Path& path) { templateFilename_ = path; }
    void setOutputFilename(const tools::Path& path) { outputFilename_ = path; }
    void setFeedItemControl(int32_t control) { feedItemControl_ = control; }
    void setEnableSafeFeedContent(bool on) { safeFeedContent_ = on; }
    void setHtmlStripperAdjustmentCmds(const std::string& commands) { htmlStripperAdjustments_ = commands; }
    void setAllowEmbeddedMultimedia(bool on) { allowEmbeddedMultimedia_ = on; }
    void setAllowSvg(bool on) { allowSvg_ = on; }
    void setShowResults(bool on) { showResults_ = on; }
    void setGroupFeedItemsByChannel(bool on) { groupByChannel_ = on; }
    void setItemSortOrder(int32_t order) { itemSortOrder_ = order; }
    void setAutoMarkFeedItemsAsViewed(bool on) { autoMarkViewed_ = on; }
    void setAutoRemoveItemsFromWorkpad(bool on) { autoRemoveFromWorkpad_ = on; }
    void setGenerateReportOnWorkpadChange(bool on) { runOnWorkpadChange_ = on; }
    void setLastUpdateTime(int64_t time) { lastUpdateTime_ = time; }
    void setPendingRunTime(int64_t time) { pendingRunTime_ = time; }
    void setLastOutputPath(const tools::Path& path) { lastOutputPath_ = path; }
    void setTemplateParams(const TemplateParams& params) { templateParams_ = params; }
    void setGuid(const std::string& guid) { guid_ = guid; }
    void setName(const std::string& name) { name_ = name; }
    void setDescription(const tools::TextVal& description) { description_ = description; }
    void setDataSource(int32_t dataSource) { dataSource_ = dataSource; }

private:
    std::string guid_;
    std::string name_;
    tools::TextVal description_;
    int32_t dataSource_ = 0;
    std::string channelFilterName_;
    std::string workpadGuid_;
    std::set<std::string> channelFolderGuids_;
    bool recurseIntoChannelFolder_ = true;
    int32_t maxFeedItems_ = -1;
    std::vector<uint32_t> feedItemIds_;
    int32_t descriptionFormat_ = 1;
    tools::Path templateFilename_;
    tools::Path outputFilename_;
    int32_t feedItemControl_ = 0;
    bool safeFeedContent_ = true;
    std::string htmlStripperAdjustments_;
    bool allowEmbeddedMultimedia_ = false;
    bool allowSvg_ = false;
    bool showResults_ = true;
    bool groupByChannel_ = false;
    int32_t itemSortOrder_ = 0;
    bool autoMarkViewed_ = false;
    bool autoRemoveFromWorkpad_ = false;
    bool runOnWorkpadChange_ = false;
    int64_t lastUpdateTime_ = 0;
    int64_t pendingRunTime_ = 0;
    tools::Path lastOutputPath_;
    TemplateParams templateParams_;
    config::KeyValueMap otherKeys_;
};

// "all", "new", "unread", "none"; "???" for any other value.
std::string feedItemControlName(int32_t value);
// False, with value untouched, for any other name (case ignored).
bool parseFeedItemControl(const std::string& text, int32_t& value);

}  // namespace shared
