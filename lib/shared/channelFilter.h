#pragma once
// One channel filter as a stored value: its name, type, search text and
// switches, the channel folders it selects and how, inversion and sort
// order, kept in one section of a configuration store, and its test of one
// channel. The channel is seen through ChannelFilterSubject, which the
// channel's desktop settings provide; collecting every passing channel of
// the channel manager sits above the option groups.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace shared {

class ChannelFilters;
class ChannelFolders;

using ChannelFolderGuidSet = std::set<std::string>;

// What a filter tests of one channel. The provider takes its own locks.
class ChannelFilterSubject {
public:
    virtual ~ChannelFilterSubject() = default;
    virtual bool isInErrorMode() const = 0;
    virtual bool hasUnviewedNewItems() const = 0;
    virtual int32_t getUnviewedFeedItemCount() const = 0;
    // The ids of the folders the channel is filed in.
    virtual std::vector<std::string> getChannelFolderIds() const = 0;
    // Empty for a channel without a feed URL (a search channel).
    virtual std::string getFeedUrl() const = 0;
    virtual std::string getDisplayName() const = 0;
    // The preferred description when set, else the feed's, as plain text.
    virtual std::string getDescription() const = 0;
};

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

    // The test of one channel, InvertFilter not applied. folders, when
    // given, lets a channel filed in a sub-folder count as filed in its
    // parents (unless MatchChannelFoldersExactly).
    bool matches(const ChannelFilterSubject& channel, bool errorModeChannelsPass,
                 const ChannelFolders* folders = nullptr) const;
    // matches with InvertFilter applied.
    bool passes(const ChannelFilterSubject& channel, bool errorModeChannelsPass,
                const ChannelFolders* folders = nullptr) const;
    bool matchesFolder(const std::string& folderId, const ChannelFolders* folders = nullptr) const;
    // Drops the folder ids that the folders do not know (after a load).
    void dropUnknownFolders(const ChannelFolders& folders);
    // A regular expression is case-insensitive, '.' matching line ends, and
    // found anywhere; one that does not compile matches nothing. Plain text
    // is a substring ignoring case.
    static bool textMatches(const std::string& subject, const std::string& pattern, bool useRegExps);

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

class AlwaysPassChannelFilter : public ChannelFilter {
public:
    AlwaysPassChannelFilter() { setFilterType(-1); }
};

class AlwaysFailChannelFilter : public ChannelFilter {
public:
    AlwaysFailChannelFilter() { setFilterType(-2); }
};

// Whether the name, in display form, is taken; names compare ignoring case.
// Without names, the names of the filters' list are used (read under its
// lock); without either, nothing is taken.
bool isChannelFilterNameInUse(const std::vector<std::string>* names, const std::string& name,
                              const ChannelFilters* filters);

}  // namespace shared
