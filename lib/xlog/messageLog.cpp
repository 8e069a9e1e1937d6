/*
 * Splits the characters streamed into a message log into lines and passes them to another stream's
 * buffer, with a prefix and indentation in front. An insertion reaches CMessageLogStreamBuf, whose
 * overflow and xsputn hand it on to writeChars; that loop tracks line starts in atLineStart_ and
 * calls writePrefix, which shares formatFields with formatLinePrefix. setSource supplies the group
 * and source position beforehand, and a line feed clears the group again. Two locks are in play:
 * ownLock_ guards a single call on the log, while a Statement holds the writers' lock across its
 * lines and takes it first.
 */
#include "xlog/messageLog.h"

#include "misc/threadSafety.h"
#include "platform/clock.h"
#include "platform/threadId.h"
#include "xlog/hexDump.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace {

LogClockReading systemClock() {
    platform::WallTime now = platform::wallClock();
    std::time_t seconds = static_cast<std::time_t>(now.seconds);
    // Most lines fall in the same second as the one before.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::tm local{};
    if (seconds != cachedSecond) {
        ::localtime_r(&seconds, &local);
        cachedSecond = seconds;
    }
    // The month stays zero-based, as monthNames needs it. The microseconds count from the process
    // start, so the digits shown after the time are not the fraction of that wall-clock second.
    return {local.tm_year + 1900, local.tm_mon,    local.tm_mday,
            local.tm_hour,        local.tm_min,    local.tm_sec,
            platform::nanosSinceStart() / 1000};
}

const char* const monthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};

// "%8s%-4s:%05lu" of the file's name and extension, lower case, folders
// dropped; at most 79 characters.
std::string sourceField(const char* file, unsigned line) {
    if (!file) return "         ???:  ???";
    std::string path(file);
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string ext;
    if (size_t dot = name.rfind('.'); dot != std::string::npos) {
        ext = name.substr(dot);
        name.resize(dot);
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "%8s%-4s:%05lu", name.c_str(), ext.c_str(), static_cast<unsigned long>(line));
    std::string field(buf);
    for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return field;
}

}  // namespace

// ---- stream buffer ------------------------------------------------------

CMessageLogStreamBuf::int_type CMessageLogStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return log_->writeChar(c);
}

// The result is all or nothing: after a refused write it reports 0 and the stream sets its error
// state, even if part of the text went out.
std::streamsize CMessageLogStreamBuf::xsputn(const char* s, std::streamsize n) {
    return log_->writeChars(s, n) ? n : 0;
}

// ---- CMessageLog ----------------------------------------------------------

CMessageLog::CMessageLog(std::ostream& target) : std::ostream(nullptr), buf_(this), target_(target.rdbuf()) {
    // The base class is built before buf_ exists, so it starts with a null buffer and in a bad
    // state; rdbuf installs the buffer and clears that state.
    rdbuf(&buf_);
}

CMessageLog::~CMessageLog() = default;

void CMessageLog::setEnabled(bool on) { enabled_ = on; }
void CMessageLog::setShowMessageGroupId(bool on) { showGroupId_ = on; }
void CMessageLog::setShowSequenceNumber(bool on) { showSequence_ = on; }
void CMessageLog::setShowTime(bool show, bool microseconds) {
    showTime_ = show;
    showMicros_ = microseconds;
}
void CMessageLog::setShowDate(bool on) { showDate_ = on; }
void CMessageLog::setShowSourcePosition(bool on) { showSource_ = on; }
void CMessageLog::setShowThreadId(bool on) { showThreadId_ = on; }
void CMessageLog::setClock(LogClock clock) { clock_ = clock; }
void CMessageLog::setThreadIdSource(LogThreadIdSource source) { threadId_ = source; }

// Keeps the pointers and copies nothing: the group must live until its line has ended, and the
// file name as long as a prefix may show it.
void CMessageLog::setSource(const MessageGroup* group, const char* file, unsigned line) {
    group_ = group;
    sourceFile_ = file;
    sourceLine_ = line;
}

// Leaves atLineStart_ alone, so an open line continues in the new target without a second prefix.
// The log borrows the target's buffer, which must stay alive until another one is attached.
void CMessageLog::attach(std::ostream& target, uint32_t flags) {
    CThreadSafetyExLock guard(ownLock_.get(), __FILE__, __LINE__);
    target_ = target.rdbuf();
    attachFlags_ = flags;
}

// Replaces the own lock that the writing methods use, so no other thread may be inside the log
// meanwhile. Null turns both locks off.
void CMessageLog::enableLocking(CThreadSafetyEx* writersLock) {
    ownLock_.reset();
    writersLock_ = writersLock;
    if (writersLock_) ownLock_ = std::make_unique<CThreadSafetyEx>();
}

void CMessageLog::lock() {
    if (writersLock_) writersLock_->lockExclusive(__FILE__, __LINE__);
}

void CMessageLog::unlock() {
    if (writersLock_) writersLock_->unlockExclusive();
}

void CMessageLog::indent() {
    CThreadSafetyExLock guard(ownLock_.get(), __FILE__, __LINE__);
    ++indentLevel_;
}

// The endl comes back through writeChars, which takes the own lock a second time in this thread,
// so that lock must allow re-entry. The level may fall below zero; no blanks are written until
// indent raises it above zero again.
void CMessageLog::unindent() {
    CThreadSafetyExLock guard(ownLock_.get(), __FILE__, __LINE__);
    --indentLevel_;
    if (!atLineStart_) *this << std::endl;
}

// Reads the source's buffer directly and mutes the prefix fields, though not the indentation.
// Shown lines that are not empty still count, so the next visible number skips ahead.
void CMessageLog::appendStream(std::istream& source, bool endLine) {
    CThreadSafetyExLock guard(ownLock_.get(), __FILE__, __LINE__);
    prefixSuppressed_ = true;
    if (std::streambuf* in = source.rdbuf()) {
        char chunk[4096];
        std::streamsize n;
        while ((n = in->sgetn(chunk, sizeof chunk)) > 0) writeChars(chunk, n);
    }
    if (endLine && !atLineStart_) *this << std::endl;
    prefixSuppressed_ = false;
}

bool CMessageLog::shown() const { return enabled_ && (!group_ || group_->enabled()); }

int CMessageLog::writeChar(int c) {
    char ch = static_cast<char>(c);
    return writeChars(&ch, 1) ? c : traits_type::eof();
}

void CMessageLog::writeLinePrefix(std::ostream& os) { os << formatLinePrefix(); }

namespace {

// Small fixed-width formatters: the prefix is built for every line, and
// printf-style formatting was most of its cost.
char* putDecimal(char* out, uint64_t value, int minDigits) {
    // 24 places hold the 20 digits of the largest 64-bit value; minDigits must not exceed 24.
    // Digits arrive lowest first and are reversed: 42 with six digits collects "240000" and is
    // copied out as "000042".
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n < minDigits) digits[n++] = '0';
    while (n) *out++ = digits[--n];
    return out;
}

char* putHex8(char* out, uint32_t value) {
    static const char hex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) *out++ = hex[(value >> shift) & 0xf];
    return out;
}

char* putText(char* out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) *out++ = text[i];
    return out;
}

}  // namespace

// The longest prefix takes 14 characters for the id, 11 for the sequence number, 8 for the date,
// 17 for the time, 11 for the thread, 80 for the source and 2 for the bar: 143, within the 192 of
// kMaxPrefixFields. A clock must not return negative fields, since the casts would turn them into
// 20-digit numbers.
size_t CMessageLog::formatFields(char* buf) const {
    char* out = buf;
    if (prefixSuppressed_) return 0;
    LogClockReading now{};
    if (showDate_ || showTime_) now = (clock_ ? clock_ : systemClock)();
    if (showGroupId_) {
        if (group_) {
            int32_t id = group_->id();
            *out++ = '[';
            if (id < 0) {
                *out++ = '-';
                // Widened before the sign change, because the lowest 32-bit value has no positive
                // counterpart. The sign takes one of the four places: -5 prints as "[-005]".
                out = putDecimal(out, static_cast<uint64_t>(-static_cast<int64_t>(id)), 3);
            } else {
                out = putDecimal(out, static_cast<uint64_t>(id), 4);
            }
            out = putText(out, "] ", 2);
        } else {
            out = putText(out, "       ", 7);
        }
    }
    if (showSequence_) {
        out = putDecimal(out, lineCount_, 6);
        *out++ = ' ';
    }
    if (showDate_) {
        out = putDecimal(out, static_cast<uint64_t>(now.day % 100), 2);
        out = putText(out, monthNames[now.month % 12], 3);
        out = putDecimal(out, static_cast<uint64_t>(now.year % 100), 2);
        *out++ = ' ';
    }
    if (showTime_) {
        out = putDecimal(out, static_cast<uint64_t>(now.hour % 100), 2);
        *out++ = ':';
        out = putDecimal(out, static_cast<uint64_t>(now.minute % 100), 2);
        *out++ = ':';
        out = putDecimal(out, static_cast<uint64_t>(now.second % 100), 2);
        if (showMicros_) {
            *out++ = '[';
            out = putDecimal(out, static_cast<uint64_t>(now.elapsedMicros % 1'000'000), 6);
            *out++ = ']';
        }
        *out++ = ' ';
    }
    if (showThreadId_) {
        *out++ = '<';
        out = putHex8(out, threadId_ ? threadId_() : platform::currentThreadId());
        out = putText(out, "> ", 2);
    }
    if (showSource_) {
        std::string field = sourceField(sourceFile_, sourceLine_);
        out = putText(out, field.data(), field.size());
        *out++ = ' ';
    }
    if (showSequence_ || showDate_ || showTime_ || showThreadId_ || showSource_) out = putText(out, "| ", 2);
    return static_cast<size_t>(out - buf);
}

std::string CMessageLog::formatLinePrefix() const {
    char buf[kMaxPrefixFields];
    std::string out(buf, formatFields(buf));
    if (indentLevel_ > 0 && indentWidth_ > 0) out.append(static_cast<size_t>(indentLevel_) * indentWidth_, ' ');
    return out;
}

void CMessageLog::writePrefix() {
    char buf[kMaxPrefixFields];
    size_t n = formatFields(buf);
    if (n) target_->sputn(buf, static_cast<std::streamsize>(n));
    if (indentLevel_ > 0 && indentWidth_ > 0) {
        char spaces[64];
        std::fill(std::begin(spaces), std::end(spaces), ' ');
        int64_t left = static_cast<int64_t>(indentLevel_) * indentWidth_;
        while (left > 0) {
            std::streamsize chunk = left > 64 ? 64 : static_cast<std::streamsize>(left);
            target_->sputn(spaces, chunk);
            left -= chunk;
        }
    }
}

bool CMessageLog::writeChars(const char* s, std::streamsize n) {
    CThreadSafetyExLock guard(ownLock_.get(), __FILE__, __LINE__);
    bool ok = true;
    std::streamsize i = 0;
    while (i < n) {
        const bool show = shown();
        if (atLineStart_) {
            atLineStart_ = false;
            // Goes out before the first line to start after attach, even a hidden or empty one;
            // clearing the flag keeps it from coming twice.
            if (attachFlags_ & kWriteByteOrderMark) {
                target_->sputn("\xFE\xFF", 2);
                attachFlags_ &= ~static_cast<uint32_t>(kWriteByteOrderMark);
            }
            // An empty line gets no prefix and no number, and neither does a hidden one. The count
            // rises before the prefix is built, so numbering starts at 1.
            if (show && s[i] != '\n') {
                ++lineCount_;
                writePrefix();
            }
        }
        // Everything up to the next line feed or NUL goes out in one piece.
        std::streamsize j = i;
        while (j < n && s[j] != '\n' && s[j] != '\0') ++j;
        // For "ab\ncd" the loop takes the run "ab", then the line feed, then the run "cd", which
        // leaves the line open for the next call. A short write is noted in ok and the loop goes
        // on.
        if (j > i) {
            if (show && target_->sputn(s + i, j - i) != j - i) ok = false;
            i = j;
            continue;
        }
        if (s[i] == '\0') {  // never written; it has still begun the line
            ++i;
            continue;
        }
        if (show) {
            if (attachFlags_ & kCarriageReturns) target_->sputc('\r');
            if (traits_type::eq_int_type(target_->sputc('\n'), traits_type::eof())) ok = false;
        }
        // Synced at every line end so the file holds each complete line
        // even when the process dies.
        target_->pubsync();
        // The group covers a single line. A following line without a new setSource has none, so
        // shown() then depends on enabled_ alone.
        atLineStart_ = true;
        group_ = nullptr;
        ++i;
    }
    return ok;
}

// ---- process log and statements ---------------------------------------------

namespace {

CMessageLog& processLog() {
    // Never destroyed: static destructors of other modules may still log.
    static CMessageLog* log = new CMessageLog(std::clog);
    return *log;
}

}  // namespace

CMessageLog& logStream(const MessageGroup* group, unsigned line, const char* file) {
    CMessageLog& log = processLog();
    // Other threads' statements set the source under the writers' lock.
    CThreadSafetyExLock guard(log.getLock(), __FILE__, __LINE__);
    log.setSource(group, file, line);
    return log;
}

namespace xlog {

// lock_ keeps the lock that was in force at the start, so the destructor releases that same one;
// for a temporary this happens at the end of the full expression, after the last insertion.
Statement::Statement(const MessageGroup* group, const char* file, unsigned line)
    : log_(processLog()), lock_(log_.getLock()) {
    // The source is set only once the lock is held: another statement may
    // be writing its lines with its own.
    if (lock_) lock_->lockExclusive(file, static_cast<int>(line));
    log_.setSource(group, file, line);
}

Statement::~Statement() {
    if (lock_) lock_->unlockExclusive();
}

LogLineBuffer::LogLineBuffer(std::ostream& target) : target_(target), log_(dynamic_cast<CMessageLog*>(&target)) {
    if (log_) collected_ = std::make_unique<std::ostringstream>();
}

LogLineBuffer::~LogLineBuffer() {
    if (!log_) return;
    CThreadSafetyExLock guard(log_->getLock(), __FILE__, __LINE__);
    std::string text = collected_->str();
    log_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void logHexDump(CMessageLog& log, const void* data, size_t length, const char* linePrefix) {
    CThreadSafetyExLock guard(log.getLock(), __FILE__, __LINE__);
    hexDump(log, data, length, linePrefix);
}

}  // namespace xlog
