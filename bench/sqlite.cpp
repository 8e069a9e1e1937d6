// The SQLite wrapper's hot paths: a pooled statement against one prepared
// anew, a handle access, and a table image of 1,000 rows each way.

#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <benchmark/benchmark.h>

namespace {

struct Db {
    // An in-memory SQLite database lives only as long as its connection, so each benchmark that
    // makes a Db works on its own 1,000 rows. The rows are inserted before the timing loop starts.
    Db() : conn(tools::FilePath(":memory:")) {
        conn.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value BLOB)");
        conn.beginTransaction();
        xsqlite::PooledStatement insert(conn, "INSERT INTO t(id, name, value) VALUES(?1, ?2, ?3)");
        const std::vector<uint8_t> blob(64, 7);
        for (int i = 0; i < 1000; ++i) {
            // SQLite refuses new bindings on a statement that was stepped and not reset, so the
            // reset comes before the binds.
            insert->reset(true);
            insert->bindInt(1, i);
            insert->bindString(2, "name of row " + std::to_string(i));
            insert->bindBlob(3, blob);
            insert->exec();
        }
        conn.commitTransaction();
    }
    xsqlite::DatabaseConn conn;
};

void BM_PooledSelectById(benchmark::State& state) {
    Db db;
    int id = 0;
    for (auto _ : state) {
        xsqlite::PooledStatement select(db.conn, "SELECT name FROM t WHERE id = ?1");
        // The stored ids run from 0 to 999, and the modulo keeps the lookups among them: when id
        // reaches 1000 the query asks for row 0 again.
        select->bindInt(1, id++ % 1000);
        select->fetch();
        benchmark::DoNotOptimize(select->getColumnStringData(0));
    }
}
BENCHMARK(BM_PooledSelectById);

void BM_FreshSelectById(benchmark::State& state) {
    Db db;
    int id = 0;
    for (auto _ : state) {
        // Built and destroyed on each pass with the same SQL and ids as the pooled variant, so the
        // two differ by what preparing costs.
        xsqlite::Statement select("SELECT name FROM t WHERE id = ?1", &db.conn);
        select.bindInt(1, id++ % 1000);
        select.fetch();
        benchmark::DoNotOptimize(select.getColumnStringData(0));
    }
}
BENCHMARK(BM_FreshSelectById);

void BM_HandleAccess(benchmark::State& state) {
    Db db;
    for (auto _ : state) benchmark::DoNotOptimize(db.conn.getSqliteHandle());
}
BENCHMARK(BM_HandleAccess);

void BM_Export1000Rows(benchmark::State& state) {
    Db db;
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        db.conn.exportTable("t", "", buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_Export1000Rows)->Unit(benchmark::kMicrosecond);

void BM_Import1000Rows(benchmark::State& state) {
    Db db;
    std::vector<uint8_t> buffer;
    // Exported once, before the loop, so that only the import is timed.
    db.conn.exportTable("t", "", buffer);
    for (auto _ : state) db.conn.importTable("t", "", buffer, true);
}
BENCHMARK(BM_Import1000Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
