// The Advanced page: every field at its bounds and beyond, tokens with the
// characters a URL would mangle, an empty token (with a hint, and refused
// while remote access is allowed), editor paths naming folders, and the
// port hint while windows are open. A refused page stays open and stores
// nothing.

#include "optionsSheetTestSupport.h"

#include "tools/fileTests.h"

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

// The options the page writes, read together so that a test can compare the state before and after
// a run.
struct Stored {
    int32_t port, startup, resume, timeout;
    std::string token, editor;
};

// The braces fill Stored by position, so the order here must match its fields: four numbers, then
// token and editor.
Stored stored(options::GlobalOptions& o) {
    auto& b = o.basic();
    return {b.getAppServerPortNo(),
            b.getChannelUpdatePreDelay_SystemStartup(),
            b.getChannelUpdatePreDelay_SystemResume(),
            b.getDefaultScriptTimeout(),
            b.getHttpApiToken(),
            b.getExternalHtmlEditor().str()};
}

// The page's fields, each left as loaded when unset.
struct Input {
    // Null and "" differ: null leaves the box alone, while "" is typed in and so clears it.
    const char* port = nullptr;
    const char* token = nullptr;
    const char* timeout = nullptr;
    const char* startup = nullptr;  // ticks the start-up delay
    const char* resume = nullptr;
    const char* editor = nullptr;  // null: the field is left as loaded
};

// Opens the sheet at the Advanced page, types the given fields and lets runSheet finish with OK.
// Each call builds a new sheet from the fixture's options, so a second call on the same fixture
// starts from what the first one stored.
SheetRun runAdvanced(Fixture& f, const Input& in) {
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    A& page = sheet.advancedPage();
    return runSheet(f, sheet, [&] {
        if (in.port) setText(&page, A::kPort, in.port);
        if (in.token) setText(&page, A::kToken, in.token);
        if (in.timeout) setText(&page, A::kScriptTimeout, in.timeout);
        if (in.startup) {
            // Ticked before the text goes in, since the delay counts only while its box is ticked.
            setChecked(&page, A::kStartupDelayCheck, true);
            setText(&page, A::kStartupDelay, in.startup);
        }
        if (in.resume) {
            setChecked(&page, A::kResumeDelayCheck, true);
            setText(&page, A::kResumeDelay, in.resume);
        }
        if (in.editor) setText(&page, A::kHtmlEditor, in.editor);
    });
}

// The common starting point: no port, no delays, a 60 second timeout and a token. The token must
// not be empty, or runs that leave it alone would bring up the empty-token hint as an extra
// message.
void prepare(Fixture& f) {
    auto& b = f.options.basic();
    b.setAppServerPortNo(-1);
    b.setHttpApiToken("loaded-token");
    b.setDefaultScriptTimeout(60);
    b.setChannelUpdatePreDelay_SystemStartup(-1);
    b.setChannelUpdatePreDelay_SystemResume(-1);
}

// Runs each bad input on a fixture of its own and expects one exact message, a sheet still open,
// unchanged options and no event.
TEST(AdvancedOptionsPropPageTest, BadInputIsRefusedWithItsMessageAndNothingIsStored) {
    const std::string portRange = "Please enter a valid server port number (1000-65535).\n\nThis field is optional.";
    const std::string timeoutRange =
        "Please enter a valid default script timeout (5-300 seconds).\n\nThis field is optional.";
    const std::string delayRange = "Please enter a valid channel update delay (1-999 seconds).";
    const std::string special = "The API token may not contain special characters: ?&#%'\"+";
    struct Case {
        const char* name;
        Input in;
        std::string message;
    };
    testing_support::TempDir files;
    const std::string folder = files.path();
    // These strings must outlive the cases, because Input keeps only pointers to their characters.
    // The path with the slash names nothing that exists, yet is expected to get the message for a
    // folder; the one without a slash gets the message for a missing file.
    const std::string folderWithSlash = folder + "/missing/";
    const std::string missingEditor = folder + "/nothing.exe";
    std::vector<Case> cases = {
        {"port 999", {.port = "999"}, portRange},
        {"port 65536", {.port = "65536"}, portRange},
        {"port text", {.port = "abc"}, "Please enter a valid server port number."},
        {"timeout 4", {.timeout = "4"}, timeoutRange},
        {"timeout 301", {.timeout = "301"}, timeoutRange},
        {"start-up delay 0", {.startup = "0"}, delayRange},
        {"start-up delay -1", {.startup = "-1"}, delayRange},
        {"start-up delay empty", {.startup = ""}, "Please enter a valid channel update delay."},
        {"resume delay 0", {.resume = "0"}, delayRange},
        {"typed token too long", {.token = "abcdefghijklmnopqrstu"}, "Please enter no more than 20 characters."},
        {"editor is a folder", {.editor = folder.c_str()}, "Please specify a HTML editor file."},
        {"editor ends in a slash", {.editor = folderWithSlash.c_str()}, "Please specify a HTML editor file."},
        {"editor missing", {.editor = missingEditor.c_str()}, "Can't find the HTML editor file."},
    };
    // One token for each of the seven characters that the message lists, so that no character can
    // hide behind another.
    for (const char* c : {"tok?en", "tok&en", "tok#en", "tok%en", "tok'en", "tok\"en", "tok+en"})
        cases.push_back({c, {.token = c}, special});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        prepare(f);
        // Taken after prepare and before the sheet opens, so the comparison covers the whole run.
        const Stored before = stored(f.options);
        SheetRun run = runAdvanced(f, c.in);
        EXPECT_TRUE(run.openAfterOk);
        // An ASSERT, because the next line reads the first message; a failure here also ends the
        // test for the remaining cases.
        ASSERT_EQ(1u, run.messages.size());
        EXPECT_EQ(c.message, run.messages[0]);
        const Stored after = stored(f.options);
        EXPECT_EQ(before.port, after.port);
        EXPECT_EQ(before.token, after.token);
        EXPECT_EQ(before.timeout, after.timeout);
        EXPECT_EQ(before.startup, after.startup);
        // A refused page must not announce a change either.
        EXPECT_TRUE(f.events.empty());
    }
}

// The accepted side of the same limits: each case must close the sheet without a message, store
// the expected values and raise one event.
TEST(AdvancedOptionsPropPageTest, ValuesAtTheirBoundsAreStored) {
    testing_support::TempDir files;
    // The editor has to be an existing file, so one is written; its content plays no part in the
    // checks.
    const std::string editor = files.write("editor.exe", "#!/bin/sh\n");
    struct Case {
        const char* name;
        Input in;
        Stored expected;
    };
    // Expected values are in the order of Stored: port, start-up, resume, timeout, token, editor.
    // Fields a case leaves out keep what prepare set, such as the timeout of 60 in the last case.
    // A cleared port is stored as -1 but a cleared timeout as 0. Typing 655351 leaves 65535 in the
    // box, and 3001 leaves 300.
    const Case cases[] = {
        {"lower bounds",
         {.port = "1000", .token = "a b", .timeout = "5", .startup = "1", .resume = "1"},
         {1000, 1, 1, 5, "a b", ""}},
        {"upper bounds",
         {.port = "65535", .timeout = "300", .startup = "999", .resume = "999", .editor = editor.c_str()},
         {65535, 999, 999, 300, "loaded-token", editor}},
        {"empty fields", {.port = "", .timeout = ""}, {-1, -1, -1, 0, "loaded-token", ""}},
        // The boxes take no more characters than the largest value has.
        {"typed past the box",
         {.port = "655351", .timeout = "3001", .startup = "9991"},
         {65535, 999, -1, 300, "loaded-token", ""}},
        {"twenty characters", {.token = "abcdefghijklmnopqrst"}, {-1, -1, -1, 60, "abcdefghijklmnopqrst", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        prepare(f);
        SheetRun run = runAdvanced(f, c.in);
        EXPECT_FALSE(run.openAfterOk);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(run.messages.empty()) << run.messages.front();
        const Stored s = stored(f.options);
        EXPECT_EQ(c.expected.port, s.port);
        EXPECT_EQ(c.expected.startup, s.startup);
        EXPECT_EQ(c.expected.resume, s.resume);
        EXPECT_EQ(c.expected.timeout, s.timeout);
        EXPECT_EQ(c.expected.token, s.token);
        EXPECT_EQ(c.expected.editor, s.editor);
        EXPECT_EQ(1u, f.events.size());
    }
}

// Loads a delay of 30, spoils its text and unticks the box. OK must still go through and store -1,
// which shows that the text of an unticked delay is not validated.
TEST(AdvancedOptionsPropPageTest, UncheckedDelaysAreStoredUnsetWhateverTheirBoxesHold) {
    Fixture f;
    prepare(f);
    f.options.basic().setChannelUpdatePreDelay_SystemStartup(30);
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    A& page = sheet.advancedPage();
    // Both flags start as the opposite of what is expected, so the checks fail if the lambda does
    // not run.
    bool shownChecked = false, enabledAfter = true;
    SheetRun run = runSheet(f, sheet, [&] {
        shownChecked = button(&page, A::kStartupDelayCheck)->isChecked();
        EXPECT_EQ("30", edit(&page, A::kStartupDelay)->text().toStdString());
        setText(&page, A::kStartupDelay, "garbage");
        // A click, as a user would do it, so that the page itself has to disable the box.
        button(&page, A::kStartupDelayCheck)->click();
        enabledAfter = edit(&page, A::kStartupDelay)->isEnabled();
    });
    EXPECT_TRUE(shownChecked);
    EXPECT_FALSE(enabledAfter);
    EXPECT_FALSE(run.openAfterOk);
    EXPECT_EQ(-1, f.options.basic().getChannelUpdatePreDelay_SystemStartup());
}

// Two separate rules for an empty token: without remote access it is a question the user may
// accept, with remote access it is refused.
TEST(AdvancedOptionsPropPageTest, AnEmptyTokenAsksFirstAndIsRefusedWhileRemoteAccessIsAllowed) {
    {
        // Cleared: the hint; Cancel keeps the sheet open and stores nothing.
        Fixture f;
        prepare(f);
        // The sink answers the message boxes, so this value is the button the user is taken to
        // press.
        f.sink.answer = uiLib::IDCANCEL;
        SheetRun run = runAdvanced(f, {.token = ""});
        EXPECT_TRUE(run.openAfterOk);
        ASSERT_EQ(1u, run.messages.size());
        EXPECT_NE(std::string::npos, run.messages[0].find("If you do not specify an API token, anyone"))
            << run.messages[0];
        EXPECT_EQ("loaded-token", f.options.basic().getHttpApiToken());
        // OK goes ahead.
        f.sink.answer = uiLib::IDOK;
        // The same fixture again: the cancelled run left the token as loaded, so this one also
        // begins with "loaded-token".
        run = runAdvanced(f, {.token = ""});
        EXPECT_FALSE(run.openAfterOk);
        EXPECT_EQ("", f.options.basic().getHttpApiToken());
    }
    {
        // With a remote-access port the interface would be open to the
        // network: no empty token at all.
        Fixture f;
        prepare(f);
        // The name of a rule may hold colons itself; the port is the part after the last one, here
        // 8080.
        f.options.basic().setHttpApiRemoteAccessSet({"00:11:22:33:44:55:8080"});
        SheetRun run = runAdvanced(f, {.token = "  "});
        EXPECT_FALSE(run.openAfterOk) << "blanks are a token";
        // The run before stored two blanks as the token, which is why the check below expects "  "
        // and not "loaded-token".
        run = runAdvanced(f, {.token = ""});
        EXPECT_TRUE(run.openAfterOk);
        ASSERT_EQ(1u, run.messages.size());
        // Position 0 means that the message begins with this text.
        EXPECT_EQ(0u, run.messages[0].find("The API token can't be empty while remote access is allowed"));
        EXPECT_EQ("  ", f.options.basic().getHttpApiToken());
        EXPECT_EQ((std::set<std::string>{"00:11:22:33:44:55:8080"}), f.options.basic().getHttpApiRemoteAccessSet())
            << "the rules survive the page";
    }
}

// The four runs share one fixture and build on each other: 5000 is stored without windows, kept
// silently with a window open, kept again when 5001 is cancelled, and replaced by 5001 on OK.
TEST(AdvancedOptionsPropPageTest, ANewPortAsksFirstOnlyWhileWindowsAreOpen) {
    Fixture f;
    prepare(f);
    // No window: no hint.
    SheetRun run = runAdvanced(f, {.port = "5000"});
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(5000, f.options.basic().getAppServerPortNo());
    f.windowsOpen = true;
    // No field is typed, so the page saves the 5000 it loaded; what counts is a changed number,
    // not the act of saving.
    run = runAdvanced(f, {});
    EXPECT_TRUE(run.messages.empty()) << "the same port asks nothing";
    f.sink.answer = uiLib::IDCANCEL;
    run = runAdvanced(f, {.port = "5001"});
    EXPECT_TRUE(run.openAfterOk);
    ASSERT_EQ(1u, run.messages.size());
    EXPECT_NE(std::string::npos,
              run.messages[0].find("Changing the server port number will cause all windows to close."));
    EXPECT_EQ(5000, f.options.basic().getAppServerPortNo());
    f.sink.answer = uiLib::IDOK;
    run = runAdvanced(f, {.port = "5001"});
    EXPECT_FALSE(run.openAfterOk);
    EXPECT_EQ(5001, f.options.basic().getAppServerPortNo());
}

// Both -1 and 0 mean no port: the box is empty for either, and after OK the option reads -1, also
// when it started as 0.
TEST(AdvancedOptionsPropPageTest, AnUnsetPortShowsEmptyAndTheChannelHooksButtonIsHidden) {
    for (int32_t port : {-1, 0}) {
        Fixture f;
        prepare(f);
        f.options.basic().setAppServerPortNo(port);
        Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
        A& page = sheet.advancedPage();
        // Starts with text the box would not show, so an empty result must come from the page.
        std::string shown = "?";
        bool hooksShown = true;
        SheetRun run = runSheet(f, sheet, [&] {
            shown = edit(&page, A::kPort)->text().toStdString();
            hooksShown = page.GetDlgItem(A::kChannelHooks)->isVisible();
        });
        EXPECT_EQ("", shown);
        EXPECT_FALSE(hooksShown);
        EXPECT_EQ(-1, f.options.basic().getAppServerPortNo());
    }
}

TEST(AdvancedOptionsPropPageTest, RemoteAccessRulesReadAndWriteTheStoredForm) {
    // Five of the seven entries are dropped: port 0, port 70000, a port that is no number, an
    // empty name, and an entry without a colon. The first entry splits at its last colon, into the
    // name 00:11:22:33:44:55 and port 8080.
    EXPECT_EQ((std::map<std::string, int32_t>{{"00:11:22:33:44:55", 8080}, {"eth0", 1}}),
              A::rulesFromSet({"00:11:22:33:44:55:8080", "eth0:1", "eth1:0", "eth2:70000", "eth3:abc", ":80", "x"}));
    // The way back joins name and port with a colon; 65535 is still written.
    EXPECT_EQ((std::set<std::string>{"a:1", "b:65535"}), A::rulesToSet({{"a", 1}, {"b", 65535}}));
}

}  // namespace
}  // namespace options_sheet_test
