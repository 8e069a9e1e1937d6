/*
 * Loads, saves, compares and logs one channel filter, and tests a channel against it. load fills
 * the fields from one store section and then drops folder ids that the folder tree does not know,
 * so that tree has to be loaded first. A test enters at passes, which inverts the answer of
 * matches when the filter asks for it; matches works through type, folders and search text and
 * stops at the first condition that fails. The folder tree is read under its own lock, while the
 * filter's fields have none here.
 */
#include "shared/channelFilter.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "shared/channelDesktopSettings.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "tools/channelFolderTree.h"
#include "tools/displayNames.h"
#include "xpcre/compiledRe.h"

namespace shared {

namespace {
// load and save have to share this prefix, or saved folder ids would not be found again.
constexpr const char* kFolderPrefix = "ChannelFolder-";
}  // namespace

ChannelFilter::~ChannelFilter() = default;

bool ChannelFilter::load(config::Store& store, const std::string& sectionName) {
    config::ReadLockedStoreSection locked(store, sectionName);
    const config::StoreSection* section = locked.get();
    std::string name = config::getStringOr(section, "FilterName", true, std::string());
    // No field has been assigned yet, so a failed load leaves the filter as it was.
    // ChannelFilters::load takes this false as the end of its numbered list.
    if (name.empty()) return false;
    filterName_ = std::move(name);
    // The default stands before the range: a stored 5 lies outside -2 to 2 and gives 0.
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
    // Takes the folders' lock while the section is still locked: store first, then folders, as in
    // ChannelFolders::load. Without a folders service the ids stay unchecked.
    if (const ChannelFolders* folders = getChannelDesktopServices().channelFolders) dropUnknownFolders(*folders);
    return true;
}

// The value names must match those in load. A filter saved with an empty name cannot be read back,
// because load refuses it.
void ChannelFilter::save(config::Store& store, const std::string& sectionName) const {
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
    if (maxLength < 0) return tools::formatDisplayName(tools::DisplayNameMode::shortened, filterName_, quote, 0, 0);
    return tools::channelFilterDisplayName(filterName_, tools::DisplayNameMode::shortened, quote, maxLength);
}

bool ChannelFilter::equals(const ChannelFilter& other, bool compareNames) const {
    if (compareNames && misc::compareNoCaseStr(filterName_, other.filterName_) != 0) return false;
    if (filterType_ != other.filterType_ || misc::compareNoCaseStr(searchText_, other.searchText_) != 0) return false;
    // Both texts are equal by now, so looking at one is enough. Without a text matches does not
    // read these switches, so a difference in them does not count.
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

bool ChannelFilter::textMatches(const std::string& subject, const std::string& pattern, bool useRegExps) {
    if (!useRegExps) {
        // The list of needles ends at the null pointer.
        const char* needles[] = {pattern.c_str(), nullptr};
        return misc::findAnyNoCase(subject.data(), static_cast<std::ptrdiff_t>(subject.size()), needles) != nullptr;
    }
    try {
        return xpcre::getCompiledRe(pattern, xpcre::Caseless | xpcre::DotAll)->match(subject);
    } catch (const std::exception&) {
        // A pattern that cannot be compiled, such as a lone "(", counts as no match instead of
        // ending the whole test with an exception.
        return false;
    }
}

bool ChannelFilter::matchesFolder(const std::string& folderId, const ChannelFolders* folders) const {
    if (channelFolders_.count(folderId) != 0) return true;
    if (matchChannelFoldersExactly_ || folders == nullptr) return false;
    // Held until the walk is over, since a folder moved or deleted meanwhile would pull the nodes
    // away.
    CThreadSafetyExSharedLock guard(&folders->getLock());
    const tools::ChannelFolderNode* node = folders->findFolder(folderId);
    if (node == nullptr) return false;
    // With folder A selected and a channel filed in C under A/B/C, C itself is not in the set; the
    // walk tries B, then A, and succeeds.
    for (node = node->getParent(); node != nullptr; node = node->getParent())
        if (channelFolders_.count(node->getData().first) != 0) return true;
    return false;
}

bool ChannelFilter::matches(const ChannelFilterSubject& channel, bool errorModeChannelsPass,
                            const ChannelFolders* folders) const {
    // These two types decide alone, before error mode, folders or text are looked at, so type -2
    // rejects a channel in error mode too.
    if (filterType_ == -1) return true;
    if (filterType_ == -2) return false;
    // Skips all later conditions, folders and search text included.
    if (errorModeChannelsPass && channel.isInErrorMode()) return true;
    switch (filterType_) {
        case 0:
            break;
        case 1:
            if (!channel.hasUnviewedNewItems()) return false;
            break;
        case 2:
            if (channel.getUnviewedFeedItemCount() <= 0) return false;
            break;
        // load keeps the type in range but setFilterType does not check it; a type such as 7
        // matches nothing.
        default:
            return false;
    }
    // An empty set means no folder condition, so a channel filed in no folder can still match.
    if (!channelFolders_.empty()) {
        size_t hits = 0;
        for (const std::string& id : channel.getChannelFolderIds()) {
            if (!matchesFolder(id, folders)) continue;
            ++hits;
            // Operation 1 needs a single hit. Operation 0 needs the full count, which is compared
            // with the number of selected folders: one hit with two selected fails.
            if (channelFoldersOp_ == 1) break;
        }
        if (channelFoldersOp_ == 0) {
            if (hits < channelFolders_.size()) return false;
        } else if (channelFoldersOp_ == 1) {
            if (hits < 1) return false;
        } else {
            return false;
        }
    }
    if (!searchText_.empty()) {
        // The places are tried in turn until one matches. With a text set but all three switches
        // off, found stays false and the channel does not match.
        bool found = false;
        if (searchInUrl_) {
            const std::string url = channel.getFeedUrl();
            // A pattern such as .* matches even an empty string, so a channel without a URL is
            // ruled out first.
            found = !url.empty() && textMatches(url, searchText_, useRegExps_);
        }
        if (!found && searchInName_) found = textMatches(channel.getDisplayName(), searchText_, useRegExps_);
        if (!found && searchInDescription_) found = textMatches(channel.getDescription(), searchText_, useRegExps_);
        if (!found) return false;
    }
    return true;
}

bool ChannelFilter::passes(const ChannelFilterSubject& channel, bool errorModeChannelsPass,
                           const ChannelFolders* folders) const {
    // On two bools != is an exclusive or: with inversion on, true becomes false and false becomes
    // true.
    return matches(channel, errorModeChannelsPass, folders) != invertFilter_;
}

void ChannelFilter::dropUnknownFolders(const ChannelFolders& folders) {
    CThreadSafetyExSharedLock guard(&folders.getLock());
    for (auto it = channelFolders_.begin(); it != channelFolders_.end();) {
        if (folders.findFolder(*it) == nullptr)
            it = channelFolders_.erase(it);
        else
            ++it;
    }
}

bool isChannelFilterNameInUse(const std::vector<std::string>* names, const std::string& name,
                              const ChannelFilters* filters) {
    // A given list decides alone, even an empty one; filters is not read then.
    if (names != nullptr) {
        for (const std::string& taken : *names)
            if (misc::compareNoCaseStr(taken, name) == 0) return true;
        return false;
    }
    if (filters == nullptr) return false;
    CThreadSafetyExSharedLock guard(&filters->getLock());
    for (const ChannelFilter& filter : filters->getFilters())
        if (misc::compareNoCaseStr(filter.formatName(false, -1), name) == 0) return true;
    return false;
}

}  // namespace shared
