/*
 * Looks up data compiled into the program by type and id, lets a file take its place, and rebuilds
 * an icon file from its separate parts. loadEmbeddedResource is the centre: it asks the override
 * cache first when given a name, then searches the module. The script and XML loaders copy its
 * bytes into text, and the icon builder calls it for the group and again for each image. The
 * override cache is guarded by its own lock, whereas module tables are searched without one and so
 * must be complete before other threads start looking.
 */
#include "tools/embeddedResource.h"

#include <atomic>
#include <map>
#include <memory>

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "tools/fileSystem.h"
#include "tools/istring.h"
#include "tools/textUtils.h"

namespace tools {

namespace {

using internal::istring;

// The override cache: file contents by override name, kept for the life of
// the process. The owned vectors never move, so handed-out pointers stay
// valid.
struct OverrideCache {
    // Guards the store, the reader and the map. It stays held while a file is read, so two threads
    // asking for the same name do not both read it.
    CThreadSafetyEx lock;
    config::Store* store = nullptr;
    ResourceOverridePathReader reader = nullptr;
    std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> files;
};

OverrideCache& overrideCache() {
    // Never deleted, so pointers into the cached files stay good even while static objects are
    // destroyed at exit.
    static OverrideCache* cache = new OverrideCache;
    return *cache;
}

// Atomic, so the id can be set and read from different threads without a lock.
std::atomic<int32_t> iconGroupId{kMainIconGroupId};

// A numbered type and a named one never match, whatever their other fields hold.
bool sameType(const EmbeddedResourceEntry& entry, const ResourceType& type) {
    if (type.isNumbered()) return entry.typeName == nullptr && entry.typeNumber == type.number();
    return entry.typeName != nullptr && misc::compareNoCaseStr(type.name(), entry.typeName) == 0;
}

std::string resourceName(const ResourceType& type, int32_t id) {
    return quoteString(type.text() + "/" + std::to_string(id));
}

[[noreturn]] void throwNotFound(const ResourceType& type, int32_t id, bool typeKnown) {
    // Stands for the system's text of the failed lookup.
    const char* reason = typeKnown ? "no resource of that id" : "no resource of that type";
    throw RuntimeError(istring(11234).format(resourceName(type, id), reason));
}

[[noreturn]] void throwCantLoad(const ResourceType& type, int32_t id, const char* reason) {
    throw RuntimeError(istring(11235).format(resourceName(type, id), reason));
}

// True when an override answered (data and size set).
bool loadOverride(const uint8_t*& data, size_t& size, const char* overrideName) {
    OverrideCache& cache = overrideCache();
    CThreadSafetyExLock guard(&cache.lock);
    if (!cache.store || !cache.reader) return false;
    auto it = cache.files.find(overrideName);
    if (it == cache.files.end()) {
        const std::string path = cache.reader(*cache.store, overrideName);
        // The missing path is not remembered, so the next load asks the reader again.
        if (path.empty()) return false;
        auto bytes = std::make_unique<std::vector<uint8_t>>();
        // If reading throws, nothing has entered the cache yet, and a later load tries the file
        // again.
        readFile(*bytes, Path(path), istring(11238));
        it = cache.files.emplace(overrideName, std::move(bytes)).first;
    }
    const std::vector<uint8_t>& bytes = *it->second;
    // An empty file still counts as an answer and replaces the resource with no data. The pointer
    // is set to null explicitly because an empty vector may return something else.
    data = bytes.empty() ? nullptr : bytes.data();
    size = bytes.size();
    return true;
}

// The low byte comes first: the bytes B2 02 give 690.
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::string ResourceType::text() const {
    if (isNumbered()) return std::string(1, '#').append(std::to_string(number_));
    return name_;
}

void ResourceModule::add(const EmbeddedResourceEntry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i) entries_.push_back(&entries[i]);
}

// Entries are searched in the order they were added, so the first of two with the same type and id
// wins.
const EmbeddedResourceEntry* ResourceModule::find(const ResourceType& type, int32_t id, bool* typeKnown) const {
    bool known = false;
    const EmbeddedResourceEntry* found = nullptr;
    for (const EmbeddedResourceEntry* entry : entries_) {
        if (!sameType(*entry, type)) continue;
        known = true;
        if (entry->id == id) {
            found = entry;
            break;
        }
    }
    if (typeKnown) *typeKnown = known;
    return found;
}

ResourceModule& ResourceModule::program() {
    // Generated tables register themselves from static initialisers of any
    // file, in any order; the module lives until the process ends.
    static ResourceModule* module = new ResourceModule;
    return *module;
}

void loadEmbeddedResource(const uint8_t*& data, size_t& size, const ResourceModule* module, int32_t id,
                          const ResourceType& type, const char* overrideName) {
    if (overrideName && loadOverride(data, size, overrideName)) return;

    const ResourceModule& from = module ? *module : ResourceModule::program();
    bool typeKnown = false;
    const EmbeddedResourceEntry* entry = from.find(type, id, &typeKnown);
    if (!entry) throwNotFound(type, id, typeKnown);
    // Null data is accepted only together with size 0; otherwise a caller would read from a null
    // pointer.
    if (!entry->data && entry->size != 0) throwCantLoad(type, id, "the resource has no data");
    data = entry->data;
    size = entry->size;
}

void loadPythonScriptResource(int32_t id, const ResourceModule* module, std::string& text, const char* overrideName) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    loadEmbeddedResource(data, size, module, id, ResourceType(kPythonScriptResourceType), overrideName);
    // The length is given explicitly, so zero bytes inside the script do not cut the text short.
    text.assign(reinterpret_cast<const char*>(data), size);
}

void loadXmlResource(std::string& text, int32_t id) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    loadEmbeddedResource(data, size, nullptr, id, ResourceType(kXmlResourceType), nullptr);
    text.assign(reinterpret_cast<const char*>(data), size);
}

// A group entry and a file entry share their first 8 bytes, followed by a 4-byte size. The group
// then ends with a 2-byte image id at offset 12, where the file has a 4-byte offset to the image,
// hence 14 bytes against 16.
std::vector<uint8_t> buildIconFile(const ResourceModule* module, int32_t groupId) {
    constexpr size_t kHeader = 6, kGroupEntry = 14, kFileEntry = 16;
    const ResourceType groupType(kResourceTypeGroupIcon);
    const uint8_t* group = nullptr;
    size_t groupSize = 0;
    loadEmbeddedResource(group, groupSize, module, groupId, groupType, nullptr);
    // The count sits in bytes 4 and 5, so the header has to be complete before it is read. The
    // second test then covers the entries.
    if (groupSize < kHeader) throwCantLoad(groupType, groupId, "the icon group is too short");
    const size_t count = readU16(group + 4);
    if (groupSize < kHeader + count * kGroupEntry) throwCantLoad(groupType, groupId, "the icon group is too short");

    struct Image {
        const uint8_t* data;
        size_t size;
    };
    // All images are loaded before anything is written, since the directory precedes the image
    // bytes and needs their sizes.
    std::vector<Image> images;
    images.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = group + kHeader + i * kGroupEntry;
        Image image{nullptr, 0};
        loadEmbeddedResource(image.data, image.size, module, readU16(entry + 12), ResourceType(kResourceTypeIcon),
                             nullptr);
        if (image.size > UINT32_MAX) throwCantLoad(groupType, groupId, "an icon image is too large");
        images.push_back(image);
    }

    std::vector<uint8_t> out(group, group + kHeader);
    // Images start right behind the directory. With two images of 100 and 200 bytes the offsets
    // are 6 + 2 * 16 = 38 and 138. The sum is kept in 64 bits so that passing the 32-bit limit can
    // be noticed before the value is narrowed.
    uint64_t offset = kHeader + count * kFileEntry;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = group + kHeader + i * kGroupEntry;
        out.insert(out.end(), entry, entry + 8);
        // The image's real size, so that the offsets always fit the bytes
        // that follow, even where the group's own size field disagrees.
        appendU32(out, static_cast<uint32_t>(images[i].size));
        if (offset > UINT32_MAX) throwCantLoad(groupType, groupId, "the icon is too large");
        appendU32(out, static_cast<uint32_t>(offset));
        offset += images[i].size;
    }
    // Must follow the order of the directory entries, because the offsets were added up in that
    // order.
    for (const Image& image : images)
        if (image.size) out.insert(out.end(), image.data, image.data + image.size);
    return out;
}

std::vector<uint8_t> loadIconFileResource() { return buildIconFile(nullptr, iconGroupId.load()); }

void setIconGroupResourceId(int32_t id) { iconGroupId.store(id); }

int32_t iconGroupResourceId() { return iconGroupId.load(); }

// Files already cached stay in the map and are still found by name under a new store. With a null
// store they are no longer used, but pointers handed out earlier remain valid.
void setResourceOverrideSource(config::Store* store, ResourceOverridePathReader reader) {
    OverrideCache& cache = overrideCache();
    CThreadSafetyExLock guard(&cache.lock);
    cache.store = store;
    cache.reader = store ? reader : nullptr;
}

config::Store* resourceOverrideStore() {
    OverrideCache& cache = overrideCache();
    CThreadSafetyExLock guard(&cache.lock);
    return cache.store;
}

}  // namespace tools
