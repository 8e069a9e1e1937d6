#pragma once
// Compiled regular expressions over PCRE2: narrow text is UTF-8 (PCRE2
// 8-bit), wide text is std::wstring, which is UTF-32 on this system (PCRE2
// 32-bit), so wide offsets count code points.
//
// Most callers ask the process-wide cache (getCompiledRe, getCompiledReW)
// for a shared object instead of compiling: a pattern used on every feed
// item is compiled and just-in-time compiled once per process. Compiled
// objects are immutable; matching may run on many threads at once over one
// object.
//
// Every match runs under limits (steps, backtracking depth, heap, JIT
// stack), so a pattern typed by a user or downloaded with a filter list
// cannot hang a thread or exhaust memory: going past a limit is an
// xpcre::Exception "RE Error %1" like any other library error.

#include "misc/runtimeError.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_code_32;

namespace xpcre {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

// Option bits callers pass as an int; other bits are ignored. Every
// compilation adds UTF mode and "any Unicode line ending is a newline".
enum ReOption : int {
    Caseless = 1,
    Ungreedy = 2,
    DotAll = 4,
    Multiline = 8,
};

// (start, end) into the subject, end one past the last unit; (-1, -1) for a
// group that took no part in the match. Bytes for narrow subjects, code
// points for wide ones.
using Span = std::pair<int32_t, int32_t>;
using Spans = std::vector<Span>;

class CompiledReBase {
public:
    virtual ~CompiledReBase();
};

// Writes the pattern (a wide one as UTF-8); "???" for any other object.
std::ostream& operator<<(std::ostream& os, const CompiledReBase& re);

template <class Text>
class TCompiledRe;

template <>
class TCompiledRe<std::string> : public CompiledReBase {
public:
    // Throws Exception "Invalid RE: %1" (the library's message) when the
    // pattern does not compile. study asks for just-in-time compilation; a
    // failure of that is silent and matching then runs interpreted.
    TCompiledRe(const std::string& pattern, int options, bool study);
    ~TCompiledRe() override;
    TCompiledRe(const TCompiledRe&) = delete;
    TCompiledRe& operator=(const TCompiledRe&) = delete;

    // Releases the compiled pattern (with its JIT code). Afterwards nothing
    // matches.
    virtual void free();

    const std::string& pattern() const { return pattern_; }
    bool isCompiled() const { return code_ != nullptr; }
    bool isJitCompiled() const { return jit_; }

    // True when the expression matches at or after startOffset. spans, when
    // given, is emptied and receives the whole match and then groups 1, 2, …
    // up to the highest group that matched. An empty subject never matches.
    // Library errors (limits, invalid UTF-8, a bad offset) throw
    // Exception "RE Error %1".
    bool match(const char* subject, int length, Spans* spans, unsigned wantedGroups = 0, int startOffset = 0) const;
    bool match(const std::string& subject, Spans* spans, unsigned wantedGroups = 0, int startOffset = 0) const;
    bool match(const std::string& subject) const;
    // The same, for successive searches over one subject that does not
    // change between them. The library checks the UTF-8 of the whole rest
    // of the subject on every search, which makes a scan over many matches
    // quadratic; once a search from offset 0 has passed that check (or a
    // search from there ended without a match), subjectChecked is set and
    // later searches skip it. The caller starts it false.
    bool match(const std::string& subject, Spans* spans, unsigned wantedGroups, int startOffset,
               bool& subjectChecked) const;

    // Appends the span of every successive non-overlapping match; an empty
    // match ends the search and is not reported.
    void findAll(const std::string& text, Spans& spans) const;

    // Replaces every span findAll reports by the literal replacement text
    // (no group references, no escapes) and returns the count.
    int replace(std::string& text, const std::string& replacement) const;

private:
    bool matchSubject(const char* subject, int length, Spans* spans, unsigned wantedGroups, int startOffset,
                      bool& subjectChecked) const;

    std::string pattern_;
    pcre2_real_code_8* code_ = nullptr;
    bool jit_ = false;
    uint32_t captureCount_ = 0;
};

template <>
class TCompiledRe<std::wstring> : public CompiledReBase {
public:
    // As the narrow form; always just-in-time compiled.
    TCompiledRe(const std::wstring& pattern, int options);
    ~TCompiledRe() override;
    TCompiledRe(const TCompiledRe&) = delete;
    TCompiledRe& operator=(const TCompiledRe&) = delete;

    virtual void free();

    const std::wstring& pattern() const { return pattern_; }
    bool isCompiled() const { return code_ != nullptr; }
    bool isJitCompiled() const { return jit_; }

    // From offset 0, without spans. An empty subject never matches.
    bool match(const wchar_t* subject, int length) const;
    bool match(const std::wstring& subject) const;
    void findAll(const std::wstring& text, Spans& spans, int startOffset = 0) const;
    // Text before startOffset is kept as it is.
    int replace(std::wstring& text, const std::wstring& replacement, int startOffset = 0) const;

private:
    std::wstring pattern_;
    pcre2_real_code_32* code_ = nullptr;
    bool jit_ = false;
};

using CompiledRe = TCompiledRe<std::string>;
using CompiledReW = TCompiledRe<std::wstring>;

// New objects the caller owns (the narrow one just-in-time compiled).
std::unique_ptr<CompiledRe> newCompiledRe(const std::string& pattern, int options);
std::unique_ptr<CompiledReW> newCompiledReW(const std::wstring& pattern, int options);

// The shared object for (pattern, options), compiled on first use and kept
// until the process ends; callers never delete it. A pattern that does not
// compile throws "Invalid RE: %1" on every request and is never cached.
const CompiledRe* getCompiledRe(const std::string& pattern, int options);
const CompiledReW* getCompiledReW(const std::wstring& pattern, int options);

// Whether a pattern (typed by a user, say) compiles in UTF mode; option
// bits play no part. A null pointer is not valid.
bool isValidRe(const char* pattern);
bool isValidRe(const std::string& pattern);
bool isValidReW(const wchar_t* pattern);
bool isValidReW(const std::wstring& pattern);

// Puts a backslash before each of ( ) [ ] { } . ^ $ * + ? \ | so that the
// text matches itself literally.
void escapeRe(std::string& text);
void escapeReW(std::wstring& text);

// The part of text the span covers; empty for (-1, -1) or a span outside
// the text.
std::string spanText(const std::string& text, const Span& span);
std::wstring spanText(const std::wstring& text, const Span& span);

// Appends to out the address of every string of list that re matches (whole
// string, from offset 0); out is not cleared.
void filterMatching(std::vector<const std::string*>& out, const CompiledRe& re, const std::vector<std::string>& list);
void filterMatching(std::vector<const std::wstring*>& out, const CompiledReW& re,
                    const std::vector<std::wstring>& list);

// A readable dump of a subject (rows of 100 with a ruler every 1000) and of
// the spans, written in one piece (one log line block when log is the
// message log). A null linePrefix counts as "".
void dumpMatches(std::ostream& log, const std::string& subject, const Spans& spans, bool showSubject,
                 const char* linePrefix);
void dumpMatchesW(std::ostream& log, const std::wstring& subject, const Spans& spans, bool showSubject,
                  const char* linePrefix);

// Limits of every match, process-wide. Set once at start-up, before
// matching begins (a later change reaches each thread at its next match).
struct MatchLimits {
    uint32_t matchLimit = 10'000'000;   // steps of one match attempt
    uint32_t depthLimit = 1'000'000;    // nested backtracking (interpreter)
    uint32_t heapLimitKiB = 64 * 1024;  // backtracking memory (interpreter)
    // Per thread. A match that needs more runs again in the interpreter,
    // under the depth and heap limits.
    uint32_t jitStackBytes = 1024 * 1024;
};
void setMatchLimits(const MatchLimits& limits);
MatchLimits matchLimits();

}  // namespace xpcre
