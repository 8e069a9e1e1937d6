/*
 * Checks how an EmailConfig is written to and read back from one section of a config store. The
 * tests either save an object and compare the stored text, or put raw key text into a MemoryStore
 * and look at what load makes of it. Load gives a null pointer when the section holds no
 * recipient, so a result is tested for null before it is used. Each test builds its own stores, so
 * none depends on another's leftovers.
 */
#include "config/store.h"
#include "tools/emailSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using tools::EmailConfig;

const char kReportSection[] = "Channel Report 7";

TEST(EmailConfigStore, SaveThenLoadKeepsEveryField) {
    EmailConfig config;
    config.setFromAddress("me@example.org");
    config.setReplyToAddress("reply@example.org");
    config.setToAddresses({"a@x", "b@y"});
    config.setBccAddresses({"hidden@z"});
    config.setSubject("Report: today");
    config.setBody("<b>news</b>", true);

    config::MemoryStore store;
    store.setAutoSave(true);
    EmailConfig::save(config, store, kReportSection);
    // Several keys are written, yet the auto-save count rises by one, so save has to group its
    // writes into a single change.
    EXPECT_EQ(store.saveCount(), 1);
    EXPECT_EQ(store.getString(kReportSection, "Email_ToAddresses", "?"), "a@x,b@y");
    // The "?" default separates a missing key from an empty one: an empty Cc list still writes its
    // key, with empty text.
    EXPECT_EQ(store.getString(kReportSection, "Email_CcAddresses", "?"), "");
    EXPECT_EQ(store.getString(kReportSection, "Email_IsBodyHtml", "?"), "1");

    std::unique_ptr<EmailConfig> loaded = EmailConfig::load(store, kReportSection);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getFromAddress(), "me@example.org");
    EXPECT_EQ(loaded->getReplyToAddress(), "reply@example.org");
    EXPECT_EQ(loaded->getToAddresses(), config.getToAddresses());
    EXPECT_TRUE(loaded->getCcAddresses().empty());
    EXPECT_EQ(loaded->getBccAddresses(), config.getBccAddresses());
    EXPECT_EQ(loaded->getSubject(), "Report: today");
    EXPECT_EQ(loaded->getBody(), "<b>news</b>");
    EXPECT_TRUE(loaded->getIsBodyHtml());

    // A key that is not part of the message must survive deleteKeys. The second call below finds
    // none of its keys left and must still succeed.
    store.setVal(kReportSection, "Other", "kept");
    EmailConfig::deleteKeys(store, kReportSection);
    std::vector<std::string> keys;
    store.getKeyNames(kReportSection, keys);
    EXPECT_EQ(keys, std::vector<std::string>{"Other"});
    EmailConfig::deleteKeys(store, kReportSection);
    EXPECT_EQ(EmailConfig::load(store, kReportSection), nullptr);
}

TEST(EmailConfigStore, AMessageNeedsARecipient) {
    struct Case {
        const char* to;
        const char* cc;
        const char* bcc;
        bool isMessage;
    };
    // A Bcc address alone is enough to make a message. Empty recipient texts and missing recipient
    // keys count the same: subject and body without a recipient give null.
    const Case cases[] = {
        {"", "", "hidden@z", true},         {"", "c@z", "", true}, {"a@x", "", "", true}, {"", "", "", false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        store.setVal(kReportSection, "Email_Subject", "subject");
        store.setVal(kReportSection, "Email_Body", "body");
        if (c.to) store.setVal(kReportSection, "Email_ToAddresses", c.to);
        if (c.cc) store.setVal(kReportSection, "Email_CcAddresses", c.cc);
        if (c.bcc) store.setVal(kReportSection, "Email_BccAddresses", c.bcc);
        std::unique_ptr<EmailConfig> loaded = EmailConfig::load(store, kReportSection);
        EXPECT_EQ(loaded != nullptr, c.isMessage) << (c.bcc ? c.bcc : "(none)");
        if (loaded) {
            EXPECT_EQ(loaded->getSubject(), "subject");
        }
    }
    config::MemoryStore empty;
    EXPECT_EQ(EmailConfig::load(empty, kReportSection), nullptr);
    // Loading must not create the section it looks in.
    EXPECT_EQ(empty.findSection(kReportSection), nullptr);
}

TEST(EmailConfigStore, AddressListsAreCleanedUp) {
    config::MemoryStore store;
    // Both ';' and ',' separate addresses. The pieces are " a@x ", " ", "b@y" and "", and after
    // trimming and dropping blank ones two addresses remain.
    store.setVal(kReportSection, "Email_ToAddresses", " a@x ; ;b@y,");
    store.setVal(kReportSection, "Email_CcAddresses", ";,;");
    // Text that is no number reads as false, so the save below writes "0".
    store.setVal(kReportSection, "Email_IsBodyHtml", "abc");
    std::unique_ptr<EmailConfig> loaded = EmailConfig::load(store, kReportSection);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getToAddresses(), (std::vector<std::string>{"a@x", "b@y"}));
    EXPECT_TRUE(loaded->getCcAddresses().empty());
    EXPECT_FALSE(loaded->getIsBodyHtml());
    EmailConfig::save(*loaded, store, kReportSection);
    EXPECT_EQ(store.getString(kReportSection, "Email_ToAddresses", "?"), "a@x,b@y");
    EXPECT_EQ(store.getString(kReportSection, "Email_CcAddresses", "?"), "");
    EXPECT_EQ(store.getString(kReportSection, "Email_IsBodyHtml", "?"), "0");
}

}  // namespace
