#include "channels/channelSummary.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "archive/item.h"
#include "archive/link.h"
#include "archive/metadataNode.h"
#include "channels/asyncItemContent.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/generalOptionsSource.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "misc/stringHelpers.h"
#include "net/url.h"
#include "shared/basicOptions.h"
#include "tools/fileCache.h"
#include "tools/istring.h"

namespace channels {

namespace {

std::atomic<bool> extraHeadContent{true};

// Holds its stripper for as long as a page uses it.
class StripperAdapter : public templateProcessor::ValueStripper {
public:
    explicit StripperAdapter(std::shared_ptr<const htmlStripper::SmartHtmlStripper> stripper)
        : stripper_(std::move(stripper)) {}
    std::string stripHtml(std::string_view html) const override { return stripper_->stripHtml(html); }

private:
    std::shared_ptr<const htmlStripper::SmartHtmlStripper> stripper_;
};

// Building a stripper's rule tables costs more than stripping a page's
// values, so each thread keeps the strippers it has configured, by their
// settings; a stripper is only read while it strips.
std::shared_ptr<const htmlStripper::SmartHtmlStripper> configuredStripper(const std::string& commands, bool multimedia,
                                                                          bool svg, bool styles) {
    using Key = std::tuple<std::string, bool, bool, bool>;
    thread_local std::map<Key, std::shared_ptr<const htmlStripper::SmartHtmlStripper>> strippers;
    Key key(commands, multimedia, svg, styles);
    auto found = strippers.find(key);
    if (found != strippers.end()) return found->second;
    // Settings change rarely; a few kinds per thread are all there are. A
    // page still using a dropped one keeps it alive.
    if (strippers.size() >= 16) strippers.clear();
    auto stripper = std::make_shared<htmlStripper::SmartHtmlStripper>();
    stripper->applyAdjustmentCommands(commands, multimedia, svg);
    if (styles) stripper->addAllowedTagParam(std::string("*"), std::string("style"));
    strippers.emplace(std::move(key), stripper);
    return stripper;
}

bool isHomeDomainFeed(const Channel& channel) {
    try {
        if (!channel.hasFeedUrl()) return false;
        std::string domain;
        if (!channel.getFeedUrl().getBaseDomain(domain)) return false;
        return misc::compareNoCaseStr(domain, kHomeDomain) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::string fileUrl(const tools::FilePath& path) {
    if (path.str().empty()) return std::string();
    std::string url = path.str();
    for (char& c : url)
        if (c == '\\') c = '/';
    return "file:///" + (url.empty() || url[0] != '/' ? url : url.substr(1));
}

}  // namespace

tools::FileCache& getChannelSummaryTemplateCache() {
    static tools::FileCache cache("channel summary template", tools::internal::istring(14125));
    return cache;
}

void setExtraHeadContentEnabled(bool on) { extraHeadContent.store(on); }
bool isExtraHeadContentEnabled() { return extraHeadContent.load(); }

std::string generateChannelSummary(Channel& channel, const ChannelSummaryRequest& request) {
    try {
        const ChannelDisplayInfo display = channel.getConfig().getPreferredDisplayInfo();
        std::unique_ptr<archive::MetadataGroup> header = channel.getState().getLastFeedInfo();
        if (!header) header = std::make_unique<archive::MetadataGroup>();
        if (channel.hasFeedUrl()) archive::addMetadataTextValue(channel.getFeedUrl().toString(), *header);

        CThreadSafetyExSharedLock channelGuard(&channel.getLock());
        const ChannelSettings& settings = channel.getSettings();
        uint32_t flags = request.displayFlags;
        if (settings.getShowCompactChannelSummary()) flags &= ~0x703u;

        static const std::vector<archive::Item*> none;
        rss::FeedSummaryGenerator generator(header.get(), display.toArchive(), request.items ? request.items : &none,
                                            flags);
        const ChannelState& state = channel.getState();
        const int32_t channelId = static_cast<int32_t>(channel.getLocalChannelId());
        generator.setUpdateInfo(state.getLastFetchTime(), state.getLastSuccessfulUpdateTime(),
                                state.getNConsecutiveUpdateErrors(), request.totalCount, &channelId);

        shared::BasicOptions* options = getGeneralOptions();
        if (options != nullptr && !options->getDisableWatermarks())
            generator.setWatermarkImage(tools::FilePath(options->getChannelSummaryWatermarkFilename().str()));

        generator.setItemDescriptionOptions(request.descriptionFormat, request.excerptMinWords,
                                            request.excerptMaxWords);
        generator.setItemStates(request.itemStates);
        generator.setItemImageUrls(request.itemImageUrls);
        generator.setDefaultItemImageUrl(request.defaultItemImageUrl);
        generator.setOfflineItemUrls(request.offlineItemUrls, request.offlineItemImageUrl);
        generator.setDownloadedFileImageUrl(request.downloadedFileImageUrl);
        generator.setReplacementImageUrls(request.replacementImageUrls);
        generator.setAsyncItemBodies(request.asyncItemBodies);
        if (request.maxItemCount != 0) generator.setMaxItemCount(request.maxItemCount);
        if (request.sendTo && request.userDefinedSendTo && request.workpadSendTo)
            generator.setSendToTargets(*request.sendTo, *request.userDefinedSendTo, *request.workpadSendTo);
        else
            generator.setStringParameter("DISABLE-SENDTO-IN-CHANNEL-SUMMARY-PAGES", "true");

        ChannelManager* manager = channel.getChannelManager();
        generator.setDedupeRelatedItemLinks(manager ? manager->getDebugBool("DedupeRelatedItemLinks", true) : true);
        for (const auto& [name, value] : request.extraParams) generator.setParameter(name, value);
        if (std::shared_ptr<const rss::ItemContentFilters> filters = settings.getItemContentFilters())
            generator.setItemContentFilters(*filters);
        generator.setAbortEvent(getShutdownEvent());

        const bool homeDomain = isExtraHeadContentEnabled() && isHomeDomainFeed(channel);
        std::unique_ptr<StripperAdapter> adapter;
        if (settings.isSafeFeedContentEnabled()) {
            const bool svg = (options != nullptr && options->getAllowSVG()) || settings.allowSvg();
            adapter = std::make_unique<StripperAdapter>(configuredStripper(
                settings.getHtmlStripperAdjustmentCmds(), settings.allowEmbeddedMultimedia(), svg, homeDomain));
        }
        if (homeDomain) generator.setStringParameter("ENABLE-EXTRA-HEAD-CONTENT-FOR-RIVNO-FEEDS", "true");

        std::string baseFolder;
        tools::FileCache::Content cached;
        std::string_view text = request.templateText;
        if (request.templateText.empty()) {
            tools::Path file = settings.getChannelSummaryTemplateFilename();
            if (file.str().empty() && options != nullptr) file = options->getDefaultChannelSummaryTemplateFilename();
            if (file.str().empty()) file = shared::BasicOptions::getBuiltInChannelSummaryTemplateFilename();
            cached = getChannelSummaryTemplateCache().loadFile(file);
            text = *cached;
            const std::string& path = file.str();
            const size_t slash = path.find_last_of("/\\");
            if (slash != std::string::npos) baseFolder = path.substr(0, slash + 1);
        }
        return generator.generate(nullptr, text, adapter.get(), baseFolder);
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string generateChannelSummaryPage(Channel& channel, ChannelSummaryRequest request,
                                       const shared::FeedItemIdSet* newItems) {
    shared::ChannelDesktopSettings& desktop = getChannelDesktopSettings(channel);
    const shared::FeedItemIdSet ownNew = newItems ? shared::FeedItemIdSet() : desktop.getNewFeedItems();
    const shared::FeedItemIdSet& fresh = newItems ? *newItems : ownNew;
    using Image = rss::FeedSummaryGenerator;
    const std::string readImage = fileUrl(Image::getItemStateImage(Image::ReadItemImage));
    const std::string newImage = fileUrl(Image::getItemStateImage(Image::NewItemImage));
    const std::string unreadImage = fileUrl(Image::getItemStateImage(Image::UnreadItemImage));
    if (request.items) {
        for (const archive::Item* item : *request.items) {
            const uint32_t id = item->getItemId();
            if (desktop.isViewedFeedItem(id)) {
                request.itemStates[id] = "read";
                request.itemImageUrls[id] = readImage;
            } else if (fresh.count(id) != 0) {
                request.itemStates[id] = "new";
                request.itemImageUrls[id] = newImage;
            } else {
                request.itemStates[id] = "unread";
                request.itemImageUrls[id] = unreadImage;
            }
        }
    }
    if (request.offlineItemImageUrl.empty())
        request.offlineItemImageUrl = fileUrl(Image::getItemStateImage(Image::OfflineItemImage));
    if (request.downloadedFileImageUrl.empty())
        request.downloadedFileImageUrl = fileUrl(Image::getItemStateImage(Image::DownloadedFileImage));
    if (shared::BasicOptions* options = getGeneralOptions()) {
        request.excerptMinWords = options->getFeedItemDescriptionExcerptMinWords();
        request.excerptMaxWords = options->getFeedItemDescriptionExcerptMaxWords();
    }
    return generateChannelSummary(channel, request);
}

std::string generateChannelItemsHtml(const AsyncItemContentJob& job) {
    if (job.channel == nullptr || job.item == nullptr || job.templateText == nullptr) return std::string();
    // The worker owns the item for the request's life; the generator only
    // reads it (and fills its caches).
    const std::vector<archive::Item*> items{const_cast<archive::Item*>(job.item)};
    ChannelSummaryRequest request;
    request.items = &items;
    request.totalCount = job.itemCountValue;
    request.descriptionFormat = job.descriptionFormat;
    if (job.extraValues)
        for (const auto& [name, value] : *job.extraValues) request.extraParams[name] = value;
    request.templateText = *job.templateText;
    if (request.templateText.empty()) return std::string();
    request.displayFlags = getChannelSummaryFlags();
    return generateChannelSummaryPage(*job.channel, std::move(request));
}

void installChannelItemsRenderer() { setAsyncItemContentRenderer(&generateChannelItemsHtml); }

}  // namespace channels
