#pragma once
// The wrapper's switches in section "Debug" of a configuration store.

namespace config {
class Store;
}

namespace xsqlite {

// Reads "DefaultSqliteBusyTimeout" (whole seconds, 180),
// "SqliteJournalSizeLimit" (0), "ThrowExceptionOnInvalidSqliteThreadId"
// (false), "DisablePooledStatements" (false) and
// "MaxUnusedDatabaseConnForThread" (-1: keep the current maximum) and sets
// the process-wide settings. The store is the user's debug settings; run it
// during start-up, before the first connection opens.
void loadDebugSettings(config::Store& store);

}  // namespace xsqlite
