#pragma once
// One channel filter as a stored value: its name, type, search text and
// switches, the channel folders it selects and how, inversion and sort
// order, kept in one section of a configuration store. Testing channels
// against it belongs to the channel filter machinery above the option
// groups; this is the part the option groups hold and store.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

namespace config {
class Store;
}

namespace shared {

using ChannelFolderGuidSet = std::set<std::string>;

class ChannelFilter {
public:
    ChannelFilter() = default;
    ChannelFilter(const ChannelFilter&) = default;
    ChannelFilter& operator=(const ChannelFilter&) = default;
    virtual ~ChannelFilter();

    // False, with nothing else read, when the section has no non-empty
    // "FilterName". Numbers out of their range take their defaults.
    bool load(config::Store& store, const std::string& sectionName);
    void save(config::Store& store, const std::string& sectionName) const;

    // The name in display form (tools::channelFilterDisplayName, mode 1);
    // maxLength -1: no limit.
    std::string formatName(bool quote, int32_t maxLength) const;
    std::string getShortName() const { return formatName(false, 40); }
    bool equals(const ChannelFilter& other, bool compareNames) const;
    void dump(std::ostream& log, const std::string& indent) const;

    const std::string& getFilterName() const { return filterName_; }
    int32_t getFilterType() const { return filterType_; }
    const std::string& getSearchText() const { return searchText_; }
    bool getSearchTextInChannelUrl() const { return searchInUrl_; }
    bool getSearchTextInChannelName() const { return searchInName_; }
    bool getSearchTextInChannelDescription() const { return searchInDescription_; }
    bool getUseRegExps() const { return useRegExps_; }
    const ChannelFolderGuidSet& getChannelFolders() const { return channelFolders_; }
    int32_t getChannelFoldersOp() const { return channelFoldersOp_; }
    bool getMatchChannelFoldersExactly() const { return matchChannelFoldersExactly_; }
    bool getInvertFilter() const { return invertFilter_; }
    int32_t getSortOrder() const { return sortOrder_; }

    void setFilterName(const std::string& name) { filterName_ = name; }
    void setFilterType(int32_t type) { filterType_ = type; }
    void setSearchText(const std::string& text) { searchText_ = text; }
    void setSearchTextInChannelUrl(bool on) { searchInUrl_ = on; }
    void setSearchTextInChannelName(bool on) { searchInName_ = on; }
    void setSearchTextInChannelDescription(bool on) { searchInDescription_ = on; }
    void setUseRegExps(bool on) { useRegExps_ = on; }
    void setChannelFolders(const ChannelFolderGuidSet& folders, int32_t operation, bool exactly) {
        channelFolders_ = folders;
        channelFoldersOp_ = operation;
        matchChannelFoldersExactly_ = exactly;
    }
    void setInvertFilter(bool on) { invertFilter_ = on; }
    void setSortOrder(int32_t order) { sortOrder_ = order; }

private:
    std::string filterName_;
    int32_t filterType_ = 0;
    std::string searchText_;
    bool searchInUrl_ = false;
    bool searchInName_ = false;
    bool searchInDescription_ = false;
    bool useRegExps_ = false;
    ChannelFolderGuidSet channelFolders_;
    int32_t channelFoldersOp_ = 1;
    bool matchChannelFoldersExactly_ = false;
    bool invertFilter_ = false;
    int32_t sortOrder_ = 0;
};

}  // namespace shared
