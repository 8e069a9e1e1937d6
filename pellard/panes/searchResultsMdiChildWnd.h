#pragma once
// CSearchResultsMdiChildWnd: the frame of a search results window: the
// browser toolbar (back, forward, stop, reload, zoom, the address box) as
// its navigation bar over the results page. The toolbar's commands act on
// the view; the window tells the UI handler when a results view becomes
// active and when it stops being so.

#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/browserToolbar.h"

class CSearchResultsView;

class CSearchResultsMdiChildWnd : public CAppMdiChildWnd, public CBrowserToolbarParent {
    Q_OBJECT
public:
    static constexpr int32_t kTabMenuId = 333;
    static constexpr int32_t kToolbarId = 330, kToolbarImageId = 497;
    static constexpr int kZoomStep = 10;

    CSearchResultsMdiChildWnd(AppMdiArea* area, CAppDocument* document);
    ~CSearchResultsMdiChildWnd() override;

    // Makes the view's browser surface and the toolbar; false when either
    // cannot be made.
    bool create();
    CSearchResultsView* activeView() const { return view_; }
    CBrowserToolbar* browserToolbar() const { return toolbar_; }

    int32_t getTabContextMenuId() const override { return kTabMenuId; }
    bool getPreferredNavBarState() const override;

    // CBrowserToolbarParent
    void goBack() override;
    void goForward() override;
    void stop() override;
    void reload() override;
    void zoomOut() override;
    void restoreZoom() override;
    void zoomIn() override;
    // Loads the page and gives the view the focus.
    void navigate(const std::string& url) override;
    void onEscape() override { focusView(); }

    void focusView();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);

    CSearchResultsView* view_ = nullptr;
    CBrowserToolbar* toolbar_ = nullptr;
};
