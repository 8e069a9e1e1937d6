#pragma once
// The browser surface over Qt WebEngine, in a library of its own that only
// the programs showing pages link: Chromium starts with the first surface.
//
// All surfaces share one profile kept in memory (no cookies, cache or
// history on disk). Its request interceptor adds the local HTTP
// interface's token as a request header to the interface's requests that
// the program or the interface's own pages make, so that no address, title
// or history entry ever holds it and no other site can use it, and
// while the program works offline it lets nothing go to any host but the
// loopback interface. "app:" is a scheme of its own that never loads.

#include "pellard/common/browserSurface.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

class QUrl;
class QWebEngineProfile;

namespace web_engine {

// Before the QApplication is made: the "app" scheme and the shared
// OpenGL contexts WebEngine needs.
void prepareBeforeApplication();
// Makes the real surfaces the views' surfaces from now on.
void installWebEngineSurfaces();
// The profile of every surface, made on first use.
QWebEngineProfile* browserProfile();
// Whether a request gets the token: only one for the local interface that
// the program itself started (a top-level navigation without initiator) or
// that one of the interface's own pages made.
bool carriesLocalToken(const QUrl& request, const QUrl& initiator, bool mainFrame);
// The header that carries the token.
inline constexpr const char* kTokenHeader = "X-Rivno-Token";

}  // namespace web_engine

class WebEngineSurfacePage : public QWebEnginePage {
    Q_OBJECT
public:
    WebEngineSurfacePage(QWebEngineProfile* profile, IBrowserSurfaceHost& host, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    // Pages' console lines stay out of the log.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    IBrowserSurfaceHost& host_;
};

class WebEngineSurface : public IBrowserSurface {
public:
    WebEngineSurface(IBrowserSurfaceHost& host, QWidget* parent);
    ~WebEngineSurface() override;

    QWidget* widget() override;
    void load(const std::string& url) override;
    void load(const std::string& url, const std::string& headers, const std::string& postData) override;
    void stop() override;
    void reload() override;
    void back() override;
    void forward() override;
    bool isLoading() const override { return loading_; }
    double zoomFactor() const override;
    void setZoomFactor(double factor) override;
    std::string title() const override;
    std::string url() const override;
    std::string selectedText() const override;
    std::vector<std::string> historyUrls() const override;
    void runScript(const std::string& script, std::function<void(const std::string&)> done,
                   bool pageWorld) override;
    void print(QPrinter* printer, std::function<void(bool ok)> done) override;

    QWebEngineView* view() const { return view_; }
    QWebEnginePage* page() const { return page_; }

private:
    IBrowserSurfaceHost& host_;
    // Its parent may take it along before the surface goes.
    QPointer<QWebEngineView> view_;
    WebEngineSurfacePage* page_ = nullptr;
    bool loading_ = false;
    // The print under way: its caller's answer.
    bool printing_ = false;
    std::function<void(bool)> printDone_;
    // Cleared when the surface goes, so that late script answers are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
