/*
 * Loads the user tools and runs one on a feed item, giving it access to a window's page and to the
 * channel's data. A run clones the tool, looks for a window of the channel if none was given, and
 * passes two adapters: one that stays as a child of the window and is reused, and one made for
 * that run. Running by name goes through the same load and the same run. A failed load is logged,
 * and a std::exception from a tool ends in a message box at most.
 */
#include "pellard/channelWindow/channelUserTools.h"

#include "archive/item.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelState.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/appHtmlView.h"
#include "uiLib/messageSink.h"
#include "uiLib/userTool.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QMdiArea>
#include <QPointer>

#include <strings.h>

namespace {

// The page of a window as the tools see it. Everything is read when the
// tool asks, so a page loaded since is what the tool gets.
class WindowToolView : public QObject, public uiLib::IUserToolWindow {
public:
    // userToolWindowOf finds the adapter again by this name, so no other direct child of a window
    // may carry it.
    static constexpr const char* kName = "userToolWindow";

    explicit WindowToolView(QWidget* window) : QObject(window), window_(window) { setObjectName(kName); }

    bool hasHtmlView() const override { return surface() != nullptr; }
    std::string location() const override {
        IBrowserSurface* s = surface();
        return s ? s->url() : std::string();
    }
    std::string documentTitle() const override {
        CAppHtmlView* v = view();
        return v && v->surface() ? v->getDocumentTitle() : std::string();
    }
    std::string selectionText() const override {
        IBrowserSurface* s = surface();
        return s ? s->selectedText() : std::string();
    }
    bool getSummaryPageChannel(std::string& homeUrl, std::string& feedUrl, std::string& displayName) const override {
        auto* channelWindow = qobject_cast<CChannelMdiChildWnd*>(window_.data());
        channels::Channel* channel = channelWindow ? channelWindow->getChannel() : nullptr;
        CChannelBrowserView* summary = channelWindow ? channelWindow->summaryView() : nullptr;
        // The summary view can be showing some other page, so having a channel is not enough. On
        // false the three strings are left untouched.
        if (!channel || !summary || !summary->isSummaryPageShown()) return false;
        homeUrl = channel->getConfig().getHomeUrl().toString();
        feedUrl = channel->getFeedUrl().toString();
        displayName = channel->getDisplayName(0, false, -1).asText();
        return true;
    }
    void runScript(const std::string& script) override {
        if (IBrowserSurface* s = surface()) s->runScript(script, nullptr);
    }

private:
    CAppHtmlView* view() const {
        if (!window_) return nullptr;
        // A channel window answers with its summary view even when that is null; it never falls
        // through to the search below, which could find some other page view inside the window.
        if (auto* channelWindow = qobject_cast<CChannelMdiChildWnd*>(window_.data()))
            return channelWindow->summaryView();
        return window_->findChild<CAppHtmlView*>();
    }
    IBrowserSurface* surface() const {
        CAppHtmlView* v = view();
        return v ? v->surface() : nullptr;
    }

    QPointer<QWidget> window_;
};

// The channel's metadata and display values for the item templates.
class ChannelTemplateSource : public archive::TemplateChannel {
public:
    // Keeps a bare pointer that it neither owns nor checks: the channel must be non-null and
    // outlive this object. runUserToolOnItem makes one only for a non-null channel and drops it
    // when it returns.
    explicit ChannelTemplateSource(channels::Channel* channel) : channel_(channel) {}
    std::unique_ptr<archive::MetadataGroup> copyLastFeedMetadata() const override {
        return channel_->getState().getLastFeedInfo();
    }
    archive::ChannelDisplayInfo getDisplayInfo() const override {
        archive::ChannelDisplayInfo info;
        const channels::ChannelConfig& config = channel_->getConfig();
        info.name = config.getDisplayName(0, false, -1);
        info.description = config.getDescription();
        info.homeUrl = config.getHomeUrl().toString();
        info.imageUrl = config.getImageUrl().toString();
        return info;
    }

private:
    channels::Channel* channel_;
};

// The open window of the channel, the active one first.
QWidget* channelWindowOf(channels::Channel* channel) {
    if (!channel) return nullptr;
    CChannelMdiChildWnd* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (CChannelMdiChildWnd* window : top->findChildren<CChannelMdiChildWnd*>()) {
            if (window->getChannel() != channel) continue;
            QMdiArea* area = window->mdiArea();
            // The first match is kept until an active one turns up. With windows A, B and C on the
            // channel and B active, found goes from A to B, and C does not replace it.
            if (!found || (area && area->activeSubWindow() == window)) found = window;
        }
    return found;
}

}  // namespace

std::vector<std::unique_ptr<uiLib::UserTool>> loadChannelItemUserTools() {
    std::vector<std::unique_ptr<uiLib::UserTool>> tools;
    uiLib::UserToolVector2 loaded;
    try {
        uiLib::loadUserTools(loaded);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't load the user tools: " << e.what() << std::endl;
    }
    // Also runs after a failed load, so tools read before the exception are still offered. The
    // clones belong to the returned list; the originals are bare pointers, which deleteAll then
    // releases.
    for (const uiLib::UserTool* tool : loaded)
        if (tool) tools.push_back(tool->clone());
    loaded.deleteAll();
    return tools;
}

uiLib::IUserToolWindow* userToolWindowOf(QWidget* window) {
    if (!window) return nullptr;
    if (auto* existing = window->findChild<WindowToolView*>(WindowToolView::kName, Qt::FindDirectChildrenOnly))
        return existing;
    return new WindowToolView(window);
}

void runUserToolOnItem(const uiLib::UserTool& tool, archive::Item& item, channels::Channel* channel, QWidget* window) {
    // A copy runs: a prompt it opens may outlive the menu's list.
    std::unique_ptr<uiLib::UserTool> copy = tool.clone();
    // The search may find nothing either. The tool then runs with a null window, just as it gets a
    // null source when there is no channel.
    if (!window) window = channelWindowOf(channel);
    std::unique_ptr<ChannelTemplateSource> source;
    if (channel) source = std::make_unique<ChannelTemplateSource>(channel);
    try {
        copy->runOnChannelItem(userToolWindowOf(window), item, source.get());
    } catch (const std::exception& e) {
        if (*e.what()) uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

bool runNamedUserToolOnItem(const std::string& name, archive::Item& item, channels::Channel* channel) {
    // The loop keeps the temporary list alive until it ends, so the tool stays valid through its
    // run. Of two tools with the same name the first one runs, and true means that a tool was
    // found, not that it succeeded.
    for (const std::unique_ptr<uiLib::UserTool>& tool : loadChannelItemUserTools()) {
        if (strcasecmp(tool->getName().c_str(), name.c_str()) != 0) continue;
        runUserToolOnItem(*tool, item, channel);
        return true;
    }
    return false;
}
