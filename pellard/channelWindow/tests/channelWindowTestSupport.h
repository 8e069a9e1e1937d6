#pragma once
// What the channel window tests share: the real engine on a temporary
// profile with three channels (ids 1, 7 and 12) whose feeds a loopback
// server gives, an MDI area whose channel document template makes a
// recording stand-in of the channel window, the main frame's side of the
// UI handler, and screenshots in <screenshots>/channelWindow/.

#include "lib/feedEngine/tests/apiTestSupport.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/frameSettings.h"

#include <QDir>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace chwin_test {

inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    QDir().mkpath(QString::fromStdString(std::string(dir && *dir ? dir : "screenshots") + "/channelWindow"));
    return gui_test::screenshot(widget, "channelWindow/" + name);
}

// n items numbered from first, each with its own link and GUID.
inline std::string rssItems(int first, int count) {
    std::string items;
    for (int n = first; n < first + count; ++n) {
        const std::string i = std::to_string(n);
        items += "<item><title>Item " + i + "</title><link>http://example.org/" + i + "</link><guid>g-" + i +
                 "</guid><description>Text " + i + "</description></item>";
    }
    return items;
}

// The channel window as the document sees it; every call is a line.
class FakeChannelFrame : public CAppMdiChildWnd, public IChannelDocFrame {
public:
    FakeChannelFrame(AppMdiArea* area, CAppDocument* document) : CAppMdiChildWnd(area, document) {
        setWidget(new QWidget);
    }
    std::vector<std::string> calls;
    std::set<uint32_t> newItems;
    int32_t mode = -1;
    int paneSize = 120;
    bool pending = false;
    channels::Channel* channel = nullptr;

    void setChannel(channels::Channel* c) override {
        channel = c;
        calls.push_back("setChannel");
    }
    std::set<uint32_t> getNewItems() const override { return newItems; }
    int32_t getRawShowFeedItemsMode() const override { return mode; }
    void setSummaryUpdatePending(bool p) override { pending = p; }
    void onDocumentUpdate(int32_t lHint, const uint32_t* itemId) override {
        calls.push_back("update " + std::to_string(lHint) + (itemId ? " " + std::to_string(*itemId) : ""));
    }
    int getItemPaneSize() const override { return paneSize; }
    void hideItemPane() override {
        paneSize = 0;
        calls.push_back("hide");
    }
    void focusItemView() override { calls.push_back("focus items"); }
    void focusSummaryView() override { calls.push_back("focus summary"); }
    void reloadItemView() override { calls.push_back("reload"); }
    bool selectItemInList(uint32_t itemId) override {
        calls.push_back("select " + std::to_string(itemId));
        return true;
    }
    void showSummaryItem(const std::string& anchor, const uint32_t* itemId, bool select) override {
        calls.push_back("summary '" + anchor + "'" + (itemId ? " " + std::to_string(*itemId) : "") +
                        (select ? " select" : ""));
    }
    void navigateSummaryView(const std::string& url, bool focus) override {
        calls.push_back("navigate " + url + (focus ? " focus" : ""));
    }
    std::string joined() const {
        std::string text;
        for (const std::string& c : calls) text += (text.empty() ? "" : "; ") + c;
        return text;
    }
};

// The main frame's side of the UI handler: the active child is set by the
// test; beeps are counted.
struct TestUiFrame : IUiHandlerFrame {
    QWidget* active = nullptr;
    int beeps = 0;
    QWidget* activeChildWindow() override { return active; }
    void beep() override { ++beeps; }
};

// The engine with its three channels, an MDI area with the channel document
// template, and the UI handler on the test's frame.
struct ChannelRun {
    std::unique_ptr<api_test::ApiEngine> api;
    QMainWindow window;
    AppMdiArea* area = new AppMdiArea(&window);
    std::unique_ptr<AppMultiDocTemplate> docTemplate;
    TestUiFrame uiFrame;
    config::IniFileStore frameStore;

    explicit ChannelRun(const std::map<std::string, std::string>& feeds = {}, const std::string& debug = "") {
        api = std::make_unique<api_test::ApiEngine>(debug, false, feeds);
        window.setCentralWidget(area);
        window.resize(800, 600);
        docTemplate = CChannelDoc::makeDocTemplate(
            area, [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* { return new FakeChannelFrame(a, d); });
        CChannelDoc::setDocTemplate(docTemplate.get());
        UiHandler::setFrame(&uiFrame);
        UiHandler::select(1);
        frameSettings::setStore(&frameStore);
    }
    ~ChannelRun() {
        for (QMdiSubWindow* child : area->subWindowList()) delete child;
        CChannelDoc::setDocTemplate(nullptr);
        frameSettings::setStore(nullptr);
        UiHandler::setFrame(nullptr);
    }
    channels::Channel* channel(uint32_t id) const { return api->channel(id); }
    static FakeChannelFrame* frameOf(CChannelDoc* document) {
        return document ? dynamic_cast<FakeChannelFrame*>(document->getFrameWnd()) : nullptr;
    }
};

}  // namespace chwin_test
