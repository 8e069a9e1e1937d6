// Finding feeds on a web page and channels by name, as a person does: File >
// Open web page on a page served from 127.0.0.1 that announces two feeds;
// the page's feeds are found by themselves (the program's hint the first
// time, the feed indicator of the caption bar); Channel > Check page for
// feeds lists both; Preview of the one chosen, on a machine whose browser
// cannot start, says so and keeps the feed listed, and once a browser is
// there (a stand-in on PATH keeps what it was given) shows the feed as a
// page without downloading it again; a listed address that answers with
// a web page instead of a feed shows the XML error dialog, whose Show as
// HTML opens what came in the browser, and leaves the list; Subscribe runs the new channel wizard on the one
// chosen, which becomes a channel of My Channels; Search > Find channel
// finds it by its name. With the indicator in the status bar, a
// double-click on it lists the page's feeds, and feeds whose letters only
// their server's charset tells show their titles as the channel's update
// reads them, in the list and in the preview.

#include "pellard/channelTree/findChannelDlg.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/dialogs/xmlErrorDlg.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/openWebPageDlg.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/profileTestSupport.h"
#include "uiLib/dialogTemplate.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

#include <sys/stat.h>
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The local interface's token of the profile, for the run after.
const std::string kDiscoveryToken = "harb0ur";

// The XML error dialog's template.
constexpr int kXmlErrorDialog = 341;

// The hrefs resolve in three ways against /site/index.html: /news.xml from the server's root,
// feeds/comments.atom to /site/feeds/comments.atom and archive.xml to /site/archive.xml. The
// server below answers at just these places, so a wrongly resolved link gets a 404. The capital in
// the second rel asks for a match that ignores case.
std::string sitePage() {
    return "<html><head><title>Harbour news</title>"
           "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"Harbour news\" href=\"/news.xml\">"
           "<link rel=\"Alternate\" type=\"application/atom+xml\" title=\"Harbour comments\" "
           "href=\"feeds/comments.atom\">"
           "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"Harbour archive\" href=\"archive.xml\">"
           "</head><body><h1>Harbour news</h1><p>Tides and ships.</p></body></html>";
}

// The feed's own title equals the title its link carries on the page, so the row can be found by
// the same words before and after a download. The entry's title is what the browser page and the
// channel's window are later searched for.
std::string commentsFeed() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">"
           "<title>Harbour comments</title><id>urn:harbour:comments</id><updated>2026-12-01T10:00:00Z</updated>"
           "<entry><title>The tide was early</title><id>urn:harbour:c1</id><updated>2026-12-01T10:00:00Z</updated>"
           "<link href=\"http://127.0.0.1/c1\"/><summary>It was.</summary></entry></feed>";
}

// Null while there is no wizard or it is hidden, so the same call serves as the target of a click
// and as the test that the wizard is open.
QWidget* wizardButton(int32_t id) {
    CNewChannelWizard* wizard = CNewChannelWizard::getCurrent();
    return wizard && wizard->isVisible() ? wizard->button(id) : nullptr;
}

// File > Open web page on the address; the first page with feeds in a run
// tells what the indicator means, and the person leaves the hint.
void opensWebPage(driven::Person& person, const std::string& url) {
    // These calls only line up steps; they are played when the program runs. That is why each step
    // looks the dialog up again in a lambda: while the script is being built there is no dialog
    // yet.
    person.choosesCommand(FrameDesktop::kCmdOpenWebPage)
        .waitsFor("the Open web page dialog is open",
                  [] { return driven::dialog(COpenWebPageDlg::kDialogId) != nullptr; })
        .types(
            "types the page's address",
            [] { return driven::control(driven::dialog(COpenWebPageDlg::kDialogId), COpenWebPageDlg::kIdAddress); },
            QString::fromStdString(url))
        .clicks(
            "clicks OK", [] { return driven::dialog(COpenWebPageDlg::kDialogId); }, uiLib::kIdOk);
    reading::answersHint(person, "leaves the hint on found feeds");
}

// The address, then the channel's pages, each left with Next.
void walksTheWizardToItsLastPage(driven::Person& person) {
    // The wizard opens on page 0, so four clicks lead through pages 1 to 4. Each click waits for
    // its page before the next one is made, or two clicks could land on the same page. The page
    // number is copied into the lambda because the loop is long over when the step runs.
    for (int page = 1; page <= 4; ++page)
        person.clicksWidget("clicks Next", [] { return wizardButton(kIdWizNext); })
            .waitsFor("the wizard's next page", [page] {
                CNewChannelWizard* wizard = CNewChannelWizard::getCurrent();
                return wizard && wizard->GetActiveIndex() == page;
            });
}

// The whole script is built first and played by program.run near the end. The locals captured by
// reference (the window, the counter, the program) carry state from step to step and must
// therefore outlive that call.
TEST(FindingFeedsAndChannelsAsAPerson, DiscoversTheFeedsOfAPageSubscribesAndFindsTheChannel) {
    // Raised in the server's handler and read by the person's steps and after the run; being
    // atomic, the count holds whichever thread the handler is called on.
    std::atomic<int> commentsHits{0};
    Server server([&](const Server::Request& request) {
        if (request.target == "/site/index.html")
            return Server::reply(200, "OK", sitePage(), {{"Content-Type", "text/html"}});
        if (request.target == "/site/feeds/comments.atom") {
            ++commentsHits;
            return Server::reply(200, "OK", commentsFeed(), {{"Content-Type", "application/atom+xml"}});
        }
        // Announced as RSS by the page but answered with status 200 and HTML: the download itself
        // succeeds and it is the reading as a feed that fails, which is what leads to the XML
        // error dialog.
        if (request.target == "/site/archive.xml")
            return Server::reply(200, "OK", "<html><body><p>Moved to the harbour office.</p></body></html>",
                                 {{"Content-Type", "text/html"}});
        // The news feed is neither previewed nor subscribed to here, so its row stays under
        // "Harbour news" and serves later waits as the row that must still be there.
        if (request.target == "/news.xml" || request.target == "/Alpha.xml")
            return Server::reply(200, "OK", reading::feed("Alpha", "http://127.0.0.1", 2),
                                 {{"Content-Type", "application/rss+xml"}});
        return Server::reply(404, "Not Found", "no");
    });
    const std::string page = server.url("/site/index.html");
    // The absolute address that the page's relative link has to become; the wizard's address box
    // and the stored channel file are both compared with it.
    const std::string comments = server.url("/site/feeds/comments.atom");

    driven::DrivenProgram program;
    program.prepareProfile(driven_support::tokenLine(kDiscoveryToken));
    // Alpha gives the first wait a row to look for, and is later the second channel whose name
    // holds "ha".
    program.addChannel("Alpha.channel", server.url("/Alpha.xml"));
    // The user's browser: none until the file "browser" exists (the
    // opener's "no tool" answer), then it keeps the address and a copy of
    // the page.
    const std::string home = program.home().path();
    const std::string opener = program.home().write(
        "bin/xdg-open", "#!/bin/sh\n[ -e \"" + home + "/browser\" ] || exit 3\nprintf '%s\\n' \"$1\" >> \"" + home +
                            "/opened.txt\"\ncp \"${1#file://}\" \"" + home + "/shown.html\"\n");
    ::chmod(opener.c_str(), 0755);
    users_test::ScopedEnv path;
    path.set("PATH",
             program.home().path() + "/bin:" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    auto discovery = [] { return driven::dialog(CAutoDiscoveryDlg::kDialogId); };
    // Gives back a lookup, not a widget, so that each call sees the list as it is at that moment.
    // The result is null when the dialog, its list or the row is missing; a wait for a row to
    // vanish must therefore also ask for one that stays, or a closed dialog would satisfy it. Only
    // the pointer to the title is kept, so pass string literals.
    auto found = [&](const char* title) {
        return [title]() -> QAbstractItemView* {
            QWidget* d = driven::dialog(CAutoDiscoveryDlg::kDialogId);
            auto* list = d ? qobject_cast<QAbstractItemView*>(driven::control(d, CAutoDiscoveryDlg::kIdList)) : nullptr;
            return list && driven::rowCentre(list, title).x() >= 0 ? list : nullptr;
        };
    };
    // The row is looked up when the step runs, because its place can change as other rows leave
    // the list. A missing row throws, so that no null list is clicked. The click goes to the
    // viewport, the widget that receives a list's mouse events.
    auto clicksRow = [&](const char* title) {
        return [found, title] {
            QAbstractItemView* list = found(title)();
            if (!list) throw std::runtime_error("the list is gone");
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, driven::rowCentre(list, title));
        };
    };
    // This first wait also fills in the window pointer that the later steps read by reference, so
    // it has to stay ahead of them.
    person.waitsFor("the main window is shown with its channel", [&] {
        shown = person.mainWindow();
        return shown && shown->isVisible() && reading::myChannels(shown) &&
               driven::rowCentre(reading::myChannels(shown), "Alpha").x() >= 0;
    });
    // The helper adds its steps to the same person, so they run between the wait above and the
    // chain that follows.
    opensWebPage(person, page);
    person
        .waitsFor("the page is shown in a window of its own",
                  [&] { return driven::pageText(shown).find("Tides and ships.") != std::string::npos; })
        .waitsFor("the caption bar shows that the page has feeds",
                  [&] { return reading::frameOf(shown)->captionBarHasBitmap(); })
        .takesScreenshot([&] { return shown; }, "channelTree", "page-with-feeds-found")
        .choosesCommand(32979)
        .waitsFor("the auto-discovery dialog lists the three feeds",
                  [&] { return found("Harbour news")() && found("Harbour comments")() && found("Harbour archive")(); })
        .takesScreenshot(discovery, "channelTree", "auto-discovery-dialog")
        .does("clicks Harbour comments", clicksRow("Harbour comments"))
        .waitsFor("Harbour comments is selected",
                  [&] {
                      // The lookup returns the general view type; asking for the selected items
                      // needs the tree widget. Preview and Subscribe act on the chosen row, so the
                      // selection is confirmed before either is clicked.
                      auto* list = qobject_cast<QTreeWidget*>(found("Harbour comments")());
                      return list && !list->selectedItems().isEmpty() &&
                             list->selectedItems().front()->text(0) == "Harbour comments";
                  })
        .clicks("clicks Preview", discovery, CAutoDiscoveryDlg::kIdPreview)
        .waitsFor("the program says the browser could not be started",
                  [&] {
                      // The cast gives null when no window is modal or when the modal one is the
                      // discovery dialog itself, so the wait goes on until the message box is up.
                      // The text must also hold a file address, which tells the person where the
                      // page lies.
                      auto* box = qobject_cast<QMessageBox*>(driven::modalWindow());
                      return box && box->text().contains(QStringLiteral("Can't open a browser")) &&
                             box->text().contains(QStringLiteral("file:///"));
                  })
        .does("answers OK", [] { qobject_cast<QMessageBox*>(driven::modalWindow())->button(QMessageBox::Ok)->click(); })
        .waitsFor("the feed is still listed and chosen",
                  [&] {
                      // The discovery dialog being the modal window again shows that the message
                      // box has closed. The selection must have survived, since the second Preview
                      // is clicked without choosing the row anew.
                      auto* list = qobject_cast<QTreeWidget*>(found("Harbour comments")());
                      return list && driven::modalWindow() == discovery() && !list->selectedItems().isEmpty() &&
                             list->selectedItems().front()->text(0) == "Harbour comments";
                  })
        .does("installs a browser", [&] { program.home().write("browser", "yes"); })
        .clicks("clicks Preview again", discovery, CAutoDiscoveryDlg::kIdPreview)
        .waitsFor("the browser shows the feed's page with its item",
                  [&] {
                      if (!std::filesystem::exists(program.home().path() + "/shown.html")) return false;
                      const std::string page = program.home().read("shown.html");
                      // A search from the end limited to position 0 is a test of how the text
                      // starts: the first address handed to the browser must be a file address.
                      return page.find("The tide was early") != std::string::npos &&
                             program.home().read("opened.txt").rfind("file:///", 0) == 0;
                  })
        .does("notes the feed was downloaded once for both previews",
              [&] {
                  // Exactly one: the preview that found no browser fetched the feed, and the
                  // second one reused it. The count has to be taken here, ahead of Subscribe,
                  // because the new channel may fetch the same address again.
                  if (commentsHits.load() != 1)
                      throw std::runtime_error("the feed was downloaded " + std::to_string(commentsHits.load()) +
                                               " times");
              })
        .does("clicks Harbour archive", clicksRow("Harbour archive"))
        .clicks("clicks Preview", discovery, CAutoDiscoveryDlg::kIdPreview)
        .waitsFor(
            "the XML error dialog shows what came",
            [] {
                QWidget* d = driven::dialog(kXmlErrorDialog);
                // The source box may be either kind of text widget. In Qt neither class derives
                // from the other, so both casts are tried, and with neither the text stays empty
                // and the wait goes on.
                auto* source = d ? qobject_cast<QTextEdit*>(driven::control(d, CXmlErrorDlg::kIdSource)) : nullptr;
                auto* plain = d ? qobject_cast<QPlainTextEdit*>(driven::control(d, CXmlErrorDlg::kIdSource)) : nullptr;
                const QString text = source ? source->toPlainText() : plain ? plain->toPlainText() : QString();
                return text.contains(QStringLiteral("Moved to the harbour office."));
            })
        .takesScreenshot([] { return driven::dialog(kXmlErrorDialog); }, "channelTree", "preview-xml-error")
        .clicks(
            "clicks Show as HTML", [] { return driven::dialog(kXmlErrorDialog); }, CXmlErrorDlg::kIdShowAsHtml)
        .waitsFor(
            "the browser shows what came as a page",
            [&] { return program.home().read("shown.html").find("Moved to the harbour office.") != std::string::npos; })
        .clicks(
            "clicks Cancel", [] { return driven::dialog(kXmlErrorDialog); }, uiLib::kIdCancel)
        .waitsFor("the address that is no feed has left the list",
                  [&] { return found("Harbour news")() && !found("Harbour archive")(); })
        .does("clicks Harbour comments", clicksRow("Harbour comments"))
        .clicks("clicks Subscribe", discovery, CAutoDiscoveryDlg::kIdSubscribe)
        .waitsFor("the new channel wizard opens on the feed's address", [&] {
            // The wizard is fetched anew at each try, and its box is read only while it is
            // visible. The whole text must equal the absolute address, so the page's relative
            // "feeds/comments.atom" would not do.
            CNewChannelWizard* wizard = CNewChannelWizard::getCurrent();
            auto* box =
                wizard && wizard->isVisible()
                    ? qobject_cast<QLineEdit*>(wizard->newChannelPage().GetDlgItem(CRssChannelParamsSubDialog::kIdUrl))
                    : nullptr;
            return box && box->text().toStdString() == comments;
        });
    walksTheWizardToItsLastPage(person);
    person.takesScreenshot([] { return CNewChannelWizard::getCurrent(); }, "channelTree", "wizard-from-discovery")
        .clicksWidget("clicks Finish", [] { return wizardButton(kIdWizFinish); })
        .waitsFor("the wizard is closed", [] { return CNewChannelWizard::getCurrent() == nullptr; })
        .waitsFor("the dialog lists the feed not subscribed to", [&] {
            // The news row is asked for first: it proves that the dialog and its list are there
            // and supplies the list for the second lookup, where a negative x means that no row
            // bears the name.
            return found("Harbour news")() && driven::rowCentre(found("Harbour news")(), "Harbour comments").x() < 0;
        });
    // The wizard has to be gone before this click, since the discovery dialog lies beneath it;
    // hence the waits for its closing and for the updated list come first.
    person.clicks("clicks OK in the auto-discovery dialog", discovery, uiLib::kIdOk)
        .waitsFor("the auto-discovery dialog is closed", [&] { return discovery() == nullptr; })
        .waitsFor("My Channels lists the new channel",
                  [&] { return driven::rowCentre(reading::myChannels(shown), "Harbour comments").x() >= 0; })
        // Find channel: by a part of its name.
        .choosesCommand(33078)
        .waitsFor("the Find channel dialog is open",
                  [] { return driven::dialog(CFindChannelDlg::kDialogId) != nullptr; })
        .types(
            "types ha",
            [] { return driven::control(driven::dialog(CFindChannelDlg::kDialogId), CFindChannelDlg::kIdSearchText); },
            "ha")
        .clicks(
            "clicks Search", [] { return driven::dialog(CFindChannelDlg::kDialogId); }, uiLib::kIdOk)
        .waitsFor("the dialog lists the two channels whose names hold it",
                  [] {
                      // A search that has not finished leaves the list missing, hidden or with
                      // another number of rows, and all of these keep the wait going.
                      auto* d = dynamic_cast<CFindChannelDlg*>(driven::dialog(CFindChannelDlg::kDialogId));
                      QTreeWidget* list = d ? d->list() : nullptr;
                      if (!list || !list->isVisible() || list->topLevelItemCount() != 2) return false;
                      // The two names are joined so that their order does not matter. "ha" is the
                      // end of "Alpha" and, with case ignored, the start of "Harbour comments";
                      // the next search, "comments", fits only the second.
                      const QString both = list->topLevelItem(0)->text(0) + "|" + list->topLevelItem(1)->text(0);
                      return both.contains("Alpha") && both.contains("Harbour comments");
                  })
        .takesScreenshot([] { return driven::dialog(CFindChannelDlg::kDialogId); }, "channelTree",
                         "find-channel-dialog-two-found")
        // One channel found opens at once.
        .types(
            "types comments",
            [] { return driven::control(driven::dialog(CFindChannelDlg::kDialogId), CFindChannelDlg::kIdSearchText); },
            "comments")
        .clicks(
            "clicks Search", [] { return driven::dialog(CFindChannelDlg::kDialogId); }, uiLib::kIdOk)
        .waitsFor("the Find channel dialog is closed",
                  [] { return driven::dialog(CFindChannelDlg::kDialogId) == nullptr; })
        .waitsFor("the channel found is open in its window",
                  [&] {
                      // The window can be there before its page is, so the wait asks for both: a
                      // window of that name and the entry's title in its summary view.
                      CChannelMdiChildWnd* w = reading::channelWindow(shown, "Harbour comments");
                      return w && driven::pageText(w->summaryView()).find("The tide was early") != std::string::npos;
                  })
        .takesScreenshot([&] { return shown; }, "channelTree", "channel-found-and-opened")
        .leaves();

    // Plays all the steps above and returns the program's exit code. The checks that follow look
    // at what the run left on disk.
    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // Only a lower bound, because the number of fetches made by the new channel is not fixed here;
    // the exact count was taken between the previews and the subscription.
    EXPECT_GE(commentsHits.load(), 1);
    // The channel's file holds the feed's absolute address.
    bool stored = false;
    // Every file in the folder is looked at, so nothing depends on the file name the program chose
    // for the channel. Once one has matched, the rest are no longer read.
    for (const auto& entry : std::filesystem::directory_iterator(program.home().path() + "/cfg/rivno/Channels"))
        stored = stored || program.home()
                                   .read("cfg/rivno/Channels/" + entry.path().filename().string())
                                   .find("RssChannelUrl=" + comments) != std::string::npos;
    EXPECT_TRUE(stored);

    // The program started again on the profile lists the channel.
    const auto headless = driven_support::askHeadless(program.home(), program.interfacePort(),
                                                      {{"/channels/list?token=" + kDiscoveryToken, "comments.atom"}});
    // An assertion that ends the test, because the next line reads the first answer and there must
    // be one.
    ASSERT_EQ(headless.answers.size(), 1u) << headless.output;
    EXPECT_NE(headless.answers[0].find("comments.atom"), std::string::npos) << headless.answers[0];
}

// "Новости" as windows-1251 and as UTF-8; "Café du port" as ISO-8859-1 and
// as UTF-8.
const std::string kNewsCp1251 = "\xcd\xee\xe2\xee\xf1\xf2\xe8";
// The expected titles are decoded text, ready to compare with what the rows show; the feeds
// themselves are built from the undecoded bytes.
const QString kNews = QString::fromUtf8("\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8");
// The accented letter shows the difference: it is the single byte e9 in ISO-8859-1 and the pair c3
// a9 in UTF-8.
const QString kCafe = QString::fromUtf8("Caf\xc3\xa9 du port");

// The title's bytes are put in untouched, once for the channel and once, followed by "today", for
// its item, so that the row and the previewed page can each be checked. XML without a declared
// encoding is read as UTF-8, where a lone e9 before a space is invalid; a reader that ignores the
// server's charset cannot arrive at the right title.
std::string charsetFeed(const std::string& title) {
    // No encoding in the declaration: only the server says what the bytes
    // are.
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
           "</title><link>http://127.0.0.1/</link><description>d</description><item><title>" + title +
           " today</title><link>http://127.0.0.1/1</link><guid>1</guid><description>Body</description></item>"
           "</channel></rss>";
}

TEST(FeedsOfAPageByTheStatusBarAsAPerson, ADoubleClickListsThemWithTheLettersTheirServerNamed) {
    Server server([](const Server::Request& request) {
        // These links have no title attribute, so the page offers no names for the rows: the
        // titles expected later can come only from the feeds.
        if (request.target == "/port/index.html")
            return Server::reply(200, "OK",
                                 "<html><head><title>Port</title>"
                                 "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/port/cp1251.xml\">"
                                 "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/port/latin1.xml\">"
                                 "</head><body><p>Ferries and tides.</p></body></html>",
                                 {{"Content-Type", "text/html"}});
        // The charset stands in the Content-Type header alone, and differs between the two feeds,
        // so one fixed guess could not suit both.
        if (request.target == "/port/cp1251.xml")
            return Server::reply(200, "OK", charsetFeed(kNewsCp1251),
                                 {{"Content-Type", "text/xml; charset=windows-1251"}});
        if (request.target == "/port/latin1.xml")
            return Server::reply(200, "OK", charsetFeed("Caf\xe9 du port"),
                                 {{"Content-Type", "application/rss+xml; charset=ISO-8859-1"}});
        return Server::reply(404, "Not Found", "no");
    });
    const std::string cyrillic = server.url("/port/cp1251.xml"), latin = server.url("/port/latin1.xml");

    driven::DrivenProgram program;
    // With this mode the indicator belongs in the status bar; the wait after the page has opened
    // asks for the icon there and for none in the caption bar.
    program.prepareProfile("[Auto-discovery]\nAutoDiscoveryMode=2\n");
    // The user's browser keeps a copy of the page it was given.
    const std::string home = program.home().path();
    const std::string opener =
        program.home().write("bin/xdg-open", "#!/bin/sh\ncp \"${1#file://}\" \"" + home + "/shown.html\"\n");
    ::chmod(opener.c_str(), 0755);
    users_test::ScopedEnv path;
    path.set("PATH", home + "/bin:" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    // Null until the first wait has stored the main window, which is why that wait also asks for
    // the status bar.
    auto status = [&] { return shown ? shown->findChild<CAppStatusBar*>() : nullptr; };
    auto discovery = [] { return driven::dialog(CAutoDiscoveryDlg::kDialogId); };
    auto list = []() -> QTreeWidget* {
        QWidget* d = driven::dialog(CAutoDiscoveryDlg::kDialogId);
        return d ? qobject_cast<QTreeWidget*>(driven::control(d, CAutoDiscoveryDlg::kIdList)) : nullptr;
    };
    // The row of the feed, by its address (the tool tip), whatever it shows.
    auto row = [list](const std::string& url) -> QTreeWidgetItem* {
        // The list is fetched once per call and may be null, in which case the loop is skipped and
        // the result is null, just as for an address that is not listed.
        QTreeWidget* feeds = list();
        for (int i = 0; feeds && i < feeds->topLevelItemCount(); ++i)
            if (feeds->topLevelItem(i)->toolTip(0).contains(QString::fromStdString(url))) return feeds->topLevelItem(i);
        return nullptr;
    };
    // Adds one click, one Preview and one wait to the script. The address and title are copied
    // into the steps, because those run long after this lambda has returned.
    auto previews = [&](const std::string& url, const QString& title) {
        person
            .does("clicks the feed's row",
                  [&, url] {
                      QTreeWidgetItem* item = row(url);
                      if (!item) throw std::runtime_error("the feed is not listed: " + url);
                      // The item's rectangle is given in the viewport's coordinates, so the click
                      // is sent to the viewport and not to the list itself.
                      const QRect place = list()->visualItemRect(item);
                      QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
                  })
            .clicks("clicks Preview", discovery, CAutoDiscoveryDlg::kIdPreview)
            .waitsFor("the row and the browser's page show the feed's title in its letters", [&, url, title] {
                QTreeWidgetItem* item = row(url);
                // Before the preview the row need not show this title, so a different text means
                // waiting on, not failing.
                if (!item || item->text(0) != title) return false;
                if (!std::filesystem::exists(home + "/shown.html")) return false;
                // The file may still hold the page of the preview before. Asking for this feed's
                // own title tells them apart: the Cyrillic page does not contain "Café du port
                // today". The page is read as UTF-8.
                return QString::fromStdString(program.home().read("shown.html")).contains(title + " today");
            });
    };
    person.waitsFor("the main window is shown", [&] {
        shown = person.mainWindow();
        return shown && shown->isVisible() && status();
    });
    opensWebPage(person, server.url("/port/index.html"));
    person
        .waitsFor("the page is shown in a window of its own",
                  [&] { return driven::pageText(shown).find("Ferries and tides.") != std::string::npos; })
        .waitsFor("the status bar shows that the page has feeds, the caption bar not",
                  [&] { return status()->paneShowsIcon(3) && !reading::frameOf(shown)->captionBarHasBitmap(); })
        .takesScreenshot([&] { return shown; }, "channelTree", "status-bar-feeds-found")
        .does("double-clicks the feed icon of the status bar",
              [&] {
                  // Pane 3 is the one whose icon the wait above has seen; the double-click goes to
                  // the middle of its widget.
                  QWidget* pane = status()->paneWidget(3);
                  driven_support::Mouse::doubleClick(pane, pane->rect().center());
              })
        .waitsFor("the auto-discovery dialog lists the page's two feeds",
                  [&] { return row(cyrillic) && row(latin) && list()->topLevelItemCount() == 2; });
    // Each preview must be complete before the next begins, since both write the same shown.html.
    previews(cyrillic, kNews);
    previews(latin, kCafe);
    person.takesScreenshot(discovery, "channelTree", "auto-discovery-served-charsets")
        .does("clicks the Cyrillic feed's row",
              [&] {
                  // The second preview left the other feed selected, so the Cyrillic row is
                  // clicked again before Subscribe. It is still found by its address, although its
                  // text has changed since it was first listed.
                  QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                                    list()->visualItemRect(row(cyrillic)).center());
              })
        .clicks("clicks Subscribe", discovery, CAutoDiscoveryDlg::kIdSubscribe)
        .waitsFor("the new channel wizard is open", [] { return wizardButton(kIdWizNext) != nullptr; });
    // Needs the wizard already open on its first page, which the wait for a visible Next button
    // has just established.
    walksTheWizardToItsLastPage(person);
    person.clicksWidget("clicks Finish", [] { return wizardButton(kIdWizFinish); })
        .waitsFor("the wizard is closed", [] { return CNewChannelWizard::getCurrent() == nullptr; })
        .clicks("clicks OK in the auto-discovery dialog", discovery, uiLib::kIdOk)
        .waitsFor("the auto-discovery dialog is closed", [&] { return discovery() == nullptr; })
        .waitsFor("My Channels lists the new channel by the same title",
                  [&] { return driven::rowCentre(reading::myChannels(shown), kNews).x() >= 0; })
        .leaves();
    // The run is an argument of the check, so the script has been played to its end before the
    // person's state is examined.
    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();

    // The next start on the profile: the channel, by its title.
    const std::string tree = "My Channels\n  " + kNews.toStdString() + "\n";
    // No channel was added to this profile beforehand, so the expected tree is the heading and a
    // single indented line with the decoded title, in UTF-8.
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
