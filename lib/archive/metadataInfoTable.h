#pragma once
// The process-wide register of metadata ids: the name, kind and primary
// child ids of every built-in id, and the user-defined names (numbered from
// 1000 per user, kept in the per-user archive through rss::ISdkShim) that
// the loaded metadata modules use. It also owns the loaded modules and
// joins their template blocks. Every name comparison ignores case.

#include "archive/metadataModule.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "tools/path.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

enum MetadataKind : int32_t {
    kMetadataKindText = 1,
    kMetadataKindNumber = 2,
    kMetadataKindDate = 3,
};

// The first user-defined id.
inline constexpr int32_t kFirstUserDefinedMetadataId = 1000;

struct MetadataInfo {
    int32_t id;
    std::string_view name;  // owned by the table
    int32_t kind;
    const int32_t* primaryIds;  // ended by 0; null for none
};

enum class TemplateBlock {
    channelDescription,
    channelDetails,
    itemDescription,
    itemDetails,
};

using MetadataModuleList = std::vector<std::unique_ptr<MetadataModule>>;

class MetadataInfoTable {
public:
    MetadataInfoTable();
    virtual ~MetadataInfoTable();
    MetadataInfoTable(const MetadataInfoTable&) = delete;
    MetadataInfoTable& operator=(const MetadataInfoTable&) = delete;

    CThreadSafetyEx& lock() const { return lock_; }

    // Under the shared lock; user-defined entries first, then built-in.
    bool getName(int32_t id, std::string& name) const;
    bool getId(std::string_view name, int32_t& id) const;
    // The same without locking, for callers that hold the lock. The entry
    // stays valid until the user-defined entries are next replaced.
    const MetadataInfo* findById(int32_t id) const;
    const MetadataInfo* findByName(std::string_view name) const;

    void clearUserDefinedNodes();
    // A text entry without primary ids; it becomes the entry for the id and
    // for the name (replacing an earlier one in the lookups).
    const MetadataInfo* addUserDefinedNode(int32_t id, std::string_view name);

    // Loads the user-defined names (from the registered store on the first
    // load), then the modules in order, and gives every name their node
    // paths use that the table does not know a new id; see the source.
    // Modules that cannot be loaded are logged and skipped; errors of the
    // store propagate.
    void load(const std::vector<tools::FilePath>& modulePaths);

    // The loaded modules, in load order; null before the first load. The
    // caller holds the shared lock while it reads them.
    const MetadataModuleList* getModules() const { return modules_.get(); }

    // One template block of every loaded module, concatenated in load order.
    std::string joinTemplateBlocks(TemplateBlock which) const;
    std::string getChannelDescriptionTemplateBlocks() const {
        return joinTemplateBlocks(TemplateBlock::channelDescription);
    }
    std::string getChannelDetailsTemplateBlocks() const { return joinTemplateBlocks(TemplateBlock::channelDetails); }
    std::string getItemDescriptionTemplateBlocks() const {
        return joinTemplateBlocks(TemplateBlock::itemDescription);
    }
    std::string getItemDetailsTemplateBlocks() const { return joinTemplateBlocks(TemplateBlock::itemDetails); }

    // A copy of the (id, name) map kept for the store; empty before the
    // first load.
    std::map<int32_t, std::string> getUserDefinedNodeMap() const;

private:
    mutable CThreadSafetyEx lock_;
    std::map<int32_t, const MetadataInfo*> builtInById_;
    std::map<std::string_view, const MetadataInfo*, misc::LessNoCase> builtInByName_;
    std::unique_ptr<MetadataModuleList> modules_;
    std::deque<MetadataInfo> userDefined_;
    // Holds the names of user-defined entries. It only grows, so a name
    // view handed out earlier never dangles after a reload.
    misc::StringPool stringPool_;
    std::map<int32_t, const MetadataInfo*> userDefinedById_;
    std::map<std::string_view, const MetadataInfo*, misc::LessNoCase> userDefinedByName_;
    std::optional<std::map<int32_t, std::string>> userDefinedNodes_;
};

// The process-wide table, built with the built-in entries on first use.
MetadataInfoTable& getMetadataInfoTable();

// Splits a metadata node path: a leading "/" is ignored, every part before
// a "/" is trimmed and dropped when empty, the last part is taken as it is
// (even when empty). An empty path gives no names.
std::vector<std::string> splitNodePath(std::string_view path);

}  // namespace archive
