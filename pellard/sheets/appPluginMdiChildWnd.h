#pragma once
// CAppPluginMdiChildWnd: the frame of a plug-in window: the browser
// toolbar (with Properties) over the page view. CAppPluginView shows the
// file the plug-in wrote its main page into.

#include "pellard/common/appHtmlView.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/browserToolbar.h"

namespace channels {
class AppPlugin;
}

class CAppPluginView : public CAppHtmlView {
    Q_OBJECT
public:
    explicit CAppPluginView(QWidget* parent = nullptr);
    // Asks the plug-in for its page and shows it; a failure is shown and
    // the page stays as it was.
    void onUpdate(channels::AppPlugin* plugin);
};

class CAppPluginMdiChildWnd : public CAppMdiChildWnd, public CBrowserToolbarParent {
    Q_OBJECT
public:
    static constexpr int32_t kTabMenuId = 334;
    static constexpr int32_t kToolbarId = 331, kToolbarImageId = 496, kCmdProperties = 33013;
    static constexpr int kZoomStep = 10;

    CAppPluginMdiChildWnd(AppMdiArea* area, CAppDocument* document);
    ~CAppPluginMdiChildWnd() override;

    bool create();
    CAppPluginView* activeView() const { return view_; }
    CBrowserToolbar* browserToolbar() const { return toolbar_; }

    std::string getTitle() const override;
    int32_t getTabContextMenuId() const override { return kTabMenuId; }
    bool getPreferredNavBarState() const override;
    bool showProperties() override;
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;

    void goBack() override;
    void goForward() override;
    void stop() override;
    void reload() override;
    void zoomOut() override;
    void restoreZoom() override;
    void zoomIn() override;
    void navigate(const std::string& url) override;
    void onEscape() override { focusView(); }
    void focusView();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);
    CAppPluginView* view_ = nullptr;
    CBrowserToolbar* toolbar_ = nullptr;
};
