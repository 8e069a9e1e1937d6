// Sync actions made from the schema tables, and the disable directives
// that hold some of them back.

#include "config/store.h"
#include "testing/profileTestSupport.h"
#include "sync/loadSyncData.h"
#include "sync/syncActions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using namespace syncdata;

// Runs the option file's actions from remote into local under directives.
struct OptionsSync {
    // Actions read remote and change local. Both start empty, so a key that a test does not set is
    // missing on that side.
    config::MemoryStore local{"local"}, remote{"remote"};
    LoadSyncData visitor{"1.0"};
    std::string directiveErrors;

    // Call this before run(), because run() hands the same visitor to execute(), and directives
    // parsed later would come too late to hold anything back. The error text is kept so a test can
    // compare it with "".
    void directives(const std::string& text) {
        std::istringstream in(text);
        std::ostringstream errors;
        visitor.parseDisableDirectives(in, errors);
        directiveErrors = errors.str();
    }
    // The actions go straight into the list owned by the SyncGlobalOptionsAction, so executing
    // that one action runs them all. Mind the argument order: the constructor takes local first,
    // buildConfigFileActions takes remote first.
    void run(const ConfigSectionSpec* table = globalOptionsSyncSpec) {
        SyncGlobalOptionsAction action(local, remote);
        buildConfigFileActions(remote, local, table, action.list());
        bool stop = false;
        // The log and the stop flag are dropped after the call, so a test sees the outcome only
        // through the values left in local.
        std::ostringstream log;
        action.execute(visitor, stop, log);
    }
    std::string localVal(const char* section, const char* key) { return local.getVal(section, key, false, "<none>"); }
};

TEST(SyncActions, CopiedKnownAndPreservedKeys) {
    OptionsSync s;
    s.remote.setVal("Global Options", "MdiTabsLocation", "remote");
    s.remote.setVal("Global Options", "MdiTabs", "remote");  // known, never copied
    s.local.setVal("Global Options", "MdiTabs", "local");
    // The two sides hold different values, so the check below can tell a preserved local value
    // from a copied one.
    s.remote.setVal("Global Options", "ProxyAuthPassword", "remote-secret");
    s.local.setVal("Global Options", "ProxyAuthPassword", "local-secret");
    s.local.setVal("Global Options", "MdiTabsStyle", "local");  // copied, but the remote lacks it: it stays
    // Each side has a folder the other lacks: replacing the section must both bring in Folder-1
    // and remove Folder-9. Merging would leave both.
    s.remote.setVal("Channel Folders", "Folder-1", "News");
    s.local.setVal("Channel Folders", "Folder-9", "Old");
    // Both names fit the USER: pattern, but only "USER: tool" exists on the remote side. It is
    // copied over, while "USER: mine" has no counterpart and is left alone.
    s.remote.setVal("USER: tool", "a", "1");
    s.local.setVal("USER: mine", "b", "2");
    s.local.setVal("AutoUpgrades", "x", "kept");
    // Set on both sides, so the final "kept" shows that the remote value did not arrive.
    s.remote.setVal("AutoUpgrades", "x", "remote");
    s.run();
    EXPECT_EQ(s.localVal("Global Options", "MdiTabsLocation"), "remote");
    EXPECT_EQ(s.localVal("Global Options", "ProxyAuthPassword"), "local-secret");
    EXPECT_EQ(s.localVal("Global Options", "MdiTabs"), "local");
    EXPECT_EQ(s.localVal("Global Options", "MdiTabsStyle"), "local");
    // A whole section is replaced; a pattern section keeps local-only ones.
    EXPECT_EQ(s.localVal("Channel Folders", "Folder-1"), "News");
    EXPECT_EQ(s.localVal("Channel Folders", "Folder-9"), "<none>");
    EXPECT_EQ(s.localVal("USER: tool", "a"), "1");
    EXPECT_EQ(s.localVal("USER: mine", "b"), "2");
    EXPECT_EQ(s.localVal("AutoUpgrades", "x"), "kept");
}

TEST(SyncActions, NumberedSectionsAreReplacedAsARunKeepingPreservedKeys) {
    OptionsSync s;
    for (int n = 1; n <= 3; ++n) {
        std::string section = "Channel Report Config " + std::to_string(n);
        s.local.setVal(section, "ReportName", "local" + std::to_string(n));
        s.local.setVal(section, "Ftp_AccountName", "user" + std::to_string(n));
        s.local.setVal(section, "Ftp_AccountPassword", "pw" + std::to_string(n));
        s.local.setVal(section, "OutputFilename", "out" + std::to_string(n));
        // The remote run ends at 2, so section 3 exists only in local and falls outside the new
        // run.
        if (n <= 2) s.remote.setVal(section, "ReportName", "remote" + std::to_string(n));
    }
    s.run();
    EXPECT_EQ(s.localVal("Channel Report Config 1", "ReportName"), "remote1");
    EXPECT_EQ(s.localVal("Channel Report Config 2", "ReportName"), "remote2");
    // The remote section 2 has no password, so "pw2" can only be the local value carried across
    // the replacement.
    EXPECT_EQ(s.localVal("Channel Report Config 2", "Ftp_AccountPassword"), "pw2");
    // Section 3 is stripped, not dropped whole: the account name survives as a preserved key,
    // while the report name and output file name go.
    EXPECT_EQ(s.localVal("Channel Report Config 3", "Ftp_AccountName"), "user3");
    EXPECT_EQ(s.localVal("Channel Report Config 3", "ReportName"), "<none>");
    EXPECT_EQ(s.localVal("Channel Report Config 3", "OutputFilename"), "<none>");
}

TEST(SyncActions, NumberedKeysAreReplacedAsARun) {
    OptionsSync s;
    for (int n = 1; n <= 3; ++n) s.local.setVal("Auto-discovery", "ExcludeUrl-" + std::to_string(n), "l");
    s.remote.setVal("Auto-discovery", "ExcludeUrl-1", "r1");
    // A run ends at the first missing number. With 1 and 3 present remotely, the run is just 1, so
    // this key is never copied, and local's own 2 and 3 are removed.
    s.remote.setVal("Auto-discovery", "ExcludeUrl-3", "after a gap");
    s.run();
    EXPECT_EQ(s.localVal("Auto-discovery", "ExcludeUrl-1"), "r1");
    EXPECT_EQ(s.localVal("Auto-discovery", "ExcludeUrl-2"), "<none>");
    EXPECT_EQ(s.localVal("Auto-discovery", "ExcludeUrl-3"), "<none>");
}

TEST(DisableDirectives, MatchWholeNamesWithoutRegardToCase) {
    // In the expected columns "local" means a directive held the copy back and "remote" means it
    // went through. In the fourth row the section pattern and the key alternatives match both
    // MdiTabs keys, so both stay local while the folder is still copied. The [Settings] row holds
    // nothing back, since section and key must both match.
    struct Case {
        const char* directive;
        const char* mdiTabs;       // local value of MdiTabsLocation afterwards
        const char* mdiTabsStyle;  // and of MdiTabsStyle
        const char* folder;        // Channel Folders / F
    } cases[] = {
        {"", "remote", "remote", "remote"},
        {"DisableCopyConfigFileKeyAction: [global options]:mditabslocation", "local", "remote", "remote"},
        {"DisableCopyConfigFileKeyAction: [Global Options]:MdiTabs.*", "local", "local", "remote"},
        {"disablecopyconfigfilekeyaction: [Global.*]:MdiTabsLocation|MdiTabsStyle", "local", "local", "remote"},
        {"DisableCopyConfigFileKeyAction: [Settings]:MdiTabs.*", "remote", "remote", "remote"},
        {"DisableCopyConfigFileSectionAction: [Channel Folders]", "remote", "remote", "local"},
        {"  # a comment\n// another\n' and another\n\nDisableCopyConfigFileSectionAction: [channel.*]", "remote",
         "remote", "local"},
    };
    for (const Case& c : cases) {
        // Fresh stores and a fresh visitor for each row, so neither copied values nor directives
        // carry over to the next one.
        OptionsSync s;
        for (auto* store : {&s.local, &s.remote}) {
            const char* v = store == &s.local ? "local" : "remote";
            store->setVal("Global Options", "MdiTabsLocation", v);
            store->setVal("Global Options", "MdiTabsStyle", v);
            store->setVal("Channel Folders", "F", v);
        }
        s.directives(c.directive);
        // This also covers the last row, where comment lines and a blank line must be skipped
        // without a message.
        EXPECT_EQ(s.directiveErrors, "") << c.directive;
        s.run();
        EXPECT_EQ(s.localVal("Global Options", "MdiTabsLocation"), c.mdiTabs) << c.directive;
        EXPECT_EQ(s.localVal("Global Options", "MdiTabsStyle"), c.mdiTabsStyle) << c.directive;
        EXPECT_EQ(s.localVal("Channel Folders", "F"), c.folder) << c.directive;
    }
}

TEST(DisableDirectives, FaultyLinesAreReportedAndDropped) {
    // A line without a colon is quoted whole, while an unknown name is reported without its
    // argument. Empty brackets count as a missing section, just like no brackets. A key name is
    // required by the key directive and refused by the section one.
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"DisableCopyConfigFileKeyAction", "Invalid disable sync action directive: DisableCopyConfigFileKeyAction"},
        {"DisableEverything: [x]", "Unknown disable sync action directive: DisableEverything"},
        {"DisableCopyConfigFileSectionAction: Global Options",
         "Invalid disable sync action directive: Missing section name."},
        {"DisableDeleteConfigFileSectionAction: []", "Invalid disable sync action directive: Missing section name."},
        {"DisableCopyConfigFileKeyAction: [Global Options]", "Invalid disable sync action directive: Missing key name."},
        {"DisableCopyConfigFileSectionAction: [Global Options]:MdiTabs",
         "Invalid disable sync action directive: Unexpected key name."},
    };
    for (const Case& c : cases) {
        LoadSyncData visitor("1.0");
        // A good line follows the faulty one, to show that parsing goes on after an error and that
        // only the bad line is lost.
        std::istringstream in(std::string(c.line) + "\nDisableSyncChannelAction: .*example.*\n");
        std::ostringstream errors;
        EXPECT_EQ(visitor.parseDisableDirectives(in, errors), 1) << c.line;
        EXPECT_EQ(errors.str(), std::string(c.error) + "\n") << c.line;
        // Must be an ASSERT, because the next line indexes the first element.
        ASSERT_EQ(visitor.directives().size(), 1u) << c.line;
        EXPECT_EQ(visitor.directives()[0]->dumpText(), "DisableSyncChannelAction <.*example.*>");
    }
}

TEST(DisableDirectives, ChannelDirectivesOnlyMatchTheirOwnKind) {
    LoadSyncData visitor("1.0");
    // The extra spaces around the pattern have to be trimmed and the capitals ignored, or the
    // lower-case address below would not match.
    std::istringstream in("DisableSyncChannelAction:  .*EXAMPLE.*  \n");
    std::ostringstream errors;
    visitor.parseDisableDirectives(in, errors);
    config::MemoryStore a, b;
    // The other two actions each differ from this one in a single respect: "other" in its address,
    // "create" in its kind. Nothing is executed; the visitor is only asked.
    SyncChannelAction sync("http://www.example.com/feed", a, b);
    SyncChannelAction other("http://other.org/feed", a, b);
    CreateChannelAction create("http://www.example.com/feed", a);
    EXPECT_TRUE(visitor.isActionDisabled(sync));
    EXPECT_FALSE(visitor.isActionDisabled(other));
    EXPECT_FALSE(visitor.isActionDisabled(create));
}

TEST(SyncActions, Dumps) {
    config::MemoryStore a("a"), b("b");
    // Lists of zero and one, since the dump must switch between "actions" and "action".
    ActionList empty, one;
    one.add(std::make_unique<DeleteConfigFileKeyAction>(a, "S", "K"));
    struct Case {
        // Owned strings, because the actions that produce the texts are temporaries and are gone
        // once the table is built.
        std::string text, expected;
    } cases[] = {
        {empty.dumpText(), "ActionList (0 actions)"},
        {one.dumpText(), "ActionList (1 action)"},
        {CopyConfigFileKeyAction(a, b, "S", "K").dumpText(), "CopyConfigFileKeyAction [S]:K"},
        {DeleteConfigFileKeyAction(a, "S", "K").dumpText(), "DeleteConfigFileKeyAction: [S]:K"},
        {CopyConfigFileSectionAction(a, b, "USER: .+", true, false).dumpText(),
         "CopyConfigFileSectionAction: [USER: .+](re)"},
        {DeleteConfigFileSectionAction(a, "S 1", {}).dumpText(), "DeleteConfigFileSectionAction: [S 1]"},
        {SyncChannelAction("http://x/", a, b).dumpText(), "SyncChannelAction <http://x/>"},
        {CreateChannelAction("", a).dumpText(), "CreateChannelAction <>"},
        {DeleteChannelAction("G-1", "/c/x.channel").dumpText(), "DeleteChannelAction G-1"},
        {SyncGlobalOptionsAction(a, b).dumpText(), "SyncGlobalOptionsAction"},
    };
    // Whole texts are compared, so uneven punctuation counts: CopyConfigFileKeyAction has no colon
    // before its bracket, DeleteConfigFileKeyAction has one. A section given as a pattern gets the
    // "(re)" suffix.
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
    std::ostringstream details;
    // The indent passed in goes before every line, and preserved keys sit two spaces deeper, which
    // makes four here.
    DeleteConfigFileSectionAction(a, "S 1", {"Ftp_AccountName"}).dumpDetails(details, "  ");
    EXPECT_EQ(details.str(),
              "  ACTION: DeleteConfigFileSectionAction\n  - ConfigStore = a\n  - SectionName = S 1\n"
              "  - Preserve keys:\n    - Ftp_AccountName\n");
}

TEST(SyncActions, ItemHistoryRowsStopAtACutOffRow) {
    // Explicit lengths are needed because the data contains zero bytes, at which a plain literal
    // would end. A row is two zero-terminated strings and an eight-byte time, lowest byte first,
    // so 0x10 followed by zeros reads as 16. The second row has only one of its eight time bytes.
    std::string bytes = std::string("s1\0f1\0", 6) + std::string("\x10\0\0\0\0\0\0\0", 8) + std::string("s2\0f2\0\1", 7);
    // The rows are decoded in the constructor: they are read below without any execute(), so a
    // null first argument does no harm here.
    LoadItemHistoryAction action(nullptr, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(action.rows().size(), 1u);
    EXPECT_EQ(action.rows()[0].secondaryItemId, "s1");
    EXPECT_EQ(action.rows()[0].itemFingerprint, "f1");
    EXPECT_EQ(action.rows()[0].timeCreated, 16);
}

// Script and path values from the other machine must stay inside the
// profile's own folders.
TEST(RemotePaths, OnlyPathsInsideTheProfilePass) {
    users_test::TestMachine machine;
    users::UserProfile profile;
    profile.init(false, "p", tools::DirPath(machine.install()), tools::DirPath(machine.dir("p")),
                 tools::DirPath(machine.dir("p-local")), false);
    profile.createKeyDirs();
    // The path ends in a separator. The cases below rely on that when they append "Scripts"
    // directly, and the sibling case cuts it off.
    const std::string data = profile.getUserDataDir().str();
    std::filesystem::create_directories(data + "Scripts");
    // Paths through this link look inside by their text alone, so the check has to resolve links
    // and not just compare prefixes.
    std::filesystem::create_symlink("/etc", data + "Scripts/out");
    // Files need not exist: this test creates neither feed.py nor Scripts/new, and both pass. A
    // missing tail does not hide a link before it, so Scripts/out/new/x is still refused. Known
    // placeholders are expanded before the check, so climbing out of {:USER-DATA:} fails, as does
    // the unknown {:OTHER:}.
    const struct Case {
        std::string value;
        bool inside;
    } cases[] = {
        {"", true},
        {"Scripts/feed.py", true},
        {"{:USER-DATA:}/Scripts/feed.py", true},
        {"{:INSTALL-DIR:}/Scripts/feed.py", true},
        {data + "Scripts/feed.py", true},
        {data + "Scripts/new/feed.py", true},
        {machine.install() + "Scripts/feed.py", true},
        {"../../bin/evil.py", false},
        {"{:USER-DATA:}/../../bin/evil.py", false},
        {"{:OTHER:}/evil.py", false},
        {data + "Scripts/../../../evil.py", false},
        {data + "Scripts/out/passwd", false},  // a link inside that leads out
        {data + "Scripts/out/new/x", false},
        {"/usr/local/bin/evil.py", false},
        {"C:\\Scripts\\evil.vbs", false},
        {"~/evil.py", false},
        {data.substr(0, data.size() - 1) + "-other/x.py", false},  // a sibling folder sharing the prefix
    };
    for (const Case& c : cases) EXPECT_EQ(isPathInsideProfile(c.value, &profile), c.inside) << c.value;
    // Without a profile only relative paths that do not climb pass.
    EXPECT_TRUE(isPathInsideProfile("Scripts/feed.py", nullptr));
    // The same path passed above, when there was a profile whose folders it could be compared
    // with.
    EXPECT_FALSE(isPathInsideProfile(data + "Scripts/feed.py", nullptr));
    for (const char* key : {"ScriptFilename", "SoapRequestFilename", "XsltFilename-12", "AutoDownloadSaveDir",
                            "DefaultAutoDownloadSaveDir"})
        EXPECT_TRUE(isPathOrScriptKey(key)) << key;
    // Names must match to the end: a trailing "s" is refused, and the suffix after the dash has to
    // be a number, so "-12" passes and "-x" does not.
    for (const char* key : {"ScriptFilenames", "XsltFilename-x", "RssChannelUrl"})
        EXPECT_FALSE(isPathOrScriptKey(key)) << key;
}

}  // namespace
