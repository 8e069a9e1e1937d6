/*
 * Shows one day as a vertical column in which intervals are drawn, moved, resized, joined and
 * deleted by mouse and keyboard. Times are seconds from the start of the day, up to kDay. Items
 * are kept sorted by start and referred to by id, since indexes shift, with 0 meaning no item. A
 * press picks an interval or starts a new one in created_, moves change it in place and fit it
 * against its neighbours through overlap(), and the release sorts it in, inserts it or removes it.
 * Two functions at the end exchange the list with tools::TimeIntervals.
 */
#include "pellard/widgets/bcgTimeIntervalsCtrl.h"

#include "tools/timeIntervals.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kMargin = 12;
constexpr int kLabelSteps[] = {1, 2, 3, 4, 6, 8, 12};

// Integer division rounds down to a whole quarter hour, so 08:20 becomes 08:15.
int quarterFloor(int seconds) { return seconds / CBCGTimeIntervalsCtrl::kQuarter * CBCGTimeIntervalsCtrl::kQuarter; }
}  // namespace

CBCGTimeIntervalsCtrl::CBCGTimeIntervalsCtrl(QWidget* parent) : QWidget(parent), bubble_(this) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is down, and neither the hover
    // bubble nor the edge cursor would work.
    setMouseTracking(true);
    // paintEvent fills the whole widget itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    intervalFont_ = QFont(QStringLiteral("Arial"));
    intervalFont_.setPixelSize(12);
    labelFont_ = QFont(QStringLiteral("Arial"));
    labelFont_.setPixelSize(13);
    // A 12-hour clock when the locale's time format has an AM/PM marker.
    use24Hour_ = !QLocale::system().timeFormat(QLocale::ShortFormat).contains(QLatin1Char('a'), Qt::CaseInsensitive);
    joinTimer_.setSingleShot(true);
    // Half a second pressed against a neighbour joins the two intervals; each move that still runs
    // into the neighbour starts the wait again.
    joinTimer_.setInterval(500);
    connect(&joinTimer_, &QTimer::timeout, this, &CBCGTimeIntervalsCtrl::onJoinTimer);
    hoverTimer_.setSingleShot(true);
    hoverTimer_.setInterval(1000);
    connect(&hoverTimer_, &QTimer::timeout, this, &CBCGTimeIntervalsCtrl::onHoverTimer);
    bubble_.create(this);
}

CBCGTimeIntervalsCtrl::~CBCGTimeIntervalsCtrl() = default;

// The list.

int CBCGTimeIntervalsCtrl::indexOfId(int id) const {
    for (size_t i = 0; i < intervals_.size(); ++i)
        if (intervals_[i].id == id) return static_cast<int>(i);
    return -1;
}

// The pointer leads into the vector, so it must not be used after an insert or erase.
CBCGTimeIntervalsCtrl::Item* CBCGTimeIntervalsCtrl::itemById(int id) {
    int i = indexOfId(id);
    return i >= 0 ? &intervals_[static_cast<size_t>(i)] : nullptr;
}

// A new interval lives in created_ until the release and takes precedence here; the result is null
// when nothing is being dragged.
CTimeInterval* CBCGTimeIntervalsCtrl::dragged() {
    if (creating_) return &created_;
    Item* item = itemById(draggedId_);
    return item ? &item->value : nullptr;
}

// Goes in before the first item that starts at the same time or later, and returns the index it
// got.
int CBCGTimeIntervalsCtrl::insertSorted(Item item) {
    auto at = std::find_if(intervals_.begin(), intervals_.end(),
                           [&](const Item& i) { return i.value.start >= item.value.start; });
    return static_cast<int>(intervals_.insert(at, item) - intervals_.begin());
}

// Takes the item out and inserts it again under the same id, so selection and drag still find it
// although its index may change.
void CBCGTimeIntervalsCtrl::resort(int id) {
    int i = indexOfId(id);
    if (i < 0) return;
    Item item = intervals_[static_cast<size_t>(i)];
    intervals_.erase(intervals_.begin() + i);
    insertSorted(item);
}

// Compares a with the list and reports the first item it collides with; touching ends do not
// collide. Against 10:00-12:00, an interval 09:00-11:00 gives 2 (it runs into the other's start),
// 11:00-13:00 gives 3 (it begins before the other's end) and 10:30-11:00 gives 1 (nested). 0 means
// free, and a skipId of 0 skips nothing.
int CBCGTimeIntervalsCtrl::overlap(const CTimeInterval& a, int skipId, int* otherId) const {
    for (const Item& item : intervals_) {
        if (item.id == skipId) continue;
        const CTimeInterval& b = item.value;
        if (a.end <= b.start || a.start >= b.end) continue;  // apart or touching
        int kind = 1;
        if ((a.start > b.start && a.end < b.end) || (b.start > a.start && b.end < a.end))
            kind = 1;
        else if (a.start < b.start && a.end > b.start)
            kind = 2;
        else if (a.start < b.end && a.end > b.end)
            kind = 3;
        // What is left shares an edge and lies inside (or equals) the
        // other: refused like the first kind, never let overlap.
        if (otherId) *otherId = item.id;
        return kind;
    }
    return 0;
}

std::vector<CTimeInterval> CBCGTimeIntervalsCtrl::intervals() const {
    std::vector<CTimeInterval> out;
    for (const Item& i : intervals_) out.push_back(i.value);
    return out;
}

// Refuses, without changing the list, in single mode, for an empty or reversed interval, past the
// end of the day and on any overlap. Seconds are cut from the start and the end moves along:
// 08:00:30-09:00:30 becomes 08:00-09:00.
bool CBCGTimeIntervalsCtrl::addInterval(int start, int end, int type) {
    if (!multiple_) return false;
    int length = end - start;
    // The start's hour and minute on the base day, the length kept.
    int s = std::clamp(start, 0, kDay) / 60 * 60;
    CTimeInterval value{s, s + length, type};
    if (length <= 0 || value.end > kDay || overlap(value, 0, nullptr)) return false;
    insertSorted({value, nextId_++});
    update(areaOf(value));
    return true;
}

// Resets the drag, hover, selection and join state too, since their ids would refer to removed
// items. It does not repaint; that is left to the caller. A hover timer still running finds no
// item and just hides the bubble.
void CBCGTimeIntervalsCtrl::clearIntervals() {
    intervals_.clear();
    draggedId_ = 0;
    creating_ = false;
    hoveredId_ = 0;
    selectedId_ = 0;
    joinEarlier_ = joinLater_ = 0;
    joinTimer_.stop();
    dragPart_ = None;
}

void CBCGTimeIntervalsCtrl::removeAllIntervals() {
    if (!multiple_) return;
    clearIntervals();
    update();
}

bool CBCGTimeIntervalsCtrl::removeInterval(int index) {
    if (!multiple_ || index < 0 || index >= getCount()) return false;
    // Copied because its area is still needed for the repaint after the erase.
    const Item item = intervals_[static_cast<size_t>(index)];
    if (item.id == selectedId_) selectedId_ = 0;
    if (item.id == draggedId_) draggedId_ = 0;
    if (item.id == hoveredId_) hoveredId_ = 0;
    intervals_.erase(intervals_.begin() + index);
    update(areaOf(item.value));
    return true;
}

// The old interval is removed first so that the new one cannot collide with it. If the new one is
// refused, the old values go back in. Either way the interval has a new id, so a selection of it
// is lost. In single mode removeInterval refuses and nothing changes.
bool CBCGTimeIntervalsCtrl::replaceInterval(int index, int start, int end, int type) {
    if (index < 0 || index >= getCount()) return false;
    const CTimeInterval old = intervals_[static_cast<size_t>(index)].value;
    if (!removeInterval(index)) return false;
    if (addInterval(start, end, type)) return true;
    insertSorted({old, nextId_++});
    update(areaOf(old));
    return false;
}

bool CBCGTimeIntervalsCtrl::getInterval(int index, int* start, int* end, int* type) const {
    if (index < 0 || index >= getCount()) return false;
    const CTimeInterval& v = intervals_[static_cast<size_t>(index)].value;
    if (start) *start = v.start;
    if (end) *end = v.end;
    if (type) *type = v.type;
    return true;
}

int CBCGTimeIntervalsCtrl::getSelectedIndex() const { return selectedId_ ? indexOfId(selectedId_) : -1; }

void CBCGTimeIntervalsCtrl::selectInterval(int index) {
    // An index out of range clears the selection.
    selectedId_ = index >= 0 && index < getCount() ? intervals_[static_cast<size_t>(index)].id : 0;
    update();
}

void CBCGTimeIntervalsCtrl::setIntervalType(int index, int type) {
    if (index < 0 || index >= getCount()) return;
    intervals_[static_cast<size_t>(index)].value.type = type;
    update(areaOf(intervals_[static_cast<size_t>(index)].value));
}

void CBCGTimeIntervalsCtrl::setTypeColour(int type, const QColor& colour) {
    typeColours_[type] = colour;
    update();
}

void CBCGTimeIntervalsCtrl::setDefaultColour(const QColor& colour) {
    defaultColour_ = colour;
    update();
}

// Gives single mode its one interval, 08:00-17:00, unless exactly one exists already. It inserts
// directly because addInterval refuses in single mode.
void CBCGTimeIntervalsCtrl::ensureSingleInterval() {
    if (multiple_ || getCount() == 1) return;
    clearIntervals();
    insertSorted({{8 * 3600, 17 * 3600, -1}, nextId_++});
    update();
}

// Geometry.

void CBCGTimeIntervalsCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    int h = height();
    // At least one pixel, because timeAtY divides by it. A height of 510 gives rows of 20 pixels.
    rowHeight_ = std::max(1, (h - 30) / 24);
    QFontMetrics fm(labelFont_);
    labelWidth_ = 0;
    // Finds the widest hour label, using only the part before the colon, as paintEvent draws it.
    for (int hour = 0; hour <= 24; ++hour)
        labelWidth_ = std::max(labelWidth_, fm.horizontalAdvance(formatTime(hour * 3600, false).section(':', 0, 0)));
    labelWidth_ += 5;
    labelStep_ = 0;
    // Picks the smallest step that leaves a label one and a half text heights. At height 520 an
    // hour counts 20 pixels; text 16 high needs more than 24, so every second hour is labelled. If
    // no step fits, labelStep_ stays 0 and no labels are drawn.
    for (int step : kLabelSteps)
        if (fm.height() * 3 / 2 < step * (h - 20) / 25) {
            labelStep_ = step;
            break;
        }
    tipThreshold_ = 2 * fm.height() + 4;
}

QRect CBCGTimeIntervalsCtrl::intervalColumn() const {
    QRect work = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    return QRect(QPoint(work.left() + labelWidth_, work.top()), work.bottomRight());
}

// An hour's line runs through the middle of its row, hence the half row added at the end. With
// 20-pixel rows 08:30 lies at 12 + 160 + 10 + 10 = 192. The end of the day counts as hour 24.
int CBCGTimeIntervalsCtrl::yOfTime(int seconds) const {
    int hour = seconds >= kDay ? 24 : seconds / 3600;
    int minute = seconds >= kDay ? 0 : seconds / 60 % 60;
    return kMargin + hour * rowHeight_ + minute * rowHeight_ / 60 + rowHeight_ / 2;
}

// The inverse of yOfTime, rounded down to a quarter hour. With 20-pixel rows, y 192 gives 08:30
// and y 199 gives 08:45. Points above the first line give 0, and points from hour 24 on give kDay.
int CBCGTimeIntervalsCtrl::timeAtY(int y) const {
    int c = std::max(0, y - rowHeight_ / 2 - kMargin);
    int hour = c / rowHeight_;
    int minute = 15 * ((c % rowHeight_) * 60 / rowHeight_ / 15);
    if (hour >= 24) return kDay;
    return hour * 3600 + minute * 60;
}

// One pixel larger on each side, because the frame of a selected interval is drawn just outside
// its box.
QRect CBCGTimeIntervalsCtrl::areaOf(const CTimeInterval& interval) const {
    QRect column = intervalColumn();
    return QRect(column.left(), yOfTime(interval.start), column.width(),
                 yOfTime(interval.end) - yOfTime(interval.start))
        .adjusted(-1, -1, 1, 1);
}

// Edges win over the body and reach one pixel to either side. Where two intervals touch at y 100,
// y 100 is still the bottom edge of the earlier one and y 101 the top edge of the later one.
// Outside depends on x alone and is reported only in multiple mode.
CBCGTimeIntervalsCtrl::Part CBCGTimeIntervalsCtrl::hitTest(const QPoint& at, int* index) const {
    if (index) *index = -1;
    if (multiple_ && (at.x() < 0 || at.x() >= width())) return Outside;
    for (size_t i = 0; i < intervals_.size(); ++i) {
        int top = yOfTime(intervals_[i].value.start);
        int bottom = yOfTime(intervals_[i].value.end);
        Part part = None;
        if (std::abs(at.y() - top) < 2)
            part = TopEdge;
        else if (std::abs(at.y() - (bottom - 1)) < 2)
            part = BottomEdge;
        else if (at.y() >= top && at.y() <= bottom)
            part = Body;
        if (part != None) {
            if (index) *index = static_cast<int>(i);
            return part;
        }
    }
    return None;
}

// The end of the day reads 24:00 on a 24-hour clock and 12:00 on a 12-hour one. AM or PM is added
// only for the bubble, so 13:00 becomes 1:00 PM there and 1:00 in the column.
QString CBCGTimeIntervalsCtrl::formatTime(int seconds, bool balloon) const {
    int hour = seconds >= kDay ? 24 : seconds / 3600;
    int minute = seconds >= kDay ? 0 : seconds / 60 % 60;
    if (use24Hour_) return QString::asprintf("%02d:%02d", hour, minute);
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    QString text = QString::asprintf("%d:%02d", h12, minute);
    if (balloon) text += hour % 24 < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM");
    return text;
}

QString CBCGTimeIntervalsCtrl::bubbleText(const CTimeInterval& interval, bool withTimes) const {
    QString text;
    if (withTimes)
        text = QStringLiteral("%1 - %2\n").arg(formatTime(interval.start, true), formatTime(interval.end, true));
    int length = interval.end - interval.start;
    // The remainder alone would turn a full day into 0 hours.
    int hours = length == kDay ? 24 : length / 3600 % 24;
    int minutes = length / 60 % 60;
    QString lengthText;
    if (hours) lengthText += QStringLiteral("%1 h").arg(hours);
    if (minutes) lengthText += QStringLiteral(" %1 m").arg(minutes);
    return text + lengthText;
}

void CBCGTimeIntervalsCtrl::showDragBubble() {
    CTimeInterval* d = dragged();
    if (!d) return;
    QPoint at = mapToGlobal(QPoint(width() + 5, height() / 2));
    bubble_.showAt(bubbleText(*d, true), at.x(), at.y());
}

void CBCGTimeIntervalsCtrl::updateCursor(Part part) {
    switch (part) {
        case TopEdge:
        case BottomEdge:
            setCursor(Qt::SizeVerCursor);
            break;
        case Outside:
            setCursor(Qt::ForbiddenCursor);
            break;
        default:
            setCursor(Qt::ArrowCursor);
    }
}

// Mouse.

void CBCGTimeIntervalsCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    bubble_.hide();
    hoverRect_ = QRect();
    hoverTimer_.stop();
    QPoint at = event->position().toPoint();
    // Kept for two later decisions: which way a new interval grows, and whether the release was a
    // mere click.
    pressY_ = at.y();
    pointerOutside_ = false;
    QRect column = intervalColumn();
    if (at.x() >= column.left() && at.x() <= column.right()) {
        int t = timeAtY(at.y());
        int index = -1;
        Part part = hitTest(at, &index);
        if (index >= 0 && part <= Body) {
            draggedId_ = intervals_[static_cast<size_t>(index)].id;
            dragPart_ = part;
            if (multiple_) {
                selectedId_ = draggedId_;
                update();
            }
        } else if (multiple_) {
            creating_ = true;
            // Starts empty at the pressed time. Which edge follows the pointer is settled by the
            // first vertical move.
            created_ = {t, t, -1};
            directionOpen_ = true;
            dragPart_ = BottomEdge;
        } else {
            selectedId_ = 0;
            update();
        }
        lastPointerTime_ = t;
    } else {
        selectedId_ = 0;
        update();
    }
    if (CTimeInterval* d = dragged()) {
        // The state to return to if the release turns out to be a click.
        saved_ = *d;
        showDragBubble();
    }
}

void CBCGTimeIntervalsCtrl::mouseMoveEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    CTimeInterval* d = dragged();
    if (!d) {
        int index = -1;
        Part part = hitTest(at, &index);
        updateCursor(part);
        // Hover: a second over an interval shows its bubble.
        if (!hoverRect_.isEmpty() && hoverRect_.contains(at)) return;
        if (index >= 0) {
            // Remembering the area keeps the timer from starting again with each move inside the
            // same interval.
            hoveredId_ = intervals_[static_cast<size_t>(index)].id;
            hoverRect_ = areaOf(intervals_[static_cast<size_t>(index)].value);
            hoverPoint_ = at;
            hoverTimer_.start();
        } else {
            hoveredId_ = 0;
            hoverRect_ = QRect();
            bubble_.hide();
        }
        return;
    }
    int dummy;
    pointerOutside_ = hitTest(at, &dummy) == Outside;
    // Beyond the left or right side the interval stays where it is, and the forbidden cursor
    // announces that a release here removes it.
    if (dragPart_ == Body && pointerOutside_) {
        bubble_.hide();
        updateCursor(Outside);
        return;
    }
    if (creating_ && directionOpen_) {
        if (at.y() == pressY_) return;
        // Settled once per drag: moving down drags the end, moving up drags the start.
        dragPart_ = at.y() > pressY_ ? BottomEdge : TopEdge;
        directionOpen_ = false;
    }
    const CTimeInterval old = *d;
    const int length = old.end - old.start;
    int t = std::clamp(quarterFloor(timeAtY(at.y())), 0, kDay);
    switch (dragPart_) {
        case TopEdge:
            d->start = t;
            // Keeps at least a quarter hour. A new interval pressed at 10:00 and pulled up
            // slightly is still at 10:00 by rounding, so its start becomes 09:45.
            if (d->end - d->start < kQuarter) d->start = d->end - kQuarter;
            // A new interval at the top of the day keeps its quarter hour.
            if (d->start < 0) {
                d->start = 0;
                d->end = std::max(d->end, kQuarter);
            }
            break;
        case BottomEdge:
            d->end = t;
            if (d->end - d->start < kQuarter) d->end = d->start + kQuarter;
            // A new interval pressed at the very end of the day would reach past it, so it becomes
            // the last quarter hour instead.
            if (d->end > kDay) {
                d->end = kDay;
                d->start = std::min(d->start, kDay - kQuarter);
            }
            break;
        case Body:
            // Moves by the pointer's change since the last step, so the interval keeps its
            // distance from the pointer instead of jumping to it. At either end of the day it
            // stops with its length unchanged.
            d->start += t - lastPointerTime_;
            d->end += t - lastPointerTime_;
            if (d->end > kDay) {
                d->end = kDay;
                d->start = d->end - length;
            }
            if (d->start < 0) {
                d->start = 0;
                d->end = length;
            }
            break;
        default:
            break;
    }
    int otherId = 0;
    bool startedJoin = false;
    // A new interval is not in the list yet, so there is no item to skip.
    int selfId = creating_ ? 0 : draggedId_;
    switch (overlap(*d, selfId, &otherId)) {
        case 1:
            *d = old;
            // The step is undone and lastPointerTime_ stays as it was, so the next body move
            // covers the whole distance since the last accepted step. That lets an interval jump
            // over a neighbour.
            update();
            return;
        case 2: {
            const CTimeInterval& b = itemById(otherId)->value;
            // Stops at the neighbour's start. When the whole interval is moved the start follows:
            // 09:30-10:30 against one starting at 10:15 becomes 09:15-10:15.
            d->end = b.start;
            if (dragPart_ == Body) d->start = d->end - length;
            if (autoJoin_ && !creating_) {
                // The two ids are stored in order of time, because onJoinTimer extends the earlier
                // one.
                joinEarlier_ = draggedId_;
                joinLater_ = otherId;
                joinTimer_.start();
                startedJoin = true;
            }
            break;
        }
        case 3: {
            const CTimeInterval& b = itemById(otherId)->value;
            // The mirror case: the start stops at the neighbour's end, and a moved interval keeps
            // its length.
            d->start = b.end;
            if (dragPart_ == Body) d->end = d->start + length;
            if (autoJoin_ && !creating_) {
                joinEarlier_ = otherId;
                joinLater_ = draggedId_;
                joinTimer_.start();
                startedJoin = true;
            }
            break;
        }
        default:
            break;
    }
    if (!(*d == old)) {
        update(areaOf(old));
        update(areaOf(*d));
        showDragBubble();
        // A change without contact means the interval has moved away, so the pending join is
        // dropped.
        if (!startedJoin) joinTimer_.stop();
    }
    lastPointerTime_ = t;
}

void CBCGTimeIntervalsCtrl::onJoinTimer() {
    joinTimer_.stop();
    Item* earlier = itemById(joinEarlier_);
    Item* later = itemById(joinLater_);
    // Either one may have been removed while the timer ran.
    if (earlier && later) {
        // The earlier interval takes over the later one's end and keeps its own type: 09:00-10:00
        // and 10:00-12:00 become 09:00-12:00.
        earlier->value.end = later->value.end;
        // The ids are copied because the erase and resort below make the item pointers invalid.
        int earlierId = earlier->id;
        int laterId = later->id;
        // If the later interval was being dragged, the drag goes on with the joined one.
        if (draggedId_ == laterId) draggedId_ = earlierId;
        if (selectedId_ == laterId) selectedId_ = earlierId;
        if (hoveredId_ == laterId) hoveredId_ = 0;
        intervals_.erase(intervals_.begin() + indexOfId(laterId));
        resort(earlierId);
        update();
    }
    joinEarlier_ = joinLater_ = 0;
}

void CBCGTimeIntervalsCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    QPoint at = event->position().toPoint();
    setFocus(Qt::MouseFocusReason);
    bubble_.hide();
    setCursor(Qt::ArrowCursor);
    // Letting go before the half second is over leaves the two intervals apart.
    joinTimer_.stop();
    joinEarlier_ = joinLater_ = 0;
    CTimeInterval* d = dragged();
    bool inside = rect().contains(at);
    if (d && !creating_ && inside && std::abs(at.y() - pressY_) < 2) {
        *d = saved_;  // a click without a drag changes nothing
        update();
    } else if (d) {
        bool outside = at.x() < 0 || at.x() >= width();
        // Pulling an interval out sideways by its body deletes it; dragging an edge outside does
        // not.
        if (multiple_ && dragPart_ == Body && outside) {
            if (!creating_) removeInterval(indexOfId(draggedId_));
        } else if (creating_) {
            if (created_.end > created_.start) {
                // Selects the new interval by the id that the next line hands out.
                selectedId_ = nextId_;
                insertSorted({created_, nextId_++});
                update(areaOf(created_));
            } else {
                update(areaOf(created_).adjusted(0, -10, 0, 10));
            }
        } else {
            // Moves changed the item in place, and it may have passed others, so the order by
            // start is restored only here.
            resort(draggedId_);
        }
    }
    draggedId_ = 0;
    creating_ = false;
    dragPart_ = None;
    update();
}

void CBCGTimeIntervalsCtrl::onHoverTimer() {
    Item* item = itemById(hoveredId_);
    // The item may be gone, or a drag may have begun, since the timer was started.
    if (!item || draggedId_ || creating_) {
        bubble_.hide();
        return;
    }
    // A low interval gets its times in the bubble; a taller one shows just its length there.
    bool withTimes = areaOf(item->value).height() < tipThreshold_;
    QPoint at = mapToGlobal(hoverPoint_ + QPoint(8, 8));
    bubble_.showAt(bubbleText(item->value, withTimes), at.x(), at.y());
}

void CBCGTimeIntervalsCtrl::cancelDrag() {
    bubble_.hide();
    hoverTimer_.stop();
    // A new interval simply disappears, since it is not in the list before the release.
    creating_ = false;
    draggedId_ = 0;
    joinTimer_.stop();
    joinEarlier_ = joinLater_ = 0;
    dragPart_ = None;
    setCursor(Qt::ArrowCursor);
    update();
}

// Keyboard.

bool CBCGTimeIntervalsCtrl::event(QEvent* event) {
    // The keys the control steps with are its own, not the dialog's.
    if (event->type() == QEvent::ShortcutOverride) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Up ||
            key == Qt::Key_Down || key == Qt::Key_Delete) {
            // Accepting the override makes Qt deliver the key as an ordinary key press instead of
            // triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CBCGTimeIntervalsCtrl::keyPressEvent(QKeyEvent* event) {
    bubble_.hide();
    int key = event->key();
    if (key == Qt::Key_Escape) {
        cancelDrag();
        return event->accept();
    }
    int id = selectedId_;
    // In single mode the keys work on the one interval even when it is not selected.
    if (!multiple_ && !intervals_.empty()) id = intervals_.front().id;
    Item* item = itemById(id);
    if (!item) return QWidget::keyPressEvent(event);
    if (key == Qt::Key_Delete) {
        if (multiple_) {
            removeInterval(indexOfId(id));
        } else {
            selectedId_ = 0;
            // Erased directly, because removeInterval refuses in single mode.
            intervals_.erase(intervals_.begin() + indexOfId(id));
            update();
        }
        return event->accept();
    }
    const CTimeInterval old = item->value;
    CTimeInterval v = old;
    bool shift = event->modifiers() & Qt::ShiftModifier;
    int length = v.end - v.start;
    switch (key) {
        // Home and End move the interval to that end of the day, and with Shift stretch it there.
        // 09:00-10:00 becomes 00:00-01:00 with Home, and 00:00-10:00 with Shift+Home.
        case Qt::Key_Home:
            v.start = 0;
            if (!shift) v.end = length;
            break;
        case Qt::Key_End:
            v.end = kDay;
            if (!shift) v.start = kDay - length;
            break;
        // Up and Down move the interval by a quarter hour; with Shift only its end moves.
        case Qt::Key_Up:
            if (shift) {
                v.end -= kQuarter;
            } else {
                v.start -= kQuarter;
                v.end -= kQuarter;
            }
            break;
        case Qt::Key_Down:
            if (shift) {
                v.end += kQuarter;
            } else {
                v.start += kQuarter;
                v.end += kQuarter;
            }
            break;
        default:
            return QWidget::keyPressEvent(event);
    }
    event->accept();
    // Unlike a drag, a key step is not fitted to its neighbours: if it is too short, leaves the
    // day or overlaps, it is dropped whole. The key still counts as handled.
    bool keep = v.end - v.start >= kQuarter && v.start >= 0 && v.end <= kDay && !overlap(v, id, nullptr);
    if (!keep || v == old) return;
    item->value = v;
    update(areaOf(old));
    update(areaOf(v));
    // Home or End can carry the interval past others, so its place in the list is found again.
    resort(id);
}

void CBCGTimeIntervalsCtrl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void CBCGTimeIntervalsCtrl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A popup such as a menu takes the focus only for a while, so it does not end a drag.
    if (event->reason() != Qt::PopupFocusReason) cancelDrag();
    update();
}

// Painting.

void CBCGTimeIntervalsCtrl::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    QRect r = rect();
    auto frame = [&](QRect box, const QColor& topLeft, const QColor& bottomRight) {
        p.setPen(topLeft);
        p.drawLine(box.topLeft(), box.topRight());
        p.drawLine(box.topLeft(), box.bottomLeft());
        p.setPen(bottomRight);
        p.drawLine(box.bottomLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomRight());
    };
    if (hasFocus()) frame(r, pal.color(QPalette::Dark), pal.color(QPalette::Shadow));
    frame(r.adjusted(1, 1, -1, -1), pal.color(QPalette::Midlight), pal.color(QPalette::Shadow));
    frame(r.adjusted(2, 2, -2, -2), pal.color(QPalette::Light), pal.color(QPalette::Dark));

    QRect column = intervalColumn();
    p.setFont(labelFont_);
    for (int hour = 0; hour <= 24; ++hour) {
        int y = kMargin + rowHeight_ * hour + rowHeight_ / 2;
        if (labelStep_ > 0 && hour % labelStep_ == 0) {
            p.setPen(pal.color(QPalette::ButtonText));
            // Centred on the hour's line and as high as the rows up to the next label, so
            // neighbouring labels do not overlap.
            QRect label(kMargin, y - rowHeight_ * labelStep_ / 2, labelWidth_ - 5, rowHeight_ * labelStep_);
            p.drawText(label, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                       formatTime(hour * 3600, false).section(':', 0, 0));
        }
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(column.left(), y, column.right(), y);
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(column.left(), y + 1, column.right(), y + 1);
    }
    int mid = column.left() + column.width() / 2;
    QRect groove(mid - 1, yOfTime(0), 2, yOfTime(kDay) - yOfTime(0));
    frame(groove, pal.color(QPalette::Dark), pal.color(QPalette::Light));

    p.setFont(intervalFont_);
    QFontMetrics fm(intervalFont_);
    auto drawInterval = [&](const CTimeInterval& v, bool selected) {
        QRect box = QRect(column.left(), yOfTime(v.start), column.width(), yOfTime(v.end) - yOfTime(v.start));
        // Skips intervals outside the region being repainted; most changes update only the areas
        // of the intervals concerned.
        if (!box.intersects(event->rect())) return;
        auto colour = typeColours_.find(v.type);
        QColor fill = colour != typeColours_.end() ? colour->second : defaultColour_;
        auto framed = [&](QRect b) {
            p.fillRect(b, fill);
            frame(b, pal.color(QPalette::Light), pal.color(QPalette::Dark));
            if (selected) frame(b.adjusted(-1, -1, 1, 1), pal.color(QPalette::Shadow), pal.color(QPalette::Shadow));
        };
        // Too low for a line of text: a plain box without times.
        if (box.height() < fm.height() + 4) {
            framed(box);
            return;
        }
        int head = fm.height() + 2;
        // Taller intervals get a head at each end with its time, joined by a bar a third of the
        // width: in a box 90 wide the bar takes the middle 30.
        int inset = box.width() / 3;
        QRect bar(box.left() + inset, box.top() + head, box.width() - 2 * inset, box.height() - 2 * head);
        p.fillRect(bar, fill);
        p.setPen(selected ? pal.color(QPalette::Shadow) : pal.color(QPalette::Dark));
        p.drawLine(bar.topLeft(), bar.bottomLeft());
        p.drawLine(bar.topRight(), bar.bottomRight());
        QRect top(box.left(), box.top(), box.width(), head);
        QRect bottom(box.left(), box.bottom() - head + 1, box.width(), head);
        framed(top);
        framed(bottom);
        p.setPen(pal.color(QPalette::ButtonText));
        p.drawText(top, Qt::AlignCenter, formatTime(v.start, false));
        p.drawText(bottom, Qt::AlignCenter, formatTime(v.end, false));
    };
    for (const Item& item : intervals_) drawInterval(item.value, item.id == selectedId_);
    // Drawn last, on top of the others and as selected, because it is not in the list.
    if (creating_) drawInterval(created_, true);
}

// The program's fill and read.

void fillTimeIntervalsCtrl(CBCGTimeIntervalsCtrl& ctrl, const tools::TimeIntervals& value) {
    ctrl.clearIntervals();
    for (const auto& i : value.intervals()) {
        // Cuts the seconds: 30630 (08:30:30) becomes 30600. An end of 0 stands for midnight at the
        // end of the day and becomes kDay, as the control needs an end after the start.
        int start = i.start / 3600 * 3600 + i.start / 60 % 60 * 60;
        int end = i.end == 0 ? CBCGTimeIntervalsCtrl::kDay : i.end / 3600 * 3600 + i.end / 60 % 60 * 60;
        ctrl.addInterval(start, end, 0);
    }
    // Needed even for an empty value, since clearIntervals does not repaint.
    ctrl.update();
}

// Replaces the value with the control's intervals in order of start and turns kDay back into 0,
// the reverse of the fill. Types are not carried over.
void readTimeIntervalsCtrl(const CBCGTimeIntervalsCtrl& ctrl, tools::TimeIntervals& value) {
    value.clear();
    for (const CTimeInterval& i : ctrl.intervals())
        value.addInterval(i.start, i.end >= CBCGTimeIntervalsCtrl::kDay ? 0 : i.end);
}
