#pragma once
// Templates over feed items and their channel: the item parameters (id,
// URL, title, date line, summary, description in several forms, any
// metadata path), the channel parameters (name, description, image, home
// URL, copyright, any metadata path), and a processor that renders a
// template for a list of items with "ITEM-METADATA", "CHANNEL-METADATA" and
// the repeat block "FeedItems".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/item.h"
#include "archive/metadataCursor.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/textVal.h"

namespace archive {

// How a description is produced.
struct ExcerptSettings {
    int32_t defaultFormat = kDescriptionFull;
    int32_t minWords = -1;
    int32_t maxWords = -1;
    bool truncated = false;  // set by the last excerpt
};

// The user-set display values of a channel; width and height -1 when unset.
struct ChannelDisplayInfo {
    tools::TextVal name;
    tools::TextVal description;
    std::string homeUrl;
    std::string imageUrl;
    int32_t imageWidth = -1;
    int32_t imageHeight = -1;
};

// What the processor needs of a channel. The channels module (above the
// archive) implements it over its channel, state and configuration.
class TemplateChannel {
public:
    virtual ~TemplateChannel() = default;
    // A copy of the metadata of the channel's last feed, taken under the
    // channel state's shared lock; null when the state holds no feed. A copy
    // rather than a reference, so a feed replaced by an update while a
    // template renders never leaves the cursor dangling.
    virtual std::unique_ptr<MetadataGroup> copyLastFeedMetadata() const = 0;
    // The preferred display values, read under the configuration's shared lock.
    virtual ChannelDisplayInfo getDisplayInfo() const = 0;
};

// The word limits of excerpts from the engine's basic options. The feed
// engine installs it; without one, ITEM-METADATA uses the defaults.
using ExcerptWordLimitsProvider = bool (*)(int32_t& minWords, int32_t& maxWords);
void setExcerptWordLimitsProvider(ExcerptWordLimitsProvider provider);

bool getItemTemplateParam(ExcerptSettings* settings, Item& item, MetadataCursor& itemCursor,
                          const templateProcessor::ParamArgs& args, tools::TextVal& value);
void getItemDescription(const templateProcessor::ParamArgs& args, ExcerptSettings* settings, Item& item,
                        tools::TextVal& value);
// The arguments are a copy of base (when given) with the field text
// parsed into them, its words first, over a root cursor of the item's
// metadata.
bool evalItemTemplateParam(const templateProcessor::ParamArgs* base, Item& item, std::string_view fieldSpec,
                           ExcerptSettings* settings, tools::TextVal& value);
bool getChannelMetadataTemplateParam(const templateProcessor::ParamArgs& args, const ChannelDisplayInfo* preferred,
                                     tools::TextVal& value, MetadataCursor& channelCursor);
// getValue with the first argument word as the path.
bool getMetadataTemplateParam(const templateProcessor::ParamArgs& args, MetadataCursor& cursor,
                              tools::TextVal& value);

class ItemMetadataTemplateProcessor : public templateProcessor::TemplateProcessor {
public:
    ItemMetadataTemplateProcessor(const TemplateChannel* channel, const std::vector<Item*>& items);
    ItemMetadataTemplateProcessor(Item* item, const TemplateChannel* channel);
    ~ItemMetadataTemplateProcessor() override;

    // Makes the item at the index current with a fresh cursor; an index
    // outside the list leaves no current item.
    void selectItem(std::size_t index);

    bool nextRepeatItem(std::string_view blockName, int index) override;

    Item* currentItem() const { return currentItem_; }
    MetadataCursor* itemCursor() const { return itemCursor_.get(); }
    MetadataCursor* channelCursor() const { return channelCursor_.get(); }

private:
    void init(const TemplateChannel* channel);
    static bool feedItems(templateProcessor::TemplateProcessor& p, int index);
    static bool itemMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool channelMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                tools::TextVal& value);

    static const templateProcessor::RepeatBlock repeatBlocks_[];
    static const templateProcessor::BuiltinParam params_[];

    std::vector<Item*> items_;
    const TemplateChannel* channel_ = nullptr;
    Item* currentItem_ = nullptr;
    std::unique_ptr<MetadataCursor> itemCursor_;
    std::unique_ptr<MetadataGroup> channelMetadata_;
    std::unique_ptr<MetadataCursor> channelCursor_;
};

}  // namespace archive
