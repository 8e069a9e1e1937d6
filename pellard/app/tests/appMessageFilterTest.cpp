// What the application takes from input events before they are delivered:
// hotkeys go to the main window as their table's message, and the wheel
// scrolls the window under the mouse rather than the one with the focus.

#include "pellard/app/appMessageFilter.h"

#include "win32tools/hotkeyTable.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Gives fixed texts for any entry; the test reads neither of them.
struct Owner : win32tools::HotkeyTableOwner {
    void describeHotkey(const win32tools::HotkeyTable&, size_t, std::string& kind, std::string& name) override {
        kind = "test";
        name = "entry";
    }
};

// Keeps each message's id and wParam in order of arrival. For a hotkey, wParam is the entry's
// index in its table.
struct Recorder : uiLib::IMessageTarget {
    std::vector<std::pair<uiLib::MessageId, int64_t>> got;
    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>&) override {
        got.emplace_back(id, wParam);
        return 0;
    }
};

// The filter is never handed the table, yet must find it and send that table's message. The keys
// are pressed in the reverse of the table's order, so the recorded values 1 and 0 show the entry's
// index rather than a running count.
TEST(AppMessageFilter, AHotkeyGoesToTheMainWindowAndNoFurther) {
    constexpr uiLib::MessageId kMessage = uiLib::WM_APP + 0x7A;
    Owner owner;
    win32tools::HotkeyTable table(&owner, static_cast<int32_t>(kMessage));
    table.append(win32tools::Hotkey(0x74, 0));                                 // F5
    table.append(win32tools::Hotkey(0x47, win32tools::Hotkey::ctrlModifier));  // Ctrl+G
    Recorder recorder;
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const uiLib::WindowHandle window = bus.addWindow(&recorder, "main");
    QWidget main;
    auto* edit = new QLineEdit(&main);
    main.show();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    {
        // The filter works from construction to the end of this block; ending it here keeps it
        // from acting beside the second filter below.
        AppMessageFilter filter([&] { return &main; }, [&] { return window; }, true);
        QTest::keyClick(edit, Qt::Key_G, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_F5);
        QTest::keyClick(edit, Qt::Key_X);
        bus.dispatchPending();
        // An ASSERT, because the next lines index both entries.
        ASSERT_EQ(recorder.got.size(), 2u);
        EXPECT_EQ(recorder.got[0], std::make_pair(kMessage, int64_t(1)));
        EXPECT_EQ(recorder.got[1], std::make_pair(kMessage, int64_t(0)));
        // A key no table knows reaches the edit.
        EXPECT_EQ(edit->text().toStdString(), "x");
    }
    // Without a main window the key is the edit's.
    recorder.got.clear();
    {
        // The handle 0 means no main window. The recorder is still registered on the bus, so an
        // empty list shows that no message was sent to it.
        AppMessageFilter filter([&] { return &main; }, [] { return uiLib::WindowHandle(0); }, true);
        QTest::keyClick(edit, Qt::Key_F5);
        bus.dispatchPending();
        EXPECT_TRUE(recorder.got.empty());
    }
    // The bus is shared and outlives this test, while the recorder is a local, so its window must
    // be taken off before the recorder goes.
    bus.removeWindow(window);
}

// Runs once with wheel forwarding and once without; the list must move in the first case and stay
// where it is in the second.
TEST(AppMessageFilter, TheWheelScrollsTheListUnderTheMouseWhileTheTreeHasTheFocus) {
    for (const bool forwarding : {true, false}) {
        SCOPED_TRACE(forwarding);
        QWidget main;
        auto* layout = new QVBoxLayout(&main);
        auto* tree = new QTreeWidget(&main);
        auto* list = new QListWidget(&main);
        // Enough rows to overflow the 400-pixel window, so that the scroll bar has room to move.
        for (int i = 0; i < 200; ++i) list->addItem(QString::number(i));
        layout->addWidget(tree);
        layout->addWidget(list);
        main.resize(300, 400);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        tree->setFocus();
        AppMessageFilter filter([&] { return &main; }, [] { return uiLib::WindowHandle(1); }, forwarding);
        const QPoint overList = list->viewport()->mapToGlobal(list->viewport()->rect().center());
        // The event is sent to the tree with a local position inside it, while its global position
        // lies over the list; the filter can find the list just from the latter. An angle delta of
        // -120 is one wheel notch down, which raises the scroll bar's value.
        QWheelEvent wheel(QPointF(tree->viewport()->rect().center()), QPointF(overList), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        const int before = list->verticalScrollBar()->value();
        QApplication::sendEvent(tree->viewport(), &wheel);
        EXPECT_EQ(list->verticalScrollBar()->value() > before, forwarding);
    }
}

// Counts the key presses that reach the widget (after the application's
// filters).
struct PressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        // Lets the press continue, so the widget still handles it as usual.
        return false;
    }
};

// A repeated Enter is stopped where it would choose or confirm: in a menu, on a button, in a
// dialog's field and on a tree's rows. It passes in a multi-line text and in a window that is not
// a dialog. A repeated Space is stopped on the button but typed in the field, and first presses
// pass.
TEST(AppMessageFilter, AHeldEnterOrSpaceChoosesAndAnswersNothingButStillTypes) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* button = new QPushButton("OK", &dialog);
    auto* field = new QLineEdit(&dialog);
    auto* text = new QPlainTextEdit(&dialog);
    auto* tree = new QTreeWidget(&dialog);
    for (QWidget* w : std::initializer_list<QWidget*>{button, field, text, tree}) layout->addWidget(w);
    QMenu menu;
    menu.addAction("Delete");
    QWidget plain;
    // No main window and no wheel forwarding, which leaves the held-key rule as the filter's part
    // in this test.
    AppMessageFilter filter([&] { return &plain; }, [] { return uiLib::WindowHandle(0); }, false);
    struct Case {
        const char* what;
        QWidget* target;
        Qt::Key key;
        bool repeat;
        bool delivered;
    };
    const Case cases[] = {
        {"a menu, Enter held", &menu, Qt::Key_Return, true, false},
        {"a menu, Enter pressed", &menu, Qt::Key_Return, false, true},
        {"a button, Space held", button, Qt::Key_Space, true, false},
        {"a button, Enter held", button, Qt::Key_Enter, true, false},
        {"a dialog's field, Enter held", field, Qt::Key_Return, true, false},
        {"a dialog's field, Space held", field, Qt::Key_Space, true, true},
        {"a dialog's field, a letter held", field, Qt::Key_A, true, true},
        {"a text, Enter held", text, Qt::Key_Return, true, true},
        {"a tree's rows, Enter held", tree->viewport(), Qt::Key_Return, true, false},
        {"a tree's rows, Enter pressed", tree->viewport(), Qt::Key_Return, false, true},
        {"a window of its own, Enter held", &plain, Qt::Key_Return, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PressCounter counter;
        // An event filter on the target runs after those on the application, so a press the
        // application filter stops is never counted.
        c.target->installEventFilter(&counter);
        // Built by hand to set the auto-repeat flag, the one difference between a held and a
        // freshly pressed key here.
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.key == Qt::Key_A ? "a" : "", c.repeat);
        QApplication::sendEvent(c.target, &press);
        // Several rows use the same widget, so each counter is taken off before the next is put
        // on.
        c.target->removeEventFilter(&counter);
        EXPECT_EQ(counter.presses, c.delivered ? 1 : 0);
    }
}

}  // namespace
