#pragma once
// The wrapper's message groups (all off until the "MessageLog" section
// switches them on).

#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

namespace xsqlite::internal {

MessageGroup& sqliteTraceGroup();
MessageGroup& sqlTraceGroup();
MessageGroup& sqlTransactionsGroup();
MessageGroup& connLifeCycleGroup();
MessageGroup& pooledStatementsGroup();
MessageGroup& bindParametersGroup();
MessageGroup& dumpSqlRowsGroup();
MessageGroup& dbConnCacheGroup();

}  // namespace xsqlite::internal
