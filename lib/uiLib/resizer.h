#pragma once
// CResizer: places the child controls of a resizable window from a
// constant table of rules, one row of 19 signed 32-bit values per control,
// ended by the id 0x7FFFFFFF. Each of left, right, width, top, bottom and
// height follows from the layout rectangle, from the control's own
// geometry or from a control placed earlier. Pure geometry: the window
// side supplies the rectangles and does the moves (ILayoutParent).

#include "uiLib/geometry.h"

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

namespace uiLib {

enum ResizeAnchor : int32_t {
    None = 0,
    Parent = 1,
    Keep = 2,
    Align = 3,
    Beside = 4,
    Centre = 5,
    Percent = 6,
};

inline constexpr int32_t kResizeEnd = INT_MAX;  // ends a table; as a reference, the layout rectangle
inline constexpr int32_t kResizeLayout = INT_MAX;
inline constexpr int32_t ResizeGapHalf = 0x7F000000;
inline constexpr int32_t ResizeGap = 0x7F000001;
inline constexpr int32_t ResizeGapDouble = 0x7F000002;

using ResizerRow = std::array<int32_t, 19>;

// Builds a row from its seven groups.
struct ResizeEntry {
    int32_t kind = None;
    int32_t reference = kResizeLayout;
    int32_t value = 0;
};
ResizerRow resizerRow(int32_t id, ResizeEntry left, ResizeEntry right, ResizeEntry width, ResizeEntry top,
                      ResizeEntry bottom, ResizeEntry height);
inline ResizerRow resizerEnd() {
    ResizerRow row{};
    row[0] = kResizeEnd;
    return row;
}

// The window whose children are placed; rectangles in its client
// coordinates.
class ILayoutParent {
public:
    virtual ~ILayoutParent() = default;
    virtual bool getControlRect(int32_t id, Rect& rect) = 0;
    // Moves and repaints one control; the result of the move.
    virtual int moveControl(int32_t id, const Rect& rect) = 0;
    virtual Rect clientRect() = 0;
    // The parent's whole client area, without erasing.
    virtual void invalidate() = 0;
};

struct MinMaxInfo {
    Point minTrackSize;
    Point maxTrackSize;
};

class CResizer {
public:
    CResizer() = default;
    virtual ~CResizer() = default;
    CResizer(const CResizer&) = delete;
    CResizer& operator=(const CResizer&) = delete;

    virtual void applyLayout(ILayoutParent& parent, const ResizerRow* table, int32_t hgap, int32_t vgap,
                             const Rect& layout, bool clamp);
    // 0 when the control does not exist.
    virtual int layoutControl(ILayoutParent& parent, const ResizerRow& row, int32_t hgap, int32_t vgap,
                              const Rect& layout, bool clamp);
    virtual void resolveLeft(ILayoutParent& parent, const ResizerRow& row);
    virtual void resolveRight(ILayoutParent& parent, const ResizerRow& row);
    virtual void resolveWidth(ILayoutParent& parent, const ResizerRow& row);
    virtual void resolveTop(ILayoutParent& parent, const ResizerRow& row);
    virtual void resolveBottom(ILayoutParent& parent, const ResizerRow& row);
    virtual void resolveHeight(ILayoutParent& parent, const ResizerRow& row);

    void applyLayoutToClient(ILayoutParent& parent, const ResizerRow* table);
    void applyLayoutInsideMargins(ILayoutParent& parent, const ResizerRow* table, int32_t hgap, int32_t vgap,
                                  int32_t leftMargin, int32_t topMargin, int32_t rightMargin, int32_t bottomMargin,
                                  bool clamp);

    void setMinTrackSize(int32_t cx, int32_t cy) { minTrack_ = Point{cx, cy}; }
    void setMaxTrackSize(int32_t cx, int32_t cy) { maxTrack_ = Point{cx, cy}; }
    void getMinMaxInfo(MinMaxInfo* info) const;

    // The gap codes of edge entries translated with gap g.
    static int32_t translateGap(int32_t value, int32_t g);

private:
    struct Value {
        int32_t v = -1;
        bool known = false;
        void set(int32_t x) { v = x, known = true; }
    };
    // One axis of the working state.
    struct Axis {
        int32_t gap = 0;
        int32_t extent = 0;
        int32_t curLow = 0, curHigh = 0;
        Value low, high, size;
    };
    bool referenceRect(ILayoutParent& parent, int32_t reference, Rect& rect) const;
    void resolveLow(ILayoutParent& parent, Axis& axis, bool vertical, int32_t kind, int32_t reference, int32_t value);
    void resolveHigh(ILayoutParent& parent, Axis& axis, bool vertical, int32_t kind, int32_t reference, int32_t value);
    void resolveSize(ILayoutParent& parent, Axis& axis, bool vertical, int32_t kind, int32_t reference, int32_t value);

    std::optional<Point> minTrack_;
    std::optional<Point> maxTrack_;
    Rect layout_;
    Axis h_, v_;
};

}  // namespace uiLib
