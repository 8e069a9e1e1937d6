/*
 * Drives the admin page's worker through startWorker and joinWorker and checks what the user would
 * be told. A TestPage supplies the page, and its sink records captions, boxes, starts and finish
 * texts instead of showing them. Tests select users, start a procedure, join it and then read the
 * recording, so the worker has finished before the results are compared. The cases cover failing
 * users, an empty selection, the confirmation, a cancel, thinned progress and file ownership when
 * run as root.
 */
#include "adminTestSupport.h"

#include "admin/core/workers.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace admin_test;

namespace {

// Fails the first selected user's step, succeeds for the others.
int failFirstProcedure(admin::ArchivePageState& page) {
    // The caption is sent before the throw, so the failing user leaves one too. The exception is
    // not caught here: processAction turns it into an error box and a count, and goes on with the
    // next index.
    const int errors = admin::processAction(page, [](admin::ArchivePageState& p, users::UserProfile&, size_t index,
                                                     size_t) {
        p.sink->caption(std::to_string(index).c_str());
        if (index == 0) throw std::runtime_error("disk on fire");
    });
    // Zero errors selects text 15866, anything else 15867. The number of selected users goes
    // along, as the wording depends on it.
    page.sink->finished(admin::textForSelection(errors == 0 ? 15866 : 15867, page.selectedUsers.size()).c_str());
    return errors;
}

}  // namespace

TEST(AdminActionRunner, FailedUserIsReportedAndTheOthersRun) {
    testing_support::TempDir dir;
    TestUser a(dir.path(), "a", {}), b(dir.path(), "b", {});
    TestPage t;
    t.select({&a, &b});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), failFirstProcedure, true, true));
    admin::joinWorker(t.page);
    // Caption "1" is the proof that index 1 still ran after index 0 threw.
    EXPECT_EQ(t.sink.texts("caption"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(t.sink.texts("box"), (std::vector<std::string>{"An error has occurred.\n\ndisk on fire"}));
    EXPECT_EQ(t.sink.texts("finished"),
              (std::vector<std::string>{"Errors occurred while resetting the selected users."}));
}

TEST(AdminActionRunner, NoSelectedUserGivesTheSuccessTextAtOnce) {
    TestPage t;
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildItemHashesWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("caption").empty());
    EXPECT_EQ(t.sink.texts("finished"), (std::vector<std::string>{"The item hashes were rebuilt successfully."}));
}

TEST(AdminActionRunner, ConfirmationDeclinedStartsNothingAndItsDebugKeySkipsIt) {
    TestPage t;
    // Answer 2 declines the question. startWorker then returns false, and there is nothing to
    // join.
    t.sink.answers = {2};
    EXPECT_FALSE(admin::startWorker(t.page, "DisableRebuildItemHashesConfirmation", "Do it?",
                                    admin::rebuildItemHashesWorkerThread, true, true));
    ASSERT_EQ(t.sink.of("box").size(), 1u);
    // OK and Cancel with Cancel as the default.
    EXPECT_EQ(t.sink.of("box")[0].position, 0x101);
    EXPECT_TRUE(t.sink.of("start").empty());

    t.config.setBool("Debug", "DisableRebuildItemHashesConfirmation", true);
    ASSERT_TRUE(admin::startWorker(t.page, "DisableRebuildItemHashesConfirmation", "Do it?",
                                   admin::rebuildItemHashesWorkerThread, true, true));
    admin::joinWorker(t.page);
    // The recording is not cleared between the two starts, so one box in total means the second
    // start asked nothing.
    EXPECT_EQ(t.sink.of("box").size(), 1u);
    EXPECT_EQ(t.sink.of("start").size(), 1u);
}

// A cancel is not an error: the first user's failure count stays zero, the second user gets no
// caption, and the success text still appears.
TEST(AdminActionRunner, CancelBetweenUsersStartsNoFurtherUser) {
    testing_support::TempDir dir;
    TestUser a(dir.path(), "a", {{1, 5}}), b(dir.path(), "b", {{1, 5}});
    TestPage t;
    t.select({&a, &b});
    // The first user's first sub-progress asks for the cancel.
    t.sink.onSubProgress = [&](int) { t.page.cancelRequest = true; };
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildIndexWorkerThread, true, true));
    // startWorker clears the request: the hook sets it again from the worker.
    admin::joinWorker(t.page);
    EXPECT_EQ(t.sink.texts("caption"), (std::vector<std::string>{"Rebuilding search index for \"a\"..."}));
    EXPECT_EQ(t.sink.texts("finished"), (std::vector<std::string>{"The search indexes were rebuilt successfully."}));
}

TEST(AdminActionRunner, MissingOrDamagedArchiveFailsThatUserOnly) {
    testing_support::TempDir dir;
    TestUser missing(dir.path(), "missing", {{1, 3}}), damaged(dir.path(), "damaged", {{1, 3}}),
        good(dir.path(), "good", {{1, 3}});
    // Both archives are spoiled only after TestUser has set up its folder: one file is gone, the
    // other is 8192 bytes of 'x' that cannot be opened as a database.
    std::filesystem::remove(missing.archivePath());
    TestUser::writeFile(damaged.archivePath(), std::string(8192, 'x'));
    TestPage t;
    t.select({&missing, &damaged, &good});
    for (admin::ThreadProcedure procedure : {admin::rebuildIndexWorkerThread, admin::rebuildItemHashesWorkerThread,
                                             admin::optimizeArchiveWorkerThread}) {
        // The same page serves all three procedures. Without clearing, the second round would see
        // four boxes instead of two.
        t.sink.calls.clear();
        ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), procedure, true, true));
        admin::joinWorker(t.page);
        const std::vector<std::string> boxes = t.sink.texts("box");
        ASSERT_EQ(boxes.size(), 2u);
        // rfind from position 0 returns 0 only for a prefix. The rest of the message, the detail
        // of the error, is left open.
        EXPECT_EQ(boxes[0].rfind("Can't open the archive database for \"missing\".\n\n", 0), 0u) << boxes[0];
        EXPECT_EQ(boxes[1].rfind("Can't open the archive database for \"damaged\".\n\n", 0), 0u) << boxes[1];
        // The next user is processed.
        ASSERT_FALSE(t.sink.texts("caption").empty());
        EXPECT_NE(t.sink.texts("caption").back().find("\"good\""), std::string::npos);
        EXPECT_EQ(t.sink.texts("finished").back().rfind("Errors occurred while", 0), 0u);
        // Opening must not create an empty archive in place of the missing one. That would also
        // let the next procedure in the loop open it and report one box fewer.
        EXPECT_FALSE(std::filesystem::exists(missing.archivePath()));
    }
}

TEST(AdminActionRunner, SubProgressThinning) {
    struct Case {
        int n;
        int expectedMessages;
    };
    // The count does not simply grow with n: 150 steps send 150 messages, but 1000 send 100 (one
    // in ten) and 20000 send 400 (one in fifty).
    for (const Case c : {Case{99, 99}, Case{150, 150}, Case{20000, 400}, Case{1000, 100}}) {
        int sent = 0;
        for (int i = 0; i < c.n; ++i) sent += admin::sendsSubProgress(i, c.n) ? 1 : 0;
        EXPECT_EQ(sent, c.expectedMessages) << c.n;
    }
}

namespace {
std::string TestUserOutside(const testing_support::TempDir& dir) {
    const std::string path = dir.file("root-owned.txt");
    TestUser::writeFile(path, "secret");
    return path;
}
}  // namespace

TEST(AdminActionRunner, FilesMadeAsRootGoToTheUsersFolderOwner) {
    // Giving files to another owner needs root, so other accounts skip the test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 5}});
    const uid_t owner = 4242;
    // The iterator yields the folder's contents but not the folder itself, which the chown below
    // handles. This must run before the hard link exists: the link shares its inode with the
    // outside file, which would then change owner here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user.folder()))
        ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0);
    ASSERT_EQ(::chown(user.folder().c_str(), owner, owner), 0);
    // Someone else's file in the folder keeps its owner.
    TestUser::writeFile(user.folder() + "/other.txt", "x");
    ASSERT_EQ(::chown((user.folder() + "/other.txt").c_str(), 777, 777), 0);
    // Root's files outside, reached by a link and by a second name.
    const std::string outside = TestUserOutside(dir);
    std::filesystem::create_symlink(outside, user.folder() + "/link");
    std::filesystem::create_hard_link(outside, user.folder() + "/hardlink");
    TestPage t;
    t.select({&user});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildIndexWorkerThread, true, true));
    admin::joinWorker(t.page);
    ASSERT_TRUE(std::filesystem::exists(user.folder() + "/Index"));
    struct stat outsideInfo {};
    ASSERT_EQ(::stat(outside.c_str(), &outsideInfo), 0);
    // One check covers both ways out of the folder, since following the symbolic link or changing
    // the hard link would each alter this inode's owner.
    EXPECT_EQ(outsideInfo.st_uid, 0u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user.folder())) {
        struct stat info {};
        // lstat reads the entry itself rather than a link's target. The two links are skipped
        // because root made them and they may stay root's.
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        const std::string name = entry.path().filename().string();
        if (name == "link" || name == "hardlink") continue;
        EXPECT_EQ(info.st_uid, name == "other.txt" ? 777u : owner) << entry.path();
    }
}
