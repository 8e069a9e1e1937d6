/*
 * Checks the steps of a report run that do not depend on feed items: finding the template, filling
 * in parameters, cleaning values and writing the output. The fixture prepares a temporary folder,
 * the global settings and one report. Its runReport makes a new generator for each run and returns
 * the text of the file that the run recorded in the report. Tests write a template, set parameters
 * and compare that text, or check that a failed run leaves the earlier output as it was.
 */
#include "shared/channelReportGenerator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "net/progress.h"
#include "shared/channelReportConfig.h"
#include "testing/tempDir.h"

namespace shared {
namespace {

// A generator with no items of its own: what every report run shares.
class PlainReportGenerator : public ChannelReportGenerator {
public:
    explicit PlainReportGenerator(ChannelReportConfig& report) : ChannelReportGenerator(nullptr, report, nullptr) {}
    void generate(platform::Event* stopEvent, ChannelReportProgressCallback callback, void* userData) override {
        run(stopEvent, callback, userData);
    }
};

class ChannelReportGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading an empty set keeps parameters from other tests from filling placeholders here.
        templateProcessor::loadUserDefinedGlobalParameters({});
        ChannelReportGlobals globals;
        globals.reportTemplatesFolder = tools::DirPath(dir.path() + "/templates");
        std::filesystem::create_directories(dir.path() + "/templates");
        setChannelReportGlobals(globals);
        report.setName("Daily");
        report.setGuid("{daily}");
        report.setOutputFilename(tools::Path(dir.file("report.html")));
    }
    // The globals outlive the fixture, so they are reset; otherwise later tests would still see
    // this test's template folder.
    void TearDown() override { setChannelReportGlobals(ChannelReportGlobals()); }

    // An exception from the run goes straight to the caller, so the file is read only after a run
    // that succeeded.
    std::string runReport(ChannelReportProgressCallback callback = nullptr) {
        PlainReportGenerator generator(report);
        generator.generate(nullptr, callback, nullptr);
        return testing_support::readFile(report.getLastOutputPath().str());
    }

    testing_support::TempDir dir;
    ChannelReportConfig report;
};

TEST_F(ChannelReportGeneratorTest, ReportParametersWatermarkAndBuiltInTemplate) {
    // The report names no template file, so the run takes this one from the global templates
    // folder.
    dir.write("templates/Vediz.template", "{%REPORT-NAME%}|{%WATERMARK-IMAGE-URL%}|{%X%}|{%REPORT-TIME% default=none}");
    // Inside the template the report's own name wins over a parameter called REPORT-NAME, so the
    // output starts with "Daily" and not "Other". X has no built-in value and comes from the
    // parameter.
    report.setTemplateParams(
        {{"REPORT-NAME", tools::TextVal("Other", tools::textValText)}, {"X", tools::TextVal("x", tools::textValText)}});
    const std::string out = runReport();
    EXPECT_EQ(out.substr(0, 17), "Daily|file:///|x|") << out;
    EXPECT_GT(out.size(), 17u) << "the report time in %c form";
}

TEST_F(ChannelReportGeneratorTest, SafeContentStripsValues) {
    report.setTemplateFilename(tools::Path(dir.write("t.template", "{%V%}")));
    report.setTemplateParams(
        {{"V", tools::TextVal("<p onclick=\"x()\">ok<script>bad()</script></p>", tools::textValHtml)}});
    const std::string safe = runReport();
    // The text must survive while the onclick attribute and the script, including its contents,
    // are gone.
    EXPECT_NE(safe.find("ok"), std::string::npos) << safe;
    EXPECT_EQ(safe.find("onclick"), std::string::npos) << safe;
    EXPECT_EQ(safe.find("bad()"), std::string::npos) << safe;
}

TEST_F(ChannelReportGeneratorTest, FailuresLeaveThePreviousReport) {
    report.setTemplateFilename(tools::Path(dir.write("t.template", "first")));
    EXPECT_EQ(runReport(), "first");

    // A missing template.
    report.setTemplateFilename(tools::Path(dir.file("missing.template")));
    EXPECT_THROW(runReport(), std::exception);
    EXPECT_EQ(testing_support::readFile(dir.file("report.html")), "first");

    // A cancel from the progress callback.
    report.setTemplateFilename(tools::Path(dir.write("t2.template", "second")));
    // Setting the bool argument is how a callback asks the run to stop; the run then ends with an
    // exception.
    auto cancel = [](const CProgress&, void*, bool& stop) { stop = true; };
    try {
        runReport(cancel);
        // Reached only if the cancelled run did not throw. The explicit try block is there because
        // the message is compared too.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The report was cancelled.");
    }
    EXPECT_EQ(testing_support::readFile(dir.file("report.html")), "first");

    // An output folder that does not exist.
    report.setOutputFilename(tools::Path(dir.file("no/such/folder/report.html")));
    EXPECT_THROW(runReport(), std::exception);
    // A run that cannot write its output must not create any of the missing folders.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
    EXPECT_EQ(testing_support::readFile(dir.file("report.html")), "first");
}

}  // namespace
}  // namespace shared
