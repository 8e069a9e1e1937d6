/*
 * Runs the tabbed MDI area, its child windows and the templates that open them. A template makes a
 * document and a window, and the window takes ownership of the document and turns its title
 * changes into tab text. The area filters presses on its tab bar and passes them to the child
 * under the pointer, which answers commands first; what it leaves goes to the frame's callbacks.
 * The list of children, the tab action lookup, the item services and the background flag are
 * shared by the whole process, so the callbacks must be set before clicks or commands can use
 * them.
 */
#include "pellard/widgets/appMdiChildWnd.h"

#include "i18n/istring.h"
#include "pellard/widgets/addToWorkpadMenuButton.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>
#include <QUrl>

#include <exception>
#include <memory>
#include <set>

namespace {
// Each window enters itself in its constructor and leaves in its destructor, so a window that has
// accepted its close still counts here until it is destroyed.
std::set<CAppMdiChildWnd*> gChildren;
CAppMdiChildWnd::TabActionLookup gTabActions;
// Set just while openDocumentFileInBackground runs; activateFrame reads it to decide how to show
// the new window.
bool gOpeningInBackground = false;
MdiItemServices gItems;

// The ids here must match the cases in runItemCommand: onCommand reports these as handled, and an
// id without a case there would do nothing.
bool isItemCommand(uint32_t id) {
    return id == 33183 || id == 33184 || id == 33185 || id == 33186 || id == 33168 || id == 33178;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}
}  // namespace

// ---- CAppDocument

std::string CAppDocument::cutTitle(const std::string& title) {
    std::string text = title;
    // The limit counts UTF-8 bytes, not characters, and the dots come on top, so a cut title can
    // reach 513 bytes. With a two-byte character at bytes 509 and 510, text[510] is a continuation
    // byte, so cut steps back to 509 and the whole character is dropped.
    if (text.size() >= kMaxTitleBytes) {
        size_t cut = kMaxTitleBytes;
        // Never split a character: the tab would show a broken one.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    // Trimming comes after the cut, so a title with long leading blanks loses room to them. A
    // title of nothing but white space becomes empty.
    return trimmed(text);
}

void CAppDocument::setTitleText(const std::string& title) {
    title_ = cutTitle(title);
    emit titleChanged();
}

void CAppDocument::setDownloadingTitle(const std::string& urlText) {
    // Strict mode rejects malformed addresses instead of repairing them. Those, and valid ones
    // without a host such as local file paths, keep their own text as the title.
    QUrl url(QString::fromStdString(trimmed(urlText)), QUrl::StrictMode);
    std::string host = url.isValid() ? url.host().toStdString() : std::string();
    if (host.empty()) {
        setTitleText(urlText);
        return;
    }
    std::string format = uiLib::internal::istring(20568);
    // The array only borrows the host's characters, so host must stay alive and unchanged until
    // formatMessage has returned.
    const char* args[] = {host.c_str()};
    setTitleText(i18n::formatMessage(format, args, 1));
}

// ---- AppMdiArea

AppMdiArea::AppMdiArea(QWidget* parent) : QMdiArea(parent) {
    setViewMode(QMdiArea::TabbedView);
    setTabsClosable(true);
    setDocumentMode(true);
}

// findChildren searches all descendants, so a tab bar inside a page would turn up too; the parent
// test keeps just the area's own. Null until Qt has made it.
QTabBar* AppMdiArea::tabBar() const {
    for (QTabBar* bar : findChildren<QTabBar*>())
        if (bar->parentWidget() == this) return bar;
    return nullptr;
}

CAppMdiChildWnd* AppMdiArea::childAtTab(const QPoint& point) const {
    QTabBar* bar = tabBar();
    if (!bar) return nullptr;
    int index = bar->tabAt(point);
    // Tabs are not movable, so they stand in the children's creation order.
    QList<QMdiSubWindow*> windows = subWindowList(QMdiArea::CreationOrder);
    // tabAt gives -1 for a point beside the tabs. The cast also yields null for a plain
    // QMdiSubWindow, so callers must expect null even over a tab.
    if (index < 0 || index >= windows.size()) return nullptr;
    return qobject_cast<CAppMdiChildWnd*>(windows[index]);
}

CAppMdiChildWnd* AppMdiArea::activeChild() const { return qobject_cast<CAppMdiChildWnd*>(activeSubWindow()); }

void AppMdiArea::childEvent(QChildEvent* event) {
    QMdiArea::childEvent(event);
    // Qt makes the tab bar when the first child arrives.
    QTabBar* bar = tabBar();
    // This handler runs for children that come and go, so the bar is remembered and the filter
    // installed once for each new bar. eventFilter compares against the same pointer.
    if (bar && bar != watchedTabBar_) {
        watchedTabBar_ = bar;
        bar->installEventFilter(this);
    }
}

bool AppMdiArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedTabBar_ &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton && event->type() == QEvent::MouseButtonPress) {
            CAppMdiChildWnd* child = childAtTab(mouse->position().toPoint());
            // A window without a tab menu returns 0; the press then goes on to the normal handling
            // at the end.
            int32_t menu = child ? child->getTabContextMenuId() : 0;
            if (menu) {
                // The menu's commands act on the window of the tab.
                setActiveSubWindow(child);
                watchedTabBar_->setFocus(Qt::MouseFocusReason);
                const uint32_t chosen = showTabContextMenu(menu, mouse->globalPosition().toPoint());
                // The window may have gone while its menu was open.
                if (chosen && CAppMdiChildWnd::getAppMdiChildWndCount() && subWindowList().contains(child)) {
                    // The tab's window gets the command first, then Close is handled here, then
                    // the frame has its turn. The beep tells the user that nobody took it.
                    if (!child->onCommand(chosen)) {
                        if (chosen == kCloseCommand)
                            child->close();
                        else if (!runTabCommand || !runTabCommand(chosen))
                            frameSettings::beep();
                    }
                }
                return true;
            }
        }
        if (mouse->button() == Qt::MiddleButton) {
            if (CAppMdiChildWnd* child = childAtTab(mouse->position().toPoint())) {
                if (event->type() == QEvent::MouseButtonPress)
                    child->onMdiTabMiddleButtonDown();
                else
                    child->onMdiTabMiddleButtonDblClk();
            }
            // The tab bar itself closes the tab of any middle click (Alt's
            // Properties included): only the user's mouse map acts on one.
            return true;
        }
    }
    return QMdiArea::eventFilter(watched, event);
}

// Builds the menu, lets the frame adjust it, runs it and returns the chosen id. The menu owns its
// sub-menu and actions, so the id has to be read before the function returns and deletes them.
uint32_t AppMdiArea::showTabContextMenu(int32_t menuId, const QPoint& globalPoint) {
    std::unique_ptr<QMenu> menu(buildContextMenu(menuId, 0, false, watchedTabBar_));
    if (!menu) return 0;
    // "Send to" opens a sub-menu that the frame fills as it opens; its
    // entries run through the frame themselves.
    QMenu* sendTo = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->data().toUInt() != kSendToPlaceholder) continue;
        sendTo = new QMenu(action->text(), menu.get());
        // The sub-menu starts with a placeholder entry carrying the same id. Its presence is the
        // sign that the sub-menu has not been filled yet, which the handler below tests.
        sendTo->addAction(action->text())->setData(kSendToPlaceholder);
        action->setMenu(sendTo);
        // The entry now only opens the sub-menu; without its id it can no longer be returned as a
        // command.
        action->setData(QVariant());
        if (prepareTabMenu) {
            QPointer<QMenu> guard(sendTo);
            connect(sendTo, &QMenu::aboutToShow, sendTo, [this, guard] {
                // Filled once: the frame's filling takes the placeholder away.
                if (guard && prepareTabMenu && !guard->actions().isEmpty() &&
                    guard->actions().front()->data().toUInt() == kSendToPlaceholder)
                    prepareTabMenu(guard);
            });
        }
    }
    if (prepareTabMenu) prepareTabMenu(menu.get());
    QAction* chosen = runContextMenu(menu.get(), globalPoint);
    // An action picked in the sub-menu is not among the menu's own actions, so it gives 0 and
    // eventFilter does not run it a second time.
    if (!chosen || !menu->actions().contains(chosen)) return 0;
    return chosen->data().toUInt();
}

// ---- CAppMdiChildWnd

CAppMdiChildWnd::CAppMdiChildWnd(AppMdiArea* area, CAppDocument* document)
    : QMdiSubWindow(nullptr), area_(area), document_(document) {
    // A closed window deletes itself, and with it the document, which becomes its child object
    // just below.
    setAttribute(Qt::WA_DeleteOnClose);
    if (document_) {
        document_->setParent(this);
        connect(document_, &CAppDocument::titleChanged, this, &CAppMdiChildWnd::updateTabText);
    }
    if (area_ && area_->singleDocumentMode())
        setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    gChildren.insert(this);
}

CAppMdiChildWnd::~CAppMdiChildWnd() { gChildren.erase(this); }

void CAppMdiChildWnd::setMdiTabActionLookup(TabActionLookup lookup) { gTabActions = std::move(lookup); }

// Calls f for each window open at the start. The count check skips those destroyed by an earlier
// call, comparing the pointer without following it; windows opened meanwhile are not visited.
void CAppMdiChildWnd::forEachAppMdiChildWnd(const std::function<void(CAppMdiChildWnd*, void*)>& f, void* data) {
    // A copy: the function may close windows.
    std::set<CAppMdiChildWnd*> children = gChildren;
    for (CAppMdiChildWnd* child : children)
        if (gChildren.count(child)) f(child, data);
}

void CAppMdiChildWnd::restoreMinimizedFrame(QMdiSubWindow* frame) {
    if (!frame || !frame->isMinimized()) return;
    auto* child = qobject_cast<CAppMdiChildWnd*>(frame);
    if (child && child->area_ && child->area_->wantsMaximizedChildren())
        frame->showMaximized();
    else
        frame->showNormal();
}

size_t CAppMdiChildWnd::getAppMdiChildWndCount() { return gChildren.size(); }

std::string CAppMdiChildWnd::getTitle() const { return document_ ? document_->getTitle() : std::string(); }

// In tabbed view Qt takes the tab's text from the window title, so setting the title is enough.
void CAppMdiChildWnd::updateTabText() { setWindowTitle(QString::fromStdString(getTitle())); }

void CAppMdiChildWnd::showNavBar(bool show) {
    if (!navBar_) return;
    navBar_->setVisible(show);
    // The parent's layout has to learn that the space needed has changed.
    if (navBar_->parentWidget()) navBar_->parentWidget()->updateGeometry();
}

// Asks whether the bar was hidden explicitly, not whether it is on screen: a bar in a window not
// yet shown counts as visible.
bool CAppMdiChildWnd::isNavBarVisible() const { return navBar_ && !navBar_->isHidden(); }

void CAppMdiChildWnd::setNavBar(QWidget* bar) {
    QWidget* previous = navBar_;
    navBar_ = bar;
    // The option decides the state for the first bar only. A replacement keeps the visibility it
    // came with.
    if (previous) return;
    switch (frameSettings::navBarMode()) {
        case 1:
            showNavBar(true);
            break;
        case 2:
            showNavBar(false);
            break;
        default:
            showNavBar(getPreferredNavBarState());
            break;
    }
}

void CAppMdiChildWnd::onGlobalOptionsChanged() {
    switch (frameSettings::navBarMode()) {
        case 1:
            showNavBar(true);
            break;
        case 2:
            showNavBar(false);
            break;
        // In the other modes the bar stays as it is, so an option change does not undo what the
        // user toggled in this window.
        default:
            break;
    }
}

void CAppMdiChildWnd::toggleNavBar() { showNavBar(!isNavBarVisible()); }

void CAppMdiChildWnd::toggleFullScreen() {
    // Read once, so that the flag set before the switch is cleared after it even if the setting
    // changes in between. The flag covers the switch and the children's reactions to it.
    const bool hack = !uiLib::getDebugBool("DisableAppDockingControlBarFullScreenHack", false);
    if (hack) CAppDockingControlBar::setFullScreenSwitching(true);
    QWidget* frame = area_ ? area_->window() : window();
    if (frame->isFullScreen())
        frame->showNormal();
    else
        frame->showFullScreen();
    // The state is read back from the frame after the switch, and all open children hear of it,
    // not just this one.
    bool fullScreen = frame->isFullScreen();
    forEachAppMdiChildWnd([fullScreen](CAppMdiChildWnd* child, void*) { child->onFullScreenChanged(fullScreen); },
                          nullptr);
    if (QWidget* view = getContentView()) view->setFocus(Qt::OtherFocusReason);
    if (hack) CAppDockingControlBar::setFullScreenSwitching(false);
}

bool CAppMdiChildWnd::onCommand(uint32_t id) {
    if (id == ID_TOGGLE_NAVBAR) {
        toggleNavBar();
        return true;
    }
    if (id == ID_TOGGLE_FULLSCREEN) {
        toggleFullScreen();
        return true;
    }
    if (id == 33167) return true;  // the drop-down button itself
    if (isItemCommand(id)) {
        runItemCommand(id);
        return true;
    }
    return false;
}

bool CAppMdiChildWnd::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    if (id == ID_TOGGLE_NAVBAR) {
        state.enabled = true;
        state.checked = isNavBarVisible() ? 1 : 0;
        return true;
    }
    if (id == ID_TOGGLE_FULLSCREEN || id == 33167) {
        state.enabled = true;
        return true;
    }
    if (isItemCommand(id)) {
        // The base class answers true without an item, so these commands stay enabled and act on
        // the window itself. Adding to a workpad also needs at least one workpad.
        state.enabled = getSelectedItem(nullptr);
        if (state.enabled && (id == 33186 || id == 33168))
            state.enabled = gItems.workpadIds && !gItems.workpadIds().empty();
        return true;
    }
    return false;
}

// True with an empty item means "act on the window"; false means there is nothing to act on, and
// runItemCommand beeps.
bool CAppMdiChildWnd::getSelectedItem(std::optional<MdiSelectedItem>* item) {
    if (item) item->reset();
    return true;
}

void CAppMdiChildWnd::setItemServices(MdiItemServices services) { gItems = std::move(services); }

void CAppMdiChildWnd::runItemCommand(uint32_t id) {
    std::optional<MdiSelectedItem> item;
    if (!getSelectedItem(&item)) {
        frameSettings::beep();
        return;
    }
    // The pointer refers to the local item above, so it is valid only while the action runs.
    const MdiSelectedItem* selected = item ? &*item : nullptr;
    // Failures in an action end in a message box here instead of passing up into Qt's event
    // handling, which does not support exceptions.
    try {
        switch (id) {
            case 33183:
                if (gItems.copyUrl) gItems.copyUrl(selected, this);
                break;
            case 33184:
                if (gItems.copyText) gItems.copyText(selected, this);
                break;
            case 33185:
                if (gItems.email) gItems.email(selected, this);
                break;
            case 33186:
            case 33168: {
                // A pending id takes precedence; without one the first workpad in list order is
                // used. With workpads A and B and nothing pending, the item goes to A.
                std::string workpad = CAddToWorkpadMenuButton::takePendingWorkpadId();
                if (workpad.empty() && gItems.workpadIds) {
                    std::vector<std::string> ids = gItems.workpadIds();
                    if (!ids.empty()) workpad = ids.front();
                }
                if (workpad.empty() || !gItems.addToWorkpad) {
                    frameSettings::beep();
                    return;
                }
                gItems.addToWorkpad(selected, this, workpad);
                break;
            }
            case 33178: {
                std::string tool = gItems.lastUserTool ? gItems.lastUserTool() : std::string();
                if (tool.empty() || !gItems.runUserTool) {
                    frameSettings::beep();
                    return;
                }
                gItems.runUserTool(selected, this, tool);
                break;
            }
            default:
                break;
        }
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

void CAppMdiChildWnd::activateFrame() {
    // Tested before the maximised setting, because showMaximized would bring the new window to the
    // front while a document opens in the background.
    if (gOpeningInBackground)
        show();
    else if (area_ && area_->wantsMaximizedChildren())
        showMaximized();
    else
        show();
}

// True means the action was dealt with, which includes action 0, doing nothing on purpose. Unknown
// numbers give false.
bool CAppMdiChildWnd::runMdiTabAction(int32_t action) {
    switch (action) {
        case 0:
            return true;
        case 1:
            // Posted, as the tab's own click is still being handled.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            return true;
        case 2:
            return showProperties();
        case 3:
            return showFeedXml();
        case 4:
            return updateNow();
        default:
            return false;
    }
}

bool CAppMdiChildWnd::middleButton(bool doubleClick) {
    if (!gTabActions) return false;
    std::optional<int32_t> action = gTabActions(doubleClick, currentModifierBits());
    // No configured action gives false, while a configured 0 gives true.
    return action && runMdiTabAction(*action);
}

bool CAppMdiChildWnd::onMdiTabMiddleButtonDown() { return middleButton(false); }
bool CAppMdiChildWnd::onMdiTabMiddleButtonDblClk() { return middleButton(true); }

void CAppMdiChildWnd::closeEvent(QCloseEvent* event) {
    // The base class goes first, since the close may still be refused; a refused close must leave
    // destroying_ unset.
    QMdiSubWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    destroying_ = true;
    bool othersLeft = false;
    if (area_)
        for (QMdiSubWindow* w : area_->subWindowList())
            if (w != this && !(qobject_cast<CAppMdiChildWnd*>(w) && static_cast<CAppMdiChildWnd*>(w)->destroying_))
                othersLeft = true;
    if (!othersLeft && area_ && area_->onLastChildClosed) area_->onLastChildClosed();
}

// ---- AppMultiDocTemplate

AppMultiDocTemplate::AppMultiDocTemplate(AppMdiArea* area, Factory factory, DocumentFactory documentFactory,
                                         int32_t resourceId)
    : area_(area),
      factory_(std::move(factory)),
      documentFactory_(std::move(documentFactory)),
      resourceId_(uiLib::getDebugBool("UseCommonDocTemplateId", false) ? kProgramResource : resourceId) {}

QIcon AppMultiDocTemplate::windowIcon(int32_t resourceId) {
    QIcon icon = ProgramPictures::resourceIcon(resourceId);
    return icon.isNull() ? ProgramPictures::applicationIcon() : icon;
}

bool AppMultiDocTemplate::openingInBackground() { return gOpeningInBackground; }

// The path is not used: the caller gets an empty document and fills it. With makeVisible false the
// window is added to the area but not shown.
CAppDocument* AppMultiDocTemplate::openDocumentFile(const std::string& path, bool makeVisible) {
    (void)path;
    CAppDocument* document = documentFactory_ ? documentFactory_() : new CAppDocument;
    if (!document) return nullptr;
    CAppMdiChildWnd* child = factory_ ? factory_(area_, document) : new CAppMdiChildWnd(area_, document);
    if (!child) {
        // No window has taken the document over, so it is freed here.
        delete document;
        return nullptr;
    }
    last_ = child;
    // Set on the window itself: one that has none shows Qt's own logo in
    // its caption, whatever the main window shows.
    child->setWindowIcon(windowIcon(resourceId_));
    // Emits titleChanged, so the window sets its caption from getTitle before its tab appears.
    document->setTitleText(std::string());
    area_->addSubWindow(child);
    if (makeVisible) child->activateFrame();
    return document;
}

CAppDocument* AppMultiDocTemplate::openDocumentFileInBackground() {
    QMdiSubWindow* previous = area_->activeSubWindow();
    // With no active child there is nothing to stay behind, so the document opens in the normal
    // way.
    if (uiLib::getDebugBool("DisableOpenDocumentFileInBackground", false) || !previous)
        return openDocumentFile(std::string(), true);
    // The flag must be set before the window is shown and holds until the previous child is active
    // again. Painting is off for the same stretch, so the user does not see the new tab flash to
    // the front.
    gOpeningInBackground = true;
    QWidget* frame = area_->window();
    frame->setUpdatesEnabled(false);
    CAppDocument* document = openDocumentFile(std::string(), true);
    area_->setActiveSubWindow(previous);
    gOpeningInBackground = false;
    frame->setUpdatesEnabled(true);
    return document;
}
