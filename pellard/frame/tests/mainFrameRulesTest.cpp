// The main frame's running rules as tables: one tick's work, the caption
// bar's state and look, the updating-channels text, the MDI tab colours
// and tabs, the background image's place and the filtered-content text.

#include "pellard/frame/mainFrameRules.h"

#include <gtest/gtest.h>

namespace r = mainFrameRules;

// Each row is one call of planTick, which gets the tick number and the settings and returns the
// work for that tick as flags, so the rules are checked without a frame or a timer.
TEST(MainFrameRules, TickRunsTheQueueEveryEighthTickAndBlinksTheIndicatorWhereTheModeSays) {
    // The set flags say whether the tick writes an indicator at all, and caption and status are
    // the values it writes. Keeping the two apart lets a tick switch an indicator off, which is
    // different from leaving it alone.
    struct Case {
        uint32_t tick;
        bool autoDiscovery;
        int mode;
        bool noAnimation;
        bool queue, setCaption, caption, setStatus, status;
    };
    // In modes 1 and 2 both indicators are written on each tick, so the one the mode doesn't use
    // is put out. The blink falls on the queue's tick: in mode 1 the caption indicator is on at
    // tick 7 and off at tick 8, unless animation is off. With auto-discovery off the queue still
    // runs at tick 8, but neither indicator is written.
    const Case cases[] = {
        {1, true, 1, false, false, true, true, true, false},     // caption mode: on, status off
        {7, true, 1, false, false, true, true, true, false},
        {8, true, 1, false, true, true, false, true, false},     // the eighth: queue, indicator off
        {16, true, 1, false, true, true, false, true, false},
        {8, true, 1, true, true, true, true, true, false},       // no animation: no blink
        {3, true, 2, false, false, true, false, true, true},     // status bar mode
        {24, true, 2, false, true, true, false, true, false},
        {5, true, 3, false, false, false, false, false, false},  // other modes touch neither
        {8, false, 1, false, true, false, false, false, false},  // auto-discovery off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tick << " mode " << c.mode);
        const r::TickPlan p = r::planTick(c.tick, c.autoDiscovery, c.mode, c.noAnimation);
        // The indicator values are compared even where their set flag is false, so a plan that
        // writes nothing must also leave them false.
        EXPECT_EQ(p.processQueue, c.queue);
        EXPECT_EQ(p.setCaptionIndicator, c.setCaption);
        EXPECT_EQ(p.captionIndicator, c.caption);
        EXPECT_EQ(p.setStatusIndicator, c.setStatus);
        EXPECT_EQ(p.statusIndicator, c.status);
    }
    // The table samples only some ticks below eight; this goes through all of 1 to 7, so an extra
    // queue run between two eighths would show up in the sum.
    int queued = 0;
    for (uint32_t tick = 1; tick <= 7; ++tick) queued += r::planTick(tick, true, 1, false).processQueue;
    EXPECT_EQ(queued, 0);
}

TEST(MainFrameRules, StatusAndCaptionBarTexts) {
    // Zero and negative counts give an empty text, which leaves nothing to show. One takes the
    // singular, and 1000 is written without a thousands separator.
    EXPECT_EQ(r::updatingChannelsText(-1), "");
    EXPECT_EQ(r::updatingChannelsText(0), "");
    EXPECT_EQ(r::updatingChannelsText(1), "Updating 1 channel...");
    EXPECT_EQ(r::updatingChannelsText(2), "Updating 2 channels...");
    EXPECT_EQ(r::updatingChannelsText(1000), "Updating 1000 channels...");

    struct Case {
        bool show;
        const char* text;
        bool toggling;
        r::CaptionBarState state;
    };
    // Text counts only while show is set. With show set and the text empty, toggling decides: true
    // hides the bar, false shows it with the default text.
    const Case cases[] = {
        {false, "", false, r::CaptionBarState::hidden},
        {false, "Loopback news", false, r::CaptionBarState::hidden},
        {true, "Loopback news", true, r::CaptionBarState::shownWithText},
        {true, "", true, r::CaptionBarState::hidden},
        {true, "", false, r::CaptionBarState::shownWithDefault},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r::captionBarState(c.show, c.text, c.toggling), c.state) << c.show << c.text << c.toggling;
    EXPECT_EQ(r::defaultCaptionText("Rivno", "3.4.1"), "Rivno 3.4.1");

    // The dark looks write white; the size goes by the screen's dots per
    // inch; a face longer than 31 characters is cut.
    r::CaptionBarLook look = r::captionBarLook(1, 0x123456, 16443110, "Tahoma", 12, true, 96);
    // Look 1 drops the 0x123456 passed in and writes white, while the background colour is kept as
    // given. Look 0 below keeps the text colour it is given.
    EXPECT_EQ(look.text, 0xFFFFFFu);
    EXPECT_EQ(look.background, 16443110u);
    EXPECT_TRUE(look.paletteHighlight);
    EXPECT_TRUE(r::captionBarLook(2, 0, 0, "Tahoma", 12, false, 96).paletteHighlight);
    EXPECT_FALSE(r::captionBarLook(3, 0, 0, "Tahoma", 12, false, 96).paletteHighlight);
    // Points become pixels as size * dpi / 72: 12 * 96 / 72 = 16.
    EXPECT_EQ(look.pixelHeight, 16);
    EXPECT_TRUE(look.italic);
    look = r::captionBarLook(0, 0x123456, 0, std::string(40, 'f'), 10, false, 120);
    EXPECT_EQ(look.text, 0x123456u);
    EXPECT_FALSE(look.paletteHighlight);
    EXPECT_EQ(look.face, std::string(31, 'f'));
    EXPECT_EQ(look.pixelHeight, 17);  // 16.67 rounded
}

TEST(MainFrameRules, MdiTabColorWordsChangeTheCurrentList) {
    std::vector<std::string> warnings;
    auto warn = [&](const std::string& line) { warnings.push_back(line); };
    // Constant, so each row of the table starts from the same three colours whatever the rows
    // before it did.
    const std::vector<uint32_t> start = {10, 20, 30};
    struct Case {
        const char* words;
        std::vector<uint32_t> list;
        std::vector<std::string> warnings;
    };
    // Unsigned words replace the list, plus words go in at the front and minus words take a colour
    // out: "+5 -20" turns 10, 20, 30 into 5, 10, 30. A bad word costs a warning and is skipped,
    // and the words after it still count, so "1 x #zz 2" gives 1, 2. If no valid word is left, as
    // with "0", the list stays as it was. A colour that can't be found is reported without its
    // minus sign.
    const Case cases[] = {
        {"", {10, 20, 30}, {}},
        {"#FF0000", {0xFF0000}, {}},  // blue: the lowest byte is red
        {"255", {255}, {}},
        {"0", {10, 20, 30}, {"WARNING: Invalid MDI tab color: 0"}},
        {"+5 -20", {5, 10, 30}, {}},
        {"-99", {10, 20, 30}, {"WARNING: Can't find MDI tab color: 99"}},
        {"1 x #zz 2", {1, 2}, {"WARNING: Invalid MDI tab color: x", "WARNING: Invalid MDI tab color: #zz"}},
        {"  +#10\t", {0x10, 10, 20, 30}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // warn appends to one shared vector, so without this the warnings of earlier rows would be
        // compared too.
        warnings.clear();
        EXPECT_EQ(r::mdiTabColors(c.words, start, warn), c.list);
        EXPECT_EQ(warnings, c.warnings);
    }
    // Run again on its own result: plus words add again, minus words find
    // nothing the second time, unsigned words give the same list.
    std::vector<uint32_t> list = r::mdiTabColors("+7 -10", start, warn);
    // Drops whatever the first run reported, so that the check below sees the second run's
    // warnings alone.
    warnings.clear();
    list = r::mdiTabColors("+7 -10", list, warn);
    EXPECT_EQ(list, (std::vector<uint32_t>{7, 7, 20, 30}));
    EXPECT_EQ(warnings, std::vector<std::string>{"WARNING: Can't find MDI tab color: 10"});
    // The inner result is the outer call's current list. Replacing gives 3, 4 again, where
    // appending would give 3, 4, 3, 4.
    EXPECT_EQ(r::mdiTabColors("3 4", r::mdiTabColors("3 4", start, warn), warn), (std::vector<uint32_t>{3, 4}));
}

TEST(MainFrameRules, BackgroundImagePlacesAndMdiTabs) {
    using K = r::ImagePlacement;
    // w and h are the image's size, W and H the area's; the last four numbers are the expected
    // rectangle inside the area.
    struct Case {
        int drawType, w, h, W, H;
        K::Kind kind;
        int x, y, width, height;
    };
    // Types 0 to 8 form a grid read row by row: type % 3 picks left, centre or right, type / 3
    // picks top, middle or bottom. Type 5 is right and middle: x = 100 - 10 = 90, y = (50 - 10) /
    // 2 = 20. Odd gaps round down, (101 - 10) / 2 = 45. An unknown type such as 99 stretches like
    // -1. Type -3 scales and keeps the proportions: 200x100 in 100x100 becomes 100x50, with y =
    // (100 - 50) / 2 = 25.
    const Case cases[] = {
        {-1, 10, 10, 100, 50, K::stretched, 0, 0, 100, 50},
        {99, 10, 10, 100, 50, K::stretched, 0, 0, 100, 50},
        {-2, 10, 10, 100, 50, K::tiled, 0, 0, 10, 10},
        {0, 10, 10, 100, 50, K::placed, 0, 0, 10, 10},
        {1, 10, 10, 101, 50, K::placed, 45, 0, 10, 10},
        {2, 10, 10, 100, 50, K::placed, 90, 0, 10, 10},
        {3, 10, 10, 100, 51, K::placed, 0, 20, 10, 10},
        {4, 10, 10, 100, 50, K::placed, 45, 20, 10, 10},
        {5, 10, 10, 100, 50, K::placed, 90, 20, 10, 10},
        {6, 10, 10, 100, 50, K::placed, 0, 40, 10, 10},
        {7, 10, 10, 100, 50, K::placed, 45, 40, 10, 10},
        {8, 10, 10, 100, 50, K::placed, 90, 40, 10, 10},
        {4, 300, 200, 100, 50, K::placed, 0, 0, 300, 200},  // larger than the area: from the corner
        {8, 300, 200, 100, 50, K::placed, 0, 0, 300, 200},
        {-3, 200, 100, 100, 100, K::placed, 0, 25, 100, 50},  // fits the width: centred down
        {-3, 100, 200, 100, 100, K::placed, 25, 0, 50, 100},  // fits the height: centred across
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "draw type " << c.drawType << " image " << c.w << "x" << c.h);
        const K p = r::placeBackgroundImage(c.drawType, c.w, c.h, c.W, c.H);
        // For a tiled image the kind is all that is compared; the rectangle in its row is not
        // checked.
        EXPECT_EQ(p.kind, c.kind);
        if (c.kind == K::tiled) continue;
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
    }

    struct Tabs {
        bool sdi;
        int location;
        bool tabs, top, maximise;
    };
    // With sdi set, the location doesn't matter and everything is off. Otherwise location 0 gives
    // tabs that are not at the top, 1 tabs at the top and 2 no tabs, but all three still ask for
    // maximise mode.
    const Tabs tabs[] = {{true, 0, false, false, false},
                         {false, 0, true, false, true},
                         {false, 1, true, true, true},
                         {false, 2, false, false, true}};
    for (const Tabs& t : tabs) {
        const r::MdiTabsLayout l = r::mdiTabsLayout(t.sdi, t.location);
        EXPECT_EQ(l.tabs, t.tabs) << t.sdi << t.location;
        EXPECT_EQ(l.atTop, t.top) << t.sdi << t.location;
        EXPECT_EQ(l.maximiseMode, t.maximise) << t.sdi << t.location;
    }

    // The path's own leading slash makes the third slash of the file URL. The filter name's
    // placeholder comes back unreplaced, so filling it in is left to the caller.
    EXPECT_EQ(r::filteredContentIndicator(false, "/opt/rivno/images/contentRemoved.png"), "");
    EXPECT_EQ(r::filteredContentIndicator(true, "/opt/rivno/images/contentRemoved.png"),
              "&nbsp;<img src=\"file:///opt/rivno/images/contentRemoved.png\" alt=\"content removed\" "
              "title=\"Content has been removed by Rivno ({%FILTER-NAME%}).\" />");
}
