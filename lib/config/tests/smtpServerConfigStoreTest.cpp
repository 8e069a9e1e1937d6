/*
 * Saves mail server settings to a memory store, loads them back and compares, looking at the raw
 * stored values in between. The user name and password must be enciphered in the store and absent
 * from the log dump, while flags are kept as "0" or "1". Loading replaces what the target object
 * held, and falls back to defaults for absent or undecodable values.
 */
#include "config/secureString.h"
#include "config/store.h"
#include "testing/logCapture.h"
#include "tools/emailSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tools::SmtpServerConfig;

const char kOptionsSection[] = "Global Options";

// Empty text fails too, so a credential that was never stored can't pass for an enciphered one.
bool isUpperHex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return !text.empty();
}

TEST(SmtpServerConfigStore, TheAccountIsStoredOnlyEnciphered) {
    SmtpServerConfig config;
    config.setAddress("smtp.example.org");
    config.setUserName("mailer-account");
    config.setPassword("hunter2-secret");
    config.setLogin(true);
    config.setUseSsl(true);
    config.setFromAddress("me@example.org");
    config.setReplyToAddress("reply@example.org");

    config::MemoryStore store;
    store.setAutoSave(true);
    SmtpServerConfig::save(store, config);
    // With auto-save on, the whole account must still reach the store's output in one save, not
    // one for each key.
    EXPECT_EQ(store.saveCount(), 1);
    const std::string name = store.getString(kOptionsSection, "SmtpServer_UserName", "");
    const std::string password = store.getString(kOptionsSection, "SmtpServer_Password", "");
    EXPECT_TRUE(isUpperHex(name)) << name;
    EXPECT_TRUE(isUpperHex(password)) << password;
    EXPECT_EQ(config::decodeSecureString(password), "hunter2-secret");
    EXPECT_EQ(store.savedText().find("hunter2"), std::string::npos);
    EXPECT_EQ(store.savedText().find("mailer-account"), std::string::npos);
    EXPECT_EQ(store.getString(kOptionsSection, "SmtpServer_Login", ""), "1");
    // A flag left unset is written as "0", not left out.
    EXPECT_EQ(store.getString(kOptionsSection, "SmtpServer_UseTLS", ""), "0");

    SmtpServerConfig loaded;
    SmtpServerConfig::load(store, loaded);
    EXPECT_EQ(loaded.getAddress(), "smtp.example.org");
    EXPECT_EQ(loaded.getUserName(), "mailer-account");
    EXPECT_EQ(loaded.getPassword(), "hunter2-secret");
    EXPECT_TRUE(loaded.getLogin());
    EXPECT_TRUE(loaded.getUseSsl());
    EXPECT_FALSE(loaded.getUseTls());
    EXPECT_EQ(loaded.getFromAddress(), "me@example.org");
    EXPECT_EQ(loaded.getReplyToAddress(), "reply@example.org");

    // Neither reaches the log.
    testing_support::LogCapture capture;
    // The capture has to exist before the dump, or there would be no text to search.
    SmtpServerConfig::dump(logStreamNoSource(), loaded);
    EXPECT_EQ(capture.text().find("hunter2"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("mailer-account"), std::string::npos) << capture.text();
}

TEST(SmtpServerConfigStore, MissingKeysReadAsDefaults) {
    config::MemoryStore store;
    SmtpServerConfig config;
    // Set beforehand so that the load has to reset them; a load that skipped missing keys would
    // leave true and "old" in place.
    config.setUseSsl(true);
    config.setPassword("old");
    SmtpServerConfig::load(store, config);
    EXPECT_FALSE(config.getUseSsl());
    EXPECT_EQ(config.getPassword(), "");
    // Loading only reads: it must not create the section it looked for.
    EXPECT_EQ(store.findSection(kOptionsSection), nullptr);

    // Any nonzero number is meant to count as true here, so "7" turns login on.
    store.setVal(kOptionsSection, "SmtpServer_Login", "7");
    store.setVal(kOptionsSection, "SmtpServer_Password", "not hex at all");
    SmtpServerConfig::load(store, config);
    EXPECT_TRUE(config.getLogin());
    EXPECT_FALSE(config.getUseSsl());
    EXPECT_EQ(config.getPassword(), "");

    // An empty secret is stored empty.
    SmtpServerConfig::save(store, SmtpServerConfig());
    // The "?" default tells an empty stored value from a missing key, which would return "?".
    EXPECT_EQ(store.getString(kOptionsSection, "SmtpServer_Password", "?"), "");
}

}  // namespace
