// URLs dropped on a control-center window start the new-channel wizard
// only in the states that allow it; other drops are ignored.

#include "pellard/dialogs/startChannelWizardDropTarget.h"

#include "pellard/tests/guiTestSupport.h"

#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Stands in for the main window: it registers on the message bus as "main" and collects, in order
// of arrival, the URL text of each wizard message. A payload of another type fails the
// dynamic_cast and is passed over. The destructor gives the handle back, so the bus keeps no
// pointer to a destroyed object.
struct StartChannelWizardDropTargetMainWindow : uiLib::IMessageTarget {
    StartChannelWizardDropTargetMainWindow() { handle = uiLib::MessageBus::instance().addWindow(this, "main"); }
    ~StartChannelWizardDropTargetMainWindow() override { uiLib::MessageBus::instance().removeWindow(handle); }
    int64_t onMessage(uiLib::MessageId id, int64_t, std::unique_ptr<uiLib::MessagePayload>& payload) override {
        if (id == uiLib::MessageBus::instance().registerMessage(kStartNewChannelWizardMessage))
            if (auto* p = dynamic_cast<uiLib::TPayload<std::string>*>(payload.get())) urls.push_back(p->value);
        return 0;
    }
    uiLib::WindowHandle handle = 0;
    std::vector<std::string> urls;
};

// The text goes in as raw bytes, not through QMimeData's URL setter, so that a test can pass
// padding spaces or a refused scheme exactly as written.
std::unique_ptr<QMimeData> uriList(const std::string& text) {
    auto data = std::make_unique<QMimeData>();
    data->setData("text/uri-list", QByteArray::fromStdString(text));
    return data;
}

// Installs a state source for the length of one test. The source reads `state` at each call, so a
// change to `p.state` shows in the next check. It captures `this`, so the destructor has to put an
// empty source back before the object goes.
struct StartChannelWizardDropTargetProgram {
    StartChannelWizardDropTargetProgram() {
        setChannelWizardDropStateSource([this] { return state; });
        state.mainWindow = main.handle;
        state.channelManagerActive = true;
    }
    ~StartChannelWizardDropTargetProgram() { setChannelWizardDropStateSource({}); }
    StartChannelWizardDropTargetMainWindow main;
    ChannelWizardDropState state;
};

TEST(StartChannelWizardDrop, TakesOnlyWebAndFeedUrlsOfBoundedLength) {
    struct Case {
        const char* format;
        std::string data;
        // No value means that the data must be refused.
        std::optional<std::string> url;
    } cases[] = {
        {"text/uri-list", "http://example.org/feed\r\n", "http://example.org/feed"},
        {"text/uri-list", "# comment\r\nhttps://example.org/rss\r\nhttp://second/\r\n", "https://example.org/rss"},
        {"text/uri-list", "feed://example.org/atom", "feed://example.org/atom"},
        {"text/uri-list", "file:///etc/passwd", std::nullopt},
        {"text/uri-list", "javascript:alert(1)", std::nullopt},
        {"text/uri-list", "ftp://example.org/x", std::nullopt},
        {"text/uri-list", "http://exa mple.org/", std::nullopt},
        {"text/uri-list", "", std::nullopt},
        {"text/uri-list", "http://example.org/" + std::string(kMaxDroppedUrlBytes, 'a'), std::nullopt},
        {"text/x-moz-url", "http://example.org/moz\nExample", "http://example.org/moz"},
        {"text/plain", "http://example.org/feed", std::nullopt},
    };
    // The list with a comment line and two URLs must give only the first URL. The oversized case
    // is 19 bytes of prefix plus kMaxDroppedUrlBytes, so it is 19 bytes over the bound.
    for (const Case& c : cases) {
        QMimeData data;
        data.setData(c.format, QByteArray::fromStdString(c.data));
        // The failure text is cut to 60 bytes because the oversized case would otherwise flood the
        // output.
        EXPECT_EQ(droppedChannelUrl(&data), c.url) << c.data.substr(0, 60);
    }
    // Mozilla's own form is UTF-16.
    QMimeData moz;
    QString text = QStringLiteral("https://example.org/u16\nTitle");
    // The length is passed explicitly, two bytes per code unit, since ASCII text in UTF-16
    // contains zero bytes that would end a C string early.
    moz.setData("text/x-moz-url", QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    EXPECT_EQ(droppedChannelUrl(&moz), std::optional<std::string>("https://example.org/u16"));
    EXPECT_EQ(droppedChannelUrl(nullptr), std::nullopt);
}

TEST(StartChannelWizardDrop, StartsTheWizardOnlyInAllowedStates) {
    StartChannelWizardDropTargetProgram p;
    auto data = uriList("http://example.org/feed");
    EXPECT_TRUE(canStartChannelWizardFromDrop(data.get()));
    p.state.channelManagerActive = false;  // still starting
    EXPECT_FALSE(canStartChannelWizardFromDrop(data.get()));
    {
        // With this switch set, the drop is allowed although channelManagerActive is still false.
        // The block ends the life of `debug` before the later checks, which expect refusals again.
        gui_test::DebugSwitches debug;
        debug.set("DisableCanOpenNewChannelWizardCheck", "1");
        EXPECT_TRUE(canStartChannelWizardFromDrop(data.get()));
    }
    p.state.channelManagerActive = true;
    p.state.wizardOpen = true;
    EXPECT_FALSE(canStartChannelWizardFromDrop(data.get()));
    p.state.wizardOpen = false;
    ChannelWizardDropState none;
    // The source now refers to the local `none`, which goes out of scope before `p` does; the
    // destructor of `p` then clears the source.
    setChannelWizardDropStateSource([&] { return none; });
    EXPECT_FALSE(canStartChannelWizardFromDrop(data.get()));
}

TEST(StartChannelWizardDrop, DropPostsTheUrlToTheMainWindow) {
    StartChannelWizardDropTargetProgram p;
    QWidget target;
    CStartChannelWizardOleDropTarget drop(&target);
    target.show();
    EXPECT_TRUE(target.acceptDrops());
    auto data = uriList("  http://example.org/feed  ");
    EXPECT_TRUE(drop.drop(data.get()));
    EXPECT_FALSE(drop.drop(uriList("file:///tmp/x").get()));
    // The widget's drop event, as a drag from another program brings it.
    QObject& filter = drop;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Called through the QObject base, where eventFilter is public, to try the filter without Qt's
    // event delivery.
    filter.eventFilter(&target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    filter.eventFilter(&target, &event);
    EXPECT_TRUE(event.isAccepted());
    p.state.channelManagerActive = false;
    QDropEvent refused(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    filter.eventFilter(&target, &refused);
    EXPECT_FALSE(refused.isAccepted());
    // And as Qt delivers a drag: enter first, then the drop.
    p.state.channelManagerActive = true;
    // QApplication hands a drop to the widget that accepted the enter before it, so the drop below
    // depends on this event.
    QDragEnterEvent realEnter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &realEnter);
    EXPECT_TRUE(realEnter.isAccepted());
    QDropEvent realDrop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &realDrop);
    EXPECT_TRUE(realDrop.isAccepted());
    uiLib::MessageBus::instance().dispatchPending();
    // Three drops were accepted: the direct call, the filter call and the delivered event. The
    // file: URL and the drop refused by state must add nothing.
    ASSERT_EQ(p.main.urls.size(), 3u);
    // The spaces around the dropped URL are gone by the time it arrives.
    EXPECT_EQ(p.main.urls[0], "http://example.org/feed");
}

}  // namespace
