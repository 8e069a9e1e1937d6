// The General page and the panels it drops: the maximum of consolidated
// items at its bounds, the sync auto-save interval, the sound hint, the
// mouse panel (clear all, restore defaults) and the blackout times drawn
// on the time intervals grid.

#include "optionsSheetTestSupport.h"

#include "options/appBrandingConfig.h"
#include "pellard/common/timeIntervalsMiniDlg.h"
#include "pellard/options/mouseOptionsMiniDlg.h"
#include "pellard/widgets/bcgTimeIntervalsCtrl.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using G = CGeneralOptionsPropPage;
using Mouse = CMouseOptionsMiniDlg;

// Opens a fresh sheet on the General page over the fixture's options and lets act edit the page
// before OK is pressed. The sheet is local and dies on return, so the callers copy what they want
// to check into their own variables inside act.
SheetRun runGeneral(Fixture& f, const std::function<void(G&)>& act) {
    Sheet sheet(nullptr, Sheet::GeneralPage, f.options);
    return runSheet(f, sheet, [&] { act(sheet.generalPage()); });
}

TEST(GeneralOptionsPropPageTest, TheMaximumOfConsolidatedItemsAtItsBounds) {
    // Shared by "0" and "51", which parse as numbers but miss the range; text that is no number
    // gets a shorter message without the range.
    const std::string range = "Please enter a valid max. number of consolidated new feed items (1-50).";
    struct Case {
        const char* text;
        std::string message;  // empty: stored
        int32_t stored;
    };
    // The refused rows expect 5, the value the options held before the run. "123" is accepted
    // because the box cuts it to "12", which is in range.
    const Case cases[] = {
        {"1", "", 1},
        {"50", "", 50},
        {"0", range, 5},
        {"51", range, 5},
        {"", "Please enter a valid max. number of consolidated new feed items.", 5},
        {"x", "Please enter a valid max. number of consolidated new feed items.", 5},
        {"123", "", 12},  // the box takes two characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f;
        SheetRun run = runGeneral(f, [&](G& page) {
            // An unrelated option changed along with the number, as a marker: a refused number
            // must hold back this tick too, so the page checks its input before it stores
            // anything.
            setChecked(&page, G::kRunFromTray, true);
            setText(&page, G::kMaxItems, c.text);
        });
        EXPECT_EQ(!c.message.empty(), run.openAfterOk);
        if (c.message.empty()) {
            EXPECT_TRUE(run.messages.empty());
        } else {
            // Stops the test here when the count is wrong, so that messages[0] is not read from an
            // empty vector.
            ASSERT_EQ(1u, run.messages.size());
            EXPECT_EQ(c.message, run.messages[0]);
        }
        EXPECT_EQ(c.stored, f.options.basic().getMaxNotificationBalloonNewFeedItems());
        EXPECT_EQ(c.message.empty(), f.options.basic().getRunAsSystemTrayApp()) << "nothing stored on a refusal";
    }
}

TEST(GeneralOptionsPropPageTest, SyncAutoSaveModesAndIntervals) {
    struct Case {
        const char* name;
        bool tickAutoSave;
        int32_t radio;  // 0: none clicked
        const char* interval;
        bool refused;
        // Modes as stored: 0 off, 1 on exit, 2 during blackouts, 3 at an interval. The seconds are
        // -1 unless the mode is 3. Refused rows expect 0 and -1 because nothing is stored.
        int32_t mode, seconds;
    };
    const Case cases[] = {
        {"ticked alone: during blackouts", true, 0, nullptr, false, 2, -1},
        {"on exit", true, G::kOnExit, nullptr, false, 1, -1},
        {"every 2 hours", true, G::kEvery, "2 hours", false, 3, 7200},
        {"every half hour", true, G::kEvery, " half hour ", false, 3, 1800},
        {"unparsable", true, G::kEvery, "now and then", true, 0, -1},
        {"empty interval", true, G::kEvery, "", true, 0, -1},
        {"off", false, 0, nullptr, false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        bool intervalEnabled = false;
        SheetRun run = runGeneral(f, [&](G& page) {
            // The box is ticked before a radio button is clicked. With no radio click the stored
            // mode is 2, so the tick by itself selects saving during blackouts.
            if (c.tickAutoSave) button(&page, G::kAutoSaveSync)->click();
            if (c.radio) button(&page, c.radio)->click();
            intervalEnabled = combo(&page, G::kInterval)->isEnabled();
            // A null interval leaves the combo as the page filled it, while "" really empties it;
            // the refused empty case depends on that difference.
            if (c.interval) combo(&page, G::kInterval)->setEditText(QString::fromLatin1(c.interval));
        });
        // Read after the radio click: the interval combo opens up for the "every" choice and stays
        // disabled for the others, also when auto-save is off.
        EXPECT_EQ(c.radio == G::kEvery, intervalEnabled);
        EXPECT_EQ(c.refused, run.openAfterOk);
        if (c.refused) {
            ASSERT_EQ(1u, run.messages.size());
            EXPECT_EQ("Please enter how often the sync data should be saved.", run.messages[0]);
        }
        EXPECT_EQ(c.mode, f.options.sync().getAutoSaveSyncDataMode());
        EXPECT_EQ(c.seconds, f.options.sync().getAutoSaveSyncDataInterval());
    }
    // A stored interval shows as text that parses back to it.
    Fixture f;
    // 5400 seconds is one and a half hours, so it shows as "90 minutes". The run edits nothing,
    // and OK must parse that text back to 5400.
    f.options.sync().setAutoSaveSyncDataMode(3);
    f.options.sync().setAutoSaveSyncDataInterval(5400);
    std::string shown;
    runGeneral(f, [&](G& page) { shown = combo(&page, G::kInterval)->currentText().toStdString(); });
    EXPECT_EQ("90 minutes", shown);
    EXPECT_EQ(5400, f.options.sync().getAutoSaveSyncDataInterval());
}

TEST(GeneralOptionsPropPageTest, SoundOnErrorWhileAllSoundIsOff) {
    struct Case {
        int answer;
        bool refused, disableSound;
    };
    // The answer to the question decides the result. Yes lifts the ban on all sound and keeps the
    // error sound, No stores both switches as ticked, and Cancel keeps the sheet open with neither
    // stored.
    for (const Case& c :
         {Case{uiLib::IDYES, false, false}, Case{uiLib::IDNO, false, true}, Case{uiLib::IDCANCEL, true, false}}) {
        SCOPED_TRACE(c.answer);
        Fixture f;
        // Set before the run, since the question comes up while the sheet handles OK.
        f.sink.answer = c.answer;
        SheetRun run = runGeneral(f, [&](G& page) {
            setChecked(&page, G::kDisableSound, true);
            setChecked(&page, G::kPlaySoundOnError, true);
        });
        EXPECT_EQ(c.refused, run.openAfterOk);
        ASSERT_EQ(1u, run.messages.size());
        EXPECT_NE(std::string::npos, run.messages[0].find("all sound has been disabled")) << run.messages[0];
        EXPECT_EQ(c.disableSound, f.options.basic().getDisableAllSound());
        EXPECT_EQ(!c.refused, f.options.basic().getPlaySoundOnError());
    }
    // Off, the error sound is forgotten even when one was chosen.
    Fixture f;
    // Both values are stored first, so that unticking the box is a real change and there is a
    // filename to lose.
    f.options.basic().setPlaySoundOnError(true);
    f.options.basic().setDefaultErrorSoundFilename(tools::Path("/tmp/ding.wav"));
    runGeneral(f, [&](G& page) { setChecked(&page, G::kPlaySoundOnError, false); });
    EXPECT_EQ("", f.options.basic().getDefaultErrorSoundFilename().str());
}

TEST(GeneralOptionsPropPageTest, ReleaseChecksOffByBrandingAreDisabledAndStoredFalse) {
    Fixture f;
    options::AppBrandingConfig branding;
    branding.disableNewVersionCheck = true;
    options::GlobalOptionsEnvironment env = f.options.environment();
    // The environment holds a pointer, not a copy, so branding has to live until the sheet has
    // run.
    env.branding = &branding;
    f.options.setEnvironment(env);
    // Starts as true, so the false found at the end must have been written by the page.
    f.options.basic().setNotifyOnNewGeneralRelease(true);
    bool enabled = true;
    runGeneral(f, [&](G& page) { enabled = button(&page, G::kNewReleases)->isEnabled(); });
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(f.options.basic().getNotifyOnNewGeneralRelease());
}

TEST(GeneralOptionsPropPageTest, TheMousePanelClearsAndRestoresTheHandlers) {
    // Clear all, OK: four empty handlers stored.
    Fixture f;
    std::string shownClick;
    SheetRun run = runGeneral(f, [&](G& page) {
        // Registered before the click on the mouse button, because that click opens the panel.
        // Without a last argument the panel is closed with OK; false closes it with Cancel.
        onNextPanel<Mouse>([&](Mouse& panel) {
            shownClick = combo(&panel, Mouse::kCombos[0][0])->currentText().toStdString();
            screenshot(&panel, "mouse-mini-dialog");
            button(&panel, Mouse::kClearAll)->click();
        });
        button(&page, G::kMouse)->click();
    });
    EXPECT_EQ("Close window", shownClick) << "the standard action of a new profile";
    EXPECT_FALSE(run.openAfterOk);
    // A reference to the live options, so the checks further down see what the later runs store.
    auto& mouse = f.options.mouse();
    EXPECT_TRUE(mouse.getMdiTabsMiddleMouseButtonHandler().clickActions.empty());
    EXPECT_TRUE(mouse.getMyChannelsMiddleMouseButtonHandler().clickActions.empty());
    EXPECT_TRUE(mouse.getItemPaneMiddleMouseButtonHandler().clickActions.empty());
    EXPECT_TRUE(mouse.getDownloadedFilesMiddleMouseButtonHandler().clickActions.empty());

    // Restore defaults shows the standard actions; an action the window
    // does not offer shows as none and goes on OK.
    options::MiddleMouseButtonHandler odd = mouse.getMdiTabsMiddleMouseButtonHandler();
    odd.clickActions = {{1, 9}};
    mouse.setMdiTabsMiddleMouseButtonHandler(odd);
    std::vector<std::string> shown, restored;
    runGeneral(f, [&](G& page) {
        onNextPanel<Mouse>([&](Mouse& panel) {
            for (int32_t id : Mouse::kCombos[0]) shown.push_back(combo(&panel, id)->currentText().toStdString());
            button(&panel, Mouse::kRestoreDefaults)->click();
            // The combos change as soon as the button is clicked, while the panel is still open;
            // the handlers are stored on OK.
            for (int32_t id : Mouse::kCombos[0]) restored.push_back(combo(&panel, id)->currentText().toStdString());
            setChecked(&panel, Mouse::kOneClick, false);
        });
        button(&page, G::kMouse)->click();
    });
    EXPECT_EQ((std::vector<std::string>{"No action", "No action", "No action", "No action"}), shown);
    EXPECT_EQ((std::vector<std::string>{"Close window", "Show feed XML", "Properties", "No action"}), restored);
    // Four combos give three entries, because "No action" is stored as no entry at all. The odd
    // action 9 under key 1 is gone as well.
    EXPECT_EQ((std::map<int32_t, int32_t>{{0, 1}, {2, 3}, {4, 2}}),
              mouse.getMdiTabsMiddleMouseButtonHandler().clickActions);
    EXPECT_EQ((std::map<int32_t, int32_t>{{0, 6}, {2, 7}, {1, 5}}),
              mouse.getItemPaneMiddleMouseButtonHandler().clickActions);
    EXPECT_FALSE(mouse.getOneClickMode());

    // Cancel after Clear all keeps the page's handlers.
    runGeneral(f, [&](G& page) {
        // Cancel applies to the panel alone; the sheet is still closed with OK and saves its page.
        // The three entries from the restored defaults must survive that.
        onNextPanel<Mouse>([&](Mouse& panel) { button(&panel, Mouse::kClearAll)->click(); }, false);
        button(&page, G::kMouse)->click();
    });
    EXPECT_EQ(3u, mouse.getMdiTabsMiddleMouseButtonHandler().clickActions.size());
    // A number without a known action gets a placeholder name.
    EXPECT_EQ("???", Mouse::actionName(12));
}

// Runs the blackout panel from the page with the stored intervals: look
// sees the grid, then OK (or Cancel); returns what was stored.
tools::TimeIntervals throughBlackoutPanel(const tools::TimeIntervals& stored, bool ok,
                                          const std::function<void(CTimeIntervalsMiniDlg&)>& look) {
    Fixture f;
    f.options.basic().setBlackoutTimes(stored);
    runGeneral(f, [&](G& page) {
        // ok decides how the panel closes, not the sheet. The sheet gets OK either way, so after a
        // cancelled panel the page stores the intervals it already had.
        onNextPanel<CTimeIntervalsMiniDlg>(look, ok);
        button(&page, G::kBlackout)->click();
    });
    return f.options.basic().getBlackoutTimes();
}

// Turns the intervals into plain pairs of seconds, in stored order, so that a whole list can be
// compared at once.
std::vector<std::pair<int32_t, int32_t>> pairs(const tools::TimeIntervals& t) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& i : t.intervals()) out.push_back({i.start, i.end});
    return out;
}

TEST(GeneralOptionsPropPageTest, BlackoutTimesThroughTheTimeIntervalsPanel) {
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    // The Empty tag matters: a default-constructed TimeIntervals means the whole day, not no time.
    tools::TimeIntervals none{tools::TimeIntervals::Empty{}};
    // Starts at -1 so that the 0 expected below proves the panel was opened and its grid read.
    int rows = -1;
    std::string message;
    EXPECT_EQ(Pairs{}, pairs(throughBlackoutPanel(none, true, [&](CTimeIntervalsMiniDlg& panel) {
                  rows = panel.grid()->getCount();
                  message =
                      qobject_cast<QLabel*>(panel.GetDlgItem(CTimeIntervalsMiniDlg::kMessage))->text().toStdString();
              })));
    EXPECT_EQ(0, rows);
    EXPECT_EQ("Rivno will not update any channels during the times you set here.", message);

    // The whole day comes back as (0, 0), which still means the whole day.
    EXPECT_EQ((Pairs{{0, 0}}), pairs(throughBlackoutPanel(tools::TimeIntervals(), true, [](auto& panel) {
                  screenshot(&panel, "time-intervals-mini-dialog");
              })));

    // Seconds round down; of two overlapping intervals the first stays.
    tools::TimeIntervals odd{tools::TimeIntervals::Empty{}};
    // 3659 to 7230 becomes 3600 to 7200. The next interval starts at 5400, inside the first, and
    // is dropped; 36000 to 39600 touches neither and stays.
    odd.addInterval(3600 + 59, 7200 + 30);
    odd.addInterval(5400, 9000);
    odd.addInterval(36000, 39600);
    // Nothing is drawn here: opening the panel and pressing OK is enough to store the rounded
    // list.
    EXPECT_EQ((Pairs{{3600, 7200}, {36000, 39600}}), pairs(throughBlackoutPanel(odd, true, [](auto&) {})));

    // Drawn, then cancelled: the page keeps what it had.
    EXPECT_EQ((Pairs{{3600 + 59, 7200 + 30}, {5400, 9000}, {36000, 39600}}),
              pairs(throughBlackoutPanel(odd, false, [](CTimeIntervalsMiniDlg& panel) {
                  // Neither the cleared grid nor the new 0 to 900 may reach the page. The expected
                  // list also keeps its odd seconds and the overlap, so the rounding is not
                  // written back on Cancel either.
                  panel.grid()->removeAllIntervals();
                  panel.grid()->addInterval(0, 900);
              })));
}

}  // namespace
}  // namespace options_sheet_test
