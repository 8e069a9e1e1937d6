/*
 * Checks the wrapper around a loadable search library against fake libraries: the error text when
 * loading fails, and which library calls an operation leads to. A config file written to a
 * temporary folder scripts a failure by call name, code and text. The full fake keeps a log of its
 * calls, which a test reads through calls() while its SearchDll still holds the library loaded.
 */
#include "search/indexSettings.h"
#include "search/searchDll.h"
#include "testing/tempDir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using search::internal::SearchDll;

const tools::FilePath kFull(SEARCH_FAKE_FOLDER "/libsearchFake_full.so");
const tools::FilePath kNoOptimize(SEARCH_FAKE_FOLDER "/libsearchFake_noOptimize.so");

// The calls the fake library recorded.
std::string calls() {
    // RTLD_NOLOAD gives a handle only when the library is already loaded, so reading the log can't
    // load it. The handle counts as one more reference, and dlclose gives it back after the text
    // has been copied.
    void* module = dlopen(kFull.str().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return "(not loaded)";
    auto fn = reinterpret_cast<const char* (*)()>(dlsym(module, "fake_calls"));
    std::string text = fn ? fn() : "";
    dlclose(module);
    return text;
}

// An empty result means the constructor succeeded.
std::string failureOf(const tools::FilePath& library, const tools::FilePath& config = tools::FilePath()) {
    try {
        SearchDll dll(false, library, config, nullptr);
    } catch (const search::Exception& e) {
        return e.what();
    }
    return "";
}

TEST(SearchDllTest, LoadFailuresNameTheirCause) {
    testing_support::TempDir dir;
    EXPECT_EQ(failureOf(tools::FilePath(dir.file("none.so"))).rfind("Can't load the search DLL: ", 0), 0u);
    EXPECT_EQ(failureOf(kNoOptimize), "Can't locate search entry point: optimize_index");
    EXPECT_EQ(failureOf(kFull, tools::FilePath(dir.write("c1", "fail load_dll 5 bad config"))), "ERROR 5: bad config");
    EXPECT_EQ(failureOf(kFull, tools::FilePath(dir.write("c2", "fail load_dll 5"))), "ERROR 5: ");
}

TEST(SearchDllTest, OperationsReachTheLibraryAndFailedUpdatesUnlockWhenSet) {
    testing_support::TempDir dir;
    const tools::DirPath folder(dir.path() + "/");
    SearchDll dll(false, kFull, tools::FilePath(dir.write("c", "fail add_documents 3 disk full")), nullptr);
    EXPECT_FALSE(dll.isIndexPresent(folder));
    const int32_t handle = dll.openIndex(folder, nullptr, 0, nullptr);
    EXPECT_EQ(handle, 42);
    dll.deleteAllItems(handle, 1);  // no library call
    search::internal::IndexDocument doc{"1", "2", "", "", "", 0};
    // With the setting off, the failed update logs add_documents alone; with it on, the same
    // failure logs add_documents and then unlock_index.
    search::indexSettings().autoUnlockIndexAfterUpdateError = false;
    EXPECT_THROW(dll.addDocuments(handle, &doc, 1, 1), search::Exception);
    EXPECT_EQ(calls(), "load_dll;open_index;add_documents;");
    search::indexSettings().autoUnlockIndexAfterUpdateError = true;
    try {
        dll.addDocuments(handle, &doc, 1, 1);
    } catch (const search::Exception& e) {
        EXPECT_STREQ(e.what(), "ERROR 3: disk full");
    }
    EXPECT_EQ(calls(), "load_dll;open_index;add_documents;add_documents;unlock_index;");
    dll.closeIndex(handle);
    dll.unlockIndexForHandle(handle);  // forgotten: nothing
    EXPECT_EQ(calls(), "load_dll;open_index;add_documents;add_documents;unlock_index;close_index;");
}

}  // namespace
