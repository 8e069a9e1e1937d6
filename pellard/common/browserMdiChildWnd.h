#pragma once
// CBrowserMdiChildWnd: what the frames of the program's browser windows
// (the simple browser, the search results) share: the browser toolbar
// (back, forward, stop, reload, zoom, the address box) as the navigation
// bar over one page view, the toolbar's commands acting on that view, and
// the window's activation and size state reported to the UI handler. Each
// kind names its view, its focus log line and what it tells the handler.

#include "pellard/common/appHtmlView.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/browserToolbar.h"

class MessageGroup;

class CBrowserMdiChildWnd : public CAppMdiChildWnd, public CBrowserToolbarParent {
    Q_OBJECT
public:
    static constexpr int32_t kTabMenuId = 333;
    static constexpr int32_t kToolbarId = 330, kToolbarImageId = 497;
    static constexpr int kZoomStep = 10;

    // The window takes the view (made without a parent); focusGroup and
    // focusText make the log line of focusView.
    CBrowserMdiChildWnd(AppMdiArea* area, CAppDocument* document, CAppHtmlView* view, MessageGroup& focusGroup,
                        const char* focusText);
    ~CBrowserMdiChildWnd() override;

    // Makes the toolbar and the view's browser surface; false when either
    // cannot be made.
    virtual bool create();
    CAppHtmlView* view() const { return view_; }
    CBrowserToolbar* browserToolbar() const { return toolbar_; }

    int32_t getTabContextMenuId() const override { return kTabMenuId; }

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
    // The window became active, or stopped being so (not while windows
    // open in the background).
    virtual void onActivated() = 0;
    virtual void onDeactivated() = 0;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);

    CAppHtmlView* view_ = nullptr;
    CBrowserToolbar* toolbar_ = nullptr;
    MessageGroup& focusGroup_;
    const char* focusText_;
};
