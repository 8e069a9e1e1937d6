// Subscribing as a person does from outside the program: with the program
// running, a feed link is opened with rivno (a second start on the same
// home); that start hands the URL over and ends, the running program opens
// the new channel wizard on it, the person goes through its pages with
// Next and ends it with Finish; the channel is in My Channels and its items
// are in the archive, and the server was asked for the feed once (the
// first update used the feed the wizard fetched). An address opened with
// rivno without its scheme opens in a browser window with https://.

#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QAbstractItemView>
#include <QDir>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

std::string newsFeed() {
    std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback news</title>"
        "<link>http://127.0.0.1/</link><description>News from the loopback</description>";
    for (int i = 1; i <= 3; ++i)
        body += "<item><title>Loopback story " + std::to_string(i) + "</title><link>http://127.0.0.1/story/" +
                std::to_string(i) + "</link><guid>story-" + std::to_string(i) +
                "</guid><description>Story text</description></item>";
    return body + "</channel></rss>";
}

CNewChannelWizard* wizard() {
    CNewChannelWizard* w = CNewChannelWizard::getCurrent();
    return w && w->isVisible() ? w : nullptr;
}

// The wizard shows the page, and its Next (or Finish) can be pressed.
bool onPage(CAppPropertyPage* (*page)(CNewChannelWizard&), int32_t button) {
    CNewChannelWizard* w = wizard();
    if (!w || w->GetActivePage() != page(*w)) return false;
    QWidget* b = driven::control(w, button);
    return b && b->isVisible() && b->isEnabled();
}

CAppPropertyPage* details(CNewChannelWizard& w) { return &w.detailsPage(); }
CAppPropertyPage* configuration(CNewChannelWizard& w) { return &w.configPage(); }
CAppPropertyPage* advanced(CNewChannelWizard& w) { return &w.advancedPage(); }
CAppPropertyPage* confirmation(CNewChannelWizard& w) { return &w.confirmPage(); }

TEST(SubscribingFromAFeedLink, ASecondStartHandsTheUrlOverAndTheWizardSubscribes) {
    Server server([](const Server::Request& request) {
        if (request.target == "/feed.xml")
            return Server::reply(200, "OK", newsFeed(), {{"Content-Type", "application/rss+xml"}});
        return Server::reply(404, "Not Found", "no such feed");
    });
    const std::string feedUrl = server.url("/feed.xml");
    driven::DrivenProgram program;
    program.prepareProfile("", "[MessageLog]\nNewChannelWizard=1\n");

    driven::Person person;
    std::string filesAtFinish;
    pid_t second = 0;
    int secondExit = -1;
    const std::string secondOutput = program.home().path() + "/second-start.txt";
    auto theWizard = [] { return static_cast<QWidget*>(wizard()); };
    const std::string bareAddress = server.url("/page.html").substr(std::string("http://").size());
    pid_t bare = 0;
    int bareExit = -1;
    const std::string bareOutput = program.home().path() + "/bare-start.txt";
    person
        .waitsFor("the main window is shown", [&] { return person.mainWindow() && person.mainWindow()->isVisible(); })
        // "feed://host/..." stands for https, which the loopback server does
        // not speak: the link carries its own http scheme after "feed:".
        .does("opens the feed link with rivno",
              [&] { second = driven::startProgram({"feed:" + feedUrl}, secondOutput); })
        .waitsFor("the second start hands the URL over and ends",
                  [&] { return second > 0 && (secondExit = driven::exitCodeOf(second)) >= 0; })
        .waitsFor("the wizard is open on the handed URL",
                  [&] {
                      CNewChannelWizard* w = wizard();
                      auto* url = w ? qobject_cast<QLineEdit*>(
                                          w->newChannelPage().GetDlgItem(CRssChannelParamsSubDialog::kIdUrl))
                                    : nullptr;
                      return url && url->isVisible() && url->text().toStdString() == feedUrl;
                  })
        .takesScreenshot(theWizard, "subscribe", "wizard-1-new-channel")
        .clicks("Next on the new channel page", theWizard, kIdWizNext)
        .waitsFor("the feed is fetched: the Details page", [] { return onPage(details, kIdWizNext); })
        .takesScreenshot(theWizard, "subscribe", "wizard-2-details")
        .clicks("Next on Details", theWizard, kIdWizNext)
        .waitsFor("the Configuration page", [] { return onPage(configuration, kIdWizNext); })
        .takesScreenshot(theWizard, "subscribe", "wizard-3-configuration")
        .clicks("Next on Configuration", theWizard, kIdWizNext)
        .waitsFor("the Advanced page", [] { return onPage(advanced, kIdWizNext); })
        .takesScreenshot(theWizard, "subscribe", "wizard-4-advanced")
        .clicks("Next on Advanced", theWizard, kIdWizNext)
        .waitsFor("the confirmation page", [] { return onPage(confirmation, kIdWizFinish); })
        .takesScreenshot(theWizard, "subscribe", "wizard-5-confirmation")
        .clicks("Finish", theWizard, kIdWizFinish)
        .waitsFor("the wizard is closed", [] { return CNewChannelWizard::getCurrent() == nullptr; })
        // What a program killed at once (kill -9) would leave on disk.
        .does("notes the channel files at once",
              [&] {
                  const QDir folder(QString::fromStdString(program.home().path() + "/cfg/rivno/Channels"));
                  for (const QString& name : folder.entryList({"*.channel"}, QDir::Files))
                      filesAtFinish += program.home().read("cfg/rivno/Channels/" + name.toStdString());
              })
        .waitsFor("My Channels lists the new channel by its feed's title",
                  [&] { return driven::rowCentre(driven::myChannels(person.mainWindow()), "Loopback news").x() >= 0; })
        .waitsFor("the channel's window lists its three items",
                  [&] {
                      for (QAbstractItemView* list : person.mainWindow()->findChildren<QAbstractItemView*>())
                          if (list->isVisible() && driven::rowCentre(list, "Loopback story 3").x() >= 0 &&
                              driven::rowCentre(list, "Loopback story 1").x() >= 0)
                              return true;
                      return false;
                  })
        .takesScreenshot([&] { return static_cast<QWidget*>(person.mainWindow()); }, "subscribe",
                         "my-channels-with-the-new-channel")
        // An address typed without its scheme on the command line: the
        // running program gets it and opens it with the scheme a typed
        // address gets, not on a blank page.
        .does("opens an address without a scheme with rivno",
              [&] { bare = driven::startProgram({bareAddress}, bareOutput); })
        .waitsFor("that start hands the address over and ends",
                  [&] { return bare > 0 && (bareExit = driven::exitCodeOf(bare)) >= 0; })
        .waitsFor("a browser window on the address with https://",
                  [&] {
                      return getDocumentFrame(CSimpleBrowserDoc::findOrCreate("https://" + bareAddress, false, false,
                                                                              false)) != nullptr;
                  })
        .leaves();

    const int exitCode = program.run(person);
    driven::endProgram(second);
    driven::endProgram(bare);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(secondExit, 0) << program.home().read("second-start.txt");
    EXPECT_EQ(bareExit, 0) << program.home().read("bare-start.txt");
    // The wizard's fetch was the only request: the first update used its
    // feed.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(driven::archiveValue(program.archivePath(),
                                   "SELECT COUNT(*) FROM item WHERE item_url LIKE 'http://127.0.0.1/story/%'"),
              "3");
    // The channel file names the feed.
    bool named = false;
    const QDir channels(QString::fromStdString(program.home().path() + "/cfg/rivno/Channels"));
    for (const QString& name : channels.entryList({"*.channel"}, QDir::Files))
        named =
            named || program.home().read("cfg/rivno/Channels/" + name.toStdString()).find(feedUrl) != std::string::npos;
    EXPECT_TRUE(named);
    // The feed's name was in the file the moment Finish was pressed.
    EXPECT_NE(filesAtFinish.find("LastFeed_DisplayName=Loopback news"), std::string::npos) << filesAtFinish;
}

}  // namespace
