// Channel reports over the real engine on a profile of its own, with a
// feed served from 127.0.0.1: "New channel report" on a folder of My
// Channels runs the wizard, saves the report and generates it, and the
// file holds the folder's items as the template renders them; a run now
// e-mails the report through a local SMTP sink and uploads it to a local
// FTP server; the failures of a run (a folder that is not there, an FTP
// URL without a host, a post-processing command that does not exist) are
// shown and nothing is run through a shell.

#include "wizardTestSupport.h"

#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/tests/realApplication.h"
#include "pellard/wizards/channelReportSettings.h"
#include "pellard/wizards/generateChannelReportWorkerThreadDlg.h"
#include "pellard/wizards/newChannelReportWizard.h"
#include "pellard/wizards/organizeChannelReportsDlg.h"
#include "python/mailSender.h"
#include "testing/loopbackFtpServer.h"
#include "testing/loopbackHttpServer.h"
#include "testing/loopbackSmtpServer.h"
#include "testing/tempDir.h"
#include "uiLib/istring.h"
#include "uiLib/messageBus.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace {

using uiLib::internal::istring;
namespace fs = std::filesystem;

// Three items whose number runs through title, link and guid: for 1 they are "Story 1", "/s1" and
// "s-1". The distinct guids keep them apart as items, and the titles are what the generated report
// is searched for later, so a change here has to be made there too.
std::string reportEngineRss() {
    std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Evening wire</title>"
        "<link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= 3; ++i)
        body += "<item><title>Story " + std::to_string(i) + "</title><link>http://127.0.0.1/s" + std::to_string(i) +
                "</link><guid>s-" + std::to_string(i) + "</guid><description>Text</description></item>";
    return body + "</channel></rss>";
}

// Counts finished channel updates. The counter is atomic because the waiting code reads it while
// the handler may raise it from whichever thread delivers the event.
struct ReportEngineUpdateEnds : channels::EventListener {
    ReportEngineUpdateEnds() : channels::EventListener("ReportEngineTest") {}
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent&) override { ++ends; }
    std::atomic<int> ends{0};
};

// Waits for a condition while keeping this thread's work moving: each round delivers the pending
// bus messages and the Qt events first and tests the condition afterwards, so it sees what those
// messages have just changed. A plain sleep would leave queued work undelivered and the condition
// might never come true.
bool reportEngineSettle(const std::function<bool()>& condition, int capSeconds = 60) {
    return app_test::waitUntil(
        [&] {
            uiLib::MessageBus::instance().dispatchPending();
            QApplication::processEvents();
            return condition();
        },
        capSeconds);
}

std::string reportEngineReadAll(const std::string& path) { return testing_support::readFile(path); }

TEST(ChannelReportsWithTheEngine, ANewFolderReportIsSavedGeneratedAndDelivered) {
    gui_test::RealApplication real;
    // The report windows keep their reports in the program's own options.
    real.useProcessOptions = true;
    // Each request gets the same feed whatever its path, so the "/feed.xml" used below is an
    // arbitrary name.
    testing_support::LoopbackHttpServer server([](const testing_support::LoopbackHttpServer::Request&) {
        return testing_support::LoopbackHttpServer::reply(200, "OK", reportEngineRss(),
                                                          {{"Content-Type", "application/rss+xml"}});
    });
    ASSERT_TRUE(real.start());
    feedEngine::FeedEngine& feeds = feedEngine::FeedEngine::instance();
    // The manager pointer may still be null right after the start, so the condition tests it
    // before asking whether it is active. The reference taken on the next line relies on this wait
    // having succeeded.
    ASSERT_TRUE(reportEngineSettle([&] { return feeds.getChannelManager() && feeds.getChannelManager()->isActive(); }));
    channels::ChannelManager& manager = *feeds.getChannelManager();
    options::GlobalOptions& options = options::GlobalOptions::instance();

    // A folder with one channel whose three items are in the archive.
    tools::ChannelFolderNode* folder = nullptr;
    {
        // The lock covers only the change to the folder list and is released at the end of the
        // block, well before the wait for the update, during which other code may need the same
        // lock.
        CThreadSafetyExLock lock(&options.channelFolders().getLock(), __FILE__, __LINE__);
        folder = options.channelFolders().createFolder(options.channelFolders().getRootFolder(), "Evening", nullptr);
    }
    // The guid ties the parts together: the channel is put in the folder by it, and the saved
    // report is expected to name the folder by it.
    const std::string folderGuid = folder->getData().first;
    ReportEngineUpdateEnds updates;
    // Registered before the update is requested, so that a quick update can't end unseen and leave
    // the wait below to run into its limit.
    manager.addHandler(&updates);
    channels::Channel* channel = channels::createChannelForUrl(manager, server.url("/feed.xml"), nullptr, nullptr);
    ASSERT_NE(channel, nullptr);
    // The folder is set before the interface is told of the channel, so the callback already meets
    // a channel that belongs to "Evening".
    channel->getSettings().addChannelFolder(folderGuid);
    BackendUiCallback::instance().onChannelAdded(channel);
    ASSERT_TRUE(manager.requestUpdate(channel, channels::kUpdateUserRequested));
    ASSERT_TRUE(reportEngineSettle([&] { return updates.ends.load() > 0; }));
    manager.removeHandler(&updates);

    auto* bar = dynamic_cast<CWorkspaceBar*>(real.frame().workspaceBar());
    ASSERT_NE(bar, nullptr);
    CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane();
    // The folder went straight into the options and not through the pane, so the tree is reloaded
    // before its item is looked up.
    pane->reload(false);
    QTreeWidgetItem* folderItem = pane->manager().getFolderItem(folder);
    ASSERT_NE(folderItem, nullptr);
    // The selection is the command's input: the wizard takes its folder and its suggested name,
    // "Evening", from it.
    pane->setCurrentItem(folderItem);
    uiLib::CommandState state;
    // Two separate answers: the return value says that the pane handles this command, the state
    // says whether it can be used now.
    ASSERT_TRUE(pane->onUpdateCommand(CControlCenterMyChannelsWnd::kCmdNewChannelReport, state));
    EXPECT_TRUE(state.enabled);

    testing_support::TempDir dir;
    // The repeated part is written once for each item, so the first one comes out as "<li>Story
    // 1</li>", the exact text the written file is searched for.
    const std::string templatePath =
        dir.write("list.template", "<ul>{%REPEAT% FeedItems}<li>{%ITEM-METADATA% name!}</li>{%/REPEAT%}</ul>");
    const std::string output = dir.file("evening.html");
    std::string shownUrl;
    // Stands in for the display of the result and notes its URL. The script's last step waits for
    // that URL to be non-empty. The function holds references to locals of this test, so it has to
    // be taken out again before they go.
    CGenerateChannelReportWorkerThreadDlg::setResultViewer([&](const std::string& title, const std::string& url) {
        EXPECT_EQ("Channel report: Evening", title);
        shownUrl = url;
        return true;
    });

    // The wizard, driven as a person would: the folder is chosen already.
    wizard_test::Script script;
    CNewChannelReportWizardPropSheet* wizard = nullptr;
    // Makes the condition for one wizard page. It also stores the sheet it finds in "wizard",
    // which the step's action then uses, so an action depends on its condition having held. The
    // page number is captured by value because the returned function outlives this call.
    const auto sheetAt = [&](int page) {
        return [&, page] {
            wizard = dynamic_cast<CNewChannelReportWizardPropSheet*>(QApplication::activeModalWidget());
            return wizard && wizard->GetActiveIndex() == page;
        };
    };
    script.add("start", sheetAt(0), [&] {
        EXPECT_EQ("Evening", getWindowText(getDlgItem(&wizard->start, CNewChannelReportWizardStartPropPage::kIdName),
                                           false));
        wizard->pressButtonNow(PSBTN_NEXT);
    });
    script.add("source", sheetAt(1), [&] {
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(
                        getDlgItem(&wizard->dataSource, CNewChannelReportWizardDataSourcePropPage::kIdByFolder))
                        ->isChecked());
        wizard->pressButtonNow(PSBTN_NEXT);
    });
    script.add("template", sheetAt(2), [&] {
        qobject_cast<QLineEdit*>(getDlgItem(&wizard->templatePage, CNewChannelReportWizardTemplatePropPage::kIdTemplate))
            ->setText(QString::fromStdString(templatePath));
        wizard->pressButtonNow(PSBTN_NEXT);
    });
    script.add("output", sheetAt(3), [&] {
        qobject_cast<QLineEdit*>(getDlgItem(&wizard->output, CNewChannelReportWizardOutputPropPage::kIdOutput))
            ->setText(QString::fromStdString(output));
        wizard->pressButtonNow(PSBTN_NEXT);
    });
    script.add("auto", sheetAt(4), [&] { wizard->pressButtonNow(PSBTN_NEXT); });
    script.add("finish", sheetAt(5), [&] { wizard->pressButtonNow(PSBTN_FINISH); });
    // Nothing to press here: the step only holds the script open until the viewer has been called,
    // so a finished script means a generated report and not merely a closed wizard.
    script.add("generated", [&] { return !shownUrl.empty(); }, [] {});
    // Started before the command, since the wizard is modal and the steps have to run while it is
    // open.
    script.start(120000);
    // Emptied so that the first text checked below comes from this command and not from the
    // startup.
    real.sink.texts.clear();
    ASSERT_TRUE(pane->onCommand(CControlCenterMyChannelsWnd::kCmdNewChannelReport));
    // A failed step ends the wait as well, so a broken page is reported by name at once instead of
    // after the full 120 seconds. The assertion that follows tells the two endings apart.
    EXPECT_TRUE(reportEngineSettle([&] { return script.finished() || !script.failedAt().empty(); }, 120))
        << script.failedAt();
    ASSERT_TRUE(script.finished()) << script.failedAt();
    ASSERT_FALSE(real.sink.texts.empty());
    EXPECT_EQ(istring(20586).format("\"Evening\""), real.sink.texts[0]);

    const std::string written = reportEngineReadAll(output);
    for (const char* title : {"Story 1", "Story 2", "Story 3"})
        EXPECT_NE(std::string::npos, written.find(std::string("<li>") + title + "</li>")) << written;
    EXPECT_EQ("file://" + output, shownUrl);
    shared::ChannelReportConfig saved;
    {
        // The report is copied out under the shared lock. The copy can then be used without it,
        // and the later runs all start from it.
        CThreadSafetyExSharedLock lock(&options.channelReportConfigs().getLock(), __FILE__, __LINE__);
        ASSERT_EQ(1, options.channelReportConfigs().getCount());
        saved = *options.channelReportConfigs().getReport(0);
    }
    EXPECT_EQ("Evening", saved.getName());
    // 2 is how the choice "by folder", found checked on the source page, is stored.
    EXPECT_EQ(2, saved.getDataSource());
    EXPECT_EQ(std::set<std::string>{folderGuid}, saved.getChannelFolderGuids());
    EXPECT_GT(saved.getLastUpdateTime(), 0) << "the run is recorded in the configured report";
    CGenerateChannelReportWorkerThreadDlg::setResultViewer(nullptr);

    // Tools > Channel reports lists it; "&Run" runs the selected one.
    std::string ran;
    // Replaces the real run, so that this part checks only which report the dialog hands over and
    // no second report is generated.
    COrganizeChannelReportsDlg::setReportRunner([&](const shared::ChannelReportConfig& r, QWidget*) {
        ran = r.getName();
        return true;
    });
    // Arranged before the command, which opens a modal dialog. Cancelling a dialog that is still
    // visible lets its loop end and the command return.
    gui_test::whenModal(
        [] {
            auto* organiser = dynamic_cast<COrganizeChannelReportsDlg*>(QApplication::activeModalWidget());
            if (!organiser) return;
            EXPECT_EQ(1, organiser->rowCount());
            wizard_test::screenshot(organiser, "organize-channel-reports-dialog");
            organiser->selectRow(0);
            organiser->OnOK();
            if (organiser->isVisible()) organiser->OnCancel();
        },
        200);
    EXPECT_TRUE(real.frame().runCommand(32968));
    EXPECT_EQ("Evening", ran);
    COrganizeChannelReportsDlg::setReportRunner(nullptr);

    // A run now, e-mailed through the local sink as an attachment, with
    // the addresses as given.
    testing_support::LoopbackSmtpServer smtp;
    python::configureMailScript("Rivno", false, false);
    tools::SmtpServerConfig mailServer = options.basic().getSmtpServerConfig();
    mailServer.setAddress(smtp.address());
    // Deliberately different from the user name, so that the envelope sender shows which of the
    // two was used.
    mailServer.setFromAddress("rivno@example.test");
    mailServer.setUserName("reader@example.test");
    mailServer.setPassword("sink-secret");
    options.basic().setSmtpServerConfig(mailServer);
    shared::ChannelReportConfig mailed = saved;
    mailed.setShowResults(false);
    // The extras are read from the report, changed and written back. Until the write, the changes
    // exist only in this local object and a run of "mailed" would not see them.
    reportSettings::Extras extras = reportSettings::read(mailed);
    extras.email = std::make_unique<tools::EmailConfig>();
    extras.email->setToAddresses({"to@example.test"});
    extras.email->setCcAddresses({"cc@example.test"});
    extras.email->setBccAddresses({"bcc@example.test"});
    extras.email->setReplyToAddress("reply@example.test");
    extras.email->setSubject("Tonight");
    extras.emailAsAttachment = true;
    reportSettings::write(mailed, extras);
    real.sink.texts.clear();
    {
        CGenerateChannelReportWorkerThreadDlg run(mailed, &real.frame());
        // Taken as the dialog's loop starts: the run may end within
        // milliseconds, its dialog gone with it.
        gui_test::whenModal([open = QPointer<QWidget>(&run)] {
            if (open && open->isVisible()) wizard_test::screenshot(open, "generate-channel-report-worker-dialog");
        });
        // A successful run returns 1, a failed one IDCANCEL; the cases below rely on both.
        EXPECT_EQ(1, run.generate()) << (real.sink.texts.empty() ? "" : real.sink.texts[0]);
    }
    ASSERT_EQ(1u, smtp.mails().size());
    const auto mail = smtp.last();
    // The commands hold the envelope and the data holds the message itself. The blind copy has to
    // appear in the first, or it would not be delivered, and be absent from the second, where the
    // other recipients could read it.
    for (const char* to : {"RCPT TO:<to@example.test>", "RCPT TO:<cc@example.test>", "RCPT TO:<bcc@example.test>"})
        EXPECT_NE(std::string::npos, mail.commands.find(to)) << mail.commands;
    EXPECT_NE(std::string::npos, mail.data.find("Reply-To: reply@example.test")) << mail.data;
    EXPECT_NE(std::string::npos, mail.data.find("Subject: Tonight")) << mail.data;
    EXPECT_NE(std::string::npos, mail.data.find("evening.html")) << "the report goes as an attachment";
    EXPECT_EQ(std::string::npos, mail.data.find("bcc@example.test")) << "blind copies stay out of the headers";
    // The line end is part of the search, so the address has to close the command with nothing
    // after it.
    EXPECT_NE(std::string::npos, mail.commands.find("MAIL FROM:<rivno@example.test>\n")) << mail.commands;
    ASSERT_FALSE(real.sink.texts.empty());
    EXPECT_EQ(istring(20197), real.sink.texts.back());

    // Without the settings' From the account name is the sender where it
    // is an address; where it is not, the run fails and says why, and no
    // mail leaves with an empty sender.
    struct Sender {
        const char* userName;
        const char* envelope;  // null: not sent
    };
    for (const Sender& sender : {Sender{"reader@example.test", "reader@example.test"}, Sender{"reader", nullptr}}) {
        SCOPED_TRACE(sender.userName);
        tools::SmtpServerConfig account = mailServer;
        // With From empty, only the user name is left to supply a sender.
        account.setFromAddress("");
        account.setUserName(sender.userName);
        options.basic().setSmtpServerConfig(account);
        // The sink keeps the mails of earlier runs, so the count is compared with its value before
        // this run: the first sender takes it from 1 to 2, and the second has to leave it at 2.
        const size_t before = smtp.mails().size();
        real.sink.texts.clear();
        CGenerateChannelReportWorkerThreadDlg run(mailed, &real.frame());
        const int result = run.generate();
        ASSERT_FALSE(real.sink.texts.empty());
        if (sender.envelope != nullptr) {
            EXPECT_EQ(1, result) << real.sink.texts[0];
            ASSERT_EQ(before + 1, smtp.mails().size());
            EXPECT_NE(std::string::npos,
                      smtp.last().commands.find(std::string("MAIL FROM:<") + sender.envelope + ">\n"))
                << smtp.last().commands;
        } else {
            EXPECT_EQ(uiLib::IDCANCEL, result);
            EXPECT_EQ(before, smtp.mails().size()) << smtp.last().commands;
            EXPECT_NE(std::string::npos, real.sink.texts[0].find("The email has no sender address"))
                << real.sink.texts[0];
        }
    }
    // The loop leaves an account without a usable sender in the shared options, so the complete
    // one is put back.
    options.basic().setSmtpServerConfig(mailServer);

    // The failures of a run: each shown, none a success.
    testing_support::LoopbackFtpServer ftp(dir.path(), "ann", "pw");
    // Empty fields carry meaning: without an FTP URL no upload is added, without a command none is
    // run, and an empty "shown" marks a case that has to succeed.
    struct Case {
        std::string what;
        std::string output;
        std::string ftpUrl;
        std::string command;
        std::string shown;  // part of the message
    };
    // A shell would fail on the missing program, go on past the semicolon and create this file
    // with touch. Its absence at the end shows that the semicolon had no such effect.
    const std::string marker = dir.file("ran");
    // For the missing command only the first 20 characters of the message are compared, so the
    // rest of its text may vary.
    std::vector<Case> cases = {
        {"a folder that is not there", dir.file("nowhere/r.html"), "", "", "Can't write the report"},
        {"an FTP URL without a host", output, "ftp:///r.html", "", "Can't upload the report"},
        {"a command that does not exist", output, "", dir.file("no-such-program") + " ; touch " + marker,
         istring(25971).substr(0, 20)},
    };
    // The one case that has to succeed is added only where the FTP server can be used; elsewhere
    // the loop covers the failures alone.
    if (ftp.available()) cases.push_back({"an upload", output, ftp.url("/up.html"), "", ""});
    for (const Case& c : cases) {
        real.sink.texts.clear();
        // Each case starts from a fresh copy of the saved report, so an upload or command set by
        // one can't leak into the next.
        shared::ChannelReportConfig failing = saved;
        failing.setShowResults(false);
        failing.setOutputFilename(tools::FilePath(c.output));
        reportSettings::Extras x = reportSettings::read(failing);
        if (!c.ftpUrl.empty())
            x.ftp = std::make_unique<tools::FtpFileLocation>(tools::FtpFileLocation::create(c.ftpUrl, "ann", "pw"));
        x.runCommand = !c.command.empty();
        x.command.setCommand(c.command);
        reportSettings::write(failing, x);
        CGenerateChannelReportWorkerThreadDlg run(failing, &real.frame());
        const int result = run.generate();
        ASSERT_FALSE(real.sink.texts.empty()) << c.what;
        if (c.shown.empty()) {
            EXPECT_EQ(1, result) << c.what << ": " << real.sink.texts[0];
            // The upload has to match the local report byte for byte, not merely exist.
            EXPECT_EQ(reportEngineReadAll(output), reportEngineReadAll(dir.path() + "/up.html"));
        } else {
            EXPECT_EQ(uiLib::IDCANCEL, result) << c.what;
            EXPECT_NE(std::string::npos, real.sink.texts[0].find(c.shown)) << c.what << ": " << real.sink.texts[0];
        }
    }
    EXPECT_FALSE(fs::exists(marker)) << "the command line never went through a shell";
    // The run must not create the missing folder to make its output path work.
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

}  // namespace
