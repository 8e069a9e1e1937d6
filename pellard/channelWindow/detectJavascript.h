#pragma once
// DetectJavascript: whether scripts run in the embedded browser, found
// once after start-up by loading the local HTTP interface's test page in a
// browser surface beneath the main window's other parts and looking for the
// variable its script defines.
// The answer is one flag for the whole run; the channel summary view asks
// for asynchronous item content only when it is set.

#include "pellard/common/browserSurface.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>

class QTimer;
class QWidget;

class DetectJavascript : public QObject, public IBrowserSurfaceHost {
    Q_OBJECT
public:
    static constexpr int kTickMs = 250;

    // Starts the check and returns; it ends on the GUI thread within the
    // debug setting DetectJavascriptTimeout (seconds, default 10) and a
    // tick. A second start while one runs does nothing.
    static void start(QWidget* mainWindow);
    static bool isJavascriptAvailable();
    // The check running now, or null.
    static DetectJavascript* running();
    // The test page: the token travels in a request header, never in the
    // address.
    static std::string testUrl();

    // One tick of the check's timer.
    void tick();

    // IBrowserSurfaceHost: a covered surface that follows nothing and
    // answers no one.
    bool onNavigationRequest(const std::string& url, bool mainFrame, bool linkClicked) override;
    void onLoadStarted() override {}
    void onLoadFinished(bool) override {}
    void onHistoryChanged(bool, bool) override {}
    bool onAuthenticationRequired(const std::string&, std::string&, std::string&) override { return false; }
    bool onProxyAuthenticationRequired(const std::string&, std::string&, std::string&) override { return false; }
    bool allowsScriptDialogs() override { return false; }

    ~DetectJavascript() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DetectJavascript(QWidget* mainWindow);
    void finish();

    // A child of the main window, which may take it along first, lying
    // under the window's central part.
    QPointer<QWidget> holder_;
    QPointer<QWidget> central_;
    std::unique_ptr<IBrowserSurface> surface_;
    QTimer* timer_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool asking_ = false;
    bool found_ = false;
    bool finished_ = false;
};
