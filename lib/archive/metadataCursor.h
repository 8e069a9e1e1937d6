#pragma once
// A position in a metadata tree for templates: resolves node paths such as
// author/name by the names of the metadata info table, caching each path
// already resolved, and selects one of several nodes of the same id (the
// n-th category) for the paths below it.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "archive/metadataNode.h"
#include "templateProcessor/paramArgs.h"
#include "tools/textVal.h"

namespace archive {

class MetadataCursor {
public:
    // A root cursor has no nodes and the tree's root group.
    MetadataCursor(const MetadataNodeList* nodes, const MetadataGroup* group);
    ~MetadataCursor();
    MetadataCursor(const MetadataCursor&) = delete;
    MetadataCursor& operator=(const MetadataCursor&) = delete;

    // The cursor of the path (parts cut at every '/'), or null when a name
    // is unknown or its nodes do not exist.
    MetadataCursor* find(std::string_view path);
    // The selected node's value (a group's primary value; a date formatted
    // with the arguments). False for an empty or unresolved path.
    bool getValue(std::string_view path, const templateProcessor::ParamArgs& args, tools::TextVal& value);
    // Selects the n-th node (from 1) of the path; false past its nodes.
    bool selectIndex(std::string_view path, int n);
    void clear();

    const MetadataGroup* group() const { return group_; }
    std::size_t nodeCount() const { return nodes_.size(); }
    std::size_t selectedIndex() const { return selected_; }

private:
    const MetadataGroup* group_;
    MetadataNodeList nodes_;
    bool root_;
    std::size_t selected_ = 0;
    std::map<std::string, std::unique_ptr<MetadataCursor>> children_;
};

}  // namespace archive
