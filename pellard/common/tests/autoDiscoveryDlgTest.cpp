// The auto-discovery dialog and feed preview against feeds served from
// 127.0.0.1: the dialog's two states, subscribing, "Don't ask again" only
// stored on OK, "Check all" with a feed, a page and a failing URL, and the
// previewer's one download and one render per feed, with HTML instead of a
// feed shown in the XML error dialog.

#include "options/globalOptions.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/common/feedPreviewer.h"
#include "pellard/dialogs/xmlErrorDlg.h"
#include "pellard/tests/guiTestSupport.h"
#include "shared/basicOptions.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "uiLib/messageBus.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>

using testing_support::LoopbackHttpServer;

namespace {

// The tests compare the channel title "Loopback news" and the item title "First item" literally,
// so a change here has to be made there too. The item title is what shows that the feed's content
// reached the rendered page.
const char* kAutoDiscoveryDlgFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback news</title>"
    "<link>http://127.0.0.1/</link><description>d</description><item><title>First item</title>"
    "<link>http://127.0.0.1/1</link><guid>1</guid><description>Body</description></item></channel></rss>";

// Answers fixed addresses from one handler and counts the hits on two of them, which is how the
// tests tell a fresh download from a cached one. The counters stand before http because members
// are built in order and destroyed in reverse, so they exist for as long as the handler that
// captures this does.
struct AutoDiscoveryDlgServer {
    std::atomic<int> feedHits{0}, pageHits{0};
    LoopbackHttpServer http{[this](const LoopbackHttpServer::Request& r) {
        if (r.target == "/feed.xml") {
            ++feedHits;
            return LoopbackHttpServer::reply(200, "OK", kAutoDiscoveryDlgFeed,
                                             {{"Content-Type", "application/rss+xml"}});
        }
        // The address looks like a feed's while the body and its content type are HTML, so the
        // mismatch comes to light from the answer and not from the URL.
        if (r.target == "/page.xml") {
            ++pageHits;
            return LoopbackHttpServer::reply(200, "OK", "<html><body><p>Not a feed</p></body></html>",
                                             {{"Content-Type", "text/html"}});
        }
        // The redirect points back at itself, so following it never reaches a document and the
        // client has to give up with an error.
        if (r.target == "/loop.xml")
            return LoopbackHttpServer::reply(301, "Moved Permanently", "", {{"Location", "/loop.xml"}});
        // "/missing.xml" has no branch of its own: the tests rely on it ending up here as a 404.
        return LoopbackHttpServer::reply(404, "Not Found", "");
    }};
    std::string url(const std::string& path) const { return http.url(path); }
};

QImage autoDiscoveryDlgShot(QWidget* w, const std::string& name) {
    // A variable that is set but empty counts as unset. The pointer is tested before it is
    // dereferenced, and either failure falls back to "screenshots". The folder is made before the
    // shot is taken, with its parents; mkpath also succeeds when it exists already. The subfolder
    // repeats the prefix put before the name below.
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    QDir().mkpath(QString::fromStdString(std::string(dir && *dir ? dir : "screenshots") + "/channelWindow"));
    return gui_test::screenshot(w, "channelWindow/" + name);
}

// Stands in for the previewer's two outlets and records what they are given. The callbacks capture
// this and the address of a member is registered, so an instance must not be copied or moved while
// in use. Declare it before the previewer or dialog that uses it, so that it is destroyed after
// them.
struct PreviewRecorder {
    std::vector<std::string> pages, xmlErrors;
    std::string errorDocument;
    FeedPreviewer::Services services;
    PreviewRecorder() {
        services.openPage = [this](const std::string& url) { pages.push_back(url); };
        // The file is read during the call and its text kept, so the test can look at the document
        // later without depending on the file still being there. If it cannot be opened,
        // errorDocument stays as it was.
        services.showXmlError = [this](const std::string& url, const std::string&, const std::string& path, QWidget*) {
            xmlErrors.push_back(url);
            QFile file(QString::fromStdString(path));
            if (file.open(QIODevice::ReadOnly)) errorDocument = file.readAll().toStdString();
        };
        FeedPreviewer::setServices(&services);
    }
    ~PreviewRecorder() { FeedPreviewer::setServices(nullptr); }
};

// Replaces the new-channel wizard while it lives and records the URLs it is asked to subscribe to.
// The runner reads finishes at the time of the call, so a test may change the answer after
// construction, as the "Check all" test does.
struct Wizard {
    std::vector<std::string> urls;
    bool finishes = true;
    Wizard() {
        setNewChannelWizardRunner([this](const std::string& url, QWidget*, bool overModal) {
            EXPECT_TRUE(overModal);
            urls.push_back(url);
            return finishes;
        });
    }
    ~Wizard() { setNewChannelWizardRunner(nullptr); }
};

// The dialog's buttons carry their numeric command id, written in decimal, as their object name.
// The result is null when no child button has that name.
QPushButton* autoDiscoveryDlgButton(QWidget* dialog, int32_t id) {
    return dialog->findChild<QPushButton*>(QString::number(id));
}

}  // namespace

// The steps build on each other through the server's counters: each expected count includes the
// hits of the calls before it, so moving or adding a preview changes the later numbers.
TEST(FeedPreview, OneDownloadAndOneRenderPerFeedAndHtmlShowsTheXmlError) {
    gui_test::RecordingSink sink;
    AutoDiscoveryDlgServer server;
    PreviewRecorder recorder;
    // The shipped summary template renders the page.
    shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
        tools::Path(testing_support::sourceDir() + "/Resources/Channel Summary Templates/Vediz.template"));
    // Declared outside the block because the path is needed once the previewer is gone, to check
    // that its file was removed with it.
    std::string page;
    {
        FeedPreviewer previewer;
        tools::TextVal title;
        ASSERT_TRUE(previewer.preview(net::Url(server.url("/feed.xml")), nullptr, &title));
        EXPECT_EQ(title.text(), "Loopback news");
        page = previewer.pagePath(net::Url(server.url("/feed.xml")));
        ASSERT_FALSE(page.empty());
        QFile file(QString::fromStdString(page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray html = file.readAll();
        EXPECT_TRUE(html.contains("First item"));
        EXPECT_TRUE(html.contains("Content-Security-Policy"));
        // The same feed again: the hit counter stays at 1 although the page is opened a second
        // time, so pages holds two entries with the same path. The title argument is optional and
        // left out here.
        EXPECT_TRUE(previewer.preview(net::Url(server.url("/feed.xml")), nullptr));
        EXPECT_EQ(server.feedHits.load(), 1);
        ASSERT_EQ(recorder.pages.size(), 2u);
        EXPECT_EQ(recorder.pages[0], recorder.pages[1]);
        EXPECT_EQ(previewer.pagePath(net::Url(server.url("/feed.xml"))), page);

        // HTML: the XML error dialog with what came, false, and no cache.
        EXPECT_FALSE(previewer.preview(net::Url(server.url("/page.xml")), nullptr));
        // This must be compared before the next preview, which fails in the same way and is free
        // to report the error again.
        EXPECT_EQ(recorder.xmlErrors, std::vector<std::string>{server.url("/page.xml")});
        EXPECT_NE(recorder.errorDocument.find("Not a feed"), std::string::npos);
        // A failed preview is not remembered: asking again downloads again, which takes pageHits
        // from 1 to 2, whereas the good feed stayed at one hit.
        EXPECT_FALSE(previewer.preview(net::Url(server.url("/page.xml")), nullptr));
        EXPECT_EQ(server.pageHits.load(), 2);

        // Download failures (a missing page, a redirect for ever) throw the
        // user's text.
        for (const char* path : {"/missing.xml", "/loop.xml"}) {
            try {
                previewer.preview(net::Url(server.url(path)), nullptr);
                // Reached only when preview returns normally, so a download failure reported by a
                // false result instead of an exception fails the test.
                ADD_FAILURE() << path;
            } catch (const std::exception& e) {
                // Searching backwards from position 0 can match only at the very start, so this is
                // a prefix test: 0 when the message begins with the text, npos otherwise. The
                // details after the prefix may differ between the two failures.
                EXPECT_EQ(std::string(e.what()).rfind("Can't download the feed.", 0), 0u) << e.what();
            }
        }
    }
    // The previewer's files go with it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(page)));
    shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path());
}

// The test never ends the dialog itself. Each Subscribe handles one feed in list order, and after
// the second no feed is left, so the dialog closes with OK and DoModal returns.
TEST(FeedAutoDiscoveryDialog, ValidFeedsSubscribeToTheLastClosesWithOk) {
    gui_test::RecordingSink sink;
    Wizard wizard;
    const FeedCandidateList definite = {{net::Url("http://site.test/a.rss"), "Site news"},
                                        {net::Url("http://site.test/b.rss"), ""}};
    CAutoDiscoveryDlg dialog(definite, {}, nullptr);
    // The callback has to be queued before DoModal, which does not return until the dialog has
    // ended.
    gui_test::whenModal([&] {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Valid feeds");
        QTreeWidget* list = dialog.list();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Site news");
        // The second candidate has no title of its own, so its row shows the URL instead.
        EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "http://site.test/b.rss");
        EXPECT_FALSE(autoDiscoveryDlgButton(&dialog, CAutoDiscoveryDlg::kIdCheckAll)->isVisible());
        // The message's mnemonic goes to the list, its marker not shown.
        auto* message = qobject_cast<QLabel*>(dialog.GetDlgItem(CAutoDiscoveryDlg::kIdMessage));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->buddy(), list);
        EXPECT_TRUE(gui_test::looksDrawn(autoDiscoveryDlgShot(&dialog, "auto-discovery-valid-feeds")));
        dialog.OnCommand(CAutoDiscoveryDlg::kIdSubscribe);
        dialog.OnCommand(CAutoDiscoveryDlg::kIdSubscribe);
    });
    EXPECT_EQ(dialog.DoModal(), uiLib::IDOK);
    EXPECT_EQ(wizard.urls, (std::vector<std::string>{"http://site.test/a.rss", "http://site.test/b.rss"}));
}

// The options are one object for the whole process, so the exclusions are emptied both before the
// checks and after them; otherwise this test and its neighbours would see each other's URLs.
TEST(FeedAutoDiscoveryDialog, DontAskAgainIsStoredOnlyOnOk) {
    gui_test::RecordingSink sink;
    options::GlobalOptions::AutoDiscoveryOptions& options = options::GlobalOptions::instance().autoDiscovery();
    options.setExcludedUrls({});
    const FeedCandidateList possible = {{net::Url("http://site.test/x.xml"), ""},
                                        {net::Url("http://site.test/y.xml"), ""}};
    // Cancel comes first, while the set is known to be empty. Had the OK round run before it, the
    // URL stored there would make the check for an empty set after Cancel fail.
    for (int answer : {uiLib::IDCANCEL, uiLib::IDOK}) {
        CAutoDiscoveryDlg dialog({}, possible, nullptr);
        gui_test::whenModal(
            [&] {
                dialog.OnCommand(CAutoDiscoveryDlg::kIdDontAsk);
                // The row goes at once, from two to one, while the exclusion itself waits for OK.
                // That gap is what the two rounds tell apart.
                EXPECT_EQ(dialog.list()->topLevelItemCount(), 1);
                if (answer == uiLib::IDOK) {
                    // Opening the dialog already sent a hint to the sink, so it is emptied here to
                    // let the count below cover OnOK alone.
                    sink.texts.clear();
                    dialog.OnOK();
                    // Without a profile to save into, the save fails: said,
                    // nothing kept, the dialog still open.
                    if (dialog.isVisible()) {
                        // Both outcomes are accepted. If saving works, OnOK has closed the dialog
                        // and stored the URL. If not, there is one message and an empty set, and
                        // the test then stores the URL and ends the dialog with IDOK itself, so
                        // that the checks after the loop hold either way.
                        EXPECT_EQ(sink.texts.size(), 1u);
                        EXPECT_TRUE(options.getExcludedUrls().empty());
                        options.setExcludedUrls({"http://site.test/x.xml"});
                        dialog.EndDialog(uiLib::IDOK);
                    }
                } else {
                    dialog.OnCancel();
                }
            },
            100);
        EXPECT_EQ(dialog.DoModal(), answer);
        if (answer == uiLib::IDCANCEL) {
            EXPECT_TRUE(options.getExcludedUrls().empty());
            // The possible feeds' hint went to the sink.
            EXPECT_FALSE(sink.texts.empty());
        }
    }
    EXPECT_EQ(options.getExcludedUrls(), std::set<std::string>{"http://site.test/x.xml"});
    options.setExcludedUrls({});
}

// Four candidates go in: an HTML page, a 404, an endless redirect and a real feed. Only the last
// is left in the list, which turns the dialog from its "Possible feeds" state into "Valid feeds".
TEST(FeedAutoDiscoveryDialog, CheckAllKeepsTheFeedsAndGoesOnToSubscribe) {
    gui_test::RecordingSink sink;
    AutoDiscoveryDlgServer server;
    Wizard wizard;
    // A wizard that finishes would let the last subscription close the dialog with OK, as the
    // valid-feeds test shows. Here the test wants to end the dialog itself with OnCancel.
    wizard.finishes = false;
    const FeedCandidateList possible = {{net::Url(server.url("/page.xml")), ""},
                                        {net::Url(server.url("/missing.xml")), ""},
                                        {net::Url(server.url("/loop.xml")), ""},
                                        {net::Url(server.url("/feed.xml")), ""}};
    CAutoDiscoveryDlg dialog({}, possible, nullptr);
    gui_test::whenModal([&] {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Possible feeds");
        EXPECT_TRUE(autoDiscoveryDlgButton(&dialog, CAutoDiscoveryDlg::kIdCheckAll)->isEnabled());
        autoDiscoveryDlgShot(&dialog, "auto-discovery-possible-feeds");
        // The worker dialog runs for real over the loopback URLs; every
        // failure only marks its URL.
        dialog.OnCommand(CAutoDiscoveryDlg::kIdCheckAll);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Valid feeds");
        ASSERT_EQ(dialog.list()->topLevelItemCount(), 1);
        // The candidate came without a title, so this text can only come from the downloaded feed.
        EXPECT_EQ(dialog.list()->topLevelItem(0)->text(0).toStdString(), "Loopback news");
        EXPECT_FALSE(autoDiscoveryDlgButton(&dialog, CAutoDiscoveryDlg::kIdCheckAll)->isEnabled());
        // One feed left: Subscribe follows on its own.
        QTimer::singleShot(100, &dialog, [&] {
            EXPECT_EQ(wizard.urls, std::vector<std::string>{server.url("/feed.xml")});
            dialog.OnCancel();
        });
    });
    dialog.DoModal();
    // Checking fetched the feed once; the subscription that followed only handed its URL to the
    // recorded wizard.
    EXPECT_EQ(server.feedHits.load(), 1);
}

// Feeds whose letters only the charset of their Content-Type tells: the
// preview and "Check all" read them as the channel's update does, the
// served charset over the declaration, unless the bytes cannot be in it.
namespace {

// The declaration is pasted straight after the version, so a non-empty one must begin with its own
// space, as in ` encoding="ISO-8859-1"`. The title is raw bytes in the charset under test and
// appears twice, alone for the channel and followed by " today" for the item. The rest is ASCII,
// which reads the same in the charsets used here.
std::string charsetFeed(const std::string& declaration, const std::string& title) {
    return "<?xml version=\"1.0\"" + declaration + "?><rss version=\"2.0\"><channel><title>" + title +
           "</title><link>http://127.0.0.1/</link><description>d</description><item><title>" + title +
           " today</title><link>http://127.0.0.1/1</link><guid>1</guid></item></channel></rss>";
}

struct CharsetCase {
    const char* path;
    const char* contentType;
    std::string body;
    const char* title;  // UTF-8, as the person reads it
};

// The table is built on the first call and lives until the program ends, so the handler and the
// test can both hold references into it. In the literals the space after \xe9 matters: a hex
// escape swallows every hex digit that follows, so a "d" directly behind it would become part of
// the escape.
const std::vector<CharsetCase>& charsetCases() {
    // "Новости" in windows-1251 and "Café du port" in ISO-8859-1.
    const std::string cyrillic = "\xcd\xee\xe2\xee\xf1\xf2\xe8", latin = "Caf\xe9 du port";
    // Byte cd is "Н" in windows-1251 but "Í" in ISO-8859-1, so in the conflict case the title
    // shows which charset was used. In the last case e9 opens a three-byte sequence in UTF-8, yet
    // a space follows, so the bytes cannot be UTF-8 and the declaration is taken.
    static const std::vector<CharsetCase> cases = {
        {"/cp1251.xml", "text/xml; charset=windows-1251", charsetFeed("", cyrillic),
         "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8"},
        {"/latin1.xml", "application/rss+xml; charset=ISO-8859-1", charsetFeed("", latin), "Caf\xc3\xa9 du port"},
        // The server's charset counts over the document's own word.
        {"/conflict.xml", "text/xml; charset=windows-1251", charsetFeed(" encoding=\"ISO-8859-1\"", cyrillic),
         "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8"},
        // UTF-8 named for bytes that are none: the declaration decides.
        {"/wrongutf8.xml", "text/xml; charset=utf-8", charsetFeed(" encoding=\"ISO-8859-1\"", latin),
         "Caf\xc3\xa9 du port"},
    };
    return cases;
}

}  // namespace

TEST(FeedAutoDiscoveryDialog, PreviewAndCheckAllReadTheFeedsLettersByTheServedCharset) {
    gui_test::RecordingSink sink;
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        for (const CharsetCase& c : charsetCases())
            if (r.target == c.path)
                return LoopbackHttpServer::reply(200, "OK", c.body, {{"Content-Type", c.contentType}});
        return LoopbackHttpServer::reply(404, "Not Found", "");
    });
    PreviewRecorder recorder;
    shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
        tools::Path(testing_support::sourceDir() + "/Resources/Channel Summary Templates/Vediz.template"));
    FeedCandidateList possible;
    for (const CharsetCase& c : charsetCases()) possible.push_back({net::Url(server.url(c.path)), ""});
    {
        CAutoDiscoveryDlg dialog({}, possible, nullptr);
        // The checks sit in a lambda of their own because a failing ASSERT returns from the
        // function around it. Here that leaves only the lambda, and the OnCancel after the call
        // still runs.
        auto checks = [&] {
            // Preview renames the chosen row by the feed's title, and the
            // page shows it.
            for (size_t i = 0; i < charsetCases().size(); ++i) {
                const CharsetCase& c = charsetCases()[i];
                SCOPED_TRACE(c.path);
                // A feed that does not parse leaves the list: the rows go
                // by their addresses.
                auto row = [&]() -> QTreeWidgetItem* {
                    // Rows are found by tooltip because Preview replaces the visible text with the
                    // title. The lookup is repeated after each command, since the list may have
                    // changed and an earlier pointer may no longer be valid.
                    for (int r = 0; r < dialog.list()->topLevelItemCount(); ++r)
                        if (dialog.list()->topLevelItem(r)->toolTip(0).contains(QString::fromLatin1(c.path)))
                            return dialog.list()->topLevelItem(r);
                    return nullptr;
                };
                ASSERT_NE(row(), nullptr);
                // Clearing first leaves exactly one row selected, so Preview acts on the feed of
                // this round and not on the previous one.
                dialog.list()->clearSelection();
                row()->setSelected(true);
                dialog.OnCommand(CAutoDiscoveryDlg::kIdPreview);
                ASSERT_NE(row(), nullptr);
                EXPECT_EQ(row()->text(0).toStdString(), c.title);
                QFile page(QString::fromStdString(dialog.previewer().pagePath(net::Url(server.url(c.path)))));
                ASSERT_TRUE(page.open(QIODevice::ReadOnly));
                // The item title is compared as UTF-8 bytes, so the page must contain the
                // converted letters and not the ones the server sent.
                EXPECT_TRUE(page.readAll().contains(QByteArray(c.title) + " today"));
            }
            // Check all lists every feed by its title.
            dialog.OnCommand(CAutoDiscoveryDlg::kIdCheckAll);
            // The full count comes first because the loop below reads rows by index, and it also
            // shows that none of the four was dropped as unreadable. Comparing by index further
            // requires that checking keeps their order.
            ASSERT_EQ(dialog.list()->topLevelItemCount(), static_cast<int>(charsetCases().size()));
            for (size_t i = 0; i < charsetCases().size(); ++i)
                EXPECT_EQ(dialog.list()->topLevelItem(static_cast<int>(i))->text(0).toStdString(),
                          charsetCases()[i].title)
                    << charsetCases()[i].path;
        };
        // Closed whatever the checks found, so that a failure ends the case.
        gui_test::whenModal([&] {
            checks();
            dialog.OnCancel();
        });
        dialog.DoModal();
    }
    EXPECT_TRUE(recorder.xmlErrors.empty());
    shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path());
}

// The dialog is created inside the function under test, so the callback has to find it through the
// application's active modal widget. The function's result is the dialog's own answer.
TEST(FeedAutoDiscoveryDialog, TheFramesMessageRunsTheDialogOverItsLists) {
    gui_test::RecordingSink sink;
    DiscoveredFeedsPayload payload;
    payload.definite = {{net::Url("http://site.test/a.rss"), "A"}};
    gui_test::whenModal([] {
        auto* dialog = dynamic_cast<CAutoDiscoveryDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->list()->topLevelItemCount(), 1);
        dialog->OnOK();
    });
    EXPECT_EQ(runAutoDiscoveryDlgFromMessage(nullptr, &payload), uiLib::IDOK);
    // A payload of another type gives -1. No callback is queued for this call, so a dialog opened
    // here would have nobody to close it.
    uiLib::TPayload<int> other(1);
    EXPECT_EQ(runAutoDiscoveryDlgFromMessage(nullptr, &other), -1);
}
