/*
 * Builds the frame of a plug-in window and connects it with the plug-in, the browser toolbar and
 * the shell. The constructor only lays out the toolbar and view; create() must succeed before the
 * two are linked and the window is usable. Pages arrive through the view's onUpdate, which asks
 * the plug-in for a file and navigates to it, while the toolbar's commands act on the view or its
 * surface. The plug-in is looked up through the document each time, so until one is attached the
 * title is empty and no activation is reported.
 */
#include "pellard/sheets/appPluginMdiChildWnd.h"

#include "channels/appPlugin.h"
#include "pellard/common/appPluginPropSheet.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/sheets/appPluginDoc.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/contextMenus.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QVBoxLayout>

#include <algorithm>

namespace {

// Registers the tab menu during static initialisation; the constant exists just to make the lambda
// run. The Properties entry carries kCmdProperties, the id that onCommand handles.
const bool appPluginTabMenuRegistered = [] {
    registerContextMenu(
        CAppPluginMdiChildWnd::kTabMenuId,
        {{AppMdiArea::kSendToPlaceholder, "&Send to"}, {0, ""}, {CAppMdiChildWnd::ID_TOGGLE_NAVBAR, "Show na&vbar"}, {57602, "&Close"}, {0, ""}, {kCmdProperties, "&Properties"}});
    return true;
}();

MessageGroup appPluginMdiChildWndSetFocusGroup("SetFocus");

UiHandler* appPluginMdiChildWndUiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

}  // namespace

CAppPluginView::CAppPluginView(QWidget* parent) : CAppHtmlView(parent) { setFocusPolicy(Qt::StrongFocus); }

void CAppPluginView::onUpdate(channels::AppPlugin* plugin) {
    if (!plugin) return;
    try {
        const tools::FilePath page = plugin->generateMainPage();
        navigate("file://" + std::string(page.str().rfind('/', 0) == 0 ? "" : "/") + page.str());
    } catch (const std::exception& e) {
        // The exception ends here, so a plug-in that cannot make its page does not stop the window
        // from opening.
        sheets::message(e.what());
    }
}

CAppPluginMdiChildWnd::CAppPluginMdiChildWnd(AppMdiArea* area, CAppDocument* document)
    : CAppMdiChildWnd(area, document) {
    // In SDI mode the window loses its minimise and maximise buttons.
    if (UiHandler* handler = appPluginMdiChildWndUiHandler(); handler && handler->isSdi())
        setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new CBrowserToolbar(this, kToolbarId, kToolbarImageId, content);
    view_ = new CAppPluginView(content);
    layout->addWidget(toolbar_);
    // The stretch of 1 gives all spare height to the page, leaving the toolbar at its own.
    layout->addWidget(view_, 1);
    setWidget(content);
    connect(toolbar_, &CBrowserToolbar::ownerCommand, this, [this](int id) {
        if (id == kCmdProperties) showProperties();
    });
    connect(this, &QMdiSubWindow::windowStateChanged, this, &CAppPluginMdiChildWnd::onStateChanged);
}

CAppPluginMdiChildWnd::~CAppPluginMdiChildWnd() {
    // The QMdiSubWindow part is destroyed after this body; a state change signalled from there
    // must not reach onStateChanged on a half-destroyed object.
    disconnect(this, &QMdiSubWindow::windowStateChanged, this, nullptr);
    // Toolbar and view are both children of the content widget and are deleted later, so the view
    // drops its pointer before the toolbar can go.
    if (view_) view_->setBrowserToolbar(nullptr);
    // The plug-in lets go of the page file it wrote.
    if (auto* document = qobject_cast<CAppPluginDoc*>(this->document()))
        if (channels::AppPlugin* plugin = document->appPlugin()) plugin->releaseOutputStream();
}

// On false the toolbar and view stay unlinked, and the template's window maker deletes the frame.
bool CAppPluginMdiChildWnd::create() {
    if (!toolbar_->create()) return false;
    if (!view_->create()) return false;
    view_->setBrowserToolbar(toolbar_);
    setNavBar(toolbar_);
    return true;
}

std::string CAppPluginMdiChildWnd::getTitle() const {
    auto* document = qobject_cast<CAppPluginDoc*>(this->document());
    return document && document->appPlugin() && view_ ? document->appPlugin()->getDisplayName(false) : std::string();
}

bool CAppPluginMdiChildWnd::getPreferredNavBarState() const {
    return uiLib::getDebugBool("PreferredNavbarState_AppPlugin", false);
}

bool CAppPluginMdiChildWnd::showProperties() {
    auto* document = qobject_cast<CAppPluginDoc*>(this->document());
    // With no plug-in there is nothing to show, yet the command still counts as handled.
    if (!document || !document->appPlugin()) return true;
    CAppPluginDoc::activateFrame(document);
    CAppPluginPropSheet sheet(this, *document->appPlugin(), false);
    sheet.DoModal();
    return true;
}

bool CAppPluginMdiChildWnd::onCommand(uint32_t id) {
    if (id == kCmdProperties) return showProperties();
    return CAppMdiChildWnd::onCommand(id);
}

bool CAppPluginMdiChildWnd::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    if (id == kCmdProperties) {
        state.enabled = true;
        return true;
    }
    return CAppMdiChildWnd::onUpdateCommand(id, state);
}

void CAppPluginMdiChildWnd::onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState) {
    UiHandler* handler = appPluginMdiChildWndUiHandler();
    auto* document = qobject_cast<CAppPluginDoc*>(this->document());
    channels::AppPlugin* plugin = document ? document->appPlugin() : nullptr;
    // Activation is reported on a real change of the active flag alone, and not while the template
    // opens a window in the background. During the first opening the plug-in is not attached yet,
    // so changes at that stage are not reported either.
    if (handler && plugin && !AppMultiDocTemplate::openingInBackground()) {
        const bool wasActive = oldState.testFlag(Qt::WindowActive), isActive = newState.testFlag(Qt::WindowActive);
        if (isActive && !wasActive)
            handler->fireAppPluginViewActivated(plugin, this, false);
        else if (wasActive && !isActive)
            handler->onAppPluginViewDeactivated(plugin, this);
    }
    const bool minimized = newState.testFlag(Qt::WindowMinimized), maximized = newState.testFlag(Qt::WindowMaximized);
    // Reports 1 for minimised, 2 for maximised and 0 for normal, with minimised winning when both
    // flags are set. A maximised window that merely becomes active changes neither flag and sends
    // nothing.
    if (handler &&
        (minimized != oldState.testFlag(Qt::WindowMinimized) || maximized != oldState.testFlag(Qt::WindowMaximized)))
        handler->onFrameStateChanged(this, minimized ? 1 : maximized ? 2 : 0);
}

void CAppPluginMdiChildWnd::resizeEvent(QResizeEvent* event) {
    CAppMdiChildWnd::resizeEvent(event);
    // Tells the layout that the toolbar's size hint may have changed with the new width.
    if (toolbar_) toolbar_->updateGeometry();
}

void CAppPluginMdiChildWnd::goBack() {
    if (view_ && view_->surface()) view_->surface()->back();
}

void CAppPluginMdiChildWnd::goForward() {
    if (view_ && view_->surface()) view_->surface()->forward();
}

void CAppPluginMdiChildWnd::stop() {
    if (view_ && view_->surface()) view_->surface()->stop();
}

void CAppPluginMdiChildWnd::reload() {
    if (view_ && view_->surface()) view_->surface()->reload();
}

void CAppPluginMdiChildWnd::zoomOut() {
    // Clamped to the lower limit: with a minimum of 50, a zoom of 55 goes to 50 and not to 45.
    if (view_) view_->setZoom(std::max(CAppHtmlView::kMinZoom, view_->getZoom() - kZoomStep));
}

void CAppPluginMdiChildWnd::restoreZoom() {
    if (view_) view_->setZoom(100);
}

void CAppPluginMdiChildWnd::zoomIn() {
    // Clamped likewise at the top: with a maximum of 400, a zoom of 395 goes to 400 and not to
    // 405.
    if (view_) view_->setZoom(std::min(CAppHtmlView::kMaxZoom, view_->getZoom() + kZoomStep));
}

void CAppPluginMdiChildWnd::navigate(const std::string& url) {
    if (view_) view_->navigate(url);
    XLOG(appPluginMdiChildWndSetFocusGroup) << "Setting focus to the app plugin view." << std::endl;
    // Moves the keyboard focus from the toolbar to the page once an address has been entered;
    // onEscape uses the same call.
    focusView();
}

void CAppPluginMdiChildWnd::focusView() {
    if (view_) view_->setFocus();
}
