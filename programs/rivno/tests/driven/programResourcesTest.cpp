// The program's downloaded resources as a person meets them. A new user's
// first start fetches the channel pack index from the test's server (an
// address whose last name is no ".cp"), and once the program is idle asks
// whether to browse the packs: OK shows the pack of that index. A returning
// user's start fetches the release information and the shared user tools:
// the New release dialog comes up by itself, Help > Check for updates
// answers in front with the keys (Escape closes it), and the item pane's Send to
// lists the downloaded tool, which posts the item to the server in the
// program's own browser window. Before that the person switches on a
// message-log group in debug.ini and opens Options, which takes the switch
// in. And the feed services downloaded on an earlier day are offered by the
// new channel wizard's More button from the start, without a new download.
// Each ends with a second start on the profile; the second finds the tool
// on disk without fetching it again.

#include "crypto/blowfish.h"
#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/common/smartSubscribeMiniDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/releaseInfoDlg.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/panes/checkForUpdatesDlg.h"
#include "pellard/syncDialogs/channelPacksDlg.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The program's browser window of the downloaded tool.
QWidget* resourcesToolWindow() {
    // The title is the one the tools file below gives as Name and MenuText, so the three have to
    // change together.
    return getDocumentFrame(CSimpleBrowserDoc::findOrCreate("Loopback post", false, false, false));
}

// The program's question in a message box whose text holds the words.
QMessageBox* resourcesQuestion(const QString& words) {
    // The cast gives null when the modal window is of another kind or there is none, so this can
    // be polled before the question has come up.
    auto* box = qobject_cast<QMessageBox*>(driven::modalWindow());
    // Another message box counts as no answer yet: a waiting step keeps waiting instead of
    // pressing OK in the wrong box.
    return box && box->text().contains(words) ? box : nullptr;
}

// A resource as its publisher puts it on the server: the INI text
// enciphered with the resource's key as the program ships it.
std::string resourcesEnciphered(const std::string& plain, const std::string& key) {
    // The key goes in as its plain characters without a closing zero byte; "rivno-user-tools-1" is
    // 18 bytes of key. Blowfish takes at most 56.
    crypto::Blowfish cipher(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    // The result is exactly as long as the text. No padding or length is added here, whatever the
    // remainder of the length by the cipher's block of eight bytes.
    std::string out(plain.size(), '\0');
    cipher.crypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), reinterpret_cast<uint8_t*>(out.data()),
                 true);
    return out;
}

// Counts the requests that match both method and target exactly. The target includes the query, so
// "/packs/index" would not count a request for "/packs/index?v=2".
size_t resourcesRequestsFor(const Server& server, const std::string& method, const std::string& target) {
    // Held in a local vector so that begin and end below belong to the same list.
    const std::vector<Server::Request> requests = server.requests();
    // count_if gives a signed number; the cast lets the tests compare it with 1u and 0u without
    // mixing signs.
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const Server::Request& r) {
        return r.method == method && r.target == target;
    }));
}

// No prepareProfile here, unlike the other two tests: the program has to find an untouched profile
// to take this for a new user's first start. The index is then followed from the server into the
// dialog's list, the description below it and the saved file.
TEST(ChannelPacksOfferedToANewUser, FromTheDownloadedIndex) {
    // The index has to name the server's own address, which is known only once the server exists,
    // while the handler is an argument of its construction. The handler therefore captures this
    // pointer by reference and reads it when a request comes in.
    Server* self = nullptr;
    Server server([&](const Server::Request& request) {
        if (request.target == "/packs/index?v=2")
            return Server::reply(200, "OK",
                                 "[Channel Pack 1]\nOpmlUrl=" + self->url("/pack.opml") +
                                     "\nTitle=Loopback pack\nDescription=Feeds of the loopback.\n",
                                 {{"Content-Type", "text/plain"}});
        // This also answers the pack's own address, /pack.opml. The scenario looks at the index
        // entry and closes the dialog, so it needs no pack behind it.
        return Server::reply(404, "Not Found", "none");
    });
    // Has to be set before the program runs, since the handler follows the pointer without a
    // check.
    self = &server;
    driven::DrivenProgram program;
    // The query belongs to the request but not to the file name: "/packs/index?v=2" is looked for
    // after the run as cfg/rivno/index.
    program.setResourceAddresses("ChannelPackIndexUrl=" + server.url("/packs/index?v=2"));

    // The steps are only put together here and carried out in program.run(person) below. What they
    // capture by reference, such as shown and treeLeft, must therefore live until the run is over,
    // and treeLeft holds the tree only after it.
    driven::Person person;
    QMainWindow* shown = nullptr;
    std::string treeLeft;
    // Looks the dialog up afresh at each call instead of keeping a pointer, as it does not exist
    // yet when the steps are written and is gone after Close. Null is what the closing step waits
    // for.
    const auto packs = [] { return driven::dialog(CChannelPacksDlg::kTemplateId); };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      // Keeps the window for the later steps, which use it without a check; this
                      // wait has to come first.
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && organise::myChannels(shown);
                  })
        .waitsFor("the program offers the channel packs",
                  [] { return resourcesQuestion("channel packs") != nullptr; })
        .takesScreenshot([] { return driven::modalWindow(); }, "resources", "channel-pack-offer")
        .does("answers OK", [] { driven::clickButtonTitled(resourcesQuestion("channel packs"), "OK"); })
        .waitsFor("the channel packs dialog lists the downloaded pack",
                  [&] {
                      // A negative x from rowCentre stands for a row that is not there, so the
                      // wait goes on until the downloaded title is in the list, not just until the
                      // dialog is open.
                      auto* list = qobject_cast<QAbstractItemView*>(driven::control(packs(), CChannelPacksDlg::kList));
                      return list && driven::rowCentre(list, "Loopback pack").x() >= 0;
                  })
        .waitsFor("the pack's description is shown",
                  [&] {
                      // No step selects the pack: its description has to appear with the list,
                      // without a click.
                      auto* text = qobject_cast<QLabel*>(driven::control(packs(), CChannelPacksDlg::kDescription));
                      return text && text->text().contains("Feeds of the loopback.");
                  })
        .takesScreenshot(packs, "resources", "channel-packs")
        .clicks("Close", packs, uiLib::kIdCancel)
        .waitsFor("the dialog is closed", [&] { return packs() == nullptr; })
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(shown)); })
        .leaves();

    // The run has to be over before the checks below, which read what it left on the server and in
    // the profile.
    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    // Counted before the program is started again, so the one fetch belongs to the first start
    // alone.
    EXPECT_EQ(resourcesRequestsFor(server, "GET", "/packs/index?v=2"), 1u);
    // Saved under the address's last name, in the user's data folder.
    EXPECT_NE(program.home().read("cfg/rivno/index").find("Loopback pack"), std::string::npos);
    // The second start is no new user's: it offers nothing and shows the
    // tree as it was left.
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, treeLeft), treeLeft));
}

// One item is followed all the way: the tools file names /posted as the tool's address, the feed
// supplies the item, Send to posts it, and the request the server noted is compared with the
// tool's template. The release dialogs come first because the New release dialog opens by itself
// and has to be closed before the person goes on.
TEST(DownloadedResourcesAtAReturningStart, TheReleaseOfferAndTheDownloadedSendToTool) {
    Server* self = nullptr;
    Server server([&](const Server::Request& request) {
        if (request.target == "/res/tools.dat")
            return Server::reply(200, "OK",
                                 resourcesEnciphered("[Send-To 1]\nType=0\nName=Loopback post\nMenuText=Loopback post\n"
                                                     "UiControl=11\nFlags=1\nUrlTemplate=" +
                                                         self->url("/posted") +
                                                         "\nPostDataTemplate=title={%TITLE%}\n",
                                                     "rivno-user-tools-1"),
                                 {{"Content-Type", "application/octet-stream"}});
        // The namespace is the program's own constant, so the document and its reader cannot drift
        // apart. 99.1.0 is the text the New release dialog is recognised by.
        if (request.target == "/res/releases.xml")
            return Server::reply(200, "OK",
                                 std::string("<?xml version=\"1.0\"?><qzv:RELEASES xmlns:qzv=\"") +
                                     kReleaseInfoNamespace +
                                     "\"><qzv:RELEASE type=\"general\"><qzv:VERSION>99.1.0</qzv:VERSION>"
                                     "<qzv:DATE>2026-12-01</qzv:DATE><qzv:URL>" +
                                     self->url("/notes.html") + "</qzv:URL></qzv:RELEASE></qzv:RELEASES>",
                                 {{"Content-Type", "text/xml"}});
        if (request.target == "/posted")
            return Server::reply(200, "OK", "<html><body><p>Posted to the loopback.</p></body></html>",
                                 {{"Content-Type", "text/html"}});
        // Two items, of which the scenario uses the first, shown as "Resource feed item 1".
        if (request.target == "/feed.xml")
            return Server::reply(200, "OK", driven::feedTitled("Resource feed", 2),
                                 {{"Content-Type", "application/rss+xml"}});
        return Server::reply(404, "Not Found", "none");
    });
    self = &server;
    driven::DrivenProgram program;
    // Both settings go in one call, parted by a line break, each on a line of its own.
    program.setResourceAddresses("UserToolsUrl=" + server.url("/res/tools.dat") +
                                 "\nReleaseInfoUrl=" + server.url("/res/releases.xml"));
    program.prepareProfile();
    program.addChannel("Resource.channel", server.url("/feed.xml"));
    // The person rewrites this file in the middle of the run, so its path is worked out
    // beforehand.
    const std::string debugIni = program.home().path() + "/data/rivno/debug.ini";

    driven::Person person;
    QMainWindow* shown = nullptr;
    std::string treeLeft;
    const auto release = [] { return driven::dialog(CReleaseInfoDlg::kDialogId); };
    const auto updates = [] { return driven::dialog(CCheckForUpdatesDlg::kTemplateId); };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && organise::myChannels(shown);
                  })
        .waitsFor("the New release dialog comes up by itself",
                  [&] {
                      QWidget* text = driven::control(release(), CReleaseInfoDlg::kIdVersion);
                      auto* label = qobject_cast<QLabel*>(text);
                      return label && label->text().contains("99.1.0");
                  })
        .takesScreenshot(release, "resources", "new-release")
        .does("closes it", [&] { QTest::keyClick(release(), Qt::Key_Escape); })
        .waitsFor("the dialog is closed", [&] { return release() == nullptr; })
        // ---- Help > Check for updates asks again; its answer takes the keys.
        .choosesCommand(33163)
        .waitsFor("the answer names the release, in front with the keyboard's focus",
                  [&] {
                      // A filled heading shows that the answer has arrived. The rest asks that the
                      // dialog is the active window and that the focus lies inside it, because the
                      // next step sends Escape to whatever widget has the focus and not to the
                      // dialog by name. The focus widget can be null, hence the test before
                      // isAncestorOf.
                      QWidget* answer = updates();
                      auto* heading = qobject_cast<QLabel*>(driven::control(answer, CCheckForUpdatesDlg::kRunning));
                      return heading && !heading->text().isEmpty() && QApplication::activeWindow() == answer &&
                             QApplication::focusWidget() && answer->isAncestorOf(QApplication::focusWidget());
                  })
        .takesScreenshot(updates, "resources", "check-for-updates")
        .does("presses Escape", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); })
        .waitsFor("the answer is closed", [&] { return updates() == nullptr; })
        .does("switches on the user tools' log lines in debug.ini",
              [&] { std::ofstream(debugIni, std::ios::trunc) << "[MessageLog]\nUserTool=1\n"; })
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the Options dialog is open", [] { return driven::modalWindow() != nullptr; })
        .does("closes it with Escape", [] { QTest::keyClick(driven::modalWindow(), Qt::Key_Escape); })
        .waitsFor("the Options dialog is closed", [] { return driven::modalWindow() == nullptr; })
        .waitsFor("My Channels lists the channel",
                  [&] { return driven::rowCentre(organise::myChannels(shown), "Resource feed").x() >= 0; })
        .does("double-clicks the channel",
              [&] { driven::doubleClickRow(organise::myChannels(shown), "Resource feed"); })
        .waitsFor("the item pane lists the items",
                  [&] { return driven::rowCentre(driven::itemPaneList(shown), "Resource feed item 1").x() >= 0; })
        .does("right-clicks the first item",
              [&] { driven::rightClickRow(driven::itemPaneList(shown), "Resource feed item 1"); })
        .waitsFor("the context menu offers Send to",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Send to") != nullptr; })
        .does("opens Send to", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Send to"); })
        .waitsFor("Send to lists the downloaded tool",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Loopback post") != nullptr; })
        .takesScreenshot([] { return driven::poppedUpMenu(); }, "resources", "downloaded-send-to")
        .does("sends the item to it", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Loopback post"); })
        .waitsFor("the program's window named after the tool shows the server's answer",
                  [&] {
                      // An open window with the right title is not enough: its page must also hold
                      // the sentence the server sends for /posted, so the post has been answered
                      // and shown.
                      QWidget* window = resourcesToolWindow();
                      return window && window->windowTitle().contains("Loopback post") &&
                             driven::pageText(window).find("Posted to the loopback.") != std::string::npos;
                  })
        .takesScreenshot([&] { return shown; }, "resources", "tool-window")
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(shown)); })
        .leaves();

    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    const std::vector<Server::Request> requests = server.requests();
    // Searched by target alone, so that a request sent with the wrong method is still found and
    // fails at the method check with a clear message.
    const auto posted = std::find_if(requests.begin(), requests.end(),
                                     [](const Server::Request& r) { return r.target == "/posted"; });
    // ASSERT and not EXPECT: the lines below dereference the iterator, which must not be done at
    // the end of the list.
    ASSERT_NE(posted, requests.end());
    EXPECT_EQ(posted->method, "POST");
    EXPECT_EQ(posted->header("Content-Type"), "application/x-www-form-urlencoded");
    // rfind with position 0 can match only at the very start, so this asks whether the body begins
    // with "title=", the fixed part of PostDataTemplate.
    EXPECT_EQ(posted->body.rfind("title=", 0), 0u) << posted->body;
    // The template's {%TITLE%} must have been filled in. With "Resource feed item 1" the body
    // holds the word "item" however the form encoding writes the spaces, which is why one word is
    // looked for and not the whole title.
    EXPECT_NE(posted->body.find("item"), std::string::npos) << posted->body;
    // The switch edited while the program ran took effect at Options.
    EXPECT_NE(program.log().find("Running URL user tool: <" + server.url("/posted") + ">"), std::string::npos);

    // Kept in a variable because two checks read it, and run before the counts below so that they
    // take in both starts.
    const driven::StartedAgain again = driven::startAgain(program, treeLeft);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, treeLeft));
    // The second start found the tool in its file: nothing fetched again.
    EXPECT_EQ(again.sendToTools, "Loopback post\n");
    // One fetch over both starts: the first made it, so the second made none.
    EXPECT_EQ(resourcesRequestsFor(server, "GET", "/res/tools.dat"), 1u);
    // The start's check and the menu's.
    EXPECT_EQ(resourcesRequestsFor(server, "GET", "/res/releases.xml"), 2u);
}

// The service can only come from the file written into the profile, since the server has nothing
// to give. The dialog proves that the file was read, the request count that it was not fetched.
TEST(FeedServicesAtStart, TheMoreButtonOffersTheServicesDownloadedBefore) {
    Server server([](const Server::Request&) { return Server::reply(404, "Not Found", "none"); });
    driven::DrivenProgram program;
    // The address still points at the test's server, so that a download, if one happened, would be
    // seen there and counted. Its last name is also the name of the file written below.
    program.setResourceAddresses("SmartSubscribesUrl=" + server.url("/res/smartSubscribe.dat"));
    // Downloaded a moment ago: the start has no reason to fetch it again.
    program.prepareProfile("LastSmartSubscribesDownloadTime=" + std::to_string(std::time(nullptr)) + "\n");
    // Written enciphered, just as a download would have left it. The section is named "Loopback
    // search", the words the tree is searched for later.
    program.home().write("cfg/rivno/smartSubscribe.dat",
                         resourcesEnciphered("[Loopback search]\nID=loopback-search\nDisplayId=Loopback services/"
                                             "Loopback search\nCaption=Searches the loopback.\nUrlTemplate=" +
                                                 server.url("/search?q={%PARAM% Query}") + "\n",
                                             "rivno-feed-services-1"));

    driven::Person person;
    std::string treeLeft;
    // A wizard that exists but is hidden counts as none, so the same lookup serves for waiting
    // until it is open and until it is closed.
    const auto wizard = [] {
        CNewChannelWizard* w = CNewChannelWizard::getCurrent();
        return w && w->isVisible() ? w : nullptr;
    };
    // Null as long as no wizard is shown, which the waiting step tests before it asks whether the
    // button is enabled.
    const auto more = [wizard]() -> QWidget* {
        return wizard() ? wizard()->newChannelPage().GetDlgItem(CRssChannelParamsSubDialog::kIdMore) : nullptr;
    };
    const auto services = [] { return driven::dialog(CSmartSubscribeMiniDlg::kTemplateId); };
    person
        .waitsFor("the main window is shown",
                  [&] { return person.mainWindow() && organise::myChannels(person.mainWindow()); })
        .choosesCommand(CMainFrame::kCmdNewChannel)
        .waitsFor("the wizard's More button can be pressed", [&] { return more() && more()->isEnabled(); })
        .clicksWidget("More", more)
        .waitsFor("the feed services list the downloaded one",
                  [&] {
                      return driven::treeShows(qobject_cast<QTreeWidget*>(driven::control(
                                                   services(), CSmartSubscribeMiniDlg::kIdTree)),
                                               "Loopback search");
                  })
        .takesScreenshot(services, "resources", "feed-services")
        .does("closes them with Escape", [&] { QTest::keyClick(services(), Qt::Key_Escape); })
        .waitsFor("the feed services are closed", [&] { return services() == nullptr; })
        .does("closes the wizard with Escape", [&] { QTest::keyClick(wizard(), Qt::Key_Escape); })
        .waitsFor("the wizard is closed", [&] { return wizard() == nullptr; })
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(person.mainWindow())); })
        .leaves();

    // The program's log is printed if the run fails, to show how far the start and the wizard
    // came.
    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    // Zero covers the start as well as the opening of the list with More, because it is counted
    // after the run and before the program is started again.
    EXPECT_EQ(resourcesRequestsFor(server, "GET", "/res/smartSubscribe.dat"), 0u);
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, treeLeft), treeLeft));
}

}  // namespace
