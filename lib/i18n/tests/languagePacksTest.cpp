/*
 * Checks which packs loadLanguagePacks accepts from a folder of per-id subfolders, and which
 * display name each one gets in languagePackList. The tests copy prebuilt fixture libraries into a
 * temporary folder, load it, then compare the whole map and parts of the captured log. The list is
 * shared by the process and successive loads add to it, so it has to be cleared between loads that
 * are meant to be independent.
 */
#include "i18n/languagePacks.h"

#include "i18nTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kVersion = "9.8.7";

// A folder of packs, each copied in as <id>/rivno.<id>.so.
struct PackFolder {
    PackFolder() { fs::create_directories(root()); }
    std::string root() const { return dir.file("LanguagePacks"); }
    // Returns the path of the copied pack. The default mode 0644 lets only the owner write, which
    // the loader accepts; tests pass a wider mode to provoke a refusal. Adding an id twice
    // replaces its file, as the first test does with gsw.
    std::string add(const std::string& id, const std::string& fixture, fs::perms perms = fs::perms(0644)) {
        fs::create_directories(root() + "/" + id);
        const std::string target = root() + "/" + id + "/rivno." + id + ".so";
        fs::copy_file(std::string(RIVNO_TEST_PACK_DIR) + "/" + fixture + ".so", target,
                      fs::copy_options::overwrite_existing);
        // copy_file carries over the mode of the fixture, which depends on how it was built, so
        // the mode under test is set explicitly.
        fs::permissions(target, perms);
        return target;
    }
    testing_support::TempDir dir;
};

// Every test starts and ends with an empty list.
struct ListGuard {
    // Declared first in a test, the guard is destroyed last, and it clears the list even when the
    // test stops early.
    ListGuard() { i18n::internal::clearLanguagePackList(); }
    ~ListGuard() { i18n::internal::clearLanguagePackList(); }
};

// The expected maps tell the cases apart: deu has both names and gives "Deutsch (German)", while
// gsw has only the second and gives " (German)" with its leading space. The nid pack stays out
// even when versions are ignored.
TEST(LanguagePacksTest, NamesVersionsAndEntryPoints) {
    ListGuard guard;
    PackFolder packs;
    packs.add("deu", "packFull");
    packs.add("gsw", "packSecondOnly");
    packs.add("old", "packOld");
    packs.add("nid", "packNoId");
    fs::create_directories(packs.root() + "/empty");             // no pack inside
    fs::create_directories(packs.root() + "/dir/rivno.dir.so");  // a folder, not a pack
    {
        i18n_test::LogCapture log({"LanguagePacks"});
        i18n::loadLanguagePacks(packs.root(), "9.8.7", false);
        // A second folder adds no second name for a listed id.
        PackFolder other;
        other.add("deu", "packSecondOnly");
        i18n::loadLanguagePacks(other.root(), kVersion, false);
        EXPECT_NE(std::string::npos, log.text().find("Searching for language packs: {" + packs.root() + "}"));
        EXPECT_NE(std::string::npos, log.text().find("Adding language: id=deu ; name=Deutsch (German)"));
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"deu", "Deutsch (German)"}, {"gsw", " (German)"}}),
              i18n::languagePackList());

    // Ignoring versions lets the old pack in.
    i18n::internal::clearLanguagePackList();
    // Overwrites the gsw pack from the first load, so its entry must change from " (German)" to
    // the full name once the list has been cleared.
    packs.add("gsw", "packFull");
    i18n::loadLanguagePacks(packs.root(), "9.8.7", true);
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"deu", "Deutsch (German)"}, {"gsw", "Deutsch (German)"}, {"old", "Ancien"}}),
              i18n::languagePackList());

    // A folder that does not exist yields an empty list and no exception.
    i18n::internal::clearLanguagePackList();
    i18n::loadLanguagePacks(packs.dir.file("missing"), kVersion, false);
    EXPECT_TRUE(i18n::languagePackList().empty());
}

TEST(LanguagePacksTest, PacksOutsideTheirFolderOrWritableByOthersAreRefused) {
    ListGuard guard;
    PackFolder packs;
    testing_support::TempDir outside;
    // A pack folder that leads elsewhere, and a pack file that does.
    fs::create_directories(outside.file("evil"));
    // The file name already matches the id evl and the mode is 0644, so its location is the only
    // ground left for refusing it.
    fs::copy_file(std::string(RIVNO_TEST_PACK_DIR) + "/packFull.so", outside.file("evil/rivno.evl.so"));
    fs::permissions(outside.file("evil/rivno.evl.so"), fs::perms(0644));
    fs::create_directory_symlink(outside.file("evil"), packs.root() + "/evl");
    fs::create_directories(packs.root() + "/lnk");
    fs::create_symlink(outside.file("evil/rivno.evl.so"), packs.root() + "/lnk/rivno.lnk.so");
    // A pack pointing at its neighbour's file.
    packs.add("deu", "packFull");
    fs::create_directories(packs.root() + "/nbr");
    // The link target is relative to the folder of the link, so it resolves to the deu pack within
    // the same root. Its refusal shows that a pack must stay inside its own id folder, not merely
    // inside the root.
    fs::create_symlink("../deu/rivno.deu.so", packs.root() + "/nbr/rivno.nbr.so");
    // Code others may change is never run.
    packs.add("grp", "packFull", fs::perms(0664));
    // 0664 adds write permission for the group and 0646 for everyone else; either bit alone is
    // enough to keep a pack out.
    packs.add("wld", "packFull", fs::perms(0646));

    i18n_test::LogCapture log({"LanguagePacks"});
    i18n::loadLanguagePacks(packs.root(), kVersion, false);
    EXPECT_EQ((std::map<std::string, std::string>{{"deu", "Deutsch (German)"}}), i18n::languagePackList());
    // The log names the path as found below the root, not the place the link leads to.
    EXPECT_NE(std::string::npos, log.text().find("Refused (outside its folder): {" + packs.root() + "/evl/"));
    EXPECT_NE(std::string::npos, log.text().find("Refused (outside its folder): {" + packs.root() + "/lnk/"));
    EXPECT_NE(std::string::npos, log.text().find("Refused (outside its folder): {" + packs.root() + "/nbr/"));
    EXPECT_EQ(std::string::npos, log.text().find("Adding language: id=grp"));
}

}  // namespace
