#pragma once
// CBrowserToolbar: the navigation bar above every embedded browser: Back,
// Forward, Stop, Reload, a URL box over the free width, Go and the owner's
// own buttons. It never talks to the browser: every command goes to the
// owner through CBrowserToolbarParent.

#include <QToolBar>

#include <cstdint>
#include <string>
#include <vector>

class QLineEdit;

class CBrowserToolbarParent {
public:
    virtual ~CBrowserToolbarParent() = default;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    virtual void zoomOut() = 0;
    virtual void restoreZoom() = 0;
    virtual void zoomIn() = 0;
    virtual void navigate(const std::string& url) = 0;
    // URLs that the URL box never shows: "rivno:" pages and those of the
    // local HTTP interface.
    virtual bool isInternalUrl(const std::string& url);
    virtual void onEscape() {}
};

class CBrowserToolbar : public QToolBar {
    Q_OBJECT
public:
    enum : int32_t {
        ID_BACK = 32909,
        ID_FORWARD = 32910,
        ID_STOP = 33011,
        ID_RELOAD = 33012,
        ID_URL_BOX = 32913,
        ID_GO = 32915,
        ID_ZOOM_OUT = 33212,
        ID_RESTORE_ZOOM = 33214,
        ID_ZOOM_IN = 33213,
    };

    CBrowserToolbar(CBrowserToolbarParent* owner, int32_t imageId, int32_t altImageId, QWidget* parent = nullptr);

    // Fills the bar from its resource (333 with SimpleNavbars); false when
    // the resource is unknown.
    bool create();
    int32_t imageId() const { return imageId_; }
    // The button ids of a tool bar resource, 0 for separators.
    static std::vector<int32_t> resourceButtons(int32_t imageId);

    void updateUrl(const std::string& url);
    std::string urlText() const;
    void setUrlText(const std::string& text);
    QLineEdit* urlBox() const { return urlBox_; }
    void setCanGoBack(bool on);
    void setCanGoForward(bool on);
    void setVisible(bool visible) override;
    bool isShown() const { return shown_; }
    QAction* findButton(int32_t id) const;
    // Runs a command that reached the bar; the owner's own commands are
    // passed on by ownerCommand.
    bool onCommand(int32_t id);
    // Enter (with Ctrl: completed to a www .com address).
    void goToTypedUrl(bool ctrlHeld);
    static std::string completeTypedUrl(const std::string& text);

    // The base URL of the local HTTP interface, set when it starts.
    static void setLocalHttpBaseUrl(const std::string& base);
    static std::string localHttpBaseUrl();
    static int minUrlBoxWidth();

signals:
    void ownerCommand(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CBrowserToolbarParent* owner_;
    int32_t imageId_;
    int32_t altImageId_;
    QLineEdit* urlBox_ = nullptr;
    bool shown_ = false;
    bool canGoBack_ = false;
    bool canGoForward_ = false;
};
