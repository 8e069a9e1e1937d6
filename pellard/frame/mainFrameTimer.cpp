// The main frame's 250 ms tick and what it keeps current: the notification
// queue every two seconds, the feed-found indicators of the active window
// and the status pane that counts the channels being updated; and the
// caption bar (its text, picture, colours and font).

#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrameRunning.h"
#include "pellard/frame/mainFrameRules.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/imageList.h"
#include "rivno/version.h"
#include "tools/displayNames.h"
#include "uiLib/debugSettings.h"

#include <QApplication>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

namespace {

// The pane numbers agree with those in mainFrameRules.h: pane 2 takes the text from
// updatingChannelsText, pane 3 the icon that TickPlan switches.
constexpr int kUpdatingPane = 2;
constexpr int kFeedFoundPane = 3;
constexpr uint32_t kCmdCheckPageForFeeds = 32979;

// The active MDI child's page: -1 without a window or a page, else whether
// the page announces feeds.
int activePageFeeds(QMdiArea* mdi) {
    // The current child: the active one, also while the frame itself is not
    // the active window.
    QMdiSubWindow* child = mdi ? mdi->currentSubWindow() : nullptr;
    if (!child) return -1;
    // The sub-window itself may implement the interface, or the widget inside it, so both are
    // tried before falling back to the page view. An empty sub-window gives a null widget, and the
    // cast of null is simply null.
    auto* view = dynamic_cast<IPageFeedsView*>(child);
    if (!view) view = dynamic_cast<IPageFeedsView*>(child->widget());
    if (!view) {
        // A window showing a page says it through its page view.
        CAppHtmlView* page = currentPageView(mdi);
        return page ? (page->feedsFound() ? 1 : 0) : -1;
    }
    return view->pageHasFeeds() ? 1 : 0;
}

// Red sits in the lowest byte, the reverse of QRgb, so the bytes are taken apart by hand:
// 0x00F0A020 gives red 32, green 160, blue 240.
QColor fromColourRef(uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

}  // namespace

// Fills both feed-found pictures, whatever the image list delivers. The bitmap is settled first
// because the icon falls back to it; with no image loaded, both become a plain 16 by 16 orange
// square.
void CMainFrame::initIndicators() {
    uiLib::ImageList icons;
    icons.load(624, 624, 623, 0xFF00FF, 12, 12);
    if (icons.count() > 0) {
        running_->feedFoundIcon = QIcon(icons.image(0));
        running_->feedFoundBitmap = icons.image(0);
    }
    if (running_->feedFoundBitmap.isNull()) {
        running_->feedFoundBitmap = QPixmap(16, 16);
        running_->feedFoundBitmap.fill(QColor(0xF0, 0x80, 0x20));
    }
    if (running_->feedFoundIcon.isNull()) running_->feedFoundIcon = QIcon(running_->feedFoundBitmap);
}

// Replaces whatever drives tick(). The built-in timer and the previous clock are stopped before
// the new one starts, otherwise two sources would advance ticks_ and the queue would run too
// often. A null clock starts nothing, so ticking stays stopped.
void CMainFrame::useTickClock(std::unique_ptr<FrameTickClock> clock) {
    if (timer_) timer_->stop();
    if (running_->clock) running_->clock->stop();
    running_->clock = std::move(clock);
    if (running_->clock) running_->clock->start(kTickMs, [this] { tick(); });
}

void CMainFrame::setNotificationQueueProcessor(std::function<void()> process) {
    running_->processQueue = std::move(process);
}

void CMainFrame::tick() {
    if (!running_ || uiLib::getDebugBool("DisableMainFrameTimerProc", false)) return;
    // Incremented before use, since planTick expects the new count: at 250 ms a tick, every eighth
    // one makes the two seconds of the queue. Ticks suppressed by the debug setting above are not
    // counted.
    const uint32_t count = static_cast<uint32_t>(++ticks_);
    options::GlobalOptions& options = globalOptions();
    const mainFrameRules::TickPlan plan =
        mainFrameRules::planTick(count, options.autoDiscovery().getEnableAutoDiscovery(),
                                 options.autoDiscovery().getAutoDiscoveryMode(), options.basic().getDisableAllAnimation());
    if (plan.processQueue) {
        // The queue's balloons, and a URL that waited for the wizard.
        if (running_->processQueue)
            running_->processQueue();
        else
            desktop_->onTick(static_cast<int>(count));
    }
    // An indicator the plan does not touch keeps its last state. That is why
    // onGlobalOptionsChanged hides both itself when auto-discovery is switched off.
    if (plan.setCaptionIndicator) showCaptionBarFeedIndicator(plan.captionIndicator);
    if (plan.setStatusIndicator) showStatusBarFeedIndicator(plan.statusIndicator);
    updateUpdatingChannelsPane();
    updateCommandStates();
}

void CMainFrame::updateUpdatingChannelsPane() {
    channels::ChannelManager* manager = channelManager();
    if (!manager) return;
    const int64_t queued = static_cast<int64_t>(manager->getQueuedChannelCount());
    // The pane is rewritten only when the count changes. lastQueuedCount starts at -1, which no
    // real count equals, so the first tick with a manager writes the pane even for 0 channels.
    if (queued == running_->lastQueuedCount) return;
    running_->lastQueuedCount = queued;
    status_->setPaneTextAndIcon(kUpdatingPane, mainFrameRules::updatingChannelsText(queued), true);
}

// Three outcomes when asked to show: feeds put the picture up, a page without feeds takes it down,
// and no page leaves it but makes it deaf to clicks, because imageActive was cleared first.
void CMainFrame::showCaptionBarFeedIndicator(bool show) {
    if (show) {
        running_->imageActive = false;
        const int feeds = activePageFeeds(mdi_);
        // No window or no page: the caption bar stays as it is.
        if (feeds < 0) return;
        if (feeds > 0) {
            running_->imageActive = true;
            setCaptionBarBitmap(&running_->feedFoundBitmap);
            // Read again on each call, even when the picture is already up, so the clickable area
            // follows the caption bar when its layout moves.
            running_->imageRect = caption_->bitmapRect();
            return;
        }
    }
    if (running_->shownBitmap) {
        caption_->setBitmap(nullptr);
        // Emptying the rectangle also ends clicks when show is false, a path that leaves
        // imageActive as it was: an empty QRect contains no point.
        running_->imageRect = QRect();
        running_->shownBitmap = nullptr;
    }
}

void CMainFrame::showStatusBarFeedIndicator(bool show) {
    // Unlike the caption bar, the status pane treats "no page" (-1) like "no feeds" (0) and
    // switches the icon off.
    const bool on = show && activePageFeeds(mdi_) > 0;
    if (on == running_->statusFeedIcon) return;
    running_->statusFeedIcon = on;
    if (on) {
        status_->initIconPane(kFeedFoundPane, nullptr, CAppStatusBar::kIconPaneWidth);
        status_->setPaneIcon(kFeedFoundPane, &running_->feedFoundIcon);
    } else {
        status_->setPaneIcon(kFeedFoundPane, nullptr);
    }
}

void CMainFrame::setCaptionBarBitmap(const QPixmap* bitmap) {
    // Pictures are compared by address, not content. The pointer is kept, so the pixmap must
    // outlive its display; feedFoundBitmap does, being a member of the same running state.
    if (bitmap == running_->shownBitmap) return;
    running_->shownBitmap = bitmap;
    caption_->setBitmap(bitmap);
    // Shown before the layout ran, the picture's place comes with it.
    caption_->layout()->activate();
}

bool CMainFrame::captionBarHasBitmap() const { return running_->shownBitmap != nullptr; }

void CMainFrame::onCaptionBarClick(int keyFlags, const QPoint& point) {
    (void)keyFlags;
    if (!running_->imageActive || !running_->imageRect.contains(point)) return;
    postCommand(kCmdCheckPageForFeeds);
}

// The command does not run inside the caller. Without a window handle it waits for the next turn
// of the event loop, and having this as the timer's context drops it if the frame is destroyed
// first.
void CMainFrame::postCommand(uint32_t command) {
    const uiLib::WindowHandle self = handle();
    if (self)
        uiLib::MessageBus::instance().post(self, 0x0111, command);
    else
        QTimer::singleShot(0, this, [this, command] { runCommand(command); });
}

void CMainFrame::setCaptionBarText(const std::string& text) {
    // An empty text is stored but not written to the widget; updateCaptionBar then decides from
    // the stored text whether to hide the bar or show the default.
    running_->captionText = text;
    if (!text.empty()) caption_->setText(text);
    updateCaptionBar();
}

// Returns what the widget holds, which may be the default name and version while
// running_->captionText is empty.
std::string CMainFrame::captionBarText() const { return caption_->text(); }

void CMainFrame::updateCaptionBar() {
    options::GlobalOptions& options = globalOptions();
    switch (mainFrameRules::captionBarState(options.mainFrameState().getShowCaptionBar(), running_->captionText,
                                            uiLib::getDebugBool("EnableCaptionBarToggling", false))) {
        case mainFrameRules::CaptionBarState::hidden:
            caption_->hide();
            break;
        case mainFrameRules::CaptionBarState::shownWithText:
            caption_->show();
            break;
        case mainFrameRules::CaptionBarState::shownWithDefault: {
            const std::string version = engine() && !engine()->getProductVersion().empty()
                                            ? engine()->getProductVersion()
                                            : std::string(rivno::kVersion);
            std::string name = options::AppBrandingConfig::instance().getAppName();
            if (name.empty()) name = title_;  // before the engine has named the program
            // Written straight to the widget: going through setCaptionBarText would store the
            // default as if a window had supplied it, and call back into this method.
            caption_->setText(mainFrameRules::defaultCaptionText(name, version));
            showCaptionBarFeedIndicator(false);
            caption_->show();
            break;
        }
    }
    update();
}

void CMainFrame::applyCaptionBarFont() {
    options::GlobalOptions& options = globalOptions();
    const mainFrameRules::CaptionBarLook look = mainFrameRules::captionBarLook(
        options.basic().getVisualStyle(), options.display().getCaptionBarFgdCol(),
        options.display().getCaptionBarBgdCol(), options.display().getCaptionBarFontName(),
        options.display().getCaptionBarFontSize(), options.display().getCaptionBarItalics(), logicalDpiY());
    if (look.paletteHighlight)
        caption_->setColours(palette().color(QPalette::HighlightedText), palette().color(QPalette::Highlight));
    else
        caption_->setColours(fromColourRef(look.text), fromColourRef(look.background));
    QFont font(QString::fromStdString(look.face));
    // QFont accepts only pixel sizes above zero, so a computed height of 0 becomes 1.
    font.setPixelSize(std::max(1, look.pixelHeight));
    font.setItalic(look.italic);
    running_->captionFont = font;
    caption_->setFont(font);
    caption_->update();
}

// ---- The windows' activations put their captions on the bar -------------

namespace {

std::string windowCaption(QWidget* window) {
    // A null window gives an empty caption, which setCaptionBarText treats as no text of its own.
    if (!window) return {};
    return window->windowTitle().toStdString();
}

}  // namespace

void MainFrameUiEvents::onChannelViewActivated(const ChannelViewActivatedUiEvent& event) {
    // A window behind the one in front says so too when its page is
    // refreshed (Mark all as read, the refresh a window left gets): the
    // caption bar names the window in front only.
    QMdiArea* area = frame_.mdiArea();
    QMdiSubWindow* front = area ? area->activeSubWindow() : nullptr;
    // The check comes before captionChannel_ changes, so a refresh behind the front window alters
    // neither the text nor the channel whose renames are followed. With no active window, or none
    // in the event, the event is accepted.
    if (front && event.getWindow() && event.getWindow() != front) return;
    channels::Channel* channel = event.getChannel();
    captionChannel_ = channel;
    frame_.setCaptionBarText(channel ? channel->getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText()
                                     : windowCaption(event.getWindow()));
}

void MainFrameUiEvents::onAppPluginViewActivated(const AppPluginViewActivatedUiEvent& event) {
    // Forgetting the channel keeps a later rename of it from overwriting this window's caption;
    // the two handlers below do the same.
    captionChannel_ = nullptr;
    frame_.setCaptionBarText(windowCaption(event.getWindow()));
}

void MainFrameUiEvents::onSimpleBrowserViewActivated(const SimpleBrowserViewActivatedUiEvent& event) {
    captionChannel_ = nullptr;
    frame_.setCaptionBarText(windowCaption(event.getWindow()));
}

void MainFrameUiEvents::onSearchResultsViewActivated(const SearchResultsViewActivatedUiEvent& event) {
    captionChannel_ = nullptr;
    frame_.setCaptionBarText(windowCaption(event.getWindow()));
}

void MainFrameUiEvents::onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) {
    channels::Channel* channel = event.getChannel();
    // The null test matters because captionChannel_ is null too when no channel named the bar, and
    // the two would compare equal. The name is read through the event's pointer, not the stored
    // one.
    if (!channel || channel != captionChannel_) return;
    frame_.setCaptionBarText(channel->getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText());
}

void MainFrameUiEvents::onChannelDeleted(const ChannelDeletedUiEvent& event) {
    if (event.getChannel() != captionChannel_) return;
    // Dropped at once, since a new channel could be allocated at the same address and be mistaken
    // for the deleted one.
    captionChannel_ = nullptr;
    frame_.setCaptionBarText({});
}

void MainFrameUiEvents::onNoWindowInFront() {
    captionChannel_ = nullptr;
    frame_.setCaptionBarText({});
}
