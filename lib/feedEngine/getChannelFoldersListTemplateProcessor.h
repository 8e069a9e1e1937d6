#pragma once
// The answers of the channel folder and filter calls: the folder tree as a
// flat list (breadth first) and as nested lists, the status lines of a
// deletion, and the channel filters with the folders each names. The list
// and tree processors walk live folder nodes: the handler holds the tree's
// lock (shared) for the whole response.

#include "feedEngine/httpApiTemplateProcessor.h"
#include "shared/channelFilter.h"
#include "tools/channelFolderTree.h"

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace feedEngine::internal {

class GetChannelFoldersListTemplateProcessor : public HttpApiTemplateProcessor {
public:
    GetChannelFoldersListTemplateProcessor();
    ~GetChannelFoldersListTemplateProcessor() override;

    std::deque<const tools::ChannelFolderNode*> pending;
    const tools::ChannelFolderNode* current = nullptr;
};

class GetChannelFoldersTreeTemplateProcessor : public HttpApiTemplateProcessor {
public:
    explicit GetChannelFoldersTreeTemplateProcessor(const tools::ChannelFolderNode* root);
    ~GetChannelFoldersTreeTemplateProcessor() override;

    struct Frame {
        const tools::ChannelFolderNode* node;
        size_t position;
    };
    std::vector<Frame> stack;
};

class ChannelFoldersStatusTemplateProcessor : public HttpApiTemplateProcessor {
public:
    ChannelFoldersStatusTemplateProcessor();
    ~ChannelFoldersStatusTemplateProcessor() override;
    void addFolderStatus(const std::string& id, const std::string& name, const std::string& status);

    struct Line {
        std::string id, name, status;
    };
    IndexedList<Line> lines;
};

class ListChannelFiltersTemplateProcessor : public HttpApiTemplateProcessor {
public:
    explicit ListChannelFiltersTemplateProcessor(bool verbose);
    ~ListChannelFiltersTemplateProcessor() override;

    // Copies, taken under the filter list's lock when built.
    std::vector<shared::ChannelFilter> filters;
    const shared::ChannelFilter* current = nullptr;
    WorkingList<std::pair<std::string, std::string>> folders;
};

}  // namespace feedEngine::internal
