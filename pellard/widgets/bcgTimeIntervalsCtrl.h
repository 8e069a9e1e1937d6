#pragma once
// CBCGTimeIntervalsCtrl: one day as a vertical timeline, 0:00 at the top
// and 24:00 at the bottom, on which the user draws, moves, stretches,
// joins and deletes time intervals with the mouse or the keyboard in
// quarter-hour steps. Times are seconds of the day, 86400 being 24:00.
// A bubble shows the times and length of the interval under the pointer
// or being dragged.

#include "pellard/widgets/bcgBubble.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <map>
#include <vector>

namespace tools {
class TimeIntervals;
}

struct CTimeInterval {
    int start = 0;  // seconds of the day
    int end = 0;    // seconds of the day, 86400 for 24:00
    int type = -1;
    bool operator==(const CTimeInterval& o) const { return start == o.start && end == o.end && type == o.type; }
};

class CBCGTimeIntervalsCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDay = 86400;
    static constexpr int kQuarter = 900;
    enum Part { TopEdge = 0, BottomEdge = 1, Body = 2, Outside = 3, None = 4 };

    explicit CBCGTimeIntervalsCtrl(QWidget* parent = nullptr);
    ~CBCGTimeIntervalsCtrl() override;

    void setAutoJoin(bool on) { autoJoin_ = on; }
    void setMultipleIntervals(bool on) { multiple_ = on; }
    bool multipleIntervals() const { return multiple_; }

    bool addInterval(int start, int end, int type = -1);
    // Without repaint and in any mode; the public twin below only with
    // several intervals allowed, and repaints.
    void clearIntervals();
    void removeAllIntervals();
    bool removeInterval(int index);
    bool replaceInterval(int index, int start, int end, int type);
    bool getInterval(int index, int* start, int* end, int* type) const;
    int getCount() const { return static_cast<int>(intervals_.size()); }
    std::vector<CTimeInterval> intervals() const;
    int getSelectedIndex() const;
    void selectInterval(int index);
    void setIntervalType(int index, int type);
    void setTypeColour(int type, const QColor& colour);
    void setDefaultColour(const QColor& colour);
    void ensureSingleInterval();

    // Geometry, from the last resize.
    int rowHeight() const { return rowHeight_; }
    int labelStep() const { return labelStep_; }
    int yOfTime(int seconds) const;
    int timeAtY(int y) const;
    QRect intervalColumn() const;
    Part hitTest(const QPoint& at, int* index) const;

    // The bubble's text for an interval.
    QString bubbleText(const CTimeInterval& interval, bool withTimes) const;
    CBcgBubble& bubble() { return bubble_; }
    // The join timer's and hover timer's work, callable directly.
    void onJoinTimer();
    void onHoverTimer();
    bool joinPending() const { return joinTimer_.isActive(); }
    void cancelDrag();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Item {
        CTimeInterval value;
        int id;
    };
    int indexOfId(int id) const;
    Item* itemById(int id);
    // The interval being dragged: one of the list or the one being made.
    CTimeInterval* dragged();
    int insertSorted(Item item);
    void resort(int id);
    // The first other interval that A meets, and how: 1 inside, 2 A runs
    // into B's start, 3 A runs over B's end; 0 for none.
    int overlap(const CTimeInterval& a, int skipId, int* otherId) const;
    QRect areaOf(const CTimeInterval& interval) const;
    QString formatTime(int seconds, bool balloon) const;
    void showDragBubble();
    void updateCursor(Part part);

    std::vector<Item> intervals_;
    int nextId_ = 1;
    bool autoJoin_ = true;
    bool multiple_ = true;
    QColor defaultColour_{255, 255, 128};
    std::map<int, QColor> typeColours_;
    int labelWidth_ = 0, rowHeight_ = 0, labelStep_ = 0, tipThreshold_ = 0;
    QFont intervalFont_, labelFont_;
    bool use24Hour_ = true;
    CBcgBubble bubble_;

    Part dragPart_ = None;
    int draggedId_ = 0;  // 0: none
    bool creating_ = false;
    CTimeInterval created_;
    bool directionOpen_ = false;
    CTimeInterval saved_;
    int lastPointerTime_ = 0;
    int pressY_ = 0;
    bool pointerOutside_ = false;
    int selectedId_ = 0;
    int joinEarlier_ = 0, joinLater_ = 0;
    QTimer joinTimer_;
    QTimer hoverTimer_;
    int hoveredId_ = 0;
    QRect hoverRect_;
    QPoint hoverPoint_;
};

// The program's fill and read of a tools::TimeIntervals value: an end of
// 0 seconds means 24:00.
void fillTimeIntervalsCtrl(CBCGTimeIntervalsCtrl& ctrl, const tools::TimeIntervals& value);
void readTimeIntervalsCtrl(const CBCGTimeIntervalsCtrl& ctrl, tools::TimeIntervals& value);
