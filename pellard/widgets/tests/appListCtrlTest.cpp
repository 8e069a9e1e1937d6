/*
 * Drives the list control and its model with synthetic clicks and keys, then checks what the owner
 * was told and what the cells hold. Most control tests build a ListDialog, whose ListOwner appends
 * each callback to vectors and steers the control through its return values. The model tests query
 * roles directly or through a list without an owner. One-click mode and the context menu hook
 * outlive a single dialog, so the tests that set them put them back before they end.
 */
#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/contextMenus.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Copies what each callback reports into vectors, so a test can send input first and check
// afterwards. The returned bools are answers to the control, and acceptEnd is the one a test can
// change.
struct ListOwner : CAppListCtrlParent {
    struct End {
        int item, subItem;
        // Empty when the control passed a null text, which is how a cancelled edit is told apart
        // from one that ended with an empty string.
        std::optional<std::string> text;
    };
    bool onListItemActivate(CAppListCtrl*, int item, int subItem) override {
        activations.emplace_back(item, subItem);
        return true;
    }
    bool onListItemMiddleClick(CAppListCtrl*, int item, int, uint32_t modifiers) override {
        middle.emplace_back(item, modifiers);
        return true;
    }
    bool onListKeyDown(CAppListCtrl*, int item, int key, uint32_t) override {
        keys.emplace_back(item, key);
        // Delete alone is answered as handled; the other keys, such as the Ctrl+arrow scrolling
        // keys, get false.
        return key == Qt::Key_Delete;
    }
    void onListEditChange(CAppListCtrl*, int, int, const std::string& text) override { changes.push_back(text); }
    bool onListEndEdit(CAppListCtrl*, int item, int subItem, const std::string* text) override {
        // The text is copied, so the record does not depend on how long the control keeps the
        // string. Null is tested before it is dereferenced.
        ends.push_back({item, subItem, text ? std::optional<std::string>(*text) : std::nullopt});
        return acceptEnd;
    }
    // Pairs are (item, subItem), (item, modifiers) and (item, key). The modifiers narrow from
    // uint32_t to int here, so the check on them casts back to unsigned.
    std::vector<std::pair<int, int>> activations, middle, keys;
    std::vector<std::string> changes;
    std::vector<End> ends;
    // While false, onListEndEdit refuses the new text and the editor has to stay open.
    bool acceptEnd = true;
};

// A dialog with the list and an OK button that is the default.
struct ListDialog {
    // The list gets a pointer to owner, so owner must be declared before it: members are built in
    // declaration order and destroyed in reverse, which keeps owner alive longer than the list.
    explicit ListDialog(int fillColumn = 1, int rows = 5) : list(&owner, fillColumn) {
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(&list);
        ok = new QPushButton(QStringLiteral("OK"));
        // As the default button, OK would be clicked by an Enter that slips past the cell editor;
        // okClicks makes that visible.
        ok->setDefault(true);
        layout->addWidget(ok);
        QObject::connect(ok, &QPushButton::clicked, [this] { ++okClicks; });
        list.rows().setColumns({QStringLiteral("Name"), QStringLiteral("Address")});
        // Row -1 appends, so row i holds "feed i" and data 100 + i. The offset keeps a row's data
        // distinct from its position: after deletions, data 111 still identifies the row inserted
        // as number 11.
        for (int i = 0; i < rows; ++i)
            list.rows().insertRow(
                -1, {QStringLiteral("feed %1").arg(i), QStringLiteral("https://example.org/%1").arg(i)}, 100 + i);
        list.setColumnWidth(0, 120);
        dialog.resize(420, 300);
        dialog.show();
        // Focus only takes effect in an active window, and the edit that commits when focus leaves
        // depends on real focus changes. Hence the order: show, activate, then focus.
        QApplication::setActiveWindow(&dialog);
        list.setFocus();
    }
    // The layout made the dialog the list's parent, and a QWidget parent deletes its children. The
    // list is a member, not a heap object, so that ownership is taken away before the members are
    // destroyed.
    ~ListDialog() { list.setParent(nullptr); }
    // visualRect works in viewport coordinates, so clicks at this point must be sent to
    // list.viewport(), not to the list itself. The row has to be scrolled into view for the point
    // to be clickable.
    QPoint cellCentre(int row, int column) { return list.visualRect(list.rows().index(row, column)).center(); }

    ListOwner owner;
    QDialog dialog;
    CAppListCtrl list;
    QPushButton* ok = nullptr;
    int okClicks = 0;
};

TEST(AppListCtrlTest, InPlaceEditReachesTheOwnerAndEscapeCancels) {
    ListDialog t;
    QTest::mouseDClick(t.list.viewport(), Qt::LeftButton, {}, t.cellCentre(2, 1));
    // The whole double click sequence counts as one activation when one-click mode is off.
    ASSERT_EQ(1u, t.owner.activations.size());
    EXPECT_EQ(std::make_pair(2, 1), t.owner.activations[0]);

    // The last argument picks the editor: true gives a QLineEdit, false an editable QComboBox. The
    // cast doubles as the check of that type.
    auto* edit = qobject_cast<QLineEdit*>(t.list.editSubItem(2, 1, true));
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(QStringLiteral("https://example.org/2"), edit->selectedText());  // all selected
    // Typing replaces the old address because all of it is selected. The owner hears of changes
    // while the edit is still open.
    QTest::keyClicks(edit, "https://example.net/x");
    EXPECT_EQ("https://example.net/x", t.owner.changes.back());

    // A refusing owner keeps the editor and its text, and Enter does not
    // reach the dialog's default button.
    t.owner.acceptEnd = false;
    // This attempt is refused but still recorded, as ends[0]. That is why the accepted one below
    // is ends[1] and the expected size is 2.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(t.list.isEditing());
    EXPECT_EQ(QStringLiteral("https://example.net/x"), edit->text());
    EXPECT_EQ(0, t.okClicks);

    t.owner.acceptEnd = true;
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(2u, t.owner.ends.size());
    EXPECT_EQ(2, t.owner.ends[1].item);
    EXPECT_EQ(1, t.owner.ends[1].subItem);
    EXPECT_EQ("https://example.net/x", t.owner.ends[1].text.value());
    EXPECT_FALSE(t.list.isEditing());
    // ListOwner only records, so the new cell text was written by the control itself once the
    // owner had accepted it.
    EXPECT_EQ(QStringLiteral("https://example.net/x"), t.list.rows().text(2, 1));
    EXPECT_EQ(0, t.okClicks);

    // Escape: the owner gets null, the cell keeps its text.
    edit = qobject_cast<QLineEdit*>(t.list.editSubItem(0, 0, true));
    QTest::keyClicks(edit, "changed");
    // acceptEnd is still true here, so the unchanged cell comes from the cancel and not from a
    // refusal.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(t.owner.ends.back().text.has_value());
    EXPECT_FALSE(t.list.isEditing());
    EXPECT_EQ(QStringLiteral("feed 0"), t.list.rows().text(0, 0));
}

// Losing the focus ends an edit like Enter does, with the typed text and not with null.
TEST(AppListCtrlTest, LeavingTheCellCommitsAndComboEditsWork) {
    ListDialog t;
    auto* edit = qobject_cast<QLineEdit*>(t.list.editSubItem(1, 0, true));
    ASSERT_NE(nullptr, edit);
    QTest::keyClicks(edit, "renamed");
    // The commit happens inside the focus change: the checks that follow run without processing
    // events in between.
    t.ok->setFocus();
    ASSERT_FALSE(t.owner.ends.empty());
    EXPECT_EQ("renamed", t.owner.ends.back().text.value());
    EXPECT_EQ(QStringLiteral("renamed"), t.list.rows().text(1, 0));
    EXPECT_FALSE(t.list.isEditing());

    auto* combo = qobject_cast<QComboBox*>(t.list.editSubItem(3, 1, false));
    ASSERT_NE(nullptr, combo);
    combo->addItems({QStringLiteral("one"), QStringLiteral("two")});
    // Choosing an entry is reported as a change just like typing, so the owner sees "two" before
    // the edit ends.
    combo->setCurrentIndex(1);
    EXPECT_EQ("two", t.owner.changes.back());
    // Enter goes to the combo box's inner line edit, which is where a user's typing would arrive.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(QStringLiteral("two"), t.list.rows().text(3, 1));
}

// A QLineEdit holds 32767 characters by default. The text here has 40000 + 3 = 40003, so an editor
// left at that limit would lose its end and write the shortened text back.
TEST(AppListCtrlTest, ALongCellComesBackWholeFromEitherEditor) {
    ListDialog t;
    const QString longText = QStringLiteral("x").repeated(40000) + QStringLiteral("end");
    for (bool editBox : {true, false}) {
        SCOPED_TRACE(editBox ? "edit box" : "combo box");
        // Set again on each pass, because the first pass leaves a "!" at the end of the cell.
        t.list.rows().setText(1, 1, longText);
        QWidget* editor = t.list.editSubItem(1, 1, editBox);
        ASSERT_NE(nullptr, editor);
        QLineEdit* line = editBox ? qobject_cast<QLineEdit*>(editor) : qobject_cast<QComboBox*>(editor)->lineEdit();
        // Enter without any change: merely opening and closing the editor must not shorten the
        // cell.
        QTest::keyClick(line, Qt::Key_Return);
        ASSERT_TRUE(t.owner.ends.back().text.has_value());
        // The lengths can be compared directly because the text is plain ASCII: one byte in the
        // owner's string for each QChar, 40003 in both.
        EXPECT_EQ(longText.size(), static_cast<qsizetype>(t.owner.ends.back().text->size()));
        // Compared inside EXPECT_TRUE, so a failure does not print 40003 characters twice.
        EXPECT_TRUE(longText == t.list.rows().text(1, 1));
        // Changed, it is whole too.
        editor = t.list.editSubItem(1, 1, editBox);
        line = editBox ? qobject_cast<QLineEdit*>(editor) : qobject_cast<QComboBox*>(editor)->lineEdit();
        // End drops the selection and moves the cursor behind the last character; with the text
        // still selected, "!" would replace all of it.
        QTest::keyClick(line, Qt::Key_End);
        QTest::keyClicks(line, "!");
        QTest::keyClick(line, Qt::Key_Return);
        EXPECT_TRUE(longText + QLatin1Char('!') == t.list.rows().text(1, 1));
    }
}

// Display and tooltip get a bounded text, while text() and EditRole return the full one. Code that
// needs the real title must not read DisplayRole.
TEST(AppListModelTest, AHugeTitleIsShownCutAndKeptWhole) {
    AppListModel model;
    model.setColumns({QStringLiteral("Title")});
    const QString huge = QStringLiteral("y").repeated(100000);
    // An emoji across the cut is not split.
    const QString emoji =
        QStringLiteral("a").repeated(AppListModel::kMaxShownChars - 1) + QStringLiteral("\U0001F600tail");
    model.insertRow(-1, {huge});
    model.insertRow(-1, {emoji});
    model.insertRow(-1, {QStringLiteral("short")});
    const QString shown = model.data(model.index(0, 0), Qt::DisplayRole).toString();
    // The kMaxShownChars characters that are kept, plus one for the ellipsis, U+2026.
    EXPECT_EQ(AppListModel::kMaxShownChars + 1, shown.size());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // The tooltip is bounded too; the 100 characters of slack leave its exact form open.
    EXPECT_LT(model.data(model.index(0, 0), Qt::ToolTipRole).toString().size(), AppListModel::kMaxShownChars + 100);
    EXPECT_EQ(huge.size(), model.text(0, 0).size());
    EXPECT_EQ(huge.size(), model.data(model.index(0, 0), Qt::EditRole).toString().size());
    // The emoji takes two UTF-16 units, at positions kMaxShownChars - 1 and kMaxShownChars, so a
    // plain cut would keep half of it. The cut moves back by one, and the result is one shorter
    // than for the "y" title.
    EXPECT_EQ(emoji.left(AppListModel::kMaxShownChars - 1) + QChar(0x2026),
              model.data(model.index(1, 0), Qt::DisplayRole).toString());
    EXPECT_EQ(QStringLiteral("short"), model.data(model.index(2, 0), Qt::DisplayRole).toString());
}

// Unread rows (odd data) bold and blue with a mark, sizes sorted as numbers.
struct ItemLook : AppListModel::RowLook {
    // Only the first column of odd rows has the mark; a null icon elsewhere reaches the caller as
    // a null DecorationRole.
    QIcon icon(int, int column, intptr_t data) const override {
        ++asked;
        return column == 0 && data % 2 ? mark : QIcon();
    }
    QFont::Weight fontWeight(int, intptr_t data) const override {
        ++asked;
        return data % 2 ? QFont::Bold : QFont::Normal;
    }
    // An invalid QColor means no colour of its own, so ForegroundRole stays null and the view uses
    // its palette.
    QColor textColour(int, intptr_t data) const override { return data % 2 ? QColor(Qt::blue) : QColor(); }
    QColor backgroundColour(int, intptr_t data) const override { return data == 3 ? QColor(Qt::yellow) : QColor(); }
    // An empty QVariant leaves the column to sort by its text. Sizes return a number, because as
    // text "100" would come before "9".
    QVariant sortKey(int row, int column, intptr_t) const override {
        return column == 1 ? QVariant(model->text(row, 1).toLongLong()) : QVariant();
    }
    // Built by a lambda run on the spot. A QPixmap needs a running QApplication, so an ItemLook
    // cannot be a global.
    QIcon mark = [] {
        QPixmap p(16, 16);
        p.fill(Qt::green);
        return QIcon(p);
    }();
    // Not owned. It has to be set before the size column's sort key is asked for, since sortKey
    // reads the cell text through it.
    const AppListModel* model = nullptr;
    // Counts icon and weight requests; mutable because those methods are const.
    mutable int asked = 0;
};

TEST(AppListModelTest, RowsLookAndSortAsTheirOwnerSays) {
    // No owner, and -1 so that no column is the fill column.
    CAppListCtrl list(nullptr, -1);
    AppListModel& model = list.rows();
    ItemLook look;
    look.model = &model;
    model.setColumns({QStringLiteral("Title"), QStringLiteral("Size")});
    const std::vector<std::pair<QString, QString>> rows{{QStringLiteral("beta"), QStringLiteral("100")},
                                                        {QStringLiteral("Alpha"), QStringLiteral("9")},
                                                        {QStringLiteral("gamma"), QStringLiteral("10")},
                                                        {QStringLiteral("alpha"), QStringLiteral("9")}};
    // The data is the insertion index: beta 0, Alpha 1, gamma 2, alpha 3. So Alpha and alpha are
    // the odd, unread rows, and only alpha has the yellow background.
    for (size_t i = 0; i < rows.size(); ++i) model.insertRow(-1, {rows[i].first, rows[i].second}, intptr_t(i));
    model.setRowLook(&look);
    EXPECT_EQ(0, look.asked);  // nothing is worked out ahead

    auto at = [&](int row, int column, int role) { return model.data(model.index(row, column), role); };
    EXPECT_TRUE(at(0, 0, Qt::DecorationRole).isNull());
    EXPECT_FALSE(qvariant_cast<QIcon>(at(1, 0, Qt::DecorationRole)).isNull());
    EXPECT_TRUE(at(1, 1, Qt::DecorationRole).isNull());
    EXPECT_TRUE(at(0, 0, Qt::FontRole).isNull());
    const QFont bold = qvariant_cast<QFont>(at(1, 0, Qt::FontRole));
    EXPECT_EQ(QFont::Bold, bold.weight());
    EXPECT_EQ(list.font().family(), bold.resolve(list.font()).family());  // only the weight is set
    EXPECT_EQ(QColor(Qt::blue), qvariant_cast<QColor>(at(3, 0, Qt::ForegroundRole)));
    EXPECT_EQ(QColor(Qt::yellow), qvariant_cast<QColor>(at(3, 1, Qt::BackgroundRole)));
    EXPECT_TRUE(at(0, 0, Qt::ForegroundRole).isNull());
    EXPECT_EQ(QStringLiteral("beta"), at(0, 0, AppListModel::SortKeyRole).toString());
    EXPECT_EQ(100, at(0, 1, AppListModel::SortKeyRole).toLongLong());
    // The drop target's highlight wins over the row's colours.
    model.setDropHighlightRow(3);
    // Row 3 would be blue by its look. While highlighted, its foreground comes from the palette,
    // as a QBrush and not as a QColor.
    EXPECT_EQ(QApplication::palette().highlightedText().color(),
              qvariant_cast<QBrush>(at(3, 0, Qt::ForegroundRole)).color());
    model.setDropHighlightRow(-1);

    auto column = [&](int c) {
        std::vector<QString> texts;
        for (int r = 0; r < model.count(); ++r) texts.push_back(model.text(r, c));
        return texts;
    };
    list.selectItem(2, false);  // "gamma"
    // setSortingEnabled(true) sorts at once by the header's indicator, so the indicator must point
    // at the size column first.
    list.header()->setSortIndicator(1, Qt::AscendingOrder);
    list.setSortingEnabled(true);  // sorts by the indicator
    // Sizes as numbers; equal keys keep their order.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("gamma"),
                                    QStringLiteral("beta")}),
              column(0));
    EXPECT_EQ(2, list.firstSelected());
    // The keys 9, 9, 10, 100 put gamma back at row 2, so the position alone would not show that
    // the selection moved with its row. The data identifies it as gamma.
    EXPECT_EQ(2, model.rowData(list.firstSelected()));
    list.sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ((std::vector<QString>{QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("alpha"),
                                    QStringLiteral("Alpha")}),
              column(0));
    // In descending title order gamma goes to the top, and the selection goes with it from row 2
    // to row 0.
    EXPECT_EQ(0, list.firstSelected());
    // The look follows the rows: "alpha" (data 3) is still yellow.
    EXPECT_EQ(QColor(Qt::yellow), qvariant_cast<QColor>(at(2, 1, Qt::BackgroundRole)));
}

TEST(AppListCtrlTest, BadCellsBeepAndReturnNothing) {
    ListDialog t;
    // With 5 rows and 2 columns the valid cells are rows 0 to 4 and columns 0 to 1. The four cases
    // lie just outside each of these limits.
    for (auto [row, column] : std::vector<std::pair<int, int>>{{-1, 0}, {5, 0}, {0, 2}, {0, -1}})
        EXPECT_EQ(nullptr, t.list.editSubItem(row, column, true)) << row << "," << column;
    EXPECT_FALSE(t.list.isEditing());
}

// Column 0 has a fixed width of 120 and column 1 is the fill column, so it must get the viewport's
// width less 120 whether the dialog grows (420 to 600) or shrinks (600 to 300).
TEST(AppListCtrlTest, FillColumnFollowsTheWidth) {
    ListDialog t;
    for (int width : {420, 600, 300}) {
        t.dialog.resize(width, 300);
        // The resize has to be delivered and laid out before the widths are read.
        QApplication::processEvents();
        EXPECT_EQ(t.list.viewport()->width(), t.list.columnWidth(0) + t.list.columnWidth(1)) << width;
    }
    auto image = gui_test::screenshot(&t.dialog, "list-control");
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

TEST(AppListCtrlTest, OneClickModeActivatesOnASingleClick) {
    // Static, so it applies to lists in other tests as well; it is switched off again below. The
    // inner block destroys its dialog before that.
    CAppListCtrl::setOneClickMode(true);
    {
        ListDialog t;
        EXPECT_TRUE(t.list.oneClickActive());
        QTest::mouseClick(t.list.viewport(), Qt::LeftButton, {}, t.cellCentre(1, 0));
        ASSERT_EQ(1u, t.owner.activations.size());
        EXPECT_EQ(std::make_pair(1, 0), t.owner.activations[0]);
        // The double click itself does not activate once more.
        QPointF at = t.cellCentre(1, 0);
        // Sent by hand because QTest::mouseDClick also sends ordinary presses and releases, and in
        // this mode those single clicks would activate by themselves.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, t.list.viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, {});
        QApplication::sendEvent(t.list.viewport(), &dbl);
        EXPECT_EQ(1u, t.owner.activations.size());
    }
    CAppListCtrl::setOneClickMode(false);
    ListDialog t;
    QTest::mouseClick(t.list.viewport(), Qt::LeftButton, {}, t.cellCentre(1, 0));
    // With the mode off, a single click must not activate.
    EXPECT_TRUE(t.owner.activations.empty());
}

TEST(AppListCtrlTest, KeysMiddleClicksAndScrolling) {
    // 60 rows do not fit in the dialog, so there is something to scroll.
    ListDialog t(1, 60);
    t.list.selectItem(4, false);
    QTest::keyClick(&t.list, Qt::Key_Delete);
    ASSERT_FALSE(t.owner.keys.empty());
    EXPECT_EQ(std::make_pair(4, static_cast<int>(Qt::Key_Delete)), t.owner.keys.back());

    // Starting at the top, Ctrl+Shift+Down brings row 10 to the top; Ctrl+Up then goes back a
    // single row, to 9.
    QTest::keyClick(&t.list, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(10, t.list.topIndex());
    QTest::keyClick(&t.list, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(9, t.list.topIndex());
    EXPECT_EQ(4, t.list.firstSelected());  // the selection did not move

    // Row 12 is visible because row 9 is now the top one. A middle click selects the row as well
    // as reporting it, and Shift arrives as bit 1.
    QTest::mouseClick(t.list.viewport(), Qt::MiddleButton, Qt::ShiftModifier, t.cellCentre(12, 0));
    ASSERT_EQ(1u, t.owner.middle.size());
    EXPECT_EQ(std::make_pair(12, 1u),
              std::make_pair(t.owner.middle[0].first, static_cast<unsigned>(t.owner.middle[0].second)));
    EXPECT_EQ(12, t.list.firstSelected());

    // One pixel past two full row heights lies in the third visible row, hence topIndex() + 2.
    EXPECT_EQ(t.list.topIndex() + 2, listItemFromY(&t.list, t.list.rowHeight() * 2 + 1));
    // Row 59 is the last of 60, so no next row exists and the selection falls back to the new last
    // row, 58.
    deleteListItemAndSelectNext(59, &t.list);
    EXPECT_EQ(58, t.list.firstSelected());
    deleteListItemAndSelectNext(10, &t.list);
    EXPECT_EQ(10, t.list.firstSelected());
    // The row after the deleted one moved up into position 10. It was inserted as number 11, so
    // its data is 100 + 11 = 111.
    EXPECT_EQ(111, t.list.rows().rowData(10));
}

TEST(AppListCtrlTest, ContextMenuHasABoldDefaultItem) {
    // The fields are command id, text and an optional enabled flag, given as false for the last
    // item only.
    registerContextMenu(9101, {{32771, "&Open"}, {0, ""}, {32772, "&Delete"}, {32773, "Disabled", false}});
    ListDialog t;
    int shown = 0;
    QMenu* seen = nullptr;
    uint32_t defaultId = 0;
    // The hook is global and captures locals by reference, so it must be cleared before this test
    // returns. It sets defaultId on each run, to 0 for a menu without a default action, so no
    // value is left over from an earlier menu.
    setContextMenuHook([&](QMenu* menu) {
        ++shown;
        seen = menu;
        defaultId = menu->defaultAction() ? menu->defaultAction()->data().toUInt() : 0;
        // The timer closes the menu once events are processed, so that no user is needed. With the
        // menu as context object it cannot fire after the menu is destroyed.
        QTimer::singleShot(0, menu, [menu] {
            gui_test::screenshot(menu, "list-context-menu");
            menu->close();
        });
    });
    // No menu id: nothing is shown.
    t.list.showContextMenuAt(5, 5);
    EXPECT_EQ(0, shown);

    t.list.setContextMenu(9101, 32771);
    t.list.showContextMenuAt(t.cellCentre(3, 0).x(), t.cellCentre(3, 0).y());
    EXPECT_EQ(1, shown);
    EXPECT_EQ(32771u, defaultId);
    // Opening the menu over a row selects that row, so the commands act on what was clicked.
    EXPECT_EQ(3, t.list.firstSelected());
    ASSERT_NE(nullptr, seen);

    // The keyboard's point: 20 pixels into the selected row's label.
    QRect row = t.list.visualRect(t.list.rows().index(3, 0));
    // (-1, -1) stands for a menu opened from the keyboard, which has no mouse position.
    EXPECT_EQ(QPoint(row.left() + 20, row.top() + row.height() / 2), t.list.contextMenuPoint(-1, -1));
    // Selecting -1 clears the selection; without a selected row the menu point is the fixed (10,
    // 10).
    t.list.selectItem(-1, false);
    EXPECT_EQ(QPoint(10, 10), t.list.contextMenuPoint(-1, -1));

    // A disabled default item, or the switch, leaves the menu without one.
    t.list.setContextMenu(9101, 32773);
    t.list.showContextMenuAt(-1, -1);
    EXPECT_EQ(0u, defaultId);
    gui_test::DebugSwitches debug;
    debug.set("DisableAppListCtrlContextMenuDefaultItem", "1");
    // 32772 is an enabled item and could be the default, so its absence here is due to the switch.
    t.list.setContextMenu(9101, 32772);
    t.list.showContextMenuAt(-1, -1);
    EXPECT_EQ(0u, defaultId);
    setContextMenuHook(nullptr);
    // An id that was not registered yields null, not an empty menu.
    EXPECT_EQ(nullptr, buildContextMenu(9999, 0, true, nullptr));
}

// The highlight hides the selection of the row it covers and restores it when it moves on. Row 2
// was not selected before, so it is not selected afterwards either.
TEST(AppListCtrlTest, DropHighlightGivesBackTheSelection) {
    ListDialog t;
    t.list.selectItem(1, false);
    t.list.setDropHighlight(1);
    EXPECT_FALSE(t.list.selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(1, t.list.dropHighlight());
    t.list.setDropHighlight(2);
    EXPECT_TRUE(t.list.selectionModel()->isRowSelected(1, {}));
    t.list.setDropHighlight(-1);
    EXPECT_FALSE(t.list.selectionModel()->isRowSelected(2, {}));
    EXPECT_EQ(-1, t.list.dropHighlight());
}

TEST(AppListCtrlTest, AutoScrollStepsAtTheDefaultIntervals) {
    ListDialog t(1, 200);
    int64_t now = 10000;
    // Scrolling is limited by time, so the test supplies the clock and moves now by hand instead
    // of waiting.
    t.list.setClock([&] { return now; });
    int bottom = t.list.viewport()->height() - 1;
    ASSERT_TRUE(t.list.shouldAutoScroll({}, bottom));
    // The first call has no earlier step to wait for and scrolls at once, from row 0 to row 1.
    EXPECT_EQ(1, t.list.topIndex());
    // The plain interval is 250 ms: 249 is still too early, and one more is enough.
    now += 249;
    EXPECT_FALSE(t.list.shouldAutoScroll({}, bottom));
    now += 1;
    EXPECT_TRUE(t.list.shouldAutoScroll({}, bottom));
    now += 50;
    EXPECT_TRUE(t.list.shouldAutoScroll(Qt::ControlModifier, bottom));  // Ctrl: every 50 ms
    // The comma expression moves the clock on by 1000 ms and adds 0 to the position. Time is
    // therefore not what stops the scroll; the middle of the list is simply no scroll zone.
    EXPECT_FALSE(t.list.shouldAutoScroll({}, t.list.viewport()->height() / 2 + (now += 1000, 0)));
    EXPECT_TRUE(t.list.shouldAutoScroll({}, 0));
    // Three steps down brought the top row to 3, and the step from the upper edge took it back to
    // 2.
    EXPECT_EQ(2, t.list.topIndex());

    // Scrolled to its end, the bottom zone does not scroll.
    t.list.verticalScrollBar()->setValue(t.list.verticalScrollBar()->maximum());
    // Enough time passes, so the refusal can only come from the list being at its end.
    now += 1000;
    EXPECT_FALSE(t.list.shouldAutoScroll({}, bottom));
}

}  // namespace
