// A stand-in for the outside search library, built only for the tests: it
// keeps nothing, records the entry points called, and fails where the
// configuration file of load_dll says ("fail <entry point> <code> [text]").

#include "search/searchImpl.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Each name is followed by a semicolon, so load_dll and then open_index leave
// "load_dll;open_index;".
std::string calls;
std::string failing;
int failCode = 0;
std::string failText;

// The name is added before the failure is looked up, so a call that fails is listed too. The error
// buffer is written only on failure, and the caller must provide room for 4096 bytes there; longer
// text is cut to fit.
int record(const char* name, char* error) {
    calls += name;
    calls += ";";
    if (failing == name) {
        std::snprintf(error, 4096, "%s", failText.c_str());
        return failCode;
    }
    return 0;
}

}  // namespace

extern "C" {

// The pointer leads into the string that record keeps appending to, so copy the text before the
// next entry point is called.
__attribute__((visibility("default"))) const char* fake_calls() { return calls.c_str(); }

__attribute__((visibility("default"))) int load_dll(const char* config, int, char* error) {
    calls.clear();
    std::ifstream in(config ? config : "");
    std::string word;
    // A file holding "fail open_index 5 no such index" sets failing to open_index, failCode to 5
    // and failText to "no such index"; getline leaves the space after the code in front of the
    // text, hence the erase.
    if (in >> word && word == "fail") {
        in >> failing >> failCode;
        std::getline(in, failText);
        if (!failText.empty() && failText[0] == ' ') failText.erase(0, 1);
    }
    // Comes after the parsing so that load_dll can itself be the entry point that fails.
    return record("load_dll", error);
}
__attribute__((visibility("default"))) int unload_dll(char* error) { return record("unload_dll", error); }
__attribute__((visibility("default"))) int create_index(const char*, const char* const*, int32_t, int, char* error) {
    return record("create_index", error);
}
__attribute__((visibility("default"))) int unlock_index(const char*, char* error) {
    return record("unlock_index", error);
}
__attribute__((visibility("default"))) int open_index(const char*, const char* const*, int32_t, int, int32_t* handle,
                                                      char* error) {
    *handle = 42;
    return record("open_index", error);
}
__attribute__((visibility("default"))) int close_index(int32_t, char* error) { return record("close_index", error); }
__attribute__((visibility("default"))) int execute_query(int32_t, const search::internal::QueryParams*,
                                                         search::internal::RawSearchResult** results, int32_t* count,
                                                         char* error) {
    *results = nullptr;
    *count = 0;
    return record("execute_query", error);
}
__attribute__((visibility("default"))) int free_query_results(int32_t, search::internal::RawSearchResult*,
                                                              char* error) {
    return record("free_query_results", error);
}
__attribute__((visibility("default"))) int add_documents(int32_t, const search::internal::IndexDocument*, int32_t, int,
                                                         char* error) {
    return record("add_documents", error);
}
__attribute__((visibility("default"))) int delete_items(int32_t, const uint32_t*, int32_t, int, char* error) {
    return record("delete_items", error);
}
__attribute__((visibility("default"))) int delete_items_for_parent_id(int32_t, uint32_t, int, char* error) {
    return record("delete_items_for_parent_id", error);
}
#ifndef SEARCH_FAKE_WITHOUT_OPTIMIZE
// With SEARCH_FAKE_WITHOUT_OPTIMIZE defined the library does not export this symbol, and looking
// it up by name fails.
__attribute__((visibility("default"))) int optimize_index(int32_t, char* error) {
    return record("optimize_index", error);
}
#endif
}
