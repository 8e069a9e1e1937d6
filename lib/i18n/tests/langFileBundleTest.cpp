/*
 * Tests the lookup of texts in a LANG file, with or without a symbol map that turns a module's
 * numeric ids into symbol names. A lookup goes from the id to its symbol in the module's section
 * of the map and then to the symbol's entry in [Strings]; a lookup without an index can fall back
 * to the plain id. Later tests cover which map is chosen, a missing file, and files that change
 * while a bundle is open.
 */
#include "i18n/langFileResourceBundle.h"

#include "i18n/exception.h"
#include "i18nTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>

using i18n::LangFileResourceBundle;

namespace {

const char* kHeader = "[Config]\nType=Rivno LANG file\n";

// A LANG file (and its symbol map) in a fresh folder, opened for a module.
struct LangFixture {
    i18n_test::Profile profile;
    std::string lang;
    // An empty smap writes no map file, which is how the tables ask for a lookup without symbols.
    LangFixture(const std::string& strings, const std::string& smap, const std::string& name = "rivno.deu") {
        lang = profile.dir().write(name + ".lang", std::string(kHeader) + "[Strings]\n" + strings);
        if (!smap.empty()) profile.dir().write(name + ".smap", smap);
    }
    // A new bundle per call keeps texts remembered by one lookup out of the next. The result
    // nullopt means that no text was found, which differs from a text that is empty.
    std::optional<std::string> text(const std::string& module, int32_t id) {
        LangFileResourceBundle b(module);
        b.open(lang, nullptr);
        std::string t;
        if (!b.getString(id, t)) return std::nullopt;
        return t;
    }
    std::optional<std::string> indexed(const std::string& module, int32_t id, int32_t index) {
        LangFileResourceBundle b(module);
        b.open(lang, nullptr);
        std::string t;
        if (!b.getIndexedString(id, index, t)) return std::nullopt;
        return t;
    }
};

}  // namespace

// With DELAY_LEFT=A and 11716=B, module channels maps 11716 to DELAY_LEFT and gets A, while misc
// has no section in the map and gets B. A value of __not_defined__ counts as no text: for a symbol
// the search goes on to the plain id, for a plain id it fails.
TEST(LangFileBundle, SymbolsBeatPlainIds) {
    const std::string smap = "[Module: channels]\n11716=DELAY_LEFT\n[Module: tools]\n11800=DELAY_LEFT\n";
    struct Case {
        const char* strings;
        const char* smap;
        const char* module;
        int32_t id;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"DELAY_LEFT=A\n11716=B\n", smap.c_str(), "channels", 11716, "A"},
        {"DELAY_LEFT=A\n11716=B\n", "", "channels", 11716, "B"},            // no symbol map
        {"11716=B\n", smap.c_str(), "channels", 11716, "B"},                // symbol without text
        {"DELAY_LEFT=A\n11716=B\n", smap.c_str(), "misc", 11716, "B"},      // another module's section
        {"DELAY_LEFT=A\n11800=C\n", smap.c_str(), "channels", 11800, "C"},  // tools maps 11800, not channels
        {"delay_left=lower\n", smap.c_str(), "channels", 11716, "lower"},   // keys ignore case
        {"DELAY_LEFT=__not_defined__\n11716=B\n", smap.c_str(), "channels", 11716, "B"},
        {"11716=__not_defined__\n", "", "channels", 11716, std::nullopt},
        {"11716=\n", "", "channels", 11716, ""},  // an empty text is a text
        {"11716=\"  kept  \"\n", "", "channels", 11716, "  kept  "},
        {"11716=%1 Sekunden\n", "", "channels", 11716, "%1 Sekunden"},  // no escapes, placeholders stay
        {"11716=x\n", "", "channels", 11717, std::nullopt},
        {"011716=x\n", "", "channels", 11716, std::nullopt},  // ids have no leading zeros
    };
    for (const Case& c : cases) {
        LangFixture f(c.strings, c.smap);
        EXPECT_EQ(f.text(c.module, c.id), c.expected) << c.strings << " / " << c.module;
    }
}

// The search tries symbol/index, then the bare symbol, then gives up. For index 2 that means
// DELAY/2, which is absent, and then DELAY with the text Y. A negative index keeps its sign in the
// key, as in DELAY/-1.
TEST(LangFileBundle, IndexedEntriesGoThroughTheirSymbol) {
    struct Case {
        const char* strings;
        const char* smap;
        int32_t index;
        std::optional<std::string> expected;
    };
    const char* smap = "[Module: channels]\n11642=DELAY\n";
    const Case cases[] = {
        {"DELAY/1=X\nDELAY=Y\n", smap, 1, "X"}, {"DELAY/1=X\nDELAY=Y\n", smap, 2, "Y"},
        {"DELAY/1=X\n", smap, 2, std::nullopt}, {"DELAY/1=__not_defined__\nDELAY=Y\n", smap, 1, "Y"},
        {"delay/1=x\n", smap, 1, "x"},          {"11642/1=X\n11642=Y\n", "", 1, std::nullopt},  // never by a plain id
        {"DELAY/-1=M\n", smap, -1, "M"},
    };
    for (const Case& c : cases) {
        LangFixture f(c.strings, c.smap);
        EXPECT_EQ(f.indexed("channels", 11642, c.index), c.expected) << c.strings << " index " << c.index;
    }
}

TEST(LangFileBundle, ChoosesTheSymbolMapBesideTheFileFirst) {
    i18n_test::Profile profile;
    const std::string lang =
        profile.dir().write("rivno.deu.lang", std::string(kHeader) + "[Strings]\nS1=one\nS2=two\n");
    // The two maps give id 5 different symbols, so the text tells which map was used: "one" for
    // the map named after the LANG file, "two" for channels.smap.
    const std::string own = profile.dir().write("rivno.deu.smap", "[Module: channels]\n5=S1\n");
    profile.dir().write("channels.smap", "[Module: channels]\n5=S2\n");
    LangFileResourceBundle channels("channels");
    channels.open(lang, nullptr);
    EXPECT_EQ(channels.getSymbolMapPath(), own);
    std::string t;
    ASSERT_TRUE(channels.getString(5, t));
    EXPECT_EQ(t, "one");

    std::remove(own.c_str());
    LangFileResourceBundle again("channels");
    again.open(lang, nullptr);
    EXPECT_EQ(again.getSymbolMapPath(), profile.dir().file("channels.smap")) << "then the one named after the module";
    ASSERT_TRUE(again.getString(5, t));
    EXPECT_EQ(t, "two");

    LangFileResourceBundle tools("tools");
    tools.open(lang, nullptr);
    EXPECT_EQ(tools.getSymbolMapPath(), "") << "tools.smap is missing, and so is the program's";
    tools.close();
    EXPECT_EQ(tools.getPath(), "");
}

TEST(LangFileBundle, OpeningAMissingFileThrows) {
    i18n_test::Profile profile;
    LangFileResourceBundle b("tools");
    const std::string path = profile.dir().file("gone.lang");
    try {
        b.open(path, nullptr);
        FAIL() << "no exception";
    } catch (const i18n::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "No such file: " + path);
    }
    // A lookup after the failed open reports that there is no text and does not throw.
    std::string t;
    EXPECT_FALSE(b.getString(1, t));
}

TEST(LangFileBundle, FilesChangedOrRemovedAfterOpening) {
    LangFixture f("1=old\n2=two\n", "");
    LangFileResourceBundle b("tools");
    b.open(f.lang, nullptr);
    std::string t;
    ASSERT_TRUE(b.getString(1, t));
    f.profile.dir().write("rivno.deu.lang", std::string(kHeader) + "[Strings]\n1=new text\n2=changed\n3=three\n");
    // This time lies in the year 2033, so the file's time clearly moves forward even if both
    // writes fall into one clock tick.
    const struct timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ::utimensat(AT_FDCWD, f.lang.c_str(), later, 0);
    ASSERT_TRUE(b.getString(1, t));
    EXPECT_EQ(t, "old") << "a text once found stays until the bundle is opened again";
    ASSERT_TRUE(b.getString(3, t));
    EXPECT_EQ(t, "three") << "other texts show the file's current content";
    std::remove(f.lang.c_str());
    // Id 2 was not looked up before, so no remembered text can stand in for the missing file.
    EXPECT_FALSE(b.getString(2, t)) << "a file gone at lookup time has no texts";
    // The explicit length of 23 is needed because the data starts with a NUL byte, where a C
    // string would end. The section name lacks its closing bracket and the last line has no equals
    // sign, so there is no entry for id 2.
    f.profile.dir().write("rivno.deu.lang", std::string("\0\x01\x02\xff garbage\n[Strings\n2", 23));
    EXPECT_FALSE(b.getString(2, t));
}
