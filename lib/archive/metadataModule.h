#pragma once
// Metadata modules: small INI files ("*.mm") that describe feed metadata
// beyond the built-in set (namespaces, XPath mappings onto metadata node
// paths, item pane columns and four template blocks of the channel summary
// page). A module is loaded once and then only read.

#include "misc/stringHelpers.h"
#include "tools/path.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {
class Store;
}

namespace archive {

// One section of metadata definitions.
struct MetadataDefinition {
    // (metadata node path, XPath expression), views into the module's
    // string pool, in the section's key order.
    std::vector<std::pair<std::string_view, std::string_view>> mappings;
    std::string metadataGroupRoot;
    std::string xpathRoot;
    bool mergeMetadataGroups = true;
    bool allowDuplicateMetadataValues = false;
    bool trimXmlData = true;
    bool acceptEmptyXmlData = false;
};

// A column the item pane may offer.
struct ItemMetadataFieldChoice {
    std::string displayName;
    std::string itemFieldSpec;  // as the ITEM-METADATA template parameter takes it
    std::string description;
};

class MetadataModule {
public:
    // Names of the sections whose bodies are raw text.
    static const char* const kBlockDataSections[];

    MetadataModule() = default;
    virtual ~MetadataModule() = default;
    MetadataModule(const MetadataModule&) = delete;
    MetadataModule& operator=(const MetadataModule&) = delete;

    // Reads the module file. A module without a name raises Exception
    // (13213); so does a file that is missing or cannot be read, since the
    // INI store loads those as empty.
    virtual void load(const tools::FilePath& path);

    const tools::FilePath& getPath() const { return path_; }
    const std::string& getName() const { return name_; }
    const std::string& getSummary() const { return summary_; }
    const std::string& getDescription() const { return description_; }
    const std::map<std::string, std::string>& getNamespaces() const { return namespaces_; }
    const std::vector<MetadataDefinition>& getCommonMetadata() const { return commonMetadata_; }
    const std::vector<MetadataDefinition>& getChannelMetadata() const { return channelMetadata_; }
    const std::vector<MetadataDefinition>& getItemMetadata() const { return itemMetadata_; }
    const std::vector<ItemMetadataFieldChoice>& getItemPaneColumns() const { return itemPaneColumns_; }
    const std::string& getChannelDescriptionTemplateBlock() const { return channelDescriptionBlock_; }
    const std::string& getChannelDetailsTemplateBlock() const { return channelDetailsBlock_; }
    const std::string& getItemDescriptionTemplateBlock() const { return itemDescriptionBlock_; }
    const std::string& getItemDetailsTemplateBlock() const { return itemDetailsBlock_; }

    // The body of a block section; empty when the section is missing. The
    // caller holds the store's lock.
    static std::string readBlock(config::Store& store, std::string_view sectionName);
    // Empties the vector, then reads the section of the base name, or when
    // that gives no mapping the numbered sections "<base> 1", "<base> 2", ...
    // up to the first that gives none.
    static void loadDefinitions(misc::StringPool& pool, std::vector<MetadataDefinition>& definitions,
                                config::Store& store, const std::string& baseName);
    // Appends one definition when the section exists; returns its number
    // of mappings (0 when the section does not exist).
    static std::size_t loadDefinitionSection(const std::string& sectionName,
                                             std::vector<MetadataDefinition>& definitions, config::Store& store,
                                             misc::StringPool& pool);

private:
    tools::FilePath path_;
    std::string name_;
    std::string summary_;
    std::string description_;
    std::map<std::string, std::string> namespaces_;
    std::vector<MetadataDefinition> commonMetadata_;
    std::vector<MetadataDefinition> channelMetadata_;
    std::vector<MetadataDefinition> itemMetadata_;
    std::vector<ItemMetadataFieldChoice> itemPaneColumns_;
    misc::StringPool stringPool_;
    std::string channelDescriptionBlock_;
    std::string channelDetailsBlock_;
    std::string itemDescriptionBlock_;
    std::string itemDetailsBlock_;
};

}  // namespace archive
