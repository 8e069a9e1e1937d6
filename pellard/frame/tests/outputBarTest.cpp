// The Logs bar: its lines with their time stamps in the pane and the log
// file, the pane kept to its maximum while the file gets every line, the
// switch that keeps lines out of the pane, and the two tabs.

#include "frameTestSupport.h"

#include "options/globalOptions.h"
#include "pellard/frame/outputBar.h"
#include "pellard/widgets/appRichEditCtrl.h"

#include <QTabWidget>

#include <gtest/gtest.h>

#include <regex>

namespace {

// The activity log's maximum for one test.
struct MaxActivityLines {
    explicit MaxActivityLines(int32_t value) : saved(display().getMaxActivityLogMsgs()) {
        display().setMaxActivityLogMsgs(value);
    }
    ~MaxActivityLines() { display().setMaxActivityLogMsgs(saved); }
    static options::GlobalOptions::DisplayOptions& display() { return options::GlobalOptions::instance().display(); }
    int32_t saved;
};

std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(frame_test::readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(OutputBar, LinesCarryTheirTimeOrSixteenBlanks) {
    QTemporaryDir folder;
    const std::string activity = folder.path().toStdString() + "/RivnoActivity.log";
    const std::string errors = folder.path().toStdString() + "/RivnoError.log";
    COutputBar bar(activity, errors);
    bar.addActivityLogMsg(0, "no time");
    bar.addActivityLogMsg(1796000000, "with its time");
    bar.addErrorLogMsg(0, "an error");

    const std::vector<std::string> pane = COutputBar::paneLines(bar.activityPane());
    ASSERT_EQ(pane.size(), 2u);
    EXPECT_EQ(pane[0], std::string(16, ' ') + " no time");
    EXPECT_TRUE(std::regex_match(pane[1], std::regex("[0-9]{2}[a-z]{3}[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} with its time")))
        << pane[1];
    EXPECT_EQ(fileLines(activity), pane);
    EXPECT_EQ(COutputBar::paneLines(bar.errorsPane()), std::vector<std::string>{std::string(16, ' ') + " an error"});
    EXPECT_EQ(fileLines(errors), COutputBar::paneLines(bar.errorsPane()));

    // The tabs, and the ids the other windows find them by.
    EXPECT_EQ(bar.tabs()->tabText(0).toStdString(), "Activity");
    EXPECT_EQ(bar.tabs()->tabText(1).toStdString(), "Errors");
    bar.showErrorsTab();
    EXPECT_EQ(bar.tabs()->currentWidget(), bar.errorsPane());
    bar.showActivityTab();
    EXPECT_EQ(bar.tabs()->currentWidget(), bar.activityPane());
    EXPECT_EQ(bar.activityPane()->objectName().toStdString(), "2");
    EXPECT_TRUE(bar.activityPane()->isReadOnly());
    EXPECT_TRUE(bar.onCommand(COutputBar::kCmdClear));
    EXPECT_TRUE(COutputBar::paneLines(bar.activityPane()).empty());
    EXPECT_EQ(fileLines(activity).size(), 2u);
}

TEST(OutputBar, ThePaneKeepsItsNewestLinesAndTheFileAll) {
    struct Case {
        int32_t maximum;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {3, {"3", "4", "5"}},
        {0, {}},
        {-1, {"1", "2", "3", "4", "5"}},
        {5, {"1", "2", "3", "4", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        MaxActivityLines maximum(c.maximum);
        QTemporaryDir folder;
        const std::string activity = folder.path().toStdString() + "/RivnoActivity.log";
        COutputBar bar(activity, "");
        for (const char* line : {"1", "2", "3", "4", "5"}) bar.addActivityLine(line);
        EXPECT_EQ(COutputBar::paneLines(bar.activityPane()), c.shown);
        EXPECT_EQ(fileLines(activity), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    }
}

// The lines a long run adds and trims leave nothing behind in the panes:
// no undo history grows with them, in either pane, before a clear or after.
TEST(OutputBar, ThePanesKeepNoHistoryOfTheirLines) {
    MaxActivityLines maximum(3);
    COutputBar bar("", "");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int n = 0; n < 200; ++n) {
            bar.addActivityLine("line " + std::to_string(n));
            bar.addErrorLine("error " + std::to_string(n));
        }
        EXPECT_EQ(COutputBar::paneLines(bar.activityPane()).size(), 3u);
        for (CAppRichEditCtrl* pane : {bar.activityPane(), bar.errorsPane()}) {
            EXPECT_EQ(pane->document()->availableUndoSteps(), 0) << pane->objectName().toStdString();
            EXPECT_FALSE(pane->document()->isUndoAvailable());
        }
        EXPECT_TRUE(bar.onCommand(COutputBar::kCmdClear));
    }
}

TEST(OutputBar, WithGuiUpdatesOffLinesReachOnlyTheFile) {
    gui_test::DebugSwitches debug;
    debug.set("DisableActivityLogGuiUpdates", "1");
    QTemporaryDir folder;
    const std::string activity = folder.path().toStdString() + "/RivnoActivity.log";
    const std::string errors = folder.path().toStdString() + "/RivnoError.log";
    COutputBar bar(activity, errors);
    bar.addActivityLogMsg(0, "to the file");
    bar.addErrorLogMsg(0, "to both");
    EXPECT_TRUE(COutputBar::paneLines(bar.activityPane()).empty());
    EXPECT_EQ(fileLines(activity).size(), 1u);
    EXPECT_EQ(COutputBar::paneLines(bar.errorsPane()).size(), 1u);

    // A log file that cannot be opened is not an error: the pane still
    // shows the line.
    COutputBar noFile(folder.path().toStdString() + "/missing/folder/RivnoError.log", "");
    noFile.addErrorLine("shown anyway");
    EXPECT_EQ(COutputBar::paneLines(noFile.errorsPane()), std::vector<std::string>{"shown anyway"});
}
