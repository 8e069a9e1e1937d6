/*
 * Checks the handlers behind the tray menu's feed item and channel entries: what they paint, how
 * large they measure, what they log and what picking them does. TrayFixture installs a fake host
 * and fixed metrics through global setters and resets the global style. Tests change the host or
 * the metrics between calls on the same handler and expect the next call to follow. paint() draws
 * an entry into an image, whose pixels are read at places worked out from a check mark of 16 by
 * 16.
 */
#include "pellard/frame/trayMenuItemHandler.h"

#include "lib/testing/logCapture.h"
#include "pellard/shell/appGroups.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/resourceTable.h"

#include <QAction>
#include <QBuffer>
#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

#include <map>

namespace {

// The address is the same at each call, which is enough because FakeTrayHost ignores its channel
// arguments. It must not be dereferenced.
channels::Channel* trayMenuItemHandlerFakeChannel() {
    static int dummy;  // carried and compared only
    return reinterpret_cast<channels::Channel*>(&dummy);
}

// Clearly distinct colours, so that a single pixel tells which state image or which background was
// drawn.
const QColor kTrayMenuItemHandlerRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kLight(240, 240, 240),
    kHighlight(0, 0, 128);

// The state strip: image 0 red, 1 green, 2 blue, the rest magenta (which
// is transparent). Registered before anything loads it.
void registerStateStrip() {
    // The lambda runs when the static is first initialised and is skipped afterwards, so the
    // shared resource table is filled once per process however many fixtures are made.
    static bool done = [] {
        // The strip has room for six images of 16 by 16. The loops fill x from 0 to 47 and leave
        // 48 to 95 magenta.
        QImage strip(96, 16, QImage::Format_RGB32);
        strip.fill(QColor(255, 0, 255));
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    strip.setPixelColor(i * 16 + x, y, i == 0 ? kTrayMenuItemHandlerRed : i == 1 ? kGreen : kBlue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // PNG is lossless, so the colours compared in the tests are exactly the ones set here.
        strip.save(&buffer, "PNG");
        // The same picture goes in under both numbers. toStdString() copies by length, so zero
        // bytes inside the PNG data are kept.
        uiLib::ResourceTable::instance().addBitmap(253, bytes.toStdString());
        uiLib::ResourceTable::instance().addBitmap(510, bytes.toStdString());
        return true;
    }();
    (void)done;
}

// Answers from plain sets of item ids and records calls in order. A test decides through viewed
// and fresh what state an item has, and through canOpen whether a channel opens.
struct FakeTrayHost : ITrayMenuHost {
    bool isViewedFeedItem(channels::Channel*, uint32_t id) override { return viewed.count(id) != 0; }
    bool isNewFeedItem(channels::Channel*, uint32_t id) override { return fresh.count(id) != 0; }
    QImage getChannelImage(channels::Channel*) override { return image; }
    bool openChannel(channels::Channel*) override {
        // Recorded before the answer is given, so a refused open still appears in calls.
        calls.push_back("open");
        return canOpen;
    }
    void showItem(channels::Channel*, uint32_t id) override { calls.push_back("show " + std::to_string(id)); }
    void bringMainWindowToFront() override { calls.push_back("front"); }
    void setInitialFocus(channels::Channel*) override { calls.push_back("focus"); }
    void updateCaptionBar(channels::Channel*) override { calls.push_back("caption"); }
    std::set<uint32_t> viewed, fresh;
    QImage image;
    bool canOpen = true;
    std::vector<std::string> calls;
};

struct TrayFixture : ::testing::Test {
    TrayFixture() {
        registerStateStrip();
        metrics.menuText = Qt::black;
        metrics.menuBackground = kLight;
        metrics.highlightText = Qt::white;
        metrics.highlight = kHighlight;
        metrics.checkWidth = 16;
        metrics.checkHeight = 16;
        metrics.screenWidth = 900;
        // Global pointers to this fixture's own members: the destructor must clear them, or later
        // code would reach a destroyed object. Tests can alter metrics and host afterwards without
        // installing them again.
        setTrayMenuMetrics(&metrics);
        setTrayMenuHost(&host);
        // The style is global too. Resetting it here and in the destructor keeps one test's
        // options out of the next.
        trayMenuStyle() = TrayMenuStyle();
    }
    ~TrayFixture() override {
        setTrayMenuMetrics(nullptr);
        setTrayMenuHost(nullptr);
        trayMenuStyle() = TrayMenuStyle();
    }
    // Paints the entry into a 200 by 20 image.
    QImage paint(MenuItemHandler& handler, bool selected) {
        QImage image(200, 20, QImage::Format_RGB32);
        // Gray is none of the colours the tests expect, so a spot the handler leaves unpainted
        // fails the comparison.
        image.fill(Qt::gray);
        QPainter painter(&image);
        DrawItemRecord record;
        record.painter = &painter;
        record.rect = QRect(0, 0, 200, 20);
        record.selected = selected;
        handler.drawItem(record);
        // The painter has to let go of the image before the image is returned.
        painter.end();
        return image;
    }
    TrayMenuMetrics metrics;
    FakeTrayHost host;
};

using TrayMenuItemHandlerTest = TrayFixture;

TEST_F(TrayMenuItemHandlerTest, AFeedItemShowsItsStateImageAndItsStatesColours) {
    struct Case {
        const char* name;
        bool viewed, fresh, selected;
        QColor image, background;
    };
    // The first case shows that viewed wins over new: the item is in both sets and still gets
    // image 0. The last shows that selection replaces the background but leaves the state image as
    // it was.
    const Case cases[] = {
        {"viewed and new", true, true, false, kTrayMenuItemHandlerRed, kTrayMenuItemHandlerRed},
        {"new", false, true, false, kGreen, kLight},
        {"not yet viewed", false, false, false, kBlue, kLight},
        {"selected", false, false, true, kBlue, kHighlight},
    };
    // Viewed items on a background of their own (red, 0x0000FF).
    trayMenuStyle().viewedItemBackground = 0x0000FF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.viewed.clear();
        host.fresh.clear();
        if (c.viewed) host.viewed.insert(7);
        if (c.fresh) host.fresh.insert(7);
        FeedItemMenuItemHandler item("A feed item", trayMenuItemHandlerFakeChannel(), 7);
        EXPECT_EQ(c.viewed ? 0 : c.fresh ? 1 : 2, item.stateImageIndex());
        const QImage image = paint(item, c.selected);
        // The image sits at x = check × 5/4, y = top + 2, 16 high here.
        EXPECT_EQ(c.image, image.pixelColor(20 + 8, 2 + 8));
        // Far to the right of the short text and halfway down, so this pixel shows plain
        // background.
        EXPECT_EQ(c.background, image.pixelColor(198, 10));
    }
}

TEST_F(TrayMenuItemHandlerTest, ViewedItemsAreItalicOnlyWhileTheOptionSaysSoAndChannelsBold) {
    struct Case {
        bool italicOption, viewed, italic;
    };
    // Italic needs both the option and a viewed item; the second and third cases take away one
    // condition each.
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        trayMenuStyle().italicViewedItems = c.italicOption;
        host.viewed.clear();
        if (c.viewed) host.viewed.insert(1);
        FeedItemMenuItemHandler item("Title", trayMenuItemHandlerFakeChannel(), 1);
        QAction action;
        item.applyTo(action);
        EXPECT_EQ("Title", action.text().toStdString());
        EXPECT_EQ(c.italic, action.font().italic());
        EXPECT_FALSE(action.font().bold());
        EXPECT_FALSE(action.icon().isNull());
    }
    for (bool bold : {true, false}) {
        trayMenuStyle().boldChannels = bold;
        ChannelMenuItemHandler channel("Channel", trayMenuItemHandlerFakeChannel());
        QAction action;
        channel.applyTo(action);
        EXPECT_EQ(bold, action.font().bold());
    }
}

// The menu colour (100, 200, 200) counts as dark here and (250, 250, 250) as light. A viewed
// item's bullet takes the menu's own colour, so it vanishes into the background on either kind of
// menu.
TEST_F(TrayMenuItemHandlerTest, OldStyleBulletsAreWhiteOnADarkMenuRedOnALightOneAndGoneWhenViewed) {
    struct Case {
        QColor menu;
        bool viewed;
        QColor bullet;
    };
    const Case cases[] = {
        {QColor(100, 200, 200), false, QColor(255, 255, 255)},
        {QColor(250, 250, 250), false, QColor(224, 0, 0)},
        {QColor(250, 250, 250), true, QColor(250, 250, 250)},
        {QColor(100, 100, 100), true, QColor(100, 100, 100)},
    };
    trayMenuStyle().oldStyleBullets = true;
    FeedItemMenuItemHandler item("Title", trayMenuItemHandlerFakeChannel(), 1);
    for (const Case& c : cases) {
        // The item was built before this change, so its bullet colour has to be worked out from
        // the current metrics and not fixed at construction.
        metrics.menuBackground = c.menu;
        host.viewed.clear();
        if (c.viewed) host.viewed.insert(1);
        EXPECT_EQ(c.bullet, item.bulletColour(c.viewed));
        // The bullet's middle: x from check × 3/2 over check × 3/4, y from a
        // third to three quarters of the check height.
        const QImage image = paint(item, false);
        // With a check size of 16, x starts at 16 × 3/2 = 24 and runs for 12 pixels, so 30 is the
        // middle; y runs from 16 / 3 = 5 to 12, and 9 lies between.
        EXPECT_EQ(c.bullet, image.pixelColor(24 + 6, 5 + 4));
    }
}

TEST_F(TrayMenuItemHandlerTest, EntriesAreMeasuredAtMostAThirdOfTheScreenWideWithTheirExtras) {
    // The expected sizes are computed from this same font, so they hold whichever font Qt picks
    // for the name.
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    const int h = QFontMetrics(font).height();
    const std::string shortText = "Short", longText(400, 'W');
    const int shortWidth = QFontMetrics(font).horizontalAdvance(QString::fromStdString(shortText));
    struct Case {
        bool channel;
        const std::string& text;
        int width, height;
    };
    // The cap of 900 / 3 = 300 applies to the text alone and the extras come on top: a long feed
    // item is 300 + 40 = 340 wide. The products are worked from left to right in whole numbers, so
    // 16 * 5 / 2 is 80 / 2 = 40. For a font 15 high, a long channel would be 300 + 15 + 16 = 331
    // wide and 75 / 4 = 18 high.
    const Case cases[] = {
        {false, shortText, shortWidth + 16 * 5 / 2, h},
        {false, longText, 300 + 16 * 5 / 2, h},
        {true, shortText, shortWidth + h + 16, h * 5 / 4},
        {true, longText, 300 + h + 16, h * 5 / 4},
    };
    for (const Case& c : cases) {
        MeasureItemRecord record;
        std::unique_ptr<MenuItemHandler> handler;
        if (c.channel)
            handler = std::make_unique<ChannelMenuItemHandler>(c.text, trayMenuItemHandlerFakeChannel());
        else
            handler = std::make_unique<FeedItemMenuItemHandler>(c.text, trayMenuItemHandlerFakeChannel(), 1);
        handler->measureItem(font, record);
        EXPECT_EQ(c.width, record.itemWidth) << c.text.size();
        EXPECT_EQ(c.height, record.itemHeight);
    }
}

TEST_F(TrayMenuItemHandlerTest, AChannelsImageKeepsItsProportionsAndGetsAnOutlineOnADarkerMenu) {
    ChannelMenuItemHandler channel("Channel", trayMenuItemHandlerFakeChannel());
    const QRect item(0, 0, 200, 20);  // o = 2, inner height 16
    // The second argument is the width divided by the height. At 2.0 the rectangle is 31 wide and
    // covers x from 16 to 46; at 1.0 it is 15 by 15.
    EXPECT_EQ(QRect(16, 2, 2 * 16 - 1, 15), channel.imageRect(item, 2.0));
    EXPECT_EQ(QRect(16, 2, 16 - 1, 15), channel.imageRect(item, 1.0));
    // 40 by 20 has the proportion 2, so the image should fill the first rectangle above; x = 16 +
    // 30 below is its last column.
    host.image = QImage(40, 20, QImage::Format_RGB32);
    host.image.fill(kGreen);
    // A light menu: the image fills its rectangle.
    QImage painted = paint(channel, false);
    EXPECT_EQ(kGreen, painted.pixelColor(16, 2));
    EXPECT_EQ(kGreen, painted.pixelColor(16 + 30, 10));
    // A darker one: a one-pixel outline round the image.
    metrics.menuBackground = QColor(200, 200, 200);
    // At 200 instead of 240 the background is dark enough for the outline, which takes the corner
    // at (16, 2) and leaves the picture to begin at (17, 3).
    painted = paint(channel, false);
    EXPECT_EQ(QColor(Qt::black), painted.pixelColor(16, 2));
    EXPECT_EQ(kGreen, painted.pixelColor(17, 3));
}

TEST_F(TrayMenuItemHandlerTest, PickingAnEntryOpensItsWindowOrBeeps) {
    // Being static, the counter can be used by the hook without a capture. It is set to 0 because
    // it would keep its value if the test were repeated in one process.
    static std::atomic<int> beeps{0};
    beeps = 0;
    frameSettings::setBeepHook([] { ++beeps; });
    FeedItemMenuItemHandler item("Title", trayMenuItemHandlerFakeChannel(), 9);
    ChannelMenuItemHandler channel("Channel", trayMenuItemHandlerFakeChannel());
    item.onSelect();
    channel.onSelect();
    // The feed item opens its channel and then shows item 9. The channel entry opens, brings the
    // main window forward, sets the focus and updates the caption, in that order.
    EXPECT_EQ((std::vector<std::string>{"open", "show 9", "open", "front", "focus", "caption"}), host.calls);
    EXPECT_EQ(0, beeps.load());
    host.calls.clear();
    // When the channel does not open, both handlers stop after that call and beep once each.
    host.canOpen = false;
    item.onSelect();
    channel.onSelect();
    EXPECT_EQ((std::vector<std::string>{"open", "open"}), host.calls);
    EXPECT_EQ(2, beeps.load());
    // Without a host the pick must end in a beep, taking the count from 2 to 3.
    setTrayMenuHost(nullptr);
    item.onSelect();
    EXPECT_EQ(3, beeps.load());
    // The hook is global, so it is removed before the test ends.
    frameSettings::setBeepHook(nullptr);
}

TEST_F(TrayMenuItemHandlerTest, MeasuringAndPaintingWriteTheirLogLines) {
    testing_support::LogCapture log(&app::trayMenuDrawGroup);
    // The capture is given the draw group; the measure group is switched on separately, and off
    // again below because the setting outlives the test.
    MessageGroup::setEnabled(app::trayMenuMeasureGroup, true);
    FeedItemMenuItemHandler item("Title", trayMenuItemHandlerFakeChannel(), 9);
    MeasureItemRecord measure;
    measure.itemId = 42;
    item.measureItem(QFont(), measure);
    paint(item, false);
    MessageGroup::setEnabled(app::trayMenuMeasureGroup, false);
    const std::string text = log.text();
    // The measure line is expected with width and height 0 although measuring yields a larger
    // size, so it has to be written before the record is filled in.
    for (const char* line :
         {"MEASURE ITEM (feed item:", "- ctlType=0 ; ctlID=0 ; itemID=42", "- itemWidth=0 ; itemHeight=0",
          "DRAW ITEM (feed item:", "- itemAction=0 ; itemState=0", "- rcItem=[0,0:200,20]"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
}

// A plain TEST, since fromOptions() returns a style by value and needs neither host nor metrics.
TEST(TrayMenuStyleTest, TheStyleComesFromTheDisplayOptionsAndColourValuesAreBgr) {
    const TrayMenuStyle style = TrayMenuStyle::fromOptions();
    EXPECT_EQ("Tahoma", style.fontName);
    EXPECT_EQ(0x800000, style.channelText);
    EXPECT_EQ(-1, style.channelBackground);
    EXPECT_EQ(0x808080, style.viewedItemText);
    EXPECT_TRUE(style.boldChannels);
    EXPECT_TRUE(style.italicViewedItems);
    EXPECT_FALSE(style.oldStyleBullets);
    // Red is in the lowest byte and blue in the highest: 0x563412 gives red 0x12, green 0x34 and
    // blue 0x56, while 0x800000 is a pure blue of 128.
    EXPECT_EQ(QColor(0, 0, 128), colourFromColorRef(0x800000));
    EXPECT_EQ(QColor(0, 0, 64), colourFromColorRef(0x400000));
    EXPECT_EQ(QColor(0x12, 0x34, 0x56), colourFromColorRef(0x563412));
}

}  // namespace
