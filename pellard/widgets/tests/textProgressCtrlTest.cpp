/*
 * Checks the progress bar by its text, its painted pixels and its replies to Windows-style
 * messages, then off-screen drawing and a progress dialog. Widgets are grabbed into images, and
 * single pixels on either side of a computed edge are compared. The redraw counter and the
 * remembered bar width show when a position change leads to a repaint. The last test feeds a
 * progress report through its conversion into range and position, and takes a screenshot while the
 * dialog is modal.
 */
#include "pellard/dialogs/appDialog.h"
#include "pellard/widgets/appMemDC.h"
#include "pellard/widgets/textProgressCtrl.h"
#include "uiLib/progress.h"
#include "uiLib/resourceTable.h"

#include "pellard/tests/guiTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace uiLib;

// A COLORREF has red in its lowest byte, so 0x0000FF is red, the reverse of the usual RGB
// notation.
constexpr COLORREF kRed = 0x0000FF, kWhite = 0xFFFFFF;

TEST(TextProgressCtrlTest, BarTextAndColours) {
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    bar.setBarColor(kRed);
    bar.setBkColor(kWhite);
    bar.setPos(42);
    EXPECT_EQ(L"42%", bar.shownText());
    // 42 % of 200 pixels is 84, so columns 0 to 83 are filled: 82 is still red and 84 is the first
    // white one.
    QImage image = bar.grab().toImage();
    // The filled part ends at 42 % of the width, whole pixels.
    EXPECT_EQ(QColor(Qt::red).rgb(), image.pixel(2, 1));
    EXPECT_EQ(QColor(Qt::red).rgb(), image.pixel(82, 1));
    EXPECT_EQ(QColor(Qt::white).rgb(), image.pixel(84, 1));
    EXPECT_EQ(QColor(Qt::white).rgb(), image.pixel(198, 18));

    bar.setRange(0, 3);
    bar.setPos(1);
    EXPECT_EQ(L"33%", bar.shownText());
    bar.setRange(0, 100);
    bar.setPos(100);
    bar.setStep(10);
    // stepIt() returns the position from before the step. The step is not held to the range: 100 +
    // 10 gives 110, and the text follows with 110%.
    EXPECT_EQ(100, bar.stepIt());
    EXPECT_EQ(110, bar.getPos());
    EXPECT_EQ(L"110%", bar.shownText());

    bar.setText(L"Saving...");
    EXPECT_EQ(L"Saving...", bar.shownText());
}

TEST(TextProgressCtrlTest, MessagesOfTheCommonControl) {
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    bar.sendMessage(PBM_SETRANGE32, 10, 20);
    PBRANGE range{};
    // A first argument of 1 asks for the low limit and 0 for the high one. The structure receives
    // both, and a null pointer in its place is allowed.
    EXPECT_EQ(10, bar.sendMessage(PBM_GETRANGE, 1, reinterpret_cast<intptr_t>(&range)));
    EXPECT_EQ(20, bar.sendMessage(PBM_GETRANGE, 0, 0));
    EXPECT_EQ(20, range.iHigh);
    // The older range message packs both limits into one argument, 16 bits each, with the high
    // limit in the upper half.
    bar.sendMessage(PBM_SETRANGE, 0, (500 << 16) | 0);
    EXPECT_EQ(500, bar.sendMessage(PBM_GETRANGE, 0, 0));
    // Messages that change a value answer with the earlier one: setting 5 returns 0, adding 3
    // returns 5, and the position is then 8. The step and the colours follow the same rule.
    EXPECT_EQ(0, bar.sendMessage(PBM_SETPOS, 5, 0));
    EXPECT_EQ(5, bar.sendMessage(PBM_DELTAPOS, 3, 0));
    EXPECT_EQ(8, bar.sendMessage(PBM_GETPOS, 0, 0));
    EXPECT_EQ(1, bar.sendMessage(PBM_SETSTEP, 4, 0));
    EXPECT_EQ(CLR_DEFAULT, bar.sendMessage(PBM_SETBARCOLOR, 0, kRed));
    EXPECT_EQ(kRed, bar.sendMessage(PBM_SETBARCOLOR, 0, kWhite));
    EXPECT_EQ(CLR_DEFAULT, bar.sendMessage(TPC_SETTEXTCOLOR, 0, kRed));
    bar.sendMessage(TPC_SHOWTEXT, 0, 0);
    EXPECT_FALSE(bar.getShowText());

    const wchar_t* ten = L"0123456789";
    bar.sendMessage(WM_SETTEXT, 0, reinterpret_cast<intptr_t>(ten));
    wchar_t buffer[5] = {L'x', L'x', L'x', L'x', L'x'};
    // The size counts the terminating null, so a buffer of 5 takes four characters, and the reply
    // is 4. The buffer is filled with "x" beforehand, so the comparison fails if no terminator is
    // written.
    EXPECT_EQ(4, bar.sendMessage(WM_GETTEXT, 5, reinterpret_cast<intptr_t>(buffer)));
    EXPECT_EQ(std::wstring(L"0123"), std::wstring(buffer));
    EXPECT_EQ(0, bar.sendMessage(WM_GETTEXT, 0, reinterpret_cast<intptr_t>(buffer)));
}

TEST(TextProgressCtrlTest, RepaintsOnlyWhenTheBarGrowsAPixel) {
    CTextProgressCtrl bar;
    bar.resize(100, 20);
    bar.setRange(0, 1000);
    bar.setPos(0);
    const int redraws = bar.redrawCount();
    bar.setPos(5);  // half a pixel: no repaint, the text neither
    EXPECT_EQ(redraws, bar.redrawCount());
    // With 1000 units over 100 pixels, one pixel is worth 10 units, so position 20 makes the bar 2
    // pixels wide and causes one more redraw.
    bar.setPos(20);
    EXPECT_EQ(redraws + 1, bar.redrawCount());
    EXPECT_EQ(2, bar.drawnBarWidth());
    bar.resize(50, 20);
    bar.grab();
    // After the size change the remembered width is -1, a value no real bar can have, so the width
    // drawn at the old size is not mistaken for the current one.
    EXPECT_EQ(-1, bar.drawnBarWidth());

    // A vertical bar fills from the bottom.
    CTextProgressCtrl vertical(nullptr, PBS_VERTICAL);
    vertical.resize(20, 100);
    vertical.setBarColor(kRed);
    vertical.setBkColor(kWhite);
    vertical.setPos(25);
    QImage image = vertical.grab().toImage();
    // 25 % of 100 rows is 25, so rows 75 to 99 are red: row 98 lies in the bar and row 10 far
    // above it.
    EXPECT_EQ(QColor(Qt::red).rgb(), image.pixel(10, 98));
    EXPECT_EQ(QColor(Qt::white).rgb(), image.pixel(10, 10));

    // An empty range paints nothing and fails nothing.
    CTextProgressCtrl empty;
    empty.resize(50, 10);
    empty.setRange(5, 5);
    empty.setPos(5);
    empty.grab();
}

TEST(AppMemDCTest, DrawsOffScreenAndCopiesAtTheEnd) {
    QImage target(40, 40, QImage::Format_ARGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    painter.setBackground(Qt::white);
    {
        QRect area(10, 10, 20, 20);
        // The destructor copies the buffer to the target, so this object must end while the
        // painter is still active; hence the inner block before painter.end().
        AppMemDC mem(&painter, &area);
        EXPECT_TRUE(mem.isMemoryMode());
        mem.dc().setPen(Qt::red);
        drawRectOutline(area, &mem.dc());
        EXPECT_EQ(QColor(Qt::black).rgb(), target.pixel(10, 10));  // nothing on the target yet
    }
    painter.end();
    EXPECT_EQ(QColor(Qt::red).rgb(), target.pixel(10, 10));
    // A rectangle at 10 with size 20 covers pixels 10 to 29, so 29 is its last outlined corner and
    // 30 stays black.
    EXPECT_EQ(QColor(Qt::red).rgb(), target.pixel(29, 29));
    EXPECT_EQ(QColor(Qt::white).rgb(), target.pixel(15, 15));  // the background fill
    EXPECT_EQ(QColor(Qt::black).rgb(), target.pixel(30, 30));
    std::ostringstream out;
    out << QPoint(1, 2) << " " << QRect(1, 2, 3, 4);
    // The rectangle prints its far corner as start plus size, 1 + 3 and 2 + 4, which is one more
    // than QRect's own right() and bottom().
    EXPECT_EQ("[1,2] [1,2]:[4,6]", out.str());
}

// The worker-thread dialogs' look: a message, the bar and Cancel.
const RegisterDialog progressDialog{
    DialogTemplate{47301,
                   DS_SETFONT,
                   200,
                   60,
                   "Saving sync data",
                   8,
                   "MS Shell Dlg",
                   {{"STATIC", 1201, "Saving channel files...", 7, 7, 186, 8, WS_CHILD | WS_VISIBLE},
                    {"msctls_progress32", 1202, "", 7, 20, 186, 12, WS_CHILD | WS_VISIBLE},
                    {"BUTTON", kIdCancel, "Cancel", 143, 40, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP}}}};

using gui_test::whenModal;

TEST(TextProgressCtrlTest, ScreenshotOfAProgressDialog) {
    CAppDialog dialog(47301, nullptr);
    QImage image;
    // The callback is set up before DoModal(), which does not return until the dialog ends;
    // EndDialog() inside the callback is what lets the test go on.
    whenModal([&] {
        auto* bar = dynamic_cast<CTextProgressCtrl*>(dialog.GetDlgItem(1202));
        ASSERT_NE(nullptr, bar);
        // The report the save hands over moves the bar as a display reads it.
        CRangeProgress report(200);
        // 84 of 200 is 42 %, whatever range and position the conversion picks for the bar.
        report.setCurrent(84);
        auto state = progressBarStateFor(report);
        ASSERT_TRUE(state);
        bar->setRange(state->low, state->high);
        bar->setPos(state->position);
        EXPECT_EQ(L"42%", bar->shownText());
        image = gui_test::screenshot(&dialog, "progress-dialog");
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    EXPECT_EQ(dialog.size(), image.size());
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

}  // namespace
