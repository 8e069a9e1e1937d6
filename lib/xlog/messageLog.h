#pragma once
// The process-wide message log: a narrow output stream that writes into
// another stream's buffer and decorates each line with a configurable
// prefix (group id, sequence number, date, time, thread id, source position)
// and an indentation. Lines of switched-off message groups are dropped.

#include "xlog/messageGroup.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

class CThreadSafetyEx;
class CMessageLog;

class CMessageLogStreamBuf : public std::streambuf {
public:
    explicit CMessageLogStreamBuf(CMessageLog* log) : log_(log) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type underflow() override { return traits_type::eof(); }

private:
    CMessageLog* log_;
};

// Local time for the prefix and the elapsed microseconds within the second.
struct LogClockReading {
    int year;    // e.g. 2026
    int month;   // 0..11
    int day;     // 1..31
    int hour, minute, second;
    int64_t elapsedMicros;  // since the process started
};
using LogClock = LogClockReading (*)();
using LogThreadIdSource = uint32_t (*)();

class CMessageLog : public std::ostream {
public:
    enum AttachFlags : uint32_t {
        kWriteByteOrderMark = 1,  // FE FF before the first line
        kCarriageReturns = 2,     // CR before every LF
    };

    explicit CMessageLog(std::ostream& target);
    ~CMessageLog() override;
    CMessageLog(const CMessageLog&) = delete;
    CMessageLog& operator=(const CMessageLog&) = delete;

    virtual void setEnabled(bool on);
    virtual void attach(std::ostream& target, uint32_t flags);
    virtual void appendStream(std::istream& source, bool endLine);
    virtual void setShowMessageGroupId(bool on);
    virtual void setShowSequenceNumber(bool on);
    virtual void setShowTime(bool show, bool microseconds);
    virtual void setShowDate(bool on);
    virtual void setShowSourcePosition(bool on);
    virtual void setShowThreadId(bool on);
    virtual void indent();
    virtual void unindent();
    virtual void enableLocking(CThreadSafetyEx* writersLock);
    virtual void lock();
    virtual void unlock();
    virtual int writeChar(int c);
    virtual void writeLinePrefix(std::ostream& os);

    CThreadSafetyEx* getLock() const { return writersLock_; }
    void setSource(const MessageGroup* group, const char* file, unsigned line);

    // The prefix of the line about to start (fields and indentation).
    std::string formatLinePrefix() const;

    // Injected by tests; null restores the real clock and thread id.
    void setClock(LogClock clock);
    void setThreadIdSource(LogThreadIdSource source);

    uint32_t lineCount() const { return lineCount_; }
    void setIndentWidth(int width) { indentWidth_ = width; }

private:
    friend class CMessageLogStreamBuf;
    // Runs the line state machine over n characters; false when the
    // target refused them.
    bool writeChars(const char* s, std::streamsize n);
    bool shown() const;
    // The prefix fields (not the indentation) into buf; returns the length.
    static constexpr size_t kMaxPrefixFields = 192;
    size_t formatFields(char* buf) const;
    void writePrefix();

    bool enabled_ = true;
    uint32_t attachFlags_ = 0;
    bool prefixSuppressed_ = false;
    bool showGroupId_ = false;
    bool showSequence_ = false;
    bool showTime_ = false;
    bool showMicros_ = false;
    bool showDate_ = false;
    bool showThreadId_ = false;
    bool showSource_ = false;
    uint32_t lineCount_ = 0;
    const MessageGroup* group_ = nullptr;
    const char* sourceFile_ = nullptr;
    unsigned sourceLine_ = 0;
    int indentLevel_ = 0;
    int indentWidth_ = 2;
    CMessageLogStreamBuf buf_;
    std::streambuf* target_;
    bool atLineStart_ = true;
    CThreadSafetyEx* writersLock_ = nullptr;
    std::unique_ptr<CThreadSafetyEx> ownLock_;
    LogClock clock_ = nullptr;
    LogThreadIdSource threadId_ = nullptr;
};

// The process log, primed with a statement's group and source position.
// It takes no lock: where other threads may log, a block of lines goes
// through an xlog::Statement (XLOG), which holds the writers' lock.
CMessageLog& logStream(const MessageGroup* group, unsigned line, const char* file);
inline CMessageLog& logStreamNoSource() { return logStream(nullptr, 0, nullptr); }
inline CMessageLog& logStreamAt(unsigned line, const char* file) { return logStream(nullptr, line, file); }

class LogIndentGuard {
public:
    explicit LogIndentGuard(CMessageLog& log) : log_(log) { log_.indent(); }
    ~LogIndentGuard() { log_.unindent(); }
    LogIndentGuard(const LogIndentGuard&) = delete;
    LogIndentGuard& operator=(const LogIndentGuard&) = delete;

private:
    CMessageLog& log_;
};

namespace xlog {

// Holds the process log's writers' lock for one whole statement, so the
// lines of different threads never mix.
class Statement {
public:
    Statement(const MessageGroup* group, const char* file, unsigned line);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    CMessageLog& stream() { return log_; }

private:
    CMessageLog& log_;
    CThreadSafetyEx* lock_;
};

// Collects a multi-line block and writes it to a message log in one piece.
class LogLineBuffer {
public:
    explicit LogLineBuffer(std::ostream& target);
    ~LogLineBuffer();
    LogLineBuffer(const LogLineBuffer&) = delete;
    LogLineBuffer& operator=(const LogLineBuffer&) = delete;
    std::ostream& stream() { return collected_ ? *collected_ : target_; }

private:
    std::ostream& target_;
    CMessageLog* log_;
    std::unique_ptr<std::ostringstream> collected_;
};

// A hex dump under the log's writers' lock.
void logHexDump(CMessageLog& log, const void* data, size_t length, const char* linePrefix);

}  // namespace xlog

// A logging statement: `XLOG(group) << "text" << std::endl;`. A switched-off
// group costs one flag test.
#define XLOG(group) \
    if (!(group).enabled()) { \
    } else \
        ::xlog::Statement(&(group), __FILE__, __LINE__).stream()

// A statement without a group: written whenever the log is enabled.
#define XLOG_ALWAYS() ::xlog::Statement(nullptr, __FILE__, __LINE__).stream()
