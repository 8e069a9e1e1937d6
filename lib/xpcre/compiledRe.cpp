/*
 * Compiles patterns with PCRE2 and runs searches and literal replacements for narrow and wide
 * text. A constructor turns the option bits into library flags, compiles and then tries JIT
 * compilation; the matching methods all end in execute, which borrows the calling thread's match
 * data, context and JIT stack. The limits are the one mutable state threads share: a mutex guards
 * them, and a generation number tells each thread when to copy them again. Results lie in the
 * thread's match data, so they are copied into spans before the next match overwrites them.
 */
#include "xpcre/compiledRe.h"

#include "misc/stringHelpers.h"
#include "xpcre/istring.h"
#include "xpcre/pcre2Api.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <ostream>

namespace xpcre {

using internal::istring;
using internal::Pcre2;

namespace {

// At least this many spans fit into a match, whatever the caller wants.
constexpr uint32_t kMinPairs = 10;

// Guards currentLimits. The generation is read without the lock on every match, so the lock is
// taken only when the limits have changed or a thread has no context yet.
std::mutex limitsMutex;
MatchLimits currentLimits;
std::atomic<uint64_t> limitsGeneration{1};

// The resources one thread's matches use. A JIT stack must never be shared
// between threads running at the same time, and a match context carries it,
// so both are per thread; the match data is kept too, so that a match costs
// no allocation.
template <int Width>
class ThreadResources {
    using P = Pcre2<Width>;

public:
    ThreadResources() = default;
    ThreadResources(const ThreadResources&) = delete;
    ThreadResources& operator=(const ThreadResources&) = delete;
    // Runs when the thread ends. The context holds a pointer to the JIT stack, so it goes before
    // the stack.
    ~ThreadResources() {
        if (data_) P::matchDataFree(data_);
        if (context_) P::matchContextFree(context_);
        if (jitStack_) P::jitStackFree(jitStack_);
    }

    // The context (limits up to date) and match data for at least pairs.
    void prepare(uint32_t pairs) {
        // If the limits change between this load and the copy in applyLimits, the thread gets the
        // newer limits under the older number. The next match then sees a difference and merely
        // applies them once more.
        const uint64_t generation = limitsGeneration.load(std::memory_order_acquire);
        if (generation != generation_ || !context_) applyLimits(generation);
        if (!data_ || pairs > pairs_) {
            const uint32_t wanted = std::max(pairs, kMinPairs);
            // The new block is created before the old one is freed, so a failed allocation leaves
            // data_ and pairs_ usable. The block only grows: after a pattern that needs 15 pairs,
            // one that needs 10 reuses the same block.
            typename P::MatchData* fresh = P::matchDataCreate(wanted);
            if (!fresh) throw std::bad_alloc();
            if (data_) P::matchDataFree(data_);
            data_ = fresh;
            pairs_ = wanted;
        }
    }

    typename P::MatchContext* context() const { return context_; }
    typename P::MatchData* data() const { return data_; }

private:
    void applyLimits(uint64_t generation) {
        MatchLimits limits;
        {
            // The limits are copied under the lock and the library is called after it is released,
            // so threads do not wait for each other's allocations.
            std::lock_guard<std::mutex> lock(limitsMutex);
            limits = currentLimits;
        }
        if (!context_) {
            context_ = P::matchContextCreate();
            if (!context_) throw std::bad_alloc();
        }
        P::setLimits(context_, limits);
        if (!jitStack_ || limits.jitStackBytes != jitStackBytes_) {
            // The maximum is at least 8 KiB and the starting size at most 32 KiB, but never above
            // the maximum. The default of 1 MiB gives a stack that starts at 32 KiB; a setting of
            // 4096 bytes gives 8 KiB for both.
            const size_t maxBytes = std::max<size_t>(limits.jitStackBytes, size_t{8} * 1024);
            typename P::JitStack* stack = P::jitStackCreate(std::min<size_t>(size_t{32} * 1024, maxBytes), maxBytes);
            if (!stack) throw std::bad_alloc();
            // The context is switched to the new stack before the old one is freed, so it never
            // points at freed memory.
            P::jitStackAssign(context_, stack);
            if (jitStack_) P::jitStackFree(jitStack_);
            jitStack_ = stack;
            // Keeps the size as requested, not as raised to the minimum, because the test above
            // compares it with the request.
            jitStackBytes_ = limits.jitStackBytes;
        }
        // Recorded last: if an allocation above throws, the number still differs and the next
        // match tries again.
        generation_ = generation;
    }

    typename P::MatchContext* context_ = nullptr;
    typename P::JitStack* jitStack_ = nullptr;
    typename P::MatchData* data_ = nullptr;
    uint32_t pairs_ = 0;
    uint32_t jitStackBytes_ = 0;
    // Starts below the first value of limitsGeneration, which is 1, so a thread's first match
    // always applies the limits.
    uint64_t generation_ = 0;
};

// One set per thread and per width, built at the thread's first match of that width.
template <int Width>
ThreadResources<Width>& threadResources() {
    thread_local ThreadResources<Width> resources;
    return resources;
}

// Shared by every compilation; the library only reads it.
template <int Width>
class AnyNewlineContext {
    using P = Pcre2<Width>;

public:
    AnyNewlineContext() : context_(P::compileContextCreate()) {
        if (context_) P::setNewline(context_, PCRE2_NEWLINE_ANY);
    }
    ~AnyNewlineContext() {
        if (context_) P::compileContextFree(context_);
    }
    AnyNewlineContext(const AnyNewlineContext&) = delete;
    AnyNewlineContext& operator=(const AnyNewlineContext&) = delete;
    typename P::CompileContext* get() const { return context_; }

private:
    typename P::CompileContext* context_;
};

// The context is built once, on first use, and C++ makes that initialization thread-safe. A failed
// creation is not retried: every later call throws as well.
template <int Width>
typename Pcre2<Width>::CompileContext* anyNewlineContext() {
    static AnyNewlineContext<Width> context;
    if (!context.get()) throw std::bad_alloc();
    return context.get();
}

// Offsets travel as 32-bit spans, so longer subjects are refused up front.
void checkLength(size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) internal::throwMatchError(PCRE2_ERROR_BADOFFSET);
}

// The cast cannot overflow, since subjects are limited to INT32_MAX units. The unset marker
// becomes -1, which gives (-1, -1) for a group that took no part.
int32_t spanOffset(PCRE2_SIZE value) { return value == PCRE2_UNSET ? -1 : static_cast<int32_t>(value); }

// In UTF-8 a match can end inside a character only through \C; the next
// search from there must then not skip the library's validity check.
bool atCharBoundary(const char* text, size_t length, size_t offset) {
    // Bytes of the form 10xxxxxx continue a character. In C3 A9, offset 1 is inside the character
    // and offset 2, the end, counts as a boundary. The length test comes first so that nothing
    // past the text is read.
    return offset >= length || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}
// In UTF-32 each unit is a whole code point, so no offset can split one.
bool atCharBoundary(const wchar_t*, size_t, size_t) { return true; }

// The loop shared by both findAll forms.
template <int Width>
void findAllSpans(const typename Pcre2<Width>::Code* code, const typename Pcre2<Width>::Char* text, size_t length,
                  size_t position, Spans& spans) {
    if (!code || length == 0) return;
    checkLength(length);
    // The first search checks the whole rest of the subject for valid UTF;
    // the later ones start where a match ended and need not check again.
    uint32_t options = 0;
    while (position < length) {
        const PCRE2_SIZE* ov = nullptr;
        const int rc = internal::execute<Width>(code, text, length, position, options, 1, ov);
        if (rc == PCRE2_ERROR_NOMATCH || rc == 0) break;
        // Both offsets are copied out here because the next execute on this thread overwrites ov.
        const PCRE2_SIZE start = ov[0];
        const PCRE2_SIZE end = ov[1];
        // Each round must move position forward, or the loop would find the same empty match
        // forever.
        if (end <= start || end <= position) break;
        spans.emplace_back(static_cast<int32_t>(start), static_cast<int32_t>(end));
        position = end;
        options = atCharBoundary(text, length, position) ? PCRE2_NO_UTF_CHECK : 0;
    }
}

// The spans must be in ascending order without overlap, or the length of the gap below would wrap
// around. For "aab a" with spans (0,2) and (4,5) and the replacement "x", the pieces are "x", "b
// ", "x" and an empty rest: "xb x". text changes only in the final swap, so an exception before it
// leaves text as it was.
template <class Text>
int replaceSpans(Text& text, const Text& replacement, const Spans& spans) {
    if (spans.empty()) return 0;
    Text result;
    result.reserve(text.size() + spans.size() * replacement.size());
    size_t copied = 0;
    for (const Span& span : spans) {
        result.append(text, copied, static_cast<size_t>(span.first) - copied);
        result += replacement;
        copied = static_cast<size_t>(span.second);
    }
    result.append(text, copied, Text::npos);
    text.swap(result);
    return static_cast<int>(spans.size());
}

template <int Width>
uint32_t captureCount(const typename Pcre2<Width>::Code* code) {
    uint32_t count = 0;
    Pcre2<Width>::patternInfo(code, PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

}  // namespace

namespace internal {

// NOMEMORY here means that the message was cut to fit the buffer; it is still zero-terminated and
// worth showing. Other failures, such as an unknown code, fall back to the bare number.
std::string errorMessage(int code) {
    PCRE2_UCHAR8 buffer[256];
    const int rc = pcre2_get_error_message_8(code, buffer, sizeof buffer);
    if (rc < 0 && rc != PCRE2_ERROR_NOMEMORY) return std::string("error ") + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer));
}

void throwMatchError(int rc) { throw Exception(istring(11002).format(rc)); }

// Bits outside the four known ones are dropped. For example, 5 (Caseless and DotAll) gives the
// UTF, CASELESS and DOTALL flags.
uint32_t compileOptions(int options) {
    uint32_t result = PCRE2_UTF;
    if (options & Caseless) result |= PCRE2_CASELESS;
    if (options & Ungreedy) result |= PCRE2_UNGREEDY;
    if (options & DotAll) result |= PCRE2_DOTALL;
    if (options & Multiline) result |= PCRE2_MULTILINE;
    return result;
}

// Success shows in the returned pointer; errorCode has a meaning for the caller only when that is
// null. The error offset is not passed on.
template <int Width>
typename Pcre2<Width>::Code* compilePattern(const typename Pcre2<Width>::Char* pattern, size_t length, uint32_t options,
                                            bool anyNewline, int& errorCode) {
    PCRE2_SIZE errorOffset = 0;
    errorCode = 0;
    return Pcre2<Width>::compile(pattern, length, options, &errorCode, &errorOffset,
                                 anyNewline ? anyNewlineContext<Width>() : nullptr);
}

template <int Width>
int execute(const typename Pcre2<Width>::Code* code, const typename Pcre2<Width>::Char* subject, size_t length,
            size_t startOffset, uint32_t options, uint32_t pairsWanted, const PCRE2_SIZE*& ovector) {
    ThreadResources<Width>& resources = threadResources<Width>();
    // Must come before data() and context() are read, as it may create or replace what they
    // return.
    resources.prepare(pairsWanted);
    int rc = Pcre2<Width>::match(code, subject, length, startOffset, options, resources.data(), resources.context());
    // The JIT stack is small and fixed; a match that needs more runs again
    // in the interpreter, which is bounded by the depth and heap limits
    // instead.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = Pcre2<Width>::match(code, subject, length, startOffset, options | PCRE2_NO_JIT, resources.data(),
                                 resources.context());
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) throwMatchError(rc);
    // This points into the thread's match data. A later match overwrites it, and a later prepare
    // that needs more pairs frees it.
    ovector = Pcre2<Width>::ovector(resources.data());
    return rc;
}

// The template bodies are in this source file, so these instantiations are what lets other sources
// link to them.
template Pcre2<8>::Code* compilePattern<8>(const char*, size_t, uint32_t, bool, int&);
template Pcre2<32>::Code* compilePattern<32>(const wchar_t*, size_t, uint32_t, bool, int&);
template int execute<8>(const Pcre2<8>::Code*, const char*, size_t, size_t, uint32_t, uint32_t, const PCRE2_SIZE*&);
template int execute<32>(const Pcre2<32>::Code*, const wchar_t*, size_t, size_t, uint32_t, uint32_t,
                         const PCRE2_SIZE*&);

}  // namespace internal

// ---------------------------------------------------------------------------

CompiledReBase::~CompiledReBase() = default;

std::ostream& operator<<(std::ostream& os, const CompiledReBase& re) {
    // The pattern text survives free(), so a released object still prints its pattern.
    if (auto* narrow = dynamic_cast<const CompiledRe*>(&re)) return os << narrow->pattern();
    if (auto* wide = dynamic_cast<const CompiledReW*>(&re)) return os << misc::wideToUtf8(wide->pattern());
    return os << "???";
}

// ---------------------------------------------------------------------------
// Narrow

TCompiledRe<std::string>::TCompiledRe(const std::string& pattern, int options, bool study) {
    TCompiledRe::free();
    pattern_ = pattern;
    int errorCode = 0;
    code_ =
        internal::compilePattern<8>(pattern.data(), pattern.size(), internal::compileOptions(options), true, errorCode);
    // The destructor does not run when a constructor throws, but code_ is null here, so nothing
    // leaks.
    if (!code_) throw Exception(istring(11001).format(internal::errorMessage(errorCode)));
    // Read once, so that matchSubject can size its match data without asking the library on every
    // match.
    captureCount_ = captureCount<8>(code_);
    if (study) jit_ = Pcre2<8>::jitCompile(code_, PCRE2_JIT_COMPLETE) == 0;
}

TCompiledRe<std::string>::~TCompiledRe() { TCompiledRe::free(); }

// Clearing code_ makes a second call harmless, such as the destructor's after an explicit free().
// No other thread may be matching with the object meanwhile.
void TCompiledRe<std::string>::free() {
    if (code_) Pcre2<8>::codeFree(code_);
    code_ = nullptr;
    jit_ = false;
    captureCount_ = 0;
}

bool TCompiledRe<std::string>::match(const char* subject, int length, Spans* spans, unsigned wantedGroups,
                                     int startOffset) const {
    // The flag is discarded on return, so every call through this form has its subject checked
    // again.
    bool checked = false;
    return matchSubject(subject, length, spans, wantedGroups, startOffset, checked);
}

bool TCompiledRe<std::string>::match(const std::string& subject, Spans* spans, unsigned wantedGroups, int startOffset,
                                     bool& subjectChecked) const {
    checkLength(subject.size());
    return matchSubject(subject.c_str(), static_cast<int>(subject.size()), spans, wantedGroups, startOffset,
                        subjectChecked);
}

bool TCompiledRe<std::string>::matchSubject(const char* subject, int length, Spans* spans, unsigned wantedGroups,
                                            int startOffset, bool& subjectChecked) const {
    // A subject whose first byte is zero counts as empty, whatever its length.
    if (!subject || length <= 0 || subject[0] == 0) return false;
    if (!code_) return false;
    // Checked before the cast to size_t, which would turn a negative offset into a huge one.
    if (startOffset < 0) internal::throwMatchError(PCRE2_ERROR_BADOFFSET);
    // Room for every group of the pattern, so a match is never lost for a
    // lack of space however many groups there are.
    const uint32_t pairs = std::max<uint32_t>(std::max<uint32_t>(wantedGroups, kMinPairs), captureCount_ + 1);
    const size_t size = static_cast<size_t>(length);
    const size_t start = static_cast<size_t>(startOffset);
    const uint32_t options = subjectChecked && atCharBoundary(subject, size, start) ? PCRE2_NO_UTF_CHECK : 0;
    const PCRE2_SIZE* ov = nullptr;
    // If this throws, both spans and subjectChecked stay as the caller passed them.
    const int rc = internal::execute<8>(code_, subject, size, start, options, pairs, ov);
    // A search from the start that did not throw found the whole subject
    // valid.
    if (startOffset == 0) subjectChecked = true;
    // Without a match, spans keeps its old contents, so callers must test the result before
    // reading it.
    if (rc <= 0) return false;
    if (spans) {
        spans->clear();
        // rc is one more than the highest group that matched, so later groups have no entry. With
        // (a)|(b), "a" gives two spans, while "b" gives three: (0,1), (-1,-1), (0,1). Callers must
        // check the size before they index a group.
        spans->reserve(static_cast<size_t>(rc));
        for (size_t i = 0; i < static_cast<size_t>(rc); ++i)
            spans->emplace_back(spanOffset(ov[2 * i]), spanOffset(ov[2 * i + 1]));
    }
    return true;
}

bool TCompiledRe<std::string>::match(const std::string& subject, Spans* spans, unsigned wantedGroups,
                                     int startOffset) const {
    checkLength(subject.size());
    return match(subject.c_str(), static_cast<int>(subject.size()), spans, wantedGroups, startOffset);
}

bool TCompiledRe<std::string>::match(const std::string& subject) const { return match(subject, nullptr, 0, 0); }

// Appends to spans without clearing it. Unlike match, this also searches a text that starts with a
// zero byte.
void TCompiledRe<std::string>::findAll(const std::string& text, Spans& spans) const {
    findAllSpans<8>(code_, text.data(), text.size(), 0, spans);
}

int TCompiledRe<std::string>::replace(std::string& text, const std::string& replacement) const {
    Spans spans;
    findAll(text, spans);
    return replaceSpans(text, replacement, spans);
}

// ---------------------------------------------------------------------------
// Wide

TCompiledRe<std::wstring>::TCompiledRe(const std::wstring& pattern, int options) {
    TCompiledRe::free();
    pattern_ = pattern;
    int errorCode = 0;
    code_ = internal::compilePattern<32>(pattern.data(), pattern.size(), internal::compileOptions(options), true,
                                         errorCode);
    if (!code_) throw Exception(istring(11001).format(internal::errorMessage(errorCode)));
    jit_ = Pcre2<32>::jitCompile(code_, PCRE2_JIT_COMPLETE) == 0;
}

// The qualified call runs this class's own free, without virtual dispatch.
TCompiledRe<std::wstring>::~TCompiledRe() { TCompiledRe::free(); }

void TCompiledRe<std::wstring>::free() {
    if (code_) Pcre2<32>::codeFree(code_);
    code_ = nullptr;
    jit_ = false;
}

bool TCompiledRe<std::wstring>::match(const wchar_t* subject, int length) const {
    if (!subject || length <= 0 || subject[0] == 0 || !code_) return false;
    const PCRE2_SIZE* ov = nullptr;
    return internal::execute<32>(code_, subject, static_cast<size_t>(length), 0, 0, kMinPairs, ov) > 0;
}

bool TCompiledRe<std::wstring>::match(const std::wstring& subject) const {
    checkLength(subject.size());
    return match(subject.c_str(), static_cast<int>(subject.size()));
}

void TCompiledRe<std::wstring>::findAll(const std::wstring& text, Spans& spans, int startOffset) const {
    // As a size_t, a negative offset would look like one past the end and silently find nothing,
    // so it is refused here. An offset at or past the end just yields no spans.
    if (startOffset < 0) internal::throwMatchError(PCRE2_ERROR_BADOFFSET);
    findAllSpans<32>(code_, text.data(), text.size(), static_cast<size_t>(startOffset), spans);
}

int TCompiledRe<std::wstring>::replace(std::wstring& text, const std::wstring& replacement, int startOffset) const {
    Spans spans;
    findAll(text, spans, startOffset);
    // The spans count from the start of text, not from startOffset, so the copy keeps the
    // untouched beginning.
    return replaceSpans(text, replacement, spans);
}

// ---------------------------------------------------------------------------

std::unique_ptr<CompiledRe> newCompiledRe(const std::string& pattern, int options) {
    return std::make_unique<CompiledRe>(pattern, options, true);
}

std::unique_ptr<CompiledReW> newCompiledReW(const std::wstring& pattern, int options) {
    return std::make_unique<CompiledReW>(pattern, options);
}

void setMatchLimits(const MatchLimits& limits) {
    std::lock_guard<std::mutex> lock(limitsMutex);
    currentLimits = limits;
    // Raised while the lock is still held and after the limits are stored, so a thread that sees
    // the new number and takes the lock reads these limits or later ones. A match already running
    // keeps its old limits.
    limitsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

MatchLimits matchLimits() {
    std::lock_guard<std::mutex> lock(limitsMutex);
    return currentLimits;
}

}  // namespace xpcre
