#pragma once
// Channel report runs: the generators over channels (picked by a channel
// filter or filed in channel folders), over given feed items and over a
// workpad, the single entry point that runs one report, and the scheduled
// run of the reports that are due.
//
// A run renders the whole report and then renames it into place, so a
// failed run leaves the previous output; the scheduled run also writes the
// reason into the error log of every channel the report covers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive2/workpadItem.h"
#include "shared/channelReportGenerator.h"

namespace archive {
class FeedItemCacheLock;
class Item;
class ItemList;
class MetadataCursor;
class MetadataGroup;
}  // namespace archive
namespace archive2 {
class ArchiveDb;
class WorkpadConfig;
}  // namespace archive2
namespace shared {
class ChannelDesktopSettings;
class ChannelFilters;
class ChannelFolders;
class ChannelReportConfigs;
class WorkpadOptions;
}  // namespace shared

namespace channels {

class Channel;
class ChannelManager;

// What report runs read besides the definition; the feed engine sets it.
struct ChannelReportContext {
    ChannelManager* manager = nullptr;
    shared::ChannelFilters* channelFilters = nullptr;
    shared::ChannelFolders* channelFolders = nullptr;
    shared::WorkpadOptions* workpads = nullptr;
    shared::ChannelReportConfigs* reports = nullptr;
    // The engine's stop event: template processing ends when it is set.
    platform::Event* engineStopEvent = nullptr;
    // Queue the save of a workpad's items on the archive worker.
    std::function<void(const std::string& workpadGuid, const std::vector<archive2::WorkpadItem>& items)>
        saveWorkpadItems;
    // Tell the user interface that a workpad changed.
    std::function<void(const std::string& workpadGuid)> workpadChanged;
    // Deliver a report the scheduled run wrote (FTP, e-mail); throws on
    // failure. Unset: reports are only written.
    std::function<void(const shared::ChannelReportConfig& report)> deliver;
    // Show an error to the user (title, text).
    std::function<void(const std::string& title, const std::string& text)> showError;
    // The item-state images ("file:///" URLs are made from them).
    std::string readItemImage;
    std::string newItemImage;
    std::string unreadItemImage;
};
void setChannelReportContext(const ChannelReportContext& context);
ChannelReportContext getChannelReportContext();

struct ReportChannel {
    Channel* channel = nullptr;
    shared::ChannelDesktopSettings* desktop = nullptr;
    std::unique_ptr<archive::MetadataGroup> metadata;
    std::unique_ptr<archive::MetadataCursor> cursor;
    std::unique_ptr<archive::ItemList> items;
    std::unique_ptr<archive::FeedItemCacheLock> cacheLock;
    // The viewed ones among the items, asked of the archive once, when the
    // first item's state is wanted.
    std::unique_ptr<std::set<uint32_t>> viewed;
    ReportChannel();
    ~ReportChannel();
};

class StandardChannelReportGenerator : public shared::ChannelReportGenerator {
public:
    explicit StandardChannelReportGenerator(shared::ChannelReportConfig& report);
    ~StandardChannelReportGenerator() override;

    void generate(platform::Event* stopEvent, shared::ChannelReportProgressCallback callback, void* userData) override;
    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override;
    bool nextRepeatItem(std::string_view blockName, int index) override;
    void endRepeatItem(std::string_view blockName, int index) override;

    // The number of items loaded.
    virtual int32_t loadFeedItems();
    virtual std::vector<std::pair<ReportChannel*, archive::Item*>> sortFeedItems();

    const std::vector<std::unique_ptr<ReportChannel>>& reportChannels() const { return channels_; }

protected:
    void appendChannel(Channel& channel, std::unique_ptr<archive::ItemList> items,
                       std::unique_ptr<archive::FeedItemCacheLock> cacheLock);
    void orderByDisplayName(std::vector<Channel*>& channels) const;
    void checkStop() const;
    archive2::ArchiveDb& archive() const;

    std::vector<std::unique_ptr<ReportChannel>> channels_;
    ReportChannel* currentChannel_ = nullptr;
    archive::Item* currentItem_ = nullptr;
    std::unique_ptr<archive::MetadataCursor> itemCursor_;
    std::unique_ptr<std::vector<std::pair<ReportChannel*, archive::Item*>>> sorted_;
    size_t sortedPosition_ = 0;
    int32_t progressPosition_ = 0;
    int32_t progressMaximum_ = 0;
    int32_t itemCounter_ = 0;

private:
    static bool channelsBlock(templateProcessor::TemplateProcessor& p, int index);
    static bool channelsIfGroupingBlock(templateProcessor::TemplateProcessor& p, int index);
    static bool feedItemsBlock(templateProcessor::TemplateProcessor& p, int index);
    static bool channelMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                tools::TextVal& value);
    static bool channelMetadataType(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                    tools::TextVal& value);
    static bool itemMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool itemMetadataType(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                 tools::TextVal& value);
    static bool itemMetadataDump(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                 tools::TextVal& value);
    static bool itemId(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                       tools::TextVal& value);
    static bool itemImageUrl(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool itemNotes(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value);
    static bool itemState(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value);

    static const templateProcessor::RepeatBlock repeatBlocks_[];
    static const templateProcessor::BuiltinParam params_[];
};

class FeedItemsChannelReportGenerator : public StandardChannelReportGenerator {
public:
    explicit FeedItemsChannelReportGenerator(shared::ChannelReportConfig& report);
    int32_t loadFeedItems() override;
    std::vector<std::pair<ReportChannel*, archive::Item*>> sortFeedItems() override;
};

class WorkpadChannelReportGenerator : public shared::ChannelReportGenerator {
public:
    explicit WorkpadChannelReportGenerator(shared::ChannelReportConfig& report);
    ~WorkpadChannelReportGenerator() override;

    void generate(platform::Event* stopEvent, shared::ChannelReportProgressCallback callback, void* userData) override;
    bool nextRepeatItem(std::string_view blockName, int index) override;
    virtual archive::Item* findArchiveItem(const archive2::WorkpadItem& item);

private:
    Channel* channelOf(const archive2::WorkpadItem& item) const;
    archive::MetadataCursor* channelCursor(Channel& channel);

    static bool channelsBlock(templateProcessor::TemplateProcessor& p, int index);
    static bool feedItemsBlock(templateProcessor::TemplateProcessor& p, int index);
    static bool customFieldsBlock(templateProcessor::TemplateProcessor& p, int index);
    static bool channelMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                tools::TextVal& value);
    static bool channelMetadataType(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                    tools::TextVal& value);
    static bool itemMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool itemMetadataType(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                 tools::TextVal& value);
    static bool itemMetadataDump(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                 tools::TextVal& value);
    static bool workpadName(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                            tools::TextVal& value);
    static bool workpadDescription(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                   tools::TextVal& value);
    static bool emptyText(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value);
    static bool itemImageUrl(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool itemNotes(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value);
    static bool customFieldName(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                tools::TextVal& value);
    static bool customFieldValue(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                 tools::TextVal& value);

    static const templateProcessor::RepeatBlock repeatBlocks_[];
    static const templateProcessor::BuiltinParam params_[];

    archive2::WorkpadConfig* workpad_ = nullptr;
    std::vector<archive2::WorkpadItem> items_;
    const archive2::WorkpadItem* currentItem_ = nullptr;
    int32_t currentCustomField_ = 0;
    struct ChannelMetadata {
        std::unique_ptr<archive::MetadataGroup> metadata;
        std::unique_ptr<archive::MetadataCursor> cursor;
    };
    std::map<Channel*, ChannelMetadata> channelMetadata_;
    std::map<std::string, std::unique_ptr<archive::Item>> archiveItems_;
};

// Runs one report: picks the generator by data source (an unknown one does
// nothing), renders, and sets the listed report's last update time.
// Throws RuntimeError on any failure, leaving the previous output in place.
void generateChannelReport(shared::ChannelReportProgressCallback callback, void* userData,
                           shared::ChannelReportConfig& report, platform::Event* stopEvent);

// Whether a listed report is due at now: its pending run time has come, its
// "AutoUpdateInterval" (seconds) has passed since its last run, or one of
// its "ScheduledRunTimes" fell between its last run and now.
bool isChannelReportDue(const shared::ChannelReportConfig& report, int64_t now);

struct ScheduledReportOutcome {
    std::string reportGuid;
    std::string error;  // empty: written (and delivered)
};
// The scheduled run: every listed report that is due is run in list order
// on the calling thread and delivered; a failure is logged, shown, and
// written to the error log of the report's channels, and the next report
// runs. Stops when stopEvent is set. now 0: the clock's time.
std::vector<ScheduledReportOutcome> runScheduledChannelReports(platform::Event* stopEvent, int64_t now = 0);

}  // namespace channels
