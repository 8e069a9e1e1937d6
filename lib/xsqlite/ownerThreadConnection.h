#pragma once
// A connection for work that stays on its owner's thread from its open to
// its close, or goes to another thread whole only once its owner is done
// with it (its statements reset, the hand-over ordered by a lock or a
// thread's end and the next one's start): never two threads on it at
// once, and no other thread interrupts it. SQLite then needs no mutex of
// its own around each call on it (a step, a column read, a bind), which
// for a walk over a table's rows is several calls a row. A re-open (forceReopenAll) opens it
// as any other connection.

#include "xsqlite/databaseConn.h"

#include <memory>

namespace xsqlite {

// As DatabaseConn(path, openHook), without SQLite's connection mutex.
std::unique_ptr<DatabaseConn> openOwnerThreadConnection(const tools::FilePath& path, OpenHook openHook = {});

}  // namespace xsqlite
