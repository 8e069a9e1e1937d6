/*
 * Tests the worker that resets a user: it removes interface keys from the user's registry file, or
 * deletes the user's folders and the row on the page. The bits in page.resetOptions choose the
 * work, and userRegistryFiles gives the registry file for a profile. Tests of the whole action
 * start the worker and join it before they look at files and messages. Two tests call the registry
 * functions directly, without a worker.
 */
#include "adminTestSupport.h"

#include "admin/core/workers.h"
#include "platform/registry.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

using namespace admin_test;

namespace {

const char* const kLayout = "Software\\Rivno\\Rivno\\Settings";

// A registry file with layout keys, a key outside the layout and one of
// another product.
std::string writeRegistry(const std::string& path) {
    platform::Registry registry(path);
    // The names sit close to the patterns on purpose: "bcgtoolbar-13" differs only in case and
    // must match, while "BCGToolBar-12a" has a letter after the digits and must not.
    for (const char* key : {"BCGToolBar-12", "bcgtoolbar-13", "BCGToolBar-12a", "BCGKeyboard-0", "WindowPlacement",
                            "MDIClientArea-1", "Other"}) {
        registry.setString(std::string(kLayout) + "\\" + key, "v", "1");
    }
    // A key below a matching key, so that the deletion has to cope with a key that is not empty.
    registry.setString(std::string(kLayout) + "\\BCGToolBar-12\\Inner", "v", "1");
    // Options lies beside Settings and shows whether the whole product key went; Elsewhere lies
    // outside the product and has to survive every case.
    registry.setString("Software\\Rivno\\Rivno\\Options", "v", "1");
    registry.setString("Software\\Elsewhere", "v", "1");
    return path;
}

bool exists(const std::string& file, const std::string& key) {
    // Opens the file anew at each call, so the answer comes from what was written to it.
    return platform::Registry(file).openKey(key) == platform::kErrorSuccess;
}

std::vector<std::string> layoutKeysLeft(const std::string& file) {
    std::vector<std::string> left;
    // The same order as in writeRegistry(), which is also the order of the expected lists.
    for (const char* key : {"BCGToolBar-12", "bcgtoolbar-13", "BCGToolBar-12a", "BCGKeyboard-0", "WindowPlacement",
                            "MDIClientArea-1", "Other"}) {
        if (exists(file, std::string(kLayout) + "\\" + key)) left.push_back(key);
    }
    return left;
}

}  // namespace

TEST(AdminResetUser, InterfaceOptionsDeleteTheMatchingLayoutKeys) {
    struct Case {
        uint32_t options;
        std::vector<std::string> left;
        bool productKeyLeft;
    };
    // Bit 0x1 takes the toolbar keys, 0x2 adds BCGKeyboard-0, and 0x4 takes WindowPlacement and
    // MDIClientArea-1. All three together, 0x7, remove the product key itself, so "Other" and
    // Options go too although no single bit names them.
    const std::vector<Case> cases = {
        {0x1, {"BCGToolBar-12a", "BCGKeyboard-0", "WindowPlacement", "MDIClientArea-1", "Other"}, true},
        {0x3, {"BCGToolBar-12a", "WindowPlacement", "MDIClientArea-1", "Other"}, true},
        {0x4, {"BCGToolBar-12", "bcgtoolbar-13", "BCGToolBar-12a", "BCGKeyboard-0", "Other"}, true},
        {0x7, {}, false},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        TestUser user(dir.path(), "a", {});
        const std::string file = writeRegistry(user.folder() + "/registry.ini");
        TestPage t;
        t.select({&user});
        // The map is keyed by the address of the profile, so this must be the same object that was
        // selected.
        t.page.userRegistryFiles[&user.profile()] = file;
        t.page.resetOptions = c.options;
        ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::resetUserWorkerThread, true, true));
        admin::joinWorker(t.page);
        EXPECT_TRUE(t.sink.texts("box").empty()) << c.options;
        EXPECT_EQ(layoutKeysLeft(file), c.left) << c.options;
        EXPECT_EQ(exists(file, "Software\\Rivno\\Rivno\\Options"), c.productKeyLeft) << c.options;
        EXPECT_TRUE(exists(file, "Software\\Elsewhere"));
        // The folders stay: only the interface was asked for.
        EXPECT_TRUE(std::filesystem::exists(user.folder() + "/config.ini"));
        EXPECT_TRUE(t.sink.texts("remove").empty());
        EXPECT_EQ(t.sink.texts("finished"), (std::vector<std::string>{"The user has been reset successfully."}));
    }
}

TEST(AdminResetUser, PatternOverridesEndAtTheFirstGap) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        std::vector<std::string> left;
    };
    // Overrides are read from key "1" upwards until one is empty or absent. In the first case "1"
    // replaces the standard patterns and the empty "2" ends the list, so the toolbar pattern in
    // "3" has no effect. In the second case the list ends before it starts, and "Other" stays
    // although "2" names it.
    const std::vector<Case> cases = {
        // "1" only: the override alone.
        {{{"1", "Other"}, {"2", ""}, {"3", "BCGToolBar-\\d+"}},
         {"BCGToolBar-12", "bcgtoolbar-13", "BCGToolBar-12a", "BCGKeyboard-0", "WindowPlacement", "MDIClientArea-1"}},
        // No "1": the standard patterns.
        {{{"2", "Other"}, {"3", "WindowPlacement"}},
         {"BCGToolBar-12a", "BCGKeyboard-0", "WindowPlacement", "MDIClientArea-1", "Other"}},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        TestUser user(dir.path(), "a", {});
        const std::string file = writeRegistry(user.folder() + "/registry.ini");
        TestPage t;
        for (const auto& [key, value] : c.keys) t.config.setString("ResetUi: Toolbars/Docking windows", key, value);
        t.page.userRegistryFiles[&user.profile()] = file;
        admin::resetUserInterfaceSettings(t.page, file, 0x1);
        EXPECT_EQ(layoutKeysLeft(file), c.left);
    }
}

TEST(AdminResetUser, MissingLayoutKeyOrProductKeyIsNotAnError) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "a", {});
    TestPage t;
    // The file does not exist yet. Both calls have to accept that quietly and must not create it.
    const std::string file = user.folder() + "/registry.ini";
    admin::resetUserInterfaceSettings(t.page, file, 0x3);
    admin::deleteUserRegistryKey(t.page, file);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(AdminResetUser, RemoveChannelsAndSettingsDeletesBothFoldersAndTheRow) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.file("local/a"));
    TestUser user(dir.path(), "a", {{1, 3}});
    // Gives the profile a local folder apart from its main one, so that the deletion of each can
    // be checked separately.
    user.profile().init(false, "a", tools::DirPath(dir.path() + "/"), tools::DirPath(user.folder() + "/"),
                        tools::DirPath(dir.file("local/a") + "/"), false);
    TestPage t;
    t.select({&user});
    t.page.resetOptions = admin::kResetChannelsAndSettings;
    int closed = 0, reopened = 0;
    t.page.closeLog = [&] { ++closed; };
    // The comma expression counts the call and then reports success.
    t.page.reopenLog = [&] { return ++reopened, true; };
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::resetUserWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    EXPECT_FALSE(std::filesystem::exists(user.folder()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("local/a")));
    EXPECT_EQ(t.sink.texts("remove"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(reopened, 1);
}

TEST(AdminResetUser, DeletionSwitchedOffTouchesNoFolderButRemovesTheRow) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "a", {{1, 3}});
    TestPage t;
    t.select({&user});
    t.page.resetOptions = admin::kResetChannelsAndSettings;
    // With this switch the worker logs each folder instead of deleting it, but still finishes the
    // user.
    t.config.setBool("Debug", "DisableDeleteUser", true);
    testing_support::LogCapture log;
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::resetUserWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(std::filesystem::exists(user.archivePath()));
    EXPECT_TRUE(std::filesystem::exists(user.folder() + "/Channels/ch1.channel"));
    EXPECT_EQ(t.sink.texts("remove"), (std::vector<std::string>{"a"}));
    const std::string lines = log.text();
    const std::string line = "Disabled delete directory: {" + user.folder() + "/}";
    // The line has to be there twice; the second search starts one character past the first hit.
    const size_t first = lines.find(line);
    ASSERT_NE(first, std::string::npos) << lines;
    EXPECT_NE(lines.find(line, first + 1), std::string::npos);
}

TEST(AdminResetUser, LinkedUserFolderIsRefusedAndItsTargetKept) {
    testing_support::TempDir dir;
    TestUser target(dir.path(), "target", {{1, 3}});
    // The link points at another user's real folder, so a deletion that followed it would destroy
    // that user's archive.
    std::filesystem::create_directory_symlink(target.folder(), dir.file("linked"));
    users::UserProfile linked;
    linked.init(false, "linked", tools::DirPath(dir.path() + "/"), tools::DirPath(dir.file("linked") + "/"),
                tools::DirPath(dir.file("linked") + "/"), false);
    TestPage t;
    // Set directly, since this is a bare profile and not a TestUser that select() takes.
    t.page.selectedUsers = {&linked};
    t.page.resetOptions = admin::kResetChannelsAndSettings;
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::resetUserWorkerThread, true, true));
    admin::joinWorker(t.page);
    const std::vector<std::string> boxes = t.sink.texts("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("it is a symbolic link"), std::string::npos) << boxes[0];
    EXPECT_TRUE(std::filesystem::exists(target.archivePath()));
    // The row stays because the user's folder was not deleted.
    EXPECT_TRUE(t.sink.texts("remove").empty());
    EXPECT_EQ(t.sink.texts("finished"), (std::vector<std::string>{"Errors occurred while resetting the user."}));
}
