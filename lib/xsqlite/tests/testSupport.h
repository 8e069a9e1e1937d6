#pragma once
// Shared pieces of the wrapper's tests: a captured process log, the
// process-wide settings put back after each test, and small helpers.

#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"
#include "xsqlite/exception.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace xsqlite_test {

// Sends the process log into a string while it lives and switches the
// named groups on for that time.
class LogCapture {
public:
    explicit LogCapture(std::vector<std::string> groups = {}) : groups_(std::move(groups)) {
        logStreamNoSource().attach(out_, 0);
        for (const std::string& name : groups_)
            if (MessageGroup* g = MessageGroup::findByName(name)) MessageGroup::setEnabled(*g, true);
    }
    ~LogCapture() {
        for (const std::string& name : groups_)
            if (MessageGroup* g = MessageGroup::findByName(name)) MessageGroup::setEnabled(*g, false);
        logStreamNoSource().attach(std::clog, 0);
    }
    std::string text() const { return out_.str(); }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    std::vector<std::string> groups_;
    std::ostringstream out_;
};

// Every test starts from the start-up defaults and leaves them so.
class SettingsGuard {
public:
    SettingsGuard() { restore(); }
    ~SettingsGuard() { restore(); }

private:
    static void restore() {
        xsqlite::setSynchronousMode(-1);
        xsqlite::setDefaultBusyTimeout(0);
        xsqlite::setJournalSizeLimit(0);
        xsqlite::setThreadChecking(false);
        xsqlite::setDisablePooledStatements(false);
        xsqlite::setMaxPooledStatements(500);
    }
};

// Runs f and returns the wrapper exception it raised; fails the test when
// it raises none.
inline xsqlite::Exception expectSqliteError(const std::function<void()>& f) {
    try {
        f();
    } catch (const xsqlite::Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no xsqlite::Exception";
    return xsqlite::Exception(0, "none");
}

inline int32_t intOf(xsqlite::DatabaseConn& conn, const std::string& sql) {
    int32_t value = -12345;
    EXPECT_TRUE(conn.queryInt(sql, value)) << sql;
    return value;
}

inline std::string textOf(xsqlite::DatabaseConn& conn, const std::string& sql) {
    std::string value;
    EXPECT_TRUE(conn.queryString(sql, value)) << sql;
    return value;
}

}  // namespace xsqlite_test
