/*
 * Loads CrashReportSettings from two in-memory stores, the application's and the user's, and
 * checks which store a value comes from and what it falls back to. Mail, upload and sender values
 * are read from the section "Debug" of the first store; the registry key name and the screenshot
 * switch come from the second. The last test builds a CrashRptGuard from such stores and checks
 * the sender path it works out.
 */
#include "config/pathMacros.h"
#include "config/store.h"
#include "platform/registry.h"
#include "win32tools/crashReport.h"

#include <gtest/gtest.h>

#include "testing/tempDir.h"

namespace {

using win32tools::CrashReportSettings;

TEST(CrashReportStore, DefaultsOfEmptyStores) {
    config::MemoryStore app, user;
    CrashReportSettings settings;
    settings.load(app, user);
    EXPECT_EQ(settings.emailAddress, "");
    EXPECT_EQ(settings.uploadUrl, "");
    EXPECT_EQ(settings.httpPriority, 0);
    // Without a server SMTP gets -1, where the other two priorities get 0.
    EXPECT_EQ(settings.smtpPriority, -1);
    EXPECT_EQ(settings.smapiPriority, 0);
    EXPECT_TRUE(settings.senderPath.isEmpty());
    EXPECT_EQ(settings.registryKey, "Rivno");
    EXPECT_FALSE(settings.disableScreenshot);
}

TEST(CrashReportStore, SmtpSettingsDependOnTheServer) {
    struct Case {
        const char* server;
        const char* priority;  // null: not set
        int32_t expectedPriority;
        const char* expectedUser;
    };
    // An unset priority depends on the server: -1 without one, 0 with one. A priority that is set
    // wins either way, as the 5 in the second row shows.
    const Case cases[] = {
        {"", nullptr, -1, ""},  // no server: -1, and the user name is not kept
        {"", "5", 5, ""},
        {"smtp.example.com", nullptr, 0, "mailer"},
        {" smtp.example.com ", "2", 2, "mailer"},
    };
    for (const Case& c : cases) {
        config::MemoryStore app, user;
        app.setString("Debug", "CrashRptUpload_SmtpServer", c.server);
        app.setString("Debug", "CrashRptUpload_SmtpUserName", "mailer");
        app.setString("Debug", "CrashRptUpload_SmtpPassword", "secret");
        if (c.priority) app.setString("Debug", "CrashRptUpload_SmtpPriority", c.priority);
        CrashReportSettings settings;
        settings.load(app, user);
        EXPECT_EQ(settings.smtpPriority, c.expectedPriority) << c.server;
        EXPECT_EQ(settings.smtpUserName, c.expectedUser) << c.server;
    }
}

TEST(CrashReportStore, KeysOfBothStores) {
    testing_support::TempDir dir;
    // Must be registered before the sender path is resolved, which turns {:CRASH-TEST:}/bin/sender
    // into a path below the temporary folder.
    config::registerPathMacro(tools::DirPath(dir.path()), "CRASH-TEST");
    config::MemoryStore app, user;
    app.setString("Debug", "CrashRptEmailAddress", "crash@example.com");
    // The spaces around the address must be gone after loading.
    app.setString("Debug", "CrashRptUploadUrl", " https://example.com/crash/upload.php ");
    app.setString("Debug", "CrashRptUpload_HttpPriority", "3");
    app.setString("Debug", "CrashRptUpload_SMapiPriority", "-1");
    app.setString("Debug", "CrashSenderExePath", "{:CRASH-TEST:}/bin/sender");
    // These two count only in the user's settings.
    app.setString("Debug", "RegistryKey", "Wrong");
    user.setString("Debug", "RegistryKey", "Rivno Beta");
    user.setString("Debug", "DisableCrashRptScreenshot", "1");
    CrashReportSettings settings;
    settings.load(app, user);
    EXPECT_EQ(settings.emailAddress, "crash@example.com");
    EXPECT_EQ(settings.uploadUrl, "https://example.com/crash/upload.php");
    EXPECT_EQ(settings.httpPriority, 3);
    EXPECT_EQ(settings.smapiPriority, -1);
    EXPECT_EQ(settings.senderPath.str(), dir.path() + "/bin/sender");
    EXPECT_EQ(settings.registryKey, "Rivno Beta");
    EXPECT_TRUE(settings.disableScreenshot);
}

TEST(CrashReportStore, GuardFromStores) {
    testing_support::TempDir dir;
    platform::Registry::setCurrentUserFile(dir.file("registry.ini"));
    config::MemoryStore app, user;
    app.setString("Debug", "CrashSenderExePath", "");
    {
        // An empty sender path means the install folder's sender.
        win32tools::CrashRptGuard guard(tools::DirPath(dir.path() + "/"), app, user);
        // The install folder is passed with a trailing slash, which must not be doubled in the
        // result.
        EXPECT_EQ(guard.settings().senderPath.str(), dir.path() + "/bin/crashSender");
        EXPECT_TRUE(guard.isInstalled());
    }
    // The block above has ended the guard's life by now, so its destructor still ran with the
    // registry file in the temporary folder.
    platform::Registry::setCurrentUserFile("");
}

}  // namespace
