// User tools: the stored form, value encoding, template expansion and the
// check-results rules.
#include "uiLib/userTool.h"

#include "archive/item.h"
#include "config/store.h"
#include "misc/runtimeError.h"
#include "net/httpAuth.h"
#include "options/globalOptions.h"
#include "testing/tempDir.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace uiLib;

// Answers each message box with IDOK and keeps its text, so a test can check both what was shown
// and that nothing was shown.
struct RecordingSink : IMessageSink {
    int show(const MessageRequest& request) override {
        texts.push_back(request.text);
        return IDOK;
    }
    std::vector<std::string> texts;
};

// A web page whose selection starts out empty. That is the state in which a template naming the
// selection has to ask the host for text. Scripts are only recorded, in the order they were run.
struct FakeWindow : IUserToolWindow {
    bool hasHtmlView() const override { return true; }
    std::string location() const override { return url; }
    std::string documentTitle() const override { return title; }
    std::string selectionText() const override { return selection; }
    void runScript(const std::string& script) override { scripts.push_back(script); }
    std::string url = "http://example.test/page";
    std::string title = "A page";
    std::string selection;
    std::vector<std::string> scripts;
};

struct FakeHost : IUserToolHost {
    // The answer is handed over even when cancelling; only the return value tells the two apart. A
    // test can therefore check "cancelled" and "confirmed with nothing entered" separately.
    bool promptForSelection(const std::string& caption, std::string& text) override {
        prompts.push_back(caption);
        text = answer;
        return !cancel;
    }
    bool openInBrowserWindow(const UrlUserTool&, const std::string&, const std::string&, const std::string&) override {
        return true;
    }
    void openInDefaultBrowser(const std::string&) override {}
    bool askCredentials(const std::string&, std::unique_ptr<net::HttpAuth>&) override { return false; }
    bool runScriptInNewWindow(const JavaScriptUserTool&) override { return false; }
    void setClipboard(const std::string&, const std::string&) override {}
    bool translateSmartQuotes() override { return smartQuotes; }
    std::vector<std::string> prompts;
    std::string answer;
    bool cancel = false;
    bool smartQuotes = true;
};

class UserToolTest : public ::testing::Test {
protected:
    // Sink and host are registered as plain pointers to members of this fixture, for code that
    // takes neither as a parameter. They have to be registered before a tool runs and taken out
    // again in TearDown, because the fixture is destroyed right after it.
    void SetUp() override {
        MessageBus::instance().attachGuiThread();
        setMessageSink(&sink);
        setUserToolHost(&host);
    }
    void TearDown() override {
        setUserToolHost(nullptr);
        setMessageSink(nullptr);
    }
    RecordingSink sink;
    FakeHost host;
};

// Writes the tool to a fresh store and builds a new one from that section alone, so nothing can
// carry over from the original object. The result can be null, when the section holds no tool.
std::unique_ptr<UserTool> roundTrip(const UserTool& tool) {
    config::MemoryStore store;
    tool.save(store, "User Tool 1");
    return readUserToolsSection(store, "User Tool 1");
}

// Sends one tool of each kind through both stored forms, the config section and the options' own
// structure. A property that only one of them carries shows up as a difference in the inner loop.
TEST_F(UserToolTest, EveryKindComesBackFromItsStoredForm) {
    // The second rule has an empty pattern, the form whose stored value begins with the line feed.
    const CheckResultsRules rules = {{"err(or)", "It failed: {%1%}"}, {"", "Always"}};
    UrlUserTool url("Search", "&Search");
    url.setTemplate("https://search.test/?q={%SELTEXT%}");
    url.setPostDataTemplate("q={%SELTEXT%}&x=1");
    url.setRequiresHttpAuth(true);
    url.setAuth(std::make_unique<net::HttpBasicAuth>("ann", "secret"));
    url.setUiControl(kUiBackground);
    url.setFlags(kFlagFormEncodePostData | kFlagCheckPlainText);
    url.setCheckResults(rules);
    ExeUserTool exe("Notify", "");
    exe.setTemplate("notify-send {%SELTEXT%}");
    exe.setTimeout(5);
    exe.setUiControl(kUiHideWindow);
    JavaScriptUserTool js("Script", "S");
    js.setTemplate("javascript:alert('{%TITLE%}')");
    ItemMetadataUserTool item("Copy", "C");
    item.setTemplate("{%ITEM-TITLE%}\\n{%ITEM-URL%}");

    for (const UserTool* tool : std::vector<const UserTool*>{&url, &exe, &js, &item}) {
        SCOPED_TRACE(tool->getName());
        for (bool throughOptions : {false, true}) {
            std::unique_ptr<UserTool> back =
                throughOptions ? userToolFromStored(storedFromUserTool(*tool)) : roundTrip(*tool);
            // Has to be fatal: the lines below dereference the result.
            ASSERT_TRUE(back);
            EXPECT_EQ(back->getType(), tool->getType());
            EXPECT_EQ(back->getName(), tool->getName());
            EXPECT_EQ(back->getMenuText(), tool->getMenuText());
            EXPECT_EQ(back->getRawUiControl(), tool->getRawUiControl());
            EXPECT_EQ(back->getFlags(), tool->getFlags());
            EXPECT_EQ(back->getCheckResults(), tool->getCheckResults());
            EXPECT_EQ(back->getTemplate(), tool->getTemplate());
        }
    }
    auto backUrl = roundTrip(url);
    // The cast is not checked at run time. It relies on the stored Type bringing back a URL tool,
    // which the loop above compares.
    auto& u = static_cast<UrlUserTool&>(*backUrl);
    EXPECT_TRUE(u.getRequiresHttpAuth());
    EXPECT_EQ(u.getPostDataTemplate(), "q={%SELTEXT%}&x=1");
    // getAuth() gives the general authentication type, so the dynamic cast also proves that the
    // basic scheme was restored and not just some scheme.
    auto* basic = dynamic_cast<const net::HttpBasicAuth*>(u.getAuth());
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->userName(), "ann");
    EXPECT_EQ(basic->password(), "secret");
    // The temporary tool lives until the end of the full expression, so reading its timeout
    // through the cast reference is valid.
    EXPECT_EQ(static_cast<ExeUserTool&>(*roundTrip(exe)).getTimeout(), 5);

    // The keys as written.
    config::MemoryStore store;
    url.save(store, "User Tool 1");
    const config::StoreSection* section = store.findSection("User Tool 1");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->getString("Type", ""), "0");
    EXPECT_EQ(section->getString("RequiresHttpAuth", ""), "1");
    // A rule is stored as pattern, line feed, message, under keys numbered from 1.
    EXPECT_EQ(section->getString("CheckResults-1", ""), "err(or)\nIt failed: {%1%}");
    EXPECT_EQ(section->getString("CheckResults-2", ""), "\nAlways");
    // Only the presence of the type is checked here; that the credentials survive was shown by the
    // round trip above.
    EXPECT_FALSE(section->getString("HttpAuth_Type", "").empty());
}

// Going from three rules to one has to erase the keys numbered 2 and 3. Left behind, they would
// follow the new first rule without a gap and be read as rules again. The unrelated key shows that
// saving does not clear the whole section to get there.
TEST_F(UserToolTest, SavingReplacesTheRulesAndKeepsOtherKeys) {
    config::MemoryStore store;
    {
        // The block ends the write-locked section before the store is read below.
        config::WriteLockedStoreSection section(store, "T");
        section->setVal("Type", "2");
        section->setVal("CheckResults-1", "a\nb");
        section->setVal("CheckResults-2", "c\nd");
        section->setVal("CheckResults-3", "e\nf");
        section->setVal("Other", "kept");
    }
    std::unique_ptr<UserTool> tool = readUserToolsSection(store, "T");
    ASSERT_TRUE(tool);
    tool->setCheckResults({{"x", "y"}});
    tool->save(store, "T");
    const config::StoreSection* section = store.findSection("T");
    EXPECT_EQ(section->getString("CheckResults-1", ""), "x\ny");
    EXPECT_FALSE(section->hasKey("CheckResults-2"));
    EXPECT_FALSE(section->hasKey("CheckResults-3"));
    EXPECT_EQ(section->getString("Other", ""), "kept");
}

// The first line feed parts pattern from message, so "a\nline one\nline two" gives pattern "a" and
// a message of two lines. Without a line feed the whole value is the message and the pattern is
// empty. A rule with an empty message is dropped but reading goes on: "error\n" followed by "b\nc"
// leaves just the second. A missing number or an empty value ends the list, so a rule under number
// 3 is not reached when 2 is absent or empty.
TEST_F(UserToolTest, CheckResultsValuesAreReadByTheirLineFeed) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        CheckResultsRules rules;
    } cases[] = {
        {{{"CheckResults-1", "error\nIt failed"}}, {{"error", "It failed"}}},
        {{{"CheckResults-1", "error\n"}, {"CheckResults-2", "b\nc"}}, {{"b", "c"}}},
        {{{"CheckResults-1", "The whole message"}}, {{"", "The whole message"}}},
        {{{"CheckResults-1", "a\nb"}, {"CheckResults-3", "c\nd"}}, {{"a", "b"}}},
        {{{"CheckResults-1", "a\nb"}, {"CheckResults-2", ""}, {"CheckResults-3", "c\nd"}}, {{"a", "b"}}},
        {{{"CheckResults-1", "a\nline one\nline two"}}, {{"a", "line one\nline two"}}},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        {
            config::WriteLockedStoreSection section(store, "T");
            // Without a valid Type the section would give no tool, and there would be no rules to
            // look at.
            section->setVal("Type", "1");
            for (const auto& [key, value] : c.keys) section->setVal(key, value);
        }
        std::unique_ptr<UserTool> tool = readUserToolsSection(store, "T");
        ASSERT_TRUE(tool);
        EXPECT_EQ(tool->getCheckResults(), c.rules) << c.keys.front().second;
    }
}

// Sections are read from number 1 upwards until one yields no tool. With 1, 2 and 4 present the
// gap at 3 leaves two tools. Type "7" or a missing Type at number 2 leaves one, even though
// section 3 is valid. A list that starts at 2 is empty.
TEST_F(UserToolTest, TheListEndsAtTheFirstSectionWithoutATool) {
    struct Case {
        std::vector<std::pair<int, std::string>> sections;  // number, Type
        size_t tools;
    } cases[] = {
        {{{1, "0"}, {2, "1"}, {4, "2"}}, 2},
        {{{1, "0"}, {2, "7"}, {3, "1"}}, 1},
        {{{1, "3"}, {2, ""}, {3, "1"}}, 1},
        {{{1, "-1"}}, 0},
        {{{2, "0"}}, 0},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        for (const auto& [n, type] : c.sections) {
            config::WriteLockedStoreSection section(store, "User Tool " + std::to_string(n));
            section->setVal("Name", "tool " + std::to_string(n));
            // An empty type in the table means that the key is not written at all. The section
            // still exists through its Name, so this row differs from a missing section.
            if (!type.empty()) section->setVal("Type", type);
        }
        UserToolVector2 tools;
        // The prefix ends with a space; the number is appended directly to it.
        readUserToolsSections(store, "User Tool ", tools);
        EXPECT_EQ(tools.size(), c.tools);
        // The global options' own reading of the list ends at the same place.
        size_t stored = 0;
        while (options::StoredUserTool::read(store, "User Tool " + std::to_string(stored + 1))) ++stored;
        // Both readers must stop at the same section, or the options and the tool list would
        // disagree about which tools exist.
        EXPECT_EQ(stored, c.tools);
    }
}

// The rest of the section is valid, so the authentication type alone causes the error. Reading
// throws instead of returning a tool without its credentials.
TEST_F(UserToolTest, AnUnknownAuthenticationTypeIsRefused) {
    config::MemoryStore store;
    {
        config::WriteLockedStoreSection section(store, "User Tool 1");
        section->setVal("Type", "0");
        section->setVal("UrlTemplate", "http://x.test/");
        section->setVal("HttpAuth_Type", "Kerberos");
    }
    try {
        readUserToolsSection(store, "User Tool 1");
        // Reached only when the call above did not throw.
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown HTTP authentication type: Kerberos"), std::string::npos)
            << e.what();
    }
}

// With the URL flag, question mark, ampersand, percent sign, double quote, control characters and
// bytes above ASCII become percent codes, one per byte: the two bytes of the accented letter give
// %C3%A9. Spaces, semicolons, dollar signs and parentheses pass unchanged. Typographic quotes are
// turned into plain ones first, which is why they come out as %22 in a URL and not as three codes
// each.
TEST_F(UserToolTest, ValuesAreEncodedByteByByte) {
    struct Case {
        std::string in;
        bool url;
        bool smartQuotes;
        std::string out;
    } cases[] = {
        {"a b", true, true, "a b"},
        {"?&%\"", true, true, "%3F%26%25%22"},
        {"caf\xC3\xA9", true, true, "caf%C3%A9"},
        {"tab\there", true, true, "tab%09here"},
        {"\xE2\x80\x9Cquoted\xE2\x80\x9D", false, true, "\"quoted\""},
        {"\xE2\x80\x9Cq\xE2\x80\x9D", true, true, "%22q%22"},
        {"\xE2\x80\x9Cq\xE2\x80\x9D", false, false, "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"a; rm -rf ~ $(id)", true, true, "a; rm -rf ~ $(id)"},
        {"?&", false, true, "?&"},
    };
    for (const Case& c : cases) {
        // The quote setting is not an argument; the encoder gets it from the registered host, so
        // it has to be set before the call.
        host.smartQuotes = c.smartQuotes;
        EXPECT_EQ(encodeUserToolValue(c.in, c.url), c.out) << c.in;
    }
}

TEST_F(UserToolTest, TheSelectionIsAskedForOnlyWhenTheTemplateNamesIt) {
    FakeWindow window;
    // No selection, no prompt.
    EXPECT_EQ(expandUserToolTemplate("T", &window, "{%URL%} {%TITLE%}", true), "http://example.test/page A page");
    EXPECT_TRUE(host.prompts.empty());
    // Lower case names it too; the answer is trimmed and URL-encoded.
    host.answer = "  a&b  ";
    // Trimming comes before encoding: "  a&b  " becomes "a&b" and then "a%26b". The other order
    // would leave the outer spaces to be dealt with in the encoded text.
    EXPECT_EQ(expandUserToolTemplate("T", &window, "q={%seltext%}", true), "q=a%26b");
    ASSERT_EQ(host.prompts.size(), 1u);
    // The name passed as the first argument is the one that appears in the caption.
    EXPECT_EQ(host.prompts[0], "Please enter some text for T to use.");
    // Without the encode flag (POST data) it stays as it is.
    window.selection = " a&b ";
    // Text selected in the page takes precedence over the prompt, so the count below stays at one.
    // It is trimmed in the same way as a typed answer.
    EXPECT_EQ(expandUserToolTemplate("T", &window, "{%SELTEXT%}", false), "a&b");
    EXPECT_EQ(host.prompts.size(), 1u);

    // Each row ends in an exception. Cancelling the prompt gives an empty message, confirming it
    // without text asks for a selection, and having no window at all gives a text of its own.
    struct Case {
        bool withWindow;
        bool cancel;
        std::string message;
    } cases[] = {
        {true, true, ""},
        {true, false, "Please select some text in the page for the user tool to work with."},
        {false, false, "This user tool requires some text to be selected in a web page."},
    };
    // The steps above left text in both places. Either one would let the expansion succeed and no
    // row would throw.
    window.selection.clear();
    host.answer.clear();
    for (const Case& c : cases) {
        host.cancel = c.cancel;
        try {
            expandUserToolTemplate("T", c.withWindow ? &window : nullptr, "{%SELTEXT%}", true);
            FAIL() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(UserToolTest, AValueWithANulByteIsRefused) {
    FakeWindow window;
    // The length is given because construction from the bare literal would stop at the NUL and
    // leave "abc": three letters, the NUL and three more make 7.
    window.selection = std::string("abc\0def", 7);
    try {
        expandUserToolTemplate("T", &window, "x {%SELTEXT%}", false);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos);
    }
    // Not even URL encoding lets it through: the value is refused before.
    EXPECT_THROW(expandUserToolTemplate("T", &window, "x {%SELTEXT%}", true), RuntimeError);
}

TEST_F(UserToolTest, ScriptValuesCannotLeaveTheirStringLiteral) {
    EXPECT_EQ(javaScriptEscapeUserToolValue("');alert(1);//"), "\\u0027);alert(1);//");
    EXPECT_EQ(javaScriptEscapeUserToolValue("\"\\\n</script>"), "\\u0022\\\\\\n\\u003c/script\\u003e");
    EXPECT_EQ(javaScriptEscapeUserToolValue("a\xE2\x80\xA8z"), "a\\u2028z");

    FakeWindow window;
    window.title = "');alert(1);//";
    JavaScriptUserTool tool("Script", "");
    tool.setTemplate("javascript:alert('{%TITLE%}')");
    // The "javascript:" prefix is removed before the rest reaches the window's runScript, and the
    // title is escaped on its way into the template.
    tool.runInWindow(&window);
    ASSERT_EQ(window.scripts.size(), 1u);
    EXPECT_EQ(window.scripts[0], "alert('\\u0027);alert(1);//')");

    // On a feed item: the item's title (here falling back to its URL).
    archive::Item item;
    item.setUrl("http://x.test/\"');alert(1);//");
    // The prefix is recognised in mixed case too, and this time the value stands in a
    // double-quoted literal.
    tool.setTemplate("JavaScript:show(\"{%TITLE%}\")");
    tool.runOnChannelItem(&window, item, nullptr);
    // The first script is still recorded, so the one for the item is the second entry.
    ASSERT_EQ(window.scripts.size(), 2u);
    EXPECT_EQ(window.scripts[1], "show(\"http://x.test/\\u0022\\u0027);alert(1);//\")");
}

// Rules are tried in order and the first match decides. The broken pattern "([" is passed over,
// not reported, so the next rule still applies. {%0%} is the whole match and {%1%} onwards are its
// groups: "(a)(b)" on "xaby" turns "{%0%}/{%2%}" into "ab/b". An empty pattern matches any text,
// and \n and \t written out in a message become a real line feed and tab.
TEST_F(UserToolTest, TheFirstMatchingRuleShowsItsMessage) {
    struct Case {
        CheckResultsRules rules;
        std::string text;
        std::string shown;
    } cases[] = {
        {{{"([", "bad pattern"}, {"status=(\\w+)", "Status: {%1%}"}}, "xx status=ok yy", "Status: ok"},
        {{{"nomatch", "no"}}, "text", ""},
        {{{"", "first\\nsecond\\tthird"}}, "anything", "first\nsecond\tthird"},
        {{{"denied", "{%AUTHENTICATION-ERROR% retry}"}},
         "access denied",
         "Authentication failure.\n\nPlease re-enter your user name and password."},
        {{{"denied", "{%AUTHENTICATION-ERROR%}"}}, "access denied", "Authentication failure."},
        {{{"(a)(b)", "{%0%}/{%2%}"}}, "xaby", "ab/b"},
    };
    for (const Case& c : cases) {
        // The sink lives for the whole test, so earlier rows' messages have to go before counting.
        sink.texts.clear();
        ExeUserTool tool("Checker", "");
        tool.setCheckResults(c.rules);
        EXPECT_EQ(checkUserToolResults(tool, c.text), c.shown);
        // No match means that no box appears at all, as opposed to a box with empty text.
        if (c.shown.empty()) {
            EXPECT_TRUE(sink.texts.empty());
        } else {
            ASSERT_EQ(sink.texts.size(), 1u);
            EXPECT_EQ(sink.texts[0], c.shown);
        }
    }
}

// Saves two tools through one options object and loads them through a second one, so that the
// store is the only link between the two. Order, types, templates and the ampersand in the menu
// text have to survive.
TEST_F(UserToolTest, TheUserListGoesThroughTheGlobalOptions) {
    UserToolVector2 tools;
    auto* exe = new ExeUserTool("Notify", "&Notify");
    exe->setTemplate("notify-send {%SELTEXT%}");
    tools.push_back(exe);
    auto* url = new UrlUserTool("Search", "");
    url->setTemplate("https://search.test/?q={%SELTEXT%}");
    tools.push_back(url);
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    // Builds a new environment for each of the two options objects. It refers to the store and the
    // file list by address or reference, so both are declared earlier and outlive the options.
    auto environment = [&] {
        options::GlobalOptionsEnvironment env;
        env.userStore = &store;
        env.installDir = tools::DirPath(dir.path() + "/install/");
        env.userName = "joe";
        env.channelFiles = [&channelFiles] { return channelFiles; };
        return env;
    };
    {
        // This object is gone at the end of the block, before the store is examined.
        options::GlobalOptions globalOptions(environment());
        saveUserTools(globalOptions.userTools(), tools);
    }
    const config::StoreSection* first = store.findSection("User Tool 1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getString("CommandTemplate", ""), "notify-send {%SELTEXT%}");
    EXPECT_EQ(first->getString("Type", ""), "1");
    // Read again as at the next start.
    options::GlobalOptions globalOptions(environment());
    // First the options fill their own list from the store; loadUserTools below then makes tool
    // objects from that list.
    globalOptions.userTools().load();
    UserToolVector2 back;
    loadUserTools(globalOptions.userTools(), back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->getType(), 1);
    EXPECT_EQ(back[0]->getMenuText(), "&Notify");
    EXPECT_EQ(back[1]->getType(), 0);
    EXPECT_EQ(back[1]->getTemplate(), "https://search.test/?q={%SELTEXT%}");
}

}  // namespace
