#pragma once
// Owner of an error text that SQLite allocated (sqlite3_exec's message).

#include <iosfwd>
#include <string>

namespace xsqlite::internal {

class ErrorMsgBuf {
public:
    ErrorMsgBuf() = default;
    virtual ~ErrorMsgBuf();
    ErrorMsgBuf(const ErrorMsgBuf&) = delete;
    ErrorMsgBuf& operator=(const ErrorMsgBuf&) = delete;

    // Handed to sqlite3_exec, which stores its message there.
    char** address() { return &message_; }

    // The message, or "<No error message>" when there is none.
    virtual void print(std::ostream& os) const;
    // The message, or "" when there is none.
    std::string getText() const;

private:
    char* message_ = nullptr;
};

}  // namespace xsqlite::internal
