/*
 * Returns SQLite's message to sqlite3_free, as its allocator requires, and renders it as text; a
 * null pointer means that SQLite stored no message.
 */
#include "xsqlite/errorMsgBuf.h"

#include "xsqlite/istring.h"
#include "xsqlite/logGroups.h"

#include <sqlite3.h>

#include <ostream>

namespace xsqlite::internal {

ErrorMsgBuf::~ErrorMsgBuf() {
    if (message_) {
        XLOG(sqliteTraceGroup()) << "Calling sqlite3_free()" << std::endl;
        sqlite3_free(message_);
    }
}

void ErrorMsgBuf::print(std::ostream& os) const {
    if (message_)
        os << message_;
    else
        os << istring(12412);
}

std::string ErrorMsgBuf::getText() const { return message_ ? std::string(message_) : std::string(); }

}  // namespace xsqlite::internal
