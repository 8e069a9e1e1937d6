/*
 * Deleters of the two handle types, defined here so that the header needs no sqlite3.h.
 */
#include "xsqlite/sqliteHandles.h"

#include <sqlite3.h>

namespace xsqlite::internal {

void CloseConnection::operator()(sqlite3* handle) const noexcept { sqlite3_close_v2(handle); }

void FinalizeStatement::operator()(sqlite3_stmt* handle) const noexcept { sqlite3_finalize(handle); }

}  // namespace xsqlite::internal
