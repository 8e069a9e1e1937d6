#pragma once
// Data compiled into the program: scripts, XML tables and the icon, found by
// type and number. The build turns the files into byte arrays
// (rivno_embed_resources in cmake/RivnoResources.cmake) whose tables enter
// the program's resource module before main runs. A resource loaded with an
// override name can be replaced by a file named in section "Embedded
// resource overrides" of the install folder's debug settings; that file is
// read at its first load and kept for the life of the process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace config {
class Store;
}  // namespace config

namespace tools {

// Numbered resource types of the icon.
inline constexpr int32_t kResourceTypeIcon = 3;
inline constexpr int32_t kResourceTypeGroupIcon = 14;

// Named resource types of the program.
inline constexpr const char* kPythonScriptResourceType = "RIVNO_PYTHON_SCRIPT";
inline constexpr const char* kXmlResourceType = "RIVNO_XML";

// The section of the override settings.
inline constexpr const char* kResourceOverrideSection = "Embedded resource overrides";

// The icon group of the main program.
inline constexpr int32_t kMainIconGroupId = 690;

// A resource type: a name (compared ignoring ASCII case) or a number.
class ResourceType {
public:
    ResourceType(const char* name) : name_(name ? name : "") {}
    ResourceType(std::string name) : name_(std::move(name)) {}
    explicit ResourceType(int32_t number) : number_(number) {}

    bool isNumbered() const { return name_.empty(); }
    const std::string& name() const { return name_; }
    int32_t number() const { return number_; }
    // The name, or "#" and the number for a numbered type.
    std::string text() const;

private:
    std::string name_;
    int32_t number_ = 0;
};

// One resource of a generated table. A named type has typeName set; a
// numbered one has typeName null and typeNumber set.
struct EmbeddedResourceEntry {
    const char* typeName;
    int32_t typeNumber;
    int32_t id;
    const uint8_t* data;
    size_t size;
};

// The resources of one file: the program's own, or a loaded library's.
// Tables are added while the process starts (static initialisation or the
// library's first call), before other threads look resources up; lookups
// take no lock.
class ResourceModule {
public:
    ResourceModule() = default;
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    // The module keeps the entries' addresses: the table must outlive it.
    void add(const EmbeddedResourceEntry* entries, size_t count);
    // Null when the module has no such resource. typeKnown (may be null)
    // tells whether any resource of that type exists.
    const EmbeddedResourceEntry* find(const ResourceType& type, int32_t id, bool* typeKnown = nullptr) const;

    // The program's own module, created on first use.
    static ResourceModule& program();

private:
    std::vector<const EmbeddedResourceEntry*> entries_;
};

// What a generated table declares: adds its entries to the program's module.
class EmbeddedResourceRegistration {
public:
    EmbeddedResourceRegistration(const EmbeddedResourceEntry* entries, size_t count) {
        ResourceModule::program().add(entries, count);
    }
};

// The resource's bytes in place: inside the module's table or inside the
// cached override file; never copied, never to be freed or changed. module
// null means the program. An override file that is empty gives size 0 and
// data null. Throws 11234 when there is no such resource, 11235 when it
// cannot be had, and the file reader's errors (14033...) for an override
// file that cannot be read; the resource is then not used instead.
void loadEmbeddedResource(const uint8_t*& data, size_t& size, const ResourceModule* module, int32_t id,
                          const ResourceType& type, const char* overrideName);

// The "RIVNO_PYTHON_SCRIPT" resource as text of exactly its bytes.
void loadPythonScriptResource(int32_t id, const ResourceModule* module, std::string& text, const char* overrideName);
// The program's "RIVNO_XML" resource, without override.
void loadXmlResource(std::string& text, int32_t id);

// The program's icon group rebuilt as the bytes of an .ico file. Throws
// 11234 when the group or one of its images is missing, 11235 when the
// group is malformed.
std::vector<uint8_t> loadIconFileResource();
// The icon group of loadIconFileResource; kMainIconGroupId until set.
void setIconGroupResourceId(int32_t id);
int32_t iconGroupResourceId();
// The .ico bytes of an icon group found in the module (null: the program).
std::vector<uint8_t> buildIconFile(const ResourceModule* module, int32_t groupId);

// Reads the file path of an override name from the store (empty: none).
using ResourceOverridePathReader = std::string (*)(config::Store& store, const std::string& overrideName);
// The store that holds the override section and how to read it; a null
// store switches overrides off (the start state). Set once while the feed
// engine configures itself.
void setResourceOverrideSource(config::Store* store, ResourceOverridePathReader reader);
// The store set last (null: overrides off).
config::Store* resourceOverrideStore();
// setResourceOverrideSource with the configuration store's own path reading
// (macros expanded). Defined by the configuration module
// (lib/config/embeddedResourceStore.cpp).
void setResourceOverrideStore(config::Store* store);

}  // namespace tools
