/*
 * Tests single resource bundles without a chain: the caching of the base class, the program's own
 * table, a language library, and the choice of a kind by file extension. FixedBundle stands in for
 * a real source and counts its reads, while the other bundles work on the test program's texts, on
 * test libraries and on files in a temporary folder. A bundle is opened before it is asked for
 * texts, and a miss is told by the return value and not by the text.
 */
#include "i18n/dllResourceBundle.h"
#include "i18n/exception.h"
#include "i18n/exeResourceBundle.h"
#include "i18n/langFileResourceBundle.h"
#include "i18nTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using i18n_test::FixedBundle;

// The count tells cached answers from real reads. Id 2 is missing and costs one read, the first
// lookup of id 1 costs the second, and its repeat costs none, so reads() is 2.
TEST(ResourceBundle, PlainTextsAreReadOnceWhileTheBundleIsOpen) {
    FixedBundle b({{1, "one"}});
    b.open("/some/where", nullptr);
    std::string t = "unchanged";
    EXPECT_FALSE(b.getString(2, t));
    EXPECT_EQ(t, "unchanged");
    ASSERT_TRUE(b.getString(1, t));
    ASSERT_TRUE(b.getString(1, t));
    EXPECT_EQ(t, "one");
    EXPECT_EQ(b.reads(), 2) << "one read for the miss, one for the first find";
    b.close();
    b.open("/some/where", nullptr);
    ASSERT_TRUE(b.getString(1, t));
    EXPECT_EQ(b.reads(), 3) << "opening again empties the cache";
}

TEST(ResourceBundle, DumpShowsThePath) {
    FixedBundle b({});
    // A bundle not yet opened has an empty path, so nothing stands between the braces.
    EXPECT_EQ(b.dump(), "[ResourceBundle:{}]");
    b.open("/opt/rivno/rivno.deu.so", nullptr);
    std::ostringstream os;
    os << b;
    EXPECT_EQ(os.str(), "[ResourceBundle:{/opt/rivno/rivno.deu.so}]");
    EXPECT_EQ(b.getName(), "test");
    // Only a chain's addBundle sets the owner chain, so a bundle used on its own has none.
    EXPECT_EQ(b.getChain(), nullptr);
}

TEST(ExeResourceBundle, ReadsTheProgramsOwnTable) {
    i18n::ExeResourceBundle b("tools");
    b.open("", nullptr);
    struct Case {
        int32_t id;
        int32_t index;  // -100: plain lookup
        std::optional<std::string> expected;
    };
    // Id 12905 holds the control string "[*:12923:0>12924:1>12925:*]". Index 0 therefore gives the
    // text of 12924 and index 1 that of 12925, while 2 and -1 match no entry and fall back to the
    // default 12923.
    const Case cases[] = {
        {20001, -100, "Own text"},
        {20100, -100, std::string(9000, 'L')},  // a long entry is read whole
        {20101, -100, std::nullopt},            // an empty text is no text
        {99999, -100, std::nullopt},
        {11642, 1, "Own: 1 second"},
        {11642, 2, "Own: %1 seconds"},
        {12905, 0, "Last updated: %1"},
        {12905, 1, "Last updated: %1 - 1 error"},
        {12905, 2, "Last updated: %1 - %2 errors"},
        {12905, -1, "Last updated: %1 - %2 errors"},
        {30001, 1, std::nullopt},  // 'Hello' is no control string
        {30002, 1, std::nullopt},  // nor is one with a blank
        {99999, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string t;
        const bool found = c.index == -100 ? b.getString(c.id, t) : b.getIndexedString(c.id, c.index, t);
        // A miss becomes nullopt, so it can't be mistaken for a lookup that succeeded with an
        // empty text.
        EXPECT_EQ(found ? std::optional<std::string>(t) : std::nullopt, c.expected) << c.id << "/" << c.index;
    }
}

TEST(DllResourceBundle, ReadsALanguageLibrary) {
    i18n::DllResourceBundle b("channels");
    b.open(i18n_test::langLibPath(), nullptr);
    EXPECT_NE(b.getInstance(), nullptr);
    struct Case {
        int32_t id;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {20001, "FR library text"},
        {20002, "caf\xc3\xa9"},  // Windows-1252 in the library, UTF-8 here
        {20003, std::nullopt},
        {20001 + 1000, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string t;
        EXPECT_EQ(b.getString(c.id, t) ? std::optional<std::string>(t) : std::nullopt, c.expected) << c.id;
    }
    std::string t;
    ASSERT_TRUE(b.getIndexedString(11642, 1, t)) << "without a chain the library's own texts";
    EXPECT_EQ(t, "FR: 1 seconde");
    EXPECT_FALSE(b.getIndexedString(20004, 1, t)) << "a control string with default 0 is invalid";
    b.close();
    EXPECT_EQ(b.getInstance(), nullptr);
    // Id 20001 was found above and so was cached. The lookup fails here only if close() also
    // emptied the cache.
    EXPECT_FALSE(b.getString(20001, t));
}

TEST(DllResourceBundle, AFileThatDoesNotLoadThrows) {
    i18n_test::Profile profile;
    // Only the name is made, no file is written, so the loader itself reports the missing file.
    const std::string path = profile.dir().file("rivno.deu.so");
    i18n::DllResourceBundle b("tools");
    try {
        b.open(path, nullptr);
        FAIL() << "no exception";
    } catch (const i18n::Exception& e) {
        const std::string message = e.what();
        // rfind with position 0 matches only at the start, so this checks the prefix; the loader's
        // own reason follows it.
        EXPECT_EQ(message.rfind("Can't load the resource DLL: ", 0), 0u) << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    EXPECT_EQ(b.getInstance(), nullptr);
    EXPECT_EQ(b.getPath(), path) << "the new path stays";
    // This file exists but is no library, which is a different failure from a missing file. It
    // also shows that a bundle can be opened again after a failed open.
    const std::string notElf = profile.dir().write("text.so", "not a library");
    EXPECT_THROW(b.open(notElf, nullptr), i18n::Exception);
}

TEST(DllResourceBundle, AHandleGivenIsNotReleased) {
    // The test holds this reference and gives it back at the end. The bundle dies with the inner
    // block, and a dlclose in its destructor would use up the reference.
    void* handle = ::dlopen(i18n_test::hookLibPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    {
        i18n::DllResourceBundle b("hook");
        b.open("", handle);
        std::string t;
        ASSERT_TRUE(b.getString(20005, t));
        EXPECT_EQ(t, "Hook only");
    }
    // Still loaded: looking a symbol up in it works.
    EXPECT_NE(::dlsym(handle, "get_string_table"), nullptr);
    ::dlclose(handle);
}

TEST(DllResourceBundle, IndexedLookupsAreLogged) {
    i18n_test::LogCapture log({"IndexedResourceBundleStrings"});
    i18n::ExeResourceBundle b("tools");
    b.open("", nullptr);
    std::string t;
    ASSERT_TRUE(b.getIndexedString(12905, 0, t));
    ASSERT_TRUE(b.getIndexedString(12905, 1, t)) << "parsed once: no second set of lines";
    // The lines of the first lookup only: the control string is parsed into the default id and the
    // pairs of index and text id. The second lookup has another index but the same id, and adds
    // nothing.
    const std::vector<std::string> expected = {
        "getIndexedStringResource(): resourceId=12905 ; indexVal=0",
        "- Found control string: [*:12923:0>12924:1>12925:*]",
        "- Parsed the control string OK:",
        "  - Default resource ID: 12923",
        "  - Indexed strings:     0=>12924 ; 1=>12925",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(ResourceBundle, CreatedByExtension) {
    i18n_test::Profile profile;
    // The extension in capitals shows that case is ignored. The file has no Type entry, which a
    // chain's own search would demand.
    const std::string lang = profile.dir().write("x.LANG", "[Strings]\n1=one\n");
    auto l = i18n::createResourceBundle(lang, "tools");
    ASSERT_NE(dynamic_cast<i18n::LangFileResourceBundle*>(l.get()), nullptr);
    std::string t;
    EXPECT_TRUE(l->getString(1, t));
    auto d = i18n::createResourceBundle(i18n_test::langLibPath(), "tools");
    ASSERT_NE(dynamic_cast<i18n::DllResourceBundle*>(d.get()), nullptr);
    EXPECT_TRUE(d->getString(20001, t));
    EXPECT_EQ(i18n::createResourceBundle(profile.dir().write("x.txt", ""), "tools"), nullptr);
    // The whole name is "lang" without a dot, so there is no extension to choose by.
    EXPECT_EQ(i18n::createResourceBundle(profile.dir().file("lang"), "tools"), nullptr);
}
