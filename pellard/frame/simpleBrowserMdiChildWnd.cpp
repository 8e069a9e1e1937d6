#include "pellard/frame/simpleBrowserMdiChildWnd.h"

#include "pellard/app/uiHandler.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserView.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QVBoxLayout>

#include <algorithm>

namespace {

MessageGroup setFocusGroup("SetFocus");

UiHandler* uiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

}  // namespace

CSimpleBrowserMdiChildWnd::CSimpleBrowserMdiChildWnd(AppMdiArea* area, CAppDocument* document)
    : CAppMdiChildWnd(area, document) {
    // In single-document mode the window is never minimised or maximised
    // on its own: the base gives it no such buttons.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new CBrowserToolbar(this, kToolbarId, kToolbarImageId, content);
    view_ = new CSimpleBrowserView(content);
    layout->addWidget(toolbar_);
    layout->addWidget(view_, 1);
    setWidget(content);
    connect(this, &QMdiSubWindow::windowStateChanged, this, &CSimpleBrowserMdiChildWnd::onStateChanged);
}

CSimpleBrowserMdiChildWnd::~CSimpleBrowserMdiChildWnd() {
    // The sub-window base still changes state while it goes, when this
    // part of the window is gone already.
    disconnect(this, &QMdiSubWindow::windowStateChanged, this, nullptr);
    // The view may still report to the toolbar while its surface goes.
    if (view_) view_->setBrowserToolbar(nullptr);
}

bool CSimpleBrowserMdiChildWnd::create() {
    if (!toolbar_->create()) return false;
    if (!view_->create()) return false;
    view_->setBrowserToolbar(toolbar_);
    // The first attach shows or hides the bar as NavBarMode and the
    // preferred state say.
    setNavBar(toolbar_);
    toolbarAttached_ = true;
    return true;
}

bool CSimpleBrowserMdiChildWnd::getPreferredNavBarState() const {
    return uiLib::getDebugBool("PreferredNavbarState_SimpleBrowser", false);
}

void CSimpleBrowserMdiChildWnd::onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState) {
    UiHandler* handler = uiHandler();
    if (handler && !AppMultiDocTemplate::openingInBackground()) {
        const bool wasActive = oldState.testFlag(Qt::WindowActive), isActive = newState.testFlag(Qt::WindowActive);
        if (isActive && !wasActive)
            handler->fireSimpleBrowserViewActivated(this, true);
        else if (wasActive && !isActive)
            handler->onSimpleBrowserViewDeactivated(this);
    }
    const bool minimized = newState.testFlag(Qt::WindowMinimized), maximized = newState.testFlag(Qt::WindowMaximized);
    if (handler && (minimized != oldState.testFlag(Qt::WindowMinimized) ||
                    maximized != oldState.testFlag(Qt::WindowMaximized)))
        handler->onFrameStateChanged(this, minimized ? 1 : maximized ? 2 : 0);
}

void CSimpleBrowserMdiChildWnd::resizeEvent(QResizeEvent* event) {
    CAppMdiChildWnd::resizeEvent(event);
    if (toolbar_) toolbar_->updateGeometry();
}

void CSimpleBrowserMdiChildWnd::goBack() {
    if (view_ && view_->surface()) view_->surface()->back();
}

void CSimpleBrowserMdiChildWnd::goForward() {
    if (view_ && view_->surface()) view_->surface()->forward();
}

void CSimpleBrowserMdiChildWnd::stop() {
    if (view_ && view_->surface()) view_->surface()->stop();
}

void CSimpleBrowserMdiChildWnd::reload() {
    if (view_ && view_->surface()) view_->surface()->reload();
}

void CSimpleBrowserMdiChildWnd::zoomOut() {
    if (view_) view_->setZoom(std::max(CAppHtmlView::kMinZoom, view_->getZoom() - kZoomStep));
}

void CSimpleBrowserMdiChildWnd::restoreZoom() {
    if (view_) view_->setZoom(100);
}

void CSimpleBrowserMdiChildWnd::zoomIn() {
    if (view_) view_->setZoom(std::min(CAppHtmlView::kMaxZoom, view_->getZoom() + kZoomStep));
}

void CSimpleBrowserMdiChildWnd::navigate(const std::string& url) {
    navigateView(view_, url);
    focusView();
}

void CSimpleBrowserMdiChildWnd::activate() { activateViewFrame(document()); }

void CSimpleBrowserMdiChildWnd::focusView() {
    if (!view_) return;
    XLOG(setFocusGroup) << "Setting focus to the simple browser view." << std::endl;
    view_->setFocus();
}
