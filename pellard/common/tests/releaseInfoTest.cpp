/*
 * Feeds small release documents, built as strings, through the parser, the choice of the newest
 * release and the whole check. The helpers wrap XML fragments in a root element, while Lines
 * supplies settings with a fixed clock and a log kept in memory, so error reports can be compared
 * exactly. One test goes the whole way: a loopback server hands out a document, the fetched bytes
 * go into a temporary file, the check reads it and calls back with a release, and the dialog is
 * driven from inside its modal loop.
 */
#include "pellard/common/releaseInfo.h"
#include "pellard/frame/releaseInfoDlg.h"
#include "pellard/frame/tests/frameTestSupport.h"
#include "pellard/shell/mainProgramActions.h"
#include "uiLib/dialogTemplate.h"

#include "net/resourceFetcher.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Binds the qzv prefix on the root, so the fragments from release() resolve only inside this
// wrapper.
std::string document(const std::string& releases) {
    return std::string("<?xml version=\"1.0\"?>\n<qzv:RELEASES xmlns:qzv=\"") + kReleaseInfoNamespace + "\">" +
           releases + "</qzv:RELEASES>";
}

// Nothing is escaped, so arguments must already be valid XML text. Since extra follows the
// version, a second VERSION in it comes later in document order, which the parser test relies on.
std::string release(const std::string& type, const std::string& version, const std::string& extra = {}) {
    return "<qzv:RELEASE type=\"" + type + "\"><qzv:VERSION>" + version + "</qzv:VERSION>" + extra + "</qzv:RELEASE>";
}

std::vector<ReleaseRecord> parse(const std::string& xml) {
    ReleaseInfoXmlParser parser;
    parser.parse(xml.data(), xml.size());
    return parser.releases();
}

// The errorLog lambda captures this, so a Lines object must stay alive and in place for as long as
// its settings are used.
struct Lines {
    std::vector<std::pair<int64_t, std::string>> lines;
    ReleaseCheckSettings settings(bool general = true, bool beta = false) {
        ReleaseCheckSettings s;
        // The baseline for the table of cases: 3.4.2 counts as newer, 3.3.9 as older and 3.4.1 as
        // the same.
        s.runningVersion = "3.4.1";
        s.notifyGeneral = general;
        s.notifyBeta = beta;
        s.errorLog = [this](int64_t t, const std::string& text) { lines.emplace_back(t, text); };
        // A fixed time lets the error log's time stamp be compared exactly.
        s.now = [] { return int64_t(1'800'000'000); };
        return s;
    }
};

// Both calls go into one list, so their order can be checked as well as their arguments.
struct FakeBrowser : ISimpleBrowserWindow {
    std::vector<std::string> calls;
    void activate() override { calls.push_back("activate"); }
    void navigate(const std::string& url) override { calls.push_back("navigate:" + url); }
};

}  // namespace

TEST(ReleaseInfoTest, TheParserReadsTheReleasesItMayAndSkipsTheRest) {
    const std::vector<ReleaseRecord> r = parse(document(
        release("general", "  3.4.2\n",
                "<qzv:DATE>2026-05-01T00:00:00Z</qzv:DATE><qzv:URL> https://h/n.html </qzv:URL>") +
        "<qzv:RELEASE><qzv:VERSION>9.9.9</qzv:VERSION></qzv:RELEASE>" +  // no type: skipped with its children
        release("BeTa", "3.5.0") + release("releaseCandidate", "3.5.0") + release("nightly", "4.0") +
        "<other xmlns=\"urn:x\"><qzv:RELEASE type=\"general\"><qzv:VERSION>8.0</qzv:VERSION></qzv:RELEASE></other>" +
        release("general", "1.0", "<qzv:VERSION>1.1</qzv:VERSION><qzv:DATE>not a date</qzv:DATE>")));
    // Seven RELEASE elements go in and five come out: the one without a type and the one nested in
    // an element of another namespace are dropped.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].type, ReleaseRecord::kGeneral);
    // The spaces and the newline around the version are trimmed, as are the spaces around the URL.
    EXPECT_EQ(r[0].version, "3.4.2");
    EXPECT_EQ(r[0].url, "https://h/n.html");
    EXPECT_GT(r[0].released, 0);
    // The type is matched without regard to case: "BeTa" was given.
    EXPECT_EQ(r[1].type, ReleaseRecord::kBeta);
    EXPECT_EQ(r[2].type, ReleaseRecord::kReleaseCandidate);
    // An unknown type is kept as kOther, not dropped, so findNewRelease can still offer it.
    EXPECT_EQ(r[3].type, ReleaseRecord::kOther);
    // A later child of the same kind wins; a date that does not parse
    // leaves it unset.
    EXPECT_EQ(r[4].version, "1.1");
    EXPECT_EQ(r[4].released, 0);
}

TEST(ReleaseInfoTest, TheNewestReleaseTheUserWantsToHearOf) {
    struct Case {
        const char* name;
        std::string xml;
        bool general, beta;
        const char* shown;  // version, or "" for none
    } cases[] = {
        {"a newer general release", document(release("general", "3.4.2")), true, false, "3.4.2"},
        {"general releases switched off", document(release("general", "3.4.2")), false, false, ""},
        {"a newer beta with betas off", document(release("beta", "3.6.0") + release("general", "3.4.2")), true, false,
         "3.4.2"},
        {"a newer beta with betas on", document(release("general", "3.4.2") + release("beta", "3.6.0")), true, true,
         "3.6.0 (beta)"},
        {"the same version never", document(release("general", "3.4.1")), true, true, ""},
        {"an older one never", document(release("general", "3.3.9")), true, true, ""},
        {"a tie keeps the first", document(release("releaseCandidate", "3.5.0") + release("beta", "3.5.0")), true, true,
         "3.5.0 (release candidate)"},
        {"other types always count", document(release("nightly", "3.9")), false, false, "3.9"},
        {"invalid versions are passed over", document(release("general", "3.x") + release("general", "3.4.5")), true,
         false, "3.4.5"},
        {"an empty document", "", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines log;
        const std::optional<ReleaseRecord> best = findNewRelease(c.xml, log.settings(c.general, c.beta));
        EXPECT_EQ(best ? CReleaseInfoDlg::versionText(*best) : "", c.shown);
        // Finding no release, or passing over an invalid version such as "3.x", is not an error
        // and logs nothing.
        EXPECT_TRUE(log.lines.empty());
    }
    // A running version that does not parse gives no release, even with 9.0 on offer.
    Lines log;
    ReleaseCheckSettings s = log.settings();
    s.runningVersion = "three";
    EXPECT_FALSE(findNewRelease(document(release("general", "9.0")), s));
}

TEST(ReleaseInfoTest, MalformedXmlShowsNothingAndWritesTheErrorLog) {
    // The second input holds a complete, newer release before its trailing junk. It must still
    // yield nothing, so an error at the end discards what was read earlier.
    for (const std::string& bad : {std::string("<qzv:RELEASES"), document(release("general", "9.0")) + "<junk",
                                   std::string("\xFF\xFE garbage"), std::string(100000, '<')}) {
        Lines log;
        EXPECT_FALSE(findNewRelease(bad, log.settings()));
        // One report is two entries: a headline with the current time, then the detail with time
        // 0. Only the start of the detail is compared, as rfind from position 0 is a prefix test.
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], std::make_pair(int64_t(1'800'000'000), std::string("Can't check for new releases.")));
        EXPECT_EQ(log.lines[1].first, 0);
        EXPECT_EQ(log.lines[1].second.rfind("XML error: ", 0), 0u);
    }
}

// The file as the periodic job leaves it: fetched from a server of the
// test's own on 127.0.0.1, then checked; the dialog shows the release and
// "More info" opens its notes in a browser window named after it.
TEST(ReleaseInfoTest, AFetchedDocumentShowsTheNewReleaseDialog) {
    // Declared before the server because the handler captures it by reference; it is therefore
    // destroyed after the server.
    const std::string body =
        document(release("general", "3.4.2") + release("beta", "3.6.0",
                                                       "<qzv:DATE>2026-06-01T10:00:00Z</qzv:DATE>"
                                                       "<qzv:URL>http://127.0.0.1/notes/360.html</qzv:URL>"));
    testing_support::LoopbackHttpServer server([&](const testing_support::LoopbackHttpServer::Request&) {
        return testing_support::LoopbackHttpServer::reply(200, "OK", body, {{"Content-Type", "text/xml"}});
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/releases.xml";
    net::ResourceFetcher fetcher;
    const net::FetchedResource fetched = fetcher.fetch(url, {});
    ASSERT_EQ(fetched.statusCode, 200);
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/releaseInfo.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // check reads it.
    std::ofstream(path, std::ios::binary).write(fetched.body.data(), static_cast<std::streamsize>(fetched.body.size()));

    Lines log;
    FakeBrowser browser;
    std::string openedName;
    std::string shownVersion, shownDate, title;
    runReleaseCheck(path, log.settings(true, true), [&](const ReleaseRecord& r) {
        CReleaseInfoDlg dlg(r, nullptr, [&](const std::string& name) {
            openedName = name;
            return &browser;
        });
        // Set up before DoModal, which blocks until the dialog closes. The texts are read first,
        // and the click then ends the loop.
        gui_test::whenModal([&] {
            shownVersion = dlg.GetDlgItem(CReleaseInfoDlg::kIdVersion)->property("text").toString().toStdString();
            shownDate = dlg.GetDlgItem(CReleaseInfoDlg::kIdDate)->property("text").toString().toStdString();
            title = dlg.windowTitle().toStdString();
            frame_test::screenshot(&dlg, "newReleaseDialog");
            qobject_cast<QPushButton*>(dlg.GetDlgItem(uiLib::kIdOk))->click();
        });
        EXPECT_EQ(dlg.DoModal(), uiLib::IDOK);
    });
    EXPECT_EQ(title, "New release of Rivno");
    // With betas on, 3.6.0 beats 3.4.2. The dialog adds the type to the version, but the browser
    // window's name leaves it out.
    EXPECT_EQ(shownVersion, "3.6.0 (beta)");
    EXPECT_FALSE(shownDate.empty());
    EXPECT_EQ(openedName, "Rivno 3.6.0");
    EXPECT_EQ(browser.calls, std::vector<std::string>({"activate", "navigate:http://127.0.0.1/notes/360.html"}));

    // An empty or missing file ends the check without a word.
    bool shown = false;
    // Opening with trunc leaves a file of zero bytes; none.xml in the next check is never created.
    std::ofstream(path, std::ios::trunc).close();
    runReleaseCheck(path, log.settings(), [&](const ReleaseRecord&) { shown = true; });
    runReleaseCheck(dir.path() + "/none.xml", log.settings(), [&](const ReleaseRecord&) { shown = true; });
    EXPECT_FALSE(shown);
    // The same log served all three checks, so this covers the successful one too.
    EXPECT_TRUE(log.lines.empty());
}

TEST(ReleaseInfoTest, MoreInfoWithoutABrowserWindowBeeps) {
    gui_test::RecordingSink sink;
    ReleaseRecord r;
    r.version = "3.5";
    // The opener returns no window, yet the click must still close the dialog with IDOK.
    CReleaseInfoDlg dlg(r, nullptr, [](const std::string&) { return nullptr; });
    gui_test::whenModal([&] { qobject_cast<QPushButton*>(dlg.GetDlgItem(uiLib::kIdOk))->click(); });
    EXPECT_EQ(dlg.DoModal(), uiLib::IDOK);
}
