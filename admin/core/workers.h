#pragma once
// The thread procedures of the four actions and their per-user steps. Each
// procedure runs processAction with its step, then tells the page the
// final text; it returns the number of users that failed.

#include "admin/core/actionRunner.h"
#include "xlog/messageGroup.h"

namespace admin {

// The optimisation's log lines.
extern MessageGroup optimizeArchiveGroup;

// ---- Optimize: VACUUM of the user's databases, analysis, report

int optimizeArchiveWorkerThread(ArchivePageState& page);
void optimizeArchiveForUser(ArchivePageState& page, users::UserProfile& user, size_t index, size_t count);
// The share of the main bar that a database of that size covers; appends
// it to the range queue of the running optimisation and returns its end.
int assignPercentageRange(int start, int64_t size, int64_t total);
// The ranges assigned since the queue was last emptied (tests).
std::vector<std::pair<int, int>> assignedPercentageRanges();
void clearPercentageRanges();

// ---- Rebuild index

int rebuildIndexWorkerThread(ArchivePageState& page);
void rebuildIndexForUser(ArchivePageState& page, users::UserProfile& user, size_t index, size_t count);

// ---- Rehash: every item's fingerprint computed again

int rebuildItemHashesWorkerThread(ArchivePageState& page);
void rebuildItemHashesForUser(ArchivePageState& page, users::UserProfile& user, size_t index, size_t count);

// ---- Reset and delete

int resetUserWorkerThread(ArchivePageState& page);
void resetUser(ArchivePageState& page, users::UserProfile& user, size_t index, size_t count);
// Deletes the user's data folder and local data folder (with DisableDeleteUser
// only logs them). A folder that is a symbolic link is refused.
void deleteUserFolders(ArchivePageState& page, users::UserProfile& user);
// Deletes the product key of the registry file with everything below it.
void deleteUserRegistryKey(ArchivePageState& page, const std::string& registryFile);
// Deletes the window-layout keys of the selected interface elements.
void resetUserInterfaceSettings(ArchivePageState& page, const std::string& registryFile, uint32_t options);
// The folders and settings of every user given; a failing user gets one
// message box and the others are still processed.
void deleteAllUsers(ArchivePageState& page, const std::vector<users::UserProfile*>& allUsers);

}  // namespace admin
