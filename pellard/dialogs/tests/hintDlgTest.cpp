/*
 * Tests the hint dialog, its table of hints and the options page that turns hints on and off. A
 * hint's state is a boolean key in the settings store, where true means disabled, so the dialog,
 * the static CHintDlg functions and the page all meet in the store that a test installs first.
 * With QtMessageSink in place DoModal shows the real dialog, which a queued lambda inspects and
 * ends; with another sink the hint goes out as a message request and the sink's answer is
 * returned.
 */
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/guiMessagePump.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/dialogs/hintsPropPage.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// The user's configuration of one test, and the program's own sink, under
// which the hint dialog itself shows.
struct HintFixture {
    // Both setters take the address of a member, so the fixture must exist before a hint is asked
    // for and outlive the dialogs of the test.
    HintFixture() {
        frameSettings::setStore(&store);
        uiLib::setMessageSink(&qtSink);
    }
    // Runs before the members are destroyed, so neither global pointer is left aimed at a dead
    // object.
    ~HintFixture() {
        uiLib::setMessageSink(nullptr);
        frameSettings::setStore(nullptr);
    }
    // True means the hint is turned off. A missing key reads as false, so a hint never touched
    // counts as on.
    bool disabledKey(const std::string& name) { return store.getBool(CHintDlg::kSection, name, false); }
    config::IniFileStore store;
    QtMessageSink qtSink;
};

// A snapshot taken while the dialog is open, since its buttons can't be judged once it has closed.
// A 0 in defaultButton or focused means no button had that role.
struct HintDlgShown {
    QString text;
    std::vector<int> visibleButtons;
    std::vector<QString> captions;
    int defaultButton = 0;
    int focused = 0;
};

// What the dialog shows once its buttons are set up; then `act` ends it.
void hintDlgWhenShown(CHintDlg& dialog, HintDlgShown& shown, std::function<void()> act) {
    // The lambda runs after this function has returned, so act is copied into it. The dialog and
    // the snapshot are held by reference and belong to the caller, who is still waiting in DoModal
    // by then.
    gui_test::whenModal([&dialog, &shown, act] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.buttonsReady(); }, 5000));  // set up after init
        shown.text = qobject_cast<QLabel*>(dialog.GetDlgItem(CHintDlg::kTextId))->text();
        // The order of kButtonIds decides the order of both lists, which the tests compare with
        // 221, 222, 223 in rising order.
        for (int id : CHintDlg::kButtonIds) {
            auto* b = qobject_cast<QPushButton*>(dialog.GetDlgItem(id));
            if (b->isVisible()) {
                shown.visibleButtons.push_back(id);
                shown.captions.push_back(b->text());
            }
            if (b->isDefault()) shown.defaultButton = id;
            if (b->hasFocus()) shown.focused = id;
        }
        // The action has to close the dialog, or the caller's DoModal does not return.
        act();
    });
}

QPushButton* hintDlgButton(CHintDlg& dialog, int id) { return qobject_cast<QPushButton*>(dialog.GetDlgItem(id)); }

// Covers five hints with differing sets of buttons: which are visible, their captions, the
// default, and the result of one press.
TEST(HintDlgTest, ButtonSetsCaptionsAndDefaults) {
    HintFixture f;
    struct Case {
        const char* name;
        std::vector<int> buttons;
        std::vector<QString> captions;
        int defaultButton;
        int pressed;
        int result;
    };
    // The ids are places, not meanings: 223 is Cancel in ConfirmExit, the lone OK in
    // ChangeWindowMode and No in ManagingChannels. The default varies too, even between the two
    // sets of Yes, No and Cancel: 221 in one, 222 in the other.
    const Case cases[] = {
        {"ConfirmExit", {222, 223}, {"OK", "Cancel"}, 223, 222, uiLib::IDOK},
        {"ChangeWindowMode", {223}, {"OK"}, 223, 223, uiLib::IDOK},
        {"ManagingChannels", {222, 223}, {"Yes", "No"}, 222, 223, uiLib::IDNO},
        {"GlobalSoundIsDisabled", {221, 222, 223}, {"Yes", "No", "Cancel"}, 221, 221, uiLib::IDYES},
        {"runasSYSTEMtrayapp", {221, 222, 223}, {"Yes", "No", "Cancel"}, 222, 223, uiLib::IDCANCEL},
    };
    for (const Case& c : cases) {
        CHintDlg dialog(c.name);
        HintDlgShown shown;
        hintDlgWhenShown(dialog, shown, [&] { hintDlgButton(dialog, c.pressed)->click(); });
        EXPECT_EQ(c.result, dialog.DoModal()) << c.name;
        EXPECT_EQ(c.buttons, shown.visibleButtons) << c.name;
        EXPECT_EQ(c.captions, shown.captions) << c.name;
        EXPECT_EQ(c.defaultButton, shown.defaultButton) << c.name;
        EXPECT_EQ(c.defaultButton, shown.focused) << c.name;
        EXPECT_EQ("Rivno", dialog.windowTitle().toStdString());
    }
    // Enter gives the default result.
    CHintDlg exit("ConfirmExit");
    HintDlgShown shownexit;
    // OnOK answers for the default button, not with a plain OK. The default of ConfirmExit is 223,
    // Cancel, hence IDCANCEL.
    hintDlgWhenShown(exit, shownexit, [&] { exit.OnOK(); });
    EXPECT_EQ(uiLib::IDCANCEL, exit.DoModal());
}

// The blocks share one store and depend on their order: the first must leave the hint on, or the
// second would have no dialog to click in.
TEST(HintDlgTest, TheCheckBoxTurnsTheHintOffOnlyThroughAButton) {
    HintFixture f;
    {
        // Ticked, then Escape: Cancel, and the hint stays on.
        CHintDlg dialog("ConfirmExit");
        HintDlgShown showndialog;
        hintDlgWhenShown(dialog, showndialog, [&] {
            qobject_cast<QCheckBox*>(dialog.GetDlgItem(CHintDlg::kCheckId))->setChecked(true);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
        EXPECT_TRUE(CHintDlg::isHintEnabled("ConfirmExit"));
    }
    {
        // Ticked, then "Cancel" (button 223 of set B): Cancel, and off.
        CHintDlg dialog("ConfirmExit");
        HintDlgShown showndialog;
        hintDlgWhenShown(dialog, showndialog, [&] {
            qobject_cast<QCheckBox*>(dialog.GetDlgItem(CHintDlg::kCheckId))->setChecked(true);
            hintDlgButton(dialog, 223)->click();
        });
        EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
        EXPECT_FALSE(CHintDlg::isHintEnabled("ConfirmExit"));
        EXPECT_TRUE(f.disabledKey("ConfirmExit"));
    }
    // Off: the fixed answer at once, nothing shown.
    bool shown = false;
    gui_test::whenModal([&] { shown = true; }, 0);
    CHintDlg again("ConfirmExit");
    // The answer of a disabled hint is separate from its default button: ConfirmExit gives IDOK
    // here, while Enter in the open dialog gives IDCANCEL.
    EXPECT_EQ(uiLib::IDOK, again.DoModal());
    QApplication::processEvents();
    EXPECT_FALSE(again.isVisible());
    // A name the table lacks shows nothing and confirms nothing.
    CHintDlg unknown("NoSuchHint");
    EXPECT_EQ(uiLib::IDCANCEL, unknown.DoModal());
}

TEST(HintDlgTest, TextsWithArgumentsParagraphsAndTheShortTextLineBreak) {
    const HintInfo* advanced = CHintDlg::findHint("UsingAdvancedSearchFeatures");
    ASSERT_NE(nullptr, advanced);
    // Long enough (100 characters or more) to start at the top.
    EXPECT_EQ(
        "You are using advanced search features:\n    NEAR, wildcards\nbut haven't enabled them.\n\n"
        "Do you want to turn on advanced search features?",
        CHintDlg::hintText(*advanced, std::string("NEAR, wildcards")));
    // The page's description is made from the same message: the first paragraph alone, line breaks
    // turned into spaces, and "..." where the argument goes. The break and the four spaces of
    // indent give the five spaces before the dots.
    EXPECT_EQ(QStringLiteral("You are using advanced search features:     ... but haven't enabled them."),
              CHintsPropPage::descriptionOf(advanced->messageId));
    // 99 characters start one line down, 100 at the top.
    const HintInfo* exit = CHintDlg::findHint("ConfirmExit");
    // The message has 20 characters, well below 100, so it gets the leading line break.
    EXPECT_EQ("\nDo you want to exit?", CHintDlg::hintText(*exit, std::nullopt));
    const HintInfo* sorted = CHintDlg::findHint("MyChannelsSortedFolders");
    std::string text = CHintDlg::hintText(*sorted, std::nullopt);  // 81 characters
    EXPECT_EQ('\n', text[0]);
    const HintInfo* size = CHintDlg::findHint("SizeToFit");
    EXPECT_NE('\n', CHintDlg::hintText(*size, std::nullopt)[0]);
    // The table has its 43 rows, every message present.
    int rows = 0;
    // The table has no stored length; a row with an empty name ends it, so that row must stay
    // last.
    for (const HintInfo* h = CHintDlg::hintTable(); *h->name; ++h, ++rows)
        EXPECT_FALSE(CHintDlg::hintText(*h, std::nullopt).empty()) << h->name;
    EXPECT_EQ(43, rows);
}

// No HintFixture here, because it would install QtMessageSink. With the recording sink there is no
// dialog to operate: the request is recorded and IDNO, the sink's answer, becomes the result.
TEST(HintDlgTest, UnderAnotherSinkTheHintIsARequestOfItsOwn) {
    config::IniFileStore store;
    frameSettings::setStore(&store);
    gui_test::RecordingSink sink;
    sink.answer = uiLib::IDNO;
    CHintDlg dialog("GlobalSoundIsDisabled");
    EXPECT_EQ(uiLib::IDNO, dialog.DoModal());
    ASSERT_EQ(1u, sink.texts.size());
    // A position of 0 means the message begins with these words; the rest is left open.
    EXPECT_EQ(0u, sink.texts[0].find("You have asked that a sound be played")) << sink.texts[0];
    frameSettings::setStore(nullptr);
}

TEST(HintDlgTest, TheHintsPageListsTurnsOnAndWritesEveryKey) {
    HintFixture f;
    // Must come before OnInitDialog, so that the page finds this hint turned off when it fills the
    // list.
    CHintDlg::disableHint("ArchiveTime");
    CHintsPropPage page;
    page.OnInitDialog();
    QTreeWidget* list = page.list();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(43, list->topLevelItemCount());
    EXPECT_EQ(QStringLiteral("Hint"), list->headerItem()->text(0));
    EXPECT_EQ(QStringLiteral("ConfirmExit"), list->topLevelItem(0)->text(0));
    EXPECT_EQ(QStringLiteral("Do you want to exit?"), list->topLevelItem(0)->text(1));
    EXPECT_EQ(list->topLevelItem(0), list->currentItem());
    // value(0) gives null when nothing matches, which the next line catches.
    QTreeWidgetItem* archive = list->findItems(QStringLiteral("ArchiveTime"), Qt::MatchExactly).value(0);
    ASSERT_NE(nullptr, archive);
    // A tick means the hint is on, the reverse of the stored key, where true means off.
    EXPECT_EQ(Qt::Unchecked, archive->checkState(0));
    // Saved unchanged, every hint still gets its key.
    page.savePage();
    std::vector<std::string> keys;
    f.store.getKeyNames(CHintDlg::kSection, keys);
    // Just one key was written before the save, so 43 shows that the page writes hints that are on
    // as well, with false.
    EXPECT_EQ(43u, keys.size());
    EXPECT_TRUE(f.disabledKey("ArchiveTime"));
    EXPECT_FALSE(f.disabledKey("ConfirmExit"));
    // "Enable all", then one turned off by hand.
    qobject_cast<QPushButton*>(page.GetDlgItem(CHintsPropPage::kEnableAllId))->click();
    // Row 0 is ConfirmExit, as checked above.
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    page.savePage();
    EXPECT_FALSE(f.disabledKey("ArchiveTime"));
    EXPECT_TRUE(f.disabledKey("ConfirmExit"));
    EXPECT_FALSE(CHintDlg::isHintEnabled("ConfirmExit"));
}

TEST(HintDlgTest, Screenshot) {
    HintFixture f;
    // The third argument is the text that goes into the message.
    CHintDlg dialog("UsingAdvancedSearchFeatures", nullptr, std::string("NEAR, wildcards"));
    QImage shot;
    HintDlgShown showndialog;
    hintDlgWhenShown(dialog, showndialog, [&] {
        shot = gui_test::screenshot(&dialog, "hint-dialog");
        dialog.OnOK();
    });
    // OnOK again gives the default button's result, which for this hint is Yes.
    EXPECT_EQ(uiLib::IDYES, dialog.DoModal());
    EXPECT_TRUE(gui_test::looksDrawn(shot));
}

}  // namespace
