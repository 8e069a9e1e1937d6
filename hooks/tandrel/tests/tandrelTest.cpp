// The e-mail hook library loaded as the program loads it, mailing to an
// SMTP server on 127.0.0.1; each mail is read back by Python's email
// package.

#include "config/iniFileStore.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "testing/tempDir.h"
#include "tools/emailSettings.h"
#include "tools/textVal.h"

#include "hookHost.h"
#include "testing/loopbackSmtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tandrel_test::HookHost;
using SmtpSink = testing_support::LoopbackSmtpServer;
using testing_support::TempDir;

// Stored as the SMTP password by the fixture's constructor and searched for in the log by the
// settings test, so it has to stay a text that no other setting, header or body contains.
const char* const kPassword = "pa55-w0rd-in-config";

// A mail as a reader sees it.
struct ReadMail {
    // The subject is decoded from its MIME header form. The type and body belong to the first part
    // that is not multipart, and a missing To or Bcc header reads as an empty string.
    std::string subject, to, bcc, type, body;
};

// Runs python3 with the given arguments and returns its standard output; standard error only
// serves as the failure message. A failure is recorded with EXPECT and not thrown, so the caller
// still gets whatever output arrived and its own checks go on.
std::string runPython(const std::vector<std::string>& args) {
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = {"python3"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.captureStdout = options.captureStderr = true;
    child.spawn(options);
    std::string out, err;
    platform::StringCaptureSink outSink(out), errSink(err);
    // An absolute time on the monotonic clock, 60 seconds ahead. The cast makes the product 64
    // bits wide: 60,000,000,000 ns does not fit a 32-bit int.
    const int64_t deadline = platform::monotonicNanos() + int64_t(60) * 1000000000;
    const bool exited = child.collect(&outSink, &errSink, nullptr, deadline, 16u << 20) ==
                        platform::ChildProcess::Outcome::Exited;
    // The exit code is asked for only when the child has exited, because && stops at the first
    // false operand.
    EXPECT_TRUE(exited && child.exitCode() == 0) << err;
    if (!exited) child.killGroup(0);
    return out;
}

// Passes the raw mail to the script through a file and reads the answer by position: one line each
// for subject, To, Bcc and content type, then the rest as the body. The print and getline calls
// must keep the same order, and each of the four values must fit on one line, or the later fields
// shift.
ReadMail readMail(const SmtpSink::Mail& mail) {
    TempDir dir;
    // get_payload(decode=True) undoes the transfer encoding, and sys.stdout.write adds no newline
    // of its own, so the body can be compared to its last character.
    const std::string script = dir.write(
        "read.py",
        "import email, sys\n"
        "from email.header import decode_header, make_header\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "print(str(make_header(decode_header(m['Subject'] or ''))))\n"
        "print(m['To'] or '')\n"
        "print(m['Bcc'] or '')\n"
        "part = [p for p in m.walk() if not p.is_multipart()][0]\n"
        "print(part.get_content_type())\n"
        "sys.stdout.write(part.get_payload(decode=True).decode('utf-8'))\n");
    std::istringstream out(runPython({script, dir.write("mail.eml", mail.data)}));
    ReadMail read;
    std::getline(out, read.subject);
    std::getline(out, read.to);
    std::getline(out, read.bcc);
    std::getline(out, read.type);
    // The last getline has already taken the newline after the type, so the body starts at its
    // first character and keeps all its newlines, those at the end included.
    read.body.assign(std::istreambuf_iterator<char>(out), {});
    return read;
}

// The envelope recipients in the order they were sent, taken from the SMTP commands and not from
// the headers, so one that no header names shows up here too. rfind at position 0 tests for a
// prefix, and 8 is the length of "RCPT TO:", so the angle brackets stay in the result.
std::vector<std::string> recipients(const SmtpSink::Mail& mail) {
    std::vector<std::string> out;
    std::istringstream lines(mail.commands);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("RCPT TO:", 0) == 0) out.push_back(line.substr(8));
    return out;
}

// Fills one item section with values that carry the id, so that a mail shows which item it came
// from: id 7 gives the description "Plain 7". The title is passed in, because some cases need a
// special one.
void setItem(config::IniFileStore& request, const std::string& section, int id, const std::string& title) {
    request.setString(section, "ItemId", std::to_string(id));
    request.setString(section, "ItemUrl", "http://news.example.test/" + std::to_string(id));
    tools::TextVal(title, tools::textValText).save(request, section, "ItemTitle");
    request.setString(section, "PlainTextDescription", "Plain " + std::to_string(id));
    // The script element is there to be dropped: the HTML case of TemplateFiles expects the
    // description to end after the paragraph.
    tools::TextVal("<p>Marked <b>up</b> " + std::to_string(id) + "</p><script>alert(1)</script>", tools::textValHtml)
        .save(request, section, "MarkedUpDescription");
}

// One library for the whole program, loaded once as the program keeps it
// loaded; its INI lives beside the copy the test loads.
class TandrelTest : public ::testing::Test {
protected:
    // Runs once, before the first test. Copying the library into a directory of its own lets the
    // tests write and delete its INI there without touching the place it was built in.
    static void SetUpTestSuite() {
        libraryDir_ = new TempDir;
        libraryFile_ = libraryDir_->file("libTandrel.so");
        std::filesystem::copy_file(TANDREL_LIBRARY, libraryFile_);
        host_ = new HookHost(libraryFile_);
    }
    // The host goes first, since its destructor unloads the library whose file lies in the
    // directory deleted after it.
    static void TearDownTestSuite() {
        delete host_;
        delete libraryDir_;
    }

    // Runs before each test and points the shared library at this test's own files. The members
    // are already built when the body starts, so the address of the mail server can be written
    // into the user configuration.
    TandrelTest() {
        // The INI lies in the directory shared by all tests, and the settings test leaves its last
        // one behind. When there is no file, remove just returns false.
        std::filesystem::remove(libraryIni());
        hookFile_ = work_.write("hooks/Tandrel.hook", "[Config]\nScriptFilename=libTandrel.so\n");
        channelFile_ = work_.file("Daily.channel");
        config::IniFileStore channel;
        tools::TextVal("Daily News", tools::textValText).save(channel, "Config", "PreferredDisplayName");
        channel.saveAs(tools::FilePath(channelFile_), true);
        userConfig_ = work_.file("config.ini");
        tools::SmtpServerConfig smtp;
        smtp.setAddress(sink_.address());
        smtp.setUserName("reader");
        smtp.setPassword(kPassword);
        smtp.setFromAddress("feeds@example.test");
        config::IniFileStore user;
        tools::SmtpServerConfig::save(user, smtp);
        user.saveAs(tools::FilePath(userConfig_), true);
        // EXPECT and not ASSERT, because the fatal macros of GoogleTest return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(host_->attach(hookFile_));
    }

    static std::string libraryIni() { return libraryDir_->file("libTandrel.ini"); }

    // A request as the program writes it for the event, with one item for
    // NewFeedItem and three for ConsolidatedNewFeedItems.
    std::unique_ptr<config::IniFileStore> request(const std::string& event, bool consolidate) {
        // Each call builds a new store, so a case may change or delete keys without touching the
        // next one. The event name and the consolidate flag are independent, which lets a test
        // pair an event with the setting of the other; the item sections follow the flag.
        auto r = std::make_unique<config::IniFileStore>();
        r->setString("Config", "EventName", event);
        r->setString("Config", "PythonDll", "libpython3.11.so.1.0");
        r->setString("Config", "HttpUserAgent", "Rivno/3.4");
        r->setString("Config", "IsPortableMode", "0");
        r->setString("Config", "UserConfigFile", userConfig_);
        r->setString("Config", "ChannelConfigFile", channelFile_);
        r->setString("Config", "ChannelHookConfigFilename", hookFile_);
        r->setString("ChannelHookParameters", "Consolidate New Feed Items", consolidate ? "1" : "0");
        r->setString("ChannelHookParameters", "Send-To Email Address", "reader@example.test");
        r->setString("ChannelHookParameters", "Email Subject Line", "{%DEFAULT-SUBJECT-LINE%}");
        if (consolidate) {
            // Sections are numbered from 1 without a gap, because the library stops at the first
            // number that is missing.
            for (int i = 1; i <= 3; ++i) setItem(*r, "NewFeedItem-" + std::to_string(i), i, "Story " + std::to_string(i));
        } else {
            setItem(*r, "NewFeedItem", 7, "Story 7");
        }
        return r;
    }
    // false selects process_event, not process_command.
    HookHost::Result event(config::IniFileStore& r) { return host_->call(false, r); }
    // The one mail the call sent.
    ReadMail onlyMail() {
        // ASSERT cannot be used in a function that returns a value, so a wrong count is only
        // recorded, and an empty ReadMail stands in when there is no mail to read.
        const std::vector<SmtpSink::Mail> mails = sink_.mails();
        EXPECT_EQ(mails.size(), 1u);
        return mails.empty() ? ReadMail{} : readMail(mails.back());
    }

    // These three are shared by the whole suite, while the members below them are new for each
    // test, as GoogleTest builds one fixture object per test. Mails and files therefore never
    // carry over, but state inside the loaded library can.
    static TempDir* libraryDir_;
    static std::string libraryFile_;
    static HookHost* host_;
    TempDir work_;
    SmtpSink sink_;
    std::string hookFile_, channelFile_, userConfig_;
};

TempDir* TandrelTest::libraryDir_ = nullptr;
std::string TandrelTest::libraryFile_;
HookHost* TandrelTest::host_ = nullptr;

// The refused version must return 0 and leave the zeroed function pointers null. The C++ names
// looked up at the end are mangled and so encode the parameter types; they have to be updated
// along with those signatures.
TEST_F(TandrelTest, OnlyVersionOneIsAcceptedAndOnlyTheEntryPointIsExported) {
    channel_hook_info info{};
    info.relay_window = 42;
    EXPECT_EQ(host_->getInfo()(2, &info, hookFile_.c_str()), 0);
    EXPECT_EQ(info.process_event, nullptr);
    EXPECT_EQ(info.process_command, nullptr);
    EXPECT_EQ(info.channel_hook_malloc, nullptr);
    EXPECT_EQ(info.channel_hook_free, nullptr);
    // Without a hook file the defaults hold.
    EXPECT_NE(host_->getInfo()(CHANNEL_HOOK_ABI_VERSION, &info, ""), 0);
    // The calls above filled only the local table, so the allocator pair is taken from the one
    // that attach fills.
    ASSERT_TRUE(host_->attach(hookFile_));
    void* block = host_->info.channel_hook_malloc(16);
    ASSERT_NE(block, nullptr);
    host_->info.channel_hook_free(block);
    // The library's copy of the core stays its own.
    for (const char* name : {"_ZN6config12IniFileStoreC1EPKPKc", "_ZN8channels23getDisplayNameFromStoreERN6config5StoreE",
                             "_ZN6python11deliverMailERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_RKN5tools"
                             "16SmtpServerConfigERKSt6vectorIS5_SaIS5_EESG_SG_S7_S7_bRKSC_INS_14MailAttachmentESaISH_EEPS5_"})
        EXPECT_EQ(::dlsym(host_->handle(), name), nullptr) << name;
}

TEST_F(TandrelTest, RefusalsWriteOneLineToTheErrorFile) {
    struct Case {
        const char* name;
        bool command;
        std::function<void(config::IniFileStore&)> change;
        std::string error;
    } cases[] = {
        {"command", true, [](config::IniFileStore& r) { r.setString("Config", "CommandName", "Refresh"); },
         "Unknown command: Refresh\n"},
        {"unknown event", false, [](config::IniFileStore& r) { r.setString("Config", "EventName", "Foo"); },
         "Unknown event: Foo\n"},
        {"no Python", false, [](config::IniFileStore& r) { r.deleteKey("Config", "PythonDll"); },
         "Python is not loaded.\n"},
        {"no recipient", false,
         [](config::IniFileStore& r) { r.setString("ChannelHookParameters", "Send-To Email Address", " "); },
         "You must configure an email address to send to.\n"},
    };
    // Each case starts from a request that would be mailed and changes one thing, so the error
    // line tells which check refused it. Refusals return not handled, unlike failures to send.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request("NewFeedItem", false);
        c.change(*r);
        const HookHost::Result result = host_->call(c.command, *r);
        EXPECT_FALSE(result.handled);
        EXPECT_EQ(result.error, c.error);
    }
    // Nor does a request file that is not there get further than the
    // first check; output and error files are made all the same.
    const HookHost::Result missing =
        host_->callWithFile(false, work_.file("none/request.ini"), work_.file("out.txt"), work_.file("err.txt"));
    // An unreadable request acts like one without keys. The message is about Python and not about
    // an unknown event, so the Python check comes before the event name is looked at.
    EXPECT_FALSE(missing.handled);
    EXPECT_EQ(missing.error, "Python is not loaded.\n");
    EXPECT_TRUE(std::filesystem::exists(work_.file("out.txt")));
    // Counts connections and not mails: every refusal above is decided before the mail server is
    // contacted.
    EXPECT_EQ(sink_.connections(), 0);
}

TEST_F(TandrelTest, ConsolidationChoosesWhichEventSends) {
    struct Case {
        const char* event;
        bool consolidate;
        size_t mails;
    } cases[] = {
        {"NewFeedItem", false, 1},
        {"NewFeedItem", true, 0},
        {"ConsolidatedNewFeedItems", true, 1},
        {"ConsolidatedNewFeedItems", false, 0},
        {"newfeeditem", false, 1},  // event names in any case
    };
    // The server keeps the mails of earlier cases, so a running total is compared: 1, 1, 2, 2, 3.
    // An event that does not match the setting still counts as handled without an error, which
    // leaves the total as the only sign of whether a mail went out.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + (c.consolidate ? " consolidated" : ""));
        auto r = request(c.event, c.consolidate);
        const HookHost::Result result = event(*r);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(result.error, "");
        sent += c.mails;
        EXPECT_EQ(sink_.mails().size(), sent);
    }
}

// The default subject ends in the item's title for one item and in a count for several. The body
// has one link per line, and a consolidated update adds an empty line at its end. A missing
// channel file does not stop the mail; its file name replaces the display name.
TEST_F(TandrelTest, SubjectsAndBodies) {
    struct Case {
        const char* name;
        bool consolidate;
        std::function<void(config::IniFileStore&)> change;
        std::string subject, body;
    } cases[] = {
        {"one item", false, [](config::IniFileStore&) {}, "Rivno: Daily News - Story 7",
         "http://news.example.test/7\n"},
        {"untitled item", false, [](config::IniFileStore& r) { r.setString("NewFeedItem", "ItemTitle", ""); },
         "Rivno: Daily News - Untitled item", "http://news.example.test/7\n"},
        {"three items", true, [](config::IniFileStore&) {}, "Rivno: Daily News - 3 new items",
         "http://news.example.test/1\nhttp://news.example.test/2\nhttp://news.example.test/3\n\n"},
        {"a gap ends the items", true,
         [](config::IniFileStore& r) {
             // Items 1, 2 and 4 remain. Reading stops at the missing 3, so item 4 is neither
             // counted nor linked: the subject says 2 new items.
             r.deleteSection("NewFeedItem-3");
             setItem(r, "NewFeedItem-4", 4, "Story 4");
         },
         "Rivno: Daily News - 2 new items", "http://news.example.test/1\nhttp://news.example.test/2\n\n"},
        {"one of a consolidated update", true,
         [](config::IniFileStore& r) {
             // Items 1 and 3 remain and only the first is reached. The subject then uses its
             // title, as for a single item, while the body keeps the closing empty line of the
             // consolidated form.
             r.deleteSection("NewFeedItem-2");
         },
         "Rivno: Daily News - Story 1", "http://news.example.test/1\n\n"},
        {"subject template", false,
         [](config::IniFileStore& r) {
             // The spaces around the template do not reach the subject; the brackets around the
             // placeholder do.
             r.setString("ChannelHookParameters", "Email Subject Line", "  [{%CHANNEL-NAME%}] news  ");
         },
         "[Daily News] news", "http://news.example.test/7\n"},
        {"keys missing from the request", false,
         [](config::IniFileStore& r) {
             // A missing subject key gives an empty subject, not the default one, which is used
             // only where the placeholder asks for it. A missing consolidate key counts as off, so
             // this event still sends.
             for (const char* key : {"HttpUserAgent", "IsPortableMode", "ChannelConfigFile", "ChannelHookConfigFilename"})
                 r.deleteKey("Config", key);
             for (const char* key : {"Consolidate New Feed Items", "Email Subject Line"})
                 r.deleteKey("ChannelHookParameters", key);
             r.deleteKey("NewFeedItem", "ItemTitle");
         },
         "", "http://news.example.test/7\n"},
        {"channel file missing", false,
         [this](config::IniFileStore& r) { r.setString("Config", "ChannelConfigFile", work_.file("Gone.channel")); },
         "Rivno: Gone.channel - Story 7", "http://news.example.test/7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sink_.mails().size();
        auto r = request(c.consolidate ? "ConsolidatedNewFeedItems" : "NewFeedItem", c.consolidate);
        c.change(*r);
        const HookHost::Result result = event(*r);
        EXPECT_TRUE(result.handled) << result.error;
        EXPECT_EQ(result.output, "");
        // Fatal, because without a new mail the next line would read the mail of an earlier case,
        // or the end of an empty list.
        ASSERT_EQ(sink_.mails().size(), before + 1);
        const ReadMail mail = readMail(sink_.mails().back());
        EXPECT_EQ(mail.subject, c.subject);
        EXPECT_EQ(mail.type, "text/plain");
        EXPECT_EQ(mail.body, c.body);
    }
}

TEST_F(TandrelTest, HugeConsolidatedUpdatesMakeOneMail) {
    auto r = request("ConsolidatedNewFeedItems", true);
    // Continues the three items that request() has already written, so the numbers run from 1 to
    // 3000 without a gap.
    for (int i = 4; i <= 3000; ++i) setItem(*r, "NewFeedItem-" + std::to_string(i), i, "Story");
    ASSERT_TRUE(event(*r).handled);
    const ReadMail mail = onlyMail();
    EXPECT_EQ(mail.subject, "Rivno: Daily News - 3000 new items");
    // 3000 links of one line each, and the empty line that closes a consolidated body.
    EXPECT_EQ(std::count(mail.body.begin(), mail.body.end(), '\n'), 3001);
}

TEST_F(TandrelTest, RecipientsAreSplitAtCommasAndSemicolons) {
    auto r = request("NewFeedItem", false);
    // Splits into five pieces, two of them empty and two with a space at one end. The empty ones
    // are dropped and the spaces trimmed, which leaves three addresses.
    r->setString("ChannelHookParameters", "Send-To Email Address", "a@x.test; b@x.test,,c@x.test ;");
    ASSERT_TRUE(event(*r).handled);
    const std::vector<SmtpSink::Mail> mails = sink_.mails();
    ASSERT_EQ(mails.size(), 1u);
    // One mail with three envelope recipients, not three mails. The To header is checked
    // separately, as it joins the addresses with a comma and a space whichever separator was used.
    EXPECT_EQ(recipients(mails[0]), (std::vector<std::string>{"<a@x.test>", "<b@x.test>", "<c@x.test>"}));
    EXPECT_EQ(readMail(mails[0]).to, "a@x.test, b@x.test, c@x.test");
}

TEST_F(TandrelTest, AFeedTitleCannotAddAHeader) {
    auto r = request("NewFeedItem", false);
    tools::TextVal("Hi\r\nBcc: evil@x.test", tools::textValText).save(*r, "NewFeedItem", "ItemTitle");
    ASSERT_TRUE(event(*r).handled);
    const std::vector<SmtpSink::Mail> mails = sink_.mails();
    ASSERT_EQ(mails.size(), 1u);
    const ReadMail mail = readMail(mails[0]);
    // The carriage return and the line feed each become a space, hence the two spaces after "Hi";
    // the rest of the title stays in the subject as plain text.
    EXPECT_EQ(mail.subject, "Rivno: Daily News - Hi  Bcc: evil@x.test");
    EXPECT_EQ(mail.bcc, "");
    EXPECT_EQ(recipients(mails[0]), std::vector<std::string>{"<reader@example.test>"});
    // The raw header block, up to the first empty line, is searched as well as the parsed mail.
    // The search includes the line break before "Bcc:", because the same text may rightly stand
    // within the subject line.
    const std::string headers = mails[0].data.substr(0, mails[0].data.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos) << headers;
}

// The extension decides the content type, in upper or lower case, and an empty parameter selects
// the default file name. A template that does not exist is no error: the mail falls back to the
// plain link and nothing is written to the output.
TEST_F(TandrelTest, TemplateFiles) {
    struct Case {
        const char* name;
        const char* parameter;  // the file named by the parameter, or the default name
        std::string file;       // beside the hook file; empty: none
        std::string type, body;
    } cases[] = {
        {"HTML by its extension", "News.HTM", "<h1>{%ITEM-TITLE%}</h1>{%ITEM-HTML-DESCRIPTION%}", "text/html",
         "<h1>Story 7</h1><p>Marked <b>up</b> 7</p>"},
        {"text", "News.txt", "{%ITEM-TITLE%}: {%ITEM-DESCRIPTION%} {%ITEM-URL%}", "text/plain",
         "Story 7: Plain 7 http://news.example.test/7"},
        {"the default name", "", "Default {%ITEM-URL%}", "text/plain", "Default http://news.example.test/7"},
        {"missing", "Missing.html", "", "text/plain", "http://news.example.test/7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fileName = *c.parameter ? c.parameter : "Tandrel-NewFeedItem.template";
        // Templates are looked for beside the hook file, so they are written into the same hooks
        // folder.
        const std::string path = work_.file("hooks/" + fileName);
        std::filesystem::remove(path);
        if (!c.file.empty()) work_.write("hooks/" + fileName, c.file);
        auto r = request("NewFeedItem", false);
        r->setString("ChannelHookParameters", "New Feed Item Template", c.parameter);
        const size_t before = sink_.mails().size();
        const HookHost::Result result = event(*r);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(result.output, c.file.empty() ? std::string() : "Using email template file: " + path + "\n");
        ASSERT_EQ(sink_.mails().size(), before + 1);
        const ReadMail mail = readMail(sink_.mails().back());
        EXPECT_EQ(mail.type, c.type);
        EXPECT_EQ(mail.body, c.body);
        // Leaves the folder without templates, so the "missing" case cannot meet the default
        // template written by the case before it.
        std::filesystem::remove(path);
    }
}

// Once a request has passed the first checks, a failed send still counts as handled. The cause
// goes to the error file and, word for word, to the output file.
TEST_F(TandrelTest, SendFailuresAreReportedButHandled) {
    struct Case {
        const char* name;
        std::function<void(config::IniFileStore&)> change;
    } cases[] = {
        {"no server listening",
         [this](config::IniFileStore&) {
             // Loading before changing keeps the other settings. The new address stays on disk for
             // the cases that follow, since only the constructor writes the file anew.
             config::IniFileStore user;
             user.load(tools::FilePath(userConfig_));
             user.setString("Global Options", "SmtpServer_Address", "127.0.0.1:1");
             user.saveAs(tools::FilePath(userConfig_), true);
         }},
        {"no user configuration",
         [this](config::IniFileStore& r) {
             r.setString("Config", "UserConfigFile", work_.file("missing/config.ini"));
         }},
        {"no user configuration named", [](config::IniFileStore& r) { r.deleteKey("Config", "UserConfigFile"); }},
        {"no recipients after splitting",
         [](config::IniFileStore& r) {
             // Not blank, so it passes the check that refuses an empty recipient, yet it splits
             // into no address at all. The result is a failed send, not a refusal.
             r.setString("ChannelHookParameters", "Send-To Email Address", ";,;");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request("NewFeedItem", false);
        c.change(*r);
        const HookHost::Result result = event(*r);
        EXPECT_TRUE(result.handled);
        // Only the start is compared, as the rest depends on the cause. The count of newlines
        // below makes sure that the cause was kept to a single line.
        EXPECT_EQ(result.error.rfind("Couldn't send the email: ", 0), 0u) << result.error;
        EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
        EXPECT_EQ(result.output, result.error);
    }
    EXPECT_EQ(sink_.mails().size(), 0u);
}

// The cases share one log and depend on their order. A plain LogFile starts the log afresh, a
// leading plus appends, so the second disabled run brings the count to 2, and an empty name leaves
// the file as it was while the mail is still sent.
TEST_F(TandrelTest, TheLibrarysOwnSettingsDumpAndDryRun) {
    const std::string log = work_.file("tandrel.log");
    struct Case {
        std::string ini;
        size_t mails;
        int logLines;  // lines holding the text below
        const char* text;
    } cases[] = {
        {"[Debug]\nLogFile=" + log + "\nDumpEmails=1\n", 1, 1, "SMTP config: "},
        {"[Debug]\nLogFile=" + log + "\nDisableTandrel=1\n", 0, 1, "Sending emails has been disabled."},
        // Appending keeps the line of the run before.
        {"[Debug]\nLogFile=+" + log + "\nDisableTandrel=1\n", 0, 2, "Sending emails has been disabled."},
        {"[Debug]\nLogFile=\nDumpEmails=1\n", 1, 2, "Sending emails has been disabled."},  // no log: untouched
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        TempDir scratch;
        // The INI is replaced without a new attach, so the library has to read it again for each
        // event. From the second case on the file exists, and copy_file would throw without
        // overwrite_existing.
        std::filesystem::copy_file(scratch.write("ini", c.ini), libraryIni(),
                                   std::filesystem::copy_options::overwrite_existing);
        auto r = request("NewFeedItem", false);
        const HookHost::Result result = event(*r);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(result.error, "");
        sent += c.mails;
        EXPECT_EQ(sink_.mails().size(), sent);
        const std::string text = testing_support::readFile(log);
        int found = 0;
        // Counts every place where the text occurs, moving one character past each match.
        for (size_t at = text.find(c.text); at != std::string::npos; at = text.find(c.text, at + 1)) ++found;
        EXPECT_EQ(found, c.logLines) << text;
        // The headers are in the log even when sending is disabled, so a dry run shows the mail
        // that would have gone out. In the last case they come from the earlier runs.
        EXPECT_NE(text.find("Subject: Rivno: Daily News - Story 7"), std::string::npos) << text;
        EXPECT_NE(text.find("X-Mailer: Rivno/3.4 (Tandrel channel hook)"), std::string::npos) << text;
        // The SMTP settings are logged in the first case, and the password must not be among them.
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    }
}

}  // namespace
