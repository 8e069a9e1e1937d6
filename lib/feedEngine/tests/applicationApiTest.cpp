// The application's own calls of the local HTTP interface: build and user
// information, statistics, addresses handed to a browser, and the log
// calls, through a real listener and rendered from the shipped templates.

#include "apiTestSupport.h"
#include "archive/databaseConn.h"
#include "channels/registries.h"
#include "feedEngine/buildInfoTemplateProcessor.h"
#include "feedEngine/rivnoStatsTemplateProcessor.h"
#include "shared/basicOptions.h"
#include "tools/dateTime.h"
#include "tools/numberText.h"
#include "tools/stat.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <ctime>
#include <mutex>

namespace {

using api_test::Answer;
using api_test::ApiEngine;
using feedEngine::internal::BuildInfoTemplateProcessor;
using feedEngine::internal::RivnoStatsTemplateProcessor;

// Expands one template text with the given processor and returns the output as a string. The null
// output format means the template's own format arguments alone shape a figure. A processor can be
// rendered repeatedly, as the build date test does.
std::string render(templateProcessor::TemplateProcessor& p, const std::string& text) {
    std::ostringstream out;
    p.run(text, tools::OutputFormat::null(), out);
    return out.str();
}

// The XML answer as element name -> text of the root's children; the
// root's api attribute under "@api". Empty when the text is no XML.
std::map<std::string, std::string> xmlFields(const std::string& text) {
    std::map<std::string, std::string> out;
    // The options keep libxml2 off the network and silence its messages, so a plain text or JSON
    // answer simply yields an empty map. Callers assert that the map is not empty before they
    // trust single fields.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return out;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // xmlGetProp hands out a copy that must be freed, or null when the attribute is absent. In
    // that case "@api" stays out of the map, which matters to callers that compare its size.
    if (xmlChar* api = xmlGetProp(root, BAD_CAST "api")) {
        out["@api"] = reinterpret_cast<const char*>(api);
        xmlFree(api);
    }
    // Only direct children of the root are read. The type check skips the blank text nodes between
    // elements. When a name occurs twice, the later element overwrites the earlier one.
    for (xmlNodePtr n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        // The content is the text of the whole subtree, so nested elements would run together into
        // one value. It is a copy too, freed below.
        xmlChar* content = xmlNodeGetContent(n);
        out[reinterpret_cast<const char*>(n->name)] = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
    }
    xmlFreeDoc(doc);
    return out;
}

// A strict reader of one JSON object of plain members (strings, numbers,
// true/false/null): name -> the value's text. False when it is no such
// document.
bool jsonFields(const std::string& text, std::map<std::string, std::string>& out) {
    // The read position shared by the lambdas and the main loop. Each step leaves it just behind
    // what it consumed, so the order of the calls below is the grammar.
    size_t at = 0;
    const auto blank = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    };
    // Expects the position on the opening quote and appends the characters to value. Raw control
    // characters and unknown escapes are refused. Escapes are checked but not decoded: the
    // backslash is dropped and the next character kept, so \/ reads as / and \n as the letter n.
    const auto string = [&](std::string& value) {
        if (at >= text.size() || text[at] != '"') return false;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (static_cast<unsigned char>(text[at]) < 0x20) return false;
            if (text[at] == '\\') {
                if (++at >= text.size() || std::string("\"\\/bfnrtu").find(text[at]) == std::string::npos) return false;
            }
            value += text[at];
        }
        // The loop ends on the closing quote or at the end of the text. The comparison uses the
        // old position, so an unterminated string gives false, while a good one leaves the
        // position behind its quote.
        return at++ < text.size();
    };
    blank();
    if (at >= text.size() || text[at++] != '{') return false;
    // One round per member: name, colon, value, then a comma or the closing brace. A name is
    // required in each round, so both an empty object and a comma before the closing brace are
    // refused.
    for (;;) {
        blank();
        std::string name, value;
        if (!string(name)) return false;
        blank();
        if (at >= text.size() || text[at++] != ':') return false;
        blank();
        if (at < text.size() && text[at] == '"') {
            if (!string(value)) return false;
        } else {
            // A value without quotes is the longest run of letters, digits, minus signs and
            // points. A nested object or array gives an empty run and fails the check below. An
            // exponent with a plus sign fails as well: in 1e+5 the run stops at 1e, and the plus
            // is neither comma nor brace.
            const size_t begin = at;
            while (at < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '-' || text[at] == '.'))
                ++at;
            value = text.substr(begin, at - begin);
            const bool number = !value.empty() && value.find_first_not_of("-0123456789.eE") == std::string::npos;
            if (!number && value != "true" && value != "false" && value != "null") return false;
        }
        // Members are stored as they are read, so out may be partly filled when the function
        // returns false. Existing entries stay, which is why a caller reusing a map has to clear
        // it first.
        out[name] = value;
        blank();
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        if (at >= text.size() || text[at++] != '}') return false;
        blank();
        // Only blanks may follow the closing brace; further text makes the document invalid.
        return at == text.size();
    }
}

bool isNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The error text of a generic XML answer.
std::string errorField(const Answer& a) {
    // The result is empty when there is no error element, but also when the body is not XML at
    // all. An empty result alone therefore does not prove that a call succeeded.
    const auto fields = xmlFields(a.body);
    const auto it = fields.find("error");
    return it == fields.end() ? std::string() : it->second;
}

// The log files the engine names, set by the test while the engine runs.
class TestNotify : public feedEngine::HeadlessFeedEngineNotify {
public:
    // Replaces both names under one lock. The test thread calls this while the engine, which
    // answers requests on another thread, may be asking for a name through the getters below.
    void setLogs(const std::string& activity, const std::string& error) {
        std::lock_guard<std::mutex> guard(mutex_);
        activity_ = activity;
        error_ = error;
    }
    void getActivityLogFilename(tools::FilePath& out) override {
        std::lock_guard<std::mutex> guard(mutex_);
        out = tools::FilePath(activity_);
    }
    void getErrorLogFilename(tools::FilePath& out) override {
        std::lock_guard<std::mutex> guard(mutex_);
        out = tools::FilePath(error_);
    }

private:
    std::mutex mutex_;
    std::string activity_, error_;
};

using api_test::kToken;

// ---------------------------------------------------------------------------
// The two processors on their own

TEST(BuildInfoTemplateProcessor, BuildDateReadFromTheStamp) {
    // Builds the expected time stamp from local wall clock time, so the cases hold in any time
    // zone. The value -1 lets mktime decide about daylight saving. struct tm counts years from
    // 1900 and months from 0, so December 2026 becomes 126 and 11. Seconds stay 0, as the build
    // date is only read to the minute.
    const auto local = [](int year, int month, int day, int hour, int minute) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_isdst = -1;
        return std::to_string(static_cast<int64_t>(std::mktime(&t)));
    };
    struct Case {
        std::string stamp;
        std::string seconds;  // BUILD-DATE with format=time_t
        std::string pattern;  // with format=%Y%m%d%H%M
    };
    // The last three characters, normally the seconds, are cut before reading: "Dec 15 2026
    // 04:07:09" becomes "Dec 15 2026 04:07", and by the same cut the short "Dec 15" becomes "Dec".
    // If the rest does not read as a date, both formats print it unchanged. The jAN row shows that
    // the case of the month name does not matter.
    const Case cases[] = {
        {"Dec 15 2026 04:07:09", local(2026, 12, 15, 4, 7), "202612150407"},
        // A day below 10 is padded with a blank.
        {"Mar  5 2025 23:59:59", local(2025, 3, 5, 23, 59), "202503052359"},
        {"jAN 01 2024 00:00:00", local(2024, 1, 1, 0, 0), "202401010000"},
        // Any part that does not read leaves the stamp to the minute as text.
        {"Foo 15 2026 04:07:09", "Foo 15 2026 04:07", "Foo 15 2026 04:07"},
        {"Dec 1x 2026 04:07:09", "Dec 1x 2026 04:07", "Dec 1x 2026 04:07"},
        {"Dec 15 2026 04-07:09", "Dec 15 2026 04-07", "Dec 15 2026 04-07"},
        {"Dec 15 20z6 04:07:09", "Dec 15 20z6 04:07", "Dec 15 20z6 04:07"},
        {"Dec 15", "Dec", "Dec"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        BuildInfoTemplateProcessor p(false, c.stamp);
        EXPECT_EQ(render(p, "{%BUILD-DATE% format=time_t}"), c.seconds);
        EXPECT_EQ(render(p, "{%BUILD-DATE% format=%Y%m%d%H%M}"), c.pattern);
    }
    // This program's own stamp always reads.
    int64_t seconds = 0;
    // parseBuildDate wants the stamp without its seconds, so the test cuts the last three
    // characters itself. The lower bound below also catches a call that reports success but leaves
    // seconds at 0.
    const std::string own = BuildInfoTemplateProcessor::compiledBuildStamp();
    EXPECT_TRUE(BuildInfoTemplateProcessor::parseBuildDate(own.substr(0, own.size() - 3), seconds)) << own;
    EXPECT_GT(seconds, 1700000000);

    BuildInfoTemplateProcessor quiet(false), verbose(true);
    EXPECT_EQ(render(quiet, "{%?VERBOSE%}v{%ELSE%}-{%ENDIF%}"), "-");
    EXPECT_EQ(render(verbose, "{%VERBOSE%}"), "true");
    EXPECT_EQ(render(quiet, "{%IS-SERVICE%}"), "false");
}

TEST(RivnoStatsTemplateProcessor, FiguresFromTheSnapshot) {
    // Taken before anything is rendered, so the uptime is at least 3600. If the clock ticks on
    // before rendering, 3601 is right as well, hence the two accepted results in the uptime cases.
    const std::string anHourAgo = std::to_string(static_cast<int64_t>(std::time(nullptr)) - 3600);
    struct Case {
        RivnoStatsTemplateProcessor::Snapshot snapshot;
        std::string text;
        std::vector<std::string> expected;  // any of them (a second may pass)
    };
    // Besides ordinary figures, this snapshot holds an unreadable size, x1, and an empty one, so
    // that one template line shows all three outcomes.
    const RivnoStatsTemplateProcessor::Snapshot full = {{"nChannels", "3"},
                                                        {"nFeedItems", "120"},
                                                        {"nChannelReports", "2"},
                                                        {"nChannelFilters", "4"},
                                                        {"nChannelFolders", "5"},
                                                        {"nWorkpads", "6"},
                                                        {"nChannelFavorites", "7"},
                                                        {"nSearchAgents", "8"},
                                                        {"feedEngineStart", "1700000000"},
                                                        {"archiveDatabaseContentSize", "2048"},
                                                        {"archiveDatabaseOfflineContentSize", "x1"},
                                                        {"searchIndexSize", ""}};
    const Case cases[] = {
        {full,
         "{%CHANNELS%}|{%FEED-ITEMS%}|{%CHANNEL-REPORTS%}|{%CHANNEL-FILTERS%}|{%CHANNEL-FOLDERS%}|{%WORKPADS%}",
         {"3|120|2|4|5|6"}},
        {full, "{%SESSION-TIME% format=time_t}", {"1700000000"}},
        {{{"feedEngineStart", ""}}, "[{%SESSION-TIME% format=time_t}]", {"[]"}},
        {{{"feedEngineStart", "soon"}}, "{%SESSION-TIME% format=time_t}", {"???"}},
        {full, "{%CONTENT-DATABASE-SIZE%}|{%OFFLINE-CONTENT-DATABASE-SIZE%}|{%SEARCH-INDEX-SIZE%}", {"2048|???|0"}},
        {{}, "{%CONTENT-DATABASE-SIZE%}|{%OFFLINE-CONTENT-DATABASE-SIZE%}|{%SEARCH-INDEX-SIZE%}", {"0|0|0"}},
        {full, "{%CONTENT-DATABASE-SIZE% format=bytes}", {tools::formatByteSize(2048, 2)}},
        {{{"feedEngineStart", anHourAgo}}, "{%SESSION-UPTIME%}", {"3600", "3601"}},
        {{{"feedEngineStart", anHourAgo}},
         "{%SESSION-UPTIME% format=timedelta}",
         {tools::formatDuration(3600, "n/a"), tools::formatDuration(3601, "n/a")}},
        {{}, "{%SESSION-UPTIME%}|{%SESSION-UPTIME% format=timedelta}", {"0|n/a"}},
        // The session id is always empty text; a missing figure is too.
        {full, "{%?SESSION-ID%}id{%ELSE%}none{%ENDIF%}", {"none"}},
        {{}, "[{%CHANNELS%}]", {"[]"}},
        // An engine without a user interface has no favourites or agents.
        {full, "{%?CHANNEL-FAVORITES%}f{%ELSE%}-{%ENDIF%}{%?SEARCH-AGENTS%}s{%ELSE%}-{%ENDIF%}", {"--"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RivnoStatsTemplateProcessor p(c.snapshot);
        const std::string got = render(p, c.text);
        EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), got), c.expected.end()) << got;
    }
}

// ---------------------------------------------------------------------------
// Through the listener

struct ApplicationApi : ::testing::Test {
    // The order of the three members matters. The engine inside api keeps using notify, and
    // members are destroyed in reverse order, so the engine is stopped before notify and the log
    // directory go away.
    testing_support::TempDir logs;
    TestNotify notify;
    // The first argument is appended to the profile's [Debug] section and sets the line count that
    // the log test relies on. The second selects the shipped templates, without which the fields
    // checked here would not be rendered.
    ApiEngine api{"DefaultApiLogFileLineCount=3\n", true, {}, ApiEngine::Interfaces{&notify, false}};

    // Adds the user token with the right separator: /stats becomes /stats?token=T0k3n, and
    // /logs/error?l=1 becomes /logs/error?l=1&token=T0k3n.
    Answer call(const std::string& target) {
        return api.get(target + (target.find('?') == std::string::npos ? "?" : "&") + kToken);
    }
};

TEST_F(ApplicationApi, BuildAndUserInformation) {
    const feedEngine::FeedEngine& engine = *api.p->engine;
    for (const char* verbose : {"", "&verbose=1", "&v=yes"}) {
        SCOPED_TRACE(verbose);
        // The dummy argument x=1 opens the query, so that each variant can be appended with its
        // leading ampersand.
        Answer a = call(std::string("/buildInfo?x=1") + verbose);
        EXPECT_EQ(a.headers["Content-Type"], "text/xml; charset=utf-8");
        auto f = xmlFields(a.body);
        ASSERT_FALSE(f.empty()) << a.body;
        EXPECT_EQ(f["@api"], "buildInfo");
        EXPECT_EQ(f["version"], engine.getProductVersion());
        EXPECT_FALSE(f["version"].empty());
        EXPECT_EQ(f["userAgent"], engine.getUserAgent());
        EXPECT_EQ(f["isService"], "false");
        EXPECT_TRUE(isNumber(f["buildDate"])) << f["buildDate"];
        // Looks at the first character of the variant, which is the terminating zero for the empty
        // one. buildDateText must therefore be absent there and present for both spellings of the
        // verbose argument.
        EXPECT_EQ(f.count("buildDateText"), *verbose ? 1u : 0u);
    }
    std::map<std::string, std::string> json;
    const Answer j = call("/buildInfo?format=json&v=1");
    ASSERT_TRUE(jsonFields(j.body, json)) << j.body;
    EXPECT_EQ(json["version"], engine.getProductVersion());
    EXPECT_EQ(json["isService"], "false");
    EXPECT_TRUE(isNumber(json["buildDate"]));

    const users::UserProfile& profile = api.p->profile;
    const Answer u = call("/userInfo");
    auto f = xmlFields(u.body);
    ASSERT_FALSE(f.empty()) << u.body;
    // The size has to be checked before the lookups below, because operator[] inserts an empty
    // entry for a missing name. The loop after them then reports such an entry by its name.
    EXPECT_EQ(f.size(), 24u);  // the api attribute and the 23 folders and files
    EXPECT_EQ(f["installDir"], profile.getInstallDir().str());
    EXPECT_EQ(f["archiveDatabase"], profile.getArchiveDbPath().str());
    EXPECT_EQ(f["channelsConfigDir"], profile.getChannelsDir().str());
    EXPECT_EQ(f["userConfigFile"], profile.getUserConfigFilePath().str());
    EXPECT_EQ(f["defaultDownloadSaveDir"], profile.getDownloadsDir().str());
    for (const auto& [name, value] : f) EXPECT_FALSE(value.empty()) << name;
    // jsonFields only adds to the map, so members left from the build information would spoil the
    // count below.
    json.clear();
    const Answer uj = call("/userInfo?f=json");
    ASSERT_TRUE(jsonFields(uj.body, json)) << uj.body;
    EXPECT_EQ(json.size(), 24u);
    EXPECT_EQ(json["logFilesDir"], profile.getLogsDir().str());
}

TEST_F(ApplicationApi, StatisticsOfTheRunningEngine) {
    const Answer a = call("/stats");
    auto f = xmlFields(a.body);
    ASSERT_FALSE(f.empty()) << a.body;
    EXPECT_EQ(f["channels"], "3");
    // Holds because the test has not requested an update, so no item has reached the archive yet.
    EXPECT_EQ(f["feedItems"], "0");
    EXPECT_EQ(f["workpads"], std::to_string(api.p->options.workpads().getWorkpadCount()));
    // The headless user interface counts favourites and agents (none).
    EXPECT_EQ(f["channelFavorites"], "0");
    EXPECT_EQ(f["searchAgents"], "0");
    EXPECT_EQ(f["sessionTime"], std::to_string(channels::feedEngineStartStat().getValue()));
    EXPECT_TRUE(isNumber(f["sessionUptime"]));
    // These figures depend on the state of the run, so only their form is checked: a missing,
    // empty or unreadable one fails.
    for (const char* n : {"updatingChannels", "contentDatabaseSize", "offlineContentDatabaseSize", "searchIndexSize"})
        EXPECT_TRUE(isNumber(f[n])) << n << "=" << f[n];
    std::map<std::string, std::string> json;
    const Answer j = call("/stats?format=json");
    ASSERT_TRUE(jsonFields(j.body, json)) << j.body;
    EXPECT_EQ(json["channels"], "3");
    EXPECT_EQ(json.count("searchAgents"), 1u);

    // Folders made through the interface are counted, the root is not; the
    // offline content file has its own size.
    const std::string folders = f["channelFolders"];
    // The count is compared with the one read before, not with a fixed number, so folders that a
    // fresh profile may already have do not matter.
    ASSERT_TRUE(errorField(call("/channels/folders/create?name=Counted")).empty());
    f = xmlFields(call("/stats").body);
    EXPECT_EQ(f["channelFolders"], std::to_string(std::stoi(folders) + 1));
    std::error_code ec;
    // This overload reports a failure through ec instead of throwing, so ec is checked before the
    // size is compared. The comparison also needs the file to keep its size between the statistics
    // call and this line.
    const auto offline =
        std::filesystem::file_size(archive::getOfflineDbPath(api.p->profile.getArchiveDbPath()).str(), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(f["offlineContentDatabaseSize"], std::to_string(offline));
    // Rules out a match of two zeros, since a missing size is printed as 0 too.
    EXPECT_NE(f["offlineContentDatabaseSize"], "0");
}

TEST_F(ApplicationApi, AddressesHandedToTheBrowser) {
    struct Case {
        std::string target;
        std::string error;   // empty: answered OK
        std::string uiCall;  // what the user interface was asked, if anything
    };
    const Case cases[] = {
        // Pages send the address of openInDefaultBrowser encoded once more.
        {"/openInDefaultBrowser?url=http://example.org/%2541", "", "openInDefaultBrowser http://example.org/A"},
        {"/openInDefaultBrowser?u=https%3A%2F%2Fexample.org%2Fa%3Fb%3D1&lci=7", "",
         "openInDefaultBrowser https://example.org/a?b=1"},
        {"/openUrl?url=http://example.org/%2541", "", "openInBrowserTab http://example.org/%41"},
        {"/openUrl?u=feed://example.org/rss", "", "openInBrowserTab feed://example.org/rss"},
        {"/openUrl?url=HTTPS://example.org/", "", "openInBrowserTab HTTPS://example.org/"},
        {"/openUrl", "Missing parameter: url", ""},
        {"/openInDefaultBrowser?url=", "Missing parameter: url", ""},
        {"/openInDefaultBrowser?lci=3", "Missing parameter: url", ""},
        // Never a file, a program or a script.
        {"/openUrl?url=file:///etc/passwd", "Rivno opens only web and mail addresses: file:///etc/passwd", ""},
        {"/openInDefaultBrowser?url=/usr/bin/xterm", "Rivno opens only web and mail addresses: /usr/bin/xterm", ""},
        {"/openInDefaultBrowser?url=file%253A%252F%252F%252Fbin%252Fsh",
         "Rivno opens only web and mail addresses: file:///bin/sh", ""},
        {"/openUrl?url=javascript:alert(1)", "Rivno opens only web and mail addresses: javascript:alert(1)", ""},
        {"/openInDefaultBrowser?url=%20%20httpx://a", "Rivno opens only web and mail addresses: httpx://a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The list of user interface calls grows over all cases, so each case compares it with its
        // own starting length. A refused address must leave the length unchanged.
        const size_t before = api.p->ui.calls().size();
        const Answer a = call(c.target);
        EXPECT_EQ(a.status, 200);
        auto f = xmlFields(a.body);
        // A missing error element reads as empty text here, which a body that is not XML would
        // give as well. The count of status elements on the next line tells the two apart.
        EXPECT_EQ(f["error"], c.error) << a.body;
        EXPECT_EQ(f.count("status"), c.error.empty() ? 1u : 0u);
        const std::vector<std::string> calls = api.p->ui.calls();
        ASSERT_EQ(calls.size(), before + (c.uiCall.empty() ? 0 : 1));
        if (!c.uiCall.empty()) {
            EXPECT_EQ(calls.back(), c.uiCall);
        }
    }
}

TEST_F(ApplicationApi, LogCallsAnswerTheLastLines) {
    const std::string activity = logs.write("activity.log", "a1\na2\na3\na4\na5\n");
    std::string eight;
    for (int i = 1; i <= 8; ++i) eight += "e" + std::to_string(i) + "\n";
    const std::string error = logs.write("error.log", eight);
    // The last line has no line end but still counts as one. Asking for two lines gives c3 and c4
    // with the carriage return kept, so the file's bytes are passed on unchanged.
    const std::string crlf = logs.write("crlf.log", "c1\r\nc2\r\nc3\r\nc4");
    const std::string tokens =
        logs.write("tokens.log", "GET /x?token=T0k3n\nInternal " + api.p->general.getInternalApiToken() + " end\n");
    struct Case {
        std::string activityLog, errorLog;
        std::string target;
        std::string body;
    };
    // Zero and negative counts give the whole file, and so does a count beyond its length such as
    // 2000000000. By contrast 4000000000, which does not fit a signed 32-bit integer, is treated
    // like the word many: the default of 3 applies, leaving a3 to a5.
    const Case cases[] = {
        {activity, error, "/logs/error?lines=0", eight},
        {activity, error, "/logs/error?lines=5", "e4\ne5\ne6\ne7\ne8\n"},
        {activity, error, "/logs/error?l=1", "e8\n"},
        {activity, error, "/logs/error?lines=-4", eight},
        // The profile's DefaultApiLogFileLineCount (3 here) without a count.
        {activity, error, "/logs/error", "e6\ne7\ne8\n"},
        {activity, error, "/logs/error?lines=many", "e6\ne7\ne8\n"},
        {activity, error, "/logs/activity?lines=2", "a4\na5\n"},
        {activity, error, "/logs/activity?lines=2000000000", "a1\na2\na3\na4\na5\n"},
        {activity, error, "/logs/activity?lines=4000000000", "a3\na4\na5\n"},
        {activity, crlf, "/logs/error?lines=2", "c3\r\nc4"},
        // Neither token is ever shown.
        {tokens, error, "/logs/activity?lines=0", "GET /x?token=***\nInternal *** end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The names change while the engine runs, so every call has to ask for the current ones; a
        // name remembered from an earlier case would give the wrong lines.
        notify.setLogs(c.activityLog, c.errorLog);
        Answer a = call(c.target);
        EXPECT_EQ(a.status, 200);
        // The content type shows that the log itself was answered and not a generic error in XML.
        EXPECT_EQ(a.headers["Content-Type"], "text/plain; charset=utf-8");
        EXPECT_EQ(a.body, c.body);
    }
    // No log, a relative name, a log that is gone: the generic error.
    const std::pair<std::string, std::string> failures[] = {
        {"", "Log file is unavailable."},
        {"error.log", "Log file is unavailable."},
        {logs.path() + "/gone.log", ""},
    };
    for (const auto& [path, message] : failures) {
        SCOPED_TRACE(path);
        // Both logs get the same name, so the two targets below must fail in the same way.
        notify.setLogs(path, path);
        for (const char* target : {"/logs/activity", "/logs/error?lines=0"}) {
            const Answer a = call(target);
            EXPECT_EQ(a.status, 200);
            const std::string got = errorField(a);
            if (message.empty()) {
                EXPECT_NE(got.find("gone.log"), std::string::npos) << a.body;
            } else {
                EXPECT_EQ(got, message) << a.body;
            }
        }
    }
}

TEST(ApplicationApiWithoutUi, CallsThatNeedTheUserInterfaceFail) {
    // The null notify keeps the profile's own object, while the flag makes the engine start with
    // no user interface callback at all. The shipped templates are needed for the statistics
    // fields at the end.
    ApiEngine api("", true, {}, ApiEngine::Interfaces{nullptr, true});
    for (const char* target :
         {"/openUrl?url=http://example.org/", "/openInDefaultBrowser?url=http://example.org/", "/bringToFront"}) {
        SCOPED_TRACE(target);
        const Answer a =
            api.get(std::string(target) + (std::string(target).find('?') == std::string::npos ? "?" : "&") + kToken);
        EXPECT_EQ(errorField(a), "Internal error: Missing UI callback interface.");
    }
    // A missing address is told first.
    EXPECT_EQ(errorField(api.get(std::string("/openUrl?") + kToken)), "Missing parameter: url");
    auto f = xmlFields(api.get(std::string("/stats?") + kToken).body);
    EXPECT_EQ(f["channels"], "3");
    // Without a user interface the elements are left out entirely, whereas the headless one
    // reports 0. The test uses count because operator[] would hide that difference.
    EXPECT_EQ(f.count("channelFavorites"), 0u);
    EXPECT_EQ(f.count("searchAgents"), 0u);
}

}  // namespace
