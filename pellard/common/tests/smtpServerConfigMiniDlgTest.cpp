// The SMTP server panel of the Advanced page and its test e-mail, sent
// through a sink on 127.0.0.1: the settings as typed are tested without
// being stored, OK stores them at once, a failed send shows a report that
// never holds the password, and a server of blanks is missing.

#include "../../options/tests/optionsSheetTestSupport.h"

#include "pellard/common/sendTestEmailWorkerThreadDlg.h"
#include "pellard/common/smtpServerConfigMiniDlg.h"
#include "pellard/common/smtpServerConfigTestMiniDlg.h"
#include "pellard/dialogs/htmlViewerMiniDlg.h"
#include "python/mailSender.h"
#include "testing/loopbackSmtpServer.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using Smtp = CSmtpServerConfigMiniDlg;
using TestPanel = CSmtpServerConfigTestMiniDlg;

constexpr const char* kPassword = "s3cret-Pw";

struct Flow {
    std::string server;
    std::string user = "reader";
    std::string from = "rivno@example.test";
    bool fromFocusedAfterTest = false;
    bool okAtEnd = false;  // OK on the panel after the test, else Cancel
    bool testPanelSeen = false;
    std::string proposed;  // the address the test panel offered
    std::string report;    // the error panel's HTML
};

// Drives the panels as they come up. A timer's handler is not run again
// while it runs, so each step is posted and runs on its own (in the modal
// loop of the panel it opens), each once.
void runFlow(Fixture& f, Flow& flow) {
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    bool opened = false, tested = false, sent = false, reported = false, ended = false, confirmed = false;
    auto once = [](bool& done, std::function<void()> step) {
        if (done) return;
        done = true;
        QTimer::singleShot(0, std::move(step));
    };
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* top = QApplication::activeModalWidget();
        if (auto* smtp = dynamic_cast<Smtp*>(top)) {
            if (!tested) {
                once(tested, [&flow, smtp] {
                    setText(smtp, Smtp::kServer, flow.server);
                    setText(smtp, Smtp::kUser, flow.user);
                    setText(smtp, Smtp::kPassword, kPassword);
                    setText(smtp, Smtp::kFrom, flow.from);
                    screenshot(smtp, "smtp-server-mini-dialog");
                    smtp->OnCommand(Smtp::kTest);
                    flow.fromFocusedAfterTest = smtp->focusWidget() == getDlgItem(smtp, Smtp::kFrom);
                });
            } else if (dynamic_cast<Smtp*>(top)) {
                once(ended, [&flow, smtp] {
                    if (flow.okAtEnd)
                        smtp->OnOK();
                    else
                        smtp->OnCancel();
                });
            }
        } else if (auto* test = dynamic_cast<TestPanel*>(top)) {
            once(sent, [&flow, test] {
                flow.testPanelSeen = true;
                flow.proposed = edit(test, TestPanel::kAddress)->text().toStdString();
                setText(test, TestPanel::kAddress, " me@example.test ");
                test->OnOK();
            });
        } else if (auto* viewer = dynamic_cast<CHtmlViewerMiniDlg*>(top)) {
            once(reported, [&flow, viewer] {
                flow.report = viewer->html;
                viewer->OnCancel();
            });
        } else if (top == &sheet && tested) {
            once(confirmed, [&sheet] { sheet.button(uiLib::kIdOk)->click(); });
        } else if (top == &sheet) {
            once(opened, [&sheet] { button(&sheet.advancedPage(), A::kSmtp)->click(); });
        }
    });
    driver.start(5);
    sheet.DoModal();
}

TEST(SmtpServerConfigMiniDlgTest, TheTestEmailReachesTheSinkAndTheSettingsAreKeptOnlyOnOk) {
    testing_support::LoopbackSmtpServer sink;
    // As the program sets it up at start: real sends.
    python::configureMailScript("Rivno", false, false);
    Fixture f;
    TestPanel::lastAddress() = "earlier@example.test";
    Flow flow;
    flow.server = sink.address();
    flow.user = "reader@example.test";
    runFlow(f, flow);
    EXPECT_TRUE(flow.testPanelSeen);
    EXPECT_EQ("earlier@example.test", flow.proposed) << "the address typed last is offered";
    EXPECT_EQ("me@example.test", TestPanel::lastAddress());
    ASSERT_EQ(1u, sink.mails().size());
    const auto mail = sink.last();
    EXPECT_NE(std::string::npos, mail.commands.find("RCPT TO:<me@example.test>")) << mail.commands;
    EXPECT_NE(std::string::npos, mail.commands.find("MAIL FROM:<reader@example.test>"))
        << "the account is the sender: " << mail.commands;
    EXPECT_NE(std::string::npos, mail.data.find("Subject: Test email from Rivno")) << mail.data;
    EXPECT_EQ("The test email was sent successfully.", f.sink.texts.back());
    EXPECT_TRUE(flow.report.empty());
    EXPECT_EQ("", f.options.basic().getSmtpServerConfig().getAddress()) << "Cancel after a test stores nothing";

    // An account name that is no address leaves the sender to the settings.
    flow = Flow();
    flow.server = sink.address();
    runFlow(f, flow);
    ASSERT_EQ(2u, sink.mails().size());
    EXPECT_NE(std::string::npos, sink.last().commands.find("MAIL FROM:<rivno@example.test>")) << sink.last().commands;
    EXPECT_EQ("me@example.test", flow.proposed);
}

// An account name that is no address and an empty From would send the
// test with an empty envelope sender: the panel asks for the From instead.
TEST(SmtpServerConfigMiniDlgTest, WithoutASenderTheTestAsksForTheFromAddress) {
    testing_support::LoopbackSmtpServer sink;
    python::configureMailScript("Rivno", false, false);
    Fixture f;
    for (const char* from : {"", "   "}) {
        f.sink.texts.clear();
        Flow flow;
        flow.server = sink.address();
        flow.from = from;
        runFlow(f, flow);
        EXPECT_FALSE(flow.testPanelSeen) << "'" << from << "'";
        EXPECT_TRUE(flow.fromFocusedAfterTest) << "'" << from << "'";
        ASSERT_FALSE(f.sink.texts.empty());
        EXPECT_EQ("Please enter the address the test email is sent from.", f.sink.texts.front());
    }
    EXPECT_TRUE(sink.mails().empty());
}

TEST(SmtpServerConfigMiniDlgTest, AFailedSendShowsAReportWithoutThePassword) {
    Fixture f;
    // Nothing listens on the discard port of the loopback.
    Flow flow;
    flow.server = "127.0.0.1:9";
    flow.okAtEnd = true;
    runFlow(f, flow);
    EXPECT_NE(std::string::npos, flow.report.find("Couldn't send the test email.<pre>SMTP configuration:\n"))
        << flow.report;
    EXPECT_NE(std::string::npos, flow.report.find("Email error: ")) << flow.report;
    EXPECT_NE(std::string::npos, flow.report.find("Address = 127.0.0.1:9"));
    EXPECT_EQ(std::string::npos, flow.report.find(kPassword)) << flow.report;
    for (const std::string& text : f.sink.texts) EXPECT_EQ(std::string::npos, text.find(kPassword)) << text;
    // OK stored the settings at once, the password among them.
    const tools::SmtpServerConfig stored = f.options.basic().getSmtpServerConfig();
    EXPECT_EQ("127.0.0.1:9", stored.getAddress());
    EXPECT_EQ(kPassword, stored.getPassword());
    EXPECT_EQ(std::string::npos, f.store.savedText().find(kPassword)) << "stored enciphered";
}

TEST(SmtpServerConfigMiniDlgTest, AServerOfBlanksIsMissing) {
    Fixture f;
    Flow flow;
    flow.server = "   ";
    runFlow(f, flow);
    EXPECT_FALSE(flow.testPanelSeen);
    ASSERT_FALSE(f.sink.texts.empty());
    EXPECT_EQ("Please enter the address of your mail server.", f.sink.texts.front());
}

TEST(SmtpServerConfigMiniDlgTest, TheReportMasksTheCredentials) {
    tools::SmtpServerConfig settings;
    settings.setAddress("mail.example.test");
    settings.setUserName("reader");
    settings.setPassword("pw-123");
    const std::string report = CSendTestEmailWorkerThreadDlg::buildErrorReport(
        settings, "535 authentication failed for pw-123", "Connecting to mail.example.test\n");
    EXPECT_EQ(std::string::npos, report.find("pw-123")) << report;
    EXPECT_NE(std::string::npos, report.find("- Address = mail.example.test")) << report;
    EXPECT_NE(std::string::npos, report.find("\n\nConnecting to mail.example.test\n")) << report;
}

}  // namespace
}  // namespace options_sheet_test
