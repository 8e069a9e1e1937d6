/*
 * Drives a shared library through C function pointers: the constructor loads it, resolves its
 * entry points and starts it, and later operations pass their arguments on and turn a non-zero
 * result into an exception. Calls run under one process-wide lock taken by SearchDllCallGuard, so
 * one thread at a time is inside the library. Opening an index records its folder under the
 * returned handle, and a failed update uses that record to find the folder to unlock. The
 * destructor shuts the library down before unloading it.
 */
#include "search/searchDll.h"

#include "misc/threadSafety.h"
#include "platform/event.h"
#include "search/istring.h"
#include "search/registries.h"
#include "tools/fileTests.h"
#include "xlog/messageLog.h"

#include <dlfcn.h>
#include <sched.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace search::internal {

namespace {

// Recursive because guarded methods nest: a failed update calls unlockIndex while its own guard is
// still held, and replacing a results holder calls freeQueryResults from inside executeQuery. A
// plain mutex would deadlock there.
std::recursive_mutex& libraryLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Guards the handle maps. Where both locks are held, the library lock is taken first; the opposite
// order could deadlock against openIndex or closeIndex.
std::shared_mutex handleMapLock;

std::string folderText(const tools::DirPath& folder) {
    tools::Path path(folder.str());
    path.removeTrailingSlashes();
    return path.str();
}

// An error buffer that is always terminated, whatever the library wrote.
struct ErrorBuffer {
    // Starting with an empty string keeps the message readable when the library reports a code but
    // writes no text. The last byte is reserved for the NUL, leaving room for 4095 characters.
    char text[kErrorBufferSize];
    ErrorBuffer() { text[0] = '\0'; }
    const char* terminated() {
        text[kErrorBufferSize - 1] = '\0';
        return text;
    }
};

}  // namespace

// dlsym returns untyped addresses, so these signatures must match the library's functions exactly;
// a mismatch would show up as a bad call at run time, not as an error here.
struct SearchDll::EntryPoints {
    int (*load_dll)(const char*, int, char*);
    int (*unload_dll)(char*);
    int (*create_index)(const char*, const char* const*, int32_t, int, char*);
    int (*unlock_index)(const char*, char*);
    int (*open_index)(const char*, const char* const*, int32_t, int, int32_t*, char*);
    int (*close_index)(int32_t, char*);
    int (*execute_query)(int32_t, const QueryParams*, RawSearchResult**, int32_t*, char*);
    int (*free_query_results)(int32_t, RawSearchResult*, char*);
    int (*add_documents)(int32_t, const IndexDocument*, int32_t, int, char*);
    int (*delete_items)(int32_t, const uint32_t*, int32_t, int, char*);
    int (*delete_items_for_parent_id)(int32_t, uint32_t, int, char*);
    int (*optimize_index)(int32_t, char*);
};

// With yield set, other runnable threads get a chance to run before this one asks for the lock.
// The index updates pass true, while queries, opening and closing pass false.
SearchDllCallGuard::SearchDllCallGuard(std::string name, bool yield) : name_(std::move(name)) {
    if (yield) sched_yield();
    libraryLock().lock();
    XLOG(searchDllGroup) << "Entering search DLL: " << name_ << std::endl;
}

// The leaving message is written before the unlock, so entries from different threads do not
// interleave within a guarded call.
SearchDllCallGuard::~SearchDllCallGuard() {
    XLOG(searchDllGroup) << "Leaving search DLL: " << name_ << std::endl;
    libraryLock().unlock();
}

namespace {

// The stop words as UTF-8, for the library.
struct NarrowStopWords {
    std::vector<std::string> words;
    std::vector<const char*> pointers;
    // Each wchar_t is taken as one whole code point and written as one to four bytes. For example,
    // 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC and 0x1F600 becomes F0 9F 98 80. A count of 0
    // leaves both vectors empty and never reads the list.
    NarrowStopWords(StopWordList list, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            std::string word;
            for (const wchar_t* p = list[i]; *p; ++p) {
                const auto c = static_cast<uint32_t>(*p);
                if (c < 0x80) {
                    word += static_cast<char>(c);
                } else if (c < 0x800) {
                    word += static_cast<char>(0xC0 | (c >> 6));
                    word += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    word += static_cast<char>(0xE0 | (c >> 12));
                    word += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    word += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    word += static_cast<char>(0xF0 | (c >> 18));
                    word += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    word += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    word += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            words.push_back(std::move(word));
        }
        // Done in a second pass because growing the words vector moves its strings, and a short
        // string may keep its characters inside the object, so a pointer taken earlier could
        // dangle. The pointers stay valid while this object lives and its words are unchanged.
        for (const std::string& w : words) pointers.push_back(w.c_str());
    }
};

}  // namespace

SearchDll::SearchDll(bool stemming, const tools::FilePath& libraryPath, const tools::FilePath& configFile,
                     platform::Event* stopEvent)
    : stemming_(stemming),
      entry_(std::make_unique<EntryPoints>()),
      handles_(std::make_unique<std::map<int32_t, tools::DirPath>>()) {
    SearchDllCallGuard guard("SearchDll ctor.", false);
    tools::FilePath path = libraryPath;
    if (path.isEmpty()) path = tools::FilePath(tools::getModuleFilePath().dirPath().str() + "../Search/search.so");
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // the library's symbols out of the lookups of libraries loaded afterwards.
    module_ = dlopen(path.str().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        // Copied at once: the next dl call (string loading may make one)
        // frees dlerror's text.
        const char* error = dlerror();
        const std::string reason = error ? error : path.str();
        throw Exception(istring(12209).format(reason));
    }
    // The destructor does not run for an object whose constructor throws, so a failure from here
    // on has to unload the module in the catch block.
    try {
        struct Lookup {
            const char* name;
            void** slot;
        };
        const Lookup lookups[] = {
            {"load_dll", reinterpret_cast<void**>(&entry_->load_dll)},
            {"unload_dll", reinterpret_cast<void**>(&entry_->unload_dll)},
            {"create_index", reinterpret_cast<void**>(&entry_->create_index)},
            {"unlock_index", reinterpret_cast<void**>(&entry_->unlock_index)},
            {"open_index", reinterpret_cast<void**>(&entry_->open_index)},
            {"close_index", reinterpret_cast<void**>(&entry_->close_index)},
            {"execute_query", reinterpret_cast<void**>(&entry_->execute_query)},
            {"free_query_results", reinterpret_cast<void**>(&entry_->free_query_results)},
            {"add_documents", reinterpret_cast<void**>(&entry_->add_documents)},
            {"delete_items", reinterpret_cast<void**>(&entry_->delete_items)},
            {"delete_items_for_parent_id", reinterpret_cast<void**>(&entry_->delete_items_for_parent_id)},
            {"optimize_index", reinterpret_cast<void**>(&entry_->optimize_index)},
        };
        // One missing function fails the whole construction with its name in the message, so the
        // other methods can call through the table without testing for null.
        for (const Lookup& lookup : lookups) {
            *lookup.slot = dlsym(module_, lookup.name);
            if (!*lookup.slot) throw Exception(istring(12207).format(lookup.name));
        }
        ErrorBuffer error;
        // Without a stop event the library receives -1, which is no valid file descriptor.
        check(entry_->load_dll(configFile.str().c_str(), stopEvent ? stopEvent->fd() : -1, error.text),
              error.terminated());
    } catch (...) {
        dlclose(module_);
        module_ = nullptr;
        throw;
    }
}

SearchDll::~SearchDll() {
    SearchDllCallGuard guard("SearchDll dtor", false);
    if (module_) {
        ErrorBuffer error;
        // The result is ignored because throwing from a destructor would end the process. This
        // call must come before dlclose, which may unmap the code the pointer refers to.
        entry_->unload_dll(error.text);
        dlclose(module_);
    }
}

// Turns the library's return code into an exception that carries both the number and the message;
// 0 returns quietly.
void SearchDll::check(int result, const char* error) const {
    if (result != 0) throw Exception(istring(12208).format(std::to_string(result), error));
}

void SearchDll::createIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count, config::Store*) {
    SearchDllCallGuard guard("createIndex()", true);
    NarrowStopWords words(stopWords, count);
    ErrorBuffer error;
    check(entry_->create_index(folderText(folder).c_str(), words.pointers.data(), count, stemming_ ? 1 : 0, error.text),
          error.terminated());
}

void SearchDll::unlockIndex(const tools::DirPath& folder) {
    SearchDllCallGuard guard("unlockIndex()", true);
    ErrorBuffer error;
    check(entry_->unlock_index(folderText(folder).c_str(), error.text), error.terminated());
}

bool SearchDll::isIndexPresent(const tools::DirPath& folder) {
    SearchDllCallGuard guard("isIndexPresent()", true);
    // Answers from the file system without calling the library: a folder counts as an index when
    // it holds a file named "segments". The name is appended directly, so the folder's text has to
    // end with a slash.
    return tools::fileExists(tools::FilePath(folder.str() + "segments"));
}

int32_t SearchDll::openIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count, config::Store*) {
    SearchDllCallGuard guard("openIndex()", false);
    NarrowStopWords words(stopWords, count);
    ErrorBuffer error;
    int32_t handle = 0;
    check(entry_->open_index(folderText(folder).c_str(), words.pointers.data(), count, stemming_ ? 1 : 0, &handle,
                             error.text),
          error.terminated());
    // Reached only after a successful open, so a failed one leaves no entry. If the library hands
    // out a number again, the new folder replaces the old one.
    std::unique_lock<std::shared_mutex> lock(handleMapLock);
    (*handles_)[handle] = folder;
    return handle;
}

void SearchDll::closeIndex(int32_t handle) {
    SearchDllCallGuard guard("closeIndex()", false);
    ErrorBuffer error;
    // A failed close throws before the erase, so the handle keeps its folder and
    // unlockIndexForHandle can still find it.
    check(entry_->close_index(handle, error.text), error.terminated());
    std::unique_lock<std::shared_mutex> lock(handleMapLock);
    handles_->erase(handle);
}

void SearchDll::executeQuery(int32_t handle, const QueryParams& params, int32_t, RawSearchResult*& results,
                             int32_t& count, std::unique_ptr<QueryResultsHolder>& holder, const std::string&,
                             const std::string&, HighlightedFields*) {
    SearchDllCallGuard guard("executeQuery()", false);
    ErrorBuffer error;
    // The library writes into locals, so a failed query leaves the caller's results, count and
    // holder as they were.
    RawSearchResult* array = nullptr;
    int32_t n = 0;
    check(entry_->execute_query(handle, &params, &array, &n, error.text), error.terminated());
    // The holder takes over the array, which stays usable only as long as the holder lives.
    // Assigning it destroys any earlier holder, which frees that holder's array through
    // freeQueryResults under the lock already held.
    holder = std::make_unique<QueryResultsHolder>(this, handle, array);
    results = array;
    count = n;
}

void SearchDll::freeQueryResults(int32_t handle, RawSearchResult* results) {
    SearchDllCallGuard guard("freeQueryResults()", false);
    ErrorBuffer error;
    check(entry_->free_query_results(handle, results, error.text), error.terminated());
}

void SearchDll::addDocuments(int32_t handle, const IndexDocument* documents, int32_t count, int32_t immediate) {
    // The guard stands outside the try block, so the unlock after an error happens before another
    // thread can enter the library. The same holds for the other updates below.
    SearchDllCallGuard guard("addDocuments()", true);
    try {
        ErrorBuffer error;
        check(entry_->add_documents(handle, documents, count, immediate, error.text), error.terminated());
    } catch (...) {
        // Runs while the original exception is pending; the throw that follows passes that
        // exception on to the caller unchanged.
        unlockAfterUpdateError(this, handle);
        throw;
    }
}

void SearchDll::deleteItems(int32_t handle, const uint32_t* itemIds, int32_t count, int32_t immediate) {
    SearchDllCallGuard guard("deleteItems()", true);
    try {
        ErrorBuffer error;
        check(entry_->delete_items(handle, itemIds, count, immediate, error.text), error.terminated());
    } catch (...) {
        unlockAfterUpdateError(this, handle);
        throw;
    }
}

void SearchDll::deleteItemsForParentId(int32_t handle, uint32_t parentId, int32_t immediate) {
    SearchDllCallGuard guard("deleteItemsForParentId()", true);
    try {
        ErrorBuffer error;
        check(entry_->delete_items_for_parent_id(handle, parentId, immediate, error.text), error.terminated());
    } catch (...) {
        unlockAfterUpdateError(this, handle);
        throw;
    }
}

void SearchDll::deleteAllItems(int32_t, int32_t) {}

void SearchDll::optimizeIndex(int32_t handle) {
    SearchDllCallGuard guard("optimizeIndex()", true);
    try {
        ErrorBuffer error;
        check(entry_->optimize_index(handle, error.text), error.terminated());
    } catch (...) {
        unlockAfterUpdateError(this, handle);
        throw;
    }
}

void SearchDll::unlockIndexForHandle(int32_t handle) {
    // The folder is copied out so that the map lock is released before unlockIndex takes the
    // library lock. Keeping it would reverse the order used by closeIndex and risk a deadlock.
    tools::DirPath folder;
    {
        std::shared_lock<std::shared_mutex> lock(handleMapLock);
        const auto found = handles_->find(handle);
        // An unknown or already closed handle has no folder to unlock, so the call does nothing.
        if (found == handles_->end()) return;
        folder = found->second;
    }
    unlockIndex(folder);
}

}  // namespace search::internal
