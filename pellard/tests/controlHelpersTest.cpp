/*
 * Checks the helper functions that act on a dialog's controls: text limits, menu accelerators,
 * numbers and periods read from fields, time ranges, drag images and folder trees. A test builds
 * bare widgets, gives them a numeric id where the helper looks them up through their parent, calls
 * the helper, then compares the widget's state or the value handed back. Debug switches and the
 * message sink are installed for the whole process by scoped objects, so a test or table row that
 * creates one also withdraws it. Helpers with a fill and a read half are run in both directions.
 */
#include "pellard/appUrlLinkButton.h"
#include "pellard/bcgTimeIntervalsCtrl.h"
#include "pellard/controlHelpers.h"
#include "tools/timeIntervals.h"

#include "guiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The host owns the box as its Qt parent, so no test deletes it. Only an editable box has a
// lineEdit(); for the others it is null.
QComboBox* addCombo(QWidget* host, int32_t id, bool editable) {
    auto* combo = new QComboBox(host);
    combo->setEditable(editable);
    setControlId(combo, id);
    return combo;
}

TEST(ControlHelpersTest, ComboBoxLimitsByDefaultAndById) {
    gui_test::DebugSwitches debug;
    // The number at the end of the key is the control's id. A value of 0 lifts the limit, while 12
    // replaces the usual 30.
    debug.set("ComboBoxMaxTextLen_1234", "0");
    debug.set("ComboBoxMaxTextLen_1300", "12");
    QWidget dialog;
    QComboBox* list = addCombo(&dialog, 1100, false);
    QComboBox* plain = addCombo(&dialog, 1200, true);
    QComboBox* unlimited = addCombo(&dialog, 1234, true);
    QComboBox* custom = addCombo(&dialog, 1300, true);
    setComboBoxMaxTextLengths(&dialog);
    EXPECT_EQ(nullptr, list->lineEdit());  // a drop-down list has no text to limit
    EXPECT_EQ(30, plain->lineEdit()->maxLength());
    // Compared with a fresh QLineEdit rather than a number: unlimited means that Qt's own maximum
    // is left as it was.
    EXPECT_EQ(QLineEdit().maxLength(), unlimited->lineEdit()->maxLength());
    EXPECT_EQ(12, custom->lineEdit()->maxLength());
    // One box, with its own default, always applied.
    setComboBoxMaxTextLength(&dialog, 1200, 50);
    EXPECT_EQ(50, plain->lineEdit()->maxLength());
    // The switch for 1300 outranks the default passed by the caller, so 50 is asked for and 12
    // stays. Box 1200 has no switch and takes the 50.
    setComboBoxMaxTextLength(&dialog, 1300, 50);
    EXPECT_EQ(12, custom->lineEdit()->maxLength());
}

// The first character that is a letter or digit and not yet used gets the ampersand. Used letters
// are held in upper case: with O, P, E and N taken, "Open" has nothing left and stays unmarked.
TEST(ControlHelpersTest, MenuAcceleratorsAndAmpersands) {
    struct Case {
        std::string caption;
        std::set<char> used;
        // With the switch set only the first character is tried: "Exit" with E taken stays plain,
        // where it would otherwise become "E&xit".
        bool firstOnly;
        std::string result;
    };
    const Case cases[] = {
        {"E&xit", {}, false, "E&xit"},    {"Exit", {'E'}, false, "E&xit"},
        {"Exit", {'E'}, true, "Exit"},    {"exit", {}, false, "&exit"},
        {"&&Save", {}, false, "&&&Save"},  // a doubled ampersand is no accelerator
        {"2 days", {}, false, "&2 days"},  // digits count
        {"...", {}, false, "..."},        {"Open", {'O', 'P', 'E', 'N'}, false, "Open"},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that a switch set by one row is gone before the next.
        gui_test::DebugSwitches debug;
        if (c.firstOnly) debug.set("DisableExtendedAutoAssignMenuAccelerator", "1");
        std::string caption = c.caption;
        std::set<char> used = c.used;
        autoAssignMenuAccelerator(caption, used);
        EXPECT_EQ(c.result, caption) << c.caption;
    }
    // The set is an output too: the chosen letter is added, so captions that share one set get
    // different letters.
    std::set<char> used;
    std::string caption = "Exit";
    autoAssignMenuAccelerator(caption, used);
    EXPECT_EQ((std::set<char>{'E'}), used);
    EXPECT_EQ("Fish && Chips &&&&", escapeMenuAmpersands("Fish & Chips &&"));
}

TEST(ControlHelpersTest, NumbersFromFieldsWithTheirMessages) {
    const std::string optional = "\n\nThis field is optional.";
    struct Case {
        std::string text;
        bool required;
        std::string units;
        // Success and a number being there are separate answers. An empty optional field succeeds
        // with given false, so a caller must look at given before it uses the value.
        bool ok;
        bool given;
        int32_t value;
        std::string message;
    };
    // Text that is no number gets the short message; a number outside 1 to 60 gets the one naming
    // the range, with the units if there are any. 99999999999999 does not fit an int32_t and must
    // be reported as out of range, not wrap round to some accepted value.
    const Case cases[] = {
        {"", false, "minutes", true, false, 0, ""},
        {"   ", true, "minutes", false, false, 0, "Please enter a valid update interval."},
        {"abc", false, "minutes", false, false, 0, "Please enter a valid update interval."},
        {"  42 minutes", true, "minutes", true, true, 42, ""},
        {"0", false, "minutes", false, false, 0, "Please enter a valid update interval (1-60 minutes)." + optional},
        {"61", true, "", false, false, 0, "Please enter a valid update interval (1-60)."},
        {"99999999999999", true, "", false, false, 0, "Please enter a valid update interval (1-60)."},
        {"-5", true, "", false, false, 0, "Please enter a valid update interval (1-60)."},
    };
    for (const Case& c : cases) {
        gui_test::RecordingSink sink;
        QWidget dialog;
        auto* edit = new QLineEdit(QString::fromStdString(c.text), &dialog);
        setControlId(edit, 1040);
        // Takes the focus before the call, so that finding it on the edit box afterwards proves
        // that the helper moved it there.
        auto* other = new QLineEdit(&dialog);
        dialog.show();
        other->setFocus();
        // The window must become active first, since hasFocus() is false for a widget in an
        // inactive window.
        QApplication::processEvents();
        int32_t value = 0;
        bool given = false;
        EXPECT_EQ(c.ok, getDlgItemNumber(&dialog, c.units, 1040, "update interval", c.required, 1, 60, value, given))
            << c.text;
        EXPECT_EQ(c.given, given) << c.text;
        if (c.ok && c.given) {
            EXPECT_EQ(c.value, value);
        }
        if (c.message.empty()) {
            EXPECT_TRUE(sink.texts.empty()) << c.text;
        } else {
            // Exactly one message for a refused field; the assertion also guards the index on the
            // next line.
            ASSERT_EQ(1u, sink.texts.size()) << c.text;
            EXPECT_EQ(c.message, sink.texts[0]);
            EXPECT_TRUE(edit->hasFocus()) << c.text;
        }
    }
}

TEST(ControlHelpersTest, ArchivePeriodsShowAndReadBack) {
    struct Show {
        int32_t days;
        bool allowDefault;
        QString text;
    };
    // -2 stands for "Always" and -1 for "Default". Where no default is allowed, -1 shows as "4
    // weeks". Whole weeks are shown as weeks, so 7 gives "1 week" but 10 stays "10 days".
    for (const Show& s : {Show{-2, false, "Always"}, Show{10, false, "10 days"}, Show{-1, true, "Default"},
                          Show{-1, false, "4 weeks"}, Show{7, true, "1 week"}}) {
        QComboBox combo;
        combo.setEditable(true);
        setArchivePeriodCombo(&combo, s.days, s.allowDefault);
        EXPECT_EQ(s.text, combo.currentText()) << s.days;
        // Allowing the default adds one entry to the list.
        EXPECT_EQ(s.allowDefault ? 4 : 3, combo.count());
    }
    struct Read {
        QString text;
        bool allowDefault;
        bool ok;
        int32_t days;
    };
    // Words are matched without regard to case, and weeks are turned into days: "3 weeks" is 3 * 7
    // = 21. Zero, hours and unknown words are refused, and so is "Default" where it is not
    // allowed.
    for (const Read& r :
         {Read{"Always", false, true, -2}, Read{"always", false, true, -2}, Read{"10 days", false, true, 10},
          Read{"3 weeks", false, true, 21}, Read{"DEFAULT", true, true, -1}, Read{"Default", false, false, 0},
          Read{"0 days", false, false, 0}, Read{"12 hours", false, false, 0}, Read{"soon", true, false, 0}}) {
        gui_test::RecordingSink sink;
        QComboBox combo;
        combo.setEditable(true);
        combo.setEditText(r.text);
        // A value that no row reads back, so a refused read can be seen to leave the caller's
        // number alone.
        int32_t days = 99;
        EXPECT_EQ(r.ok, getArchivePeriod(&combo, days, r.allowDefault)) << r.text.toStdString();
        if (r.ok) {
            EXPECT_EQ(r.days, days);
            EXPECT_TRUE(sink.texts.empty());
        } else {
            EXPECT_EQ(99, days);
            ASSERT_EQ(1u, sink.texts.size());
            EXPECT_EQ("Please enter how long you want to archive content for.", sink.texts[0]);
        }
    }
}

TEST(ControlHelpersTest, TimeRangesEndingAtMidnightReadBackAsZero) {
    CBCGTimeIntervalsCtrl control;
    tools::TimeIntervals intervals;
    intervals.clear();
    // Times are seconds from midnight: 9:00 is 32400 and 12:30 is 45000.
    intervals.addInterval(9 * 3600, 12 * 3600 + 30 * 60);
    // An end of 0 means midnight. The control needs an end after the start and holds kDay instead,
    // which reading must turn back into 0.
    intervals.addInterval(22 * 3600, 0);
    fillTimeRangesCtrl(control, intervals);
    ASSERT_EQ(2u, control.intervals().size());
    EXPECT_EQ(CBCGTimeIntervalsCtrl::kDay, control.intervals()[1].end);  // shown on the next day
    fillTimeRangesCtrl(control, intervals);                              // refilled, not added to
    tools::TimeIntervals back;
    readTimeRangesCtrl(control, back);
    EXPECT_EQ(intervals.toString(), back.toString());
}

TEST(ControlHelpersTest, SmallStylingHelpers) {
    QWidget dialog;
    auto* edit = new QLineEdit(&dialog);
    auto* button = new QPushButton(&dialog);
    // A line edit is made read-only but stays enabled, so its text can still be selected and
    // copied; a button is really disabled.
    disableControl(edit);
    disableControl(button);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_FALSE(button->isEnabled());

    AppUrlLinkButton mail(nullptr);
    // The subject is percent-encoded for the mailto address, each space becoming %20, while the
    // button shows the bare address.
    setEmailLinkButton("help@example.org", "Rivno 2 question", &mail);
    EXPECT_EQ("mailto:help@example.org?subject=Rivno%202%20question", mail.url());
    EXPECT_EQ(QStringLiteral("help@example.org"), mail.text());
    EXPECT_TRUE(mail.isEnabled());
    // Without an address the button is emptied and disabled, whatever the subject, so nothing of
    // the earlier link remains.
    setEmailLinkButton("", "ignored", &mail);
    EXPECT_EQ("", mail.url());
    EXPECT_TRUE(mail.text().isEmpty());
    EXPECT_FALSE(mail.isEnabled());

    QPushButton all, none;
    setSelectAllNoneButtons(&all, &none);
    EXPECT_EQ(QStringLiteral("Select all"), all.toolTip());
    EXPECT_EQ(QStringLiteral("Select none"), none.toolTip());

    // Only A to Z are lowered; Ä keeps its bytes.
    std::string mixed = "ÄBC-xyZ 1";
    toLowerInPlace(mixed);
    EXPECT_EQ("Äbc-xyz 1", mixed);
    EXPECT_EQ("abc", toLowerCopy("ABC"));

    QWidget window;
    QPixmap image = makeTreeDragImage({{QIcon(), "News"}, {QIcon(), "A much longer folder name"}}, &window);
    ASSERT_FALSE(image.isNull());
    QFontMetrics metrics(window.font());
    EXPECT_GT(image.width(), metrics.horizontalAdvance(QStringLiteral("A much longer folder name")) + 16);
    // One row for each item, as high as the font or the 16 pixel icon, whichever is more, plus 1.
    // With a font height of 14, two rows make 2 * (16 + 1) = 34.
    EXPECT_EQ(2 * (std::max(metrics.height(), 16) + 1), image.height());
    EXPECT_TRUE(makeTreeDragImage({{QIcon(), "x"}}, nullptr).isNull());
}

}  // namespace

#include "tools/channelFolderTree.h"

#include <QTreeWidget>

namespace {

TEST(ControlHelpersTest, ChannelFoldersWithTheirCheckBoxes) {
    tools::ChannelFolderNode whole(tools::ChannelFolderInfo("root", "All"));
    auto* news = whole.appendChild(tools::ChannelFolderInfo("g-news", "News"));
    news->appendChild(tools::ChannelFolderInfo("g-local", "Local"));
    auto* tech = whole.appendChild(tools::ChannelFolderInfo("g-tech", "Tech"));
    // "g-none" names no folder in the tree, so it must be missing from the set read back below.
    std::set<std::string> checked{"g-local", "g-none"};

    QTreeWidget tree;
    fillChannelFoldersTreeCtrl(&tree, &whole, nullptr, QIcon(), &checked, true);
    ASSERT_EQ(2, tree.topLevelItemCount());  // the whole tree's root is not shown
    QTreeWidgetItem* first = tree.topLevelItem(0);
    EXPECT_EQ(QStringLiteral("News"), first->text(0));
    EXPECT_TRUE(first->isExpanded());
    ASSERT_EQ(1, first->childCount());
    EXPECT_EQ(Qt::Checked, first->child(0)->checkState(0));
    // A check mark does not spread to the parent: only "Local" was in the set.
    EXPECT_EQ(Qt::Unchecked, first->checkState(0));
    EXPECT_TRUE(tree.selectedItems().isEmpty());  // scrolled to, not selected

    // Stands for the user's click; reading back must take the state from the items, not from the
    // set used to fill them.
    tree.topLevelItem(1)->setCheckState(0, Qt::Checked);
    std::set<std::string> back;
    getCheckedChannelFolders(&tree, back);
    EXPECT_EQ((std::set<std::string>{"g-local", "g-tech"}), back);

    // A given root is shown itself; a refill starts afresh.
    fillChannelFoldersTreeCtrl(&tree, &whole, tech, QIcon(), nullptr, false);
    ASSERT_EQ(1, tree.topLevelItemCount());
    EXPECT_EQ(QStringLiteral("Tech"), tree.topLevelItem(0)->text(0));
    // Emptied first, so that the check does not depend on whether the helper clears the set
    // itself.
    back.clear();
    getCheckedChannelFolders(&tree, back);
    EXPECT_TRUE(back.empty());
}

}  // namespace
