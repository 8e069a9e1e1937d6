#pragma once
// Internal: the two PCRE2 code-unit widths behind one template, plus the
// per-thread match resources (match context with the limits, JIT stack,
// match data) that every match uses. Included only by the module's sources.

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include "xpcre/compiledRe.h"

#include <cstdint>
#include <string>

namespace xpcre::internal {

template <int Width>
struct Pcre2;

template <>
struct Pcre2<8> {
    using Char = char;
    using Unit = PCRE2_UCHAR8;
    using Code = pcre2_code_8;
    using MatchData = pcre2_match_data_8;
    using MatchContext = pcre2_match_context_8;
    using CompileContext = pcre2_compile_context_8;
    using JitStack = pcre2_jit_stack_8;

    static Code* compile(const Char* p, size_t n, uint32_t o, int* e, PCRE2_SIZE* off, CompileContext* c) {
        return pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(p), n, o, e, off, c);
    }
    static void codeFree(Code* c) { pcre2_code_free_8(c); }
    static int jitCompile(Code* c, uint32_t o) { return pcre2_jit_compile_8(c, o); }
    static int patternInfo(const Code* c, uint32_t what, void* where) { return pcre2_pattern_info_8(c, what, where); }
    static MatchData* matchDataCreate(uint32_t pairs) { return pcre2_match_data_create_8(pairs, nullptr); }
    static void matchDataFree(MatchData* d) { pcre2_match_data_free_8(d); }
    static PCRE2_SIZE* ovector(MatchData* d) { return pcre2_get_ovector_pointer_8(d); }
    static int match(const Code* c, const Char* s, size_t n, size_t start, uint32_t o, MatchData* d, MatchContext* mc) {
        return pcre2_match_8(c, reinterpret_cast<PCRE2_SPTR8>(s), n, start, o, d, mc);
    }
    static MatchContext* matchContextCreate() { return pcre2_match_context_create_8(nullptr); }
    static void matchContextFree(MatchContext* c) { pcre2_match_context_free_8(c); }
    static void setLimits(MatchContext* c, const MatchLimits& l) {
        pcre2_set_match_limit_8(c, l.matchLimit);
        pcre2_set_depth_limit_8(c, l.depthLimit);
        pcre2_set_heap_limit_8(c, l.heapLimitKiB);
    }
    static JitStack* jitStackCreate(size_t start, size_t max) { return pcre2_jit_stack_create_8(start, max, nullptr); }
    static void jitStackFree(JitStack* s) { pcre2_jit_stack_free_8(s); }
    static void jitStackAssign(MatchContext* c, JitStack* s) { pcre2_jit_stack_assign_8(c, nullptr, s); }
    static CompileContext* compileContextCreate() { return pcre2_compile_context_create_8(nullptr); }
    static void compileContextFree(CompileContext* c) { pcre2_compile_context_free_8(c); }
    static void setNewline(CompileContext* c, uint32_t nl) { pcre2_set_newline_8(c, nl); }
};

template <>
struct Pcre2<32> {
    using Char = wchar_t;
    using Unit = PCRE2_UCHAR32;
    using Code = pcre2_code_32;
    using MatchData = pcre2_match_data_32;
    using MatchContext = pcre2_match_context_32;
    using CompileContext = pcre2_compile_context_32;
    using JitStack = pcre2_jit_stack_32;
    static_assert(sizeof(wchar_t) == sizeof(PCRE2_UCHAR32), "wide text must be UTF-32");

    static Code* compile(const Char* p, size_t n, uint32_t o, int* e, PCRE2_SIZE* off, CompileContext* c) {
        return pcre2_compile_32(reinterpret_cast<PCRE2_SPTR32>(p), n, o, e, off, c);
    }
    static void codeFree(Code* c) { pcre2_code_free_32(c); }
    static int jitCompile(Code* c, uint32_t o) { return pcre2_jit_compile_32(c, o); }
    static int patternInfo(const Code* c, uint32_t what, void* where) { return pcre2_pattern_info_32(c, what, where); }
    static MatchData* matchDataCreate(uint32_t pairs) { return pcre2_match_data_create_32(pairs, nullptr); }
    static void matchDataFree(MatchData* d) { pcre2_match_data_free_32(d); }
    static PCRE2_SIZE* ovector(MatchData* d) { return pcre2_get_ovector_pointer_32(d); }
    static int match(const Code* c, const Char* s, size_t n, size_t start, uint32_t o, MatchData* d, MatchContext* mc) {
        return pcre2_match_32(c, reinterpret_cast<PCRE2_SPTR32>(s), n, start, o, d, mc);
    }
    static MatchContext* matchContextCreate() { return pcre2_match_context_create_32(nullptr); }
    static void matchContextFree(MatchContext* c) { pcre2_match_context_free_32(c); }
    static void setLimits(MatchContext* c, const MatchLimits& l) {
        pcre2_set_match_limit_32(c, l.matchLimit);
        pcre2_set_depth_limit_32(c, l.depthLimit);
        pcre2_set_heap_limit_32(c, l.heapLimitKiB);
    }
    static JitStack* jitStackCreate(size_t start, size_t max) { return pcre2_jit_stack_create_32(start, max, nullptr); }
    static void jitStackFree(JitStack* s) { pcre2_jit_stack_free_32(s); }
    static void jitStackAssign(MatchContext* c, JitStack* s) { pcre2_jit_stack_assign_32(c, nullptr, s); }
    static CompileContext* compileContextCreate() { return pcre2_compile_context_create_32(nullptr); }
    static void compileContextFree(CompileContext* c) { pcre2_compile_context_free_32(c); }
    static void setNewline(CompileContext* c, uint32_t nl) { pcre2_set_newline_32(c, nl); }
};

// The library's message for a compile error code (the same for both widths).
std::string errorMessage(int code);

// Throws Exception "RE Error %1" with the library's result number.
[[noreturn]] void throwMatchError(int rc);

// Compiles with the module's option mapping (anyNewline adds "any Unicode
// line ending is a newline"). Null with the error code on failure.
template <int Width>
typename Pcre2<Width>::Code* compilePattern(const typename Pcre2<Width>::Char* pattern, size_t length, uint32_t options,
                                            bool anyNewline, int& errorCode);

// One match through the calling thread's resources. Returns the library's
// result (> 0: pairs set, PCRE2_ERROR_NOMATCH), throws on every other
// negative result. ovector is valid until the thread's next match.
template <int Width>
int execute(const typename Pcre2<Width>::Code* code, const typename Pcre2<Width>::Char* subject, size_t length,
            size_t startOffset, uint32_t options, uint32_t pairsWanted, const PCRE2_SIZE*& ovector);

// Maps the ReOption bits to compile options, UTF mode added.
uint32_t compileOptions(int options);

}  // namespace xpcre::internal
