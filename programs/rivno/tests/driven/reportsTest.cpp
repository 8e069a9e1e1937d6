// A channel report as a person makes one: on a profile whose folder "News"
// holds two loopback channels, the person opens the folder's context menu
// in My Channels, chooses "New channel report", goes through the wizard's
// six pages with what they propose (the folder as the source, the report
// shown in the program), Finish, and says yes to running it now; the
// progress dialog runs the report and the program's browser window shows
// it, with the items of both channels of the folder, and the tasks pane
// lists the new report.

#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/appTasksPane.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;
using driven_support::Mouse;

// The same id ties three places together: the folder's node in the prepared profile, the
// ChannelFolder-1 entry of both channel files, and the stored report section read at the end.
const std::string kFolderGuid = "{9A1F0C3E-0000-4000-8000-00000000F001}";

// The page of the wizard now shown: the visible page made from the
// template.
bool showsPage(int templateId) {
    // With no modal window, or with one that is not a property sheet, the answer is a plain false,
    // so a waiting step just asks again.
    QWidget* sheet = driven::modalWindow();
    if (!sheet || !dynamic_cast<CAppPropertySheet*>(sheet)) return false;
    // The page is looked up by object name, "dlg_435" for template 435. Being found is not enough,
    // because a page that exists but is hidden must not count as the current one.
    for (QWidget* page : sheet->findChildren<QWidget*>(QStringLiteral("dlg_%1").arg(templateId)))
        if (page->isVisible()) return true;
    return false;
}

// Finds the window by three signs together: it is visible, its title contains "News" and it holds
// at least one page view. The title alone could also match a widget that shows no page. Null means
// not there yet, or no frame.
QWidget* browserWindowShowing(QMainWindow* frame) {
    if (!frame) return nullptr;
    for (QWidget* widget : frame->findChildren<QWidget*>())
        if (widget->isVisible() && widget->windowTitle().contains(QStringLiteral("News")) &&
            !driven::pageViews(widget).empty())
            return widget;
    return nullptr;
}

// The steps are first strung together on the person and run only inside program.run, so the
// lambdas see the values the variables have by then.
TEST(MakingAChannelReportAsAPerson, RunsTheWizardFromMyChannelsAndShowsTheReport) {
    Server server([](const Server::Request& request) {
        // The feed is named after the requested file: for "/Alpha.xml" the dot is at 6, so 5
        // characters from position 1 give "Alpha". Its two items are the "Alpha item 1" and "Alpha
        // item 2" awaited later.
        const std::string name = request.target.substr(1, request.target.find('.') - 1);
        return Server::reply(200, "OK", driven::feedTitled(name, 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // The profile and the channel files must be in place before program.run, since the first step
    // already waits for their rows.
    program.prepareProfile("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kFolderGuid + ":News\n");
    for (const char* name : {"Alpha", "Beta"})
        program.home().write(std::string("cfg/rivno/Channels/") + name + ".channel",
                             "[Config]\nRssChannelUrl=" + server.url(std::string("/") + name + ".xml") +
                                 "\n[Settings]\nChannelFolder-1=" + kFolderGuid + "\n");

    driven::Person person;
    // These are captured by reference and carry results from one step to later ones, so they have
    // to outlive program.run.
    QMainWindow* shown = nullptr;
    CControlCenterMyChannelsWnd* tree = nullptr;
    std::string text;
    person
        .waitsFor("the main window shows My Channels with the folder and its channels",
                  [&] {
                      shown = person.mainWindow();
                      tree = shown ? driven_support::myChannels(shown) : nullptr;
                      if (!tree || !shown->isVisible()) return false;
                      // Alpha and Beta lie beneath News, so the tree is opened before their rows
                      // are looked for; a negative x counts as a row not there yet.
                      tree->expandAll();
                      for (const char* name : {"News", "Alpha", "Beta"})
                          if (driven::rowCentre(tree, QString::fromLatin1(name)).x() < 0) return false;
                      return true;
                  })
        .takesScreenshot([&] { return shown; }, "reports", "my-channels-with-the-folder")
        .does("clicks the folder",
              [&] {
                  const QPoint at = driven::rowCentre(tree, "News");
                  Mouse::press(tree->viewport(), at);
                  Mouse::release(tree->viewport(), at);
              })
        .does("opens the folder's context menu",
              [&] { Mouse::rightClick(tree->viewport(), driven::rowCentre(tree, "News")); })
        .waitsFor("the context menu offers New channel report and it is chosen",
                  [&] { return driven_support::clickMenuCommand(CControlCenterMyChannelsWnd::kCmdNewChannelReport); })
        .waitsFor("the wizard shows its first page", [] { return showsPage(435); })
        .takesScreenshot([] { return driven::modalWindow(); }, "reports", "wizard-1-name");

    // Template ids in the order Next brings them up, which is not numeric order: 436 comes last.
    // Page 435 has been awaited already, and names must keep one entry for each id here.
    const int pages[] = {437, 438, 439, 440, 436};
    const char* names[] = {"wizard-2-data-source", "wizard-3-template", "wizard-4-output", "wizard-5-automatic-run",
                           "wizard-6-summary"};
    for (size_t i = 0; i < std::size(pages); ++i) {
        // Captured by value in the step below, which runs after this loop is over; a reference
        // would then dangle.
        const int page = pages[i];
        person
            .clicks(
                "Next", [] { return driven::modalWindow(); }, kIdWizNext)
            .waitsFor("the wizard shows page " + std::to_string(page), [page] { return showsPage(page); })
            .takesScreenshot([] { return driven::modalWindow(); }, "reports", names[i]);
    }
    person
        .clicks(
            "Finish", [] { return driven::modalWindow(); }, kIdWizFinish)
        .waitsFor("the program asks whether to run the new report now",
                  [] { return qobject_cast<QMessageBox*>(driven::modalWindow()) != nullptr; })
        .takesScreenshot([] { return driven::modalWindow(); }, "reports", "run-it-now")
        .clicksWidget("OK",
                      [] {
                          auto* box = qobject_cast<QMessageBox*>(driven::modalWindow());
                          return box ? static_cast<QWidget*>(box->button(QMessageBox::Ok)) : nullptr;
                      })
        .waitsFor("the report is shown in the program's browser window with the folder's items",
                  [&] {
                      // Looked up afresh on each try, as the window may appear, or get its title,
                      // only after some tries.
                      QWidget* window = browserWindowShowing(shown);
                      if (!window) return false;
                      // Kept outside the lambda so that the failure message can print the page as
                      // last read.
                      text = driven::pageText(window);
                      for (const char* item : {"Alpha item 1", "Alpha item 2", "Beta item 1", "Beta item 2"})
                          if (text.find(item) == std::string::npos) return false;
                      return true;
                  })
        .takesScreenshot([&] { return shown; }, "reports", "report-shown")
        .waitsFor("the tasks pane lists the new report among the channel reports",
                  [] {
                      CAppTasksPane* tasks = CAppTasksPane::instance();
                      if (!tasks) return false;
                      for (QToolButton* task : tasks->tasks(tasks->group("Channel reports")))
                          if (task->text() == QStringLiteral("News")) return true;
                      return false;
                  })
        .leaves();

    const int exitCode = program.run(person);
    // Stops the test here, because the stored settings mean little if a step failed.
    ASSERT_FALSE(person.failed()) << person.failure() << "\npage: " << text << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // The report is kept among the configured ones, named after the folder
    // and drawing on it.
    const std::string config = program.home().read("cfg/rivno/config.ini");
    const size_t report = config.find("[Channel Report Config ");
    // Has to be fatal: with npos as the start, the substr below would throw.
    ASSERT_NE(report, std::string::npos) << config;
    // Cuts out this one section, so the checks cannot be met by text elsewhere in the file. With
    // the heading at 100 and the next "\n[" at 180, it takes 80 characters; if no section follows,
    // the count is huge and substr runs to the end.
    const std::string section = config.substr(report, config.find("\n[", report + 1) - report);
    EXPECT_NE(section.find("ReportName=News"), std::string::npos) << section;
    EXPECT_NE(section.find(kFolderGuid), std::string::npos) << section;
    EXPECT_NE(section.find("DataSource=2"), std::string::npos) << section;
}

}  // namespace
