// Print setup as a person uses it: File > Print setup opens the page
// set-up, where the person turns the page to landscape; the print dialog
// of a channel window opened afterwards (File > Print...) starts from that
// page. What the person set lasts the run; nothing of it is stored.

#include "pellard/frame/mainFrame.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QDialogButtonBox>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

// Looks the dialog up afresh at each call, so the steps below can use it both to wait for the page
// set-up and to reach the button. The result is null while the modal window is another one or
// none, and also while the button is there but hidden.
QRadioButton* landscapeButton() {
    auto* setup = qobject_cast<QPageSetupDialog*>(driven::modalWindow());
    if (!setup) return nullptr;
    // The label may carry an ampersand for its keyboard shortcut; with it removed, "&Landscape"
    // and "Landscape" compare equal.
    for (QRadioButton* b : setup->findChildren<QRadioButton*>())
        if (b->text().remove(QLatin1Char('&')) == QLatin1String("Landscape") && b->isVisible()) return b;
    return nullptr;
}

QPrintDialog* printDialog() { return qobject_cast<QPrintDialog*>(driven::modalWindow()); }

TEST(PrintSetupAsAPersonUsesIt, TheLandscapePageIsWhereTheNextPrintStarts) {
    // Any request gets the same two-item feed. The items' own addresses point at port 9, not at
    // this server.
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", reading::feed("Alpha", "http://127.0.0.1:9", 2),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    program.addChannel("Alpha.channel", server.url("/alpha.xml"));

    driven::Person person;
    // These calls line the steps up; program.run(person) below plays them. The page is set before
    // the channel window is opened, since the test is about a window opened afterwards.
    person.choosesCommand(CMainFrame::kCmdPrintSetup)
        .waitsFor("the page set-up is open", [] { return landscapeButton() != nullptr; })
        .does("clicks Landscape on its round button",
              [] {
                  QRadioButton* b = landscapeButton();
                  // The click goes half the button's height in from its left edge, onto the round
                  // mark: with a height of 20 that is the point (10, 10). The middle of a button
                  // stretched wide by its layout could lie beyond the label, where a click does
                  // not choose it.
                  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->height() / 2, b->height() / 2));
              })
        .waitsFor("Landscape is chosen", [] { return landscapeButton() && landscapeButton()->isChecked(); })
        .takesScreenshot([] { return driven::modalWindow(); }, "frame", "print-setup")
        .clicksWidget("OK",
                      [] {
                          auto* box = driven::modalWindow()->findChild<QDialogButtonBox*>();
                          return box ? static_cast<QWidget*>(box->button(QDialogButtonBox::Ok)) : nullptr;
                      })
        .waitsFor("the page set-up is closed", [] { return driven::modalWindow() == nullptr; })
        .waitsFor("My Channels lists Alpha",
                  [&] { return driven::rowCentre(reading::myChannels(person.mainWindow()), "Alpha").x() >= 0; });
    reading::doubleClicksRow(
        person, "double-clicks Alpha in My Channels",
        [&]() -> QAbstractItemView* { return reading::myChannels(person.mainWindow()); }, "Alpha");
    person
        .waitsFor("Alpha's window shows its summary page",
                  [&] {
                      // Waits for the first item's text, so that the print command goes to a
                      // window whose page is loaded.
                      CChannelMdiChildWnd* w = reading::channelWindow(person.mainWindow(), "Alpha");
                      return w && driven::pageText(w).find("Alpha item 1") != std::string::npos;
                  })
        .choosesCommand(57607)
        .waitsFor("the print dialog is open on a landscape page",
                  [] {
                      // The orientation is read from the dialog's own printer, which is where the
                      // page chosen earlier has to arrive.
                      QPrintDialog* dialog = printDialog();
                      return dialog && dialog->printer() &&
                             dialog->printer()->pageLayout().orientation() == QPageLayout::Landscape;
                  })
        .does("cancels it", [] { printDialog()->reject(); })
        .waitsFor("the print dialog is closed", [] { return driven::modalWindow() == nullptr; })
        .leaves();

    const int exitCode = program.run(person);
    // Stops here on a failed step, as the checks below would then say little; the message carries
    // the program's log.
    ASSERT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_EQ(exitCode, 0);
    // The channel the person opened is still the profile's.
    EXPECT_NE(program.home().read("cfg/rivno/Channels/Alpha.channel").find("alpha.xml"), std::string::npos);
    EXPECT_EQ(program.log().find("but nothing runs it"), std::string::npos);

    // The next start shows the channel where it was.
    const std::string tree = "My Channels\n  Alpha\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
