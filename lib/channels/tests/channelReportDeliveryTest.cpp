// A written report delivered to an FTP server and an SMTP sender on
// 127.0.0.1 that the test starts, with the accounts in their enciphered
// stored form.

#include "channels/channelReportDelivery.h"

#include <gtest/gtest.h>

#include "config/store.h"
#include "shared/channelReportConfig.h"
#include "testing/loopbackFtpServer.h"
#include "testing/tempDir.h"
#include "tools/fileLocation.h"

namespace channels {
namespace {

// storedReport saves and loads through this one section, so the definition and its FTP and mail
// keys sit together in the store.
constexpr const char* kSection = "Channel Report Config 1";

// A definition as loaded from a store that holds its destinations.
shared::ChannelReportConfig storedReport(const std::string& ftpUrl, const std::string& password,
                                         const tools::EmailConfig* mail, const std::string& output,
                                         bool asAttachment = true) {
    // Going through a store, rather than setting fields on the report, gives it the account keys
    // in the stored form that delivery has to read back.
    config::MemoryStore store;
    store.setVal(kSection, "ReportName", "Daily");
    store.setVal(kSection, "EmailReportAsAttachment", asAttachment ? "1" : "0");
    // An empty URL writes no FTP keys and a null mail writes no mail keys, so each test picks its
    // destinations by what it passes.
    if (!ftpUrl.empty()) tools::FtpFileLocation::create(ftpUrl, "ann", password).save(store, kSection, "Ftp");
    if (mail) tools::EmailConfig::save(*mail, store, kSection);
    shared::ChannelReportConfig report;
    report.load(store, kSection);
    // Nothing is generated here, so the path that a report run would have recorded is set by hand;
    // it names the file to deliver.
    report.setLastOutputPath(tools::Path(output));
    return report;
}

TEST(ChannelReportDelivery, FtpUploadReplacesTheRemoteReportOnlyWhenWhole) {
    testing_support::TempDir local, remote;
    const std::string output = local.write("daily.html", "<p>new report</p>");
    remote.write("daily.html", "<p>old report</p>");
    testing_support::LoopbackFtpServer server(remote.path(), "ann", "s3cret");
    if (!server.available()) GTEST_SKIP() << "/usr/bin/python3 has no pyftpdlib";

    shared::ChannelReportConfig report = storedReport(server.url("/"), "s3cret", nullptr, output);
    // at() throws if the key is absent, so this also proves that the password was stored at all.
    EXPECT_EQ(report.getOtherKeys().at("Ftp_AccountPassword").find("s3cret"), std::string::npos)
        << "the password is stored enciphered";
    const ReportDeliveryResult result = deliverChannelReport(report, {});
    EXPECT_TRUE(result.uploaded);
    EXPECT_EQ(testing_support::readFile(remote.file("daily.html")), "<p>new report</p>");

    // The first delivery left the new report on the server. Putting the old text back lets the
    // last check tell an untouched file from a replaced one.
    remote.write("daily.html", "<p>old report</p>");
    shared::ChannelReportConfig wrong = storedReport(server.url("/"), "wrong", nullptr, output);
    try {
        deliverChannelReport(wrong, {});
        ADD_FAILURE() << "a refused login is an error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Can't upload the report to <"), std::string::npos) << e.what();
        // The rejected password is the word "wrong" itself, so its absence from the message shows
        // that the password isn't quoted there.
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos) << "no password in the error";
    }
    EXPECT_EQ(testing_support::readFile(remote.file("daily.html")), "<p>old report</p>");
}

TEST(ChannelReportDelivery, MailAsAttachmentOrBodyAndClosedPorts) {
    testing_support::TempDir local;
    const std::string output = local.write("daily.html", "<p>report body</p>");
    tools::EmailConfig mail;
    mail.setToAddresses({"reader@example.test"});
    mail.setBody("See the attached report.", false);
    struct Sent {
        std::string subject, body;
        bool html = false;
        std::vector<ReportMailAttachment> attachments;
        std::string password;
    };
    std::vector<Sent> sent;
    ReportDeliveryServices services;
    services.mailServer.setAddress("127.0.0.1:9");
    services.mailServer.setPassword("pw");
    // Records each message in sent instead of opening a connection. It captures sent by reference,
    // so services must not be used once sent is gone.
    services.sendMail = [&](const std::string&, const std::string&, const tools::SmtpServerConfig& server,
                            const std::vector<std::string>& to, const std::vector<std::string>&,
                            const std::vector<std::string>&, const std::string& subject, const std::string& body,
                            bool html, const std::vector<ReportMailAttachment>& attachments) {
        EXPECT_EQ(to, std::vector<std::string>{"reader@example.test"});
        sent.push_back({subject, body, html, attachments, server.getPassword()});
    };
    EXPECT_TRUE(deliverChannelReport(storedReport("", "", &mail, output), services).mailed);
    // With the attachment flag off, the report file becomes the HTML body and the text set on mail
    // is not used, as the checks on sent[1] confirm.
    EXPECT_TRUE(deliverChannelReport(storedReport("", "", &mail, output, false), services).mailed);
    ASSERT_EQ(sent.size(), 2u);
    // No subject is set on mail, so the report name takes its place.
    EXPECT_EQ(sent[0].subject, "Daily");
    EXPECT_EQ(sent[0].body, "See the attached report.");
    ASSERT_EQ(sent[0].attachments.size(), 1u);
    EXPECT_EQ(sent[0].attachments[0].attachAs, "daily.html");
    EXPECT_EQ(sent[1].body, "<p>report body</p>");
    EXPECT_TRUE(sent[1].html);
    EXPECT_TRUE(sent[1].attachments.empty());

    // A closed FTP port fails the upload and still sends the mail.
    sent.clear();
    shared::ChannelReportConfig both = storedReport("ftp://127.0.0.1:9/", "x", &mail, output);
    try {
        deliverChannelReport(both, services);
        ADD_FAILURE() << "a closed port is an error";
    } catch (const std::exception& e) {
        // The error names the full target: the folder URL followed by the file name of the output.
        EXPECT_NE(std::string(e.what()).find("<ftp://127.0.0.1:9/daily.html>"), std::string::npos) << e.what();
    }
    // The exception leaves no result to inspect, so the recorded message is the evidence that the
    // mail went out.
    EXPECT_EQ(sent.size(), 1u);

    // Having no destination is a normal outcome: no exception, and both flags stay false.
    shared::ChannelReportConfig none = storedReport("", "", nullptr, output);
    const ReportDeliveryResult nothing = deliverChannelReport(none, services);
    EXPECT_FALSE(nothing.uploaded || nothing.mailed);
}

}  // namespace
}  // namespace channels
