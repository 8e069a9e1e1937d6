#pragma once
// CSimpleBrowserMdiChildWnd: the frame of a simple browser window: the
// browser toolbar (back, forward, stop, reload, zoom, the address box) as
// its navigation bar over the page view. The toolbar's commands act on the
// view; the window reports its activation to the UI handler.

#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/browserToolbar.h"
#include "pellard/widgets/mainProgramActions.h"

class CSimpleBrowserView;

class CSimpleBrowserMdiChildWnd : public CAppMdiChildWnd, public CBrowserToolbarParent, public ISimpleBrowserWindow {
    Q_OBJECT
public:
    static constexpr int32_t kTabMenuId = 333;
    static constexpr int32_t kToolbarId = 330, kToolbarImageId = 497;
    static constexpr int kZoomStep = 10;

    CSimpleBrowserMdiChildWnd(AppMdiArea* area, CAppDocument* document);
    ~CSimpleBrowserMdiChildWnd() override;

    // Makes the view's browser surface and the toolbar; false when either
    // cannot be made.
    bool create();
    CSimpleBrowserView* activeView() const { return view_; }
    CBrowserToolbar* browserToolbar() const { return toolbar_; }

    int32_t getTabContextMenuId() const override { return kTabMenuId; }
    bool getPreferredNavBarState() const override;

    // CBrowserToolbarParent (navigate is also ISimpleBrowserWindow's:
    // load the page and give the view the focus).
    void goBack() override;
    void goForward() override;
    void stop() override;
    void reload() override;
    void zoomOut() override;
    void restoreZoom() override;
    void zoomIn() override;
    void navigate(const std::string& url) override;
    void onEscape() override { focusView(); }

    // ISimpleBrowserWindow
    void activate() override;

    void focusView();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);

    CSimpleBrowserView* view_ = nullptr;
    CBrowserToolbar* toolbar_ = nullptr;
    bool toolbarAttached_ = false;
};
