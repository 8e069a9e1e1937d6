/*
 * Copies the values of one configuration section into the wrapper's process-wide settings, with a
 * default for each key that is missing.
 */
#include "xsqlite/debugSettings.h"

#include "config/store.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"

namespace xsqlite {

void loadDebugSettings(config::Store& store) {
    config::ReadLockedStoreSection debug(store, "Debug");
    setDefaultBusyTimeout(static_cast<float>(config::getIntOr(debug.get(), "DefaultSqliteBusyTimeout", 180)));
    setJournalSizeLimit(config::getIntOr(debug.get(), "SqliteJournalSizeLimit", 0));
    setThreadChecking(config::getBoolOr(debug.get(), "ThrowExceptionOnInvalidSqliteThreadId", false));
    setDisablePooledStatements(config::getBoolOr(debug.get(), "DisablePooledStatements", false));
    // The cache ignores the default -1 and keeps its initial 2, which allows three idle
    // connections.
    setMaxUnusedDatabaseConns(config::getIntOr(debug.get(), "MaxUnusedDatabaseConnForThread", -1));
}

}  // namespace xsqlite
