#pragma once
// The owners of SQLite's two C handles. Nothing else closes a connection or
// finalizes a statement.

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace xsqlite::internal {

// sqlite3_close_v2: a statement that somebody still holds keeps the
// connection alive until that statement is finalized, instead of leaking it.
struct CloseConnection {
    void operator()(sqlite3* handle) const noexcept;
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* handle) const noexcept;
};

using ConnectionHandle = std::unique_ptr<sqlite3, CloseConnection>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

}  // namespace xsqlite::internal
