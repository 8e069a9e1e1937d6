/*
 * Renders a channel and its items to text by subclassing the general template processor and
 * supplying the data that templates ask for. The inline setters only store their argument, so page
 * inputs have to be in place before generate or generateFile runs. Two static tables, one of
 * repeat blocks and one of built-in parameters, go with static handlers that receive the processor
 * as an argument. The position within the items and within a send-to list is kept in fields of the
 * object, so one generator can serve only one rendering at a time.
 */
#pragma once
// A channel's summary page: the template language with the channel's and
// each feed item's parameters, the repeat blocks over the items and the
// send-to targets, and a hook that defers item bodies to a later request.
// Every value reaches the page through the template's encoding and the
// HTML stripper given to generate; item descriptions pass the item content
// filters before that.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/itemMetadataTemplateProcessor.h"
#include "rss/itemContentFilters.h"
#include "rss/summaryLinks.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/path.h"

namespace archive {
// Forward declarations are enough here because the class only holds or passes pointers to these
// types; code that dereferences or deletes one needs the full definition.
class Item;
class MetadataCursor;
class MetadataGroup;
}  // namespace archive

namespace rss {

// A deferred item body: the text standing in for it on the page and the
// include file that renders it.
struct AsyncItemBody {
    std::string placeholder;
    tools::FilePath includeFile;
};

class FeedSummaryGenerator : public templateProcessor::TemplateProcessor {
public:
    enum Flags : uint32_t {
        ShowChannelDescription = 1u << 0,
        ShowChannelDetails = 1u << 1,
        // Item bits start at 8, apart from the channel bits at 0 and 1, so both groups combine in
        // one word: ShowChannelDescription | ShowItemDescription is 0x001 | 0x100 = 0x101.
        ShowItemDescription = 1u << 8,
        ShowItemDetails = 1u << 9,
        ShowItemRelatedLinks = 1u << 10,
    };
    using SendToTargets = std::vector<std::pair<std::string, std::string>>;

    // channelMetadata may be null; items stay the caller's.
    FeedSummaryGenerator(const archive::MetadataGroup* channelMetadata, const archive::ChannelDisplayInfo& channelInfo,
                         const std::vector<archive::Item*>* items, uint32_t flags);
    // Has to be defined where MetadataCursor is a complete type, since destroying the two
    // unique_ptr cursors deletes through it; defaulting it here would break files that see only
    // the forward declaration.
    ~FeedSummaryGenerator() override;

    void setWatermarkImage(const tools::FilePath& path) { watermarkImage_ = path; }
    void setDefaultItemImageUrl(const std::string& url) { defaultItemImageUrl_ = url; }
    // Copies the whole map, so later changes to the caller's map do not reach the page;
    // setAsyncItemBodies differs in this.
    void setItemImageUrls(const std::map<uint32_t, std::string>& urls) { itemImageUrls_ = urls; }
    void setItemDescriptionOptions(int32_t defaultFormat, int32_t minWords, int32_t maxWords);
    void setItemStates(const std::map<uint32_t, std::string>& states) { itemStates_ = states; }
    void setDownloadedFileImageUrl(const std::string& url) { downloadedFileImageUrl_ = url; }
    void setOfflineItemUrls(const std::map<uint32_t, std::string>& urls, const std::string& offlineItemImageUrl);
    void setSendToTargets(const SendToTargets& sendTo, const SendToTargets& userDefined, const SendToTargets& workpads);
    void setItemContentFilters(const ItemContentFilters& filters) { itemContentFilters_ = filters; }
    void setReplacementImageUrls(const ReplacementImageUrls& urls) { replacementImageUrls_ = urls; }
    void setDedupeRelatedItemLinks(bool on) { dedupeRelatedItemLinks_ = on; }
    // Keeps only the pointer: the map stays the caller's and must outlive every rendering that
    // uses it. Null, the initial value, means there is no map to record deferred bodies in.
    void setAsyncItemBodies(std::map<uint32_t, AsyncItemBody>* bodies) { asyncItemBodies_ = bodies; }
    void setMaxItemCount(uint32_t count) { maxItemCount_ = count; }
    uint32_t getMaxItemCount() const { return maxItemCount_; }

    // The new, unread, read, downloaded-file and offline item images, in
    // that order.
    enum ItemStateImage { NewItemImage, UnreadItemImage, ReadItemImage, DownloadedFileImage, OfflineItemImage };
    // Static, so the images are shared by all generators in the process. The enumerators count
    // from 0 in the order of the paths, which puts OfflineItemImage at index 4 of a full list of
    // five; reordering the enum means reordering every list passed here.
    static void setItemStateImages(const std::vector<tools::FilePath>& paths);
    static tools::FilePath getItemStateImage(ItemStateImage which);

    // Changes a process-wide value, whereas setMaxItemCount changes just the one generator.
    static void setDefaultMaxItemCount(uint32_t count);
    static uint32_t getDefaultMaxItemCount();

    // Times in seconds since 1970, 0 for none; a total of 0 stands for the
    // number of items; channelId may be null.
    void setUpdateInfo(int64_t lastUpdate, int64_t lastSuccessfulUpdate, int32_t errorCount, int32_t totalCount,
                       const int32_t* channelId);
    void setParameters(const templateProcessor::ValueStripper* stripper);
    // null kind: HTML. baseFolder is where includes are looked up.
    std::string generate(templateProcessor::OutputKind kind, std::string_view templateText,
                         const templateProcessor::ValueStripper* stripper, const std::string& baseFolder = {});
    void generateFile(const templateProcessor::ValueStripper* stripper, const tools::Path& templateFile,
                      const tools::Path& outputFile);

    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                      tools::TextVal& value) override;
    bool nextRepeatItem(std::string_view blockName, int index) override;
    // elementId is a non-const reference, so the override can hand an id back to the base class as
    // well as learn which file is being included.
    void onIncludeFile(const std::string& includePath, std::string& elementId) override;

    // The returned item belongs to the caller's list, so it must not be deleted through this
    // pointer.
    archive::Item* currentItem() const;

private:
    // The handlers are static and have no this: per-page state is reachable only through p, which
    // is typed as the base class and must be cast back to the generator first.
    static bool feedItems(templateProcessor::TemplateProcessor& p, int index);
    static bool sendTo(templateProcessor::TemplateProcessor& p, int index);
    static bool sendToUserDefined(templateProcessor::TemplateProcessor& p, int index);
    static bool sendToWorkpads(templateProcessor::TemplateProcessor& p, int index);
    // Takes the list as an argument, so the three send-to lists can share one stepping routine.
    bool nextSendTo(const SendToTargets& list, int index);

    static bool channelId(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value);
    static bool channelMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                tools::TextVal& value);
    static bool channelMetadataDump(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                    tools::TextVal& value);
    static bool itemMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool itemMetadataDump(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                 tools::TextVal& value);
    static bool itemDump(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                         tools::TextVal& value);
    static bool metadataModuleBlock(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                    tools::TextVal& value);
    static bool itemId(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                       tools::TextVal& value);
    static bool itemState(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value);
    static bool itemImageUrl(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool itemSourceTooltip(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                  tools::TextVal& value);
    static bool offlineItemUrl(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                               tools::TextVal& value);
    static bool itemRelatedLinksInfo(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                     tools::TextVal& value);
    static bool sendToName(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                           tools::TextVal& value);
    static bool sendToId(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                         tools::TextVal& value);

    // Both tables are constant and shared by every generator, so nothing that varies from page to
    // page can be kept in them.
    static const templateProcessor::RepeatBlock repeatBlocks_[];
    static const templateProcessor::BuiltinParam params_[];

    archive::ChannelDisplayInfo channelInfo_;
    // A borrowed pointer, unlike channelInfo_, which is a copy: the vector and its items must stay
    // alive while pages are generated.
    const std::vector<archive::Item*>* items_;
    uint32_t flags_;
    // Records separately whether an id was given, because channelId_ starts at 0 and cannot by
    // itself tell an id of 0 from none.
    bool channelIdSet_ = false;
    int32_t channelId_ = 0;
    // Has no initialiser here, as with items_ and flags_, so any constructor must set it before
    // getMaxItemCount reads it.
    uint32_t maxItemCount_;
    tools::FilePath watermarkImage_;
    std::string defaultItemImageUrl_;
    std::map<uint32_t, std::string> itemImageUrls_;
    archive::ExcerptSettings itemDescriptionOptions_;
    std::map<uint32_t, std::string> itemStates_;
    std::string downloadedFileImageUrl_;
    std::map<uint32_t, std::string> offlineItemUrls_;
    std::string offlineItemImageUrl_;
    ReplacementImageUrls replacementImageUrls_;
    ItemContentFilters itemContentFilters_;
    bool dedupeRelatedItemLinks_ = false;
    SendToTargets sendToTargets_;
    SendToTargets userDefinedSendToTargets_;
    SendToTargets workpadSendToTargets_;
    std::map<uint32_t, AsyncItemBody>* asyncItemBodies_ = nullptr;
    // Owning the cursors through unique_ptr makes the generator non-copyable, and the declared
    // destructor suppresses implicit moves, so pointers into its own fields cannot be stranded by
    // a copy.
    std::unique_ptr<archive::MetadataCursor> channelCursor_;
    std::unique_ptr<archive::MetadataCursor> itemCursor_;
    int32_t currentItemIndex_ = 0;
    // Null together with an index of -1 is the state before any target is selected; the index
    // means something only relative to this list, so the two must change together.
    const SendToTargets* currentSendToList_ = nullptr;
    int32_t currentSendToIndex_ = -1;
};

}  // namespace rss
