// The global options applied to the main window (on every
// GlobalOptionsChanged event, so each step may run again): the look, dock
// animation, the UI handler and the MDI tabs, the caption bar font, the
// feed-found indicators, the item content filters and their indicator,
// start with the session, and the channel scheduler woken; and the MDI
// client's background.

#include "pellard/frame/mainFrameRunning.h"
#include "pellard/frame/mainFrameRules.h"

#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/runtimeError.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/programPictures.h"
#include "rss/itemContentFilters.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMdiArea>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>

#include <cstdio>

using uiLib::internal::istring;

namespace {

// Paints the MDI client's background (what shows where no child window
// is) through the frame.
class ClientBackgroundPainter : public QObject {
public:
    ClientBackgroundPainter(CMainFrame& frame, QWidget* viewport) : QObject(&frame), frame_(frame) {
        viewport->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* viewport = static_cast<QWidget*>(watched);
        QPainter painter(viewport);
        return frame_.paintClientBackground(painter, viewport->rect());
    }

private:
    CMainFrame& frame_;
};

}  // namespace

void CMainFrame::initClientBackground() { new ClientBackgroundPainter(*this, mdi_->viewport()); }

std::vector<uint32_t> builtInMdiTabColors() {
    // Soft tints, red lowest as stored.
    return {0xE0C8A0, 0xA0D8C8, 0xC8C0F0, 0xA0E0F0, 0xE0B0D8, 0xB0D8A0, 0xD0D0D0};
}

void MainFrameUiEvents::onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) { frame_.onGlobalOptionsChanged(); }

void CMainFrame::setAutoStartHandler(std::function<void(bool)> handler) { running_->autoStart = std::move(handler); }

void CMainFrame::onGlobalOptionsChanged() {
    options::GlobalOptions& options = globalOptions();
    options::GlobalOptions::BasicOptions2& basic = options.basic();
    // 1, 2: the engine's services and the search page size.
    if (feedEngine::FeedEngine* e = engine()) e->configureServices();
    feedEngine::FeedEngine::setSearchResultsPageSize(options.search().getSearchResultsPageSize());
    // 3, 4: the look, and dock animation.
    applyVisualManager();
    const bool noDockAnimation = uiLib::getDebugBool("DisableDockingBarAnimation", basic.getDisableAllAnimation());
    CAppDockingControlBar::setAnimationForAll(noDockAnimation);
    setDockOptions(noDockAnimation ? (dockOptions() & ~QMainWindow::AnimatedDocks)
                                   : (dockOptions() | QMainWindow::AnimatedDocks));
    // 5: the font lists draw each name in its font unless switched off.
    setProperty("inlineFontNames", !uiLib::getDebugBool("DisableFontComboBoxInlineFonts", false));
    // 6: the UI handler.
    UiHandler::select(basic.getUiHandlerType());
    const bool sdi = UiHandler::getCurrent() && UiHandler::getCurrent()->isSdi();
    // 7, 11: the MDI tabs and the maximise mode of the children.
    const mainFrameRules::MdiTabsLayout tabs = mainFrameRules::mdiTabsLayout(sdi, basic.getMdiTabsLocation());
    if (tabs.tabs) {
        mdi_->setViewMode(QMdiArea::TabbedView);
        mdi_->setTabPosition(tabs.atTop ? QTabWidget::North : QTabWidget::South);
        // Styles 3 and 5 are the rounded ones, 4 the one-note look.
        mdi_->setTabShape(basic.getMdiTabsStyle() == 4 ? QTabWidget::Rounded : QTabWidget::Triangular);
        mdi_->setTabsClosable(true);
    } else {
        mdi_->setViewMode(QMdiArea::SubWindowView);
    }
    setProperty("coloredMdiTabs", tabs.tabs && basic.getEnableColoredMdiTabs());
    running_->maximiseMode = tabs.maximiseMode;
    // 8: the last tab comes forward when the active one closes.
    running_->activateLastMdiTab = !uiLib::getDebugBool("DisableBcgActivateLastMdiTab", false);
    mdi_->setActivationOrder(running_->activateLastMdiTab ? QMdiArea::ActivationHistoryOrder
                                                          : QMdiArea::StackingOrder);
    // 9, 10: tab colours and the widest tab.
    applyMdiTabColors(basic.getMdiTabColors());
    running_->maxMdiTabWidth = uiLib::getDebugInt("MaxMdiTabWidth", 300);
    if (QTabBar* bar = mdi_->findChild<QTabBar*>())
        bar->setStyleSheet(QStringLiteral("QTabBar::tab { max-width: %1px; }").arg(running_->maxMdiTabWidth));
    // 12: the caption bar's font and colours.
    applyCaptionBarFont();
    // 13: without auto-discovery neither indicator shows.
    if (!options.autoDiscovery().getEnableAutoDiscovery()) {
        showCaptionBarFeedIndicator(false);
        showStatusBarFeedIndicator(false);
    }
    // 14: the item content filters and what they leave where they cut.
    {
        options::GlobalOptions::ItemContentFilters& section = options.itemContentFilters();
        rss::setItemContentFilters(section.getItemContentFiltersList());
        std::string image;
        if (const users::UserProfile* profile = users::currentProfile())
            image = profile->getImagesDir().str() + "contentRemoved.png";
        rss::setFilteredContentIndicator(
            mainFrameRules::filteredContentIndicator(section.getShowFilteredContentIndicator(), image));
    }
    // 15: the embedded browser has no feature settings of its own to write.
    // 16: start with the session.
    try {
        if (running_->autoStart) running_->autoStart(basic.getAutoStartApp());
    } catch (const RuntimeError& e) {
        FrameNotification n;
        n.title = istring(20264);
        n.text = e.what();
        queueNotification(n);
    }
    // 17: the scheduler looks at its queue again.
    if (channels::ChannelManager* manager = channelManager()) manager->signalManagerThread(true);
}

void CMainFrame::applyVisualManager() {
    const options::GlobalOptions::BasicOptions2& basic = globalOptions().basic();
    switch (basic.getVisualStyle()) {
        case 0:
            running_->visualManager = "OfficeXP";
            break;
        case 1:
            running_->visualManager = "Office2003";
            break;
        case 2:
            running_->visualManager = "VS2005";
            break;
        case 4:
            running_->visualManager = "Native";
            break;
        default:
            running_->visualManager = "Plain";
            break;
    }
    setProperty("visualManager", QString::fromStdString(running_->visualManager));
    // Theme libraries are not loaded: the looks are our own palettes.
    const int32_t mode = basic.getDockMode();
    running_->dockMode = mode == 0 || mode == 2 ? mode : 1;
}

std::string CMainFrame::visualManagerName() const { return running_->visualManager; }

void CMainFrame::applyMdiTabColors(const std::string& text) {
    if (running_->tabColors.empty()) running_->tabColors = builtInMdiTabColors();
    running_->tabColors = mainFrameRules::mdiTabColors(
        text, running_->tabColors, [](const std::string& line) { XLOG_ALWAYS() << line << std::endl; });
}

std::vector<uint32_t> CMainFrame::mdiTabColorList() const {
    return running_->tabColors.empty() ? builtInMdiTabColors() : running_->tabColors;
}

bool CMainFrame::paintClientBackground(QPainter& painter, const QRect& area) {
    const options::AppBrandingConfig& branding = options::AppBrandingConfig::instance();
    if (!running_->backgroundLoaded) {
        running_->backgroundLoaded = true;
        const QString path = QString::fromStdString(branding.clientBackgroundImageFile.str());
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            QImageReader reader(path);
            QImage image = reader.read();
            if (image.isNull())
                XLOG_ALWAYS() << "Can't load background image: " << reader.errorString().toStdString() << std::endl;
            else
                running_->background = QPixmap::fromImage(image);
        }
        if (running_->background.isNull()) {
            const std::string bytes = ProgramPictures::bitmapBytes(257);
            if (!bytes.empty())
                running_->background.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                                  static_cast<uint>(bytes.size()));
        }
    }
    const uint32_t fill = branding.clientBackgroundFillColor;
    painter.fillRect(area, QColor(static_cast<int>(fill & 0xFF), static_cast<int>((fill >> 8) & 0xFF),
                                  static_cast<int>((fill >> 16) & 0xFF)));
    const QPixmap& image = running_->background;
    if (image.isNull()) return true;
    const mainFrameRules::ImagePlacement place = mainFrameRules::placeBackgroundImage(
        branding.clientBackgroundImageDrawType, image.width(), image.height(), area.width(), area.height());
    switch (place.kind) {
        case mainFrameRules::ImagePlacement::tiled:
            painter.drawTiledPixmap(area, image);
            break;
        case mainFrameRules::ImagePlacement::placed:
            painter.drawPixmap(QRect(area.x() + place.x, area.y() + place.y, place.width, place.height), image);
            break;
        default:
            painter.drawPixmap(area, image);
            break;
    }
    return true;
}
