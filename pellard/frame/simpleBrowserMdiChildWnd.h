#pragma once
// CSimpleBrowserMdiChildWnd: the frame of a simple browser window, a
// browser window (browserMdiChildWnd.h) over the page view that reports
// its activation to the UI handler as a simple browser view's.

#include "pellard/common/browserMdiChildWnd.h"
#include "pellard/frame/simpleBrowserView.h"
#include "pellard/shell/mainProgramActions.h"

class CSimpleBrowserMdiChildWnd : public CBrowserMdiChildWnd, public ISimpleBrowserWindow {
    Q_OBJECT
public:
    CSimpleBrowserMdiChildWnd(AppMdiArea* area, CAppDocument* document);

    CSimpleBrowserView* activeView() const { return static_cast<CSimpleBrowserView*>(view()); }
    bool getPreferredNavBarState() const override;

    // ISimpleBrowserWindow (navigate: load the page and give the view the
    // focus).
    void activate() override;
    void navigate(const std::string& url) override { CBrowserMdiChildWnd::navigate(url); }

protected:
    void onActivated() override;
    void onDeactivated() override;
};
