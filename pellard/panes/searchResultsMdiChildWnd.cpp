/*
 * Ties a results view to its document and to the UI handler. The page's title flows from the view
 * to the document through a sink set in create, and activation changes go to the handler.
 */
#include "pellard/panes/searchResultsMdiChildWnd.h"

#include "pellard/shell/uiHandler.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageGroup.h"

#include <QPointer>

namespace {

MessageGroup searchResultsFocusGroup("SearchResultsFocus", "the search results windows giving their page the focus");

UiHandler* uiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

}  // namespace

CSearchResultsMdiChildWnd::CSearchResultsMdiChildWnd(AppMdiArea* area, CAppDocument* document)
    : CBrowserMdiChildWnd(area, document, new CSearchResultsView, searchResultsFocusGroup,
                          "Setting focus to the search results view.") {}

CSearchResultsMdiChildWnd::~CSearchResultsMdiChildWnd() {
    // A window can be destroyed while still active, so the handler is told here too, provided
    // there is one.
    if (UiHandler* handler = uiHandler()) handler->onSearchResultsViewDeactivated(this);
}

bool CSearchResultsMdiChildWnd::create() {
    if (!CBrowserMdiChildWnd::create()) return false;
    if (document()) {
        // The sink holds the document weakly: a title that arrives after the document has gone is
        // dropped.
        activeView()->setTitleSink([doc = QPointer<CAppDocument>(document())](const std::string& title) {
            if (doc) doc->setTitleText(title);
        });
    }
    return true;
}

bool CSearchResultsMdiChildWnd::getPreferredNavBarState() const {
    return uiLib::getDebugBool("PreferredNavbarState_SearchResults", false);
}

void CSearchResultsMdiChildWnd::onActivated() { UiHandler::getCurrent()->fireSearchResultsViewActivated(this, false); }

void CSearchResultsMdiChildWnd::onDeactivated() { UiHandler::getCurrent()->onSearchResultsViewDeactivated(this); }
