#pragma once
// CSearchResultsMdiChildWnd: the frame of a search results window, a
// browser window (browserMdiChildWnd.h) over the results page, whose title
// the document takes; the UI handler hears when a results view becomes
// active and when it stops being so.

#include "pellard/common/browserMdiChildWnd.h"
#include "pellard/panes/searchResultsView.h"

class CSearchResultsMdiChildWnd : public CBrowserMdiChildWnd {
    Q_OBJECT
public:
    CSearchResultsMdiChildWnd(AppMdiArea* area, CAppDocument* document);
    ~CSearchResultsMdiChildWnd() override;

    bool create() override;
    CSearchResultsView* activeView() const { return static_cast<CSearchResultsView*>(view()); }
    bool getPreferredNavBarState() const override;

protected:
    void onActivated() override;
    void onDeactivated() override;
};
