// A dialog that shows itself while it initialises (a wizard shows its
// frame to lay out its pages) is still modal for its whole run: the window
// behind it takes no click while it runs, neither at first nor after a
// mini dialog has dropped down from one of its buttons and closed again;
// once it has ended, the window behind takes clicks again.

#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/dialogs/genericDisplayOptionsMiniDlg.h"
#include "uiLib/resourceTable.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace uiLib;
using gui_test::whenModal;

constexpr int32_t kDialogId = 48711, kPageId = 48712, kDrop = 1001;

const RegisterDialog dialogWithAButton{DialogTemplate{
    kDialogId,
    DS_SETFONT,
    160,
    60,
    "Shows itself",
    8,
    "MS Shell Dlg",
    {{"BUTTON", kDrop, "Options", 7, 7, 60, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP}}}};
const RegisterDialog pageWithAButton{DialogTemplate{
    kPageId,
    DS_SETFONT,
    160,
    60,
    "Page",
    8,
    "MS Shell Dlg",
    {{"BUTTON", kDrop, "Options", 7, 7, 60, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP}}}};

struct ShowsItself : CAppDialog {
    ShowsItself() : CAppDialog(kDialogId, nullptr) {}
    bool OnInitDialog() override {
        CAppDialog::OnInitDialog();
        show();
        return true;
    }
};

struct Page : CAppPropertyPage {
    Page() : CAppPropertyPage(kPageId) {}
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
};

struct SheetShowsItself : CAppPropertySheet {
    explicit SheetShowsItself(Page& page) : CAppPropertySheet("Shows itself", nullptr, 0, true) { AddPage(&page); }
    bool saveChanges() override { return true; }
    bool OnInitDialog() override {
        CAppPropertySheet::OnInitDialog();
        show();
        return true;
    }
};

// One kind of dialog: its run, the dialog itself, its button that drops
// the mini dialog down, and its end.
struct Kind {
    const char* name;
    std::function<int()> run;
    std::function<QWidget*()> window;
    std::function<QWidget*()> dropButton;
    std::function<void()> end;
};

// A click as the window system brings it, through the button's window
// (modality blocks only such a click).
void clickThroughItsWindow(QPushButton& button) {
    QWindow* window = button.window()->windowHandle();
    ASSERT_TRUE(window);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      window->mapFromGlobal(button.mapToGlobal(button.rect().center())));
}

}  // namespace

TEST(ModalRunTest, ADialogThatShowsItselfWhileItInitialisesBlocksTheWindowBehindItsWholeRun) {
    ShowsItself dialog;
    Page page;  // outlives its sheet
    SheetShowsItself sheet(page);
    const Kind kinds[] = {
        {"a dialog", [&] { return dialog.DoModal(); }, [&]() -> QWidget* { return &dialog; },
         [&] { return dialog.GetDlgItem(kDrop); }, [&] { dialog.EndDialog(IDCANCEL); }},
        {"a wizard", [&] { return sheet.DoModal(); }, [&]() -> QWidget* { return &sheet; },
         [&] { return page.GetDlgItem(kDrop); }, [&] { sheet.done(2); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QWidget behind;
        auto* button = new QPushButton(QStringLiteral("Delete"), &behind);
        button->setGeometry(10, 10, 100, 30);
        behind.setGeometry(600, 400, 200, 80);
        behind.show();
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        QWidget *modalAtFirst = nullptr, *modalAfterThePanel = nullptr;
        int clicksAtFirst = -1, clicksAfterThePanel = -1;
        whenModal([&] {
            modalAtFirst = QApplication::activeModalWidget();
            clickThroughItsWindow(*button);
            clicksAtFirst = clicks;
            CGenericDisplayOptionsMiniDlg panel("DejaVu Sans", 11, true, Qt::black, Qt::white, kind.window());
            whenModal([&] { panel.OnCancel(); });
            panel.popupBelow(kind.dropButton(), 4);
            modalAfterThePanel = QApplication::activeModalWidget();
            clickThroughItsWindow(*button);
            clicksAfterThePanel = clicks;
            kind.end();
        });
        kind.run();
        EXPECT_EQ(kind.window(), modalAtFirst);
        EXPECT_EQ(0, clicksAtFirst);
        EXPECT_EQ(kind.window(), modalAfterThePanel);
        EXPECT_EQ(0, clicksAfterThePanel);
        // Ended, it blocks nothing any more, and is modal no longer.
        EXPECT_EQ(nullptr, QApplication::activeModalWidget());
        EXPECT_FALSE(kind.window()->testAttribute(Qt::WA_ShowModal));
        clickThroughItsWindow(*button);
        EXPECT_EQ(1, clicks);
    }
}
