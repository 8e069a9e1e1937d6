#include "shared/channelDesktopSettings.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <sstream>

#include "archive/databaseConn.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "config/store.h"
#include "shared/channelFolders.h"
#include "shared/istring.h"
#include "tools/channelFolderTree.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xpcre/compiledRe.h"

namespace shared {

namespace internal {
extern MessageGroup newFeedItemsGroup;
extern MessageGroup viewedFeedItemsGroup;
extern MessageGroup viewedFeedItemCacheGroup;
}  // namespace internal

namespace {

constexpr const char* kSection = "Desktop Settings";
constexpr const char* kColumnsSection = "Item Pane Columns";

std::mutex servicesLock;
ChannelDesktopServices& servicesRef() {
    static ChannelDesktopServices instance;
    return instance;
}

archive2::ArchiveDb* currentArchive(const ChannelDesktopServices& services) {
    return services.archive ? services.archive() : nullptr;
}

bool debugSwitch(const ChannelDesktopServices& services, const char* key) {
    return services.debugBool && services.debugBool(key);
}

void logIds(std::ostream& out, const FeedItemIdSet& ids) {
    if (ids.empty()) {
        out << "- None.";
        return;
    }
    out << '-';
    for (uint32_t id : ids) out << ' ' << id;
}

std::string trimTrailingSlashes(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

}  // namespace

void setChannelDesktopServices(const ChannelDesktopServices& services) {
    std::lock_guard<std::mutex> guard(servicesLock);
    servicesRef() = services;
}

ChannelDesktopServices getChannelDesktopServices() {
    std::lock_guard<std::mutex> guard(servicesLock);
    return servicesRef();
}

ChannelDesktopOwner::~ChannelDesktopOwner() = default;

const ChannelDesktopSettings::RareValues& ChannelDesktopSettings::rare() const {
    // Never destroyed: a channel may still be read while statics go.
    static const RareValues* const defaults = new RareValues();
    return rare_ ? *rare_ : *defaults;
}

void ChannelDesktopSettings::setRareLocked(RareValues values) {
    if (values.isDefault())
        rare_.reset();
    else if (rare_)
        *rare_ = std::move(values);
    else
        rare_ = std::make_unique<RareValues>(std::move(values));
}

ChannelDesktopSettings::ChannelDesktopSettings(ChannelDesktopOwner* owner) : owner_(owner) {
    const ChannelDesktopServices services = getChannelDesktopServices();
    if (services.globalDefaults != nullptr && services.globalDefaults != this)
        copyFrom(*services.globalDefaults, false, false);
}

ChannelDesktopSettings::ChannelDesktopSettings(const ChannelDesktopSettings& other) : owner_(other.owner_) {
    copyFrom(other, true, true);
}

ChannelDesktopSettings& ChannelDesktopSettings::operator=(const ChannelDesktopSettings& other) {
    if (this == &other) return *this;
    CThreadSafetyExLock guard(&lock_);
    owner_ = other.owner_;
    copyFrom(other, true, true);
    return *this;
}

ChannelDesktopSettings::~ChannelDesktopSettings() = default;

void ChannelDesktopSettings::copyFrom(const ChannelDesktopSettings& other, bool withItemPaneColumns,
                                      bool withFeedItemFilters) {
    if (this == &other) return;
    CThreadSafetyExLock mine(&lock_);
    CThreadSafetyExSharedLock theirs(&other.lock_);
    copyFieldsLocked(other, withItemPaneColumns, withFeedItemFilters);
}

void ChannelDesktopSettings::copyFieldsLocked(const ChannelDesktopSettings& o, bool withItemPaneColumns,
                                              bool withFeedItemFilters) {
    channelExpiryTime_ = o.channelExpiryTime_;
    consolidateMultipleItems_ = o.consolidateMultipleItems_;
    animateOnNewItem_ = o.animateOnNewItem_;
    notifyOnNewItem_ = o.notifyOnNewItem_;
    notificationRequestDisplayTime_ = o.notificationRequestDisplayTime_;
    playSoundOnNewItem_ = o.playSoundOnNewItem_;
    useQuickAccessMenu_ = o.useQuickAccessMenu_;
    useQuickAccessSubMenus_ = o.useQuickAccessSubMenus_;
    showUnreadOnlyInQuickAccessMenu_ = o.showUnreadOnlyInQuickAccessMenu_;
    maxQuickAccessMenuItems_ = o.maxQuickAccessMenuItems_;
    showInSideBar_ = o.showInSideBar_;
    showUnreadOnlyInSideBar_ = o.showUnreadOnlyInSideBar_;
    maxSideBarItems_ = o.maxSideBarItems_;
    autoMarkAllAsViewedOnClose_ = o.autoMarkAllAsViewedOnClose_;
    lastNewItemTime_ = o.lastNewItemTime_;
    newContent_ = o.newContent_;
    includeGlobalItemPaneColumns_ = o.includeGlobalItemPaneColumns_;
    newItems_ = o.newItems_;
    cachedUnviewedCount_ = o.cachedUnviewedCount_;
    channelWindowLayout_ = o.channelWindowLayout_;
    channelItemViewWidth_ = o.channelItemViewWidth_;
    channelItemViewHeight_ = o.channelItemViewHeight_;
    // Columns and filters not copied stay this object's own.
    RareValues rare = this->rare();
    const RareValues& theirs = o.rare();
    rare.newItemSoundFile = theirs.newItemSoundFile;
    rare.autoAddWorkpads = theirs.autoAddWorkpads;
    if (withItemPaneColumns) rare.itemPaneColumns = theirs.itemPaneColumns;
    rare.sortColumn = theirs.sortColumn;
    if (withFeedItemFilters) rare.feedItemFilters = theirs.feedItemFilters;
    setRareLocked(std::move(rare));
    logStream_.reset();
    lastChannelOpenTime_ = o.lastChannelOpenTime_;
    totalChannelOpens_ = o.totalChannelOpens_;
    totalFeedItemsOpened_ = o.totalFeedItemsOpened_;
}

std::string ChannelDesktopSettings::getLogName() const {
    if (owner_ == nullptr) return internal::istring(13805);
    return owner_->getLogName();
}

config::Store* ChannelDesktopSettings::ownerStore() const { return owner_ ? owner_->getOwnerStore() : nullptr; }

void ChannelDesktopSettings::load(config::Store& store) {
    const ChannelDesktopServices services = getChannelDesktopServices();
    const ChannelDesktopSettings* defaults =
        services.globalDefaults != nullptr && services.globalDefaults != this ? services.globalDefaults : nullptr;
    // The defaults are read before this object's lock is taken: the global
    // instance has a lock of its own.
    const ChannelDesktopSettings base = defaults ? ChannelDesktopSettings(*defaults) : ChannelDesktopSettings(*this);
    // Read before the store's lock is taken: the owner's id takes the
    // channel's lock, which a channel holds while it saves into this store.
    FeedItemIdSet newItems = readNewFeedItems();
    {
        config::ReadLockedStoreSection locked(store, kSection);
        const config::StoreSection* s = locked.get();
        CThreadSafetyExLock guard(&lock_);
        channelExpiryTime_ = config::getInt64Or(s, "ChannelExpiryTime", base.channelExpiryTime_);
        consolidateMultipleItems_ = config::getBoolOr(s, "ConsolidateMultipleItems", base.consolidateMultipleItems_);
        animateOnNewItem_ = config::getBoolOr(s, "AnimateOnNewItem", base.animateOnNewItem_);
        notifyOnNewItem_ = config::getBoolOr(s, "NotifyOnNewItem", base.notifyOnNewItem_);
        notificationRequestDisplayTime_ =
            config::getIntOr(s, "NotificationRequestDisplayTime", base.notificationRequestDisplayTime_);
        playSoundOnNewItem_ = config::getBoolOr(s, "PlaySoundOnNewItem", base.playSoundOnNewItem_);
        RareValues rare = this->rare();
        rare.newItemSoundFile = tools::FilePath(
            trimTrailingSlashes(config::getPathOr(s, "NewItemSoundFile", base.rare().newItemSoundFile).str()));
        useQuickAccessMenu_ = config::getBoolOr(s, "UseQuickAccessMenu", base.useQuickAccessMenu_);
        useQuickAccessSubMenus_ = config::getBoolOr(s, "UseQuickAccessSubMenus", base.useQuickAccessSubMenus_);
        showUnreadOnlyInQuickAccessMenu_ =
            config::getBoolOr(s, "ShowUnreadItemsOnlyInQuickAccessMenu", base.showUnreadOnlyInQuickAccessMenu_);
        maxQuickAccessMenuItems_ = config::getIntOr(s, "MaxQuickAccessMenuItems", base.maxQuickAccessMenuItems_);
        showInSideBar_ = config::getBoolOr(s, "ShowInSideBar", base.showInSideBar_);
        showUnreadOnlyInSideBar_ = config::getBoolOr(s, "ShowUnreadItemsOnlyInSideBar", base.showUnreadOnlyInSideBar_);
        maxSideBarItems_ = config::getIntOr(s, "MaxSideBarItems", base.maxSideBarItems_);
        autoMarkAllAsViewedOnClose_ =
            config::getBoolOr(s, "AutoMarkAllAsViewedOnClose", base.autoMarkAllAsViewedOnClose_);
        const int32_t layout = config::getIntOr(s, "ChannelWindowLayout", base.channelWindowLayout_);
        channelWindowLayout_ = layout >= -1 && layout <= 3 ? layout : base.channelWindowLayout_;
        std::vector<std::string>& workpads = rare.autoAddWorkpads;
        config::getSplitStringVectorOr(s, "AutoAddNewItemsToWorkpads", workpads);
        workpads.erase(std::remove(workpads.begin(), workpads.end(), std::string()), workpads.end());
        cachedUnviewedCount_ = config::getIntOr(s, "CachedUnviewedFeedItemCount", -1);
        lastNewItemTime_ = static_cast<int64_t>(config::getULongOr(s, "LastNewItemTime", 0));
        channelItemViewWidth_ = config::getIntOr(s, "ChannelItemViewWidth", -1);
        channelItemViewHeight_ = config::getIntOr(s, "ChannelItemViewHeight", -1);
        lastChannelOpenTime_ = config::getInt64Or(s, "LastChannelOpenTime", 0);
        totalChannelOpens_ = config::getIntOr(s, "TotalChannelOpens", 0);
        totalFeedItemsOpened_ = config::getIntOr(s, "TotalFeedItemsOpened", 0);
        rare.feedItemFilters.clear();
        setRareLocked(std::move(rare));
        newItems_ = std::move(newItems);
        newContent_ = !newItems_.empty();
    }
    config::ReadLockedStoreSection locked(store, kColumnsSection);
    const config::StoreSection* s = locked.get();
    CThreadSafetyExLock guard(&lock_);
    RareValues rare = this->rare();
    rare.itemPaneColumns.clear();
    for (int n = 1; s != nullptr; ++n) {
        const std::string suffix = std::to_string(n);
        ItemPaneColumn column;
        column.columnName = config::getStringOr(s, "ColumnName-" + suffix, false, std::string());
        column.itemMetadataName = config::getStringOr(s, "ItemMetadata-" + suffix, false, std::string());
        if (column.columnName.empty() || column.itemMetadataName.empty()) break;
        column.width = config::getIntOr(s, "ColumnWidth-" + suffix, -1);
        rare.itemPaneColumns.push_back(std::move(column));
    }
    const int32_t include = config::getIntOr(s, "IncludeGlobalItemPaneColumns", 1);
    includeGlobalItemPaneColumns_ = include >= 0 && include <= 2 ? include : 1;
    rare.sortColumn = config::getStringOr(s, "SortColumn", false, std::string());
    setRareLocked(std::move(rare));
}

FeedItemIdSet ChannelDesktopSettings::readNewFeedItems() const {
    FeedItemIdSet newItems;
    const ChannelDesktopServices services = getChannelDesktopServices();
    archive2::ArchiveDb* archive = currentArchive(services);
    if (archive == nullptr || owner_ == nullptr) return newItems;
    XLOG(internal::newFeedItemsGroup) << "Loading new feed items for " << getLogName() << ":" << std::endl;
    archive->getNewItems(owner_->getLocalChannelId(), newItems);
    if (internal::newFeedItemsGroup.enabled()) {
        std::ostringstream ids;
        logIds(ids, newItems);
        XLOG(internal::newFeedItemsGroup) << ids.str() << std::endl;
    }
    return newItems;
}

void ChannelDesktopSettings::save(config::Store& store) const {
    {
        config::WriteLockedStoreSection s(store, kSection);
        CThreadSafetyExSharedLock guard(&lock_);
        s->setInt64("ChannelExpiryTime", channelExpiryTime_);
        s->setBool("ConsolidateMultipleItems", consolidateMultipleItems_);
        s->setBool("AnimateOnNewItem", animateOnNewItem_);
        s->setBool("NotifyOnNewItem", notifyOnNewItem_);
        s->setInt("NotificationRequestDisplayTime", notificationRequestDisplayTime_);
        s->setBool("PlaySoundOnNewItem", playSoundOnNewItem_);
        s->setPath("USER-DATA", "NewItemSoundFile", rare().newItemSoundFile);
        s->setBool("UseQuickAccessMenu", useQuickAccessMenu_);
        s->setBool("UseQuickAccessSubMenus", useQuickAccessSubMenus_);
        s->setBool("ShowUnreadItemsOnlyInQuickAccessMenu", showUnreadOnlyInQuickAccessMenu_);
        s->setInt("MaxQuickAccessMenuItems", maxQuickAccessMenuItems_);
        s->setBool("ShowInSideBar", showInSideBar_);
        s->setBool("ShowUnreadItemsOnlyInSideBar", showUnreadOnlyInSideBar_);
        s->setInt("MaxSideBarItems", maxSideBarItems_);
        s->setBool("AutoMarkAllAsViewedOnClose", autoMarkAllAsViewedOnClose_);
        s->setJoinedStringVector("AutoAddNewItemsToWorkpads", rare().autoAddWorkpads, ' ');
        s->setInt("ChannelWindowLayout", channelWindowLayout_);
    }
    config::ScopedDeferSave defer(store);
    saveCachedUnviewedFeedItemCount(store);
    saveItemViewSize(store);
    saveNewFeedItemsTo();
    saveLastNewItemTime(store);
    saveItemPaneColumns(store);
    saveUsageCounters(store);
}

void ChannelDesktopSettings::saveUsageCounters(config::Store& store) const {
    config::WriteLockedStoreSection s(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_);
    s->setInt64("LastChannelOpenTime", lastChannelOpenTime_);
    s->setInt("TotalChannelOpens", totalChannelOpens_);
    s->setInt("TotalFeedItemsOpened", totalFeedItemsOpened_);
}

void ChannelDesktopSettings::saveItemViewSize(config::Store& store) const {
    config::WriteLockedStoreSection s(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_);
    s->setInt("ChannelItemViewWidth", channelItemViewWidth_);
    s->setInt("ChannelItemViewHeight", channelItemViewHeight_);
}

void ChannelDesktopSettings::saveLastNewItemTime(config::Store& store) const {
    config::WriteLockedStoreSection s(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_);
    s->setInt64("LastNewItemTime", lastNewItemTime_);
}

void ChannelDesktopSettings::saveCachedUnviewedFeedItemCount(config::Store& store) const {
    config::WriteLockedStoreSection s(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_);
    s->setInt("CachedUnviewedFeedItemCount", cachedUnviewedCount_);
}

void ChannelDesktopSettings::saveItemPaneColumns(config::Store& store) const {
    config::WriteLockedStoreSection s(store, kColumnsSection);
    CThreadSafetyExSharedLock guard(&lock_);
    s->clear();
    const ItemPaneColumns& columns = rare().itemPaneColumns;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string suffix = std::to_string(i + 1);
        s->setVal("ColumnName-" + suffix, columns[i].columnName);
        s->setVal("ItemMetadata-" + suffix, columns[i].itemMetadataName);
        s->setInt("ColumnWidth-" + suffix, columns[i].width);
    }
    s->setInt("IncludeGlobalItemPaneColumns", includeGlobalItemPaneColumns_);
    s->setVal("SortColumn", rare().sortColumn);
}

int64_t ChannelDesktopSettings::getLastNewItemTime() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return lastNewItemTime_;
}
int64_t ChannelDesktopSettings::getLastChannelOpenTime() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return lastChannelOpenTime_;
}
int32_t ChannelDesktopSettings::getTotalChannelOpens() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return totalChannelOpens_;
}
int32_t ChannelDesktopSettings::getTotalFeedItemsOpened() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return totalFeedItemsOpened_;
}

bool ChannelDesktopSettings::getAutoAddNewItemsToWorkpads(std::vector<std::string>* out) const {
    CThreadSafetyExLock guard(&lock_);
    if (out != nullptr) *out = rare().autoAddWorkpads;
    return !rare().autoAddWorkpads.empty();
}

void ChannelDesktopSettings::setAutoAddNewItemsToWorkpads(const std::vector<std::string>& workpads) {
    CThreadSafetyExLock guard(&lock_);
    RareValues rare = this->rare();
    rare.autoAddWorkpads = workpads;
    setRareLocked(std::move(rare));
}

void ChannelDesktopSettings::setItemPaneColumns(const ItemPaneColumns& columns) {
    CThreadSafetyExLock guard(&lock_);
    RareValues rare = this->rare();
    rare.itemPaneColumns = columns;
    setRareLocked(std::move(rare));
}

ItemPaneColumns ChannelDesktopSettings::getItemPaneColumns() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rare().itemPaneColumns;
}

tools::FilePath ChannelDesktopSettings::getNewItemSoundFile() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rare().newItemSoundFile;
}

void ChannelDesktopSettings::setNewItemSoundFile(const tools::FilePath& file) {
    CThreadSafetyExLock guard(&lock_);
    RareValues rare = this->rare();
    rare.newItemSoundFile = file;
    setRareLocked(std::move(rare));
}

bool ChannelDesktopSettings::getSortColumn(int32_t& index, bool& ascending) const {
    CThreadSafetyExSharedLock guard(&lock_);
    const std::string& sortColumn = rare().sortColumn;
    if (sortColumn.size() < 2 || (sortColumn[0] != '+' && sortColumn[0] != '-')) return false;
    int64_t number = 0;
    for (size_t i = 1; i < sortColumn.size(); ++i) {
        const char c = sortColumn[i];
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        if (number > INT32_MAX) return false;
    }
    if (number < 1) return false;
    index = static_cast<int32_t>(number - 1);
    ascending = sortColumn[0] == '+';
    return true;
}

void ChannelDesktopSettings::setSortColumn(int32_t index, bool ascending) {
    {
        CThreadSafetyExLock guard(&lock_);
        // Built in place: g++ 12 at -O3 warns about the concatenation.
        std::string column;
        if (index >= 0) {
            column = std::to_string(index + 1);
            column.insert(column.begin(), ascending ? '+' : '-');
        }
        RareValues rare = this->rare();
        rare.sortColumn = std::move(column);
        setRareLocked(std::move(rare));
    }
    if (config::Store* store = ownerStore()) saveItemPaneColumns(*store);
}

void ChannelDesktopSettings::setFeedItemFilters(const FeedItemFilters& filters) {
    CThreadSafetyExLock guard(&lock_);
    RareValues rare = this->rare();
    rare.feedItemFilters = filters;
    setRareLocked(std::move(rare));
}

FeedItemFilters ChannelDesktopSettings::getFeedItemFilters() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rare().feedItemFilters;
}

void ChannelDesktopSettings::noteChannelOpened() {
    {
        CThreadSafetyExLock guard(&lock_);
        ++totalChannelOpens_;
        lastChannelOpenTime_ = static_cast<int64_t>(std::time(nullptr));
    }
    if (config::Store* store = ownerStore()) saveUsageCounters(*store);
}

void ChannelDesktopSettings::noteFeedItemOpened() {
    {
        CThreadSafetyExLock guard(&lock_);
        ++totalFeedItemsOpened_;
    }
    if (config::Store* store = ownerStore()) saveUsageCounters(*store);
}

int32_t ChannelDesktopSettings::getDefaultChannelWindowLayout() const {
    return getChannelDesktopServices().defaultChannelWindowLayout;
}

bool ChannelDesktopSettings::useCompactChannelSummary() const {
    if (getChannelDesktopServices().enableRiverOfNews) return true;
    return owner_ != nullptr && owner_->getShowCompactChannelSummary();
}

void ChannelDesktopSettings::clearHttpCacheValidators() {
    if (owner_ != nullptr) owner_->clearHttpCacheValidators();
}

void ChannelDesktopSettings::setLogStream(std::unique_ptr<std::ostream> stream) {
    CThreadSafetyExLock guard(&lock_);
    logStream_ = std::move(stream);
}

bool ChannelDesktopSettings::hasLogStream() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return logStream_ != nullptr;
}

bool ChannelDesktopSettings::isInChannelFolder(const std::string& folderId, bool withSubFolders) const {
    if (owner_ == nullptr) return false;
    std::set<std::string> wanted{folderId};
    const ChannelFolders* folders = getChannelDesktopServices().channelFolders;
    if (withSubFolders && folders != nullptr) {
        CThreadSafetyExSharedLock guard(&folders->getLock());
        if (tools::ChannelFolderNode* node = folders->findFolder(folderId)) {
            tools::TTreeNodeIterator<tools::ChannelFolderInfo> it(node);
            while (tools::ChannelFolderNode* n = it.next()) wanted.insert(n->getData().first);
        }
    }
    for (const std::string& id : owner_->getChannelFolderIds())
        if (wanted.count(id) != 0) return true;
    return false;
}

bool ChannelDesktopSettings::isInChannelFolderNamed(const std::string& pattern, bool withSubFolders) const {
    if (owner_ == nullptr) return false;
    const std::set<std::string> ids = owner_->getChannelFolderIds();
    const xpcre::CompiledRe* re = xpcre::getCompiledRe(pattern, xpcre::Caseless);
    const ChannelFolders* folders = getChannelDesktopServices().channelFolders;
    if (folders == nullptr) return false;
    CThreadSafetyExSharedLock guard(&folders->getLock());
    tools::TTreeNodeIterator<tools::ChannelFolderInfo> it(folders->getRootFolder());
    while (tools::ChannelFolderNode* folder = it.next()) {
        if (!re->match(folder->getData().second)) continue;
        for (const std::string& id : ids) {
            if (!withSubFolders) {
                if (id == folder->getData().first) return true;
                continue;
            }
            for (const tools::ChannelFolderNode* n = folders->findFolder(id); n != nullptr; n = n->getParent())
                if (n == folder) return true;
        }
    }
    return false;
}

// ---- New and unviewed items

void ChannelDesktopSettings::addNewFeedItems(std::span<const archive::Item* const> items, int64_t arrivalTime,
                                             const FeedItemIdSet* presaved) {
    if (debugSwitch(getChannelDesktopServices(), "DisableNewFeedItemTracking")) return;
    bool asPresaved = false;
    {
        CThreadSafetyExLock guard(&lock_);
        lastNewItemTime_ = arrivalTime;
        XLOG(internal::newFeedItemsGroup) << "Received new feed items for " << getLogName() << ":" << std::endl;
        for (const archive::Item* item : items) {
            XLOG(internal::newFeedItemsGroup)
                << "- " << item->getItemId() << " <" << item->getUrl() << ">" << std::endl;
            newItems_.insert(item->getItemId());
        }
        if (!newItems_.empty()) newContent_ = true;
        asPresaved = presaved != nullptr && newItems_.equals(*presaved);
    }
    if (asPresaved)
        saveNewFeedItemSet(*presaved);
    else
        saveNewFeedItems();
    if (config::Store* store = ownerStore()) saveLastNewItemTime(*store);
}

void ChannelDesktopSettings::presaveNewFeedItems(std::vector<NewItemsPresave>& adds) {
    const ChannelDesktopServices services = getChannelDesktopServices();
    if (debugSwitch(services, "DisableNewFeedItemTracking")) return;
    archive2::ArchiveDb* archive = currentArchive(services);
    if (archive == nullptr) return;
    std::vector<std::pair<uint32_t, archive2::ItemIdSet>> sets;
    std::vector<NewItemsPresave*> made;
    sets.reserve(adds.size());
    made.reserve(adds.size());
    for (NewItemsPresave& add : adds) {
        if (add.settings == nullptr || add.settings->owner_ == nullptr || add.arrived == nullptr) continue;
        FeedItemIdSet ids = add.settings->getNewFeedItems();
        ids.insert(add.arrived->begin(), add.arrived->end());
        sets.emplace_back(add.settings->owner_->getLocalChannelId(), std::move(ids));
        made.push_back(&add);
    }
    // The sets go back to their channels whether or not they were written.
    struct GiveBack {
        std::vector<std::pair<uint32_t, archive2::ItemIdSet>>& sets;
        std::vector<NewItemsPresave*>& made;
        ~GiveBack() {
            for (size_t i = 0; i < made.size(); ++i) made[i]->set = std::move(sets[i].second);
        }
    } giveBack{sets, made};
    archive->saveNewItemSets(sets);
}

void ChannelDesktopSettings::clearNewFeedItems(bool clearItemCache) {
    {
        CThreadSafetyExLock guard(&lock_);
        XLOG(internal::newFeedItemsGroup) << "Clearing the new feed items for " << getLogName() << "." << std::endl;
        newItems_.clear();
        newContent_ = false;
    }
    const ChannelDesktopServices services = getChannelDesktopServices();
    // Opening a window clears what may be thousands of rows: the window's
    // thread does not wait for their removal. A worker that no longer
    // takes requests leaves the write to this thread.
    if (!(owner_ != nullptr && services.queueNewItemsSave && services.queueNewItemsSave(*this))) saveNewFeedItems();
    if (clearItemCache && owner_ != nullptr && services.clearFeedItemCache)
        services.clearFeedItemCache(owner_->getLocalChannelId());
}

FeedItemIdSet ChannelDesktopSettings::getNewFeedItems() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return newItems_;
}

bool ChannelDesktopSettings::isNewFeedItem(uint32_t itemId) const {
    bool result;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        result = newItems_.count(itemId) != 0;
    }
    XLOG(internal::newFeedItemsGroup) << "Checking for new feed item for " << getLogName() << ": itemId=" << itemId
                                      << " ; isNewFeedItem=" << result << std::endl;
    return result;
}

bool ChannelDesktopSettings::hasUnviewedNewItems() const {
    const FeedItemIdSet ids = getNewFeedItems();
    if (ids.empty()) return false;
    try {
        archive2::ArchiveDb* archive = currentArchive(getChannelDesktopServices());
        if (archive == nullptr) return false;
        archive2::ItemIdSet viewed;
        archive->checkForViewedItems(ids, viewed);
        const bool result = viewed.size() < ids.size();
        XLOG(internal::newFeedItemsGroup)
            << "Checking if we have new content for " << getLogName() << ": hasNewContent=" << result << std::endl;
        return result;
    } catch (const std::exception&) {
        return false;
    }
}

bool ChannelDesktopSettings::hasNewContent() const {
    CThreadSafetyExSharedLock guard(&lock_);
    const bool result = hasUnviewedNewItems() && newContent_;
    XLOG(internal::newFeedItemsGroup) << "Checking if we should show the new-content indicator for " << getLogName()
                                      << ": hasNewContent=" << result << std::endl;
    return result;
}

void ChannelDesktopSettings::clearNewContentFlag() {
    CThreadSafetyExLock guard(&lock_);
    newContent_ = false;
}

bool ChannelDesktopSettings::isViewedFeedItem(uint32_t itemId, archive2::ArchiveDb* archive) const {
    bool result = false;
    try {
        if (archive == nullptr) archive = currentArchive(getChannelDesktopServices());
        if (archive == nullptr) return false;
        result = archive->isViewedItem(itemId);
    } catch (const std::exception&) {
        return false;
    }
    XLOG(internal::viewedFeedItemCacheGroup)
        << "- Retrieved the item status from the database: " << result << std::endl;
    XLOG(internal::viewedFeedItemsGroup) << "Checking if feed item has been viewed for " << getLogName()
                                         << ": itemId=" << itemId << " ; isViewedFeedItem=" << result << std::endl;
    return result;
}

int32_t ChannelDesktopSettings::getCachedUnviewedCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return cachedUnviewedCount_;
}

int32_t ChannelDesktopSettings::getUnviewedFeedItemCount(bool skipIfPending) {
    XLOG(internal::viewedFeedItemsGroup) << "Getting the # of unviewed feed items for " << getLogName() << ":"
                                         << std::endl;
    const ChannelDesktopServices services = getChannelDesktopServices();
    int32_t count = 0;
    {
        CThreadSafetyExLock guard(&lock_);
        if (cachedUnviewedCount_ >= 0) return cachedUnviewedCount_;
        if (owner_ == nullptr) return 0;
        if (skipIfPending && services.isCountUnviewedPending && services.isCountUnviewedPending(*this)) return 0;
        try {
            archive2::ArchiveDb* archive = currentArchive(services);
            if (archive == nullptr) throw std::runtime_error("The archive is not open.");
            int32_t mode = owner_->getShowFeedItemsMode();
            if (mode == -1) mode = services.defaultShowFeedItemsMode;
            FeedItemIdSet restriction;
            const FeedItemIdSet* restrictTo = nullptr;
            if (mode == 2) {
                if (!(services.windowItems && services.windowItems(*this, restriction))) restriction = newItems_;
                restrictTo = &restriction;
            }
            int32_t window = owner_->getShowFeedItemsWindow();
            if (window == 0) window = services.defaultShowFeedItemsWindow;
            count = static_cast<int32_t>(archive->countUnviewedItems(
                owner_->getLocalChannelId(), window, !owner_->showRevisedItemsSeparately(), restrictTo));
            cachedUnviewedCount_ = count;
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't count the unviewed feed items for " << getLogName() << ": " << e.what()
                          << std::endl;
            cachedUnviewedCount_ = -1;
            return 0;
        }
    }
    if (config::Store* store = ownerStore()) saveCachedUnviewedFeedItemCount(*store);
    return count;
}

void ChannelDesktopSettings::clearCachedUnviewedCount() {
    {
        CThreadSafetyExLock guard(&lock_);
        cachedUnviewedCount_ = -1;
    }
    if (config::Store* store = ownerStore()) saveCachedUnviewedFeedItemCount(*store);
}

void ChannelDesktopSettings::markFeedItemAsViewed(uint32_t itemId, bool viewed, bool uiFlag, bool rethrow) {
    const ChannelDesktopServices services = getChannelDesktopServices();
    try {
        if (!services.markItemViewed) throw std::runtime_error("The archive worker is not running.");
        services.markItemViewed(*this, itemId, viewed, uiFlag);
    } catch (const std::exception& e) {
        const std::string message = internal::istring(13816).format(std::string(e.what()));
        if (rethrow) throw RuntimeError(message);
        if (services.showError) services.showError(internal::istring(13823), message);
    }
}

void ChannelDesktopSettings::markFeedItemsAsViewed(const FeedItemIdSet& itemIds, bool viewed) {
    if (itemIds.empty()) return;
    const ChannelDesktopServices services = getChannelDesktopServices();
    try {
        if (!services.markItemsViewed) throw std::runtime_error("The archive worker is not running.");
        services.markItemsViewed(*this, itemIds, viewed);
    } catch (const std::exception& e) {
        if (services.showError)
            services.showError(internal::istring(13823), internal::istring(13817).format(std::string(e.what())));
    }
}

void ChannelDesktopSettings::markAllFeedItemsAsViewed() {
    const ChannelDesktopServices services = getChannelDesktopServices();
    FeedItemIdSet ids;
    if (services.windowItems && services.windowItems(*this, ids)) {
        markFeedItemsAsViewed(ids, true);
        return;
    }
    if (owner_ == nullptr) return;
    try {
        archive2::ArchiveDb* archive = currentArchive(services);
        if (archive == nullptr) throw std::runtime_error("The archive is not open.");
        int32_t mode = owner_->getShowFeedItemsMode();
        if (mode == -1) mode = services.defaultShowFeedItemsMode;
        int32_t window = owner_->getShowFeedItemsWindow();
        if (window == 0) window = services.defaultShowFeedItemsWindow;
        std::vector<uint32_t> shown;
        int32_t count = 0;
        getFeedItemIdsForDisplay(*this, *archive, mode, window, 0, nullptr, nullptr, shown, count);
        markFeedItemsAsViewed(FeedItemIdSet(shown.begin(), shown.end()), true);
    } catch (const std::exception& e) {
        if (services.showError)
            services.showError(internal::istring(13823), internal::istring(13817).format(std::string(e.what())));
    }
}

void ChannelDesktopSettings::checkRevisedFeedItems(const std::vector<const archive::Item*>& revisedItems) {
    if (revisedItems.empty() || owner_ == nullptr) return;
    const ChannelDesktopServices services = getChannelDesktopServices();
    const bool uiCheck = !getNewFeedItems().empty() && !debugSwitch(services, "DisableRevisedFeedItemsUiCheck");
    const bool autoMark = !debugSwitch(services, "DisableAutoMarkAsViewedRevisedFeedItems");
    if (!uiCheck && !autoMark) return;
    archive2::ArchiveDb* archive = currentArchive(services);
    std::vector<archive2::ItemIdList> revisions(revisedItems.size());
    for (size_t i = 0; i < revisedItems.size(); ++i) {
        try {
            if (archive != nullptr)
                archive->getItemRevisions(owner_->getLocalChannelId(), revisedItems[i]->getSecondaryItemId(),
                                          revisions[i]);
        } catch (const std::exception&) {
            revisions[i].clear();
        }
    }
    bool changed = false;
    if (uiCheck) {
        CThreadSafetyExLock guard(&lock_);
        for (size_t i = 0; i < revisedItems.size(); ++i) {
            for (uint32_t id : revisions[i]) {
                if (newItems_.count(id) == 0) continue;
                newItems_.insert(revisedItems[i]->getItemId());
                changed = true;
                break;
            }
        }
    }
    if (autoMark && archive != nullptr) {
        for (size_t i = 0; i < revisedItems.size(); ++i) {
            try {
                archive2::ItemIdSet viewed;
                archive->checkForViewedItems(revisions[i], viewed);
                if (viewed.empty()) continue;
                markFeedItemAsViewed(revisedItems[i]->getItemId(), true, false, false);
                changed = true;
            } catch (const std::exception&) {
            }
        }
    }
    // The look-ups of a large channel's revised items walk every page of
    // the archive: kept in the map, they stayed resident until the program
    // ended. A few look-ups leave the map as it is.
    if (archive != nullptr && revisedItems.size() >= xsqlite::DatabaseConn::kLookUpsWorthARelease)
        archive->releaseReadMemory();
    if (changed)
        if (config::Store* store = ownerStore()) save(*store);
}

void ChannelDesktopSettings::saveNewFeedItems() const { saveNewFeedItemsTo(); }

void ChannelDesktopSettings::saveNewFeedItemsTo() const {
    archive2::ArchiveDb* archive = currentArchive(getChannelDesktopServices());
    if (archive == nullptr || owner_ == nullptr) return;
    saveNewFeedItemSet(*archive, getNewFeedItems());
}

void ChannelDesktopSettings::saveNewFeedItemSet(const FeedItemIdSet& ids) const {
    archive2::ArchiveDb* archive = currentArchive(getChannelDesktopServices());
    if (archive == nullptr || owner_ == nullptr) return;
    saveNewFeedItemSet(*archive, ids);
}

void ChannelDesktopSettings::saveNewFeedItemSet(archive2::ArchiveDb& archive, const FeedItemIdSet& copy) const {
    if (internal::newFeedItemsGroup.enabled()) {
        std::ostringstream ids;
        logIds(ids, copy);
        XLOG(internal::newFeedItemsGroup) << "Saving new feed items for " << getLogName() << ":" << std::endl
                                          << ids.str() << std::endl;
    }
    archive.saveNewItems(owner_->getLocalChannelId(), copy);
}

// ---- Items for display

namespace {

struct DisplayRule {
    const ChannelDesktopSettings* settings;
    int32_t mode;
    int32_t maxItems;
    int32_t maxSummaryItems;
    const FeedItemIdSet* newItems;
    int32_t count = 0;
};

int32_t displayFilter(archive::DatabaseConn* archive, int32_t, uint32_t itemId, const std::string&, const std::string&,
                      const std::string&, void* context) {
    DisplayRule& rule = *static_cast<DisplayRule*>(context);
    ++rule.count;
    // Items beyond the caps are counted, not loaded: the count is the
    // total a page gives with what it shows ("Showing 1000 of 10000
    // items"), which a stop at the first one beyond made the cap plus one.
    if (rule.maxSummaryItems > 0 && rule.count > rule.maxSummaryItems) return archive::kFeedItemSkip;
    if (rule.maxItems > 0 && rule.count > rule.maxItems) return archive::kFeedItemSkip;
    auto viewed = [&] { return rule.settings->isViewedFeedItem(itemId, dynamic_cast<archive2::ArchiveDb*>(archive)); };
    switch (rule.mode) {
        case 0:
            return archive::kFeedItemTake;
        case 1:
            return viewed() ? archive::kFeedItemSkip : archive::kFeedItemTake;
        case 2:
            if (viewed()) return archive::kFeedItemSkip;
            if (rule.newItems != nullptr && rule.newItems->count(itemId) == 0) return archive::kFeedItemSkip;
            return archive::kFeedItemTake;
        default:
            return archive::kFeedItemSkip;
    }
}

}  // namespace

void loadFeedItemsForDisplay(const ChannelDesktopSettings& settings, archive::DatabaseConn& archive, int32_t mode,
                             int32_t window, int32_t maxItems, uint32_t requestedItemId, const FeedItemIdSet* newItems,
                             platform::Event* stopEvent, archive::ItemList& items, int32_t& count) {
    items.deleteItems();
    count = 0;
    ChannelDesktopOwner* owner = settings.getChannel();
    if (owner == nullptr) return;
    DisplayRule rule{&settings, mode, maxItems, getChannelDesktopServices().maxChannelSummaryFeedItems, newItems};
    archive.loadFeedItemsForParent(owner->getLocalChannelId(), window, owner->showRevisedItemsSeparately(),
                                   &displayFilter, &rule, items, nullptr, stopEvent, false);
    count = rule.count;
    if (requestedItemId == 0) return;
    for (const archive::Item* item : items.items())
        if (item->getItemId() == requestedItemId) return;
    items.deleteItems();
    count = 0;
    if (std::unique_ptr<archive::Item> item = archive.loadItem(requestedItemId, false)) {
        items.add(std::move(item));
        count = 1;
    }
}

void getFeedItemIdsForDisplay(const ChannelDesktopSettings& settings, archive::DatabaseConn& archive, int32_t mode,
                              int32_t window, int32_t maxItems, const FeedItemIdSet* newItems,
                              platform::Event* stopEvent, std::vector<uint32_t>& itemIds, int32_t& count) {
    itemIds.clear();
    count = 0;
    ChannelDesktopOwner* owner = settings.getChannel();
    if (owner == nullptr) return;
    DisplayRule rule{&settings, mode, maxItems, getChannelDesktopServices().maxChannelSummaryFeedItems, newItems};
    archive.getFeedItemIdsForParent(owner->getLocalChannelId(), window, owner->showRevisedItemsSeparately(),
                                    &displayFilter, &rule, stopEvent, itemIds, false);
    count = rule.count;
}

}  // namespace shared
