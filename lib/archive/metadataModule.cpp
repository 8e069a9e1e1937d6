/*
 * Reads one INI file into a module's fields. load parses the file into a store that lives only for
 * that call and copies names, raw blocks and columns out of it. Definitions pass through
 * loadDefinitions, which chooses between one section and a numbered series, and
 * loadDefinitionSection, which fills one entry. Mapping texts are interned in the module's own
 * pool, so their views outlive the store but not the module.
 */
#include "archive/metadataModule.h"

#include "archive/exception.h"
#include "archive/istring.h"
#include "config/iniFileStore.h"

namespace archive {

// The store gets this list before it parses, so a section read through readBlock has to be named
// here too.
const char* const MetadataModule::kBlockDataSections[] = {
    "Description",
    "Channel Description Template Block",
    "Channel Details Template Block",
    "Item Description Template Block",
    "Item Details Template Block",
    nullptr,
};

namespace {

// Keys with a leading underscore are options of their section, not entries: "_XPathRoot" is
// skipped where columns or mappings are collected.
bool isSettingKey(const std::string& key) { return !key.empty() && key[0] == '_'; }

}  // namespace

void MetadataModule::load(const tools::FilePath& path) {
    path_ = path;
    config::IniFileStore store(kBlockDataSections);
    store.load(path);

    // Held to the end of load, because the section pointers below point into the store.
    CThreadSafetyExSharedLock guard(&store.lock(), "metadataModule", __LINE__);
    name_ = store.getVal("Config", "Name", true, std::string());
    if (name_.empty()) throw Exception(internal::istring(13213));
    summary_ = store.getVal("Config", "Summary", true, std::string());
    description_ = readBlock(store, "Description");

    if (const config::StoreSection* section = store.findSection("Namespaces")) {
        std::vector<std::string> keys;
        section->getKeyNames(keys);
        // emplace keeps the first value if a key comes twice.
        for (const std::string& key : keys) namespaces_.emplace(key, section->getVal(key, true, std::string()));
    }

    loadDefinitions(stringPool_, commonMetadata_, store, "Common Metadata");
    loadDefinitions(stringPool_, channelMetadata_, store, "Channel Metadata");
    loadDefinitions(stringPool_, itemMetadata_, store, "Item Metadata");

    // The section's single availability message becomes the description of each of its columns;
    // the key is the display name and the value the field spec.
    if (const config::StoreSection* section = store.findSection("Item Pane Columns")) {
        const std::string availability = section->getVal("_AvailabilityMsg", true, std::string());
        std::vector<std::string> keys;
        section->getKeyNames(keys);
        for (const std::string& key : keys) {
            if (isSettingKey(key)) continue;
            itemPaneColumns_.push_back({key, section->getVal(key, true, std::string()), availability});
        }
    }

    channelDescriptionBlock_ = readBlock(store, "Channel Description Template Block");
    channelDetailsBlock_ = readBlock(store, "Channel Details Template Block");
    itemDescriptionBlock_ = readBlock(store, "Item Description Template Block");
    itemDetailsBlock_ = readBlock(store, "Item Details Template Block");
}

std::string MetadataModule::readBlock(config::Store& store, std::string_view sectionName) {
    const config::StoreSection* section = store.findSection(sectionName);
    return section ? section->getBlockData() : std::string();
}

void MetadataModule::loadDefinitions(misc::StringPool& pool, std::vector<MetadataDefinition>& definitions,
                                     config::Store& store, const std::string& baseName) {
    definitions.clear();
    if (loadDefinitionSection(baseName, definitions, store, pool) > 0) return;
    // With sections "X 1" and "X 2" only, n = 3 returns 0 and ends the loop; an "X 4" would not be
    // reached.
    for (int n = 1;; ++n) {
        if (loadDefinitionSection(baseName + " " + std::to_string(n), definitions, store, pool) == 0) break;
    }
}

std::size_t MetadataModule::loadDefinitionSection(const std::string& sectionName,
                                                  std::vector<MetadataDefinition>& definitions,
                                                  config::Store& store, misc::StringPool& pool) {
    const config::StoreSection* section = store.findSection(sectionName);
    if (!section) return 0;
    // Appended before the mappings are counted, so a section holding nothing but options still
    // leaves an entry with no mappings.
    MetadataDefinition& definition = definitions.emplace_back();
    definition.metadataGroupRoot = section->getVal("_MetadataGroupRoot", true, std::string());
    definition.xpathRoot = section->getVal("_XPathRoot", true, std::string());
    definition.mergeMetadataGroups = section->getInt("_MergeMetadataGroups", 1) != 0;
    definition.allowDuplicateMetadataValues = section->getInt("_AllowDuplicateMetadataValues", 0) != 0;
    definition.trimXmlData = section->getInt("_TrimXmlData", 1) != 0;
    definition.acceptEmptyXmlData = section->getInt("_AcceptEmptyXmlData", 0) != 0;

    std::vector<std::string> keys;
    section->getKeyNames(keys);
    for (const std::string& key : keys) {
        if (isSettingKey(key)) continue;
        const std::string value = section->getVal(key, true, std::string());
        // Interning is needed because key and value are local strings; only the key is trimmed.
        definition.mappings.emplace_back(pool.intern(misc::trimmedRef(key)), pool.intern(value));
    }
    return definition.mappings.size();
}

}  // namespace archive
