/*
 * Renders a channel's feed as an HTML page, or a single item as a fragment for asynchronous
 * loading. The item renderer builds a one-item request, the page function adds read, new and
 * unread marks and images, and generateChannelSummary() sets up the generator, picks the template
 * and runs it. Feed markup passes through a value stripper chosen from the channel's settings;
 * each kind repairs stray '&' characters in the markup. The channel's lock is held shared while
 * its settings are in use, and a standard exception during generation becomes the returned text.
 */
#include "channels/channelSummary.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>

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
#include "tools/sgml.h"

namespace channels {

namespace {

// Shared by the whole process and read without the channel's lock, hence atomic.
std::atomic<bool> extraHeadContent{true};

// The word must be in lower case, as only the text is folded, and at must not exceed the text's
// size, or the subtraction would wrap.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

// The cast matters: a negative char passed to the C library's character tests is undefined
// behaviour.
bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Characters that an HTML page may not name by reference: NUL, the
// controls other than tab, line feed and form feed (carriage return too),
// surrogates, noncharacters and whatever lies beyond Unicode.
bool isReferableInHtml(uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF) return false;
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0C;
    if (cp >= 0x7F && cp <= 0x9F) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    // The mask drops the plane and the lowest bit, so the last two code points of each plane fail:
    // 0x1FFFE and 0x1FFFF both give 0xFFFE.
    return (cp & 0xFFFE) != 0xFFFE;
}

// The length of the reference at text[at] ('&'), ';' included: 0 when it
// is none (a bare '&'). A numeric one gives its code point.
size_t referenceLength(std::string_view text, size_t at, bool& numeric, uint32_t& cp) {
    // For "&#x41;" at 0 the digits start at 3, the value is 4 * 16 + 1 = 65, the ';' is at 5 and
    // the length is 6.
    size_t i = at + 1;
    numeric = i < text.size() && text[i] == '#';
    if (numeric) {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const size_t digits = i;
        uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : hex && std::isxdigit(static_cast<unsigned char>(c))
                                  ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                  : -1;
            if (digit < 0) break;
            value = value * (hex ? 16 : 10) + uint64_t(digit);
            // Once too large the value stays so: 0x110000 times 16 plus a digit fits easily in 64
            // bits and is set back again, however many digits follow.
            if (value > 0x10FFFF) value = 0x110000;  // no overflow, still too large
        }
        // "&#;" and "&#x;" have no digits, and "&#65 " has no ';'; each counts as a bare '&', and
        // cp is left unset.
        if (i == digits || i >= text.size() || text[i] != ';') return 0;
        cp = static_cast<uint32_t>(value);
        return i + 1 - at;
    }
    while (i < text.size() && isAsciiAlnum(text[i])) ++i;
    if (i == at + 1 || i >= text.size() || text[i] != ';') return 0;
    // Only a name the entity table knows is a reference; "&R;" and the like
    // are text.
    char32_t decoded = 0;
    size_t used = 0;
    // The decoder must use up the name and its ';', not just a shorter name at the start. For
    // "&amp;" at 0, i is 4, so used must be 4 and the length returned is 5.
    if (!sgml::decodeEntity(text.substr(at + 1), decoded, used) || used != i + 1 - (at + 1)) return 0;
    return i + 1 - at;
}

// Copies the reference or bare '&' at html[at] and returns the index after
// it: a bare '&' becomes "&amp;", a reference to a character HTML does not
// allow is left out, every other reference stays as it is.
size_t copyAmpersand(std::string_view html, size_t at, std::string& out) {
    // The returned index is always greater than at, so the loops that call this move on. "&#0;" is
    // skipped as a whole, 4 characters, with nothing written.
    bool numeric = false;
    uint32_t cp = 0;
    const size_t length = referenceLength(html, at, numeric, cp);
    if (length == 0) {
        out += "&amp;";
        return at + 1;
    }
    if (!numeric || isReferableInHtml(cp)) out.append(html.substr(at, length));
    return at + length;
}

// The stripper's output made well-formed as to '&': in text and attribute
// values; comments and the raw text of style and script elements are
// copied as they are, since a reference means nothing there.
std::string withWellFormedReferences(std::string_view html) {
    if (html.find('&') == std::string_view::npos) return std::string(html);
    std::string out;
    // Each repaired '&' adds four characters, so the spare 16 cover four of them before the string
    // has to grow.
    out.reserve(html.size() + 16);
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '&') {
            i = copyAmpersand(html, i, out);
            continue;
        }
        if (c != '<') {
            // Text up to the next reference or tag goes over in one piece.
            size_t end = i + 1;
            while (end < html.size() && html[end] != '&' && html[end] != '<') ++end;
            out.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        // Tested before the general tag case, which would accept "<!" too and change the '&'
        // inside the comment. An unclosed comment runs to the end of the text.
        if (startsWithNoCase(html, i, "<!--")) {
            const size_t end = html.find("-->", i + 4);
            const size_t stop = end == std::string_view::npos ? html.size() : end + 3;
            out.append(html.substr(i, stop - i));
            i = stop;
            continue;
        }
        // A '<' followed by anything else, as in "a < b", is plain text; it is copied alone and
        // the scan goes on as text.
        const bool tag = i + 1 < html.size() && (std::isalpha(static_cast<unsigned char>(html[i + 1])) ||
                                                 html[i + 1] == '/' || html[i + 1] == '!' || html[i + 1] == '?');
        if (!tag) {
            out += c;
            ++i;
            continue;
        }
        // Chosen before the tag is copied, because the copying moves i past the name. The
        // character after the name is checked so that "<styled" does not count as "<style".
        std::string_view rawEnd;
        if (startsWithNoCase(html, i, "<style") && (i + 6 >= html.size() || !isAsciiAlnum(html[i + 6])))
            rawEnd = "</style";
        else if (startsWithNoCase(html, i, "<script") && (i + 7 >= html.size() || !isAsciiAlnum(html[i + 7])))
            rawEnd = "</script";
        // The tag itself, its attribute values fixed.
        char quote = 0;
        // A '>' inside quotes does not end the tag: in <a title="x>y" href="?a&b"> the scan goes
        // on to the last '>', and the '&' in the second value is repaired.
        while (i < html.size()) {
            const char t = html[i];
            if (t == '&') {
                i = copyAmpersand(html, i, out);
                continue;
            }
            out += t;
            ++i;
            if (quote != 0) {
                if (t == quote) quote = 0;
            } else if (t == '"' || t == '\'') {
                quote = t;
            } else if (t == '>') {
                break;
            }
        }
        if (!rawEnd.empty()) {
            // The end tag is not copied here; the outer loop meets it next and treats it as an
            // ordinary tag. Without one, the rest of the text is raw.
            size_t end = i;
            while (end < html.size() && !startsWithNoCase(html, end, rawEnd)) ++end;
            out.append(html.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

// Holds its stripper for as long as a page uses it.
class StripperAdapter : public templateProcessor::ValueStripper {
public:
    explicit StripperAdapter(std::shared_ptr<const htmlStripper::SmartHtmlStripper> stripper)
        : stripper_(std::move(stripper)) {}
    std::string stripHtml(std::string_view html) const override {
        // Most values of a page hold no '&', before and after stripping:
        // the stripper's text is theirs then without the fix's copy.
        std::string stripped = stripper_->stripHtml(html);
        // Testing the stripped text rather than the input also catches a '&' that is there only
        // after stripping.
        if (stripped.find('&') == std::string::npos) return stripped;
        return withWellFormedReferences(stripped);
    }

private:
    // Shared ownership, so the stripper lives at least as long as this adapter, whoever else uses
    // it.
    std::shared_ptr<const htmlStripper::SmartHtmlStripper> stripper_;
};

// With safe feed content off the feed's markup stays as it is, script
// links included; only its references are made well-formed.
class ReferenceFixer : public templateProcessor::ValueStripper {
public:
    std::string stripHtml(std::string_view html) const override { return withWellFormedReferences(html); }
    // No URL is refused here, in keeping with markup that is left as it came.
    bool isForbiddenUrl(std::string_view) const override { return false; }
};

// Compares the base domain of the feed's URL, ignoring case. A channel without a URL, a URL
// without a base domain or a standard exception while reading it all mean no.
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

// The stripper of the channel's settings: its safe feed content, or with
// that off only the fix of references.
std::unique_ptr<templateProcessor::ValueStripper> valueStripper(const ChannelSettings& settings,
                                                                shared::BasicOptions* options, bool homeDomain) {
    if (!settings.isSafeFeedContentEnabled()) return std::make_unique<ReferenceFixer>();
    // Either the general option or the channel's own setting is enough to let SVG through.
    const bool svg = (options != nullptr && options->getAllowSVG()) || settings.allowSvg();
    return std::make_unique<StripperAdapter>(htmlStripper::sharedSmartHtmlStripper(
        settings.getHtmlStripperAdjustmentCmds(), settings.allowEmbeddedMultimedia(), svg, homeDomain));
}

}  // namespace

// The channel's lock is held shared because both its feed URL and its settings are read to choose
// the stripper.
std::unique_ptr<templateProcessor::ValueStripper> createChannelSummaryValueStripper(Channel& channel) {
    CThreadSafetyExSharedLock channelGuard(&channel.getLock());
    const bool homeDomain = isExtraHeadContentEnabled() && isHomeDomainFeed(channel);
    return valueStripper(channel.getSettings(), getGeneralOptions(), homeDomain);
}

tools::FileCache& getChannelSummaryTemplateCache() {
    // Built at the first call, which C++ guarantees to happen once even with several threads, and
    // then used for every summary.
    static tools::FileCache cache("channel summary template", tools::internal::istring(14125));
    return cache;
}

void setExtraHeadContentEnabled(bool on) { extraHeadContent.store(on); }
bool isExtraHeadContentEnabled() { return extraHeadContent.load(); }

std::string generateChannelSummary(Channel& channel, const ChannelSummaryRequest& request) {
    try {
        const ChannelDisplayInfo display = channel.getConfig().getPreferredDisplayInfo();
        // This is a copy parsed for the caller, so the feed URL added below does not get into the
        // channel's state. An empty group stands in when there is none, so that there is something
        // to add to.
        std::unique_ptr<archive::MetadataGroup> header = channel.getState().getLastFeedInfo();
        if (!header) header = std::make_unique<archive::MetadataGroup>();
        if (channel.hasFeedUrl()) archive::addMetadataTextValue(channel.getFeedUrl().toString(), *header);

        // Declared before the generator and so released after it: settings is a reference into the
        // channel and must stay valid until the page is done.
        CThreadSafetyExSharedLock channelGuard(&channel.getLock());
        const ChannelSettings& settings = channel.getSettings();
        uint32_t flags = request.displayFlags;
        // Clears bits 0, 1, 8, 9 and 10 and leaves the rest: 0x70F becomes 0x00C.
        if (settings.getShowCompactChannelSummary()) flags &= ~0x703u;

        // Static, since the generator is given a pointer: an empty list that lives on stands for a
        // request without items.
        static const std::vector<archive::Item*> none;
        rss::FeedSummaryGenerator generator(header.get(), display.toArchive(), request.items ? request.items : &none,
                                            flags);
        const ChannelState& state = channel.getState();
        // A named variable because its address is handed over; it has to live until generate() has
        // run.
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
        // 0 leaves the generator's own limit in place; it does not mean a page without items.
        if (request.maxItemCount != 0) generator.setMaxItemCount(request.maxItemCount);
        // All three lists are needed; if one is missing, the page is told to leave the send-to
        // part out.
        if (request.sendTo && request.userDefinedSendTo && request.workpadSendTo)
            generator.setSendToTargets(*request.sendTo, *request.userDefinedSendTo, *request.workpadSendTo);
        else
            generator.setStringParameter("DISABLE-SENDTO-IN-CHANNEL-SUMMARY-PAGES", "true");

        ChannelManager* manager = channel.getChannelManager();
        // Without a manager there is no debug setting to ask, and the default true applies.
        generator.setDedupeRelatedItemLinks(manager ? manager->getDebugBool("DedupeRelatedItemLinks", true) : true);
        for (const auto& [name, value] : request.extraParams) generator.setParameter(name, value);
        if (std::shared_ptr<const rss::ItemContentFilters> filters = settings.getItemContentFilters())
            generator.setItemContentFilters(*filters);
        generator.setAbortEvent(getShutdownEvent());

        const bool homeDomain = isExtraHeadContentEnabled() && isHomeDomainFeed(channel);
        const std::unique_ptr<templateProcessor::ValueStripper> adapter =
            valueStripper(settings, options, homeDomain);
        if (homeDomain) generator.setStringParameter("ENABLE-EXTRA-HEAD-CONTENT-FOR-RIVNO-FEEDS", "true");

        std::string baseFolder;
        // text may be a view into this content, so it is declared outside the block and lives
        // until generate() returns.
        tools::FileCache::Content cached;
        std::string_view text = request.templateText;
        // An empty template text asks for a file: the channel's own, else the default from the
        // options, else the built-in one. A given text leaves baseFolder empty.
        if (request.templateText.empty()) {
            tools::Path file = settings.getChannelSummaryTemplateFilename();
            if (file.str().empty() && options != nullptr) file = options->getDefaultChannelSummaryTemplateFilename();
            if (file.str().empty()) file = shared::BasicOptions::getBuiltInChannelSummaryTemplateFilename();
            cached = getChannelSummaryTemplateCache().loadFile(file);
            text = *cached;
            const std::string& path = file.str();
            const size_t slash = path.find_last_of("/\\");
            // The slash is kept: "/tpl/a.html" has its last one at 4, so the first 5 characters,
            // "/tpl/", are taken. A bare file name leaves the folder empty.
            if (slash != std::string::npos) baseFolder = path.substr(0, slash + 1);
        }
        return generator.generate(nullptr, text, adapter.get(), baseFolder);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The request is taken by value because it is filled in here; the caller's own stays unchanged.
// Without newItems the channel's stored set of new items decides.
std::string generateChannelSummaryPage(Channel& channel, ChannelSummaryRequest request,
                                       const shared::FeedItemIdSet* newItems) {
    shared::ChannelDesktopSettings& desktop = getChannelDesktopSettings(channel);
    const shared::FeedItemIdSet ownNew = newItems ? shared::FeedItemIdSet() : desktop.getNewFeedItems();
    // Refers to the caller's set or to the local copy, which is therefore kept in a variable of
    // its own for the whole function.
    const shared::FeedItemIdSet& fresh = newItems ? *newItems : ownNew;
    using Image = rss::FeedSummaryGenerator;
    // The three URLs are made once before the loop, as they do not depend on the item.
    const std::string readImage = fileUrl(Image::getItemStateImage(Image::ReadItemImage));
    const std::string newImage = fileUrl(Image::getItemStateImage(Image::NewItemImage));
    const std::string unreadImage = fileUrl(Image::getItemStateImage(Image::UnreadItemImage));
    if (request.items) {
        for (const archive::Item* item : *request.items) {
            const uint32_t id = item->getItemId();
            // Viewed is tested first, so an item that was viewed and is still in the new set shows
            // as read.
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
    // Images the caller has set are kept; only empty ones get the default.
    if (request.offlineItemImageUrl.empty())
        request.offlineItemImageUrl = fileUrl(Image::getItemStateImage(Image::OfflineItemImage));
    if (request.downloadedFileImageUrl.empty())
        request.downloadedFileImageUrl = fileUrl(Image::getItemStateImage(Image::DownloadedFileImage));
    // Where options exist, their excerpt lengths replace those of the request.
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
    // The count comes from the job, as the list above holds just the one item.
    request.totalCount = job.itemCountValue;
    request.descriptionFormat = job.descriptionFormat;
    if (job.extraValues)
        for (const auto& [name, value] : *job.extraValues) request.extraParams[name] = value;
    request.templateText = *job.templateText;
    // An empty text must stop here: generateChannelSummary() would take it as a wish for the
    // template file and render a full page in place of the item.
    if (request.templateText.empty()) return std::string();
    request.displayFlags = getChannelSummaryFlags();
    // No set of new items is passed, so the item's mark comes from the channel's own set.
    return generateChannelSummaryPage(*job.channel, std::move(request));
}

// Registers the function by its address, so its signature must stay the one the setter expects.
void installChannelItemsRenderer() { setAsyncItemContentRenderer(&generateChannelItemsHtml); }

}  // namespace channels
