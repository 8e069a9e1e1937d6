#include "pellard/panes/searchResultsMdiChildWnd.h"

#include "pellard/app/uiHandler.h"
#include "pellard/panes/searchResultsView.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

MessageGroup searchResultsFocusGroup("SearchResultsFocus", "the search results windows giving their page the focus");

UiHandler* uiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

}  // namespace

CSearchResultsMdiChildWnd::CSearchResultsMdiChildWnd(AppMdiArea* area, CAppDocument* document)
    : CAppMdiChildWnd(area, document) {
    // In single-document mode the base gives the window no minimise and
    // maximise buttons.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new CBrowserToolbar(this, kToolbarId, kToolbarImageId, content);
    view_ = new CSearchResultsView(content);
    layout->addWidget(toolbar_);
    layout->addWidget(view_, 1);
    setWidget(content);
    connect(this, &QMdiSubWindow::windowStateChanged, this, &CSearchResultsMdiChildWnd::onStateChanged);
}

CSearchResultsMdiChildWnd::~CSearchResultsMdiChildWnd() {
    // The sub-window base still changes state while it goes, when this
    // part of the window is gone already.
    disconnect(this, &QMdiSubWindow::windowStateChanged, this, nullptr);
    if (view_) view_->setBrowserToolbar(nullptr);
    if (UiHandler* handler = uiHandler()) handler->onSearchResultsViewDeactivated(this);
}

bool CSearchResultsMdiChildWnd::create() {
    if (!toolbar_->create()) return false;
    if (!view_->create()) return false;
    view_->setBrowserToolbar(toolbar_);
    if (document()) {
        view_->setTitleSink([doc = QPointer<CAppDocument>(document())](const std::string& title) {
            if (doc) doc->setTitleText(title);
        });
    }
    // The first attach shows or hides the bar as NavBarMode and the
    // preferred state say.
    setNavBar(toolbar_);
    return true;
}

bool CSearchResultsMdiChildWnd::getPreferredNavBarState() const {
    return uiLib::getDebugBool("PreferredNavbarState_SearchResults", false);
}

void CSearchResultsMdiChildWnd::onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState) {
    UiHandler* handler = uiHandler();
    if (handler && !AppMultiDocTemplate::openingInBackground()) {
        const bool wasActive = oldState.testFlag(Qt::WindowActive), isActive = newState.testFlag(Qt::WindowActive);
        if (isActive && !wasActive)
            handler->fireSearchResultsViewActivated(this, false);
        else if (wasActive && !isActive)
            handler->onSearchResultsViewDeactivated(this);
    }
    const bool minimized = newState.testFlag(Qt::WindowMinimized), maximized = newState.testFlag(Qt::WindowMaximized);
    if (handler &&
        (minimized != oldState.testFlag(Qt::WindowMinimized) || maximized != oldState.testFlag(Qt::WindowMaximized)))
        handler->onFrameStateChanged(this, minimized ? 1 : maximized ? 2 : 0);
}

void CSearchResultsMdiChildWnd::resizeEvent(QResizeEvent* event) {
    CAppMdiChildWnd::resizeEvent(event);
    if (toolbar_) toolbar_->updateGeometry();
}

void CSearchResultsMdiChildWnd::goBack() {
    if (view_ && view_->surface()) view_->surface()->back();
}

void CSearchResultsMdiChildWnd::goForward() {
    if (view_ && view_->surface()) view_->surface()->forward();
}

void CSearchResultsMdiChildWnd::stop() {
    if (view_ && view_->surface()) view_->surface()->stop();
}

void CSearchResultsMdiChildWnd::reload() {
    if (view_ && view_->surface()) view_->surface()->reload();
}

void CSearchResultsMdiChildWnd::zoomOut() {
    if (view_) view_->setZoom(std::max(CAppHtmlView::kMinZoom, view_->getZoom() - kZoomStep));
}

void CSearchResultsMdiChildWnd::restoreZoom() {
    if (view_) view_->setZoom(100);
}

void CSearchResultsMdiChildWnd::zoomIn() {
    if (view_) view_->setZoom(std::min(CAppHtmlView::kMaxZoom, view_->getZoom() + kZoomStep));
}

void CSearchResultsMdiChildWnd::navigate(const std::string& url) {
    if (view_) view_->navigate(url);
    focusView();
}

void CSearchResultsMdiChildWnd::focusView() {
    if (!view_) return;
    XLOG(searchResultsFocusGroup) << "Setting focus to the search results view." << std::endl;
    view_->setFocus();
}
