/*
 * Checks deliverMail from the outside: what a loopback SMTP server receives, and which messages
 * are refused with a PythonException. The server keeps the SMTP commands apart from the message
 * data, so a test can compare the envelope with the headers. The size limit and the script
 * settings outlive a call, so tests that depend on them set them first. Tests of refusals use a
 * closed port or count connections, so a message that slips through shows up as a different
 * failure.
 */
#include "python/exception.h"
#include "python/mailSender.h"
#include "testing/loopbackSmtpServer.h"
#include "testing/tempDir.h"
#include "tools/emailSettings.h"

#include <gtest/gtest.h>


#include <sstream>
#include <string>
#include <vector>

using python::deliverMail;
using python::MailAttachment;

namespace {

// A complete configuration, from which the tests then blank or replace single fields. The user
// name has no @, so it cannot stand in as the sender address, and the password is a word that can
// be searched for in the output.
tools::SmtpServerConfig settingsFor(const std::string& address) {
    tools::SmtpServerConfig settings;
    settings.setAddress(address);
    settings.setUserName("reader");
    settings.setPassword("secret");
    settings.setFromAddress("feeds@example.test");
    return settings;
}

}  // namespace

TEST(MailSender, TheMessageAsTheServerReceivesIt) {
    testing_support::TempDir dir;
    const std::string small = dir.write("notes file.txt", "hello attachment");
    python::setMaxEmailAttachmentSize(0);
    python::configureMailScript("Rivno/1.0", false, false);
    testing_support::LoopbackSmtpServer server;
    std::string output;
    // The empty sender makes deliverMail fall back to the address in the settings, and the
    // attachment's empty second field makes it use the file's own name.
    deliverMail("", "", settingsFor(server.address()), {"a@example.test", "b@example.test"}, {"c@example.test"},
                {"hidden@example.test"}, "Grüße", "Body text", false, {{tools::FilePath(small), ""}}, &output);
    const testing_support::LoopbackSmtpServer::Mail sent = server.last();
    EXPECT_NE(std::string::npos, sent.commands.find("MAIL FROM:<feeds@example.test>")) << sent.commands;
    for (const char* rcpt : {"a@", "b@", "c@", "hidden@"})
        EXPECT_NE(std::string::npos, sent.commands.find(std::string("RCPT TO:<") + rcpt)) << rcpt;
    const std::string& m = sent.data;
    EXPECT_NE(std::string::npos, m.find("To: a@example.test, b@example.test\r\n")) << m;
    EXPECT_NE(std::string::npos, m.find("CC: c@example.test\r\n"));
    EXPECT_EQ(std::string::npos, m.find("hidden"));
    // Grüße is 7 bytes in UTF-8 (ü and ß take two each), which gives 12 base64 characters, two of
    // them padding, inside the encoded word.
    EXPECT_NE(std::string::npos, m.find("Subject: =?utf-8?b?R3LDvMOfZQ==?=\r\n")) << m;
    EXPECT_NE(std::string::npos, m.find("X-Mailer: Rivno/1.0\r\n"));
    EXPECT_NE(std::string::npos, m.find("Qm9keSB0ZXh0"));  // the body
    EXPECT_NE(std::string::npos, m.find("filename=\"notes file.txt\""));
    EXPECT_NE(std::string::npos, m.find("aGVsbG8gYXR0YWNobWVudA=="));
    EXPECT_NE(std::string::npos, output.find("Connecting to " + server.address())) << output;
    EXPECT_EQ(std::string::npos, output.find("secret"));
}

TEST(MailSender, RefusedBeforeAnyConnection) {
    // The good settings name a closed port, so a message that passed the checks would end in a
    // connection error with another text. The three copies lack one field each.
    const tools::SmtpServerConfig good = settingsFor("127.0.0.1:9");
    tools::SmtpServerConfig noServer = good, noUser = good, noPassword = good;
    noServer.setAddress("");
    noUser.setUserName("");
    noPassword.setPassword("");
    using List = std::vector<std::string>;
    // A null message means that just the start of the error text is compared, as for a line break
    // in a recipient or sender. In the subject case the error quotes the text up to the break, so
    // the injected Bcc part is not repeated.
    struct Case {
        tools::SmtpServerConfig settings;
        List to;
        std::string subject;
        std::string from;
        const char* message;
    } cases[] = {
        {noServer, {"a@x.test"}, "s", "", "SMTP server has not been configured."},
        {noUser, {"a@x.test"}, "s", "", "SMTP user has not been configured."},
        {noPassword, {"a@x.test"}, "s", "", "SMTP password has not been configured."},
        {good, {}, "s", "", "Missing recipients."},
        {good, {"a@x.test"}, "hi\r\nBcc: victim@x.test", "", "A mail header can't hold a line break: \"hi\""},
        {good, {"a@x.test>\r\nRCPT TO:<b@x.test"}, "s", "", nullptr},
        {good, {"a@x.test"}, "s", "me@x.test\nX-Evil: 1", nullptr},
    };
    for (const Case& c : cases) {
        try {
            deliverMail(c.from, "", c.settings, c.to, {}, {}, c.subject, "b", false, {}, nullptr);
            ADD_FAILURE() << "sent";
        } catch (const python::PythonException& e) {
            if (c.message != nullptr) EXPECT_STREQ(c.message, e.what());
            else EXPECT_EQ(0u, std::string(e.what()).rfind("A mail header can't hold a line break", 0)) << e.what();
        }
    }
}

// The sender is the first usable one of the caller's address, the settings' address and the user
// name. Blank text counts as absent and surrounding spaces are dropped. The user name counts just
// when it is a bare address: "reader", or a name followed by an address in angle brackets, leaves
// the mail without a sender.
TEST(MailSender, AMailWithoutASenderAddressIsNotSent) {
    python::setMaxEmailAttachmentSize(0);
    python::configureMailScript("", false, false);
    testing_support::LoopbackSmtpServer server;
    struct Case {
        const char* callerFrom;
        const char* settingsFrom;
        const char* userName;
        const char* envelope;  // null: refused before any connection
        const char* header;
    } cases[] = {
        {"", "feeds@example.test", "reader", "feeds@example.test", "From: feeds@example.test\r\n"},
        {" ", "feeds@example.test", "reader", "feeds@example.test", "From: feeds@example.test\r\n"},
        {"", "", "reader@example.test", "reader@example.test", "From: reader@example.test\r\n"},
        {"", " ", " reader@example.test ", "reader@example.test", "From: reader@example.test\r\n"},
        {"", "", "reader", nullptr, nullptr},
        {" ", " ", "reader", nullptr, nullptr},
        {"", "", "Reader <reader@example.test>", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("from \"") + c.callerFrom + "\", settings \"" + c.settingsFrom + "\", user \"" +
                     c.userName + "\"");
        tools::SmtpServerConfig settings = settingsFor(server.address());
        settings.setFromAddress(c.settingsFrom);
        settings.setUserName(c.userName);
        // One server is shared by the cases, so its connection count is compared with the value
        // before the call and not with zero.
        const int before = server.connections();
        if (c.envelope == nullptr) {
            try {
                deliverMail(c.callerFrom, "", settings, {"a@x.test"}, {}, {}, "s", "b", false, {}, nullptr);
                ADD_FAILURE() << "sent: " << server.last().commands;
            } catch (const python::PythonException& e) {
                EXPECT_STREQ(
                    "The email has no sender address: enter the address it is sent from in the SMTP "
                    "server settings.",
                    e.what());
            }
            EXPECT_EQ(before, server.connections());
            continue;
        }
        deliverMail(c.callerFrom, "", settings, {"a@x.test"}, {}, {}, "s", "b", false, {}, nullptr);
        const testing_support::LoopbackSmtpServer::Mail sent = server.last();
        EXPECT_NE(std::string::npos, sent.commands.find(std::string("MAIL FROM:<") + c.envelope + ">\n"))
            << sent.commands;
        EXPECT_NE(std::string::npos, sent.data.find(c.header)) << sent.data;
    }
}

TEST(MailSender, AttachmentSizeLimitAndDryRun) {
    testing_support::TempDir dir;
    // 2 * 1048576 bytes is twice the limit of 1 megabyte set below. Nothing here writes the second
    // file, so one mail covers both an oversized and an absent attachment.
    const std::string big = dir.write("big.bin", std::string(2 * 1048576, 'x'));
    const std::vector<MailAttachment> attachments = {{tools::FilePath(big), "big.bin"},
                                                     {tools::FilePath(dir.file("missing.bin")), ""}};
    python::setMaxEmailAttachmentSize(1);
    python::configureMailScript("", false, false);
    testing_support::LoopbackSmtpServer server;
    deliverMail("", "", settingsFor(server.address()), {}, {}, {"only@bcc.test"}, "s", "Body", false, attachments,
                nullptr);
    const testing_support::LoopbackSmtpServer::Mail sent = server.last();
    EXPECT_EQ(std::string::npos, sent.data.find("filename="));
    // With bcc recipients alone there is no To or CC header. The leading line break ties the
    // search to the start of a header line.
    EXPECT_EQ(std::string::npos, sent.data.find("\r\nTo:"));
    EXPECT_EQ(std::string::npos, sent.data.find("\r\nCC:"));
    EXPECT_NE(std::string::npos, sent.data.find("V0FSTklORzogQXR0YWNobWVudCBpcyB0b28gYmln"));  // the warning

    // A dry run connects nowhere (the port here is closed).
    python::configureMailScript("", true, false);
    EXPECT_NO_THROW(deliverMail("", "", settingsFor("127.0.0.1:9"), {"a@x.test"}, {}, {}, "s", "b", false, {}, nullptr));
    python::configureMailScript("", false, false);
    EXPECT_THROW(deliverMail("", "", settingsFor("127.0.0.1:9"), {"a@x.test"}, {}, {}, "s", "b", false, {}, nullptr),
                 python::PythonException);
    // Restores the default, because the limit of 1 megabyte would otherwise stay in force for
    // later tests.
    python::setMaxEmailAttachmentSize(0);
}

TEST(MailSender, AddressesAreCheckedBeforeTheyReachTheEnvelope) {
    // The port is closed: an address that passed would fail as a connection.
    const tools::SmtpServerConfig settings = settingsFor("127.0.0.1:9");
    using List = std::vector<std::string>;
    // The cases cover text that would break out of the angle brackets in the envelope, spaces and
    // control characters, missing or doubled parts, misplaced dots, unclosed quotes and brackets,
    // and unquoted display names with special characters. A comma-separated list is refused as
    // sender, though recipients may be given that way.
    struct Case {
        const char* address;
        const char* field;  // "to", "cc", "bcc" or "from"
    } cases[] = {
        {"a@x.test> SIZE=1 <b@x.test", "to"}, {"a@x.test> SIZE=1 <b@x.test", "from"},
        {"a b@x.test", "to"},                  {"a@x.test b", "cc"},
        {"<a@x.test>>", "bcc"},                {"a@x.test <b@x.test>", "to"},
        {"a@", "to"},                          {"@x.test", "to"},
        {"plain", "to"},                       {"a@@x.test", "to"},
        {"a..b@x.test", "to"},                 {".a@x.test", "to"},
        {"a@x.test.", "to"},                   {"a@[127.0.0.1", "to"},
        {"\"a b\"@x.test", "to"},              {"a\x01@x.test", "to"},
        {"a@x.test\t<b@x.test", "to"},         {"\"open@x.test", "to"},
        {"Name <a@x.test> tail", "to"},        {"a@x.test, b@x.test", "from"},
        {"Nämé (c) <a@x.test>", "to"},
    };
    for (const Case& c : cases) {
        const std::string field = c.field;
        const List list = {c.address};
        try {
            // A "from" case needs a valid recipient, here in bcc, or it could fail for lack of
            // recipients. The other cases take the valid sender from the settings, so the address
            // under test is the one thing wrong.
            deliverMail(field == "from" ? c.address : "", "", settings, field == "to" ? list : List{},
                        field == "cc" ? list : List{}, field == "bcc" ? list : (field == "from" ? List{"ok@x.test"} : List{}),
                        "s", "b", false, {}, nullptr);
            ADD_FAILURE() << "sent: " << c.address;
        } catch (const python::PythonException& e) {
            EXPECT_EQ(0u, std::string(e.what()).rfind("Not a valid e-mail address: \"", 0)) << c.address << ": " << e.what();
        }
    }
}

TEST(MailSender, AddressListsAreSplitIntoOneRecipientEach) {
    python::setMaxEmailAttachmentSize(0);
    python::configureMailScript("", false, false);
    testing_support::LoopbackSmtpServer server;
    // Commas and semicolons both separate recipients, but a comma inside quotes belongs to the
    // display name, and a trailing semicolon adds no empty recipient. The six strings therefore
    // yield eight recipients.
    deliverMail("Feed Reader <feeds@example.test>", "", settingsFor(server.address()),
                {"a@x.test, b@x.test; c@x.test", " d@x.test "}, {"\"Doe, Jane\" <jane@x.test>", "o'brien+tag@x.test"},
                {"\"quoted\"@x.test;", "ip@[127.0.0.1]"}, "s", "b", false, {}, nullptr);
    const testing_support::LoopbackSmtpServer::Mail sent = server.last();
    EXPECT_NE(std::string::npos, sent.commands.find("MAIL FROM:<feeds@example.test>\n")) << sent.commands;
    std::vector<std::string> rcpts;
    std::istringstream lines(sent.commands);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("RCPT TO:", 0) == 0) rcpts.push_back(line);
    EXPECT_EQ(rcpts, (std::vector<std::string>{"RCPT TO:<a@x.test>", "RCPT TO:<b@x.test>", "RCPT TO:<c@x.test>",
                                                "RCPT TO:<d@x.test>", "RCPT TO:<jane@x.test>", "RCPT TO:<o'brien+tag@x.test>",
                                                "RCPT TO:<\"quoted\"@x.test>", "RCPT TO:<ip@[127.0.0.1]>"}))
        << sent.commands;
    const std::string& m = sent.data;
    EXPECT_NE(std::string::npos, m.find("From: Feed Reader <feeds@example.test>\r\n")) << m;
    EXPECT_NE(std::string::npos, m.find("To: a@x.test, b@x.test, c@x.test, d@x.test\r\n")) << m;
    EXPECT_NE(std::string::npos, m.find("CC: \"Doe, Jane\" <jane@x.test>, o'brien+tag@x.test\r\n")) << m;
}

namespace {

// Collects 6 bits per character and emits a byte once 8 or more are waiting. For "Qm9k" the count
// reaches 6, 12, 10 and 8, so three bytes come out, with shifts of 4, 2 and 0. For "ZQ==" one byte
// comes out and the 4 bits left over are dropped.
std::string fromBase64(const std::string& text) {
    static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = table.find(c);
        if (value == std::string::npos) continue;  // padding
        bits = (bits << 6) | uint32_t(value);
        if ((count += 6) >= 8) out += char((bits >> (count -= 8)) & 0xff);
    }
    return out;
}

}  // namespace

TEST(MailSender, ALongSubjectIsFoldedIntoShortEncodedWords) {
    // The phrase is 37 bytes long and holds characters of 2, 3 and 4 bytes, so over its 203
    // repeats (7511 bytes) the word limits fall at many different places in it.
    std::string subject;
    while (subject.size() < 7490) subject += "Grüße aus Köln, 東京 und 🙂 - ";
    python::setMaxEmailAttachmentSize(0);
    python::configureMailScript("", false, false);
    testing_support::LoopbackSmtpServer server;
    deliverMail("", "", settingsFor(server.address()), {"a@x.test"}, {}, {}, subject, "b", false, {}, nullptr);
    const testing_support::LoopbackSmtpServer::Mail sent = server.last();
    const std::string& m = sent.data;
    const std::string head = m.substr(0, m.find("\r\n\r\n") + 2);
    for (size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 998u) << head.substr(start, 80);

    // The header unfolded is a run of encoded words, each at most 75
    // characters of whole characters, that together give the subject back.
    const size_t begin = head.find("\r\nSubject: ") + 11;
    std::string value = head.substr(begin, head.find("\r\n", begin) - begin);
    // A line that starts with a space continues the header. Appending from next + 2 drops the line
    // break but keeps that space, which separates the encoded words for the stream below.
    for (size_t next = head.find("\r\n", begin); head.compare(next, 3, "\r\n ") == 0;) {
        const size_t end = head.find("\r\n", next + 3);
        value += head.substr(next + 2, end - next - 2);
        next = end;
    }
    std::istringstream words(value);
    std::string word, decoded;
    size_t count = 0;
    while (words >> word) {
        ++count;
        EXPECT_LE(word.size(), 75u);
        ASSERT_EQ(word.rfind("=?utf-8?b?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
        const std::string bytes = fromBase64(word.substr(10, word.size() - 12));
        ASSERT_FALSE(bytes.empty());
        // In UTF-8 the bytes after a character's first have 10 as their top bits: ü is C3 BC, and
        // BC & C0 gives 80. A word starting with such a byte would have cut a character in two.
        EXPECT_NE(uint8_t(bytes.front()) & 0xc0, 0x80) << "a character split between words";
        decoded += bytes;
    }
    // A word of 75 characters has room for 60 of base64, or 45 bytes, so 7511 bytes need at least
    // 167 words.
    EXPECT_GT(count, 100u);
    EXPECT_EQ(decoded, subject);
}
