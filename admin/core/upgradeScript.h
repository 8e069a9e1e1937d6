#pragma once
// The upgrade action: the SQL script that the upgrade program writes, run
// once for every selected user on that user's archive, each user's
// statements in one transaction, with the upgrade's own SQL functions on
// the runner's connection only. A user the script was already applied to
// is passed over, and a failing statement takes the whole user back.

#include "admin/core/actionRunner.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_value;

namespace xsqlite {
class DatabaseConn;
}

namespace admin {

// ---- The script file

// The script's text as SQLite gets it: CR LF read as LF, one line end
// appended. The file must be a regular file (not reached through a link)
// owned by the running account or root and not writable by its group or
// others; otherwise ProcessingException.
std::string readUpgradeScript(const tools::FilePath& path);
// The header lines ("-- @NAME = value"), names in lower case, the first
// occurrence of a name kept.
std::map<std::string, std::string> parseScriptHeaders(const std::string& text);
// The number of ";" that only white space follows up to a line end.
int countStatementEnds(const std::string& text);
// A header value of the page's script by name (any case); false when absent.
bool getScriptHeaderValue(const ArchivePageState& page, const std::string& name, std::string* value);

// ---- The action

int runUpgradeScriptWorkerThread(ArchivePageState& page);
// The step for one user; false stops the loop (cancel requested).
bool upgradeUser(ArchivePageState& page, users::UserProfile& user, size_t index, size_t count);
void runUpgradeScriptForUser(ArchivePageState& page, users::UserProfile& user);
// The confirmation the Upgrade command asks (empty: none), from the header.
std::string upgradeConfirmationText(const ArchivePageState& page);
// The Upgrade command: reads the header, then starts the action.
bool startUpgrade(ArchivePageState& page);

// ---- What the SQL functions share (worker thread only)

struct UpgradeRun {
    ArchivePageState* page = nullptr;
    users::UserProfile* user = nullptr;
    xsqlite::DatabaseConn* conn = nullptr;
    int errors = 0;
    bool itemHashesRequested = false;
    // Changes outside the archive that must follow its fate: run after the
    // user's transaction was committed, dropped when it was rolled back.
    std::vector<std::function<void()>> afterCommit;
};
UpgradeRun& upgradeRun();
// The rehash a script asked for has finished for the user of this archive:
// a later run of the script no longer owes it.
void clearPendingRehash(xsqlite::DatabaseConn& conn);

// Logs and counts an argument of another type; false then.
bool getSqlTextArg(const char* functionName, sqlite3_value** argv, int index, std::string& out);
bool getSqlIntArg(sqlite3_value** argv, int32_t& out);

// Calls step(path, i, n) for each channel file of the current user with
// sub-progress; stops at the first false.
using ChannelFileStep = std::function<bool(const tools::FilePath& path, size_t index, size_t count)>;
void forEachChannelFileOfCurrentUser(const ChannelFileStep& step);

// Installs the upgrade's SQL functions on one connection. All but the two
// that the schema's delete triggers call are direct-only: a trigger or view
// in a user's database cannot reach them.
void installUpgradeFunctions(sqlite3* handle);
// The bytes of rows merge_metadata keeps aside at most while it looks for
// the other rows of the ids it met (tests make it small; 0: the default).
void setMetadataStagingLimit(size_t bytes);

// The registered names in their order (tests).
std::vector<std::string> upgradeFunctionNames();

}  // namespace admin
