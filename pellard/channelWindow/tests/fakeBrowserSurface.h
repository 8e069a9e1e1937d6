#pragma once
// A browser surface without Chromium for the window tests: it records what
// the view asks of it and lets the test play the engine's part (a page
// that finishes loading, a link the user follows, a script's answer).

#include "pellard/common/browserSurface.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace browser_test {

class FakeBrowserSurface : public IBrowserSurface {
public:
    FakeBrowserSurface(IBrowserSurfaceHost& host, QWidget* parent) : host(host), widget_(new QWidget(parent)) {}
    ~FakeBrowserSurface() override { delete widget_.data(); }

    QWidget* widget() override { return widget_; }
    // As the engine does: the navigation is asked for first.
    void load(const std::string& url) override {
        loads.push_back(url);
        if (host.onNavigationRequest(url, true, false)) pending = url;
    }
    void stop() override { ++stops; pending.clear(); }
    void reload() override {}
    void back() override {}
    void forward() override {}
    bool isLoading() const override { return !pending.empty(); }
    double zoomFactor() const override { return zoom; }
    void setZoomFactor(double factor) override { zoom = factor; }
    std::string title() const override { return pageTitle; }
    std::string url() const override { return current; }
    std::vector<std::string> historyUrls() const override { return history; }
    void runScript(const std::string& script, std::function<void(const std::string&)> done, bool pageWorld) override {
        scripts.push_back(script);
        scriptWorlds.push_back(pageWorld);
        if (done && scriptAnswer) done(scriptAnswer(script));
    }

    // Answers at once with printOk, as if the engine had printed.
    void print(QPrinter* printer, std::function<void(bool)> done) override {
        printers.push_back(printer);
        if (done) done(printOk);
    }

    // The pending page (or the given one) has loaded with this title.
    void finish(const std::string& title, const std::string& url = std::string()) {
        current = url.empty() ? pending : url;
        pending.clear();
        pageTitle = title;
        history.push_back(current);
        host.onLoadFinished(true);
    }
    // The user follows a link of the page now shown; true when the view
    // let it load.
    bool click(const std::string& url, bool mainFrame = true) {
        if (!host.onNavigationRequest(url, mainFrame, true)) return false;
        pending = url;
        return true;
    }

    IBrowserSurfaceHost& host;
    std::vector<std::string> loads;
    std::vector<std::string> scripts;
    std::vector<bool> scriptWorlds;
    std::function<std::string(const std::string&)> scriptAnswer;
    std::string pending;
    std::string current;
    std::string pageTitle;
    std::vector<std::string> history;
    double zoom = 1.0;
    int stops = 0;
    std::vector<QPrinter*> printers;
    bool printOk = true;

private:
    QPointer<QWidget> widget_;
};

// Installs a factory of fakes for one test; the last fake made is kept.
struct FakeSurfaces {
    FakeSurfaces() {
        setBrowserSurfaceFactory([this](IBrowserSurfaceHost& host, QWidget* parent) -> std::unique_ptr<IBrowserSurface> {
            auto surface = std::make_unique<FakeBrowserSurface>(host, parent);
            made.push_back(surface.get());
            return surface;
        });
    }
    ~FakeSurfaces() { setBrowserSurfaceFactory(nullptr); }
    FakeBrowserSurface* last() const { return made.empty() ? nullptr : made.back(); }
    std::vector<FakeBrowserSurface*> made;
};

}  // namespace browser_test
