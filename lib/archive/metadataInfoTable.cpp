/*
 * Maps metadata node ids to names and back, from a fixed built-in list and from user-defined nodes
 * that take precedence over it. Loading reads the stored user-defined names once, rebuilds that
 * part of the table, loads the metadata modules and gives new ids to names found in their paths
 * that are still unknown. New names go back to storage through the shim, which has to be set
 * before the first load to supply the stored ones. One lock guards the table: changes take it
 * exclusively, lookups shared.
 */
#include "archive/metadataInfoTable.h"

#include "archive/sdkShim.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <exception>
#include <limits>
#include <set>

namespace archive {

namespace {

MessageGroup metadataModulesGroup("MetadataModules", "Loading of metadata modules and user-defined metadata nodes");

// Lock calls name these pseudo source files.
constexpr const char* kLockFile = "metadataInfo";
// Passed by load and by the readers of what it fills: the modules and the map of stored names.
constexpr const char* kLockFile2 = "metadataInfo2";

// These lists end with 0 instead of carrying a length, so 0 cannot serve as a node id in them. The
// numbers are ids from the table below: kPerson names Name (10), Email (31) and URL (30).
constexpr int32_t kSource[] = {10, 0};
constexpr int32_t kComments[] = {30, 0};
constexpr int32_t kPerson[] = {10, 31, 30, 0};
constexpr int32_t kImage[] = {30, 0};
constexpr int32_t kCategory[] = {10, 1, 30, 0};
constexpr int32_t kLink[] = {30, 10, 0};
constexpr int32_t kNamedUrl[] = {10, 30, 0};

// The lookup maps keep pointers to these entries, which works because the array lasts as long as
// the program. An id or name listed twice would be reachable through its first entry alone, as the
// constructor fills the maps with emplace.
constexpr MetadataInfo kBuiltIn[] = {
    {1, "ID", kMetadataKindText, nullptr},
    {10, "Name", kMetadataKindText, nullptr},
    {11, "Description", kMetadataKindText, nullptr},
    {12, "Copyright", kMetadataKindText, nullptr},
    {13, "Source", kMetadataKindText, kSource},
    {14, "Language", kMetadataKindText, nullptr},
    {15, "Relation", kMetadataKindText, nullptr},
    {16, "MediaType", kMetadataKindText, nullptr},
    {20, "Published", kMetadataKindDate, nullptr},
    {21, "Comments", kMetadataKindText, kComments},
    {22, "Modified", kMetadataKindDate, nullptr},
    {30, "URL", kMetadataKindText, nullptr},
    {31, "Email", kMetadataKindText, nullptr},
    {40, "SkipDays", kMetadataKindText, nullptr},
    {41, "SkipHours", kMetadataKindText, nullptr},
    {90, "Width", kMetadataKindNumber, nullptr},
    {91, "Height", kMetadataKindNumber, nullptr},
    {92, "Size", kMetadataKindNumber, nullptr},
    {93, "Length", kMetadataKindNumber, nullptr},
    {100, "Author", kMetadataKindText, kPerson},
    {101, "Editor", kMetadataKindText, kPerson},
    {102, "Webmaster", kMetadataKindText, kPerson},
    {103, "Publisher", kMetadataKindText, kPerson},
    {104, "Contributor", kMetadataKindText, kPerson},
    {105, "Reviewer", kMetadataKindText, kPerson},
    {110, "Image", kMetadataKindText, kImage},
    {111, "Icon", kMetadataKindText, kImage},
    {112, "Category", kMetadataKindText, kCategory},
    {120, "Link", kMetadataKindText, kLink},
    {500, "Geo", kMetadataKindText, nullptr},
    {501, "Latitude", kMetadataKindNumber, nullptr},
    {502, "Longitude", kMetadataKindNumber, nullptr},
    {503, "Location", kMetadataKindText, nullptr},
    {504, "Time", kMetadataKindText, nullptr},
    {505, "Sender", kMetadataKindText, kPerson},
    {506, "Recipient", kMetadataKindText, kPerson},
    {507, "Submitter", kMetadataKindText, kPerson},
    {508, "User", kMetadataKindText, kPerson},
    {510, "BlogRoll", kMetadataKindText, kNamedUrl},
    {511, "Subscriptions", kMetadataKindText, kNamedUrl},
    {512, "Feed", kMetadataKindText, kNamedUrl},
    {513, "License", kMetadataKindText, kNamedUrl},
    {980, "Subject", kMetadataKindText, nullptr},
    {981, "Body", kMetadataKindText, nullptr},
    {982, "Summary", kMetadataKindText, nullptr},
    {983, "Review", kMetadataKindText, nullptr},
    {990, "Start", kMetadataKindText, nullptr},
    {991, "End", kMetadataKindText, nullptr},
    {992, "Count", kMetadataKindText, nullptr},
    {993, "Rating", kMetadataKindText, nullptr},
};

// Atomic, so the shim can be set and read without the table's lock. Just the pointer is held here,
// not ownership: the object must outlive its use.
std::atomic<rss::ISdkShim*> sdkShim{nullptr};

}  // namespace

}  // namespace archive

namespace rss {

void setSdkShim(ISdkShim* shim) { archive::sdkShim.store(shim); }
ISdkShim* getSdkShim() { return archive::sdkShim.load(); }

}  // namespace rss

namespace archive {

MetadataInfoTable::MetadataInfoTable() {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    for (const MetadataInfo& info : kBuiltIn) {
        builtInById_.emplace(info.id, &info);
        builtInByName_.emplace(info.name, &info);
    }
}

MetadataInfoTable::~MetadataInfoTable() = default;

// Takes no lock, so the caller must hold one, shared at least, for as long as it uses the returned
// pointer: a reload frees user-defined entries. A user-defined node hides a built-in one with the
// same id.
const MetadataInfo* MetadataInfoTable::findById(int32_t id) const {
    if (auto it = userDefinedById_.find(id); it != userDefinedById_.end()) return it->second;
    if (auto it = builtInById_.find(id); it != builtInById_.end()) return it->second;
    return nullptr;
}

// The same rules as for findById: the caller holds the lock, and user-defined names win over
// built-in ones.
const MetadataInfo* MetadataInfoTable::findByName(std::string_view name) const {
    if (auto it = userDefinedByName_.find(name); it != userDefinedByName_.end()) return it->second;
    if (auto it = builtInByName_.find(name); it != builtInByName_.end()) return it->second;
    return nullptr;
}

bool MetadataInfoTable::getName(int32_t id, std::string& name) const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    const MetadataInfo* info = findById(id);
    if (!info) return false;
    // Copied while the lock is held, so the caller's string does not depend on the entry.
    name.assign(info->name);
    return true;
}

bool MetadataInfoTable::getId(std::string_view name, int32_t& id) const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile, __LINE__);
    const MetadataInfo* info = findByName(name);
    if (!info) return false;
    id = info->id;
    return true;
}

// load calls this, and addUserDefinedNode, with the exclusive lock already held, so that lock must
// admit the same thread again. The maps are emptied before the list because they point into it.
void MetadataInfoTable::clearUserDefinedNodes() {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    userDefinedById_.clear();
    userDefinedByName_.clear();
    userDefined_.clear();
}

const MetadataInfo* MetadataInfoTable::addUserDefinedNode(int32_t id, std::string_view name) {
    CThreadSafetyExLock guard(&lock_, kLockFile, __LINE__);
    // The name is interned because the entry holds a bare pointer to its characters, and the
    // caller's string may go away. Both maps store the address of the new element, so userDefined_
    // must be a container that does not move its elements when it grows.
    const MetadataInfo& info = userDefined_.emplace_back(MetadataInfo{id, stringPool_.intern(name), kMetadataKindText, nullptr});
    // Unlike the built-in maps, a later entry replaces an earlier one with the same id or name.
    userDefinedById_.insert_or_assign(id, &info);
    userDefinedByName_.insert_or_assign(info.name, &info);
    return &info;
}

// Holds the exclusive lock throughout, so readers see the table as it was before or after, not
// half rebuilt. The new modules are collected aside and replace the old list as the last step.
void MetadataInfoTable::load(const std::vector<tools::FilePath>& modulePaths) {
    CThreadSafetyExLock guard(&lock_, kLockFile2, __LINE__);
    rss::ISdkShim* store = rss::getSdkShim();

    // 1. The stored names, once per table.
    if (!userDefinedNodes_) {
        // Without a shim the map stays empty but is still stored below, which marks the names as
        // loaded; later calls then work from the map in memory.
        std::map<int32_t, std::string> stored;
        if (store) {
            XLOG(metadataModulesGroup) << "Loading user-defined metadata nodes from the database..." << std::endl;
            store->getUserDefinedMetadataNodes(stored);
            for (const auto& [id, name] : stored)
                XLOG(metadataModulesGroup) << "- " << id << " = " << name << std::endl;
        }
        userDefinedNodes_ = std::move(stored);
    }

    // 2. The user-defined part afresh from the map.
    clearUserDefinedNodes();
    // 0 stands for "no stored node" and is tested when the first new id is chosen.
    int32_t largestId = 0;
    for (const auto& [id, name] : *userDefinedNodes_) {
        addUserDefinedNode(id, name);
        largestId = id;  // the map is in ascending order
    }

    // 3. The modules, and every name their node paths use that the table
    // does not know yet.
    auto modules = std::make_unique<MetadataModuleList>();
    // Ordering without regard to case merges "Foo" and "foo" into one new node. It also means ids
    // are given out in name order, not in the order the modules use the names.
    std::set<std::string, misc::LessNoCase> newNames;
    auto collect = [&](std::string_view path) {
        for (std::string& name : splitNodePath(path)) {
            // An empty last part (a path ending in "/") names nothing; giving
            // it an id would only store a nameless node.
            if (name.empty() || findByName(name)) continue;
            newNames.insert(std::move(name));
        }
    };
    for (const tools::FilePath& path : modulePaths) {
        XLOG(metadataModulesGroup) << "Loading metadata module: {" << path.str() << "}" << std::endl;
        auto module = std::make_unique<MetadataModule>();
        // A module that fails to load is logged and left out, and the remaining ones are still
        // read. Its paths add no names.
        try {
            module->load(path);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "WARNING: Can't load metadata module: " << path.str() << std::endl
                          << "- " << e.what() << std::endl;
            continue;
        }
        for (const auto* list : {&module->getCommonMetadata(), &module->getChannelMetadata(),
                                 &module->getItemMetadata()}) {
            for (const MetadataDefinition& definition : *list) {
                collect(definition.metadataGroupRoot);
                // The first half of a mapping is the node path, so its names need ids just like
                // those of the group root.
                for (const auto& mapping : definition.mappings) collect(mapping.first);
            }
        }
        modules->push_back(std::move(module));
    }

    // 4. New ids above every stored one.
    if (!newNames.empty()) {
        // With stored ids 1000 and 1005 the next is 1006; with none, numbering starts at
        // kFirstUserDefinedMetadataId. The sum is made in 64 bits because adding 1 to the largest
        // int32_t would overflow.
        int64_t nextId = largestId != 0 ? int64_t{largestId} + 1 : kFirstUserDefinedMetadataId;
        for (const std::string& name : newNames) {
            if (nextId > std::numeric_limits<int32_t>::max()) {
                XLOG_ALWAYS() << "WARNING: No metadata node id left for: " << name << std::endl;
                // The names not reached stay unknown to the table, so paths using them do not
                // resolve.
                break;
            }
            const auto id = static_cast<int32_t>(nextId++);
            XLOG(metadataModulesGroup) << "Creating new metadata node: " << id << " = " << name << std::endl;
            // The name goes into the lookup table and into the map: the first makes it usable now,
            // the second lets it survive the next rebuild and be saved.
            addUserDefinedNode(id, name);
            (*userDefinedNodes_)[id] = name;
        }
        // Hands over the complete map, old and new names together. A load that brings no new name
        // does not write.
        if (store) store->saveUserDefinedMetadataNodes(*userDefinedNodes_);
    }

    // 5.
    modules_ = std::move(modules);
}

std::string MetadataInfoTable::joinTemplateBlocks(TemplateBlock which) const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile2, __LINE__);
    std::string joined;
    // Null until the first load has finished; the result is then an empty text.
    if (!modules_) return joined;
    // Blocks are joined in the order of the paths given to load, with nothing put between them.
    for (const auto& module : *modules_) {
        switch (which) {
        case TemplateBlock::channelDescription: joined += module->getChannelDescriptionTemplateBlock(); break;
        case TemplateBlock::channelDetails: joined += module->getChannelDetailsTemplateBlock(); break;
        case TemplateBlock::itemDescription: joined += module->getItemDescriptionTemplateBlock(); break;
        case TemplateBlock::itemDetails: joined += module->getItemDetailsTemplateBlock(); break;
        }
    }
    return joined;
}

// Returns a copy, so the caller can use it after the lock is released.
std::map<int32_t, std::string> MetadataInfoTable::getUserDefinedNodeMap() const {
    CThreadSafetyExSharedLock guard(&lock_, kLockFile2, __LINE__);
    return userDefinedNodes_ ? *userDefinedNodes_ : std::map<int32_t, std::string>();
}

MetadataInfoTable& getMetadataInfoTable() {
    // Built on the first call; C++ makes that initialisation happen once even when several threads
    // arrive together.
    static MetadataInfoTable table;
    return table;
}

// One leading slash is dropped and empty parts before the last are skipped, so "/a//b" gives a and
// b. The last part is taken as it stands, even when empty: "a/" gives a and an empty name, which
// load has to filter out.
std::vector<std::string> splitNodePath(std::string_view path) {
    std::vector<std::string> names;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return names;
    for (;;) {
        const std::size_t slash = path.find('/');
        if (slash == std::string_view::npos) {
            names.emplace_back(path);
            return names;
        }
        std::string_view part = path.substr(0, slash);
        misc::trimRef(part);
        if (!part.empty()) names.emplace_back(part);
        path.remove_prefix(slash + 1);
    }
}

}  // namespace archive
