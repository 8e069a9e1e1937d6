/*
 * Tests how links, mails, files and folders are handed to the desktop's own tools. FakeDesktop
 * points PATH at a temporary folder, and tool() puts a script there under a tool's name; the code
 * under test runs it, and argsOf() reads back what it received. Exit codes chosen by the test
 * drive the error messages and the fallbacks from one tool to the next. The last two tests need no
 * tools and check MIME types and the special folders. Settings that are global to the process are
 * put back by the tests that change them.
 */
#include "win32tools/shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "misc/runtimeError.h"
#include "testing/tempDir.h"
#include "tools/fileTests.h"

// The desktop tools are replaced by small scripts in a folder that is the
// whole PATH, each writing its arguments (one per line) to "<tool>.args"
// and ending with the exit code the test gives it.

namespace {

using win32tools::UrlOrigin;

// Remembers a variable's value on construction and puts it back on destruction. A variable that
// was not set is removed again, which is not the same as setting it to an empty text.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {  // NOLINT(concurrency-mt-unsafe)
            old_ = value;
            had_ = true;
        }
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }

private:
    // Only the pointer is kept and the destructor uses it, so the name must outlive the object.
    // The tests pass string literals.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class FakeDesktop : public ::testing::Test {
protected:
    // The body runs after the members are set up, so the old PATH is already saved when it is
    // replaced here.
    FakeDesktop() { path_.set(dir_.path()); }

    // A tool that records its arguments, prints output and exits with code.
    void tool(const std::string& name, int code, const std::string& output = "") {
        // Arguments are appended, so several runs add up in one file until it is deleted. The
        // output stands between single quotes in the script and so must not contain one. The shell
        // is named by its full path because PATH no longer leads to it.
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                   dir_.file(name + ".args") + "'\nprintf '%s' '" + output + "'\nexit " +
                                   std::to_string(code) + "\n";
        const std::string file = dir_.write(name, script);
        ::chmod(file.c_str(), 0755);
    }
    // The arguments of every run of the tool, one per line; empty when it
    // never ran.
    std::string argsOf(const std::string& name) const { return testing_support::readFile(dir_.file(name + ".args")); }

    static std::string errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const RuntimeError& e) {
            return e.what();
        }
        return "(no error)";
    }

    // The order of these two members matters: the folder is created first and destroyed last, so
    // PATH is restored before the folder it names disappears.
    testing_support::TempDir dir_;
    ScopedEnv path_{"PATH"};
};

// An empty "passed" marks a link that must be refused. The origin decides which schemes are
// allowed: a file link is opened for the user but not for a document. In "100%zz" the "%" is not
// followed by two hex digits, so it becomes "%25", while "%20" is left as it is.
TEST_F(FakeDesktop, BrowserGetsCheckedAndEncodedLinks) {
    struct Case {
        std::string url;
        bool asIs;
        UrlOrigin origin;
        std::string passed;  // what xdg-open receives, or "" when refused
        std::string error;
    };
    const std::vector<Case> cases = {
        // Blanks and stray "%" are encoded; existing escapes and "#" stay.
        {"http://example.com/a b#frag%20x", false, UrlOrigin::document, "http://example.com/a%20b#frag%20x", ""},
        {"HTTPS://x/100%zz", false, UrlOrigin::document, "HTTPS://x/100%25zz", ""},
        {"http://x/a b", true, UrlOrigin::document, "http://x/a b", ""},
        {"file:///etc/hosts", false, UrlOrigin::user, "file:///etc/hosts", ""},
        {"mailto:a@b", false, UrlOrigin::user, "mailto:a@b", ""},
        // Links of a document may only be web links.
        {"file:///etc/hosts", false, UrlOrigin::document, "",
         "Can't open file:///etc/hosts in a browser: links of this kind are not opened from here."},
        {"javascript:alert(1)", false, UrlOrigin::user, "",
         "Can't open javascript:alert(1) in a browser: links of this kind are not opened from here."},
        // Nothing that could be read as an option or that hides bytes.
        {"--help", false, UrlOrigin::user, "", "Can't open --help in a browser: it is not a valid link."},
        {"-http://x", false, UrlOrigin::user, "", "Can't open -http://x in a browser: it is not a valid link."},
        {"http://x/\x01y", false, UrlOrigin::document, "",
         "Can't open http://x/\x01y in a browser: it is not a valid link."},
        {"", false, UrlOrigin::document, "", "Can't open  in a browser: it is not a valid link."},
    };
    tool("xdg-open", 0);
    for (const Case& c : cases) {
        ::unlink(dir_.file("xdg-open.args").c_str());
        // The recorded arguments were deleted just before, since they would otherwise add up from
        // case to case.
        const std::string error = errorOf([&] { win32tools::openUrlInBrowser(c.url, c.asIs, c.origin); });
        if (c.passed.empty()) {
            EXPECT_EQ(error, c.error) << c.url;
            // A refusal must come before the tool is started, not merely be reported after it.
            EXPECT_EQ(argsOf("xdg-open"), "") << c.url;
        } else {
            EXPECT_EQ(error, "(no error)") << c.url;
            EXPECT_EQ(argsOf("xdg-open"), c.passed + "\n") << c.url;
        }
    }
}

TEST_F(FakeDesktop, BrowserFailuresAreReported) {
    // The switch is global to the process. It is turned back below, or later calls would be
    // refused as well.
    win32tools::setExternalBrowserDisabled(true);
    tool("xdg-open", 0);
    EXPECT_EQ(errorOf([] { win32tools::openUrlInBrowser("http://x/", false); }),
              "Opening an external browser has been disabled.\n\nhttp://x/");
    // The tool exists and would succeed, so an empty record shows that the switch alone stopped
    // the call.
    EXPECT_EQ(argsOf("xdg-open"), "");
    win32tools::setExternalBrowserDisabled(false);

    tool("xdg-open", 4);
    // The message shows the link as the caller gave it, with the blank, not the encoded form
    // passed to the tool.
    EXPECT_EQ(errorOf([] { win32tools::openUrlInBrowser("http://x/a b", false); }),
              "Can't open a browser: rc=4\n\nhttp://x/a b");

    ::unlink(dir_.file("xdg-open").c_str());
    const std::string missing = errorOf([] { win32tools::openUrlInBrowser("http://x/", false); });
    // With the script deleted, nothing in PATH can be started and the code is -1. The reason after
    // the colon comes from below, so only the start of the message is compared; rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(missing.rfind("Can't open a browser: rc=-1 (xdg-open: ", 0), 0u) << missing;
}

TEST_F(FakeDesktop, MailtoLinksAreEncodedAsRfc6068Asks) {
    struct Case {
        std::string to, subject, body, url;
    };
    // Each part is encoded byte by byte. In the address "@", "." and "," stay, but "+" becomes
    // "%2B". In the body a line break becomes "%0A", an escape already there is kept, and the lone
    // "%" after 100 becomes "%25". The two bytes of the accented letter give "%C3%9C".
    const Case cases[] = {
        {"", "", "", "mailto:?subject=&body="},
        // "?" and "=" in the address cannot add header fields.
        {"a@b?bcc=x", "Hi & bye", "line1\nline2%0Aline3 100%",
         "mailto:a@b%3Fbcc%3Dx?subject=Hi%20%26%20bye&body=line1%0Aline2%0Aline3%20100%25"},
        {"a@b.c,d+e@f.g", "\xC3\x9Cn#", "a=b+c", "mailto:a@b.c,d%2Be@f.g?subject=%C3%9Cn%23&body=a%3Db%2Bc"},
    };
    for (const Case& c : cases) EXPECT_EQ(win32tools::buildMailtoUrl(c.to, c.subject, c.body), c.url);
}

TEST_F(FakeDesktop, MailProgramIsStartedAndItsFailureReported) {
    tool("xdg-email", 0);
    win32tools::openMailClient("a@b", "s", "");
    // Subject and body appear in the link even when empty. The line break at the end is added by
    // the recording script.
    EXPECT_EQ(argsOf("xdg-email"), "mailto:a@b?subject=s&body=\n");

    tool("xdg-email", 3);
    EXPECT_EQ(errorOf([] { win32tools::openMailClient("a@b", "s", "b"); }), "Can't start your email program: rc=3");

    // Without xdg-email the link goes to xdg-open.
    ::unlink(dir_.file("xdg-email").c_str());
    tool("xdg-open", 0);
    win32tools::openMailClient("", "", "x");
    // The fallback gets the very link that xdg-email would have received.
    EXPECT_EQ(argsOf("xdg-open"), "mailto:?subject=&body=x\n");
}

TEST_F(FakeDesktop, FilesAndFoldersArePassedAsAbsolutePaths) {
    tool("xdg-open", 0);
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    // A relative path that looks like an option. Putting the current folder in front makes the
    // argument start with "/", so the tool can't take it for a switch.
    win32tools::openFile(tools::Path("-rf"));
    win32tools::openFile(tools::Path(dir_.path() + "/"));
    // Both runs are in the record, in order. The slash at the end of a folder's path is kept.
    EXPECT_EQ(argsOf("xdg-open"), std::string(buffer) + "/-rf\n" + dir_.path() + "/\n");

    tool("xdg-open", 2);
    EXPECT_EQ(errorOf([] { win32tools::openFile(tools::Path("/nowhere")); }), "Can't open the file manager: rc=2");
    // An empty path is refused with -1 before any tool runs; the script in place would have given
    // 2.
    EXPECT_EQ(errorOf([] { win32tools::openFile(tools::Path()); }),
              "Can't open the file manager: rc=-1 (no path given)");
}

TEST_F(FakeDesktop, ShowInExplorerAsksTheFileManagerElseOpensTheFolder) {
    tool("gdbus", 0);
    tool("xdg-open", 0);
    // The blank and the apostrophe must both be encoded. The address is passed inside a quoted
    // list, where a bare apostrophe would end the text too early.
    const std::string file = dir_.path() + "/a b'c.txt";
    win32tools::showInExplorer(tools::Path(file));
    const std::string args = argsOf("gdbus");
    // Only this part of the gdbus call is checked; its other arguments are left open.
    EXPECT_NE(args.find("org.freedesktop.FileManager1.ShowItems\n['file://" + dir_.path() + "/a%20b%27c.txt']\n"),
              std::string::npos)
        << args;
    EXPECT_EQ(argsOf("xdg-open"), "");

    tool("gdbus", 1);
    win32tools::showInExplorer(tools::Path(file));
    // When the file manager can't be asked, the folder that holds the file is opened, not the file
    // itself.
    EXPECT_EQ(argsOf("xdg-open"), dir_.path() + "/\n");
}

TEST_F(FakeDesktop, ShellOpenUsesTheEditorOfTheTextClass) {
    const std::string file = dir_.write("notes.log", "x");
    // The tool's answer ends with a line break. It has to be cut off before the name is passed on,
    // or the record of gtk-launch would show a blank line between its two arguments.
    tool("xdg-mime", 0, "org.example.Editor.desktop\n");
    tool("gtk-launch", 0);
    tool("xdg-open", 0);
    win32tools::shellOpen(tools::Path(file));
    EXPECT_EQ(argsOf("xdg-mime"), "query\ndefault\ntext/plain\n");
    EXPECT_EQ(argsOf("gtk-launch"), "org.example.Editor.desktop\n" + file + "\n");
    EXPECT_EQ(argsOf("xdg-open"), "");

    // Another class; no editor registered: the file's own program.
    win32tools::setTextEditorClass(".xml");
    // An empty answer means that no editor is registered. The file then goes to xdg-open and
    // gtk-launch is left out.
    tool("xdg-mime", 0, "");
    win32tools::shellOpen(tools::Path(file));
    // Put back at once, because the setting is global and the MimeTypes test expects ".txt".
    win32tools::setTextEditorClass(".txt");
    // Two queries of three arguments each: the first from the run above, the second for the new
    // class.
    EXPECT_EQ(argsOf("xdg-mime"), "query\ndefault\ntext/plain\nquery\ndefault\napplication/xml\n");
    EXPECT_EQ(argsOf("xdg-open"), file + "\n");

    tool("xdg-open", 4);
    EXPECT_EQ(errorOf([&] { win32tools::shellOpen(tools::Path(file)); }), "Can't open file: xdg-open: rc=4");
}

// Extensions are matched in any case, and an unknown one counts as plain text. A class that
// already is a MIME type is returned unchanged.
TEST(FileClass, MimeTypes) {
    struct Case {
        const char* fileClass;
        const char* mimeType;
    };
    const Case cases[] = {
        {".txt", "text/plain"}, {".XML", "application/xml"}, {".weird", "text/plain"}, {"text/x-log", "text/x-log"}};
    for (const Case& c : cases) EXPECT_EQ(win32tools::mimeTypeOfFileClass(c.fileClass), c.mimeType);
    EXPECT_EQ(win32tools::textEditorClass(), ".txt");
}

TEST(SpecialFolders, FreedesktopLayout) {
    testing_support::TempDir dir;
    // All three variables are replaced, so the result does not depend on the account that runs the
    // test. They are restored before the temporary folder is removed.
    ScopedEnv home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    home.set(dir.path());
    config.set(dir.path() + "/conf");
    data.set(dir.path() + "/data");
    // Sets only the documents folder; "$HOME" in it must be replaced by the value set above.
    // Writing the file also creates "conf", which the first case needs.
    dir.write("conf/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");

    struct Case {
        int32_t csidl;
        int32_t hresult;
        std::string folder;
    };
    // A folder that exists gives Ok and a missing one gives False, though its path is still
    // returned. The order counts: "data" is missing in the second case and is created by the flag
    // in the third. Music has no entry in the file, so it falls back to the home folder.
    const Case cases[] = {
        {win32tools::kCsidlAppData, win32tools::kHresultOk, dir.path() + "/conf/"},
        {win32tools::kCsidlLocalAppData, win32tools::kHresultFalse, dir.path() + "/data/"},
        {win32tools::kCsidlLocalAppData | win32tools::kCsidlFlagCreate, win32tools::kHresultOk, dir.path() + "/data/"},
        {win32tools::kCsidlPersonal, win32tools::kHresultFalse, dir.path() + "/Docs/"},
        {win32tools::kCsidlMyMusic, win32tools::kHresultOk, dir.path() + "/"},
        // An unknown folder leaves the output alone, and is still true.
        {0x3F, win32tools::kHresultInvalidArg, "unchanged/"},
    };
    for (const Case& c : cases) {
        // A start value that no case expects, so a result that was never assigned is noticed.
        int32_t hresult = 12345;
        tools::DirPath folder("unchanged/");
        EXPECT_TRUE(win32tools::getSpecialFolderPath(hresult, c.csidl, folder));
        EXPECT_EQ(hresult, c.hresult) << c.csidl;
        EXPECT_EQ(folder.str(), c.folder) << c.csidl;
    }
    EXPECT_TRUE(tools::dirExists(tools::Path(dir.path() + "/data")));
}

}  // namespace
