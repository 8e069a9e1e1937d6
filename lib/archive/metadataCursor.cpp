/*
 * Resolves slash-separated node paths against a metadata tree and reads the value found there.
 * Each cursor holds the nodes of one name plus the index of the selected one, and owns the child
 * cursors resolved below that node. find creates children on demand; getValue and selectIndex both
 * start from it. Selecting another node discards the children, since they belong to the node
 * selected before.
 */
#include "archive/metadataCursor.h"

#include "archive/metadataInfoTable.h"
#include "templateProcessor/valueFormats.h"

namespace archive {

// A null node list is what marks a root. The list is copied, but the nodes and the group stay in
// the tree, which must outlive the cursor.
MetadataCursor::MetadataCursor(const MetadataNodeList* nodes, const MetadataGroup* group)
    : group_(group), nodes_(nodes ? *nodes : MetadataNodeList()), root_(!nodes) {}

MetadataCursor::~MetadataCursor() = default;

// Destroys the cursors below this one, so pointers that find returned for them become invalid. The
// selection here is kept.
void MetadataCursor::clear() { children_.clear(); }

MetadataCursor* MetadataCursor::find(std::string_view path) {
    MetadataCursor* current = this;
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string name(path.substr(0, slash));
        auto cached = current->children_.find(name);
        if (cached != current->children_.end()) {
            current = cached->second.get();
        } else {
            int32_t id = 0;
            {
                const MetadataInfoTable& table = getMetadataInfoTable();
                // The table can be reloaded by another thread, which frees its user-defined
                // entries. So just the id is taken out, and the lock is released before the tree
                // is searched.
                CThreadSafetyExSharedLock lock(&table.lock());
                const MetadataInfo* info = table.findByName(name);
                if (!info) return nullptr;
                id = info->id;
            }
            const MetadataNode* node = nullptr;
            if (current->root_)
                node = current->group_;
            else if (current->selected_ < current->nodes_.size())
                node = current->nodes_[current->selected_];
            const MetadataGroup* group = node ? node->asGroup() : nullptr;
            // A plain value has no children, so a path that goes on below it fails.
            if (!group) return nullptr;
            const MetadataNodeList children = group->findNodeRef(id);
            if (children.empty()) return nullptr;
            auto child = std::make_unique<MetadataCursor>(&children, group);
            MetadataCursor* raw = child.get();
            current->children_.emplace(name, std::move(child));
            current = raw;
        }
        if (slash == std::string_view::npos) return current;
        path.remove_prefix(slash + 1);
    }
}

bool MetadataCursor::getValue(std::string_view path, const templateProcessor::ParamArgs& args,
                              tools::TextVal& value) {
    if (path.empty()) return false;
    MetadataCursor* cursor = find(path);
    if (!cursor || cursor->root_ || cursor->selected_ >= cursor->nodes_.size()) return false;
    const MetadataNode* node = cursor->nodes_[cursor->selected_];
    const MetadataValue* found = node->asValue();
    if (!found) {
        const MetadataGroup* group = node->asGroup();
        found = group ? getPrimaryValue(*group) : nullptr;
    }
    if (!found) {
        // A group without a primary value counts as found and gives an empty text with true; false
        // is left for paths that lead to no node.
        value = tools::TextVal(std::string(), tools::textValText);
        return true;
    }
    const MetadataInfoTable& table = getMetadataInfoTable();
    CThreadSafetyExSharedLock lock(&table.lock());
    const MetadataInfo* info = table.findById(node->getId());
    // The kind is looked up by the selected node's id, even when the value came from inside a
    // group.
    if (info && info->kind == kMetadataKindDate)
        value = tools::TextVal(templateProcessor::formatTimeText(found->getValue().text(), args), tools::textValText);
    else
        value = found->getValue();
    return true;
}

bool MetadataCursor::selectIndex(std::string_view path, int n) {
    MetadataCursor* cursor = find(path);
    // With three nodes, n = 3 selects index 2, while 0 and 4 return false and keep the old
    // selection.
    if (!cursor || n < 1 || static_cast<std::size_t>(n) > cursor->nodeCount()) return false;
    cursor->selected_ = static_cast<std::size_t>(n - 1);
    cursor->children_.clear();
    return true;
}

}  // namespace archive
