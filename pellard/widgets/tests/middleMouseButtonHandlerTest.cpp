/*
 * Checks how a middle click with some modifier keys is turned into an action number and how that
 * action reaches a window. Handlers come from factories such as mdiTabs() and itemPane(), and the
 * tests overwrite clickMap() to fix which action each flag value gives. Two recording windows tell
 * the delivery paths apart: one logs command ids that arrive through the event queue, the other
 * logs direct interface calls. A true result means the click was consumed, which can hold even
 * when nothing was done.
 */
#include "pellard/widgets/middleMouseButtonHandler.h"

#include "uiLib/commandRouter.h"

#include <QApplication>
#include <QComboBox>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

namespace {

using H = MiddleMouseButtonHandler;

// A window that records the commands posted to it.
struct CommandWindow : QWidget, uiLib::ICommandTarget {
    std::vector<uint32_t> commands;
    using QWidget::QWidget;
    bool onCommand(uint32_t id) override {
        commands.push_back(id);
        return true;
    }
};

struct OpsWindow : QWidget, IMiddleClickWindow {
    std::vector<std::string> calls;
    bool showProperties() override { return calls.push_back("properties"), true; }
    bool updateNow() override { return calls.push_back("update"), true; }
    bool showFeedXml() override { return calls.push_back("xml"), true; }
};

// Delivers what a handler has queued, since no event loop runs in these tests. Expectations on
// posted commands hold only after this call.
void runPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace

TEST(MiddleMouseButtonHandlerTest, ClicksByModifiers) {
    H tabs = H::mdiTabs();
    // Keys are modifier flags, values are action numbers. A Ctrl click finds 3, which calls
    // showFeedXml() and logs "xml"; Shift finds 0, which is consumed without a call.
    tabs.clickMap() = {{0, 1}, {H::kCtrl, 3}, {H::kAlt, 2}, {H::kCtrl | H::kShift, 4}, {H::kShift, 0}, {7, 99}};
    OpsWindow window;
    struct Case {
        int32_t flags;
        bool consumed;
        const char* call;
    } cases[] = {
        {H::kCtrl, true, "xml"},
        {H::kAlt, true, "properties"},
        {H::kCtrl | H::kShift, true, "update"},  // only a hand-edited key maps 3
        {H::kShift, true, ""},                   // "No action": consumed, nothing done
        {H::kCtrl | H::kAlt, false, ""},         // no key: the tab strip handles it
        {7, false, ""},                          // an id outside the table does nothing
    };
    for (const Case& c : cases) {
        window.calls.clear();
        EXPECT_EQ(tabs.onClick(c.flags, {&window, nullptr}), c.consumed) << c.flags;
        // The conditional yields a std::string, so this compares text with c.call, not pointers.
        EXPECT_EQ(window.calls.empty() ? "" : window.calls.front(), c.call) << c.flags;
    }
    // A window without the operations reports not done.
    QWidget plain;
    EXPECT_FALSE(tabs.onClick(H::kCtrl, {&plain, nullptr}));
    EXPECT_FALSE(tabs.onDoubleClick(0, {&window, nullptr}));
    // A default handler consumes nothing.
    H none;
    // The tabs handler consumed a key mapped to 0; a default handler must refuse the same mapping.
    none.clickMap() = {{0, 0}, {2, 1}};
    EXPECT_EQ(none.name(), "???");
    EXPECT_FALSE(none.onClick(0, {&window, nullptr}));
    EXPECT_FALSE(none.onClick(2, {&window, nullptr}));
}

TEST(MiddleMouseButtonHandlerTest, ActionsReachTheirWindows) {
    {
        SCOPED_TRACE("the item pane posts its commands; e-mail goes to the list's parent");
        CommandWindow channelWindow;
        auto* list = new CommandWindow(&channelWindow);
        H pane = H::itemPane();
        for (int32_t action : {5, 6, 7, 8, 9}) EXPECT_TRUE(pane.runAction(action, {list, nullptr}));
        EXPECT_TRUE(list->commands.empty()) << "posted, not run inside the click";
        runPosted();
        EXPECT_EQ(list->commands, (std::vector<uint32_t>{32880, 33117, 33120, 32903}));
        EXPECT_EQ(channelWindow.commands, (std::vector<uint32_t>{33185}));
    }
    {
        SCOPED_TRACE("the downloaded files tree");
        CommandWindow tree;
        H files = H::downloadedFiles();
        EXPECT_TRUE(files.runAction(10, {&tree, nullptr}));
        EXPECT_TRUE(files.runAction(11, {&tree, nullptr}));
        // Action 5 works on the item pane but is refused here, so just two commands arrive below.
        EXPECT_FALSE(files.runAction(5, {&tree, nullptr}));
        runPosted();
        EXPECT_EQ(tree.commands, (std::vector<uint32_t>{33110, 33112}));
    }
    {
        SCOPED_TRACE("My Channels acts on the selected channel only");
        std::vector<std::string> done;
        middleClickChannelActions().update = [&](channels::Channel*) { return done.push_back("update"), true; };
        H channels = H::myChannels();
        // Any non-null address would do, because the update hook ignores its argument; nothing may
        // read a channel through it.
        auto* channel = reinterpret_cast<channels::Channel*>(&done);
        EXPECT_TRUE(channels.runAction(4, {nullptr, channel}));
        EXPECT_FALSE(channels.runAction(4, {nullptr, nullptr}));
        EXPECT_FALSE(channels.runAction(2, {nullptr, channel})) << "no property sheet yet";
        EXPECT_EQ(done, std::vector<std::string>{"update"});
        // The hook is shared and captures the local done by reference, so it must be cleared
        // before this block ends.
        middleClickChannelActions() = {};
    }
    {
        SCOPED_TRACE("close window on an MDI tab");
        QMdiArea area;
        QMdiSubWindow* child = area.addSubWindow(new QWidget);
        child->show();
        H tabs = H::mdiTabs();
        tabs.clickMap() = {{0, 1}};
        EXPECT_TRUE(tabs.onClick(0, {child, nullptr}));
        runPosted();
        // The list is tested first because closing may have deleted child; an empty list keeps the
        // pointer from being used.
        EXPECT_TRUE(area.subWindowList().isEmpty() || !child->isVisible());
    }
}

TEST(MiddleMouseButtonHandlerTest, TheOptionsPagesBoxes) {
    H pane = H::itemPane();
    pane.clickMap() = {{0, 6}, {H::kCtrl, 7}, {H::kShift, 5}};
    QComboBox plain, ctrl, alt, shift;
    pane.fillComboBoxes(&plain, &ctrl, &alt, &shift);
    ASSERT_EQ(plain.count(), 6);
    EXPECT_EQ(plain.itemText(0).toStdString(), "No action");
    EXPECT_EQ(plain.itemText(1).toStdString(), "Open in new window");
    EXPECT_EQ(plain.itemText(5).toStdString(), "Send email");
    EXPECT_EQ(plain.currentData().toInt(), 6);
    EXPECT_EQ(ctrl.currentData().toInt(), 7);
    EXPECT_EQ(alt.currentData().toInt(), 0) << "unmapped: No action";
    // "No action" for Shift removes its entry; Alt gets "Mark as read".
    shift.setCurrentIndex(0);
    // The box index differs from the action number, so the entry is found by its data.
    alt.setCurrentIndex(alt.findData(8));
    EXPECT_TRUE(pane.readComboBoxes(&plain, &ctrl, &alt, &shift));
    // Choosing "No action" drops the Shift key instead of storing 0.
    EXPECT_EQ(pane.clickMap(), (H::Map{{0, 6}, {H::kCtrl, 7}, {H::kAlt, 8}}));
    // The stored form carries the maps to the mouse options and back.
    const options::MiddleMouseButtonHandler stored = pane.stored();
    EXPECT_EQ(stored.name, "Item Pane");
    H back = H::itemPane();
    back.setStored(stored);
    // Equality also shows that setStored() leaves no factory default behind in the map.
    EXPECT_EQ(back.clickMap(), pane.clickMap());
    EXPECT_EQ(H::getActionName(11), "Hide downloaded file");
    EXPECT_EQ(H::getActionName(12), "???");
}
