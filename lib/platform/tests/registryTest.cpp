/*
 * Exercises a store of typed values under backslash-separated keys that lives in one text file.
 * Tests write through a Registry object and look at the result by two routes, the raw text of the
 * file and lookups that parse it, so a mistake shared by writer and reader still shows. Lookups
 * ignore case, outcomes are reported as error codes, and a file that cannot be parsed or opened
 * must come out of a refused write unchanged. Each test has its own temporary folder; the last one
 * also changes process-wide state and puts it back.
 */
#include "platform/registry.h"

#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

using namespace platform;

namespace {

constexpr const char* kKey = "Software\\Rivno\\Rivno\\lang";

// Returns the raw bytes of a value, including a string's terminating zero. Any error gives
// "<missing>" and leaves type as the caller set it.
std::string valueText(const Registry& r, const char* key, const char* name, uint32_t* type = nullptr) {
    RegistryValue v;
    if (r.queryValue(key, name, v) != kErrorSuccess) return "<missing>";
    if (type) *type = v.type;
    return v.data;
}

}  // namespace

TEST(Registry, ValuesKeepTheirTypesThroughTheFile) {
    testing_support::TempDir dir;
    const std::string path = dir.file("rivno/registry.ini");
    {
        Registry r(path);
        ASSERT_EQ(r.setString(kKey, "Dremix", "eng"), kErrorSuccess);
        ASSERT_EQ(r.setDword(kKey, "ShowIstringAlerts", 1), kErrorSuccess);
        const unsigned char blob[] = {0x00, 0xff, 0x10};
        ASSERT_EQ(r.setValue(kKey, "Blob", kRegBinary, blob, 3), kErrorSuccess);
        // Edge blanks, a backslash, a line break, an equals sign and a semicolon could each be
        // taken for file syntax, so this text survives only if the writer escapes what the reader
        // would treat specially.
        ASSERT_EQ(r.setString("Software\\Other", "Text", " a\\b\r\nc=d; "), kErrorSuccess);
        ASSERT_EQ(r.setString("Software\\Other", "=odd [name]", "x"), kErrorSuccess);
        ASSERT_EQ(r.setString("Software\\Other", "", "default"), kErrorSuccess);
    }
    const std::string text = testing_support::readFile(path);
    EXPECT_NE(text.find("[Software\\Rivno\\Rivno\\lang]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Dremix=sz:eng\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ShowIstringAlerts=dword:1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Blob=binary:00ff10\n"), std::string::npos) << text;

    Registry r(path);  // a new object reads everything back from the file
    uint32_t type = 0;
    // The length is spelled out because the stored string counts its terminating zero: three
    // letters make 4 bytes. Without it std::string would stop at the zero and the comparison would
    // fail.
    EXPECT_EQ(valueText(r, kKey, "dremix", &type), std::string("eng\0", 4));
    EXPECT_EQ(type, kRegSz);
    // A dword comes back as four bytes, lowest first, so 1 reads as 01 00 00 00. Key and name are
    // given in another case than they were written.
    EXPECT_EQ(valueText(r, "software\\rivno\\RIVNO\\Lang", "SHOWISTRINGALERTS", &type), std::string("\1\0\0\0", 4));
    EXPECT_EQ(type, kRegDword);
    EXPECT_EQ(valueText(r, kKey, "Blob", &type), std::string("\0\xff\x10", 3));
    EXPECT_EQ(type, kRegBinary);
    EXPECT_EQ(valueText(r, "Software\\Other", "Text"), std::string(" a\\b\r\nc=d; \0", 12));
    EXPECT_EQ(valueText(r, "Software\\Other", "=odd [name]"), std::string("x\0", 2));
    EXPECT_EQ(valueText(r, "Software\\Other", ""), std::string("default\0", 8));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the settings file is private to the user";
}

TEST(Registry, QueryFollowsTheSystemCallsResults) {
    testing_support::TempDir dir;
    Registry r(dir.file("registry.ini"));
    EXPECT_EQ(r.openKey(kKey), kErrorFileNotFound) << "no file: no key";
    ASSERT_EQ(r.setString(kKey, "Dremix", "deu"), kErrorSuccess);
    EXPECT_EQ(r.openKey(kKey), kErrorSuccess);
    EXPECT_EQ(r.openKey("Software\\Rivno"), kErrorSuccess) << "keys above a key exist";
    EXPECT_EQ(r.openKey("\\Software\\\\Rivno\\"), kErrorSuccess) << "doubled and outer backslashes are ignored";
    EXPECT_EQ(r.openKey("Software\\Riv"), kErrorFileNotFound);
    EXPECT_EQ(r.openKey(""), kErrorInvalidParameter);

    char buf[4];
    uint32_t size = sizeof buf, type = 0;
    EXPECT_EQ(r.queryValue(kKey, "Dremix", &type, buf, &size), kErrorSuccess);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buf, 4), std::string("deu\0", 4));
    // One byte short of the 4 that "deu" and its zero need: the call fails but still reports the
    // full size, so a caller can grow its buffer and ask again.
    size = 3;
    EXPECT_EQ(r.queryValue(kKey, "Dremix", &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 4u) << "the size needed";
    size = 0;
    // Without a buffer the same call is a pure size query and succeeds, although the size passed
    // in is 0.
    EXPECT_EQ(r.queryValue(kKey, "Dremix", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(r.queryValue(kKey, "Missing", &type, buf, &size), kErrorFileNotFound);
    EXPECT_EQ(r.queryValue("Software\\None", "Dremix", &type, buf, &size), kErrorFileNotFound);
}

TEST(Registry, ChangesAndDeletions) {
    testing_support::TempDir dir;
    Registry r(dir.file("registry.ini"));
    ASSERT_EQ(r.setString(kKey, "Dremix", "eng"), kErrorSuccess);
    ASSERT_EQ(r.setString(kKey, "DREMIX", "fra"), kErrorSuccess) << "the same value in another case";
    std::vector<std::string> names;
    ASSERT_EQ(r.valueNames(kKey, names), kErrorSuccess);
    // Both writes hit one value, and the name takes the spelling of the latest write.
    EXPECT_EQ(names, std::vector<std::string>{"DREMIX"});
    EXPECT_EQ(valueText(r, kKey, "Dremix"), std::string("fra\0", 4));

    // A dword must be exactly four bytes long; two are refused.
    EXPECT_EQ(r.setValue(kKey, "Bad", kRegDword, "ab", 2), kErrorInvalidParameter);
    EXPECT_EQ(r.setValue(kKey, "Bad", 7, "ab", 2), kErrorInvalidParameter) << "multi-strings are not kept";

    EXPECT_EQ(r.deleteValue(kKey, "dremix"), kErrorSuccess);
    EXPECT_EQ(r.deleteValue(kKey, "dremix"), kErrorFileNotFound);
    EXPECT_EQ(r.openKey(kKey), kErrorSuccess) << "the key stays without values";

    ASSERT_EQ(r.createKey("Software\\Rivno\\Rivno\\lang\\sub"), kErrorSuccess);
    EXPECT_EQ(r.deleteKey("Software\\Rivno\\Rivno"), kErrorSuccess);
    EXPECT_EQ(r.openKey(kKey), kErrorFileNotFound) << "keys below go with the key";
    // This key was never created by itself, only as part of a longer path, yet it outlives the
    // deletion of everything below it.
    EXPECT_EQ(r.openKey("Software\\Rivno"), kErrorSuccess);
    EXPECT_EQ(r.deleteKey("Software\\Rivno\\Rivno"), kErrorFileNotFound);
}

TEST(Registry, HandWrittenFilesAreReadAndLinesOfOthersKept) {
    testing_support::TempDir dir;
    const std::string path = dir.write("registry.ini",
                                       "; my notes\r\n"
                                       "[ Software\\Rivno\\Rivno\\lang ]\r\n"
                                       "  Dremix = sz:deu  \r\n"
                                       "ShowIstringAlerts=dword:0x10\r\n"
                                       "Strange=qword:5\r\n"
                                       "no equals sign\r\n"
                                       "Path=sz:C:\\Program Files\\x\r\n");
    Registry r(path);
    EXPECT_EQ(valueText(r, kKey, "Dremix"), std::string("deu\0", 4));
    // The reader takes hexadecimal as well: 0x10 is 16, which lands in the lowest byte. The writer
    // itself uses decimal, as in dword:1.
    EXPECT_EQ(valueText(r, kKey, "ShowIstringAlerts"), std::string("\x10\0\0\0", 4));
    EXPECT_EQ(valueText(r, kKey, "Strange"), "<missing>") << "a type we do not keep is no value";
    EXPECT_EQ(valueText(r, kKey, "Path"), std::string("C:\\Program Files\\x\0", 19))
        << "a backslash that starts no escape stays";
    ASSERT_EQ(r.setString(kKey, "Dremix", "fra"), kErrorSuccess);
    const std::string text = testing_support::readFile(path);
    EXPECT_NE(text.find("; my notes"), std::string::npos);
    EXPECT_NE(text.find("Strange=qword:5"), std::string::npos) << "lines we do not understand survive a write";
    EXPECT_NE(text.find("no equals sign"), std::string::npos);
    EXPECT_EQ(valueText(r, kKey, "Dremix"), std::string("fra\0", 4));
}

TEST(Registry, AFileThatCannotBeReadIsNeverReplaced) {
    testing_support::TempDir dir;
    // The explicit length of 28 (18 bytes of valid lines, 3 zeros, 7 of garbage) keeps the text
    // from ending at the first zero.
    const std::string corrupt(std::string("[Software]\nA=sz:1\n\0\0\0garbage", 28));
    const std::string path = dir.write("registry.ini", corrupt);
    Registry r(path);
    // The section asked for stands intact before the zeros, but one bad part condemns the whole
    // file. Otherwise the next write would save only what was understood and lose the rest.
    EXPECT_EQ(r.openKey("Software"), kErrorBadDb);
    EXPECT_EQ(r.setString("Software", "A", "2"), kErrorBadDb);
    EXPECT_EQ(testing_support::readFile(path), corrupt);

    if (::geteuid() != 0) {  // root reads everything
        const std::string locked = dir.write("locked.ini", "[Software]\nA=sz:1\n");
        ::chmod(locked.c_str(), 0);
        Registry l(locked);
        EXPECT_EQ(l.openKey("Software"), kErrorAccessDenied);
        EXPECT_EQ(l.setString("Software", "A", "2"), kErrorAccessDenied);
        ::chmod(locked.c_str(), 0600);
        EXPECT_EQ(testing_support::readFile(locked), "[Software]\nA=sz:1\n");
    }
}

TEST(Registry, CurrentUsersFileFollowsXdgConfigHomeUnlessOverridden) {
    testing_support::TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv; old itself serves later only
    // to tell a set variable from an unset one.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(Registry::currentUserFile(), dir.path() + "/rivno/registry.ini");
    Registry::setCurrentUserFile(dir.file("other.ini"));
    EXPECT_EQ(Registry::currentUser().filePath(), dir.file("other.ini"));
    Registry::setCurrentUserFile("");
    EXPECT_EQ(Registry::currentUserFile(), dir.path() + "/rivno/registry.ini");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}
