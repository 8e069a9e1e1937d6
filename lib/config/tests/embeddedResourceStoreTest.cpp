/*
 * Checks that a script embedded in a module can be replaced by a file whose path stands in a
 * config store. The fixture adds one built-in script to a module and makes its own memory store
 * the global override store. A test then sets a path under an override name and loads by that
 * name, and the text it gets back shows which source was used. The global store pointer is set
 * before each test body and cleared after it.
 */
#include "config/pathMacros.h"
#include "config/store.h"
#include "tools/embeddedResource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "misc/runtimeError.h"
#include "testing/tempDir.h"

// Overrides are cached for the life of the process, so every test uses
// override names of its own.

namespace {

using tools::EmbeddedResourceEntry;
using tools::ResourceModule;

// The resource entry points straight into this string's buffer, so the string must stay unchanged
// while a fixture exists.
const std::string kScript = "print('built in')\n";

class EmbeddedResourceOverride : public ::testing::Test {
protected:
    EmbeddedResourceOverride() {
        module_.add(entries_, 1);
        tools::setResourceOverrideStore(&store_);
    }
    // The destructor body runs before the members are destroyed, so the global pointer is cleared
    // while store_ still exists and never dangles.
    ~EmbeddedResourceOverride() override { tools::setResourceOverrideStore(nullptr); }

    void setOverride(const std::string& name, const std::string& path) {
        store_.setString(tools::kResourceOverrideSection, name, path);
    }
    std::string load(const char* overrideName) {
        std::string text;
        tools::loadPythonScriptResource(1, &module_, text, overrideName);
        return text;
    }

    config::MemoryStore store_;
    testing_support::TempDir dir_;
    // Declared before module_, and so built before it and destroyed after it, which keeps the
    // entries valid for the module's whole life.
    const EmbeddedResourceEntry entries_[1] = {
        {tools::kPythonScriptResourceType, 0, 1, reinterpret_cast<const uint8_t*>(kScript.data()), kScript.size()}};
    ResourceModule module_;
};

TEST_F(EmbeddedResourceOverride, FileReplacesTheResourceOnlyWhereNamed) {
    setOverride("Tandrel", dir_.write("tandrel.py", "print('from file')\n"));
    setOverride("ChangeFeedEncoding", "");
    EXPECT_EQ(load("Tandrel"), "print('from file')\n");
    EXPECT_EQ(load("ChangeFeedEncoding"), kScript);  // empty value: no override
    EXPECT_EQ(load("NotConfigured"), kScript);
    EXPECT_EQ(load(nullptr), kScript);
}

TEST_F(EmbeddedResourceOverride, PathMacrosAreExpanded) {
    config::registerPathMacro(tools::DirPath(dir_.path()), "RESOURCE-TEST");
    dir_.write("macro.py", "macro");
    // The part between "{:" and ":}" is the macro name, and the registered folder takes its place,
    // so the path leads to macro.py in the temporary folder.
    setOverride("MacroOverride", "{:RESOURCE-TEST:}/macro.py");
    EXPECT_EQ(load("MacroOverride"), "macro");
}

TEST_F(EmbeddedResourceOverride, FileIsReadOnceAndKept) {
    // An empty file gives no bytes and no pointer, and stays empty after
    // the file gains content.
    const std::string emptyPath = dir_.write("empty.py", "");
    setOverride("EmptyOverride", emptyPath);
    // Round 0 reads the empty file. Round 1 runs after text was written to it and must still get
    // the empty result.
    for (int round = 0; round < 2; ++round) {
        // Both outputs start with wrong values, so the checks prove that the call sets them even
        // when there are no bytes to hand out.
        const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
        size_t size = 99;
        tools::loadEmbeddedResource(data, size, &module_, 1, tools::ResourceType(tools::kPythonScriptResourceType),
                                    "EmptyOverride");
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(data, nullptr);
        std::ofstream(emptyPath) << "later content";
    }

    // Two threads loading at once share one read of the file.
    const std::string path = dir_.write("shared.py", "first");
    setOverride("SharedOverride", path);
    const uint8_t* seen[2] = {nullptr, nullptr};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            // Each thread writes its own element of seen, and the main thread reads them after the
            // joins, so the test needs no lock.
            size_t size = 0;
            tools::loadEmbeddedResource(seen[i], size, &module_, 1,
                                        tools::ResourceType(tools::kPythonScriptResourceType), "SharedOverride");
        });
    for (std::thread& t : threads) t.join();
    EXPECT_NE(seen[0], nullptr);
    // Equal pointers, not just equal text, show that both threads were given the same cached
    // buffer.
    EXPECT_EQ(seen[0], seen[1]);
    std::ofstream(path) << "second";
    EXPECT_EQ(load("SharedOverride"), "first");
}

TEST_F(EmbeddedResourceOverride, UnreadableFileIsAnErrorAndNoFallback) {
    const std::string path = dir_.file("missing.py");
    setOverride("MissingOverride", path);
    try {
        load("MissingOverride");
        // Quietly falling back to the built-in script would throw nothing, so reaching this line
        // has to fail the test.
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("embedded resource"), std::string::npos) << e.what();
    }
    // Nothing was cached: once the file exists it is used.
    std::ofstream(path) << "now here";
    EXPECT_EQ(load("MissingOverride"), "now here");
}

TEST_F(EmbeddedResourceOverride, NoStoreMeansNoOverride) {
    setOverride("Unset", dir_.write("unset.py", "file"));
    // The override is still in store_, but with no global store set it is not looked up.
    tools::setResourceOverrideStore(nullptr);
    EXPECT_EQ(load("Unset"), kScript);
}

}  // namespace
