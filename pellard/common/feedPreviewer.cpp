#include "pellard/common/feedPreviewer.h"

#include "archive/feed.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "archive/link.h"
#include "archive/metadataNode.h"
#include "channels/channelFiles.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"
#include "pellard/dialogs/xmlErrorDlg.h"
#include "pellard/shell/mainProgramActions.h"
#include "rss/feedParser.h"
#include "rss/feedSummaryGenerator.h"
#include "templateProcessor/templateProcessor.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "win32tools/shell.h"

#include <QDesktopServices>
#include <QUrl>

#include <fstream>
#include <iterator>

using uiLib::internal::istring;

namespace {

const FeedPreviewer::Services* gServices = nullptr;

class PreviewStripper : public templateProcessor::ValueStripper {
public:
    PreviewStripper(const std::string& commands, bool multimedia, bool svg) {
        stripper_.applyAdjustmentCommands(commands, multimedia, svg);
    }
    std::string stripHtml(std::string_view html) const override { return stripper_.stripHtml(html); }

private:
    htmlStripper::SmartHtmlStripper stripper_;
};

bool download(const std::string& url, std::vector<char>& data, std::string& contentType, std::string& error,
              QWidget* parent) {
    if (gServices && gServices->download) return gServices->download(url, data, contentType, error, parent);
    CDownloadUrlWorkerThreadDlg dialog(istring(20216), istring(20215), url, data, parent);
    // The preview says what went wrong in its own words, this text after.
    dialog.leaveErrorsToCaller();
    const bool ok = dialog.DoModal() == uiLib::IDOK;
    if (ok)
        contentType = dialog.contentType();
    else
        error = dialog.errorText();
    return ok;
}

void showXmlError(const std::string& url, const std::string& error, const std::string& path, QWidget* parent) {
    if (gServices && gServices->showXmlError) return gServices->showXmlError(url, error, path, parent);
    CXmlErrorDlg(istring(20901), url, error, path, false, false, std::string(), 0, parent).DoModal();
}

void openPage(const std::string& url) {
    if (gServices && gServices->openPage) return gServices->openPage(url);
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

// The page opens from the local disk in the user's browser, where a file:
// page may read other local files: it runs no script and loads nothing
// but images and the template's own styles.
void addContentPolicy(const std::string& path) {
    std::string page;
    {
        std::ifstream in(path, std::ios::binary);
        page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src http: https: data: "
        "file:; style-src 'unsafe-inline' file:\">";
    const QString text = QString::fromStdString(page);
    const int head = text.indexOf(QStringLiteral("<head"), 0, Qt::CaseInsensitive);
    const int close = head < 0 ? -1 : text.indexOf('>', head);
    if (close < 0)
        page.insert(0, meta);
    else
        page.insert(static_cast<size_t>(text.left(close + 1).toStdString().size()), meta);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page;
}

}  // namespace

FeedPreviewer::Entry::Entry() = default;
FeedPreviewer::Entry::~Entry() = default;

void FeedPreviewer::setServices(const Services* services) { gServices = services; }

FeedPreviewer::FeedPreviewer() = default;
FeedPreviewer::~FeedPreviewer() = default;

FeedPreviewer::Entry* FeedPreviewer::getFeed(const net::Url& feedUrl, QWidget* parent) {
    auto found = cache_.find(feedUrl);
    if (found != cache_.end()) return found->second.get();
    std::vector<char> data;
    std::string contentType, error;
    if (!download(feedUrl.toString(), data, contentType, error, parent)) {
        std::string text = istring(20217);
        if (!error.empty()) text += "\n\n" + error;
        throw RuntimeError(text);
    }
    std::unique_ptr<archive::Feed> feed;
    try {
        rss::FeedParser parser;
        parser.feedUrl = feedUrl;
        // Read as the channel's update reads it: the served charset counts.
        parser.contentType = contentType;
        feed = parser.parse(feedUrl.toString(), data.data(), data.size());
    } catch (const std::exception& e) {
        // What came is kept as text (never as a page: it came from outside)
        // for the error dialog, and goes with it.
        tools::TempFile file(".rss");
        file.open(std::ios::binary | std::ios::trunc);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
        file.close();
        showXmlError(feedUrl.toString(), e.what(), file.path().str(), parent);
        return nullptr;
    }
    if (!feed) return nullptr;
    auto entry = std::make_unique<Entry>();
    entry->feed = std::move(feed);
    return cache_.emplace(feedUrl, std::move(entry)).first->second.get();
}

void FeedPreviewer::render(const net::Url& feedUrl, Entry& entry) {
    options::GlobalOptions::BasicOptions2& options = options::GlobalOptions::instance().basic();
    auto page = std::make_unique<tools::TempFile>(".html");
    page->close();
    PreviewStripper stripper(options.getHtmlStripperAdjustmentCmds(), options.getAllowEmbeddedMultimedia(),
                             options.getAllowSVG());
    std::unique_ptr<archive::MetadataGroup> metadata;
    {
        CThreadSafetyExSharedLock lock(&entry.feed->lock());
        metadata = entry.feed->getMetadata().cloneGroup();
    }
    archive::addMetadataTextValue(feedUrl.toString(), *metadata);
    const std::vector<archive::Item*>& items = entry.feed->getItems().items();
    rss::FeedSummaryGenerator generator(metadata.get(), archive::ChannelDisplayInfo(), &items,
                                        channels::getChannelSummaryFlags());
    if (!options.getDisableWatermarks())
        generator.setWatermarkImage(tools::FilePath(options.getChannelSummaryWatermarkFilename().str()));
    // Every previewed item is new to the user.
    generator.setDefaultItemImageUrl(
        "file:///" + rss::FeedSummaryGenerator::getItemStateImage(rss::FeedSummaryGenerator::NewItemImage).str());
    generator.setItemDescriptionOptions(options.getDefaultFeedItemDescriptionFormat(),
                                        options.getFeedItemDescriptionExcerptMinWords(),
                                        options.getFeedItemDescriptionExcerptMaxWords());
    generator.setDedupeRelatedItemLinks(uiLib::getDebugBool("DedupeRelatedItemLinks", true));
    tools::Path templateFile = options.getDefaultChannelSummaryTemplateFilename();
    if (templateFile.str().empty()) templateFile = shared::BasicOptions::getBuiltInChannelSummaryTemplateFilename();
    // A failure on the way takes the new file with it (the page's
    // destructor); the entry stays without a page and renders again next
    // time.
    generator.generateFile(&stripper, templateFile, tools::Path(page->path().str()));
    addContentPolicy(page->path().str());
    entry.page = std::move(page);
}

bool FeedPreviewer::preview(const net::Url& feedUrl, QWidget* parent, tools::TextVal* title) {
    Entry* entry = getFeed(feedUrl, parent);
    if (!entry) return false;
    if (!entry->page) render(feedUrl, *entry);
    std::string path = entry->page->path().str();
    openPage("file:///" + (path.starts_with('/') ? path.substr(1) : path));
    if (title) *title = entry->feed->getDisplayName();
    return true;
}

std::string FeedPreviewer::pagePath(const net::Url& feedUrl) const {
    auto found = cache_.find(feedUrl);
    if (found == cache_.end() || !found->second->page) return std::string();
    return found->second->page->path().str();
}
