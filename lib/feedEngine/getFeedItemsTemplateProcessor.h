#pragma once
// The answers of the feed item calls: the requested items one after the
// other, each loaded in full with its viewing state, its metadata and its
// channel's (feedItems/get), and one status line per item a call acted on
// (feedItems/open, feedItems/update).

#include "feedEngine/httpApiTemplateProcessor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace archive {
class DatabaseConn;
class Item;
class MetadataCursor;
class MetadataGroup;
}  // namespace archive
namespace channels {
class Channel;
}

namespace feedEngine::internal {

class GetFeedItemsTemplateProcessor : public HttpApiTemplateProcessor {
public:
    GetFeedItemsTemplateProcessor(const std::vector<uint32_t>& itemIds, archive::DatabaseConn& archive);
    ~GetFeedItemsTemplateProcessor() override;

    bool nextRepeatItem(std::string_view blockName, int index) override;

    const std::map<uint32_t, std::string>& itemStates() const { return states_; }

    // Public for the parameter table.
    std::vector<uint32_t> ids;
    std::map<uint32_t, std::string> states_;
    archive::DatabaseConn& archive;
    std::unique_ptr<archive::Item> item;
    std::unique_ptr<archive::MetadataCursor> itemCursor;
    channels::Channel* channel = nullptr;
    std::unique_ptr<archive::MetadataGroup> channelMetadata;
    std::unique_ptr<archive::MetadataCursor> channelCursor;

    // Item k of "FeedItems"; throws when the item or its channel is gone.
    bool loadItem(int index);
};

class OpenFeedItemsTemplateProcessor : public HttpApiTemplateProcessor {
public:
    OpenFeedItemsTemplateProcessor();
    ~OpenFeedItemsTemplateProcessor() override;
    void addItemStatus(uint32_t itemId, const std::string& status);

    struct Line {
        uint32_t id;
        std::string status;
    };
    IndexedList<Line> lines;
};

}  // namespace feedEngine::internal
