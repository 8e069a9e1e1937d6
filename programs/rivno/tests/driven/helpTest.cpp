// Help as a person asks for it: the Help button of a dialog opened from the
// menu, F1 in it, the Help button of the channel properties sheet on two
// of its pages, F1 in the General page's blackout times panel, Help in the
// Advanced page's template settings panel and F1 in Organize workpads each
// open, in the desktop's browser (a stand-in opener on this test's PATH that
// keeps the address), the page of the window they were pressed in, which
// names that window. Help > FAQ, with no address set, says where one is
// set; Help > Forums opens the user's own forum in a window of the program. Every window shipped with a Help button has its page,
// and so has every help context a caller gives a panel or dialog.

#include "pellard/channelTree/findChannelDlg.h"
#include "pellard/common/channelDetailsPropPage.h"
#include "pellard/common/templateSettingsMiniDlg.h"
#include "pellard/common/timeIntervalsMiniDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/options/advancedOptionsPropPage.h"
#include "pellard/options/generalOptionsPropPage.h"
#include "pellard/panes/organizeWorkpadsDlg.h"
#include "pellard/sheets/channelErrorsPropPage.h"
#include "pellard/sheets/channelPropSheet.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/sheetsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/profileTestSupport.h"
#include "testing/tempDir.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

std::filesystem::path helpFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "Resources" / "Help";
}

// The text of the page's first heading, without its tags.
std::string headingOf(const std::string& page) {
    const size_t open = page.find("<h1>"), close = page.find("</h1>");
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                    : page.substr(open + 4, close - open - 4);
}

// A dialog's caption as its page names it: without the access-key
// ampersand and a trailing ellipsis.
std::string plainCaption(std::string caption) {
    for (size_t at; (at = caption.find('&')) != std::string::npos;) caption.erase(at, 1);
    while (!caption.empty() && (caption.back() == '.' || caption.back() == ' ')) caption.pop_back();
    return caption;
}

// Every template of the program that holds a Help button gets the page
// named after its id, and the channel sheet's pages and the time-interval
// panel's uses the pages named after their help ids; each page's heading
// names the window.
TEST(HelpPagesAsShipped, EveryWindowWithAHelpButtonHasAPageThatNamesIt) {
    std::map<uint32_t, std::string> windows;  // help id -> caption
    for (int32_t id = 1; id < 0x10000; ++id) {
        const uiLib::DialogTemplate* tmpl = uiLib::ResourceTable::instance().findDialog(id, false);
        if (!tmpl) continue;
        for (const uiLib::ControlTemplate& control : tmpl->controls)
            if (control.id == uiLib::kIdHelpCommand) windows[static_cast<uint32_t>(id)] = tmpl->caption;
    }
    ASSERT_GT(windows.size(), 10u) << "the program's templates are not registered";
    const std::pair<int32_t, int32_t> sheetPages[] = {
        {CChannelPropSheet::kConfigContext, 200},  {CChannelPropSheet::kDetailsContext, 218},
        {CChannelPropSheet::kParamsContext, 254},  {CChannelPropSheet::kAdvancedContext, 345},
        {0x20000 + CChannelErrorsPropPage::kTemplateId, 229}};
    for (const auto& [context, page] : sheetPages) {
        const uiLib::DialogTemplate* tmpl = uiLib::ResourceTable::instance().findDialog(page, false);
        windows[static_cast<uint32_t>(context - 0x20000)] = tmpl ? tmpl->caption : std::string();
    }
    // The time-interval panel's pages, by what its three callers use it for.
    for (const auto& [context, name] : std::vector<std::pair<int32_t, std::string>>{
             {0x2F050, "Blackout times"}, {0x2F051, "Search index update times"}, {0x2F052, "Enclosure download times"}})
        windows[static_cast<uint32_t>(context - 0x20000)] = name;
    // The contexts callers give the panels and dialogs that serve several
    // of them, and the selection panel's own id.
    for (const auto& [context, name] : std::vector<std::pair<int32_t, std::string>>{
             {0x2F0E0, "Template settings"},
             {0x2F0E1, "Report template parameters"},
             {0x2F0E2, "Report command"},
             {0x20000 + 61657, "Select"},
             {0x2F061, "Text for a user tool"},
             {192610, "Search query"},
             {0x2F004, "Organize workpads"},
             {0x2F090, "Channel feed error"},
             {0x2F0A0, "Updating search index"},
             {192674, "Synchronizing Rivno"},
             {192675, "Saving Rivno synchronization data"},
             {0x2F0A4, "Generate channel report"},
             {192677, "Export to an e-sync service"},
             {192679, "Check for updates"},
             {0x2F0D0, "E-mail addresses"}})
        windows[static_cast<uint32_t>(context - 0x20000)] = name;
    std::string missing;
    for (const auto& [helpId, caption] : windows) {
        const std::filesystem::path file = helpFolder() / (std::to_string(helpId) + ".html");
        const std::string page = testing_support::readFile(file.string());
        if (page.empty()) {
            missing += std::to_string(helpId) + " \"" + caption + "\" has no page\n";
            continue;
        }
        // "*** ... ***" captions stand in for the one the window sets itself.
        if (!caption.empty() && caption.rfind("***", 0) != 0 &&
            headingOf(page).find(plainCaption(caption)) == std::string::npos)
            missing += std::to_string(helpId) + ": the page's heading \"" + headingOf(page) + "\" does not name \"" +
                       plainCaption(caption) + "\"\n";
    }
    EXPECT_EQ(missing, "");
}

using Server = testing_support::LoopbackHttpServer;

QWidget* helpOptionsSheet() {
    QWidget* modal = driven::modalWindow();
    return modal && modal->windowTitle() == "Options" ? modal : nullptr;
}

TEST(HelpAsAPersonAsksForIt, OpensThePageOfTheWindowItWasPressedIn) {
    Server server([](const Server::Request& request) {
        if (request.target == "/forums/")
            return Server::reply(200, "OK", "<html><head><title>Forums</title></head><body>Our own forums</body></html>",
                                 {{"Content-Type", "text/html"}});
        return Server::reply(200, "OK", driven::feedTitled("Alpha", 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // The user's own forum; the FAQ has no address.
    program.setResourceAddresses("ForumsUrl=" + server.url("/forums/") + "\n");
    program.prepareProfile();
    program.addChannel("Alpha.channel", server.url("/alpha.xml"));
    // The desktop's browser: keeps each address it is given, a line each.
    const std::string home = program.home().path();
    const std::string opened = home + "/opened.txt";
    const std::string opener = program.home().write(
        "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ::chmod(opener.c_str(), 0755);
    users_test::ScopedEnv env;
    env.set("PATH", home + "/bin:" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));

    // The pages opened so far, as files; the last one's heading.
    auto lastPage = [&] {
        std::string lines = testing_support::readFile(opened);
        if (lines.empty()) return std::string();
        lines.pop_back();
        const std::string url = lines.substr(lines.rfind('\n') == std::string::npos ? 0 : lines.rfind('\n') + 1);
        return url;
    };
    auto opensPage = [&](size_t count, const std::string& name) {
        return [&, count, name] {
            const std::string all = testing_support::readFile(opened);
            return static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) == count &&
                   lastPage().size() >= name.size() && lastPage().compare(lastPage().size() - name.size(), name.size(), name) == 0;
        };
    };
    auto findChannel = [] { return driven::dialog(CFindChannelDlg::kDialogId); };
    auto sheet = [] { return static_cast<QWidget*>(sheets_driven::shownSheet<CChannelPropSheet>()); };

    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string faqBox;
    person
        .waitsFor("My Channels lists Alpha",
                  [&] {
                      pane = organise::myChannels(person.mainWindow());
                      return pane && organise::rowOf(pane, "Alpha") != nullptr;
                  })
        .choosesCommand(33078)
        .waitsFor("the Find channel dialog is open", [&] { return findChannel() != nullptr; })
        .clicks("Help", findChannel, uiLib::kIdHelpCommand)
        .waitsFor("its page opens in the browser", opensPage(1, "/Help/442.html"))
        .does("presses F1 in the search box",
              [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1); })
        .waitsFor("its page opens again", opensPage(2, "/Help/442.html"))
        .clicks("Cancel", findChannel, uiLib::kIdCancel)
        .waitsFor("the dialog is closed", [&] { return findChannel() == nullptr; })
        .does("right-clicks Alpha", [&] { organise::rightClickRow(pane, organise::rowOf(pane, "Alpha")); })
        .waitsFor("the context menu with Properties", [] { return organise::popupItem(32827) != nullptr; })
        .does("chooses Properties", [] { organise::clickPopupItem(32827); })
        .waitsFor("the channel's sheet is open", [&] { return sheet() != nullptr; })
        .clicks("the sheet's Help", sheet, uiLib::kIdHelpButton)
        .waitsFor("the page of the page shown opens", opensPage(3, "/Help/" + std::to_string(
                                                                            CChannelPropSheet::kConfigContext - 0x20000) + ".html"));
    sheets_driven::clicksPage<CChannelPropSheet>(
        person, "Details", [](CChannelPropSheet& s) { return static_cast<CAppPropertyPage*>(&s.detailsPage()); });
    person
        .does("presses F1 on the Details page",
              [&] { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet(), Qt::Key_F1); })
        .waitsFor("the Details page's page opens",
                  opensPage(4, "/Help/" + std::to_string(CChannelPropSheet::kDetailsContext - 0x20000) + ".html"))
        .clicks("Cancel", sheet, uiLib::kIdCancel)
        .waitsFor("the sheet is closed", [&] { return sheet() == nullptr; })
        // A panel with no Help button of its own: F1 opens the page of
        // what its caller uses it for.
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open", [] { return helpOptionsSheet() != nullptr; })
        .clicks("Blackout times", helpOptionsSheet, CGeneralOptionsPropPage::kBlackout)
        // Open and in front: a key sent to a panel not yet shown is lost (it
        // was once, under a full parallel run).
        .waitsFor("the blackout times panel is open and in front",
                  [] {
                      QWidget* panel = driven::dialog(CTimeIntervalsMiniDlg::kTemplateId);
                      return panel && panel->isVisible() && QApplication::activeModalWidget() == panel &&
                             QApplication::focusWidget() && QApplication::focusWidget()->window() == panel;
                  })
        .does("presses F1 in it",
              [] {
                  QWidget* panel = driven::dialog(CTimeIntervalsMiniDlg::kTemplateId);
                  QWidget* focus = QApplication::focusWidget();
                  QTest::keyClick(focus && focus->window() == panel ? focus : panel, Qt::Key_F1);
              })
        .waitsFor("the blackout times page opens", opensPage(5, "/Help/61520.html"))
        .clicks(
            "Cancel in the panel", [] { return driven::dialog(CTimeIntervalsMiniDlg::kTemplateId); }, uiLib::kIdCancel)
        .waitsFor("the panel is closed", [] { return driven::dialog(CTimeIntervalsMiniDlg::kTemplateId) == nullptr; })
        // A panel that several callers open: Help opens the page of this one.
        .does("clicks the Advanced tab", [] { driven::clickTab(helpOptionsSheet(), "Advanced"); })
        .waitsFor("the Advanced page is shown", [] { return driven::shownTab(helpOptionsSheet()) == "Advanced"; })
        .clicks("Templates", helpOptionsSheet, CAdvancedOptionsPropPage::kTemplates)
        .waitsFor("the template settings panel is open and in front",
                  [] {
                      QWidget* panel = driven::dialog(CTemplateSettingsMiniDlg::kTemplateId);
                      return panel && panel->isVisible() && QApplication::activeModalWidget() == panel;
                  })
        .clicks(
            "Help in the panel", [] { return driven::dialog(CTemplateSettingsMiniDlg::kTemplateId); },
            uiLib::kIdHelpCommand)
        .waitsFor("the template settings page opens", opensPage(6, "/Help/61664.html"))
        .clicks(
            "Cancel in the panel", [] { return driven::dialog(CTemplateSettingsMiniDlg::kTemplateId); },
            uiLib::kIdCancel)
        .waitsFor("the panel is closed",
                  [] { return driven::dialog(CTemplateSettingsMiniDlg::kTemplateId) == nullptr; })
        .clicks("Cancel", helpOptionsSheet, uiLib::kIdCancel)
        .waitsFor("the options sheet is closed", [] { return helpOptionsSheet() == nullptr; })
        // An organise dialog with a help context of its own, not its template's.
        .choosesCommand(33079)
        .waitsFor("Organize workpads is open and in front",
                  [] {
                      QWidget* dialog = dynamic_cast<COrganizeWorkpadsDlg*>(QApplication::activeModalWidget());
                      return dialog && dialog->isVisible() && QApplication::focusWidget() &&
                             QApplication::focusWidget()->window() == dialog;
                  })
        .does("presses F1 in it", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1); })
        .waitsFor("the Organize workpads page opens", opensPage(7, "/Help/61444.html"))
        .clicks(
            "Cancel in Organize workpads", [] { return QApplication::activeModalWidget(); }, uiLib::kIdCancel)
        .waitsFor("Organize workpads is closed",
                  [] { return dynamic_cast<COrganizeWorkpadsDlg*>(QApplication::activeModalWidget()) == nullptr; })
        // ---- The Help menu's web pages: the FAQ has no address, which
        // the command says; the forums open on the user's own.
        .choosesCommand(32951)
        .waitsFor("a box says where the FAQ's address is set",
                  [&] {
                      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                      faqBox = box ? box->text().toStdString() : std::string();
                      return faqBox.find("FaqUrl in section [Config] of config.ini") != std::string::npos;
                  })
        .does("presses Enter on the box", [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); })
        .waitsFor("the box is closed", [] { return QApplication::activeModalWidget() == nullptr; })
        .choosesCommand(32955)
        .waitsFor("the forums' window shows the user's forum",
                  [&] {
                      for (QMdiSubWindow* window : person.mainWindow()->findChildren<QMdiSubWindow*>())
                          if (driven::pageText(window).find("Our own forums") != std::string::npos) return true;
                      return false;
                  })
        .leaves();
    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << testing_support::readFile(opened);

    // Each page it opened is a file of the program's help that names the
    // window the person was in.
    std::vector<std::string> urls;
    {
        std::string all = testing_support::readFile(opened);
        for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            urls.push_back(all.substr(at, end - at));
    }
    ASSERT_EQ(urls.size(), 7u);
    const char* const names[] = {"Find channel", "Find channel",      "Channel",          "Details",
                                 "Blackout times", "Template settings", "Organize workpads"};
    for (size_t i = 0; i < urls.size(); ++i) {
        ASSERT_EQ(urls[i].rfind("file://", 0), 0u) << urls[i];
        const std::string page = testing_support::readFile(urls[i].substr(7));
        EXPECT_NE(headingOf(page).find(names[i]), std::string::npos) << urls[i] << "\n" << page;
    }

    // The next start on the profile still shows the channel.
    const std::string tree = "My Channels\n  Alpha\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
