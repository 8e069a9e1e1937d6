/*
 * Opens a property sheet of three small pages and presses its real buttons, to pin down which
 * pages get validated and saved, what keeps the sheet open, and where its buttons stand. DoModal
 * blocks, so a test first hands a lambda to whenModal; the lambda runs inside the modal loop, must
 * end by closing the sheet, and leaves what it saw in locals that are checked after DoModal
 * returns. Pages and sheet count their calls, and both write into one shared Model, so a test can
 * tell a page's save from the sheet's own.
 */
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/resourceTable.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace uiLib;
using gui_test::whenModal;

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// The pages differ in id and caption alone. Edit 1001 is the one DoDataExchange binds to
// Page::text and the one the tests reach through GetDlgItem(1001), so the number must stay the
// same in all those places.
DialogTemplate pageTemplate(int32_t id, const char* caption) {
    return DialogTemplate{id,
                          DS_SETFONT,
                          200,
                          90,
                          caption,
                          8,
                          "MS Shell Dlg",
                          {{"STATIC", 100, "Value:", 7, 9, 40, 8, kChild},
                           {"EDIT", 1001, "", 50, 7, 140, 14, kChild | WS_BORDER | WS_TABSTOP}}};
}
// A Page names its template by id alone, so these objects stand at namespace scope, built before a
// test constructs a page with 47101 to 47103.
const RegisterDialog page1{pageTemplate(47101, "General")};
const RegisterDialog page2{pageTemplate(47102, "Updates")};
const RegisterDialog page3{pageTemplate(47103, "Archive")};

// The model the pages save into.
struct Model {
    // One slot for each page, addressed by Page::index, so index must stay within 0 to 2.
    std::string values[3];
    // Counts calls of the sheet's saveChanges, not of the pages' savePage.
    int saves = 0;
};

// Refuses the text "bad", throws on demand, and otherwise accepts. The counters tell whether the
// sheet asked this page at all.
struct Page : CAppPropertyPage {
    Page(int32_t id, int index, Model& model) : CAppPropertyPage(id), index(index), model(model) {}
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    void DoDataExchange(CDataExchange& dx) override { DDX_Text(dx, 1001, text); }
    bool validatePage() override {
        // Counted before the throw and the refusal, so failed attempts are included.
        ++validations;
        if (throwInValidate) throw std::runtime_error("broken");
        if (text == "bad") {
            // The refusing page picks the control to focus; the test of the invalid page looks for
            // exactly this edit in the sheet's focusWidget().
            GetDlgItem(1001)->setFocus();
            return false;
        }
        return true;
    }
    bool savePage() override {
        ++saves;
        model.values[index] = text;
        return true;
    }
    int index;
    Model& model;
    std::string text = "ok";
    int validations = 0;
    int saves = 0;
    bool throwInValidate = false;
};

struct Sheet : CAppPropertySheet {
    Sheet(Model& model, bool wizard = false) : CAppPropertySheet("Options", nullptr, 0, wizard), model(model) {}
    bool saveChanges() override {
        // Counted before the throw, so a save that fails still adds one.
        ++model.saves;
        if (throwInSave) throw std::runtime_error("disk full");
        return true;
    }
    Model& model;
    bool throwInSave = false;
};

// The order of members matters: the pages and the sheet keep references to model, so it comes
// first, and the sheet comes last, so it is destroyed before the pages whose addresses it was
// given.
struct ThreePages {
    Model model;
    Page a{47101, 0, model}, b{47102, 1, model}, c{47103, 2, model};
    Sheet sheet{model};
    ThreePages() {
        sheet.AddPage(&a);
        sheet.AddPage(&b);
        sheet.AddPage(&c);
    }
    void press(int32_t id) { sheet.button(id)->click(); }
};

// The sheet opens on page a and OK is pressed without visiting the others, so b and c must be
// neither validated nor in the way of the save.
TEST(AppPropertySheetTest, OnlyShownPagesAreAsked) {
    ThreePages t;
    bool inside = false;
    whenModal([&] {
        inside = CAppPropertySheet::isAnySheetActive();
        t.press(kIdOk);
    });
    // Queuing the lambda does not count as an active sheet; the flag turns true inside DoModal and
    // false again once it returns.
    EXPECT_FALSE(CAppPropertySheet::isAnySheetActive());
    EXPECT_EQ(IDOK, t.sheet.DoModal());
    EXPECT_TRUE(inside);
    EXPECT_FALSE(CAppPropertySheet::isAnySheetActive());
    EXPECT_EQ(1, t.a.saves);
    EXPECT_EQ(0, t.b.validations + t.c.validations);
    EXPECT_EQ(1, t.model.saves);
}

TEST(AppPropertySheetTest, InvalidPageIsSelectedFocusedAndNothingSaved) {
    ThreePages t;
    QWidget* focused = nullptr;
    int activeAfterFirstOk = -1;
    int savesAfterFirstOk = -1;
    whenModal([&] {
        // Visiting pages 1 and 2 makes them take part in the OK. Going back to 0 first means that
        // an active index of 1 afterwards can come only from the refusal.
        t.sheet.SetActivePage(1);
        t.sheet.SetActivePage(2);
        t.sheet.SetActivePage(0);
        t.b.text = "bad";
        setWindowText(t.b.GetDlgItem(1001), "bad");
        t.press(kIdOk);
        activeAfterFirstOk = t.sheet.GetActiveIndex();
        focused = t.sheet.focusWidget();
        savesAfterFirstOk = t.model.saves;
        // Only the control is changed here. Page b's member still holds "bad", so the second OK
        // succeeds only if the sheet exchanges data before it validates.
        setWindowText(t.b.GetDlgItem(1001), "fixed");
        t.press(kIdOk);
    });
    EXPECT_EQ(IDOK, t.sheet.DoModal());
    EXPECT_EQ(1, activeAfterFirstOk);
    EXPECT_EQ(t.b.GetDlgItem(1001), focused);
    EXPECT_EQ(0, savesAfterFirstOk);
    // The second pass: every page saved once, then the sheet once.
    EXPECT_EQ(2, t.a.saves);  // the first pass got past page 1 before page 2 refused
    // Page b refused before its save and c was not reached in the first pass, so both counts come
    // from the second.
    EXPECT_EQ(1, t.b.saves);
    EXPECT_EQ(1, t.c.saves);
    EXPECT_EQ(1, t.model.saves);
    EXPECT_EQ("fixed", t.model.values[1]);
}

// An exception from the sheet's save or from a page's validation must become a message, with the
// sheet left open for another try.
TEST(AppPropertySheetTest, FailuresAreShownAndTheSheetStaysOpen) {
    gui_test::RecordingSink sink;
    ThreePages t;
    t.sheet.throwInSave = true;
    bool openAfterSaveFailure = false, openAfterValidateFailure = false;
    whenModal([&] {
        t.press(kIdOk);
        openAfterSaveFailure = t.sheet.isVisible();
        t.sheet.throwInSave = false;
        t.a.throwInValidate = true;
        // The throw comes from page a's validation, so this press never reaches saveChanges.
        t.press(kIdApplyNow);
        openAfterValidateFailure = t.sheet.isVisible();
        t.a.throwInValidate = false;
        t.press(kIdApplyNow);  // Apply saves and stays open
        t.press(uiLib::kIdCancel);
    });
    // The last press was Cancel, so that is the result even though an Apply had succeeded before
    // it.
    EXPECT_EQ(IDCANCEL, t.sheet.DoModal());
    EXPECT_TRUE(openAfterSaveFailure);
    EXPECT_TRUE(openAfterValidateFailure);
    ASSERT_EQ(2u, sink.texts.size());
    EXPECT_EQ("Can't save the changes.\n\ndisk full", sink.texts[0]);
    EXPECT_EQ("Can't validate the page.\n\nbroken", sink.texts[1]);
    // Three presses, two counted saves: OK counts one and then throws, the first Apply stops at
    // validation, the second Apply counts the other.
    EXPECT_EQ(2, t.model.saves);
}

// An inner sheet runs inside the outer one's modal loop. Closing the inner must leave the flag
// true because the outer is still open, and the debug switch must then force it to false.
TEST(AppPropertySheetTest, NestedSheetsAndTheSwitch) {
    gui_test::DebugSwitches debug;
    ThreePages outer, inner;
    std::vector<bool> seen;
    whenModal([&] {
        whenModal([&] {
            seen.push_back(CAppPropertySheet::isAnySheetActive());
            inner.press(uiLib::kIdCancel);
        });
        // Blocks until the inner lambda has pressed Cancel, so the next value is taken with just
        // the outer sheet open.
        inner.sheet.DoModal();
        seen.push_back(CAppPropertySheet::isAnySheetActive());
        debug.set("DisableAppPropertySheetActiveCheck", "1");
        seen.push_back(CAppPropertySheet::isAnySheetActive());
        outer.press(uiLib::kIdCancel);
    });
    outer.sheet.DoModal();
    EXPECT_EQ((std::vector<bool>{true, true, false}), seen);
}

TEST(AppPropertySheetTest, ButtonLayout) {
    ThreePages t;
    t.sheet.setHelpButtonShown(true);
    QImage image;
    std::map<int32_t, QRect> at;
    whenModal([&] {
        for (int32_t id : {kIdOk, uiLib::kIdCancel, kIdApplyNow, uiLib::kIdHelpButton})
            at[id] = t.sheet.button(id)->geometry();
        image = gui_test::screenshot(&t.sheet, "sheet-options");
        t.sheet.button(kIdApplyNow)->hide();
        t.sheet.layoutButtons();
        // Key -1 is no button's id; it holds Cancel's second position beside the first, for
        // comparison.
        at[-1] = t.sheet.button(uiLib::kIdCancel)->geometry();
        t.press(uiLib::kIdCancel);
    });
    t.sheet.DoModal();
    const int w = t.sheet.width();
    // The row is laid out from the right edge, with 5 pixels after each button. In a sheet 400
    // wide with buttons of 75, Apply starts at 320, Cancel at 240 and OK at 160.
    EXPECT_EQ(w - 5 - at[kIdApplyNow].width(), at[kIdApplyNow].x());
    EXPECT_EQ(at[kIdApplyNow].x() - 5 - at[uiLib::kIdCancel].width(), at[uiLib::kIdCancel].x());
    EXPECT_EQ(at[uiLib::kIdCancel].x() - 5 - at[kIdOk].width(), at[kIdOk].x());
    EXPECT_EQ(8, at[uiLib::kIdHelpButton].x());
    EXPECT_EQ(at[uiLib::kIdHelpButton].width(), at[uiLib::kIdHelpButton].height());
    EXPECT_EQ(w - 5 - at[-1].width(), at[-1].x());  // a hidden Apply takes no room
    EXPECT_TRUE(gui_test::looksDrawn(image));

    Model model;
    Page p{47101, 0, model};
    Sheet wizard(model, true);
    wizard.AddPage(&p);
    whenModal([&] {
        at.clear();
        for (int32_t id : {uiLib::kIdCancel, kIdWizNext, kIdWizFinish, kIdWizBack})
            at[id] = wizard.button(id)->geometry();
        wizard.button(uiLib::kIdCancel)->click();
    });
    wizard.DoModal();
    // Help was not switched on for this sheet, so the button does not exist, whereas the sheet
    // above had called setHelpButtonShown(true).
    EXPECT_EQ(nullptr, wizard.button(uiLib::kIdHelpButton));
    EXPECT_EQ(wizard.width() - 5 - at[uiLib::kIdCancel].width(), at[uiLib::kIdCancel].x());
    // From left to right a wizard shows Back, Finish, Next, Cancel; Next and Finish have places of
    // their own rather than sharing one.
    EXPECT_LT(at[kIdWizNext].x(), at[uiLib::kIdCancel].x());
    EXPECT_LT(at[kIdWizFinish].x(), at[kIdWizNext].x());
    EXPECT_LT(at[kIdWizBack].x(), at[kIdWizFinish].x());
}

}  // namespace
