/*
 * Tests resource bundle chains on real files: where they look for translations, which bundles they
 * take and in what order, and which bundle answers a lookup. HookFixture builds a folder tree in a
 * temporary directory and makes a library in it the resource module; a test then adds translations
 * and asks a chain for a text. A chain fills itself at its first lookup and keeps the result, so
 * language, module and files must be in place before that. Tests without the fixture use the
 * program itself as the module.
 */
#include "i18n/dllResourceBundle.h"
#include "i18n/exeResourceBundle.h"
#include "i18n/langFileResourceBundle.h"
#include "i18n/resourceBundleChain.h"
#include "i18nTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <thread>

using i18n::ResourceBundleChain;
using i18n_test::copyLibrary;

namespace {

// loadLangFileBundle takes a file only when its Type entry has this value. The header ends inside
// [Strings], so tests can append "id=text" lines directly.
const std::string kLangHeader = "[Config]\nType=Rivno LANG file\n[Strings]\n";

// A shared library in <tmp>/A/B/ that has set itself as the resource
// module, the way a channel hook library does: the chains look for
// "hookmod.<lang>.*" beside it and above it, and end with its own table.
struct HookFixture {
    i18n_test::Profile profile;
    std::string root;  // <tmp>
    std::string b;     // <tmp>/A/B/
    void* hook = nullptr;

    // The language and the module are both read when a chain fills itself, so they are set here,
    // before a test creates one. The library's file name gives the chains the base name "hookmod",
    // and its folder is where the upward search begins.
    explicit HookFixture(const std::string& language = "fra") {
        profile.setLanguage(language);
        root = profile.dir().path();
        // The slash at the end matters: names are appended directly, here and in the chain's
        // search.
        b = root + "/A/B/";
        const std::string file = copyLibrary(i18n_test::hookLibPath(), b + "hookmod.so");
        hook = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        i18n::setResourceModule(hook);
    }
    // The module is reset before the library is closed, so that no later search uses a dead
    // handle. A chain must be declared after the fixture: it is then destroyed first, while the
    // library its own table comes from is still loaded.
    ~HookFixture() {
        i18n::setResourceModule(nullptr);
        if (hook) ::dlclose(hook);
    }

    void langFile(const std::string& relative, const std::string& strings) {
        profile.dir().write(relative, kLangHeader + strings);
    }
    // The path is relative to <tmp> and has no leading slash. The default mode lets only the owner
    // write, as openTrustedLibrary demands; tests pass another mode to have the library refused.
    void library(const std::string& relative, mode_t mode = 0644) {
        copyLibrary(i18n_test::langLibPath(), root + "/" + relative, mode);
    }

    // The chain's bundles, named by kind and by path below <tmp>.
    std::vector<std::string> kinds(const ResourceBundleChain& chain) const {
        std::vector<std::string> out;
        for (i18n::ResourceBundle* bundle : chain.getBundles()) {
            std::string path = bundle->getPath();
            if (path.rfind(root, 0) == 0) path.erase(0, root.size());
            // The own table and a language library are both a DllResourceBundle here, so the type
            // is not enough. The own one was opened on the handle of the hook itself, which
            // getInstance() returns.
            if (dynamic_cast<i18n::LangFileResourceBundle*>(bundle))
                out.push_back("lang:" + path);
            else if (auto* d = dynamic_cast<i18n::DllResourceBundle*>(bundle))
                out.push_back(d->getInstance() == hook ? std::string("own") : "dll:" + path);
            else if (dynamic_cast<i18n::ExeResourceBundle*>(bundle))
                out.push_back("exe");
            // Checked on each call of kinds(): addBundle must have made this chain the owner.
            EXPECT_EQ(bundle->getChain(), &chain);
        }
        return out;
    }
};

// The first call on an empty chain also fills it, so tests use this to start the search for
// translations.
std::optional<std::string> load(ResourceBundleChain& chain, int32_t id) {
    std::string t;
    return chain.loadString(id, t) ? std::optional<std::string>(t) : std::nullopt;
}

std::optional<std::string> loadIndexed(ResourceBundleChain& chain, int32_t id, int32_t index) {
    std::string t;
    return chain.loadIndexedString(id, index, t) ? std::optional<std::string>(t) : std::nullopt;
}

}  // namespace

TEST(BundleFolders, AreTheAddedOnesThenTheModulesFolderAndEveryFolderAbove) {
    HookFixture f;
    i18n::addBundleFolder(f.root + "/extra");
    const std::vector<std::string> folders = i18n::getBundleFolders();
    // Five is the least possible: the added folder, B, A, <tmp> and the root. The folders above
    // <tmp> add more, depending on where it lies.
    ASSERT_GE(folders.size(), 5u);
    // The folder was added without a slash at the end and comes back with one.
    EXPECT_EQ(folders[0], f.root + "/extra/");
    EXPECT_EQ(folders[1], f.b);
    EXPECT_EQ(folders[2], f.root + "/A/");
    EXPECT_EQ(folders[3], f.root + "/");
    EXPECT_EQ(folders.back(), "/");
    // Starts at 2 because the added folder at 0 is no part of the upward walk, which begins at 1.
    // Each folder must be a prefix of the one before, as "/t/A/" is of "/t/A/B/".
    for (size_t i = 2; i < folders.size(); ++i)
        EXPECT_EQ(folders[i - 1].rfind(folders[i], 0), 0u) << "each is the folder above the one before";

    i18n::setResourceModule(nullptr);
    const std::string program = i18n::getModuleFilePath(nullptr);
    const std::vector<std::string> own = i18n::getBundleFolders();
    ASSERT_GE(own.size(), 2u);
    // The added folder still comes first, so the program's folder is at 1.
    EXPECT_EQ(own[1], program.substr(0, program.rfind('/') + 1)) << "the program's folder without a resource module";
}

TEST(ResourceBundleChain, WithoutATranslationSearchesEveryFolderThenUsesTheOwnTable) {
    HookFixture f;
    i18n_test::LogCapture log({"AutoLoadResourceBundles"});
    ResourceBundleChain chain("channels");
    EXPECT_EQ(load(chain, 20001), "Hook own text");
    EXPECT_EQ(f.kinds(chain), std::vector<std::string>{"own"});

    // Each folder gives two lines, since its LanguagePacks sub-folder is tried when the folder
    // itself has nothing. The capture has to exist before the first lookup, which writes these
    // lines.
    std::vector<std::string> expected = {"Auto-loading resource bundles: Dremix=fra"};
    for (const std::string& folder : i18n::getBundleFolders()) {
        expected.push_back("- Checking directory: {" + folder + "}");
        expected.push_back("- Checking directory: {" + folder + "LanguagePacks/fra/}");
    }
    // The warning is written before the own table is added, so it appears even though the chain
    // ends up with one bundle.
    expected.push_back("WARNING: No resource bundles were found!");
    EXPECT_EQ(log.lines(), expected);
    // The expected lines were built from getBundleFolders(), so this one pins the start of the
    // search independently of it.
    EXPECT_EQ(log.lines()[1], "- Checking directory: {" + f.b + "}");
}

TEST(ResourceBundleChain, TheFirstFolderThatGivesAnythingWins) {
    struct Case {
        const char* what;
        std::function<void(HookFixture&)> setUp;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"library below B beats a LANG file in A",
         [](HookFixture& f) {
             // B is searched before A, its LanguagePacks sub-folder included, so the search ends
             // before it reaches this file.
             f.langFile("A/hookmod.fra.lang", "20001=LANG\n");
             f.library("A/B/LanguagePacks/fra/hookmod.fra.so");
         },
         {"dll:/A/B/LanguagePacks/fra/hookmod.fra.so", "own"}},
        {"LANG file, then library, then own table",
         [](HookFixture& f) {
             f.langFile("A/B/hookmod.fra.lang", "20001=LANG\n");
             f.library("A/B/hookmod.fra.so");
         },
         {"lang:/A/B/hookmod.fra.lang", "dll:/A/B/hookmod.fra.so", "own"}},
        {"a sub-folder is searched only when its folder has nothing",
         [](HookFixture& f) {
             // Finding this file counts as success for B, so the sub-folder with the library is
             // not visited.
             f.langFile("A/B/hookmod.fra.lang", "20001=LANG\n");
             f.library("A/B/LanguagePacks/fra/hookmod.fra.so");
         },
         {"lang:/A/B/hookmod.fra.lang", "own"}},
        {"the chain's own name is the second candidate",
         [](HookFixture& f) { f.langFile("A/channels.fra.lang", "20001=LANG\n"); },
         {"lang:/A/channels.fra.lang", "own"}},
        {"a first candidate that is no LANG file stops the second",
         [](HookFixture& f) {
             // This file exists, so loadLangFileBundle settles on it, finds no Type and gives up.
             // The name with "channels" is tried only when there is no file with the module's
             // name.
             f.profile.dir().write("A/B/hookmod.fra.lang", "[Config]\n[Strings]\n20001=x\n");
             f.langFile("A/B/channels.fra.lang", "20001=LANG\n");
         },
         {"own"}},
        {"another module's LANG file is not ours",
         [](HookFixture& f) { f.langFile("A/B/tools.fra.lang", "20001=LANG\n"); },
         {"own"}},
        {"the type is compared without case",
         [](HookFixture& f) { f.profile.dir().write("A/hookmod.fra.lang", "[config]\ntype = rivno lang FILE\n"); },
         {"lang:/A/hookmod.fra.lang", "own"}},
        {"a library without get_lang_id is none",
         [](HookFixture& f) { copyLibrary(i18n_test::hookLibPath(), f.b + "hookmod.fra.so"); },
         {"own"}},
        {"a library others may write to is never loaded",
         [](HookFixture& f) {
             // Mode 0664 lets the group write and 0646 lets others write, so each of the two
             // forbidden bits is tested. The refusal in B counts as nothing found, and the search
             // goes on to A, where the second library is refused too.
             f.library("A/B/hookmod.fra.so", 0664);
             f.library("A/hookmod.fra.so", 0646);
         },
         {"own"}},
        {"a library of another language is not looked at",
         [](HookFixture& f) { f.library("A/B/hookmod.deu.so"); },
         {"own"}},
    };
    for (const Case& c : cases) {
        HookFixture f;
        c.setUp(f);
        ResourceBundleChain chain("channels");
        // Id 20005 is only in the hook's own table, so the lookup has to pass all translations and
        // shows that the own table is reached in each case.
        EXPECT_EQ(load(chain, 20005), "Hook only") << c.what;
        EXPECT_EQ(f.kinds(chain), c.expected) << c.what;
    }
}

TEST(ResourceBundleChain, EachEntryComesFromTheFirstBundleThatHasIt) {
    HookFixture f;
    // The LANG file has 11717 but not 11716, so the two targets of the library's control string
    // 11642 come from different bundles: index 1 from this file, index 2 from the library.
    f.langFile("A/B/hookmod.fra.lang", "20001=LANG text\n11717=LANG: 1 seconde\n");
    f.library("A/B/hookmod.fra.so");
    ResourceBundleChain chain("channels");
    struct Case {
        int32_t id;
        int32_t index;  // -100: plain
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {20001, -100, "LANG text"},
        {11716, -100, "FR: %1 secondes"},  // only in the library
        {20005, -100, "Hook only"},        // only in the own table
        {424242, -100, std::nullopt},
        // The library's control string resolves its targets through the
        // chain, so the LANG file's text of 11717 wins.
        {11642, 1, "LANG: 1 seconde"},
        {11642, 2, "FR: %1 secondes"},
        {424242, 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index == -100 ? load(chain, c.id) : loadIndexed(chain, c.id, c.index), c.expected)
            << c.id << "/" << c.index;
    // loadString writes its outputs only on a hit, so after a miss both must still hold what was
    // put in.
    std::string t = "unchanged";
    i18n::ResourceBundle* from = nullptr;
    EXPECT_FALSE(chain.loadString(424242, t, &from));
    EXPECT_EQ(t, "unchanged");
    EXPECT_EQ(from, nullptr);
    ASSERT_TRUE(chain.loadString(11716, t, &from));
    // Position 0 is the LANG file, 1 the library and 2 the own table.
    EXPECT_EQ(from, chain.getBundles()[1]);
}

TEST(ResourceBundleChain, TheProgramsControlStringsUseTheProgramsTexts) {
    i18n_test::Profile profile;
    ResourceBundleChain chain("channels");
    EXPECT_EQ(load(chain, 20001), "Own text");
    ASSERT_EQ(chain.getBundles().size(), 1u);
    EXPECT_NE(dynamic_cast<i18n::ExeResourceBundle*>(chain.getBundles()[0]), nullptr);
    // Created with new because addBundle hands the bundle to the chain, which deletes it in its
    // destructor.
    auto* lang = new i18n::LangFileResourceBundle("channels");
    lang->open(profile.dir().write("x.lang", kLangHeader + "11717=LANG: 1 second\n"), nullptr);
    chain.addBundle(lang, true);
    EXPECT_EQ(load(chain, 11717), "LANG: 1 second");
    // The LANG file is asked first but has no 11642, so the program's table answers. Its control
    // string takes its targets from the program's texts and not through the chain, so the new text
    // of 11717 is not used, unlike with a language library.
    EXPECT_EQ(loadIndexed(chain, 11642, 1), "Own: 1 second");
}

TEST(ResourceBundleChain, FindsTranslationsBesideTheProgramAndInAddedFolders) {
    i18n_test::Profile profile;
    profile.setLanguage("tst");
    const std::string program = i18n::getModuleFilePath(nullptr);
    // The chain cuts the module name at its last dot and this line does not, so the two agree only
    // while the test program's file name has no dot.
    const std::string name = program.substr(program.rfind('/') + 1);
    profile.dir().write("extra/" + name + ".tst.lang", kLangHeader + "20001=From the added folder\n");
    i18n::addBundleFolder(profile.dir().path() + "/extra");
    ResourceBundleChain chain("tools");
    EXPECT_EQ(load(chain, 20001), "From the added folder");
    // The added file lacks this id, so the text comes from the program's table behind it.
    EXPECT_EQ(load(chain, 30001), "Hello");
    ASSERT_EQ(chain.getBundles().size(), 2u);
    EXPECT_NE(dynamic_cast<i18n::ExeResourceBundle*>(chain.getBundles()[1]), nullptr);
}

TEST(ResourceBundleChain, ALanguageIdThatLeadsElsewhereSearchesNothing) {
    HookFixture f("../B");
    // With the id "../B" the name built in folder B would be "hookmod." + "../B" + ".lang", which
    // is exactly this file. It would be found if the id were used, so the own text below proves
    // that it was refused.
    f.langFile("A/B/hookmod.../B.lang", "20001=LANG\n");
    i18n_test::LogCapture log({"AutoLoadResourceBundles"});
    ResourceBundleChain chain("channels");
    EXPECT_EQ(load(chain, 20001), "Hook own text");
    EXPECT_EQ(log.text().find("Checking directory"), std::string::npos) << log.text();
}

TEST(ResourceBundleChain, ListOperations) {
    i18n_test::Profile profile;
    ResourceBundleChain chain("tools");
    std::atomic<bool> destroyedA{false}, destroyedB{false};
    auto* a = new i18n_test::FixedBundle({{1, "A"}}, "tools", &destroyedA);
    auto* b = new i18n_test::FixedBundle({{1, "B"}, {2, "B2"}}, "tools", &destroyedB);
    chain.addBundle(a, false);
    chain.addBundle(b, true);
    EXPECT_EQ(a->getChain(), &chain);
    EXPECT_EQ(chain.getBundles(), (std::vector<i18n::ResourceBundle*>{b, a}));
    EXPECT_EQ(load(chain, 1), "B") << "a chain with bundles does not fill itself";
    // The program's table has this id, but bundles added by hand keep the chain from filling
    // itself, so that table is not in it.
    EXPECT_EQ(load(chain, 20001), std::nullopt);

    i18n_test::FixedBundle outside({});
    // This bundle lives on the stack and was never added; removing it must leave the list as it
    // is.
    chain.removeBundle(&outside);
    EXPECT_EQ(chain.getBundles().size(), 2u);
    chain.removeBundle(b);
    EXPECT_EQ(chain.getBundles(), std::vector<i18n::ResourceBundle*>{a});
    EXPECT_FALSE(destroyedB) << "a removed bundle is the caller's again";
    delete b;

    chain.removeAllBundles();
    EXPECT_TRUE(destroyedA);
    // getBundles() only copies the list and does not fill the chain, so the empty state can be
    // seen here. The next call returns null but fills the chain on the way.
    EXPECT_EQ(chain.getBundles().size(), 0u);
    EXPECT_EQ(chain.getAfxExtensionModule(), nullptr);
    EXPECT_EQ(chain.getBundles().size(), 1u) << "an emptied chain fills itself again";
    EXPECT_EQ(load(chain, 20001), "Own text");
    EXPECT_EQ(chain.getName(), "tools");
}

// Each thread must see either an empty chain or a complete one. addBundle raises the bundle count
// with the first bundle, so another thread may skip the filling early; it then waits for the
// shared lock in loadString until the filling thread has added the own table too.
TEST(ResourceBundleChain, ThreadsMeetingAnEmptyChainAllFindTheOwnTable) {
    for (int round = 0; round < 10; ++round) {
        HookFixture f;
        std::string strings;
        // The ids run from 30000 to 31999, so 20005 is not among them and can come only from the
        // own table, the last bundle added. The many lines make the file long, to give the threads
        // more time to meet.
        for (int i = 0; i < 2000; ++i) strings += std::to_string(30000 + i) + "=text " + std::to_string(i) + "\n";
        f.langFile("A/B/hookmod.fra.lang", strings);
        ResourceBundleChain chain("channels");
        std::atomic<int> ready{0}, found{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                ++ready;
                // Spins until all eight threads run, so that their first lookups start as close
                // together as possible.
                while (ready.load() < 8) {
                }
                if (load(chain, 20005) == std::optional<std::string>("Hook only")) ++found;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(found.load(), 8);
        // One LANG bundle and one own table: the second check for an empty list, made under the
        // exclusive lock, keeps a thread that waited there from filling the chain again.
        EXPECT_EQ(f.kinds(chain), (std::vector<std::string>{"lang:/A/B/hookmod.fra.lang", "own"}));
    }
}
