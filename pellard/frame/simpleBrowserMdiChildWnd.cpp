/*
 * Ties a browser frame to the simple browser view: the constructor supplies the view, and
 * activation changes go on to the current UI handler with this window as the argument.
 */
#include "pellard/frame/simpleBrowserMdiChildWnd.h"

#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/shell/uiHandler.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageGroup.h"

namespace {

MessageGroup simpleBrowserMdiChildWndSetFocusGroup("SetFocus");

}  // namespace

// The view is created here as a CSimpleBrowserView, which the static_cast in activeView() depends
// on.
CSimpleBrowserMdiChildWnd::CSimpleBrowserMdiChildWnd(AppMdiArea* area, CAppDocument* document)
    : CBrowserMdiChildWnd(area, document, new CSimpleBrowserView, simpleBrowserMdiChildWndSetFocusGroup,
                          "Setting focus to the simple browser view.") {}

bool CSimpleBrowserMdiChildWnd::getPreferredNavBarState() const {
    return uiLib::getDebugBool("PreferredNavbarState_SimpleBrowser", false);
}

void CSimpleBrowserMdiChildWnd::activate() { activateViewFrame(document()); }

void CSimpleBrowserMdiChildWnd::onActivated() { UiHandler::getCurrent()->fireSimpleBrowserViewActivated(this, true); }

void CSimpleBrowserMdiChildWnd::onDeactivated() { UiHandler::getCurrent()->onSimpleBrowserViewDeactivated(this); }
