// Mini dialogs stay whole on their button's screen: opened from a button in
// any corner, in any placement mode, the dialog's frame lies inside the
// screen's available area (below or right of a button near the bottom or
// the right edge, it opens above or left of it instead). Before, the
// report's e-mail panels, the mail server panel, its test prompt and the
// test's result opened below and right of their buttons with their OK and
// Cancel off the screen.

#include "config/iniFileStore.h"
#include "options/globalOptions.h"
#include "pellard/common/smtpServerConfigMiniDlg.h"
#include "pellard/common/smtpServerConfigTestMiniDlg.h"
#include "pellard/dialogs/htmlViewerMiniDlg.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/wizards/emailDestinationDialogs.h"
#include "shared/channelReportConfig.h"
#include "tools/emailSettings.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

TEST(MiniDialogPlacement, FitsTheDialogInsideTheAvailableArea) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize size(300, 200);
    struct Case {
        const char* what;
        QRect owner;
        int mode;
        QPoint expected;
    };
    const Case cases[] = {
        {"room below: as placed", {100, 100, 80, 24}, 4, {100, 124}},
        {"below, at the bottom: above the button", {100, 960, 80, 24}, 4, {100, 960 - 200}},
        {"below right-aligned, at the bottom: above", {1400, 960, 80, 24}, 3, {1480 - 300, 760}},
        {"below, at the right edge: pushed left", {1560, 100, 40, 24}, 4, {1300, 124}},
        {"right, at the right edge: left of the button", {1500, 100, 80, 24}, 1, {1200, 100}},
        {"right bottom-aligned, at the right edge: left", {1500, 500, 80, 24}, 2, {1200, 524 - 200}},
        {"right, at the bottom: pushed up", {100, 960, 80, 24}, 1, {180, 800}},
        {"right, bottom-aligned, at the top: pushed down", {100, 0, 80, 24}, 2, {180, 0}},
        {"right-aligned below, at the left edge: pushed right", {0, 100, 80, 24}, 3, {0, 124}},
        {"bottom right corner: above and left", {1520, 976, 80, 24}, 1, {1220, 800}},
    };
    for (const Case& c : cases) {
        const QPoint at = CMiniDialog::fitOnScreen(CMiniDialog::placementPoint(c.owner, size, c.mode, {}), size,
                                                   c.owner, c.mode, screen);
        EXPECT_EQ(c.expected, at) << c.what;
        EXPECT_TRUE(screen.contains(QRect(at, size))) << c.what;
    }
    // A dialog taller than the screen keeps its top on it.
    EXPECT_EQ(QPoint(100, 0), CMiniDialog::fitOnScreen({100, 124}, {300, 1200}, {100, 100, 80, 24}, 4, screen));
}

// The real panels, each from a button at each corner of the screen, in
// every mode their owners use.
TEST(MiniDialogPlacement, EveryPanelOpensWholeOnTheScreenFromEachCorner) {
    config::IniFileStore store;
    frameSettings::setStore(&store);
    store.setBool(frameSettings::kSection, "DisableAllAnimation", true);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();

    shared::ChannelReportConfig report;
    const tools::SmtpServerConfig smtp;
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<CMiniDialog>(QWidget* parent, QWidget* button, MiniDialogSize* size)> make;
    };
    const Kind kinds[] = {
        {"report e-mail",
         [&](QWidget* parent, QWidget*, MiniDialogSize* size) {
             return std::make_unique<CEmailChannelReportMiniDlg>(report, parent, size);
         }},
        {"e-mail addresses",
         [](QWidget* parent, QWidget*, MiniDialogSize* size) {
             return std::make_unique<CEmailAddressesMiniDlg>(std::vector<std::string>{"a@example.test"}, parent, size,
                                                             0);
         }},
        {"mail server",
         [](QWidget* parent, QWidget*, MiniDialogSize*) {
             return std::make_unique<CSmtpServerConfigMiniDlg>(options::GlobalOptions::instance(), parent);
         }},
        {"test address",
         [&](QWidget* parent, QWidget* button, MiniDialogSize*) {
             return std::make_unique<CSmtpServerConfigTestMiniDlg>(parent, smtp, button);
         }},
        {"test result",
         [](QWidget* parent, QWidget*, MiniDialogSize* size) {
             return std::make_unique<CHtmlViewerMiniDlg>(
                 "<p>The test message could not be sent.</p><pre>Couldn't connect to server</pre>", parent, size, true,
                 0);
         }},
    };
    QWidget host(nullptr, Qt::FramelessWindowHint);
    host.setGeometry(available);
    auto* button = new QPushButton(QStringLiteral("&Test"), &host);
    button->resize(80, 24);
    host.show();
    const QPoint corners[] = {{0, 0},
                              {available.width() - 80, 0},
                              {0, available.height() - 24},
                              {available.width() - 80, available.height() - 24}};
    for (const Kind& kind : kinds)
        for (const QPoint& corner : corners)
            for (int mode : {1, 2, 3, 4}) {
                button->move(corner);
                MiniDialogSize size;
                std::unique_ptr<CMiniDialog> dialog = kind.make(&host, button, &size);
                QRect shown;
                gui_test::whenModal([&] {
                    shown = dialog->frameGeometry();
                    dialog->EndDialog(uiLib::IDCANCEL);
                });
                dialog->popupBelow(button, mode);
                EXPECT_FALSE(shown.isEmpty()) << kind.name;
                EXPECT_TRUE(available.contains(shown))
                    << kind.name << " from " << corner.x() << "," << corner.y() << " mode " << mode << ": "
                    << text(shown) << " on " << text(available);
            }
    frameSettings::setStore(nullptr);
}

}  // namespace
