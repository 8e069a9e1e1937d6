// The channel report calls through a real listener: the report settings
// as listed, runs with their status lines, and one report's output.

#include "apiTestSupport.h"
#include "apiXpath.h"
#include "config/store.h"
#include "misc/threadSafety.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "tools/dateTime.h"
#include "tools/fileLocation.h"
#include "tools/scheduledRunTime.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using api_test::Answer;
using api_test::ApiEngine;
using Strings = std::vector<std::string>;

using api_test::kToken;
const char* kFtpUrl = "ftp://user:s3cret@ftp.example.org/dir/";

using api_test::errorOf;
using api_test::xpath;

// Every parameter of interest per report, "-" where it has no value.
const char* kProbeTemplate =
    "{%REPEAT% ChannelReports}[{%REPORT-NAME%}|{%DATA-SOURCE-TYPE%}|{%DATA-SOURCE-TYPE% format=numeric}|"
    "{%CHANNEL-FILTER-NAME% default=-}|{%WORKPAD-ID% default=-}|{%WORKPAD-NAME% default=-}|"
    "{%INCLUDE-SUBFOLDERS% default=-}|{%INCLUDE-SUB-FOLDERS% default=-}|{%AUTO-UPDATE-INTERVAL% default=-}|"
    "{%AUTO-UPDATE-INTERVAL-FORMATTED% default=-}|{%SCHEDULED-RUN-TIMES% default=-}|{%OVERDUE-THRESHOLD% default=-}|"
    "{%EMAIL-ADDRESSES% default=-}|{%EMAIL-TOADDRESSES% default=-}|{%EMAIL-AS-ATTACHMENT% default=-}|"
    "{%FTP-URL% default=-}|{%PPC-RETURN-CODES-TYPE% default=-}|{%PPC-RETURN-CODES% default=-}|{%FEED-CONTENT%}|"
    "{%INCLUDE-ITEMS% default=-}|{%GROUP-BY-CHANNEL% default=-}|{%REMOVE-ITEMS% default=-}]"
    "{%REPEAT% ChannelFolders}<{%CHANNEL-FOLDER-ID%}={%CHANNEL-FOLDER-NAME%}>{%/REPEAT%}"
    "{%REPEAT% EmailToAddresses}<to:{%EMAIL-TOADDRESS%}>{%/REPEAT%}"
    "{%REPEAT% EmailCcAddresses}<cc:{%EMAIL-CCADDRESS%}>{%/REPEAT%}"
    "{%REPEAT% ScheduledRunTimes}<at:{%SCHEDULED-RUN-TIME%}>{%/REPEAT%}"
    "{%REPEAT% TemplateParameters}<{%TEMPLATE-PARAM-NAME%}={%TEMPLATE-PARAM-VALUE%}>{%/REPEAT%}\n{%/REPEAT%}"
    "{%INCLUDE-SUB-FOLDERS% default=none}{%REPORT-NAME% default=}{%VERBOSE% default=}";

// Four reports: one over a channel filter that does not exist (its runs
// fail), one over a channel folder that is gone, one over no folders that
// writes a text file, and one over a workpad that is gone.
struct ReportApiTest : ::testing::Test {
    ApiEngine api{"", true};
    testing_support::TempDir dir;

    void SetUp() override {
        config::MemoryStore store;
        const auto set = [&](const char* section, const std::vector<std::pair<const char*, std::string>>& keys) {
            for (const auto& [key, value] : keys) store.setVal(section, key, value);
        };
        set("R1", {{"ReportGuid", "{R-1}"},
                   {"ReportName", "<Daily> & filter"},
                   {"DataSource", "0"},
                   {"ChannelFilterName", "No such filter"},
                   {"FeedItemDescriptionFormat", "2"},
                   {"TemplateFilename", dir.write("ok.template", "Report {%REPORT-NAME%}")},
                   {"OutputFilename", dir.file("r1.txt")},
                   {"Email_ToAddresses", "a@x.org, b@x.org"},
                   {"Email_CcAddresses", "c@x.org"},
                   {"Email_Subject", "News"},
                   {"EmailReportAsAttachment", "0"}});
        set("R2", {{"ReportGuid", "{R-2}"},
                   {"ReportName", "Folder digest"},
                   {"DataSource", "2"},
                   {"ChannelFolderGuids", "{gone-folder}"},
                   {"RecurseIntoChannelFolder", "1"},
                   {"ScheduledRunTimes", "*1/540,$/1380"},
                   {"OverdueThreshold", "30"},
                   {"Ftp_Type", "1"},
                   {"Ftp_Url", kFtpUrl},
                   {"TemplateFilename", dir.file("ok.template")},
                   {"OutputFilename", dir.file("r2.html")}});
        set("R3", {{"ReportGuid", "{R-3}"},
                   {"ReportName", "Text output"},
                   {"DataSource", "2"},
                   {"AutoUpdateInterval", "3600"},
                   {"RunPostGenerateExternalCommand", "1"},
                   {"PostGenerateExternalCommand_Command", "/bin/true"},
                   {"PostGenerateExternalCommand_ReturnCodeCheckType", "1"},
                   {"PostGenerateExternalCommand_ReturnCodes", "0,2"},
                   {"TemplateFilename", dir.file("ok.template")},
                   {"OutputFilename", dir.file("r3.txt")}});
        set("R4", {{"ReportGuid", "{R-4}"},
                   {"ReportName", "Workpad report"},
                   {"DataSource", "1"},
                   {"WorkpadGuid", "{gone-pad}"},
                   {"AutoRemoveItemsFromWorkpad", "1"},
                   {"TemplateFilename", dir.file("ok.template")},
                   {"OutputFilename", dir.file("r4.html")}});
        shared::ChannelReportConfigs& reports = api.p->options.channelReportConfigs();
        CThreadSafetyExLock guard(&reports.getLock());
        reports.getReports().clear();
        for (const char* section : {"R1", "R2", "R3", "R4"}) {
            shared::ChannelReportConfig report;
            ASSERT_TRUE(report.load(store, section));
            if (std::string(section) == "R3")
                report.setTemplateParams({{"Colour", tools::TextVal("<red>", tools::textValHtml)}});
            reports.getReports().push_back(report);
        }
        api.p->machine.write("install/Resources/api/probe-reports.txt", kProbeTemplate);
    }

    Answer get(const std::string& target) const {
        return api.get(target + (target.find('?') == std::string::npos ? "?" : "&") + kToken);
    }
};

TEST_F(ReportApiTest, ListShowsEverySettingOfItsKind) {
    const std::string runTimes = tools::scheduledRunTimeText(*tools::ScheduledRunTime::parse("*1/540")) + ", " +
                                 tools::scheduledRunTimeText(*tools::ScheduledRunTime::parse("$/1380"));
    const std::string ftp = tools::urlWithoutUserInfo(kFtpUrl);
    ASSERT_EQ(ftp.find("s3cret"), std::string::npos);
    const std::string expected =
        "[<Daily> & filter|channelFilter|0|No such filter|-|-|-|-|0||-|-|a@x.org,b@x.org,c@x.org|a@x.org , b@x.org|"
        "no|-|-|-|PlainText|all|no|-]<to:a@x.org><to:b@x.org><cc:c@x.org>\n"
        "[Folder digest|channelFolders|2|-|-|-|yes|true|-|-|" +
        runTimes + "|30|-|-|-|" + ftp + "|-|-|Full|all|no|-]<{gone-folder}=><at:" +
        tools::scheduledRunTimeText(*tools::ScheduledRunTime::parse("*1/540")) +
        "><at:" + tools::scheduledRunTimeText(*tools::ScheduledRunTime::parse("$/1380")) +
        ">\n"
        "[Text output|channelFolders|2|-|-|-|yes|true|3600|" +
        tools::formatElapsedTime(3600, false) +
        "|-|-|-|-|-|-|equalTo|0,2|Full|all|no|-]<Colour=<red>>\n"
        "[Workpad report|workpad|1|-|{gone-pad}||-|-|0||-|-|-|-|-|-|-|-|Full|-|-|yes]\n"
        // After the block the last report stays current.
        "noneWorkpad report";
    const Answer probe = get("/reports/list?rt=probe-reports&f=txt");
    EXPECT_EQ(probe.body, expected);

    struct Case {
        std::string target;
        Strings ids;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/reports/list", {"{R-1}", "{R-2}", "{R-3}", "{R-4}"}, ""},
        {"/reports/list?v=1", {"{R-1}", "{R-2}", "{R-3}", "{R-4}"}, ""},
        {"/reports/list?n=%3Cdaily", {"{R-1}"}, ""},
        {"/reports/list?re=1&n=put$", {"{R-3}"}, ""},
        {"/reports/list?id={R-4},{R-2}", {"{R-2}", "{R-4}"}, ""},
        {"/reports/list?id={r-2}", {}, "No channel reports were selected."},
        {"/reports/list?id=%3Cx%3E%26", {}, "Unknown channel report: <x>&"},
        {"/reports/list?n=nothing", {}, "No channel reports were selected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Answer a = get(c.target);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(errorOf(a.body), c.error) << a.body;
        EXPECT_EQ(xpath(a.body, "//channelReport/@id"), c.ids) << a.body;
        EXPECT_EQ(a.body.find("s3cret"), std::string::npos);
    }
    // The verbose form parses and holds the settings of each kind.
    const Answer verbose = get("/reports/list?v=1");
    EXPECT_EQ(xpath(verbose.body, "//channelReport/name"),
              (Strings{"<Daily> & filter", "Folder digest", "Text output", "Workpad report"}))
        << verbose.body;
    EXPECT_EQ(xpath(verbose.body, "//channelReport/email/to"), (Strings{"a@x.org", "b@x.org"}));
    EXPECT_EQ(xpath(verbose.body, "//channelReport/ftp"), (Strings{ftp}));
    EXPECT_EQ(xpath(verbose.body, "//channelReport/postProcessingCommand/@returnCodes"), (Strings{"0,2"}));
    EXPECT_EQ(xpath(verbose.body, "//channelReport/templateParameters/templateParameter"), (Strings{"<red>"}));
    EXPECT_EQ(xpath(verbose.body, "//channelReport/workpad/@id"), (Strings{"{gone-pad}"}));
    EXPECT_EQ(xpath(get("/reports/list").body, "//channelReport/email").size(), 0u);
}

TEST_F(ReportApiTest, RunAndGet) {
    // Runs: one row per report, a failure is only its own row.
    const Answer run = get("/reports/run?id={R-3},{R-1}");
    EXPECT_EQ(errorOf(run.body), "") << run.body;
    EXPECT_EQ(xpath(run.body, "//channelReport/@id"), (Strings{"{R-1}", "{R-3}"})) << run.body;
    const Strings statuses = xpath(run.body, "//channelReport");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_NE(statuses[0], "OK");
    EXPECT_NE(statuses[0].find("No such filter"), std::string::npos) << statuses[0];
    EXPECT_EQ(statuses[1], "OK");
    EXPECT_EQ(xpath(run.body, "//channelReport/@name"), (Strings{"<Daily> & filter", "Text output"}));
    EXPECT_EQ(testing_support::readFile(dir.file("r3.txt")), "Report Text output");
    EXPECT_EQ(xpath(get("/reports/run").body, "//channelReport").size(), 0u);

    struct Case {
        std::string target;
        std::string contentType;
        std::string body;   // the report's output
        std::string error;  // or the generic answer's error
    };
    const std::vector<Case> cases = {
        {"/reports/get?n=Text", "text/plain; charset=utf-8", "Report Text output", ""},
        {"/reports/get?id={R-3}&ct=text/html", "text/html; charset=utf-8", "Report Text output", ""},
        {"/reports/get?id={R-3}&contentType=application/xml", "application/xml; charset=utf-8", "Report Text output",
         ""},
        {"/reports/get", "", "", "No channel reports were selected."},
        {"/reports/get?n=", "", "", "No channel reports were selected."},
        {"/reports/get?n=*", "", "", "Can't get multiple channel reports."},
        {"/reports/get?n=Te,Fo", "", "", "Can't get multiple channel reports."},
        {"/reports/get?id={nope}", "", "", "Unknown channel report: {nope}"},
        {"/reports/get?n=%3CDaily", "", "", "No such filter"},
        {"/reports/get?n=Workpad", "", "", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Answer a = get(c.target);
        EXPECT_EQ(a.status, 200);
        if (c.error.empty()) {
            EXPECT_EQ(a.headers["Content-Type"], c.contentType);
            EXPECT_EQ(a.body, c.body);
        } else {
            const std::string error = errorOf(a.body);
            EXPECT_FALSE(error.empty()) << a.body;
            if (c.error != "?") {
                EXPECT_NE(error.find(c.error), std::string::npos) << a.body;
            }
        }
    }
    // A report writing HTML is answered as HTML.
    {
        shared::ChannelReportConfigs& reports = api.p->options.channelReportConfigs();
        CThreadSafetyExLock guard(&reports.getLock());
        reports.findReportByGuid("{R-3}")->setOutputFilename(tools::Path(dir.file("r3.html")));
    }
    EXPECT_EQ(get("/reports/get?id={R-3}").headers["Content-Type"], "text/html; charset=utf-8");
    // An output name made from the report's values, and none (a temporary
    // file): both answers read the file the run wrote.
    {
        std::lock_guard<std::mutex> guard(api.feedMutex);
        api.feedBodies["/12"] =
            api_test::rss("Tech", "<item><title>One</title><link>http://example.org/1</link><guid>g1</guid></item>");
    }
    ASSERT_TRUE(api.updateAndWait(12, 1));
    archive::ItemIdList ids;
    api.archive().getFeedItemIdsForParent(12, 0, false, nullptr, nullptr, nullptr, ids, true);
    ASSERT_EQ(ids.size(), 1u);
    const std::string itemsOfReport = "/feedItems/get?id=" + std::to_string(ids[0]) + "&r={R-3}";
    for (const std::string& output : {dir.file("{%REPORT-NAME%}.txt"), std::string()}) {
        SCOPED_TRACE(output);
        {
            shared::ChannelReportConfigs& reports = api.p->options.channelReportConfigs();
            CThreadSafetyExLock guard(&reports.getLock());
            reports.findReportByGuid("{R-3}")->setOutputFilename(tools::Path(output));
        }
        for (const std::string& target : {std::string("/reports/get?id={R-3}"), itemsOfReport}) {
            SCOPED_TRACE(target);
            const Answer a = get(target);
            EXPECT_EQ(a.body, "Report Text output");
        }
    }
    EXPECT_EQ(testing_support::readFile(dir.file("Text output.txt")), "Report Text output");
}

}  // namespace
