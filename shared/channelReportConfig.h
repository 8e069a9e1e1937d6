#pragma once
// One channel report definition as the option groups hold it: its GUID,
// name, description and data source, kept in one section of a
// configuration store. Generating reports belongs to the report machinery
// above the option groups; every other key of the section is carried along
// unchanged, so loading and saving a definition never loses its settings.

#include "config/store.h"
#include "tools/textVal.h"

#include <cstdint>
#include <string>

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
    // The keys this class does not interpret, as they were read.
    const config::KeyValueMap& getOtherKeys() const { return otherKeys_; }
    void setGuid(const std::string& guid) { guid_ = guid; }
    void setName(const std::string& name) { name_ = name; }
    void setDescription(const tools::TextVal& description) { description_ = description; }
    void setDataSource(int32_t dataSource) { dataSource_ = dataSource; }

private:
    std::string guid_;
    std::string name_;
    tools::TextVal description_;
    int32_t dataSource_ = 0;
    config::KeyValueMap otherKeys_;
};

}  // namespace shared
