/*
 * Checks the mail message and mail server settings: that copies carry their values over and that
 * the dumps have an exact layout. The message dump can replace the body by its size, and the
 * server dump hides the account name and password, on a string stream and in the process log
 * alike.
 */
#include "tools/emailSettings.h"

#include "misc/textRenderings.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using tools::EmailConfig;
using tools::SmtpServerConfig;

// Fills every field except BCC, which stays empty so that the tests also cover an empty list. The
// body has 10 characters but 12 bytes in UTF-8, since each accented letter takes two; this is what
// tells a byte count from a character count.
EmailConfig sampleMessage() {
    EmailConfig config;
    config.setFromAddress("me@example.org");
    config.setReplyToAddress("reply@example.org");
    config.setToAddresses({"a@x", "b@y"});
    config.setCcAddresses({"c@z"});
    config.setSubject("Daily report");
    config.setBody("<p>\xC3\xA9t\xC3\xA9</p>", true);
    return config;
}

TEST(EmailConfig, CopiesAndClonesEveryMember) {
    const EmailConfig original = sampleMessage();
    // Cloning a null pointer is allowed and gives null.
    EXPECT_EQ(EmailConfig::clone(nullptr), nullptr);
    auto copy = EmailConfig::clone(&original);
    ASSERT_NE(copy, nullptr);
    EmailConfig assigned;
    assigned = original;
    // The clone and the assigned object go through the same checks, so a member forgotten in
    // either way of copying shows up. A member added to EmailConfig needs a line here and a value
    // in sampleMessage.
    for (const EmailConfig* c : {copy.get(), &assigned}) {
        EXPECT_EQ(c->getFromAddress(), "me@example.org");
        EXPECT_EQ(c->getReplyToAddress(), "reply@example.org");
        EXPECT_EQ(c->getToAddresses(), (std::vector<std::string>{"a@x", "b@y"}));
        EXPECT_EQ(c->getCcAddresses(), (std::vector<std::string>{"c@z"}));
        EXPECT_TRUE(c->getBccAddresses().empty());
        EXPECT_EQ(c->getSubject(), "Daily report");
        EXPECT_EQ(c->getBody(), original.getBody());
        EXPECT_TRUE(c->getIsBodyHtml());
    }
}

TEST(EmailConfig, DumpShowsTheBodyOrItsSize) {
    const EmailConfig config = sampleMessage();
    std::ostringstream withBody;
    EmailConfig::dump(withBody, config, true, "  ");
    EXPECT_EQ(withBody.str(),
              "  From = me@example.org\n"
              "  ReplyTo = reply@example.org\n"
              "  To = a@x , b@y\n"
              "  CC = c@z\n"
              "  BCC = \n"
              "  Subject = Daily report\n"
              "  Body = <p>\xC3\xA9t\xC3\xA9</p>\n"
              "  IsBodyHtml = 1\n");

    std::ostringstream sizeOnly;
    // A null prefix means none, so the lines start directly with the field name.
    EmailConfig::dump(sizeOnly, config, false, nullptr);
    // The line break in front makes sure that Body starts its own line.
    EXPECT_NE(sizeOnly.str().find("\nBody = 12 bytes\n"), std::string::npos) << sizeOnly.str();
    EXPECT_EQ(sizeOnly.str().find("<p>"), std::string::npos);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(sizeOnly.str().rfind("From = ", 0), 0u);
}

TEST(SmtpServerConfig, DumpNeverShowsTheAccount) {
    SmtpServerConfig config;
    config.setAddress("smtp.example.org:587");
    config.setUserName("mailer-account");
    config.setPassword("hunter2-secret");
    config.setLogin(true);
    config.setUseTls(true);
    config.setFromAddress("me@example.org");

    // Taken from misc instead of being written out, so the test follows a change of the
    // placeholder.
    const std::string hidden = misc::unknownValueText();
    const std::string expected =
        "- Address = smtp.example.org:587\n"
        "- UserName = " +
        hidden +
        "\n"
        "- Password = " +
        hidden +
        "\n"
        "- Login = 1\n"
        "- UseSSL = 0\n"
        "- UseTLS = 1\n"
        "- FromAddress = me@example.org\n"
        "- ReplyToAddress = \n";
    std::ostringstream out;
    // Called without a prefix argument, which gives the "- " in front of every line. Comparing the
    // whole text also proves that neither the account name nor the password appears elsewhere in
    // it.
    SmtpServerConfig::dump(out, config);
    EXPECT_EQ(out.str(), expected);

    // Through the process log as well, and with an empty password.
    testing_support::LogCapture capture;
    // An empty password has to show the same placeholder; otherwise the log would tell that none
    // is set.
    config.setPassword("");
    SmtpServerConfig::dump(logStreamNoSource(), config);
    const std::string logged = capture.text();
    EXPECT_NE(logged.find("- Password = " + hidden), std::string::npos) << logged;
    EXPECT_EQ(logged.find("mailer-account"), std::string::npos) << logged;

    SmtpServerConfig copy;
    // Only the dump hides the account. A copy must hold the real name, or logging in with it would
    // fail.
    copy.assign(config);
    EXPECT_EQ(copy.getUserName(), "mailer-account");
    EXPECT_TRUE(copy.getUseTls());
}

}  // namespace
