/*
 * Implements the services that the shared actions ask of the main program, passing them on to the
 * frame, the desktop, the channel manager, the archive and the job manager. Actions name a channel
 * by its local id as text, which channelOf turns into a channel afresh on each call, so a removed
 * channel shows up as null and not as a stale pointer. showFeedSource hands this object to
 * viewFeedSource and sets givenFeed_ and shiftApplied_ for that call, where writeLastFeedPage and
 * isShiftDown read them. Files made by writeTempFile live until the destructor removes them, while
 * summary pages are handed to the channel's settings.
 */
#include "pellard/frame/frameMainProgram.h"
#include "pellard/frame/soundPlayer.h"

#include "archive/feed.h"
#include "archive/metadataInfoTable.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelSummary.h"
#include "feedEngine/feedEngine.h"
#include "jobs/jobManager.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/channelDesktopSettings.h"
#include "tools/fileSystem.h"
#include "tools/tempFile.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QDir>
#include <QGuiApplication>

#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// The simple browser window last asked for, as the shared actions use it
// at once: activate it, then load a page into it.
class FrameMainProgram::BrowserWindow : public ISimpleBrowserWindow {
public:
    // There is one BrowserWindow per FrameMainProgram, so each successful openSimpleBrowser points
    // it at another document. A caller should activate and navigate before asking for the next
    // window.
    void set(CSimpleBrowserDoc* document) { document_ = document; }
    void activate() override {
        if (document_) activateViewFrame(document_);
    }
    void navigate(const std::string& url) override {
        if (document_) navigateView(getDocumentFrameActiveView(document_), url);
    }

private:
    // Turns null when the document is destroyed, after which activate and navigate do nothing.
    QPointer<CSimpleBrowserDoc> document_;
};

FrameMainProgram::FrameMainProgram(CMainFrame& frame) : frame_(frame), browser_(std::make_unique<BrowserWindow>()) {}

FrameMainProgram::~FrameMainProgram() {
    // Unlink results are ignored: a file that is already gone needs no handling.
    for (const std::string& path : tempFiles_) ::unlink(path.c_str());
}

// Accepts decimal ids from 1 to 4294967295 and gives null for the rest: "42" looks up channel 42,
// while "42x" stops at the x, and "0" and "4294967296" fail the range test. Null also means that
// there is no engine, no channel manager or no such channel, so callers check the result before
// using it.
channels::Channel* FrameMainProgram::channelOf(const std::string& channelId) const {
    if (channelId.empty()) return nullptr;
    char* end = nullptr;
    const unsigned long id = std::strtoul(channelId.c_str(), &end, 10);
    if (!end || *end || id == 0 || id > 0xFFFFFFFFul) return nullptr;
    feedEngine::FeedEngine* engine = frame_.engine();
    channels::ChannelManager* manager = engine ? engine->getChannelManager() : nullptr;
    return manager ? manager->findChannelByLocalChannelId(static_cast<uint32_t>(id)) : nullptr;
}

void FrameMainProgram::beep() { frameSettings::beep(); }

// An openInBrowser service set on the frame takes the place of the desktop's browser; it receives
// only the address, not asIs.
void FrameMainProgram::openInBrowser(const std::string& url, bool asIs) {
    if (frame_.services().openInBrowser)
        frame_.services().openInBrowser(url);
    else
        win32tools::openUrlInBrowser(url, asIs, win32tools::UrlOrigin::document);
}

void FrameMainProgram::openMailClient(const std::string& to, const std::string& subject, const std::string& body) {
    win32tools::openMailClient(to, subject, body);
}

void FrameMainProgram::raiseUrlOpened(const std::string& url, const std::string& channelId) {
    // hasCurrent is asked first, so that without a handler the event is dropped before anything is
    // built.
    UiHandler* handler = UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr;
    if (!handler) return;
    try {
        handler->fireEvent(UrlOpenedUiEvent(net::Url(url), channelOf(channelId)));
    } catch (const std::exception& e) {
        // A text that is no URL tells nobody anything.
        XLOG_ALWAYS() << "Can't announce the opened URL " << url << ": " << e.what() << std::endl;
    }
}

void FrameMainProgram::markItemViewed(const std::string& channelId, int64_t itemId) {
    channels::Channel* channel = channelOf(channelId);
    // The id arrives as 64 bits but is stored as 32. Without the range test 4294967297 would be
    // cut to 1 and mark the wrong item.
    if (!channel || itemId <= 0 || itemId > 0xFFFFFFFFll) return;
    channels::getChannelDesktopSettings(*channel).markFeedItemAsViewed(static_cast<uint32_t>(itemId), true, true,
                                                                       false);
}

// The returned pointer belongs to this object and must not be deleted. Null means an empty title
// or that no document could be had.
ISimpleBrowserWindow* FrameMainProgram::openSimpleBrowser(const std::string& title, bool showNavBar) {
    if (title.empty()) return nullptr;
    CSimpleBrowserDoc* document = CSimpleBrowserDoc::findOrCreate(title, true, showNavBar, false);
    if (!document) return nullptr;
    browser_->set(document);
    return browser_.get();
}

void FrameMainProgram::showWorkspaceBar() {
    if (CAppDockingControlBar* bar = frame_.workspaceBar()) bar->show();
}

// The error_code overload keeps a bad path from throwing; it counts as not there, and so does a
// directory.
bool FrameMainProgram::fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Seconds since 1970, unless the frame's services supply a clock of their own.
int64_t FrameMainProgram::now() {
    if (frame_.services().now) return frame_.services().now();
    return static_cast<int64_t>(std::time(nullptr));
}

void FrameMainProgram::queueDownload(const ResourceDownloadJob& job) {
    std::unique_ptr<jobs::Job> download = makeResourceDownloadJob(job);
    if (!download) {
        XLOG_ALWAYS() << "No download job for " << job.url << "." << std::endl;
        return;
    }
    // The job manager takes ownership of the job; this returns without waiting for the download.
    jobs::JobManager::getInstance().queueJob(std::move(download));
}

// The leading :: below is needed: without it the name would find this method and call itself
// without end.
void FrameMainProgram::loadDownloadedSmartSubscribes() {
    // A file that cannot be read leaves the definitions loaded before.
    try {
        ::loadDownloadedSmartSubscribes();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't load the downloaded feed services: " << e.what() << std::endl;
    }
}

void FrameMainProgram::loadDownloadedUserTools() {
    try {
        ::loadDownloadedUserTools();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't load the downloaded user tools: " << e.what() << std::endl;
    }
    // Runs after a failed load too, so the frame refreshes from whatever tools are in place.
    frame_.reloadUserTools();
}

// Creates an empty file, tells the desktop its path for the release check, and returns the same
// path to the caller. Like other files from writeTempFile it is removed with this object.
std::string FrameMainProgram::openReleaseInfoTempFile() {
    std::string path = writeTempFile(std::string(), ".xml");
    frame_.desktop().setReleaseInfoFile(path);
    return path;
}

bool FrameMainProgram::isShiftDown() {
    // The caller of showFeedSource has already turned asText around for Shift. Reporting the key
    // again while it is still held would turn the choice back.
    if (shiftApplied_) return false;
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
}

void FrameMainProgram::showFeedSource(channels::Channel* channel, const archive::Feed* feed, bool asText,
                                      bool shiftApplied) {
    if (!channel) return beep();
    CSafeWaitCursor wait;
    // Only borrowed: the caller must keep the feed alive until showFeedSource returns.
    givenFeed_ = feed;
    shiftApplied_ = shiftApplied;
    try {
        ::viewFeedSource(*this, asText, std::to_string(channel->getLocalChannelId()),
                         channels::getShortChannelName(channel, false), false,
                         options::GlobalOptions::instance().basic().getShowFeedXmlFileExtn());
    } catch (const std::exception& e) {
        // The exception ends here, so the two fields below are reset after a failure as well;
        // otherwise a later page could be made from a feed that no longer exists.
        showMessage(e.what());
    }
    givenFeed_ = nullptr;
    shiftApplied_ = false;
}

// Returns false only when there is no feed to show; a missing channel, a closed archive or a
// failed write throws, which showFeedSource turns into a message box. path is set only on success.
bool FrameMainProgram::writeLastFeedPage(const std::string& channelId, std::string& path) {
    channels::Channel* channel = channelOf(channelId);
    if (!channel) throw std::runtime_error("The channel is no longer there.");
    // Owns a feed loaded from the archive until the page is written; a feed given by
    // showFeedSource stays with its caller, and feed merely points at either.
    std::unique_ptr<archive::Feed> loaded;
    const archive::Feed* feed = givenFeed_;
    if (!feed) {
        users::UserProfile* profile = frame_.engine() ? frame_.engine()->getUserProfile() : nullptr;
        archive2::ArchiveDb* archive = profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
        if (!archive) throw std::runtime_error("The archive is not open.");
        loaded = archive->loadLastFeedForParent(channel->getLocalChannelId(),
                                                channel->getSettings().showRevisedItemsSeparately());
        feed = loaded.get();
    }
    if (!feed) return false;
    // The channel's settings keep the page until the next one replaces it,
    // so that a browser still reading it finds it.
    auto file = std::make_unique<tools::TempFile>(".html");
    {
        // The items are raw pointers into the feed, so the lock is held until the page has been
        // generated from them.
        CThreadSafetyExSharedLock feedLock(&feed->lock());
        const std::vector<archive::Item*> items = feed->getItems().items();
        channels::ChannelSummaryRequest request;
        request.items = &items;
        request.descriptionFormat = channel->getSettings().getFeedItemDescriptionFormat(true);
        const std::string page = channels::generateChannelSummaryPage(*channel, request, nullptr);
        file->open(std::ios::trunc | std::ios::binary);
        *file << page;
        file->close();
        // Tested after close, because buffered text may reach the disk only then and a full disk
        // would show up no earlier.
        if (!*file) throw std::runtime_error("Can't write " + file->path().str() + ".");
    }
    // The path must be read before the file is moved into the settings on the next line, which
    // leaves file null.
    path = file->path().str();
    channels::getChannelDesktopSettings(*channel).setLogStream(std::move(file));
    return true;
}

std::string FrameMainProgram::readChannelFeedFile(const std::string& channelId) {
    channels::Channel* channel = channelOf(channelId);
    if (!channel) throw std::runtime_error("The channel is no longer there.");
    std::string text;
    // The channel's lock is held through the whole read, so code that takes it exclusively to
    // replace the file cannot change the text halfway.
    CThreadSafetyExSharedLock hold(&channel->getLock());
    tools::readFile(text, channel->getXmlFilename(), "channel feed");
    return text;
}

std::string FrameMainProgram::writeTempFile(const std::string& text, const std::string& extension) {
    // Private to the user, under a name nobody can guess beforehand.
    std::string pattern = QDir::tempPath().toStdString() + "/rivno-XXXXXX" + extension;
    // mkstemps replaces the six X in place, so pattern holds the real name afterwards. It must be
    // told how many characters follow them: 4 for ".xml".
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
    if (fd < 0) throw std::runtime_error("Can't create a temporary file in " + QDir::tempPath().toStdString() + ".");
    size_t written = 0;
    // write may take only part of the text. With 10000 bytes, a first call that takes 4096 makes
    // the next one start at offset 4096 with 5904 left.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ::close(fd);
            ::unlink(pattern.c_str());
            // The incomplete file is already closed and deleted here, and it was never entered in
            // tempFiles_.
            throw std::runtime_error("Can't write the temporary file " + pattern + ".");
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    tempFiles_.push_back(pattern);
    return pattern;
}

void FrameMainProgram::reloadMetadataModules() {
    // The getter copies the list under the options' lock.
    std::vector<tools::FilePath> modules;
    // The options keep tools::Path values while the table loads tools::FilePath, so the list is
    // converted first.
    for (const tools::Path& path : frame_.globalOptions().metadataModules().getMetadataModules())
        modules.emplace_back(path);
    try {
        archive::getMetadataInfoTable().load(modules);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't reload the metadata modules: " << e.what() << std::endl;
    }
}

void FrameMainProgram::requestChannelUpdate(const std::string& channelId, int32_t code) {
    channels::Channel* channel = channelOf(channelId);
    channels::ChannelManager* manager = channel ? channel->getChannelManager() : nullptr;
    // An unknown channel, a channel without a manager and a refused request all end in the same
    // beep.
    if (!manager || !manager->requestUpdate(channel, static_cast<uint32_t>(code))) beep();
}

bool FrameMainProgram::playSoundFile(const std::string& path, int32_t timeoutSeconds) {
    return sound_player::play(path, timeoutSeconds);
}

void FrameMainProgram::playSoundResource(int32_t resourceId) { frame_.desktop().playSoundResource(resourceId); }

void FrameMainProgram::showMessage(const std::string& text) { uiLib::appMessageBox(text); }

namespace {

// Null when the channel is null, has no open document, or its document's frame is not a channel
// window.
CChannelMdiChildWnd* frameMainProgramChannelWindowOf(channels::Channel* channel) {
    CChannelDoc* document = channel ? CChannelDoc::findDocument(channel) : nullptr;
    return document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
}

}  // namespace

// This and the two getters below return false when the channel has no open window and leave the
// output argument untouched, so a caller's default survives.
bool FrameMainProgram::getChannelWindowFeedItems(const std::string& channelId, std::vector<uint32_t>& itemIds) {
    CChannelDoc* document = CChannelDoc::findDocument(channelOf(channelId));
    if (!document) return false;
    itemIds = document->getItemIds();
    return true;
}

bool FrameMainProgram::getChannelWindowShowFeedItemsMode(const std::string& channelId, int32_t& mode) {
    CChannelMdiChildWnd* window = frameMainProgramChannelWindowOf(channelOf(channelId));
    if (!window) return false;
    mode = window->getShowFeedItemsMode();
    return true;
}

bool FrameMainProgram::getChannelWindowShowFeedItemsWindow(const std::string& channelId, int32_t& window) {
    CChannelMdiChildWnd* open = frameMainProgramChannelWindowOf(channelOf(channelId));
    if (!open) return false;
    window = open->getShowFeedItemsWindow();
    return true;
}
