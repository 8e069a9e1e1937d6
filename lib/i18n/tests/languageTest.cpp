/*
 * Tests how the language id is read from the registry, kept by the process and changed, and how
 * resource bundles follow it. Each case works on its own i18n_test::Profile, and expected ids
 * differ from case to case, so an id kept under one profile must not carry over to the next.
 */
#include "i18n/exception.h"
#include "i18n/resourceBundleChain.h"
#include "i18nTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// Creates the parent folders first, since nothing may have written there yet. Binary mode keeps
// the bytes exact, and the temporary stream closes at the end of the statement, so the file is
// complete on return.
void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(LanguageId, IsReadFromTheRegistryOnce) {
    struct Case {
        const char* what;
        std::function<void(i18n_test::Profile&)> setUp;
        std::string expected;
        std::string logged;
    };
    // Every failure falls back to "eng", but a missing file or value does so without logging. The
    // corrupt content passes its length, ten characters plus two NULs making 12, because a plain
    // literal would end at the first NUL.
    const Case cases[] = {
        {"no registry file", [](auto&) {}, "eng", ""},
        {"key without the value", [](auto& p) { p.registry().createKey(i18n::kLanguageKey); }, "eng", ""},
        {"a text", [](auto& p) { p.setLanguage("deu"); }, "deu", ""},
        {"a number", [](auto& p) { p.registry().setDword(i18n::kLanguageKey, "Dremix", 7); }, "eng",
         "Unexpected lang_id value type: 4\n"},
        {"too long for the buffer", [](auto& p) { p.setLanguage(std::string(1100, 'x')); }, "eng",
         "Can't get lang ID from registry: More data is available.\n"},
        {"a corrupt registry file",
         [](auto& p) { writeFile(p.registry().filePath(), std::string("[Software]\0\0", 12)); }, "eng",
         "Can't open registry key for lang ID: The configuration registry database is corrupt.\n"},
    };
    for (const Case& c : cases) {
        i18n_test::Profile profile;
        c.setUp(profile);
        i18n_test::LogCapture log;
        EXPECT_EQ(i18n::getLanguageId(), c.expected) << c.what;
        EXPECT_EQ(log.text(), c.logged) << c.what;
        // Removing the file gives setLanguage a fresh start even after the corrupt case; remove
        // accepts a file that is not there. With "fra" now stored, the unchanged answer proves
        // that the fallback is kept just like an id that was read.
        std::filesystem::remove(profile.registry().filePath());
        profile.setLanguage("fra");
        EXPECT_EQ(i18n::getLanguageId(), c.expected) << "not read again: " << c.what;
    }
}

// An empty text is a valid answer, not replaced by "eng", yet it is not kept: the later "ita" is
// picked up.
TEST(LanguageId, AnEmptyIdIsReadAgainEveryTime) {
    i18n_test::Profile profile;
    profile.setLanguage("");
    EXPECT_EQ(i18n::getLanguageId(), "");
    profile.setLanguage("ita");
    EXPECT_EQ(i18n::getLanguageId(), "ita");
}

TEST(LanguageId, SetIsSeenAtOnceAndStoredButFilledChainsKeepTheirBundles) {
    i18n_test::Profile profile;
    const std::string program = i18n::getModuleFilePath(nullptr);
    // Bundle files are named after the running program, so a program at /x/langTest would need
    // langTest.fra.lang.
    const std::string name = program.substr(program.rfind('/') + 1);
    profile.dir().write("extra/" + name + ".fra.lang", "[Config]\nType=Rivno LANG file\n[Strings]\n20001=fra\n");
    profile.dir().write("extra/" + name + ".deu.lang", "[Config]\nType=Rivno LANG file\n[Strings]\n20001=deu\n");
    i18n::addBundleFolder(profile.dir().path() + "/extra");
    profile.setLanguage("fra");

    i18n::ResourceBundleChain before("tools");
    std::string t;
    // This lookup fills the chain while the id is still "fra"; the check after the switch depends
    // on it.
    ASSERT_TRUE(before.loadString(20001, t));
    EXPECT_EQ(t, "fra");

    i18n::setLanguageId("deu");
    EXPECT_EQ(i18n::getLanguageId(), "deu");
    platform::RegistryValue v;
    ASSERT_EQ(profile.registry().queryValue(i18n::kLanguageKey, "dremix", v), platform::kErrorSuccess);
    EXPECT_EQ(v.type, platform::kRegSz);
    // Registry text is stored with its terminating NUL, hence 4 bytes for three letters and the
    // explicit length.
    EXPECT_EQ(v.data, std::string("deu\0", 4));

    ASSERT_TRUE(before.loadString(20001, t));
    EXPECT_EQ(t, "fra") << "a filled chain keeps its bundles";
    i18n::ResourceBundleChain after("tools");
    ASSERT_TRUE(after.loadString(20001, t));
    EXPECT_EQ(t, "deu");
}

TEST(LanguageId, AFailedWriteThrowsButTheProcessKeepsTheNewId) {
    i18n_test::Profile profile;
    const std::string blocker = profile.dir().write("file", "x");
    platform::Registry::setCurrentUserFile(blocker + "/registry.ini");  // a folder that cannot exist
    try {
        i18n::setLanguageId("deu");
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL() << "no exception";
    } catch (const i18n::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "The configuration registry key could not be written.");
    }
    EXPECT_EQ(i18n::getLanguageId(), "deu");
}
