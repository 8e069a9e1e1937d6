#include "pellard/frame/frameMainProgram.h"

#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "jobs/jobManager.h"
#include "options/globalOptions.h"
#include "pellard/app/uiEvent.h"
#include "pellard/app/uiHandler.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/panes/resourceDownloadJobs.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/messageSink.h"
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
    void set(CSimpleBrowserDoc* document) { document_ = document; }
    void activate() override {
        if (document_) activateViewFrame(document_);
    }
    void navigate(const std::string& url) override {
        if (document_) navigateView(getDocumentFrameActiveView(document_), url);
    }

private:
    QPointer<CSimpleBrowserDoc> document_;
};

FrameMainProgram::FrameMainProgram(CMainFrame& frame) : frame_(frame), browser_(std::make_unique<BrowserWindow>()) {}

FrameMainProgram::~FrameMainProgram() {
    for (const std::string& path : tempFiles_) ::unlink(path.c_str());
}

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
    if (!channel || itemId <= 0 || itemId > 0xFFFFFFFFll) return;
    channels::getChannelDesktopSettings(*channel).markFeedItemAsViewed(static_cast<uint32_t>(itemId), true, true,
                                                                       false);
}

ISimpleBrowserWindow* FrameMainProgram::openSimpleBrowser(const std::string& title) {
    if (title.empty()) return nullptr;
    CSimpleBrowserDoc* document = CSimpleBrowserDoc::findOrCreate(title, true, false, false);
    if (!document) return nullptr;
    browser_->set(document);
    return browser_.get();
}

void FrameMainProgram::showWorkspaceBar() {
    if (CAppDockingControlBar* bar = frame_.workspaceBar()) bar->show();
}

bool FrameMainProgram::fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

int64_t FrameMainProgram::now() {
    if (frame_.services().now) return frame_.services().now();
    return static_cast<int64_t>(std::time(nullptr));
}

void FrameMainProgram::queueDownload(const ResourceDownloadJob& job) {
    if (std::unique_ptr<jobs::Job> made = makeResourceDownloadJob(job))
        jobs::JobManager::getInstance().queueJob(std::move(made));
}

void FrameMainProgram::loadDownloadedSmartSubscribes() {}

void FrameMainProgram::loadDownloadedUserTools() { frame_.reloadUserTools(); }

std::string FrameMainProgram::openReleaseInfoTempFile() {
    std::string path = writeTempFile(std::string(), ".xml");
    frame_.desktop().setReleaseInfoFile(path);
    return path;
}

bool FrameMainProgram::isShiftDown() { return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0; }

bool FrameMainProgram::writeLastFeedPage(const std::string&, std::string&) {
    throw std::runtime_error("The page of a channel's last feed is not in the program yet.");
}

std::string FrameMainProgram::readChannelFeedFile(const std::string&) {
    throw std::runtime_error("A channel's feed text is not in the program yet.");
}

std::string FrameMainProgram::writeTempFile(const std::string& text, const std::string& extension) {
    // Private to the user, under a name nobody can guess beforehand.
    std::string pattern = QDir::tempPath().toStdString() + "/rivno-XXXXXX" + extension;
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
    if (fd < 0) throw std::runtime_error("Can't create a temporary file in " + QDir::tempPath().toStdString() + ".");
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ::close(fd);
            ::unlink(pattern.c_str());
            throw std::runtime_error("Can't write the temporary file " + pattern + ".");
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    tempFiles_.push_back(pattern);
    return pattern;
}

void FrameMainProgram::reloadMetadataModules() {
    XLOG_ALWAYS() << "Reloading the metadata modules is not in the program yet." << std::endl;
}

void FrameMainProgram::requestChannelUpdate(const std::string& channelId, int32_t code) {
    channels::Channel* channel = channelOf(channelId);
    channels::ChannelManager* manager = channel ? channel->getChannelManager() : nullptr;
    if (!manager || !manager->requestUpdate(channel, static_cast<uint32_t>(code))) beep();
}

bool FrameMainProgram::playSoundFile(const std::string& path, int32_t) {
    frame_.desktop().playSoundFile(path);
    return true;
}

void FrameMainProgram::playSoundResource(int32_t resourceId) { frame_.desktop().playSoundResource(resourceId); }

void FrameMainProgram::showMessage(const std::string& text) { uiLib::appMessageBox(text); }

namespace {

CChannelMdiChildWnd* channelWindowOf(channels::Channel* channel) {
    CChannelDoc* document = channel ? CChannelDoc::findDocument(channel) : nullptr;
    return document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
}

}  // namespace

bool FrameMainProgram::getChannelWindowFeedItems(const std::string& channelId, std::vector<uint32_t>& itemIds) {
    CChannelDoc* document = CChannelDoc::findDocument(channelOf(channelId));
    if (!document) return false;
    itemIds = document->getItemIds();
    return true;
}

bool FrameMainProgram::getChannelWindowShowFeedItemsMode(const std::string& channelId, int32_t& mode) {
    CChannelMdiChildWnd* window = channelWindowOf(channelOf(channelId));
    if (!window) return false;
    mode = window->getShowFeedItemsMode();
    return true;
}

bool FrameMainProgram::getChannelWindowShowFeedItemsWindow(const std::string& channelId, int32_t& window) {
    CChannelMdiChildWnd* open = channelWindowOf(channelOf(channelId));
    if (!open) return false;
    window = open->getShowFeedItemsWindow();
    return true;
}
