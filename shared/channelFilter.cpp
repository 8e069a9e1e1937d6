#include "shared/channelFilter.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "tools/displayNames.h"

namespace shared {

namespace {
// Shared by load and save. Folder ids saved under one prefix are not found under another, so a
// change here loses the stored selections.
constexpr const char* kFolderPrefix = "ChannelFolder-";
}  // namespace

ChannelFilter::~ChannelFilter() = default;

bool ChannelFilter::load(config::Store& store, const std::string& sectionName) {
    config::ReadLockedStoreSection locked(store, sectionName);
    const config::StoreSection* section = locked.get();
    std::string name = config::getStringOr(section, "FilterName", true, std::string());
    if (name.empty()) return false;
    filterName_ = std::move(name);
    filterType_ = config::getIntInRangeOr(section, "FilterType", 0, -2, 2);
    searchText_ = config::getStringOr(section, "SearchText", false, std::string());
    searchInUrl_ = config::getBoolOr(section, "SearchTextInChannelUrl", false);
    searchInName_ = config::getBoolOr(section, "SearchTextInChannelName", false);
    searchInDescription_ = config::getBoolOr(section, "SearchTextInChannelDescription", false);
    useRegExps_ = config::getBoolOr(section, "UseRegExps", false);
    channelFolders_.clear();
    section->getNumberedValSet(kFolderPrefix, channelFolders_);
    channelFoldersOp_ = config::getIntInRangeOr(section, "ChannelFoldersOp", 1, 0, 1);
    matchChannelFoldersExactly_ = config::getBoolOr(section, "MatchChannelFoldersExactly", false);
    invertFilter_ = config::getBoolOr(section, "InvertFilter", false);
    sortOrder_ = config::getIntInRangeOr(section, "SortOrder", 0, 0, 4);
    return true;
}

void ChannelFilter::save(config::Store& store, const std::string& sectionName) const {
    // The section stays write-locked until the function returns, so a reader that locks it does
    // not see half of the values replaced.
    config::WriteLockedStoreSection section(store, sectionName);
    section->setVal("FilterName", filterName_);
    section->setInt("FilterType", filterType_);
    section->setVal("SearchText", searchText_);
    section->setBool("SearchTextInChannelUrl", searchInUrl_);
    section->setBool("SearchTextInChannelName", searchInName_);
    section->setBool("SearchTextInChannelDescription", searchInDescription_);
    section->setBool("UseRegExps", useRegExps_);
    section->setNumberedValSet(kFolderPrefix, channelFolders_);
    section->setInt("ChannelFoldersOp", channelFoldersOp_);
    section->setBool("MatchChannelFoldersExactly", matchChannelFoldersExactly_);
    section->setBool("InvertFilter", invertFilter_);
    section->setInt("SortOrder", sortOrder_);
}

std::string ChannelFilter::formatName(bool quote, int32_t maxLength) const {
    // Any negative length takes this path, not just -1.
    if (maxLength < 0) return tools::formatDisplayName(tools::DisplayNameMode::shortened, filterName_, quote, 0, 0);
    return tools::channelFilterDisplayName(filterName_, tools::DisplayNameMode::shortened, quote, maxLength);
}

bool ChannelFilter::equals(const ChannelFilter& other, bool compareNames) const {
    if (compareNames && misc::compareNoCaseStr(filterName_, other.filterName_) != 0) return false;
    if (filterType_ != other.filterType_ || misc::compareNoCaseStr(searchText_, other.searchText_) != 0) return false;
    // The four switches say how the text is searched, and matches ignores them when there is none.
    // Two filters without text are therefore equal even if their switches differ.
    if (!searchText_.empty() &&
        (searchInUrl_ != other.searchInUrl_ || searchInName_ != other.searchInName_ ||
         searchInDescription_ != other.searchInDescription_ || useRegExps_ != other.useRegExps_))
        return false;
    return channelFolders_ == other.channelFolders_ && channelFoldersOp_ == other.channelFoldersOp_ &&
           matchChannelFoldersExactly_ == other.matchChannelFoldersExactly_ && invertFilter_ == other.invertFilter_ &&
           sortOrder_ == other.sortOrder_;
}

void ChannelFilter::dump(std::ostream& log, const std::string& indent) const {
    log << indent << "FilterName = " << getShortName() << '\n'
        << indent << "FilterType = " << filterType_ << '\n'
        << indent << "SearchText = " << searchText_ << '\n'
        << indent << "- SearchUrl = " << searchInUrl_ << " ; SearchName = " << searchInName_
        << " ; SearchDescription = " << searchInDescription_ << '\n'
        << indent << "- UseRegExps = " << useRegExps_ << '\n'
        << indent << "- ChannelFolders =";
    for (const std::string& id : channelFolders_) log << ' ' << id;
    log << '\n'
        << indent << "InvertFilter = " << invertFilter_ << '\n'
        << indent << "SortOrder = " << sortOrder_ << '\n';
}

}  // namespace shared
