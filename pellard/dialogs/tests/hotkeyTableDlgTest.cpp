/*
 * Exercises the table dialog that lists items with their hotkeys and lets the user assign, clear,
 * move, copy, delete and save them. TestTableDlg supplies three items and logs each request the
 * dialog makes as a line in calls, so a test can compare the whole sequence at once. The dialog is
 * created without a modal loop, so tests call OnOK, OnCancel and OnCommand directly and look at it
 * straight afterwards. Questions go to a recording sink whose answer is set beforehand, while
 * hints and beeps go to global hooks that the fixture installs and removes.
 */
#include "pellard/dialogs/hotkeyTableDlg.h"

#include "pellard/tests/beepCounter.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/imageDepth.h"
#include "uiLib/resourceTable.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using win32tools::Hotkey;

namespace {

// Win32 virtual-key codes, as Hotkey takes them. Key presses are sent as Qt keys instead, so a
// test pairs kVkF5 with Qt::Key_F5.
constexpr int32_t kVkF5 = 0x74, kVkF7 = 0x76;

using gui_test::countBeep;
using gui_test::gBeeps;

// A table of named items that records what the dialog asks of it.
class TestTableDlg : public CHotkeyTableDlg {
public:
    struct Item {
        int32_t id;
        std::string name;
        Hotkey hotkey;
    };
    TestTableDlg(std::vector<Item> items, WindowPlacementRecord& placement, bool okAlwaysOpens = false)
        : CHotkeyTableDlg(0, "Organize things", "Thing", "&Open", okAlwaysOpens, nullptr, 0, placement, nullptr),
          items_(std::move(items)) {}

    // The log of requests in the order they came. Functions that just answer a question, such as
    // getItem and canCopyItem, leave no entry.
    std::vector<std::string> calls;
    // Stands in for the real Control key through isControlDown, so tests don't depend on the
    // keyboard.
    bool controlDown = false;
    bool beginSaveResult = true, endSaveResult = true;
    // Never advanced, so a second New hands out 100 again; the test that an item is added once
    // relies on that.
    int32_t nextNewId = 100;

protected:
    // Called with a row index. With three items noMore turns true at index 2, the last valid one;
    // an index past the end returns false and leaves the row untouched. Index 1, Beta, asks to be
    // selected.
    bool getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) override {
        noMore = index + 1 >= static_cast<int>(items_.size());
        if (index >= static_cast<int>(items_.size())) return false;
        row.id = items_[index].id;
        row.hotkey = items_[index].hotkey;
        select = index == 1;
        return true;
    }
    std::string getItemCaption(int32_t id) override {
        for (const Item& item : items_)
            if (item.id == id) return item.name;
        // New and copied items are not in items_, so their caption is made from the id, such as
        // "Thing 51".
        return "Thing " + std::to_string(id);
    }
    // The comma logs the call first and then returns the prepared result, so a refused begin is
    // still in the log.
    bool beginSave() override { return calls.push_back("begin"), beginSaveResult; }
    void saveItem(int32_t id, const Hotkey& hotkey) override {
        // A row without a hotkey is logged by its id alone: "save 2", but "save 1 Ctrl+F5".
        calls.push_back("save " + std::to_string(id) + (hotkey.isValid() ? " " + hotkey.toString(true) : ""));
    }
    void onItemRemoved(int32_t id) override { calls.push_back("removed " + std::to_string(id)); }
    bool endSave() override { return calls.push_back("end"), endSaveResult; }
    bool openItem(int32_t id) override { return calls.push_back("open " + std::to_string(id)), true; }
    void editItem(int32_t id, bool& changed) override {
        calls.push_back("edit " + std::to_string(id));
        for (Item& item : items_)
            if (item.id == id) item.name += " (edited)";
        // Set even when the id is not in items_, so editing a copied item also counts as a change.
        changed = true;
    }
    bool newItem(HotkeyTableRow& row) override {
        row.id = nextNewId;
        calls.push_back("new " + std::to_string(row.id));
        return true;
    }
    bool canCopyItem() override { return true; }
    bool copyItem(int32_t id, HotkeyTableRow& row) override {
        // The copy of item 1 becomes 51, clear of the ids 1 to 3 and of 100, which New uses.
        row.id = id + 50;
        calls.push_back("copy " + std::to_string(id));
        return true;
    }
    bool isControlDown() const override { return controlDown; }

private:
    std::vector<Item> items_;
};

// Gives every test the hooks, a recording sink and an empty window placement. The placement
// belongs to the fixture and is passed by reference, so dialogs opened one after another in a test
// share it.
struct HotkeyDlgFixture : ::testing::Test {
    HotkeyDlgFixture() {
        frameSettings::setBeepHook(countBeep);
        // The counter is global and would otherwise carry over beeps from an earlier test.
        gBeeps = 0;
        // The handler captures this, so the destructor must take it out again before the fixture
        // goes.
        CHotkeyTableDlg::setHintHandler([this](const std::string& name) {
            hints.push_back(name);
            return hintAnswer;
        });
    }
    ~HotkeyDlgFixture() override {
        CHotkeyTableDlg::setHintHandler(nullptr);
        frameSettings::setBeepHook(nullptr);
    }
    // Starts from a fixed table: Alpha with Ctrl+F5, Beta with none, Gamma with Alt+F7. The
    // expected ids, rows and log lines of the tests follow from it.
    std::unique_ptr<TestTableDlg> open(bool okAlwaysOpens = false) {
        auto dlg = std::make_unique<TestTableDlg>(
            std::vector<TestTableDlg::Item>{{1, "Alpha", Hotkey(kVkF5, Hotkey::ctrlModifier)},
                                            {2, "Beta", Hotkey()},
                                            {3, "Gamma", Hotkey(kVkF7, Hotkey::altModifier)}},
            placement, okAlwaysOpens);
        EXPECT_TRUE(dlg->Create(343, nullptr));
        return dlg;
    }
    static QString column1(TestTableDlg& dlg, int row) { return dlg.list()->topLevelItem(row)->text(1); }
    static QString okText(TestTableDlg& dlg) { return qobject_cast<QPushButton*>(dlg.GetDlgItem(1))->text(); }
    // The keys go to the hotkey box and change nothing in the table until assign() clicks button
    // 1135.
    static void press(TestTableDlg& dlg, int key, Qt::KeyboardModifiers mods) {
        QTest::keyClick(dlg.hotkeyBox(), static_cast<Qt::Key>(key), mods);
    }
    static void assign(TestTableDlg& dlg) { qobject_cast<QPushButton*>(dlg.GetDlgItem(1135))->click(); }

    gui_test::RecordingSink sink;
    gui_test::DebugSwitches debug;
    WindowPlacementRecord placement;
    std::vector<std::string> hints;
    int hintAnswer = uiLib::IDOK;
};

TEST_F(HotkeyDlgFixture, LoadsRowsAndOpensTheSelectionWhileUnchanged) {
    auto dlg = open();
    ASSERT_EQ(3, dlg->rowCount());
    EXPECT_EQ(1, dlg->selectedRow());  // the item that asked to be selected
    EXPECT_EQ(QStringLiteral("Alpha"), dlg->list()->topLevelItem(0)->text(0));
    EXPECT_EQ(QString::fromStdString(Hotkey(kVkF5, Hotkey::ctrlModifier).toString(false)), column1(*dlg, 0));
    EXPECT_EQ(QString(), column1(*dlg, 1));
    EXPECT_EQ(QStringLiteral("Hotkey"), dlg->list()->headerItem()->text(1));
    EXPECT_EQ(QStringLiteral("&Open"), okText(*dlg));
    // The program's hotkeys are off while the dialog exists, so that pressing one to assign it
    // does not run it.
    EXPECT_FALSE(win32tools::HotkeyTable::areHotkeysEnabled());

    // Nothing was changed, so OK skips saving altogether and opens the selected item, Beta with id
    // 2.
    dlg->OnOK();
    EXPECT_EQ((std::vector<std::string>{"open 2"}), dlg->calls);
    EXPECT_EQ(uiLib::IDOK, dlg->result());
    dlg.reset();
    EXPECT_TRUE(win32tools::HotkeyTable::areHotkeysEnabled());
}

TEST_F(HotkeyDlgFixture, AssigningAndClearingHotkeys) {
    auto dlg = open();
    dlg->selectRow(0);
    EXPECT_EQ(QString::fromStdString(Hotkey(kVkF5, Hotkey::ctrlModifier).toString(false)), dlg->hotkeyBox()->text());

    // An emptied box clears the row's hotkey, and OK turns into Save.
    press(*dlg, Qt::Key_Backspace, Qt::NoModifier);
    assign(*dlg);
    EXPECT_EQ(QString(), column1(*dlg, 0));
    EXPECT_TRUE(dlg->isChanged());
    EXPECT_EQ(QStringLiteral("&Save"), okText(*dlg));

    // Without Control or Alt the hint asks first; refusing it changes nothing.
    dlg->selectRow(1);
    // A refused hint must leave the row empty while the box keeps its keys: the assign after
    // hintAnswer turns to IDOK succeeds without a new key press.
    hintAnswer = uiLib::IDCANCEL;
    press(*dlg, Qt::Key_F5, Qt::ShiftModifier);
    assign(*dlg);
    EXPECT_EQ((std::vector<std::string>{"AltCtrlHotkey"}), hints);
    EXPECT_EQ(QString(), column1(*dlg, 1));
    hintAnswer = uiLib::IDOK;
    assign(*dlg);
    // The second attempt asked again; agreeing once does not silence the hint for later
    // assignments.
    EXPECT_EQ(2u, hints.size());
    EXPECT_EQ(QString::fromStdString(Hotkey(kVkF5, Hotkey::shiftModifier).toString(false)), column1(*dlg, 1));

    press(*dlg, Qt::Key_F5, Qt::ControlModifier);
    assign(*dlg);
    EXPECT_EQ(2u, hints.size());  // Control: no hint
    EXPECT_TRUE(sink.texts.empty());
}

// With no handler installed the hint takes its usual way through the message sink, marked with the
// kind Hint, and the sink's answer decides.
TEST_F(HotkeyDlgFixture, TheDefaultHintIsTheHintDialog) {
    CHotkeyTableDlg::setHintHandler(nullptr);
    // Takes the place of the fixture's sink as soon as it is built, so it must come after the
    // fixture and before the first assign.
    struct HintSink : uiLib::IMessageSink {
        HintSink() { uiLib::setMessageSink(this); }
        ~HintSink() override { uiLib::setMessageSink(nullptr); }
        int show(const uiLib::MessageRequest& request) override {
            kinds.push_back(request.kind);
            return answer;
        }
        std::vector<uiLib::MessageKind> kinds;
        int answer = uiLib::IDCANCEL;
    } hintSink;
    auto dlg = open();
    dlg->selectRow(1);
    // No row holds Shift+F6, so the question about a hotkey already in use can't mix with the
    // hint.
    press(*dlg, Qt::Key_F6, Qt::ShiftModifier);
    assign(*dlg);
    ASSERT_EQ(1u, hintSink.kinds.size());
    EXPECT_EQ(uiLib::MessageKind::Hint, hintSink.kinds[0]);
    EXPECT_EQ(QString(), column1(*dlg, 1));
    hintSink.answer = uiLib::IDOK;
    assign(*dlg);
    // 0x75 is the virtual-key code of F6.
    EXPECT_EQ(QString::fromStdString(Hotkey(0x75, Hotkey::shiftModifier).toString(false)), column1(*dlg, 1));
}

TEST_F(HotkeyDlgFixture, AHotkeyHeldByAnotherRowMovesOnlyAfterOk) {
    auto dlg = open();
    dlg->selectRow(1);
    press(*dlg, Qt::Key_F7, Qt::AltModifier);  // Gamma's

    // Refusing must leave both rows as they were and the dialog unchanged; agreeing takes the
    // hotkey from Gamma and gives it to Beta. Alt is part of it, so no hint comes first.
    sink.answer = uiLib::IDCANCEL;
    assign(*dlg);
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ("This hotkey is already being used.\n\nClear the other definition?", sink.texts[0]);
    EXPECT_EQ(QString(), column1(*dlg, 1));
    EXPECT_FALSE(column1(*dlg, 2).isEmpty());
    EXPECT_FALSE(dlg->isChanged());

    sink.answer = uiLib::IDOK;
    assign(*dlg);
    EXPECT_EQ(QString(), column1(*dlg, 2));
    EXPECT_EQ(QString::fromStdString(Hotkey(kVkF7, Hotkey::altModifier).toString(false)), column1(*dlg, 1));
    EXPECT_EQ(Hotkey(), dlg->rowAt(2).hotkey);
}

// Another list of the program that holds hotkeys.
struct OtherList : win32tools::HotkeyTableOwner {
    // Supplies the two words the question is built from: workpad "Notes". Another index than 0
    // gives "?", so asking about the wrong entry would show up in the text.
    void describeHotkey(const win32tools::HotkeyTable&, size_t index, std::string& kind, std::string& name) override {
        kind = "workpad";
        name = index == 0 ? "Notes" : "?";
    }
};

TEST_F(HotkeyDlgFixture, AHotkeyHeldByAnotherTableIsNamedAndRemovedThereOnlyAfterOk) {
    OtherList owner;
    // The dialog is not handed this table, yet it must notice the clash with it.
    win32tools::HotkeyTable workpads(&owner, win32tools::kWorkpadHotkeyMessage);
    const Hotkey taken(0x4E, Hotkey::ctrlModifier | Hotkey::shiftModifier);  // Ctrl+Shift+N
    workpads.append(taken);

    auto dlg = open();
    dlg->selectRow(1);
    press(*dlg, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    sink.answer = uiLib::IDCANCEL;
    assign(*dlg);
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ("This hotkey is already being used by workpad \"Notes\"\n\nClear the other definition?", sink.texts[0]);
    // Asking alone must not touch the other table; its entry is cleared only after the answer OK.
    EXPECT_EQ(taken, workpads.getEntry(0));
    EXPECT_EQ(QString(), column1(*dlg, 1));

    sink.answer = uiLib::IDOK;
    assign(*dlg);
    // The entry is emptied in place rather than taken out, so index 0 can still be read.
    EXPECT_FALSE(workpads.getEntry(0).isValid());
    EXPECT_EQ(taken, dlg->rowAt(1).hotkey);
}

TEST_F(HotkeyDlgFixture, DeletedItemsAreReportedInOrderBeforeTheSave) {
    auto dlg = open();
    dlg->selectRow(2);
    sink.answer = uiLib::IDCANCEL;
    dlg->OnCommand(CHotkeyTableDlg::kCmdDelete);
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ("Remove \"Gamma\"?", sink.texts[0]);
    EXPECT_EQ(3, dlg->rowCount());

    sink.answer = uiLib::IDOK;
    dlg->OnCommand(CHotkeyTableDlg::kCmdDelete);  // Gamma
    EXPECT_EQ(1, dlg->selectedRow());             // the next row, or the last
    dlg->selectRow(0);
    dlg->OnCommand(CHotkeyTableDlg::kCmdDelete);  // Alpha
    ASSERT_EQ(1, dlg->rowCount());
    // Beta moved up into row 0 when Alpha was deleted, so the selection stays on that index.
    // Above, Gamma was the last of three and the selection fell back from 2 to 1.
    EXPECT_EQ(0, dlg->selectedRow());

    dlg->OnOK();
    // Gamma was deleted first, yet item 1 is reported before item 3: the reports don't follow the
    // order of deletion. Both come before beginSave, and just the one remaining row is saved.
    EXPECT_EQ((std::vector<std::string>{"removed 1", "removed 3", "begin", "save 2", "end"}), dlg->calls);
    EXPECT_EQ(uiLib::IDOK, dlg->result());
}

TEST_F(HotkeyDlgFixture, OkAfterAChangeSavesThenClosesOrOpens) {
    // After a save the item opens when exactly one of Control and the reverse switch is on, or
    // when the dialog was built to open every time. With both on they cancel out: {true, true,
    // false} closes without opening.
    struct Case {
        bool control, reverse, alwaysOpens;
        bool opens;
    } cases[] = {
        {false, false, false, false}, {true, false, false, true}, {false, true, false, true},
        {true, true, false, false},   {false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << c.reverse << c.alwaysOpens);
        // Written for every case, "0" included, so that a "1" from the case before does not
        // linger.
        debug.set("ReverseActivateHotkeyObjectOnSaveBehavior", c.reverse ? "1" : "0");
        auto dlg = open(c.alwaysOpens);
        dlg->selectRow(0);
        // Swaps rows 0 and 1. The rows are then saved in the order shown, 2, 1, 3, and the
        // selection follows Alpha, so the item opened is 1.
        dlg->OnCommand(CHotkeyTableDlg::kCmdMoveDown);
        EXPECT_EQ(1, dlg->selectedRow());
        dlg->controlDown = c.control;
        dlg->OnOK();
        std::vector<std::string> expected{"begin", "save 2", "save 1 Ctrl+F5", "save 3 Alt+F7", "end"};
        if (c.opens) expected.push_back("open 1");
        EXPECT_EQ(expected, dlg->calls);
        EXPECT_EQ(uiLib::IDOK, dlg->result());
    }
}

TEST_F(HotkeyDlgFixture, AFailedSaveKeepsTheDialogOpen) {
    for (bool failBegin : {true, false}) {
        auto dlg = open();
        // A change is needed, or OK would skip saving. Beta, selected at the start, moves up one
        // row.
        dlg->OnCommand(CHotkeyTableDlg::kCmdMoveUp);
        (failBegin ? dlg->beginSaveResult : dlg->endSaveResult) = false;
        dlg->OnOK();
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_TRUE(dlg->isChanged());
        // A refused begin stops right there, leaving one entry. A failing end comes after "begin"
        // and three saves, which makes five. In both cases nothing is opened and the changes stay
        // pending.
        EXPECT_EQ(failBegin ? 1u : 5u, dlg->calls.size());
    }
}

TEST_F(HotkeyDlgFixture, CommandsWithoutASelectionBeepAndNewItemsAreAddedOnce) {
    auto dlg = open();
    // Takes away the selection that open() leaves on Beta.
    dlg->list()->clearSelection();
    EXPECT_FALSE(dlg->toolbarAction(CHotkeyTableDlg::kCmdDelete)->isEnabled());
    EXPECT_FALSE(dlg->toolbarAction(CHotkeyTableDlg::kCmdCopy)->isEnabled());
    EXPECT_TRUE(dlg->toolbarAction(CHotkeyTableDlg::kCmdNew)->isEnabled());
    EXPECT_FALSE(dlg->GetDlgItem(1133)->isEnabled());
    for (int32_t id : {CHotkeyTableDlg::kCmdDelete, CHotkeyTableDlg::kCmdProperties, CHotkeyTableDlg::kCmdMoveUp})
        dlg->OnCommand(id);
    dlg->OnOK();
    // Three commands and the OK, one beep each. The unchanged table has no item to open, so OK
    // does nothing more.
    EXPECT_EQ(4, gBeeps);
    EXPECT_TRUE(dlg->calls.empty());
    EXPECT_FALSE(dlg->isChanged());

    dlg->OnCommand(CHotkeyTableDlg::kCmdNew);
    EXPECT_EQ(4, dlg->rowCount());
    EXPECT_EQ(3, dlg->selectedRow());
    EXPECT_TRUE(dlg->isChanged());
    dlg->selectRow(0);
    dlg->OnCommand(CHotkeyTableDlg::kCmdNew);  // the same id again: selected, not added
    EXPECT_EQ(4, dlg->rowCount());
    EXPECT_EQ(3, dlg->selectedRow());
    dlg->selectRow(0);
    dlg->OnCommand(CHotkeyTableDlg::kCmdCopy);
    // Copies are appended: row 4 comes after the three first items and the new one, and its id is
    // 1 + 50.
    EXPECT_EQ(51, dlg->rowAt(4).id);
    dlg->OnCommand(CHotkeyTableDlg::kCmdProperties);
    // Compares the first eight characters, "Thing 51". The copy is not in items_, so editItem
    // finds no name to extend.
    EXPECT_EQ(QStringLiteral("Thing 51 (edited)").left(8), dlg->list()->topLevelItem(4)->text(0).left(8));
    // The copy is selected and is the last row, so it can't go further down.
    EXPECT_FALSE(dlg->toolbarAction(CHotkeyTableDlg::kCmdMoveDown)->isEnabled());
    EXPECT_EQ((std::vector<std::string>{"new 100", "new 100", "copy 1", "edit 51"}), dlg->calls);
}

TEST_F(HotkeyDlgFixture, EscapeInTheBoxStaysAndCancelAsksAfterChanges) {
    auto dlg = open();
    dlg->selectRow(0);
    press(*dlg, Qt::Key_F9, Qt::ControlModifier);
    // Escape goes to the hotkey box and drops the keys typed there without closing the dialog.
    press(*dlg, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(dlg->isVisible());
    // The box shows the row's hotkey again.
    EXPECT_EQ(QString::fromStdString(Hotkey(kVkF5, Hotkey::ctrlModifier).toString(false)), dlg->hotkeyBox()->text());

    // Ctrl+F9 was typed but not assigned, so the table counts as unchanged and no question
    // appears.
    dlg->OnCancel();  // unchanged: closes at once
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(sink.texts.empty());

    dlg = open();
    dlg->OnCommand(CHotkeyTableDlg::kCmdMoveUp);
    // Cancel answers the question, not the dialog: the changes are kept and the dialog stays open.
    sink.answer = uiLib::IDCANCEL;
    dlg->OnCancel();
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ("Do you want to discard your changes?", sink.texts[0]);
    EXPECT_TRUE(dlg->isVisible());
    sink.answer = uiLib::IDOK;
    dlg->OnCancel();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(uiLib::IDCANCEL, dlg->result());
    // Discarding must reach neither beginSave nor saveItem.
    EXPECT_TRUE(dlg->calls.empty());
}

TEST_F(HotkeyDlgFixture, ListKeysRunTheCommands) {
    auto dlg = open();
    dlg->selectRow(0);
    // Alt with an arrow moves the row, and the selection goes along with it, so Alt+Up right after
    // brings item 1 back to row 0.
    QTest::keyClick(dlg->list(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(1, dlg->rowAt(1).id);
    QTest::keyClick(dlg->list(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(1, dlg->rowAt(0).id);
    // Space edits the selected item, and plus on the keypad adds a new one.
    QTest::keyClick(dlg->list(), Qt::Key_Space);
    QTest::keyClick(dlg->list(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ((std::vector<std::string>{"edit 1", "new 100"}), dlg->calls);
}

TEST_F(HotkeyDlgFixture, ClicksOpenARowForEditingAsTheMouseOptionSays) {
    // Sends real mouse events to the viewport, at the centre of the row, because the edit depends
    // on how the list tells clicks apart.
    auto click = [](TestTableDlg& dlg, int row, bool twice) {
        QWidget* viewport = dlg.list()->viewport();
        const QPoint at = dlg.list()->visualItemRect(dlg.list()->topLevelItem(row)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        if (twice) {
            // The second press of a double click arrives as the double
            // click itself.
            QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                            Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &dbl);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        }
    };
    struct Case {
        bool oneClickMode, twice;
        std::vector<std::string> calls;
    } cases[] = {
        {false, false, {}},
        {false, true, {"edit 3"}},
        {true, false, {"edit 3"}},
        {true, true, {"edit 3"}},  // the double click adds no second edit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.oneClickMode) + "/" + std::to_string(c.twice));
        // A static setting shared by every list, so it is set before the dialog opens and put back
        // to false after the loop.
        CAppListCtrl::setOneClickMode(c.oneClickMode);
        auto dlg = open();
        dlg->show();
        click(*dlg, 2, c.twice);
        EXPECT_EQ(c.calls, dlg->calls);
        // Row 1 is selected at the start, so row 2 shows that the click moved the selection even
        // when it started no edit.
        EXPECT_EQ(2, dlg->selectedRow());
    }
    CAppListCtrl::setOneClickMode(false);

    // Enter in the list is the dialog's OK: the unchanged table opens the
    // selected item and edits nothing.
    auto dlg = open();
    dlg->show();
    QTest::keyClick(dlg->list(), Qt::Key_Return);
    EXPECT_EQ((std::vector<std::string>{"open 2"}), dlg->calls);
}

TEST_F(HotkeyDlgFixture, ToolBarButtonsAndTheirPictures) {
    // The buttons in their order, by object name, which holds the command id; "|" marks a
    // separator.
    auto ids = [](TestTableDlg& dlg) {
        std::vector<std::string> out;
        for (QAction* a : dlg.toolbar()->actions())
            out.push_back(a->isSeparator() ? "|" : a->objectName().toStdString());
        return out;
    };
    // The strips below are of one colour, so a single pixel inside the icon tells which strip it
    // was cut from.
    auto colour = [](TestTableDlg& dlg) {
        return dlg.toolbarAction(CHotkeyTableDlg::kCmdNew)->icon().pixmap(16, 16).toImage().pixel(5, 5);
    };
    auto plain = open();
    EXPECT_EQ((std::vector<std::string>{"32957", "33177", "32958", "|", "32920", "32921", "|", "32959"}), ids(*plain));
    EXPECT_FALSE(plain->toolbarAction(CHotkeyTableDlg::kCmdNew)->icon().isNull()) << "the program's pictures";
    EXPECT_EQ(QStringLiteral("Add new"), plain->toolbarAction(CHotkeyTableDlg::kCmdNew)->text());
    EXPECT_EQ(QStringLiteral("Add a new item"), plain->toolbarAction(CHotkeyTableDlg::kCmdNew)->toolTip());

    // Replaces both strips with plain ones of six pictures, as many as the toolbar has buttons:
    // 328 turns blue and 494 red.
    uiLib::ResourceTable::instance().addBitmap(328, gui_test::stripPng(6, Qt::blue));
    uiLib::ResourceTable::instance().addBitmap(494, gui_test::stripPng(6, Qt::red));
    // Depth 0 must take strip 494 and depth 24 strip 328. The dialog is opened again for each
    // depth, after the depth is set, so that its icons are made under it.
    for (auto [depth, expected] : {std::pair{0, QColor(Qt::red)}, std::pair{24, QColor(Qt::blue)}}) {
        uiLib::setForcedImageDepth(depth);
        auto dlg = open();
        EXPECT_EQ(expected.rgb(), colour(*dlg)) << depth;
    }
    // The forced depth is global, and 0 is the value later tests expect.
    uiLib::setForcedImageDepth(0);
    // The program's own pictures come back for later tests.
    uiLib::ResourceTable::instance().addBitmap(328, ProgramPictures::bitmapBytes(328));
    uiLib::ResourceTable::instance().addBitmap(494, ProgramPictures::bitmapBytes(494));
}

TEST_F(HotkeyDlgFixture, GrowsFromItsFirstSizeAndLeavesAScreenshot) {
    auto dlg = open();
    const QSize first = dlg->size();
    // The size at creation is also the smallest allowed, so the layout only has to handle growth.
    EXPECT_EQ(first, dlg->minimumSize());
    const QRect list = dlg->list()->geometry();
    const QPoint ok = dlg->GetDlgItem(1)->pos();
    dlg->resize(first + QSize(120, 80));
    // The list takes up the whole extra size, 120 by 80, while the OK button keeps its size and
    // moves by the same amount, staying in its corner.
    EXPECT_EQ(list.size() + QSize(120, 80), dlg->list()->size());
    EXPECT_EQ(ok + QPoint(120, 80), dlg->GetDlgItem(1)->pos());
    // Back to the first size, so that the screenshot can be compared with it.
    dlg->resize(first);
    dlg->selectRow(0);
    QImage image = gui_test::screenshot(dlg.get(), "hotkeyTableDlg");
    EXPECT_EQ(first, image.size());
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

}  // namespace
