#include "pellard/common/browserMdiChildWnd.h"

#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/contextMenus.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QVBoxLayout>

#include <algorithm>

namespace {

// The tab menu of the simple browser and search results windows.
const bool browserTabMenuRegistered = [] {
    registerContextMenu(CBrowserMdiChildWnd::kTabMenuId,
                        {{AppMdiArea::kSendToPlaceholder, "&Send to"}, {CAppMdiChildWnd::ID_TOGGLE_NAVBAR, "Show na&vbar"}, {0, ""}, {57602, "&Close"}});
    return true;
}();

UiHandler* browserMdiChildWndUiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

}  // namespace

CBrowserMdiChildWnd::CBrowserMdiChildWnd(AppMdiArea* area, CAppDocument* document, CAppHtmlView* view,
                                         MessageGroup& focusGroup, const char* focusText)
    : CAppMdiChildWnd(area, document), view_(view), focusGroup_(focusGroup), focusText_(focusText) {
    // In single-document mode the window is never minimised or maximised
    // on its own: the base gives it no such buttons.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new CBrowserToolbar(this, kToolbarId, kToolbarImageId, content);
    layout->addWidget(toolbar_);
    layout->addWidget(view_, 1);
    setWidget(content);
    connect(this, &QMdiSubWindow::windowStateChanged, this, &CBrowserMdiChildWnd::onStateChanged);
}

CBrowserMdiChildWnd::~CBrowserMdiChildWnd() {
    // The sub-window base still changes state while it goes, when this
    // part of the window is gone already.
    disconnect(this, &QMdiSubWindow::windowStateChanged, this, nullptr);
    // The view may still report to the toolbar while its surface goes.
    if (view_) view_->setBrowserToolbar(nullptr);
}

bool CBrowserMdiChildWnd::create() {
    if (!toolbar_->create()) return false;
    if (!view_->create()) return false;
    view_->setBrowserToolbar(toolbar_);
    // The first attach shows or hides the bar as NavBarMode and the
    // preferred state say.
    setNavBar(toolbar_);
    return true;
}

void CBrowserMdiChildWnd::onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState) {
    UiHandler* handler = browserMdiChildWndUiHandler();
    if (handler && !AppMultiDocTemplate::openingInBackground()) {
        const bool wasActive = oldState.testFlag(Qt::WindowActive), isActive = newState.testFlag(Qt::WindowActive);
        if (isActive && !wasActive)
            onActivated();
        else if (wasActive && !isActive)
            onDeactivated();
    }
    const bool minimized = newState.testFlag(Qt::WindowMinimized), maximized = newState.testFlag(Qt::WindowMaximized);
    if (handler &&
        (minimized != oldState.testFlag(Qt::WindowMinimized) || maximized != oldState.testFlag(Qt::WindowMaximized)))
        handler->onFrameStateChanged(this, minimized ? 1 : maximized ? 2 : 0);
}

void CBrowserMdiChildWnd::resizeEvent(QResizeEvent* event) {
    CAppMdiChildWnd::resizeEvent(event);
    if (toolbar_) toolbar_->updateGeometry();
}

void CBrowserMdiChildWnd::goBack() {
    if (view_ && view_->surface()) view_->surface()->back();
}

void CBrowserMdiChildWnd::goForward() {
    if (view_ && view_->surface()) view_->surface()->forward();
}

void CBrowserMdiChildWnd::stop() {
    if (view_ && view_->surface()) view_->surface()->stop();
}

void CBrowserMdiChildWnd::reload() {
    if (view_ && view_->surface()) view_->surface()->reload();
}

void CBrowserMdiChildWnd::zoomOut() {
    if (view_) view_->setZoom(std::max(CAppHtmlView::kMinZoom, view_->getZoom() - kZoomStep));
}

void CBrowserMdiChildWnd::restoreZoom() {
    if (view_) view_->setZoom(100);
}

void CBrowserMdiChildWnd::zoomIn() {
    if (view_) view_->setZoom(std::min(CAppHtmlView::kMaxZoom, view_->getZoom() + kZoomStep));
}

void CBrowserMdiChildWnd::navigate(const std::string& url) {
    if (view_) view_->navigate(url);
    focusView();
}

void CBrowserMdiChildWnd::focusView() {
    if (!view_) return;
    XLOG(focusGroup_) << focusText_ << std::endl;
    view_->setFocus();
}
