#pragma once
// The one error type of the SQLite wrapper: SQLite's result code (or -1 for
// the wrapper's own errors) in a member and at the end of the text.

#include "misc/runtimeError.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace xsqlite {

class Exception : public RuntimeError {
public:
    // The text becomes the message, less one final ".", followed by
    // " (rc=" + code + ").".
    Exception(int32_t errorCode, const std::string& message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    int32_t getErrorCode() const { return errorCode_; }
    // The text as it was given, without the code: for a caller that wraps
    // it into an exception of its own, which adds the code once more.
    const std::string& getMessage() const { return message_; }

private:
    int32_t errorCode_;
    std::string message_;
};

// Whether a result code (by its primary part) reports a fault of a
// database file rather than of the SQL: the file is locked by another
// connection, damaged, not a database, unreadable, read-only or full.
// Errors with such a code name the file.
bool isFileError(int32_t code);

// The wrapper's exceptions log (not owned; null switches it off). Each new
// exception writes "SQLITE EXCEPTION: " + its message there.
void setExceptionLogStream(std::ostream* stream);

}  // namespace xsqlite
