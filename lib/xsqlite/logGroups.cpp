#include "xsqlite/logGroups.h"

namespace xsqlite::internal {

namespace {
// Built at static initialisation so that the "MessageLog" settings find them
// by name before the first connection opens.
MessageGroup sqliteTrace("SqliteTrace");
MessageGroup sqlTrace("SqlTrace");
MessageGroup sqlTransactions("SqlTransactions");
MessageGroup connLifeCycle("SqliteConnLifeCycle");
MessageGroup pooledStatements("PooledStatements");
MessageGroup bindParameters("BindParameters");
MessageGroup dumpSqlRows("DumpSqlRows");
MessageGroup dbConnCache("DbConnCache");
}  // namespace

MessageGroup& sqliteTraceGroup() { return sqliteTrace; }
MessageGroup& sqlTraceGroup() { return sqlTrace; }
MessageGroup& sqlTransactionsGroup() { return sqlTransactions; }
MessageGroup& connLifeCycleGroup() { return connLifeCycle; }
MessageGroup& pooledStatementsGroup() { return pooledStatements; }
MessageGroup& bindParametersGroup() { return bindParameters; }
MessageGroup& dumpSqlRowsGroup() { return dumpSqlRows; }
MessageGroup& dbConnCacheGroup() { return dbConnCache; }

}  // namespace xsqlite::internal
