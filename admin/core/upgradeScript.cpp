#include "admin/core/upgradeScript.h"

#include "admin/core/workers.h"
#include "adminCore/istring.h"
#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "tools/md5.h"
#include "tools/textUtils.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/ownerThreadConnection.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {

using internal::istring;

namespace {

UpgradeRun theRun;

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

std::string md5Hex(const std::string& text) {
    tools::Md5 md5;
    md5.update(text);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : md5.finish()) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Runs a statement of the runner's own (the marker table, the transaction).
void execOwn(xsqlite::DatabaseConn& conn, const std::string& sql) { conn.exec(sql); }

// The per-user record of what was applied: written in the same transaction
// as the script's changes, so it exists exactly when they were committed.
constexpr const char* kMarkerTable = "upgrade_log";

bool hasTable(xsqlite::DatabaseConn& conn, const char* name) {
    int32_t tables = 0;
    conn.queryInt(std::string("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = '") + name + "'",
                  tables);
    return tables != 0;
}

bool alreadyApplied(xsqlite::DatabaseConn& conn, const std::string& digest) {
    if (!hasTable(conn, kMarkerTable)) return false;
    xsqlite::PooledStatement select(conn, std::string("SELECT count(*) FROM main.") + kMarkerTable +
                                              " WHERE script_md5 = ?1");
    select->bindString(1, digest);
    return select->fetch() && select->getColumnIntData(0) > 0;
}

void recordApplied(xsqlite::DatabaseConn& conn, const std::string& digest, const std::string& fromVersion) {
    conn.exec(std::string("CREATE TABLE IF NOT EXISTS main.") + kMarkerTable +
              " ( script_md5 TEXT PRIMARY KEY , from_version TEXT , time INTEGER )");
    xsqlite::PooledStatement insert(conn, std::string("INSERT OR REPLACE INTO main.") + kMarkerTable +
                                              " ( script_md5 , from_version , time ) VALUES ( ?1 , ?2 , ?3 )");
    insert->bindString(1, digest);
    insert->bindString(2, fromVersion);
    insert->bindTime(3, static_cast<int64_t>(std::time(nullptr)));
    insert->exec();
}

// The steps a script asked for that run after its transaction (the rehash),
// recorded in that transaction with the script's marker and cleared when the
// step has finished for the user: a run that dies between the two finds the
// script applied and the step still owed, and runs the step.
constexpr const char* kPendingTable = "upgrade_pending";
constexpr const char* kRehashStep = "rebuild_item_hashes";

void recordPendingStep(xsqlite::DatabaseConn& conn, const std::string& digest, const char* step) {
    conn.exec(std::string("CREATE TABLE IF NOT EXISTS main.") + kPendingTable +
              " ( script_md5 TEXT , step TEXT , PRIMARY KEY ( script_md5 , step ) )");
    xsqlite::PooledStatement insert(conn, std::string("INSERT OR REPLACE INTO main.") + kPendingTable +
                                              " ( script_md5 , step ) VALUES ( ?1 , ?2 )");
    insert->bindString(1, digest);
    insert->bindString(2, step);
    insert->exec();
}

bool hasPendingStep(xsqlite::DatabaseConn& conn, const std::string& digest, const char* step) {
    if (!hasTable(conn, kPendingTable)) return false;
    xsqlite::PooledStatement select(
        conn, std::string("SELECT count(*) FROM main.") + kPendingTable + " WHERE script_md5 = ?1 AND step = ?2");
    select->bindString(1, digest);
    select->bindString(2, step);
    return select->fetch() && select->getColumnIntData(0) > 0;
}

// One user whose settings cannot take the upgrade as they stand: that user
// is left as it was, and the users after it are upgraded.
class UserNotUpgraded : public ProcessingException {
public:
    using ProcessingException::ProcessingException;
};

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Why the user's settings may not be changed with this program's rights,
// or empty: the config.ini and the Channels folder are the user's own
// plain file and folder, as the channel files are; a config.ini that reads
// as no settings would be written back as little more than the version.
std::string settingsRefusal(users::UserProfile& user) {
    const tools::FilePath config = user.getUserConfigFilePath();
    struct stat info {};
    if (!config.isEmpty() && ::lstat(config.str().c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return config.str() + " is a symbolic link";
        if (!S_ISREG(info.st_mode)) return config.str() + " is not a regular file";
        if (config::IniFileStore* store = user.getUserConfigStore()) {
            store->setPlainFileOnly(true);
            store->load(config);
            if (!user.userConfigHoldsSettings()) return config.str() + " does not read as settings";
        }
    }
    const std::string channels = withoutTrailingSlash(user.getChannelsDir().str());
    if (!user.getChannelsDir().isEmpty() && ::lstat(channels.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return channels + (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a folder");
    return std::string();
}

// Copies a regular file that is not a link; false, with errno, otherwise.
// The descriptor checked is the one read: a pipe put in its place meanwhile
// is not waited on.
bool copyPlainFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            ok = put > 0;
            if (ok) done += put;
        }
    }
    const int error = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    errno = error;
    return ok;
}

// The settings the script's functions change in place, copied first: the
// archive's changes roll back with the transaction, these would not. Only
// the user's regular files are copied; anything else in their place (a
// link, a pipe) is named and left.
void backUpSettings(users::UserProfile& user, const std::string& digest) {
    const tools::DirPath folder(user.getUserDataDir().str() + "Upgrade backup " + digest.substr(0, 8) + "/");
    tools::createDirectories(folder, 0700);
    const auto copy = [](const std::string& from, const std::string& to) {
        if (!copyPlainFile(from, to))
            throw RuntimeError("Can't copy " + from + ": " + std::string(std::strerror(errno)));
    };
    const tools::FilePath config = user.getUserConfigFilePath();
    if (!config.isEmpty() && tools::fileExists(config)) copy(config.str(), folder.str() + "config.ini");
    if (!user.getChannelsDir().isEmpty()) {
        const tools::DirPath channels(folder.str() + "Channels/");
        tools::createDirectories(channels, 0700);
        tools::FileListing listing;
        tools::findFiles(user.getChannelsDir(), "*.channel", listing);
        while (const tools::FilePath* file = listing.nextFile()) {
            struct stat info {};
            if (::lstat(file->str().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                copy(file->str(), channels.str() + file->fileName());
                continue;
            }
            XLOG_ALWAYS() << "Not copied to the backup: " << file->str() << " is not a regular file." << std::endl;
        }
    }
    XLOG_ALWAYS() << "The settings of " << user.getUserName() << " were copied to {" << folder.str() << "}."
                  << std::endl;
}

void reportUpgradeSuccess(ArchivePageState& page) {
    // The box comes before the final text: once the page has the final
    // text it takes the worker as ended.
    const std::string text = istring(15930);
    page.sink->messageBox(0x40, text.c_str());
    page.sink->finished(text.c_str());
    if (page.closeSheet) page.closeSheet();
}

}  // namespace

UpgradeRun& upgradeRun() { return theRun; }

void clearPendingRehash(xsqlite::DatabaseConn& conn) {
    if (!hasTable(conn, kPendingTable)) return;
    xsqlite::PooledStatement remove(conn, std::string("DELETE FROM main.") + kPendingTable + " WHERE step = ?1");
    remove->bindString(1, kRehashStep);
    remove->exec();
}

std::string readUpgradeScript(const tools::FilePath& path) {
    const std::string cannotOpen = istring(15932).format(path.str());
    // The descriptor that is checked is the one read: the file cannot be
    // swapped between the check and the read.
    const int fd = ::open(path.str().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ProcessingException(cannotOpen);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ProcessingException(cannotOpen);
    }
    // The script runs with this account's rights over every user's data:
    // only this account or root may have written it.
    const bool trustedOwner = info.st_uid == 0 || info.st_uid == ::geteuid();
    if (!trustedOwner || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        throw ProcessingException(istring(15933).format(tools::quoteString(path.str())));
    }
    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ::close(fd);
            throw ProcessingException(cannotOpen);
        }
        if (got == 0) break;
        raw.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    std::string text;
    text.reserve(raw.size() + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    text += '\n';
    return text;
}

std::map<std::string, std::string> parseScriptHeaders(const std::string& text) {
    std::map<std::string, std::string> headers;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 2, "--") != 0) continue;
        size_t i = 2;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] != '@') continue;
        const size_t nameStart = ++i;
        while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
        if (i == nameStart) continue;
        const std::string name = lowerCase(line.substr(nameStart, i - nameStart));
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        headers.emplace(name, trimmed(line.substr(i + 1)));
    }
    return headers;
}

int countStatementEnds(const std::string& text) {
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ';') continue;
        size_t k = i + 1;
        while (k < text.size() && text[k] != '\n' && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
        if (k == text.size() || text[k] == '\n') ++count;
    }
    return count;
}

bool getScriptHeaderValue(const ArchivePageState& page, const std::string& name, std::string* value) {
    auto found = page.scriptHeaders.find(lowerCase(name));
    if (found == page.scriptHeaders.end()) return false;
    if (value) *value = found->second;
    return true;
}

bool getSqlTextArg(const char* functionName, sqlite3_value** argv, int index, std::string& out) {
    const int type = sqlite3_value_type(argv[index]);
    if (type == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[index]));
        out.assign(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(argv[index])));
        return true;
    }
    XLOG_ALWAYS() << "Invalid type for " << functionName << " argument #" << (index + 1) << ": " << type << std::endl;
    ++theRun.errors;
    return false;
}

bool getSqlIntArg(sqlite3_value** argv, int32_t& out) {
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_INTEGER) {
        out = sqlite3_value_int(argv[0]);
        return true;
    }
    XLOG_ALWAYS() << "Invalid type for snooze() argument #1: " << type << std::endl;
    ++theRun.errors;
    return false;
}

void forEachChannelFileOfCurrentUser(const ChannelFileStep& step) {
    IArchivePageSink& sink = *theRun.page->sink;
    sink.showSubProgress(true);
    struct HideSub {
        IArchivePageSink& sink;
        ~HideSub() { sink.showSubProgress(false); }
    } hide{sink};
    std::vector<tools::FilePath> files;
    theRun.user->getChannelConfigFiles(files);
    const size_t n = files.size();
    for (size_t i = 0; i < n; ++i) {
        sink.subProgress(static_cast<int>(i * 100 / n), nullptr);
        const bool goOn = step(files[i], i, n);
        if (i + 1 == n) sink.subProgress(100, nullptr);
        if (!goOn) break;
    }
}

void runUpgradeScriptForUser(ArchivePageState& page, users::UserProfile& user) {
    const std::string script = readUpgradeScript(page.upgradeScriptPath);
    const std::string digest = md5Hex(script);
    std::string fromVersion;
    auto headers = parseScriptHeaders(script);
    if (auto found = headers.find("from_version"); found != headers.end()) fromVersion = found->second;

    theRun.conn = nullptr;
    theRun.afterCommit.clear();
    std::unique_ptr<xsqlite::DatabaseConn> conn;
    try {
        const tools::FilePath& path = user.getArchiveDbPath();
        if (!tools::fileExists(path)) {
            try {
                archive::DatabaseConn::registerSqlFunctions();
                archive2::createArchiveDb(path).reset();
            } catch (...) {
                tools::deleteFile(path, false);
                throw;
            }
        }
        // The archive is opened as it stands, old schema and all: the
        // script is what brings it to the current one. The functions live
        // on this connection alone, and nothing the database holds
        // (triggers, views) may call the ones that are not harmless. The
        // connection lives and dies on this thread (merge_metadata's
        // helpers make blobs and never touch it), so it goes without
        // SQLite's mutex, which every call took: 3.4 million of them for a
        // merge of 100,000 items.
        conn = xsqlite::openOwnerThreadConnection(path, [](xsqlite::DatabaseConn&, sqlite3* handle) {
            installUpgradeFunctions(handle);
            sqlite3_exec(handle, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr);
            // SQLite's own page cache, although the script's one
            // transaction may rewrite every row: a cache of 64 MB grew the
            // heap a page at a time for every page read (merge_metadata
            // reads all metadata rows once), and that cost more than
            // writing changed pages to the log before the commit.
        });
        conn->attachDatabase(archive2::getArchive2DbPath(path), "archive2");
        conn->attachDatabase(archive::getOfflineDbPath(path), "offline");
    } catch (const std::exception& e) {
        ++theRun.errors;
        throw ProcessingException(
            istring(15808).format(tools::quoteString(user.getUserName()), std::string(e.what())));
    }
    theRun.conn = conn.get();
    theRun.user = &user;
    struct ClearCurrent {
        ~ClearCurrent() {
            theRun.conn = nullptr;
            theRun.user = nullptr;
        }
    } clearCurrent;

    if (alreadyApplied(*conn, digest)) {
        if (hasPendingStep(*conn, digest, kRehashStep)) {
            XLOG_ALWAYS() << "The upgrade script was already applied for " << user.getUserName()
                          << "; the rebuild of the item hashes it asked for has not finished and runs again."
                          << std::endl;
            theRun.itemHashesRequested = true;
            return;
        }
        XLOG_ALWAYS() << "The upgrade script was already applied for " << user.getUserName() << "; skipped."
                      << std::endl;
        return;
    }

    const std::string refusal = settingsRefusal(user);
    if (!refusal.empty())
        throw UserNotUpgraded("The settings of " + tools::quoteString(user.getUserName()) +
                              " are not upgraded: " + refusal + ".");
    try {
        backUpSettings(user, digest);
    } catch (const std::exception& e) {
        throw UserNotUpgraded("Can't copy the settings of " + tools::quoteString(user.getUserName()) +
                              " before the upgrade.\n\n" + e.what());
    }
    const int ends = countStatementEnds(script);
    // Whether this user's statements ask for the rehash: another user's
    // request is not this one's record.
    const bool rehashAskedBefore = theRun.itemHashesRequested;
    theRun.itemHashesRequested = false;
    execOwn(*conn, "BEGIN IMMEDIATE");
    page.sink->progress(0, istring(15926).c_str());
    bool failed = false;
    const char* remaining = script.c_str();
    CMessageLog& log = logStreamNoSource();
    for (int i = 0;; ++i) {
        std::unique_ptr<xsqlite::Statement> statement;
        const char* tail = nullptr;
        const char* start = remaining;
        try {
            statement = xsqlite::Statement::create(conn.get(), remaining, &tail);
        } catch (const std::exception& e) {
            // A script cut off in the middle of a statement ends here.
            ++theRun.errors;
            XLOG_ALWAYS() << "- ERROR: " << e.what() << std::endl;
            XLOG_ALWAYS() << "- Abandoning the upgrade for " << user.getUserName() << "." << std::endl;
            failed = true;
            break;
        }
        if (!statement) break;
        remaining = tail;
        while (*remaining && std::isspace(static_cast<unsigned char>(*remaining))) ++remaining;

        XLOG_ALWAYS() << "Running command for " << user.getUserName() << ":" << std::endl;
        log.indent();
        XLOG_ALWAYS() << std::string(start, tail) << std::endl << std::endl;
        page.sink->progress(ends > 0 ? std::min(100, i * 100 / ends) : 0, nullptr);
        const int rc = sqlite3_step(statement->getHandle());
        log.unindent();
        std::string message;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) message = sqlite3_errmsg(conn->getSqliteHandle());
        statement.reset();
        if (!message.empty()) {
            ++theRun.errors;
            XLOG_ALWAYS() << "- ERROR: " << message << std::endl;
            XLOG_ALWAYS() << "- Abandoning the upgrade for " << user.getUserName() << "." << std::endl;
            failed = true;
            break;
        }
    }
    page.sink->progress(100, istring(15927).c_str());
    if (failed) {
        // Half an upgrade is worse than none: the archive stays as it was,
        // and so does the script, to be run again once the fault is fixed.
        theRun.afterCommit.clear();
        theRun.itemHashesRequested = rehashAskedBefore;
        execOwn(*conn, "ROLLBACK");
        XLOG_ALWAYS() << "- The changes to the archive of " << user.getUserName() << " were rolled back." << std::endl;
    } else {
        recordApplied(*conn, digest, fromVersion);
        if (theRun.itemHashesRequested) recordPendingStep(*conn, digest, kRehashStep);
        theRun.itemHashesRequested = theRun.itemHashesRequested || rehashAskedBefore;
        execOwn(*conn, "COMMIT");
        auto pending = std::move(theRun.afterCommit);
        theRun.afterCommit.clear();
        for (auto& change : pending) {
            try {
                change();
            } catch (const std::exception& e) {
                ++theRun.errors;
                XLOG_ALWAYS() << "- ERROR: " << e.what() << std::endl;
            }
        }
    }
    page.sink->progress(100, nullptr);
}

bool upgradeUser(ArchivePageState& page, users::UserProfile& user, size_t, size_t) {
    if (page.cancelRequest) return false;
    page.sink->caption(istring(15925).format(tools::quoteString(user.getUserName())).c_str());
    if (tools::fileExists(page.upgradeScriptPath)) runUpgradeScriptForUser(page, user);
    return true;
}

int runUpgradeScriptWorkerThread(ArchivePageState& page) {
    theRun = UpgradeRun{};
    theRun.page = &page;
    const size_t count = page.selectedUsers.size();
    for (size_t index = 0; index < count; ++index) {
        users::UserProfile& user = *page.selectedUsers[index];
        bool goOn = true;
        try {
            goOn = upgradeUser(page, user, index, count);
        } catch (const UserNotUpgraded& e) {
            // This user's failure: the others are still upgraded, and the
            // script stays for this one.
            ++theRun.errors;
            XLOG_ALWAYS() << "ProcessingException: " << e.what() << std::endl;
            page.sink->messageBox(0, e.what());
        } catch (const ProcessingException& e) {
            ++theRun.errors;
            XLOG_ALWAYS() << "ProcessingException: " << e.what() << std::endl;
            page.sink->messageBox(0, e.what());
            goOn = false;
        } catch (const std::exception& e) {
            ++theRun.errors;
            XLOG_ALWAYS() << "Unknown exception: " << e.what() << std::endl;
            page.sink->messageBox(0, istring(15807).format(std::string(e.what())).c_str());
            goOn = false;
        }
        giveBackToFolderOwner(user.getUserDataDir());
        giveBackToFolderOwner(user.getUserLocalDataDir());
        if (!goOn) break;
    }
    if (page.cancelRequest) {
        const std::string text = istring(15928);
        page.sink->messageBox(0, text.c_str());
        page.sink->finished(text.c_str());
        return -1;
    }
    // The hashes are rebuilt before the script goes, so that a rebuild
    // that fails leaves the script to be run again; its users' steps run
    // inside this action, which keeps one end message.
    if (theRun.itemHashesRequested) {
        page.sink->showSubProgress(true);
        const int failed = processAction(page, rebuildItemHashesForUser);
        theRun.errors += failed;
        if (failed == 0) page.sink->showSubProgress(false);
        // A rehash cut short is a step that has not run: the script stays.
        if (page.cancelRequest) {
            const std::string text = istring(15928);
            page.sink->messageBox(0, text.c_str());
            page.sink->finished(text.c_str());
            return -1;
        }
    }
    if (theRun.errors != 0) {
        page.sink->finished(istring(15929).c_str());
        return theRun.errors;
    }
    page.recordedLogSize = -1;
    if (!adminDebugBool(page, "DisableUpgradeScriptAutoDelete") && tools::fileExists(page.upgradeScriptPath)) {
        try {
            tools::deleteFile(page.upgradeScriptPath, true);
        } catch (const std::exception& e) {
            page.sink->messageBox(0, istring(15931).format(std::string(e.what())).c_str());
        }
    }
    page.upgradePending = false;
    reportUpgradeSuccess(page);
    return theRun.errors;
}

std::string upgradeConfirmationText(const ArchivePageState& page) {
    std::string from;
    if (!getScriptHeaderValue(page, "FROM_VERSION", &from)) return std::string();
    if (from != "3.0" && from != "3.0.1" && from != "3.0.2") return std::string();
    return istring(15851) + "\n\n" + istring(15826) + "\n";
}

bool startUpgrade(ArchivePageState& page) {
    page.scriptHeaders.clear();
    try {
        page.scriptHeaders = parseScriptHeaders(readUpgradeScript(page.upgradeScriptPath));
    } catch (const std::exception&) {
        // The run itself reports a script it cannot read.
    }
    return startWorker(page, "DisableRunUpgradeScriptConfirmation", upgradeConfirmationText(page),
                       runUpgradeScriptWorkerThread, false, adminDebugBool(page, "AllowUpgradeCancel"));
}

}  // namespace admin
