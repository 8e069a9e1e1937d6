/*
 * Drives a control that shows one day as a column of time intervals, using synthetic mouse and key
 * events, and compares its list of intervals with the expected starts and ends. The control's
 * tests build a fresh Ctrl, whose helpers turn a time of day into a pixel, send the press, moves
 * and release of a drag, and read the result back as pairs. Timer handlers are called directly, so
 * no test has to wait for a delay. The last test gives a bubble a made-up screen and checks its
 * lines, its place at the screen edges and its count of updates.
 */
#include "pellard/widgets/bcgBubble.h"
#include "pellard/widgets/bcgTimeIntervalsCtrl.h"
#include "tools/timeIntervals.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Times are seconds since midnight, so 3 * TimeIntervalsCtrlH + 15 * M is 11700, which is 3:15.
constexpr int TimeIntervalsCtrlH = 3600, M = 60;

using Pairs = std::vector<std::pair<int, int>>;

// The height of 510 sets the scale the drags rely on: 20 pixels to the hour, so a quarter hour is
// five pixels and one pixel is three minutes.
struct Ctrl {
    Ctrl() {
        ctrl.resize(160, 510);
        ctrl.show();
        QApplication::setActiveWindow(&ctrl);
        ctrl.setFocus();
    }
    Pairs pairs() const {
        Pairs out;
        for (const auto& i : ctrl.intervals()) out.emplace_back(i.start, i.end);
        return out;
    }
    // The x is the middle of the interval column and the y comes from the control's own mapping,
    // so the tests hold no pixel positions. dy adds pixels for steps finer than a quarter hour.
    QPoint at(int seconds, int dy = 0) const {
        return QPoint(ctrl.intervalColumn().center().x(), ctrl.yOfTime(seconds) + dy);
    }
    void press(QPoint p) { QTest::mousePress(&ctrl, Qt::LeftButton, {}, p); }
    void move(QPoint p) {
        // The event reports the left button as held, which makes it part of a drag. sendEvent
        // returns after the control has handled it, so a test can check the result on the next
        // line.
        QMouseEvent e(QEvent::MouseMove, p, ctrl.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&ctrl, &e);
    }
    void release(QPoint p) { QTest::mouseRelease(&ctrl, Qt::LeftButton, {}, p); }
    void drag(QPoint from, QPoint to) {
        press(from);
        // A single pixel towards the target comes first, so the control sees which way the drag
        // goes before the jump. Equal heights count as upwards.
        move(QPoint(from.x(), from.y() + (to.y() > from.y() ? 1 : -1)));
        move(to);
        release(to);
    }
    CBCGTimeIntervalsCtrl ctrl;
};

TEST(TimeIntervalsCtrlTest, GeometryMapsTimesAndQuarterHours) {
    Ctrl t;
    EXPECT_EQ((510 - 30) / 24, t.ctrl.rowHeight());
    // A pointer between 9:10 and 9:14 reads 9:00; 24:00 and beyond read 24:00.
    EXPECT_EQ(9 * TimeIntervalsCtrlH, t.ctrl.timeAtY(t.ctrl.yOfTime(9 * TimeIntervalsCtrlH + 10 * M)));
    // A time exactly on a quarter must read as itself; a mapping one pixel short would round down
    // to 9:00.
    EXPECT_EQ(9 * TimeIntervalsCtrlH + 15 * M, t.ctrl.timeAtY(t.ctrl.yOfTime(9 * TimeIntervalsCtrlH + 15 * M)));
    // Fifty pixels below the end of the day still read as 24:00, so a pointer under the column
    // cannot give a later time.
    EXPECT_EQ(CBCGTimeIntervalsCtrl::kDay, t.ctrl.timeAtY(t.ctrl.yOfTime(CBCGTimeIntervalsCtrl::kDay) + 50));
    EXPECT_GT(t.ctrl.labelStep(), 0);
    CBCGTimeIntervalsCtrl tiny;
    tiny.resize(100, 40);
    tiny.show();
    EXPECT_EQ(0, tiny.labelStep());  // too short for any label
}

TEST(TimeIntervalsCtrlTest, DraggingCreatesAnInterval) {
    Ctrl t;
    // Dragging down makes the pressed time the start and the pointer's time the end: 1:00 is 3600
    // and 3:15 is 11700.
    t.drag(t.at(1 * TimeIntervalsCtrlH), t.at(3 * TimeIntervalsCtrlH + 15 * M));
    EXPECT_EQ((Pairs{{3600, 11700}}), t.pairs());
    EXPECT_EQ(0, t.ctrl.getSelectedIndex());

    // Pressed at 9:10, dragged up: the end stays 9:00, the start at most 8:45.
    t.ctrl.removeAllIntervals();
    t.press(t.at(9 * TimeIntervalsCtrlH + 10 * M));
    // This one pixel upwards turns the pressed time, rounded down to 9:00, into the end of the new
    // interval.
    t.move(t.at(9 * TimeIntervalsCtrlH + 10 * M, -1));
    // 8:55 rounds down to 8:45, which leaves exactly a quarter hour before the end at 9:00.
    t.move(t.at(8 * TimeIntervalsCtrlH + 55 * M));
    t.release(t.at(8 * TimeIntervalsCtrlH + 55 * M));
    EXPECT_EQ((Pairs{{8 * TimeIntervalsCtrlH + 45 * M, 9 * TimeIntervalsCtrlH}}), t.pairs());

    // A press without a move makes nothing.
    t.press(t.at(15 * TimeIntervalsCtrlH));
    t.release(t.at(15 * TimeIntervalsCtrlH));
    // The one interval counted is 8:45 to 9:00 from the drag before.
    EXPECT_EQ(1, t.ctrl.getCount());
}

TEST(TimeIntervalsCtrlTest, MovingStopsAtNeighboursAndDayEdgesAndJoins) {
    Ctrl t;
    ASSERT_TRUE(t.ctrl.addInterval(2 * TimeIntervalsCtrlH, 4 * TimeIntervalsCtrlH));
    ASSERT_TRUE(t.ctrl.addInterval(6 * TimeIntervalsCtrlH, 7 * TimeIntervalsCtrlH));
    EXPECT_FALSE(t.ctrl.addInterval(3 * TimeIntervalsCtrlH, 5 * TimeIntervalsCtrlH));  // overlaps: refused, not merged

    // The body of 2-4 dragged down by three hours stops at 6:00.
    QPoint from = t.at(3 * TimeIntervalsCtrlH);
    t.press(from);
    // Three hours down would give 5:00 to 7:00, which overlaps the neighbour, so the interval
    // stops with its end on 6:00 and keeps its two hours.
    t.move(t.at(6 * TimeIntervalsCtrlH));
    EXPECT_EQ(
        (Pairs{{4 * TimeIntervalsCtrlH, 6 * TimeIntervalsCtrlH}, {6 * TimeIntervalsCtrlH, 7 * TimeIntervalsCtrlH}}),
        t.pairs());
    // Touching only prepares a join; until the timer's handler runs the two stay separate entries,
    // as the pairs above show.
    EXPECT_TRUE(t.ctrl.joinPending());
    // Moved away before the join timer: they stay apart.
    t.move(t.at(5 * TimeIntervalsCtrlH));
    EXPECT_FALSE(t.ctrl.joinPending());
    // Pushing against the neighbour again has to start a new wait, since the move away cancelled
    // the first one.
    t.move(t.at(6 * TimeIntervalsCtrlH + 30 * M));
    ASSERT_TRUE(t.ctrl.joinPending());
    t.ctrl.onJoinTimer();  // half a second against the neighbour
    EXPECT_EQ((Pairs{{4 * TimeIntervalsCtrlH, 7 * TimeIntervalsCtrlH}}), t.pairs());
    // The join happened with the button still down. Releasing it at another height must not move
    // or split the joined interval.
    t.release(t.at(6 * TimeIntervalsCtrlH));
    EXPECT_EQ((Pairs{{4 * TimeIntervalsCtrlH, 7 * TimeIntervalsCtrlH}}), t.pairs());

    // Past 24:00 the length is kept and the move stops at the edge.
    t.drag(t.at(5 * TimeIntervalsCtrlH), t.at(23 * TimeIntervalsCtrlH + 30 * M));
    // The grabbed interval is 4:00 to 7:00, and 18 and a half hours down would end it at 25:30. It
    // stops at 21:00 to 24:00, still three hours long.
    EXPECT_EQ((Pairs{{21 * TimeIntervalsCtrlH, 24 * TimeIntervalsCtrlH}}), t.pairs());
    // The same at the other edge: 22 hours up would start at -1:00, so the interval stops at 0:00.
    t.drag(t.at(22 * TimeIntervalsCtrlH), t.at(0));
    EXPECT_EQ((Pairs{{0, 3 * TimeIntervalsCtrlH}}), t.pairs());

    // Into the middle of a longer one: refused step by step.
    ASSERT_TRUE(t.ctrl.addInterval(10 * TimeIntervalsCtrlH, 16 * TimeIntervalsCtrlH));
    ASSERT_TRUE(t.ctrl.addInterval(18 * TimeIntervalsCtrlH, 19 * TimeIntervalsCtrlH));
    // (the first pixel of the drag moves it a quarter hour up, the jump
    // into the longer one is refused).
    t.drag(t.at(18 * TimeIntervalsCtrlH + 30 * M), t.at(13 * TimeIntervalsCtrlH));
    // One pixel up from 18:30 is 18:27, which rounds down to 18:15, so the interval moves a
    // quarter hour to 17:45. The jump to 13:00 would land inside 10:00 to 16:00; it is dropped as
    // a whole, and the interval is not pushed up to 16:00.
    const Pairs kept{{0, 3 * TimeIntervalsCtrlH},
                     {10 * TimeIntervalsCtrlH, 16 * TimeIntervalsCtrlH},
                     {17 * TimeIntervalsCtrlH + 45 * M, 18 * TimeIntervalsCtrlH + 45 * M}};
    EXPECT_EQ(kept, t.pairs());

    // A click without a move leaves the interval as it was.
    t.press(t.at(1 * TimeIntervalsCtrlH));
    t.release(t.at(1 * TimeIntervalsCtrlH));
    EXPECT_EQ(kept, t.pairs());
    EXPECT_EQ(0, t.ctrl.getSelectedIndex());
}

TEST(TimeIntervalsCtrlTest, DraggedOutOfTheWindowIsDeleted) {
    Ctrl t;
    ASSERT_TRUE(t.ctrl.addInterval(2 * TimeIntervalsCtrlH, 4 * TimeIntervalsCtrlH));
    ASSERT_TRUE(t.ctrl.addInterval(8 * TimeIntervalsCtrlH, 9 * TimeIntervalsCtrlH));
    t.press(t.at(3 * TimeIntervalsCtrlH));
    // A move inside the control comes first, so the drag is under way before the pointer leaves.
    t.move(t.at(3 * TimeIntervalsCtrlH + 30 * M));
    t.move(QPoint(t.ctrl.width() + 30, t.ctrl.yOfTime(3 * TimeIntervalsCtrlH)));
    // The forbidden cursor tells the user, while the button is still down, that letting go here
    // deletes the interval.
    EXPECT_EQ(Qt::ForbiddenCursor, t.ctrl.cursor().shape());
    t.release(QPoint(t.ctrl.width() + 30, t.ctrl.yOfTime(3 * TimeIntervalsCtrlH)));
    EXPECT_EQ((Pairs{{8 * TimeIntervalsCtrlH, 9 * TimeIntervalsCtrlH}}), t.pairs());
}

TEST(TimeIntervalsCtrlTest, KeyboardStepsAQuarterHour) {
    Ctrl t;
    ASSERT_TRUE(t.ctrl.addInterval(8 * TimeIntervalsCtrlH, 9 * TimeIntervalsCtrlH));
    ASSERT_TRUE(t.ctrl.addInterval(22 * TimeIntervalsCtrlH, 23 * TimeIntervalsCtrlH + 45 * M));
    t.ctrl.selectInterval(0);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::pair<int, int> first;
    };
    // The rows build on each other, so their order matters: each expects the first interval as the
    // row before left it. Plain keys move the whole interval, while Shift moves its end and keeps
    // the start. Home takes 8:00 to 8:15 up to 0:00 with its 15 minutes unchanged.
    const std::vector<Step> steps = {
        {Qt::Key_Down, {}, {8 * TimeIntervalsCtrlH + 15 * M, 9 * TimeIntervalsCtrlH + 15 * M}},
        {Qt::Key_Up, {}, {8 * TimeIntervalsCtrlH, 9 * TimeIntervalsCtrlH}},
        {Qt::Key_Down, Qt::ShiftModifier, {8 * TimeIntervalsCtrlH, 9 * TimeIntervalsCtrlH + 15 * M}},
        {Qt::Key_Up, Qt::ShiftModifier, {8 * TimeIntervalsCtrlH, 9 * TimeIntervalsCtrlH}},
        {Qt::Key_Up, Qt::ShiftModifier, {8 * TimeIntervalsCtrlH, 8 * TimeIntervalsCtrlH + 45 * M}},
        {Qt::Key_Up, Qt::ShiftModifier, {8 * TimeIntervalsCtrlH, 8 * TimeIntervalsCtrlH + 30 * M}},
        {Qt::Key_Up, Qt::ShiftModifier, {8 * TimeIntervalsCtrlH, 8 * TimeIntervalsCtrlH + 15 * M}},
        {Qt::Key_Up,
         Qt::ShiftModifier,
         {8 * TimeIntervalsCtrlH, 8 * TimeIntervalsCtrlH + 15 * M}},  // shorter than 15 minutes: refused
        {Qt::Key_Home, {}, {0, 15 * M}},
        {Qt::Key_Up, {}, {0, 15 * M}},                  // before 0:00: refused
        {Qt::Key_End, Qt::ShiftModifier, {0, 15 * M}},  // would overlap the second: refused
    };
    for (const Step& s : steps) {
        QTest::keyClick(&t.ctrl, s.key, s.mods);
        EXPECT_EQ(s.first, t.pairs().front()) << s.key;
    }
    // The last interval of the day: Shift+Down stops at 24:00.
    t.ctrl.selectInterval(1);
    QTest::keyClick(&t.ctrl, Qt::Key_Down, Qt::ShiftModifier);
    // The first press takes the end from 23:45 to 24:00; this second one must change nothing.
    QTest::keyClick(&t.ctrl, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(std::make_pair(22 * TimeIntervalsCtrlH, 24 * TimeIntervalsCtrlH), t.pairs().back());
    // Delete removes the selected interval, the late one, and leaves 0:00 to 0:15 for the next
    // check.
    QTest::keyClick(&t.ctrl, Qt::Key_Delete);
    EXPECT_EQ(1, t.ctrl.getCount());
    // Down on an interval touching the next is refused.
    ASSERT_TRUE(t.ctrl.addInterval(15 * M, 30 * M));
    t.ctrl.selectInterval(0);
    QTest::keyClick(&t.ctrl, Qt::Key_Down);
    // Intervals that merely touch are accepted as two entries, and the refused key does not join
    // them.
    EXPECT_EQ((Pairs{{0, 15 * M}, {15 * M, 30 * M}}), t.pairs());
}

TEST(TimeIntervalsCtrlTest, FillAndReadRoundTripWithEndZero) {
    Ctrl t;
    tools::TimeIntervals value(tools::TimeIntervals::Empty{});
    value.addInterval(3 * TimeIntervalsCtrlH, 4 * TimeIntervalsCtrlH + 30 * M);
    // An end of 0 means midnight at the end of the day here. The control holds the same moment as
    // 24:00, so filling turns 0 into 86400 and reading turns it back.
    value.addInterval(20 * TimeIntervalsCtrlH, 0);
    fillTimeIntervalsCtrl(t.ctrl, value);
    EXPECT_EQ((Pairs{{3 * TimeIntervalsCtrlH, 4 * TimeIntervalsCtrlH + 30 * M},
                     {20 * TimeIntervalsCtrlH, 24 * TimeIntervalsCtrlH}}),
              t.pairs());
    tools::TimeIntervals back;
    readTimeIntervalsCtrl(t.ctrl, back);
    ASSERT_EQ(2u, back.getCount());
    EXPECT_EQ(20 * TimeIntervalsCtrlH, back.getStart(1));
    EXPECT_EQ(0, back.getEnd(1));
    EXPECT_EQ(value.storedText(), back.storedText());

    // With true the text has the times and the length, with false the length alone. Zero minutes
    // are left out: 20:00 to 24:00 gives 4 h, while 3:00 to 4:30 gives 1 h 30 m.
    EXPECT_EQ(QStringLiteral("20:00 - 24:00\n4 h"), t.ctrl.bubbleText(t.ctrl.intervals()[1], true));
    EXPECT_EQ(QStringLiteral("1 h 30 m"), t.ctrl.bubbleText(t.ctrl.intervals()[0], false));
    EXPECT_EQ(QStringLiteral("24 h"), t.ctrl.bubbleText({0, CBCGTimeIntervalsCtrl::kDay, 0}, false));

    t.ctrl.selectInterval(0);
    auto image = gui_test::screenshot(&t.ctrl, "time-intervals");
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

TEST(TimeIntervalsCtrlTest, HoverAndDragShowTheBubble) {
    Ctrl t;
    ASSERT_TRUE(t.ctrl.addInterval(9 * TimeIntervalsCtrlH, 12 * TimeIntervalsCtrlH));
    ASSERT_TRUE(t.ctrl.addInterval(14 * TimeIntervalsCtrlH, 14 * TimeIntervalsCtrlH + 15 * M));
    // A tall interval's bubble gives only its length, a short one's its times too.
    t.move(t.at(10 * TimeIntervalsCtrlH));
    // Hovering needs a move with no button held, which the move helper cannot send, so the event
    // is built here.
    QMouseEvent hover(QEvent::MouseMove, t.at(10 * TimeIntervalsCtrlH),
                      t.ctrl.mapToGlobal(t.at(10 * TimeIntervalsCtrlH)), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(&t.ctrl, &hover);
    t.ctrl.onHoverTimer();
    EXPECT_TRUE(t.ctrl.bubble().isVisible());
    EXPECT_EQ(QStringList{QStringLiteral("3 h")}, t.ctrl.bubble().lines());
    // 14:07 lies about two pixels into an interval only five pixels tall, so the pointer is on it
    // and not on its edge.
    QMouseEvent hoverShort(QEvent::MouseMove, t.at(14 * TimeIntervalsCtrlH + 7 * M),
                           t.ctrl.mapToGlobal(t.at(14 * TimeIntervalsCtrlH + 7 * M)), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(&t.ctrl, &hoverShort);
    t.ctrl.onHoverTimer();
    EXPECT_EQ(2, t.ctrl.bubble().lines().size());
    // Pressing hides it; dragging shows the dragged interval's times.
    t.press(t.at(10 * TimeIntervalsCtrlH));
    // After the press the bubble already holds the times, although hovering over this tall
    // interval gave its length alone. value(0) yields an empty string for an empty list, so a
    // missing text fails the check instead of crashing.
    EXPECT_EQ(QStringLiteral("09:00 - 12:00"), t.ctrl.bubble().lines().value(0));
    t.move(t.at(11 * TimeIntervalsCtrlH));
    EXPECT_EQ(QStringLiteral("10:00 - 13:00"), t.ctrl.bubble().lines().value(0));
    t.release(t.at(11 * TimeIntervalsCtrlH));
    EXPECT_FALSE(t.ctrl.bubble().isVisible());
}

TEST(TimeIntervalsCtrlTest, SingleIntervalMode) {
    Ctrl t;
    t.ctrl.setMultipleIntervals(false);
    // With multiple intervals off, addInterval refuses even when the control is still empty;
    // ensureSingleInterval supplies the one interval, 8:00 to 17:00.
    EXPECT_FALSE(t.ctrl.addInterval(TimeIntervalsCtrlH, 2 * TimeIntervalsCtrlH));
    t.ctrl.ensureSingleInterval();
    EXPECT_EQ((Pairs{{8 * TimeIntervalsCtrlH, 17 * TimeIntervalsCtrlH}}), t.pairs());
    QTest::keyClick(&t.ctrl, Qt::Key_Down);  // acts on the one interval without a selection
    EXPECT_EQ((Pairs{{8 * TimeIntervalsCtrlH + 15 * M, 17 * TimeIntervalsCtrlH + 15 * M}}), t.pairs());
    // A press on empty space creates nothing.
    t.press(t.at(20 * TimeIntervalsCtrlH));
    t.move(t.at(22 * TimeIntervalsCtrlH));
    t.release(t.at(22 * TimeIntervalsCtrlH));
    EXPECT_EQ(1, t.ctrl.getCount());
}

TEST(BubbleTest, LayoutScreenEdgesAndNeedlessUpdates) {
    QWidget owner;
    CBcgBubble bubble(&owner);
    // A fixed area replaces the real screen, so the edge checks below do not depend on the
    // machine.
    bubble.setScreenArea(QRect(0, 0, 800, 600));
    bubble.showAt(QStringLiteral("09:00 - 10:00\n1 h"), 100, 100);
    EXPECT_FALSE(bubble.singleLine());
    EXPECT_EQ(2, bubble.lines().size());
    int updates = bubble.updateCount();
    bubble.showAt(QStringLiteral("09:00 - 10:00\n1 h"), 100, 100);
    // The same text at the same place must not count as an update.
    EXPECT_EQ(updates, bubble.updateCount());
    bubble.showAt(QStringLiteral("1 h"), 790, 590);
    EXPECT_TRUE(bubble.singleLine());
    // QRect::right() is the last pixel inside, hence the + 1. Asked for x 790, the bubble is
    // shifted left until it ends at 800; its bottom stays 20 pixels above the screen's.
    EXPECT_EQ(800, bubble.geometry().right() + 1);
    EXPECT_EQ(600 - 20, bubble.geometry().bottom() + 1);
    bubble.showAt(QString(), 10, 10);
    // An empty text becomes one line holding a space, so the list of lines is not empty.
    EXPECT_EQ(QStringList{QStringLiteral(" ")}, bubble.lines());
    // The literal is split because a hex escape takes in as many hex digits as follow, and 00C
    // would become part of it. Lines are cut at the line feed, so the carriage return stays at the
    // front of the second one.
    bubble.showAt(QStringLiteral("\x07"
                                 "00Channel\n\rSecond"),
                  10, 10);
    EXPECT_EQ(QStringLiteral("\rSecond"), bubble.lines()[1]);
    bubble.hide();
    EXPECT_FALSE(bubble.isVisible());
}

}  // namespace
