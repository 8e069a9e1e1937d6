/*
 * Pins down the text rules of Path and its two kinds, FilePath and DirPath: splitting, composing,
 * comparing, converting and editing in place, and then the operations that ask the file system.
 * Most tests run a table of cases, and where a row needs an expression rather than a text it holds
 * a function that the loop calls. Such functions hand a FilePath or DirPath back as a plain Path,
 * so what is compared is the text that kind produced. Paths are bytes with '/' as the only
 * separator, and a NUL inside is kept.
 */
#include "tools/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tempDir.h"
#include "tools/fileTests.h"

namespace {

using tools::DirPath;
using tools::FilePath;
using tools::Path;

// The size has to be given because a string built from a plain C text stops at the first NUL. It
// counts inner NULs but not the closing one, so "a\0b" has size 3.
std::string withNul(const char* text, std::size_t size) { return std::string(text, size); }

// 9306 bytes, beyond what Linux accepts for a name or a path. Operations on the text alone must
// carry it whole, and those that ask the disk must report failure.
const std::string kHuge = "/" + std::string(9000, 'a') + "/" + std::string(300, 'b') + ".txt";

// ---- splitting ----

TEST(PathSplit, SplitsIntoFolderNameAndExtension) {
    // The folder runs up to and including the last slash, the extension starts at the last dot
    // after it, and the name is what lies between. So ".profile" is all extension, and ".." splits
    // into "." and ".".
    struct Case {
        std::string text, dir, fname, ext;
    };
    const std::vector<Case> cases = {
        {"", "", "", ""},
        {"/data/feed.xml", "/data/", "feed", ".xml"},
        {"archive.tar.gz", "", "archive.tar", ".gz"},
        {"name.", "", "name", "."},
        {".profile", "", "", ".profile"},
        {"dir.old/readme", "dir.old/", "readme", ""},
        {"/", "/", "", ""},
        {"/a/b/", "/a/b/", "", ""},
        // No network names: '//' is the root and the rest is ordinary.
        {"//", "//", "", ""},
        {"//x", "//", "x", ""},
        {"//srv/share", "//srv/", "share", ""},
        {"//srv/share/a/b.txt", "//srv/share/a/", "b", ".txt"},
        // No drive letters, and a backslash belongs to the name.
        {"C:", "", "C:", ""},
        {"C:notes.txt", "", "C:notes", ".txt"},
        {"a/b\\c", "a/", "b\\c", ""},
        {"a\\b.txt", "", "a\\b", ".txt"},
        {"x/..", "x/", ".", "."},
        {withNul("a\0b/c\0.d", 8), withNul("a\0b/", 4), withNul("c\0", 2), ".d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Path p(c.text);
        // No text gives a drive, not even "C:" or "//srv/share".
        EXPECT_EQ(p.drive(), "");
        EXPECT_EQ(p.dir(), c.dir);
        EXPECT_EQ(p.fname(), c.fname);
        EXPECT_EQ(p.ext(), c.ext);
        EXPECT_EQ(p.fileName(), c.fname + c.ext);
        // The parts always compose back into the text they came from.
        EXPECT_EQ(tools::makePath(p.drive(), p.dir(), p.fname(), p.ext()), c.text);
    }
}

// ---- composing ----

TEST(PathCompose, JoinsPartsAddingOnlyMissingSeparatorAndDot) {
    // Null and empty parts mean the same. A slash is added only after a folder that is not empty
    // and lacks one, and a dot only before an extension that is not empty and lacks one, so "..gz"
    // is taken as it is.
    struct Case {
        const char *drive, *dir, *fname, *ext;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "/a/", "b", ".txt", "/a/b.txt"},
        {nullptr, "/a", "b", "txt", "/a/b.txt"},
        {nullptr, nullptr, nullptr, nullptr, ""},
        {"", "", "", "", ""},
        {nullptr, "dir", nullptr, nullptr, "dir/"},
        {nullptr, nullptr, "x", "..gz", "x..gz"},
        {nullptr, nullptr, nullptr, "gz", ".gz"},
        {nullptr, "/", "f", nullptr, "/f"},
        {nullptr, "a\\", "b", nullptr, "a\\/b"},
        // A drive is taken as it is, so text from elsewhere survives.
        {"C:", "", "x", "txt", "C:x.txt"},
        {"//srv/share", "/a/", "b", ".txt", "//srv/share/a/b.txt"},
    };
    // A std::string must not be built from a null pointer, so null parts become "" for the
    // overload that takes strings.
    auto orEmpty = [](const char* s) { return std::string(s ? s : ""); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tools::makePath(c.drive, c.dir, c.fname, c.ext), c.expected);
        EXPECT_EQ(tools::makePath(orEmpty(c.drive), orEmpty(c.dir), orEmpty(c.fname),
                                  orEmpty(c.ext)),
                  c.expected);
        EXPECT_EQ(Path(c.drive, c.dir, c.fname, c.ext).str(), c.expected);
        // A FilePath made from parts keeps the composed text, even "dir/" with its slash. Slashes
        // are stripped only when it is made from a Path of another kind.
        EXPECT_EQ(FilePath(c.drive, c.dir, c.fname, c.ext).str(), c.expected);
    }
}

TEST(PathCompose, KeepsNulBytesOfStringParts) {
    const std::string name = withNul("a\0b", 3);
    // The expected text has 8 bytes: "/d/", then 'a', NUL, 'b', and ".x".
    EXPECT_EQ(tools::makePath(std::string(), "/d", name, "x"), withNul("/d/a\0b.x", 8));
}

// ---- comparing ----

TEST(PathCompare, ComparesBytesCaseSensitively) {
    // A text that is the start of another sorts before it, so "/a" comes before "/a/". 0xC3 is 195
    // and sorts after 'z', which is 122; as a signed char it would be negative and sort first.
    struct Case {
        std::string a, b;
        int expected;
    };
    const std::vector<Case> cases = {
        {"", "", 0},
        {"", "a", -1},
        {"/a/b", "/a/b", 0},
        {"/a", "/a/", -1},
        {"/a/b", "/a/c", -1},
        {"/Data/x", "/data/x", -1},
        {"/data/X", "/data/x", -1},
        // Backslash is an ordinary byte, not a second separator.
        {"a\\b", "a/b", 1},
        // Bytes compare unsigned, so UTF-8 sorts after ASCII.
        {"\xC3\xA9", "z", 1},
        {withNul("a\0b", 3), "a", 1},
        {withNul("a\0b", 3), withNul("a\0c", 3), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        const Path a(c.a), b(c.b);
        EXPECT_EQ(tools::comparePaths(a, b), c.expected);
        // Swapping the sides must give the exact negative, so the result has to be -1, 0 or 1 and
        // not just any number with the right sign.
        EXPECT_EQ(tools::comparePaths(b, a), -c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a != b, c.expected != 0);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(b < a, c.expected > 0);
    }
}

TEST(PathCompare, SetsKeepNamesThatDifferOnlyInCase) {
    const std::set<Path> names = {Path("feed.channel"), Path("Feed.channel"),
                                  FilePath("feed.channel"), DirPath("feed.channel")};
    // The kind is not compared, so the Path and the FilePath "feed.channel" count as one. The
    // DirPath differs because its text ends in a slash.
    EXPECT_EQ(names.size(), 3u);
}

// ---- kinds: construction and assignment ----

TEST(PathKinds, FileAndDirPathsFixTrailingSlashes) {
    // A FilePath keeps text, parts and other FilePaths as given, but drops all trailing slashes of
    // a Path or DirPath, which turns "/" into "". A DirPath adds a missing slash unless the text
    // is empty, since "" would otherwise become the root. Given a Path and a name, FilePath uses
    // the folder part of the Path: "/out" is a file in "/", hence "/x.txt".
    struct Case {
        const char* what;
        std::function<Path()> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"file, nothing", [] { return FilePath(); }, ""},
        {"file, text", [] { return FilePath(std::string("/a/")); }, "/a/"},
        {"file, C text", [] { return FilePath("/a/"); }, "/a/"},
        {"file, copy", [] { return FilePath(FilePath("/a/")); }, "/a/"},
        {"file, path", [] { return FilePath(Path("/a/")); }, "/a"},
        {"file, path many", [] { return FilePath(Path("/a///")); }, "/a"},
        {"file, dir path", [] { return FilePath(DirPath("/a")); }, "/a"},
        {"file, root", [] { return FilePath(Path("/")); }, ""},
        {"file, parts", [] { return FilePath("", "/a/", "b", "txt"); }, "/a/b.txt"},
        {"file, in folder", [] { return FilePath(DirPath("/out"), "x.txt"); }, "/out/x.txt"},
        {"file, beside file", [] { return FilePath(Path("/out/old.txt"), "x.txt"); },
         "/out/x.txt"},
        {"file, folder lacks slash", [] { return FilePath(Path("/out"), "x.txt"); }, "/x.txt"},
        {"dir, nothing", [] { return DirPath(); }, ""},
        {"dir, empty text", [] { return DirPath(std::string()); }, ""},
        {"dir, null text", [] { return DirPath(static_cast<const char*>(nullptr)); }, ""},
        {"dir, text", [] { return DirPath(std::string("/a")); }, "/a/"},
        {"dir, text with slash", [] { return DirPath("/a/"); }, "/a/"},
        {"dir, copy", [] { return DirPath(DirPath("/a")); }, "/a/"},
        {"dir, path", [] { return DirPath(Path("/a")); }, "/a/"},
        {"dir, file path", [] { return DirPath(FilePath("/a")); }, "/a/"},
        {"dir, parts", [] { return DirPath("", "/a/", "b", ""); }, "/a/b/"},
        {"dir, null parts", [] { return DirPath(nullptr, nullptr, nullptr, nullptr); }, ""},
        {"dir, backslash", [] { return DirPath("a\\"); }, "a\\/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.make().str(), c.expected);
    }
}

// Each target starts as "x", so the result can only come from the assignment. In the two "self"
// rows source and target are the same object, and an assignment that cleared the target first
// would lose the text.
TEST(PathKinds, AssignmentFollowsTheKindOfTheTarget) {
    struct Case {
        const char* what;
        std::function<Path()> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"file = file", [] { FilePath f("x"); f = FilePath("/a/"); return f; }, "/a/"},
        {"file = path", [] { FilePath f("x"); f = Path("/a//"); return f; }, "/a"},
        {"file = dir", [] { FilePath f("x"); f = DirPath("/a"); return f; }, "/a"},
        {"file = text", [] { FilePath f("x"); f = std::string("/a/"); return f; }, "/a/"},
        {"file = C text", [] { FilePath f("x"); f = "/a/"; return f; }, "/a/"},
        {"dir = dir", [] { DirPath d("x"); d = DirPath("/a"); return d; }, "/a/"},
        {"dir = path", [] { DirPath d("x"); d = Path("/a"); return d; }, "/a/"},
        {"dir = file", [] { DirPath d("x"); d = FilePath("/a"); return d; }, "/a/"},
        {"dir = text", [] { DirPath d("x"); d = std::string("/a"); return d; }, "/a/"},
        {"dir = empty", [] { DirPath d("x"); d = ""; return d; }, ""},
        {"path = self", [] { Path p("/a/"); Path& same = p; p = same; return p; }, "/a/"},
        {"file = self as path",
         [] { FilePath f(std::string("/a/")); const Path& same = f; f = same; return f; }, "/a"},
        {"move", [] { Path p("/a/b"); p.fname(); Path q(std::move(p)); return q; }, "/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.make().str(), c.expected);
    }
}

// ---- parts and derived paths ----

TEST(PathDerived, NamesFoldersAndFlags) {
    // For text ending in slashes fileName is empty, while fileNameOnly falls back to the last
    // folder and still drops its extension: "/a/b.d//" gives "b". The root has no such name and
    // gives "".
    struct Case {
        std::string text, fileName, fileNameOnly, dirPath;
        bool absolute, trailingSlash;
    };
    const std::vector<Case> cases = {
        {"/a/b.txt", "b.txt", "b", "/a/", true, false},
        {"/a/b/", "", "b", "/a/b/", true, true},
        {"/a/b.d//", "", "b", "/a/b.d//", true, true},
        {"rel/x", "x", "x", "rel/", false, false},
        {"report.tar.gz", "report.tar.gz", "report.tar", "", false, false},
        {"", "", "", "", false, false},
        {"/", "", "", "/", true, true},
        {"//srv/share", "share", "share", "//srv/", true, false},
        // Looks like a drive elsewhere; here just a relative name.
        {"C:notes", "C:notes", "C:notes", "", false, false},
        {"\\a\\b", "\\a\\b", "\\a\\b", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Path p(c.text);
        EXPECT_EQ(p.fileName(), c.fileName);
        EXPECT_EQ(p.fileNameOnly(), c.fileNameOnly);
        EXPECT_EQ(p.dirPath().str(), c.dirPath);
        EXPECT_EQ(p.isAbsolute(), c.absolute);
        EXPECT_EQ(p.hasTrailingSlash(), c.trailingSlash);
        EXPECT_EQ(p.isEmpty(), c.text.empty());
    }
}

TEST(PathDerived, BuildsSiblingsAndChildren) {
    // withExtension replaces only the part from the last dot. fileInSameDir and subDir start from
    // the folder part, so on "/a/b.txt" they work in "/a/", while on "/a/b/" they work inside that
    // folder. Adding an empty folder to an empty path stays empty and must not become "/", the
    // root.
    struct Case {
        const char* what;
        std::function<Path()> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ext without dot", [] { return Path("/a/b.txt").withExtension("html"); }, "/a/b.html"},
        {"ext with dot", [] { return Path("/a/b.txt").withExtension(".html"); }, "/a/b.html"},
        {"ext dropped", [] { return Path("/a/b.txt").withExtension(""); }, "/a/b"},
        {"ext added", [] { return Path("/a/b").withExtension("gz"); }, "/a/b.gz"},
        {"ext of last only", [] { return Path("x.tar.gz").withExtension("bz2"); }, "x.tar.bz2"},
        {"sibling", [] { return Path("/a/b.txt").fileInSameDir("c.md"); }, "/a/c.md"},
        {"sibling, relative", [] { return Path("b.txt").fileInSameDir("c.md"); }, "c.md"},
        {"in folder", [] { return Path("/a/b/").fileInSameDir("c.md"); }, "/a/b/c.md"},
        {"sub of folder", [] { return DirPath("/a/b").subDir("c"); }, "/a/b/c/"},
        {"sub beside file", [] { return Path("/a/b.txt").subDir(std::string("c")); }, "/a/c/"},
        {"sub of nothing", [] { return Path().subDir("c"); }, "c/"},
        {"sub null", [] { return Path("/a/").subDir(static_cast<const char*>(nullptr)); }, "/a/"},
        {"sub empty of nothing", [] { return Path().subDir(""); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.make().str(), c.expected);
    }
}

// Only the base's text up to its last slash is used. "/data" therefore counts as a file in the
// root and gives "/sub/x.txt", while "/data/" gives "/data/sub/x.txt". A relative or empty base
// leaves the result relative, and an absolute text ignores the base.
TEST(PathDerived, MakeAbsoluteUsesTheFolderOfTheBase) {
    struct Case {
        std::string text, base, expected;
    };
    const std::vector<Case> cases = {
        {"sub/x.txt", "/data/", "/data/sub/x.txt"},
        {"sub/x.txt", "/data", "/sub/x.txt"},
        {"sub/x.txt", "/data/old.ini", "/data/sub/x.txt"},
        {"/abs/x", "/data/", "/abs/x"},
        {"x", "", "x"},
        {"x", "rel/", "rel/x"},
        {"", "/data/", "/data/"},
        {"C:notes", "/data/", "/data/C:notes"},
        {"a\\b", "/d/", "/d/a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " on " + c.base);
        EXPECT_EQ(Path(c.text).makeAbsolute(Path(c.base)).str(), c.expected);
    }
}

// One dot is taken off the wanted extension before comparing, so "..html" still has one too many.
// "" and "." both ask whether there is no extension. Only the last extension counts, and text
// ending in a slash has none.
TEST(PathDerived, HasExtensionIgnoresCaseAndOneLeadingDot) {
    struct Case {
        std::string text, ext;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"x.html", "html", true},
        {"x.html", ".HTML", true},
        {"x.html", ".html", true},
        {"/a/b.TXT", "txt", true},
        {"x.html", "htm", false},
        {"x.html", "..html", false},
        {"x", "", true},
        {"x", ".", true},
        {"x.txt", "", false},
        {"x.tar.gz", "gz", true},
        {"x.tar.gz", "tar.gz", false},
        {".profile", "profile", true},
        {"dir.old/readme", "old", false},
        {"/a/b.txt/", "txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " has " + c.ext);
        EXPECT_EQ(Path(c.text).hasExtension(c.ext), c.expected);
    }
}

// ---- in-place edits ----

TEST(PathEdit, TrailingSlashesAreAddedOnceAndRemovedAll) {
    // The flags tell whether the text changed. Nothing is added to an empty text, and removing
    // slashes empties the root, so the two edits do not undo each other for "/".
    struct Case {
        std::string text;
        bool added;
        std::string afterAdd;
        bool removed;
        std::string afterRemove;
    };
    const std::vector<Case> cases = {
        {"", false, "", false, ""},
        {"/a", true, "/a/", false, "/a"},
        {"/a/", false, "/a/", true, "/a"},
        {"/a///", false, "/a///", true, "/a"},
        {"/", false, "/", true, ""},
        {"//", false, "//", true, ""},
        {"a\\", true, "a\\/", false, "a\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Path adding(c.text);
        EXPECT_EQ(adding.addTrailingSlash(), c.added);
        EXPECT_EQ(adding.str(), c.afterAdd);
        // Starts from the original text again, not from the one that was just given a slash.
        Path removing(c.text);
        EXPECT_EQ(removing.removeTrailingSlashes(), c.removed);
        EXPECT_EQ(removing.str(), c.afterRemove);
    }
}

// A NUL is a valid replacement and keeps the length: "/a" becomes two bytes, NUL and 'a'.
TEST(PathEdit, ReplacesOnlySlashes) {
    struct Case {
        std::string text;
        char with;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/a/b\\c", '\\', "\\a\\b\\c"},
        {"//", '_', "__"},
        {"abc", '_', "abc"},
        {"", '_', ""},
        {"/a", '\0', withNul("\0a", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Path p(c.text);
        tools::replacePathSeparators(p, c.with);
        EXPECT_EQ(p.str(), c.expected);
    }
}

// The parts are derived from the text, so each way of changing the text has to bring them up to
// date, whether it edits, clears, assigns or moves.
TEST(PathEdit, PartsFollowTheTextAfterEveryChange) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(Path&)> edit;
        std::string dir, fname, ext;
    };
    // In the "move in" row a part of the source is read too, so both objects have been split
    // before the move.
    const std::vector<Case> cases = {
        {"add slash", "/a/b", [](Path& p) { p.addTrailingSlash(); }, "/a/b/", "", ""},
        {"remove slashes", "/a/b//", [](Path& p) { p.removeTrailingSlashes(); }, "/a/", "b", ""},
        {"replace", "/a/b.txt", [](Path& p) { tools::replacePathSeparators(p, '_'); }, "",
         "_a_b", ".txt"},
        {"clear", "/a/b.txt", [](Path& p) { p.clear(); }, "", "", ""},
        {"assign", "/a/b.txt", [](Path& p) { p = Path("c.d"); }, "", "c", ".d"},
        {"assign text", "/a/b.txt", [](Path& p) { p = "/e/"; }, "/e/", "", ""},
        {"move in", "/a/b.txt", [](Path& p) { Path q("/m/n.o"); q.ext(); p = std::move(q); },
         "/m/", "n", ".o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Path p(c.text);
        // Read a part first so that a stale split would show.
        (void)p.fname();
        c.edit(p);
        // Replacing the slashes leaves no folder at all, so "/a/b.txt" turns into the single name
        // "_a_b" with ".txt".
        EXPECT_EQ(p.dir(), c.dir);
        EXPECT_EQ(p.fname(), c.fname);
        EXPECT_EQ(p.ext(), c.ext);
    }
}

TEST(PathEdit, KindsKeepTheirFormAfterParts) {
    FilePath f("/a/b.txt");
    EXPECT_EQ(f.fname(), "b");
    // The DirPath holds "/c/d.md/". Assigning it to a FilePath strips the slash, which makes
    // "d.md" a file name again with its own extension.
    f = DirPath("/c/d.md");
    EXPECT_EQ(f.str(), "/c/d.md");
    EXPECT_EQ(f.fname(), "d");
    EXPECT_EQ(f.ext(), ".md");

    DirPath d("/x/y");
    EXPECT_EQ(d.fname(), "");
    d = Path("/x/z.w");
    // The target adds a slash, so "z.w" becomes part of the folder and neither a name nor an
    // extension is left.
    EXPECT_EQ(d.dir(), "/x/z.w/");
    EXPECT_EQ(d.fname(), "");
}

TEST(PathEdit, CopiesAreIndependent) {
    Path original("/a/b.txt");
    EXPECT_EQ(original.ext(), ".txt");
    Path copy(original);
    copy.addTrailingSlash();
    // With the slash added, "b.txt" is a folder in the copy, so its extension is gone while the
    // original keeps its own.
    EXPECT_EQ(copy.ext(), "");
    EXPECT_EQ(original.ext(), ".txt");
    EXPECT_EQ(original.str(), "/a/b.txt");

    Path assigned;
    assigned = original;
    // Changes the source after the assignment. Without slashes it has no folder left, while the
    // assigned path still reports "/a/".
    tools::replacePathSeparators(original, '|');
    EXPECT_EQ(assigned.dir(), "/a/");
    EXPECT_EQ(original.dir(), "");
}

// ---- text forms ----

TEST(PathText, StreamsInBraces) {
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {"/x", "{/x}"},
        {"", "{}"},
        {"a b/", "{a b/}"},
        {withNul("a\0b", 3), withNul("{a\0b}", 5)},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        out << Path(c.text) << '|' << DirPath(c.text);
        // A DirPath shows its own text, with the slash it added: "/x" gives "{/x}|{/x/}".
        EXPECT_EQ(out.str(), c.expected + "|" + "{" + DirPath(c.text).str() + "}");
    }
}

// Expects one wchar_t per character, even for U+1F600, which needs the 32-bit wchar_t of Linux.
TEST(PathText, WideDecodesUtf8AndReplacesBrokenBytes) {
    constexpr wchar_t R = 0xFFFD;
    struct Case {
        std::string text;
        std::wstring expected;
    };
    // A sequence that starts well but is cut short gives one replacement, and decoding goes on at
    // the byte that broke it. Where the second byte is not allowed after the first, each byte is
    // replaced alone: 0xE0 needs 0xA0 or more next, so E0 80 AF gives three. "\xFF" and "a" are
    // separate literals because 'a' would be read as another hex digit.
    const std::vector<Case> cases = {
        {"", L""},
        {"/tmp/a", L"/tmp/a"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
        {withNul("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"\x80", {R}},
        {"\xFF" "a", {R, L'a'}},
        {"\xC3", {R}},
        {"\xC3x", {R, L'x'}},
        {"\xE2\x82", {R}},
        {"\xE2\x82x", {R, L'x'}},
        {"\xC0\xAF", {R, R}},                  // overlong '/'
        {"\xE0\x80\xAF", {R, R, R}},           // overlong '/'
        {"\xED\xA0\x80", {R, R, R}},           // a surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}},    // above U+10FFFF
        {"\xF0\x9F\x98", {R}},                 // cut short
        {"\xF0\x9F\x98\xC3\xA9", {R, L'\u00E9'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Path(c.text).wide(), c.expected);
    }
}

// The fixed set is replaced in any case: backslash, slash, colon, star, question mark, quote,
// angle brackets, bar and NUL. The first argument names further characters, and null or "" adds
// none. Each becomes one underscore, so the length stays the same, and the bytes of UTF-8 letters
// are left alone.
TEST(PathText, SanitiseReplacesUnsafeAndExtraCharacters) {
    struct Case {
        const char* extra;
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {"#", "a/b:c#d?.txt", "a_b_c_d_.txt"},
        {nullptr, "\\/:*?\"<>|", "_________"},
        {nullptr, "a#b c.txt", "a#b c.txt"},
        {"", "\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        {nullptr, withNul("a\0b", 3), "a_b"},
        {" .", "a b.c", "a_b_c"},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A copy, because the function changes the text in place.
        std::string text = c.text;
        tools::sanitiseFileName(c.extra, text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(PathText, FindPathSeparatorFindsFirstSlashOnly) {
    struct Case {
        const char* text;
        int offset;  // -1: none
    };
    const std::vector<Case> cases = {
        {"a/b/c", 1}, {"/x", 0}, {"abc", -1}, {"", -1}, {"a\\b", -1}, {nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        const char* found = misc::findPathSeparator(c.text);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            // The result points into the text that was passed in, not into a copy.
            EXPECT_EQ(found, c.text + c.offset);
        }
    }
    // A writable array picks the overload that returns a writable pointer, through which the
    // caller can change the text.
    char text[] = "ab/cd";
    char* found = misc::findPathSeparator(text);
    ASSERT_EQ(found, text + 2);
    *found = '_';
    EXPECT_STREQ(text, "ab_cd");
}

// ---- the file system ----

TEST(PathFullPath, ResolvesDotsWithoutTouchingTheDisk) {
    // The working directory must not be the root, or the expected texts below would start with two
    // slashes.
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string text, expected;
    };
    // Dots are resolved in the text alone, so missing folders do not matter. A trailing slash
    // survives, but a final "." or ".." leaves none: "/a/b/.." gives "/a" and "/a/b/../" gives
    // "/a/". ".." cannot climb above the root, and several leading slashes become one. Empty text
    // stays empty and does not become the working directory.
    const std::vector<Case> cases = {
        {"/a/./b/../c", "/a/c"},
        {"/a//b", "/a/b"},
        {"/a/b/", "/a/b/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/b/.", "/a/b"},
        {"/", "/"},
        {"//", "/"},
        {"///", "/"},
        {"//srv/share/", "/srv/share/"},
        {"///a/../b", "/b"},
        {"/..", "/"},
        {"/no/such/thing.txt", "/no/such/thing.txt"},
        {"x/y", cwd + "/x/y"},
        {"x/", cwd + "/x/"},
        {"x/..", cwd},
        {".", cwd},
        {"a\\b", cwd + "/a\\b"},
        {"", ""},
        {kHuge, kHuge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(Path(c.text).fullPath().str(), c.expected);
    }
}

// Here the disk decides: what exists gives its full path, with a trailing slash kept, and the rest
// gives an empty path. In the row with a NUL, a name cut at that byte would wrongly find the
// existing file.
TEST(PathFullPath, ShortNameIsTheFullPathOfWhatExists) {
    testing_support::TempDir temp;
    const std::string file = temp.write("sub/f.txt", "x");
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {file, file},
        {temp.path() + "/sub/../sub/f.txt", file},
        {temp.path() + "/sub", temp.path() + "/sub"},
        {temp.path() + "/sub/", temp.path() + "/sub/"},
        {temp.path() + "/missing", ""},
        {file + std::string(1, '\0') + "x", ""},
        {"", ""},
        {kHuge, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(Path(c.text).shortPathName().str(), c.expected);
    }
}

// What exists is judged by what it is: "noext" is a file despite having no extension, and "dir.d"
// is a folder despite its dot. For a missing path the extension decides, so "report.html" counts
// as a file in "out" and "new" as a folder itself.
TEST(PathContainingFolder, AsksTheDiskThenTheName) {
    testing_support::TempDir temp;
    temp.write("dir/f.txt", "x");
    temp.write("dir/noext", "x");
    std::filesystem::create_directories(temp.file("dir.d"));
    const std::string t = temp.path();
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {t + "/dir/f.txt", t + "/dir/"},
        {t + "/dir/noext", t + "/dir/"},
        {t + "/dir", t + "/dir/"},
        {t + "/dir/", t + "/dir/"},
        {t + "/dir.d", t + "/dir.d/"},
        {t + "/out/report.html", t + "/out/"},
        {t + "/out/new", t + "/out/new/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Path(c.text).containingFolder().str(), c.expected);
    }
}

TEST(PathStreams, OpenWithTheGivenModeAndReportFailureInState) {
    testing_support::TempDir temp;
    const FilePath file(temp.file("out.txt"));

    auto out = tools::newOutputFileStream(file);
    ASSERT_TRUE(out && out->is_open());
    *out << "one";
    // Destroying the stream flushes and closes the file, so that the append below starts after
    // "one".
    out.reset();
    auto append = tools::newOutputFileStream(file, std::ios_base::app);
    ASSERT_TRUE(append->is_open());
    *append << "two";
    append.reset();
    EXPECT_EQ(testing_support::readFile(file.str()), "onetwo");

    auto in = tools::newInputFileStream(file, std::ios_base::binary);
    ASSERT_TRUE(in->is_open());
    // >> stops at white space, which is enough because the content is a single word.
    std::string text;
    *in >> text;
    EXPECT_EQ(text, "onetwo");

    struct Case {
        const char* what;
        std::string path;
    };
    const std::vector<Case> failing = {
        {"missing", temp.file("missing.txt")},
        {"empty", ""},
        {"nul inside", file.str() + std::string(1, '\0') + "x"},
        {"huge", temp.path() + kHuge},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        auto stream = tools::newInputFileStream(Path(c.path));
        // Even a failed open gives a stream object, so callers check its state and not the
        // pointer.
        ASSERT_TRUE(stream);
        EXPECT_FALSE(stream->is_open());
        EXPECT_TRUE(stream->fail());
    }

    // A NUL must not shorten the name into one that would be created.
    const std::string cut = temp.file("cut");
    auto bad = tools::newOutputFileStream(Path(cut + std::string(1, '\0') + ".txt"));
    EXPECT_TRUE(bad->fail());
    // Closes the stream before the disk is checked, so that nothing is still open or unwritten.
    bad.reset();
    EXPECT_FALSE(std::filesystem::exists(cut));

    // A folder cannot be opened for writing; this too must show in the stream's state.
    auto onFolder = tools::newOutputFileStream(DirPath(temp.path()));
    EXPECT_TRUE(onFolder->fail());
}

// ---- bad input ----

TEST(PathBadInput, EveryOperationCopesWithOddTexts) {
    // Mixes bare separators, dots, NULs, broken UTF-8 and very long texts, and runs all of them
    // through nearly the whole interface.
    const std::vector<std::string> texts = {
        "", "/", "//", "///", ".", "..", "...", "./", "../", "\\", "\\\\", ":", "a:",
        withNul("\0", 1), withNul("/a\0/b\0.c", 8), "\xFF\xFE/\xC0", kHuge, kHuge + "/",
        std::string(10000, '/'), std::string(10000, '.'),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        // Some calls below drop their result: they only have to return, without a crash or an
        // exception.
        const Path p(text);
        EXPECT_EQ(tools::makePath(p.drive(), p.dir(), p.fname(), p.ext()), text);
        // Each wide character uses up at least one byte, broken bytes included, so the wide form
        // cannot be longer.
        EXPECT_LE(p.wide().size(), text.size());
        EXPECT_EQ(tools::comparePaths(p, Path(text)), 0);

        // Made from a Path, so trailing slashes are stripped, even when that leaves nothing, as
        // with "///".
        const FilePath file(p);
        EXPECT_FALSE(file.hasTrailingSlash());
        const DirPath dir(p);
        // Empty text is the one case in which a DirPath has no slash.
        EXPECT_EQ(dir.hasTrailingSlash(), !text.empty());
        EXPECT_EQ(dir.fileName(), "");

        (void)p.fileName();
        (void)p.fileNameOnly();
        (void)p.dirPath();
        (void)p.withExtension("x");
        (void)p.fileInSameDir("x");
        (void)p.subDir("x");
        (void)p.containingFolder();
        (void)p.fullPath();
        (void)p.shortPathName();
        (void)p.makeAbsolute(Path("/base/"));
        (void)p.hasExtension("");
        (void)Path("rel").makeAbsolute(p);

        Path edited(text);
        edited.addTrailingSlash();
        // Removal takes the added slash and the earlier ones too, so none may be left at the end.
        edited.removeTrailingSlashes();
        EXPECT_FALSE(edited.hasTrailingSlash());
        tools::replacePathSeparators(edited, '\\');
        std::string name = text;
        tools::sanitiseFileName("#", name);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\0'), std::string::npos);
    }
}

}  // namespace
