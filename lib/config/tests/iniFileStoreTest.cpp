/*
 * Checks IniFileStore against real files in temporary folders: which lines it reads, how values
 * are escaped, which names it refuses, and how a save replaces a file. A typical test writes or
 * saves a file, loads it into a second store and compares content or raw bytes. Later tests cover
 * files that belong to other accounts, killed saves, and batches that hold finished saves back
 * until their commit. Default comment flags, auto-verify and its report handler are shared by the
 * process, so tests that change them put them back.
 */
#include "config/exception.h"
#include "config/iniFileStore.h"
#include "config/tests/storeTestSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

using config::IniFileStore;
using config::StoreSection;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

// Runs fn and returns the text of the config exception it throws. The fixed text for no exception
// makes a missing error show up in a comparison. Exceptions of other kinds pass through and fail
// the test.
std::string messageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const config::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

using config_test::keyNames;

// The store's whole content as text, for comparing two stores.
std::string contentOf(config::Store& store) {
    std::ostringstream out;
    store.dump(out, config::kDumpBracketed, "");
    return out.str();
}

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
// Leftover temporary files show up here as extra names.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(IniFileStore, ParsesTheLineFormsOfTheFormat) {
    TempDir dir;
    // Lines such as "[]", "[" and "[Channels/News" are no usable headers, so "after" still belongs
    // to Channels/News. "[ / ]" is a header without a name, and the keys below it are dropped
    // until the next real header.
    const std::string text =
        "\xEF\xBB\xBFrootKey=r\n"
        "// slash comment\n"
        "# hash comment\n"
        "' quote comment\n"
        "  ; semicolon comment\n"
        "/single=slash\n"
        "\n"
        "[ Channels /  News ]\n"
        " name = value \n"
        "=no key\n"
        "no equals sign\n"
        "url=a=b\n"
        "Dup=first\n"
        "DUP=second\n"
        "pct=100%\n"
        "odd=%zz%4\n"
        "lower=%0a%2f\n"
        "[]\n"
        "[\n"
        "[Channels/News\n"
        "after=still News\n"
        "[ / ]\n"
        "lost=under a header without a name\n"
        "[Second]\n"
        "k=v\n";
    IniFileStore store;
    store.load(dir.write("a.ini", text));
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(store.getRootSection()->getVal("rootKey", false, ""), "r");  // the byte-order mark is dropped
    EXPECT_EQ(store.getRootSection()->getVal("/single", false, ""), "slash");
    StoreSection* news = store.findSection("Channels/News");
    ASSERT_NE(news, nullptr);
    // Names are listed sorted without regard to case. "DUP=second" replaced the value of "Dup",
    // but the first spelling of the name stays.
    EXPECT_EQ(keyNames(news), (std::vector<std::string>{"after", "Dup", "lower", "name", "odd", "pct", "url"}));
    // Blanks around the key and the section name are trimmed, while those in the value are kept.
    EXPECT_EQ(news->getVal("name", false, ""), " value ");
    EXPECT_EQ(news->getVal("url", false, ""), "a=b");
    EXPECT_EQ(news->getVal("dup", false, ""), "second");
    EXPECT_EQ(news->getVal("pct", false, ""), "100%");
    // Only a percent sign with two hex digits after it is an escape. "%zz" and "%4" stay as they
    // are, while "%0a%2f" becomes a line feed and a slash.
    EXPECT_EQ(news->getVal("odd", false, ""), "%zz%4");
    EXPECT_EQ(news->getVal("lower", false, ""), "\n/");
    EXPECT_EQ(store.getVal("Second", "k", false, ""), "v");
    EXPECT_FALSE(store.getRootSection()->hasKey("lost"));
    std::vector<std::string> sections;
    store.getSectionNames(sections, true);
    // Channels has no header of its own and exists as the parent of Channels/News. The list gives
    // top-level sections before nested ones.
    EXPECT_EQ(sections, (std::vector<std::string>{"Channels", "Second", "Channels/News"}));
}

TEST(IniFileStore, CommentFlagsChooseTheCommentKinds) {
    TempDir dir;
    const std::string path = dir.write("c.ini", "[S]\n#a=1\n;b=2\n//c=3\n'd=4\n");
    // A store takes over the default flags when it is built. They can therefore be restored before
    // the load, and this store still treats just '#' as a comment.
    const int saved = IniFileStore::getDefaultFlags();
    IniFileStore::setDefaultFlags(config::kCommentHash);
    IniFileStore store;
    IniFileStore::setDefaultFlags(saved);
    store.load(path);
    EXPECT_EQ(keyNames(store.findSection("S")), (std::vector<std::string>{"'d", "//c", ";b"}));
}

TEST(IniFileStore, EveryByteOfAValueSurvivesTheRoundTrip) {
    TempDir dir;
    std::string all;
    // Builds a string of the 256 byte values in order, including zero, so a byte that the format
    // mishandles shows up in the comparison.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    IniFileStore store;
    StoreSection* s = store.getSection("Bytes");
    s->setVal("all", all);
    s->setVal("lineAndPercent", "a\nb%c");
    s->setVal("blanks", "  both ends  ");
    s->setVal("crlf", "x\r\ny");
    store.saveAs(dir.file("bytes.ini"), false);

    const std::string onDisk = readFile(dir.file("bytes.ini"));
    // Line breaks would end the line and a percent sign would start an escape, so both are written
    // as percent codes: "a\nb%c" becomes "a%0Ab%25c".
    EXPECT_NE(onDisk.find("lineAndPercent=a%0Ab%25c\r\n"), std::string::npos);
    EXPECT_NE(onDisk.find("crlf=x%0D%0Ay\r\n"), std::string::npos);
    EXPECT_NE(onDisk.find("all=%00%01%02"), std::string::npos);
    // The escapes stop after 0x1F. A blank and the punctuation behind it stay plain, and only the
    // percent sign between them is escaped.
    EXPECT_NE(onDisk.find("%1F !\"#$%25&"), std::string::npos);
    EXPECT_NE(onDisk.find("}~\x7F\x80\x81"), std::string::npos);  // high bytes as they are
    EXPECT_NE(onDisk.find("\xFE\xFF\r\n"), std::string::npos);

    IniFileStore back;
    back.load(dir.file("bytes.ini"));
    EXPECT_EQ(back.getVal("Bytes", "all", false, ""), all);
    EXPECT_EQ(contentOf(back), contentOf(store));
}

TEST(IniFileStore, KeyNamesThatTheFormatCannotHoldAreRefused) {
    // Each of these would read back differently. Blanks at the ends are trimmed, '=' ends the
    // name, a line feed ends the line, and the comment signs, '[' and the byte-order mark would
    // make the line something other than a key.
    const char* const refused[] = {
        "",      " lead", "trail ", "\tTab",     "a=b",      "=",   "line\nbreak",
        "#hash", ";semi", "'quote", "//slashes", "[bracket", "[S]", "\xEF\xBB\xBFsigned",
    };
    // The same characters are harmless inside a name, and so is a single slash at the start. "%41"
    // comes back as it is, because key names are not unescaped.
    const char* const kept[] = {
        "/single", "in#side",           "a;b", "it's", "x//y", "a]b", "a[b]", "100%", "%41", "mid dle", "a\rb",
        "{:x}",    "\xC3\xA9t\xC3\xA9",
    };
    TempDir dir;
    const std::string path = dir.file("keys.ini");
    IniFileStore store;
    // Gives the store its path, which the plain save calls below rely on.
    store.saveAs(path, true);
    for (const char* key : refused) {
        EXPECT_NE(messageOf([&] { store.setVal("S", key, "v"); }).find("can't be kept in an INI file"),
                  std::string::npos)
            << key;
        EXPECT_EQ(store.findSection("S"), nullptr) << key;  // nothing made on the way
        EXPECT_THROW(store.getSection("T")->setVal(key, "v"), config::Exception) << key;
        EXPECT_THROW(store.getRootSection()->setVal(key, "v"), config::Exception) << key;
    }
    // getSection made T before setVal refused the key, so the section is taken out again here.
    store.deleteSection("T");
    store.save(true);
    for (const char* key : kept) store.setVal("S", key, std::string("value of ") + key);
    store.save(false);
    IniFileStore back;
    back.load(path);
    for (const char* key : kept) EXPECT_EQ(back.getVal("S", key, false, "(lost)"), std::string("value of ") + key);
    // The count shows that no two of these names fell together and that no extra key appeared.
    EXPECT_EQ(keyNames(back.findSection("S")).size(), std::size(kept));
    EXPECT_EQ(keyNames(back.getRootSection()).size(), 0u);

    // Renaming and copying keys refuse such names too, and change nothing.
    StoreSection* s = back.findSection("S");
    EXPECT_THROW(s->renameKey("100%", "#100"), config::Exception);
    EXPECT_EQ(s->getVal("100%", false, ""), "value of 100%");
    // The first pair is fine and the second is not. Since "fresh" must not appear, the names have
    // to be checked before anything is written.
    EXPECT_THROW(s->copyKeys({{"fresh", "1"}, {"bad=key", "2"}}, false), config::Exception);
    EXPECT_EQ(keyNames(s).size(), std::size(kept));
    EXPECT_FALSE(s->hasKey("fresh"));
    EXPECT_FALSE(back.isDirty());

    // What counts as a comment follows the store's own flags.
    IniFileStore hashOnly;
    // These flags belong to this one store, so ";x" is an ordinary key here while it stays refused
    // in a store with the default flags.
    hashOnly.setCommentFlags(config::kCommentHash);
    EXPECT_THROW(hashOnly.setVal("S", "#x", "1"), config::Exception);
    hashOnly.setVal("S", ";x", "1");
    hashOnly.saveAs(dir.file("hash.ini"), true);
    IniFileStore hashOnlyBack;
    hashOnlyBack.setCommentFlags(config::kCommentHash);
    hashOnlyBack.load(dir.file("hash.ini"));
    EXPECT_EQ(hashOnlyBack.getVal("S", ";x", false, ""), "1");
    IniFileStore allKinds;
    allKinds.setVal("Old", "k", "1");
    // The target's flags decide, not the source's. The refusal has to come before the old content
    // of the target is cleared, as the next check shows.
    EXPECT_THROW(allKinds.copySection(hashOnlyBack, "S", "Old"), config::Exception);
    EXPECT_EQ(allKinds.getVal("Old", "k", false, ""), "1");
}

TEST(IniFileStore, SectionNamesThatAHeaderCannotHoldAreRefused) {
    TempDir dir;
    const std::string path = dir.file("sections.ini");
    IniFileStore store;
    store.saveAs(path, true);
    // The line feed stands in a single name, in the last part of a path and in its first part, so
    // each level of a path has to be checked.
    for (const char* section : {"line\nbreak", "Top/in\nside", "new\nTop/below"}) {
        EXPECT_NE(messageOf([&] { store.setVal(section, "k", "v"); }).find("section name can't be kept"),
                  std::string::npos)
            << section;
        EXPECT_THROW(store.getSection(section), config::Exception) << section;
        // The lock object fails in its constructor, so its destructor doesn't run. The lock must
        // be given back all the same, or later writers would wait forever, and the count of 0
        // shows that it was.
        EXPECT_THROW(config::WriteLockedStoreSection(store, section), config::Exception) << section;
        EXPECT_EQ(store.lock().getExclusiveLockCount(), 0) << section;
        EXPECT_THROW(store.copySection(store, "Top", section), config::Exception) << section;
    }
    std::vector<std::string> names;
    store.getSectionNames(names, true);
    EXPECT_TRUE(names.empty());  // nothing made on the way
    EXPECT_FALSE(store.isDirty());
    // Looking such a path up is no error: it finds nothing.
    EXPECT_EQ(store.findSection("line\nbreak"), nullptr);

    // Names that hold what a key may not come back as they were.
    const char* const kept[] = {"a=b", "#hash", ";semi", "[bracket", "a]b", "%41", "a\rb", "mid dle"};
    // In a header these characters are plain text. "[S/a]b]" ends at its last bracket, and "%41"
    // is not turned into a letter.
    for (const char* section : kept) store.setVal(std::string("S/") + section, "k", section);
    store.save(true);
    IniFileStore back;
    back.load(path);
    for (const char* section : kept) EXPECT_EQ(back.getVal(std::string("S/") + section, "k", false, ""), section);
}

TEST(IniFileStore, WrittenFilesUseCrLfAndHoldNoSignatureCommentsOrBlankLines) {
    TempDir dir;
    // A file from elsewhere: signature, comments, blank lines, LF and CR LF mixed.
    const std::string path =
        dir.write("in.ini", "\xEF\xBB\xBF; comment\r\n\r\n[B]\r\nk=v\r\n[A]\nx=1\n\n[A/Sub]\r\n[Empty]\r\n");
    IniFileStore store;
    store.load(path);
    EXPECT_EQ(store.getVal("B", "k", false, ""), "v");  // no CR left in the value
    store.save(true);
    // Sections are written in name order, so A comes before B although the file had them the other
    // way round. A subsection follows its parent under its full path.
    EXPECT_EQ(readFile(path), "[A]\r\nx=1\r\n[A/Sub]\r\n[B]\r\nk=v\r\n[Empty]\r\n");
    IniFileStore back;
    back.load(path);
    EXPECT_NE(back.findSection("Empty"), nullptr);  // empty sections survive
    EXPECT_EQ(contentOf(back), contentOf(store));
}

TEST(IniFileStore, BlockDataSectionsKeepTheirLinesVerbatim) {
    TempDir dir;
    // The list of block section names ends with a null pointer.
    const char* blocks[] = {"Description", "Item Block", nullptr};
    const std::string path = dir.write("m.mm",
                                       "[Module]\nname=m\n"
                                       "[Description]\n"
                                       "  indented line\n"
                                       "\n"
                                       "# not a comment here\n"
                                       "key=not a key\n"
                                       "[not a header\n"
                                       "[Item Block]\n"
                                       "<b>%1</b>\n"
                                       "[Other]\n"
                                       "k=v\n");
    IniFileStore store(blocks);
    store.load(path);
    // In a block only a complete header line ends the text, so "[not a header", without its
    // closing bracket, is kept. Blank lines and lines that look like comments or keys are kept
    // too.
    EXPECT_EQ(store.findSection("Description")->getBlockData(),
              "  indented line\n\n# not a comment here\nkey=not a key\n");
    EXPECT_FALSE(store.hasKey("Description", "key"));
    // Block section names are matched without regard to case.
    EXPECT_EQ(store.findSection("item block")->getBlockData(), "<b>%1</b>\n");
    EXPECT_EQ(store.getVal("Other", "k", false, ""), "v");

    store.save(true);
    // Block lines get CR LF on disk, yet in memory they end with a plain line feed, so a loaded
    // block compares equal to the saved one.
    EXPECT_EQ(readFile(path),
              "[Description]\r\n  indented line\r\n\r\n# not a comment here\r\nkey=not a key\r\n"
              "[Item Block]\r\n<b>%1</b>\r\n[Module]\r\nname=m\r\n[Other]\r\nk=v\r\n");
    IniFileStore back(blocks);
    back.load(path);
    EXPECT_EQ(contentOf(back), contentOf(store));
}

TEST(IniFileStore, PathErrorsAndSavingWithoutAPath) {
    TempDir dir;
    IniFileStore store;
    store.setVal("S", "k", "v");
    store.save(false);  // no path: nothing written, still dirty
    EXPECT_TRUE(store.isDirty());
    EXPECT_EQ(messageOf([&] { store.setFilePath(""); }), "No INI file was configured.");
    EXPECT_EQ(messageOf([&] { std::ostringstream out; store.verifySections(out); }), "No INI file was configured.");
    const std::string missingFolder = dir.file("no/such/folder/x.ini");
    // Saving doesn't create missing folders. The failed call leaves the store dirty, but it has
    // taken over the new path, as getDescription shows.
    EXPECT_EQ(messageOf([&] { store.saveAs(missingFolder, false); }), "Can't open INI file: " + missingFolder);
    EXPECT_TRUE(store.isDirty());
    EXPECT_EQ(store.getDescription(), missingFolder);

    // From a memory stream a store has no path and is never written.
    IniFileStore fromMemory;
    std::istringstream in("[S]\nk=1\n");
    fromMemory.load(in);
    fromMemory.setVal("S", "k", "2");
    // Even a forced save does nothing without a path, and it throws no error. The store stays
    // dirty because its change was not written.
    fromMemory.save(true);
    EXPECT_EQ(fromMemory.getInt("S", "k", 0), 2);
    EXPECT_TRUE(fromMemory.isDirty());
}

TEST(IniFileStore, SavingReplacesTheFileWholeAndKeepsModeAndLinks) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    IniFileStore store;
    store.setVal("S", "k", "1");
    store.saveAs(path, false);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // settings may hold passwords
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"config.ini"}));  // no temporary file left

    ::chmod(path.c_str(), 0640);
    store.setVal("S", "k", "2");
    store.save(false);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // An existing file's mode has to be carried over to the saved one. Without that, the file
    // would be back at the 0600 given to new files.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Saving through a link updates the file it points to; the link stays.
    const std::string link = dir.file("link.ini");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    IniFileStore viaLink;
    viaLink.load(link);
    viaLink.setVal("S", "k", "3");
    // Replacing the name itself would turn the link into a separate file and leave the real one
    // out of date, so the link has to be followed first.
    viaLink.save(false);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(path), "[S]\r\nk=3\r\n");
}

TEST(IniFileStore, SavingAnotherAccountsFileKeepsItsOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other accounts";
    TempDir dir;
    const std::string path = dir.write("config.ini", "[S]\r\nk=old\r\n");
    // Owner and group get different numbers, so that mixing them up would be noticed.
    ASSERT_EQ(::chown(path.c_str(), 4711, 4712), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    IniFileStore store;
    store.load(path);
    store.setVal("S", "k", "new");
    store.save(true);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4711u);
    EXPECT_EQ(st.st_gid, 4712u);
    // The mask 07777 also covers the set-id and sticky bits, so none of those may be added or
    // lost.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), "[S]\r\nk=new\r\n");
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"config.ini"}));
}

TEST(IniFileStore, AnAccountThatCannotHandOverTheFileRewritesItInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other accounts";
    struct Case {
        mode_t mode;
        bool saved;
    } cases[] = {
        {0666, true},   // may write the file: rewritten in place, owner kept
        {0644, false},  // may not: the save fails and the file stays as it was
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Anyone may create files in this folder, so a failed save comes from the rights on the
        // file itself and not from those on the folder.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        const std::string path = dir.write("config.ini", "[S]\r\nk=old\r\n");
        ASSERT_EQ(::chown(path.c_str(), 4711, 4711), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // Giving up root can't be undone, so the switch happens in a child process while the
        // parent stays root and checks the result. The child drops its group first, because after
        // setuid it would no longer be allowed to.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Another account, which may write in the folder but may not
            // give files to the file's owner.
            if (::setgid(4720) != 0 || ::setuid(4720) != 0) ::_exit(3);
            // The child reports through its exit code: 0 for saved, 1 for a refused save. The 3
            // used above for a failed account switch matches neither expected value and so fails
            // the test.
            int code = 0;
            try {
                IniFileStore store;
                store.load(path);
                store.setVal("S", "k", "new");
                store.save(true);
            } catch (const config::Exception&) {
                code = 1;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.saved ? 0 : 1) << c.mode;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4711u) << c.mode;
        // In both cases owner and mode stay as they were; just the text differs between a save
        // that worked and one that was refused.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.mode;
        EXPECT_EQ(readFile(path), c.saved ? "[S]\r\nk=new\r\n" : "[S]\r\nk=old\r\n") << c.mode;
        EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"config.ini"})) << c.mode;
    }
}
TEST(IniFileStore, AFileThatCannotBeReadIsNeverWrittenOver) {
    TempDir dir;
    // Larger than any settings file may be: refused as unreadable. Sparse,
    // so the test costs no disk space.
    const std::string huge = dir.file("huge.ini");
    {
        std::ofstream(huge) << "[S]\nk=v\n";
    }
    // One byte over the limit is enough to be refused.
    std::filesystem::resize_file(huge, IniFileStore::kMaxFileSize + 1);
    const std::string folder = dir.file("folder.ini");
    std::filesystem::create_directory(folder);

    for (const std::string& path : {huge, folder}) {
        IniFileStore store;
        store.load(path);
        EXPECT_TRUE(store.isUnreadable()) << path;
        // The big file does begin with a valid [S] section, but nothing of it is taken over.
        EXPECT_EQ(store.findSection("S"), nullptr);
        store.setVal("S", "k", "defaults");
        // A forced save is refused too. Otherwise the defaults set above would replace settings
        // that merely could not be read.
        EXPECT_EQ(messageOf([&] { store.save(true); }), "Can't read INI file: " + path);
        EXPECT_TRUE(store.isDirty());
        // Another path is fine.
        store.saveAs(dir.file("elsewhere.ini"), false);
        EXPECT_EQ(readFile(dir.file("elsewhere.ini")), "[S]\r\nk=defaults\r\n");
    }
    EXPECT_EQ(std::filesystem::file_size(huge), IniFileStore::kMaxFileSize + 1);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    IniFileStore missing;  // a missing file is simply empty, and may be written
    missing.load(dir.file("new.ini"));
    EXPECT_FALSE(missing.isUnreadable());
    missing.setVal("S", "k", "v");
    missing.save(false);
    EXPECT_EQ(readFile(dir.file("new.ini")), "[S]\r\nk=v\r\n");
}

TEST(IniFileStore, BadInputLoadsWithoutHarmAndSavesStably) {
    TempDir dir;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::string valid =
        "[A]\r\nname=value with %25 and %0A\r\n[A/B]\r\nx=1\r\n[C]\r\nlong=" + std::string(500, 'z') + "\r\n";
    struct Case {
        std::string what;
        std::string bytes;
    };
    std::vector<Case> cases;
    // The cuts fall in awkward places. 1 leaves "[", 9 ends after "name" with no equals sign, 30
    // ends right after the percent sign of "%0A", and the last one drops the final line feed but
    // keeps its CR.
    for (size_t cut : {size_t(1), size_t(3), size_t(9), size_t(20), size_t(30), valid.size() - 1})
        cases.push_back({std::string("truncated at ") + std::to_string(cut), valid.substr(0, cut)});
    std::string binary(4096, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    cases.push_back({"binary", binary});
    cases.push_back({"latin-1", "[Caf\xE9]\nna\xEFve=\xE0 la carte\n"});
    cases.push_back({"lone CR", "[S]\rk=v\r"});
    cases.push_back({"only a signature", "\xEF\xBB\xBF"});
    for (const Case& c : cases) {
        const std::string path = dir.write("bad.ini", c.bytes);
        IniFileStore store;
        store.load(path);
        // Odd content is still readable; being unreadable is kept for files that can't be taken in
        // at all.
        EXPECT_FALSE(store.isUnreadable()) << c.what;
        // What was read is written back and reads the same again: nothing
        // grows or shifts from one save to the next.
        store.save(true);
        const std::string first = readFile(path);
        IniFileStore again;
        again.load(path);
        EXPECT_EQ(contentOf(again), contentOf(store)) << c.what;
        again.save(true);
        // The second save must give the same bytes as the first. An escape added or a blank lost
        // on each pass would show up here.
        EXPECT_EQ(readFile(path), first) << c.what;
    }
    IniFileStore latin;
    latin.load(dir.write("latin.ini", "[Caf\xE9]\nna\xEFve=\xE0 la carte\n"));
    // Letters match without regard to case, while the byte 0xEF has to be equal. Nothing is
    // converted to UTF-8.
    EXPECT_EQ(latin.getVal("Caf\xE9", "NA\xEFVE", false, ""), "\xE0 la carte");  // bytes as they are
}

TEST(IniFileStore, Utf16FilesAreReadAsText) {
    TempDir dir;
    const std::u16string text = u"[Sect\u00e9]\r\nkey=\u20ac 5\r\n";
    // Both byte orders start with their own mark, and the loop appends each unit low byte first
    // for one and high byte first for the other. The euro sign 0x20AC becomes AC 20 and 20 AC.
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char16_t u : text) {
        le += static_cast<char>(u & 0xFF);
        le += static_cast<char>(u >> 8);
        be += static_cast<char>(u >> 8);
        be += static_cast<char>(u & 0xFF);
    }
    for (const std::string& bytes : {le, be}) {
        IniFileStore store;
        store.load(dir.write("u16.ini", bytes));
        // Either file arrives as UTF-8, where the euro sign is the three bytes E2 82 AC.
        EXPECT_EQ(store.getVal("Sect\xC3\xA9", "key", false, ""), "\xE2\x82\xAC 5");
    }
}

TEST(IniFileStore, AutoVerifyReadsTheFileBackWithItsOwnReader) {
    TempDir dir;
    // Static, so that the handler can reach it without a capture. It outlives the test body, hence
    // the clear when the test is run again in the same process.
    static std::vector<std::string> reports;
    reports.clear();
    IniFileStore::setVerifyReportHandler([](const std::string& path, const std::string& report) {
        reports.push_back(path + "|" + report);
    });
    IniFileStore::setAutoVerify(true);

    const std::string path = dir.file("v.ini");
    IniFileStore store;
    // Quotes, a line break and blanks at the ends would look changed to a reader with other rules.
    // Reading back with the store's own rules must report no difference.
    store.setVal("A", "quoted", "\"q\"");
    store.setVal("A", "lines", "one\ntwo");
    store.setVal("A/Sub", "k", "  padded  ");
    store.setVal("B", "k", "v");
    store.saveAs(path, false);
    store.load(path);
    // The message is evaluated only when the check fails, so front is not called on an empty list.
    EXPECT_TRUE(reports.empty()) << reports.front();

    // Changed behind the store's back.
    {
        std::ofstream out(path, std::ios::binary);
        out << "[A]\r\nquoted=\"q\"\r\nlines=other\r\nextra=1\r\n;comment=1\r\n[A/Sub]\r\n[Z]\r\n";
    }
    std::ostringstream report;
    store.verifySections(report);
    // "Expected" is the store's value and "got" the file's. Key "quoted" matches and is not
    // mentioned, and ";comment=1" is a comment, so it doesn't count as an extra key.
    EXPECT_EQ(report.str(),
              "[A]\n"
              "- Key value mismatch: lines (got \"other\", expected \"one\ntwo\")\n"
              "- Found extra key in INI file: extra\n"
              "[A/Sub]\n"
              "- Can't find key in INI file: k\n"
              "Can't find section in INI file: [B]\n"
              "Found extra section in INI file: [Z]\n");
    store.autoVerify();
    ASSERT_EQ(reports.size(), 1u);
    // The handler gets the path and the same text that verifySections writes.
    EXPECT_EQ(reports[0], path + "|" + report.str());

    IniFileStore::setAutoVerify(false);
    IniFileStore::setVerifyReportHandler(nullptr);
}

// A kill at any moment of a save leaves the old file or the new one, whole.
TEST(IniFileStore, KillDuringSaveLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    auto fill = [](IniFileStore& store, const std::string& mark) {
        // 200 sections of 20 keys make 4000 values of 41 characters, so a save takes long enough
        // for a kill to land in the middle of it.
        for (int s = 0; s < 200; ++s)
            for (int k = 0; k < 20; ++k)
                store.setVal(std::string("Section ") + std::to_string(s), std::string("key") + std::to_string(k), mark + std::string(40, 'x'));
        store.setVal("End", "mark", mark);
    };
    IniFileStore a, b;
    fill(a, "A");
    fill(b, "B");
    a.saveAs(path, true);
    // The two complete texts are the only contents allowed after a kill, so a mixed or shortened
    // file matches neither.
    const std::string textA = readFile(path);
    b.saveAs(dir.file("b.ini"), true);
    const std::string textB = readFile(dir.file("b.ini"));

    std::mt19937 random(99);
    // Each round lets the child run for 2000 to 21999 microseconds, so the kill meets different
    // steps of a save.
    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves the two stores in turn without end, starting with b. The child leaves this
            // loop only by being killed.
            for (int i = 0;; ++i) (i % 2 ? a : b).saveAs(path, true);
        }
        ::usleep(2000 + random() % 20000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string text = readFile(path);
        EXPECT_TRUE(text == textA || text == textB) << "round " << round << ": " << text.size() << " bytes";
    }
}

TEST(IniFileStore, ABatchPutsItsFilesInPlaceTogetherAtItsCommit) {
    TempDir dir;
    std::vector<std::unique_ptr<IniFileStore>> stores;
    for (int n = 0; n < 5; ++n) {
        auto store = std::make_unique<IniFileStore>();
        store->setVal("S", "k", "old");
        store->saveAs(dir.file("s" + std::to_string(n) + ".ini"), true);
        stores.push_back(std::move(store));
    }
    {
        // While this object exists it is the current batch, and saves hand their finished files to
        // it instead of putting them in place.
        config::IniFileSaveBatch batch;
        EXPECT_EQ(config::IniFileSaveBatch::current(), &batch);
        for (auto& store : stores) {
            store->setVal("S", "k", "new");
            store->save(true);
            // The store already counts as saved, although its file is not yet in place. A commit
            // that fails has to make it dirty again.
            EXPECT_FALSE(store->isDirty());
        }
        EXPECT_EQ(batch.size(), 5u);
        // Until the commit the old files stay in place, beside the new ones.
        EXPECT_EQ(readFile(dir.file("s0.ini")), "[S]\r\nk=old\r\n");
        // Five old files and five new ones waiting beside them.
        EXPECT_EQ(filesIn(dir.path()).size(), 10u);
        // Commit returns the stores whose files could not be put in place, so an empty list means
        // success.
        EXPECT_TRUE(batch.commit().empty());
        EXPECT_EQ(batch.size(), 0u);
    }
    EXPECT_EQ(config::IniFileSaveBatch::current(), nullptr);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(readFile(dir.file("s" + std::to_string(n) + ".ini")), "[S]\r\nk=new\r\n");
    EXPECT_EQ(filesIn(dir.path()).size(), 5u);  // no new file left beside them

    // One file (flushed on its own) and a batch left without a commit.
    {
        // No commit is called here, so the batch's destructor has to put the waiting file in place
        // at the end of the block.
        config::IniFileSaveBatch batch;
        stores[0]->setVal("S", "k", "last");
        stores[0]->save(true);
    }
    EXPECT_EQ(readFile(dir.file("s0.ini")), "[S]\r\nk=last\r\n");
    EXPECT_EQ(filesIn(dir.path()).size(), 5u);
}

TEST(IniFileStore, ABatchKeepsTheLatestSaveOfEachStore) {
    struct Case {
        const char* name;
        std::function<void(IniFileStore&, TempDir&)> meanwhile;  // between the batched save and the commit
        const char* atOldPath;   // the file's text after the commit
        bool failed;             // returned by the commit, dirty again
    };
    // A later save replaces the waiting one, even from another thread. After a change of path the
    // waiting file no longer fits the store, so it is dropped and the old path keeps "k=0". With
    // the folder gone there is no file to compare, hence the null text.
    const std::vector<Case> cases = {
        {"saved again in the batch",
         [](IniFileStore& s, TempDir&) {
             s.setVal("S", "k", "2");
             s.save(true);
         },
         "[S]\r\nk=2\r\n", false},
        {"saved again on another thread",
         [](IniFileStore& s, TempDir&) {
             // Joined at once, so this save has finished before the commit starts.
             std::thread([&] {
                 s.setVal("S", "k", "3");
                 s.save(true);
             }).join();
         },
         "[S]\r\nk=3\r\n", false},
        {"given another path", [](IniFileStore& s, TempDir& d) { s.setFilePath(tools::FilePath(d.file("moved.ini"))); },
         "[S]\r\nk=0\r\n", true},
        {"its folder gone", [](IniFileStore&, TempDir& d) { std::filesystem::remove_all(d.file("sub")); }, nullptr,
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        const std::string path = dir.file("sub/s.ini");
        // The second store shows that a failure of the first doesn't keep the rest of the batch
        // from being written.
        IniFileStore store, other;
        store.setVal("S", "k", "0");
        store.saveAs(path, true);
        other.saveAs(dir.file("other.ini"), true);
        std::vector<config::Store*> failed;
        {
            config::IniFileSaveBatch batch;
            store.setVal("S", "k", "1");
            store.save(true);
            other.setVal("S", "k", "1");
            other.save(true);
            c.meanwhile(store, dir);
            failed = batch.commit();
        }
        EXPECT_EQ(failed, c.failed ? std::vector<config::Store*>{&store} : std::vector<config::Store*>{}) << c.name;
        // A failed store is dirty again, so its changes are not lost and a later save can write
        // them.
        EXPECT_EQ(store.isDirty(), c.failed) << c.name;
        if (c.atOldPath) {
            EXPECT_EQ(readFile(path), c.atOldPath) << c.name;
            // The waiting file must be gone even when the commit did not use it.
            EXPECT_EQ(filesIn(dir.file("sub")).size(), 1u) << c.name;  // nothing left beside it
        }
        EXPECT_EQ(readFile(dir.file("other.ini")), "[S]\r\nk=1\r\n") << c.name;
    }
}

TEST(IniFileStore, AStoreDestroyedInABatchIsWrittenFirst) {
    TempDir dir;
    {
        config::IniFileSaveBatch outer;
        // Batches can be nested, and the inner one takes the save, as its size of 1 shows.
        config::IniFileSaveBatch batch;
        // Declared last, so it is destroyed before both batches. Its waiting file has to be
        // written at that point, since the batch must not refer to a store that no longer exists.
        IniFileStore store;
        store.setVal("S", "k", "v");
        store.saveAs(dir.file("gone.ini"), true);
        EXPECT_EQ(batch.size(), 1u);
    }
    EXPECT_EQ(readFile(dir.file("gone.ini")), "[S]\r\nk=v\r\n");
    EXPECT_EQ(filesIn(dir.path()).size(), 1u);
}

// A store of another account's file: only a plain text file is read, and
// nothing is written through a link, whether the link was there at the load
// or put in the file's place since.
TEST(IniFileStore, APlainFileOnlyStoreReadsAndWritesNothingElse) {
    testing_support::TempDir dir;
    const std::string target = dir.write("elsewhere.txt", "[Secret]\nKey=kept\n");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        bool readable;
    } cases[] = {
        {"plain", [](const std::string& path) { std::ofstream(path) << "[Config]\nA=1\n"; }, true},
        {"UTF-16",
         [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string("\xFF\xFE[\0C\0]\0", 8); },
         true},
        {"link", [&](const std::string& path) { std::filesystem::create_symlink(target, path); }, false},
        {"bytes",
         [](const std::string& path) {
             // The length is given because the text holds a zero byte, at which a plain C string
             // would end. In a file without a UTF-16 mark that byte makes the content unreadable
             // for this store.
             std::ofstream(path, std::ios::binary) << std::string("[Config]\nA=\0\x01\x02\n", 14);
         },
         false},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".channel");
        c.make(path);
        // is_regular_file follows links, so for the link case this is the target's text. The
        // folder has no text to keep.
        const std::string before = std::filesystem::is_regular_file(path) ? testing_support::readFile(path) : "";
        config::IniFileStore store;
        store.setPlainFileOnly(true);
        store.load(tools::FilePath(path));
        EXPECT_EQ(store.isUnreadable(), !c.readable);
        store.setInt("Settings", "ForceUpdate", 0);
        if (c.readable) {
            EXPECT_NO_THROW(store.save(true));
            // The search is for single-byte text, so it also shows that a UTF-16 file is no longer
            // UTF-16 once it has been saved.
            EXPECT_NE(testing_support::readFile(path).find("ForceUpdate=0"), std::string::npos);
        } else {
            EXPECT_THROW(store.save(true), config::Exception);
            if (std::filesystem::is_regular_file(path)) {
                EXPECT_EQ(testing_support::readFile(path), before);
            }
        }
        // Checked in each case, though it matters most for the link, through which neither load
        // nor save may reach this file.
        EXPECT_EQ(testing_support::readFile(target), "[Secret]\nKey=kept\n");
    }
    // A link put in the file's place after the load is not written through.
    const std::string swapped = dir.write("swapped.channel", "[Config]\nA=1\n");
    config::IniFileStore store;
    store.setPlainFileOnly(true);
    // The load sees an ordinary file and succeeds, so a check made only at load time would miss
    // the link put there afterwards. Save has to look at the path again.
    store.load(tools::FilePath(swapped));
    std::filesystem::remove(swapped);
    std::filesystem::create_symlink(target, swapped);
    store.setInt("Settings", "ForceUpdate", 0);
    EXPECT_THROW(store.save(true), config::Exception);
    // The link is neither followed nor replaced by a new file.
    EXPECT_TRUE(std::filesystem::is_symlink(swapped));
    EXPECT_EQ(testing_support::readFile(target), "[Secret]\nKey=kept\n");
}
