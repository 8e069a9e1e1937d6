#pragma once
// The page surface under every embedded browser view: the real one is a
// QWebEngineView (webEngine/, its own library, so that only the programs
// that show pages load Chromium); the view's own rules sit above it in
// CAppHtmlView and are tested over a fake surface.
//
// URLs cross this interface as UTF-8 text. The surface tells its host of
// navigations, loads, titles and authentication on the GUI thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPrinter;
class QWidget;

// What a surface asks of the view it serves.
class IBrowserSurfaceHost {
public:
    virtual ~IBrowserSurfaceHost() = default;
    // Before a navigation of the page or one of its frames; false cancels
    // it. linkClicked: the user followed a link (not a script, a redirect
    // or a form).
    virtual bool onNavigationRequest(const std::string& url, bool mainFrame, bool linkClicked) = 0;
    virtual void onLoadStarted() = 0;
    // The top-level document has finished loading (or failed, ok false).
    virtual void onLoadFinished(bool ok) = 0;
    virtual void onHistoryChanged(bool canGoBack, bool canGoForward) = 0;
    // A site asks for credentials; false leaves the request unanswered.
    virtual bool onAuthenticationRequired(const std::string& url, std::string& user, std::string& password) = 0;
    // A proxy asks for credentials.
    virtual bool onProxyAuthenticationRequired(const std::string& proxyHost, std::string& user,
                                               std::string& password) = 0;
    // True when pages may show alert, confirm and prompt boxes.
    virtual bool allowsScriptDialogs() = 0;
};

class IBrowserSurface {
public:
    virtual ~IBrowserSurface() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const std::string& url) = 0;
    // A request of the page's own: extra headers ("Name: value" lines) and
    // a body, which makes it a POST. Surfaces that cannot send them load
    // the URL plainly.
    virtual void load(const std::string& url, const std::string& headers, const std::string& postData) {
        (void)headers;
        (void)postData;
        load(url);
    }
    virtual void stop() = 0;
    virtual void reload() = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual bool isLoading() const = 0;
    // 1.0 is 100 %.
    virtual double zoomFactor() const = 0;
    virtual void setZoomFactor(double factor) = 0;
    virtual std::string title() const = 0;
    virtual std::string url() const = 0;
    // The text the user has selected in the page; empty when none (or the
    // surface cannot tell).
    virtual std::string selectedText() const { return std::string(); }
    // Every entry of the page's history, oldest first.
    virtual std::vector<std::string> historyUrls() const = 0;
    // Runs a script in a world of the program's own (the page's scripts
    // cannot see it), or with pageWorld in the page's own, to read what
    // the page's scripts defined; done (may be null) gets the result as
    // text, later, on the GUI thread, and is never called once the surface
    // is gone.
    virtual void runScript(const std::string& script, std::function<void(const std::string&)> done,
                           bool pageWorld = false) = 0;
    // Prints the page shown onto the printer, which the caller has set up
    // and keeps until done (may be null) is called with the outcome,
    // later, on the GUI thread; never once the surface is gone. One print
    // at a time: a second while one runs fails at once.
    virtual void print(QPrinter* printer, std::function<void(bool ok)> done) = 0;
};

// Makes the surfaces of the views; none installed (tests of pure logic, a
// program without pages) makes every view's creation fail.
using BrowserSurfaceFactory =
    std::function<std::unique_ptr<IBrowserSurface>(IBrowserSurfaceHost& host, QWidget* parent)>;
void setBrowserSurfaceFactory(BrowserSurfaceFactory factory);
std::unique_ptr<IBrowserSurface> createBrowserSurface(IBrowserSurfaceHost& host, QWidget* parent);
