/*
 * Computes control rectangles from table rows and hands each one to the parent to move. For every
 * row, layoutControl resets the two axes, runs the left, right and width entries on one and the
 * top, bottom and height entries on the other, then reads the finished edges. The resolve
 * functions work in coordinates relative to the layout rectangle's corner and share layout_, h_
 * and v_, so they depend on layoutControl having filled these first. Two known edges, or one edge
 * and a size, settle an axis.
 */
#include "uiLib/resizer.h"

#include <algorithm>

namespace uiLib {

// The id goes to index 0 and each entry takes three places after it, in argument order. Top is
// entry 3, so it lands at 10, 11 and 12, the indexes resolveTop reads; changing the order here
// means changing the resolve wrappers too.
ResizerRow resizerRow(int32_t id, ResizeEntry left, ResizeEntry right, ResizeEntry width, ResizeEntry top,
                      ResizeEntry bottom, ResizeEntry height) {
    ResizerRow row{};
    row[0] = id;
    const ResizeEntry* entries[] = {&left, &right, &width, &top, &bottom, &height};
    for (int i = 0; i < 6; ++i) {
        row[1 + i * 3] = entries[i]->kind;
        row[2 + i * 3] = entries[i]->reference;
        row[3 + i * 3] = entries[i]->value;
    }
    return row;
}

// Replaces the gap codes, plain or negated, by pixels and passes other values through as offsets.
// With g = 5, ResizeGapHalf gives 2, its negation -2 and ResizeGapDouble 10.
int32_t CResizer::translateGap(int32_t value, int32_t g) {
    switch (value) {
        case ResizeGapHalf:
            return g / 2;
        case ResizeGap:
            return g;
        case ResizeGapDouble:
            return 2 * g;
        case -ResizeGapHalf:
            return -(g / 2);
        case -ResizeGap:
            return -g;
        case -ResizeGapDouble:
            return -2 * g;
        default:
            return value;
    }
}

// Rows run in table order and each control is moved before the next row is read, so a row that
// refers to another control must come after that control's row to see its new place. A null table
// places nothing but still invalidates the parent.
void CResizer::applyLayout(ILayoutParent& parent, const ResizerRow* table, int32_t hgap, int32_t vgap,
                           const Rect& layout, bool clamp) {
    for (const ResizerRow* row = table; row && (*row)[0] != kResizeEnd; ++row)
        layoutControl(parent, *row, hgap, vgap, layout, clamp);
    parent.invalidate();
}

// Both gaps are 0 here, so gap codes in the table come out as no distance at all.
void CResizer::applyLayoutToClient(ILayoutParent& parent, const ResizerRow* table) {
    applyLayout(parent, table, 0, 0, parent.clientRect(), false);
}

void CResizer::applyLayoutInsideMargins(ILayoutParent& parent, const ResizerRow* table, int32_t hgap, int32_t vgap,
                                        int32_t leftMargin, int32_t topMargin, int32_t rightMargin,
                                        int32_t bottomMargin, bool clamp) {
    Rect r = parent.clientRect();
    r.left += leftMargin;
    r.top += topMargin;
    r.right -= rightMargin;
    r.bottom -= bottomMargin;
    applyLayout(parent, table, hgap, vgap, r, clamp);
}

// A limit that was not set leaves the caller's value in info untouched.
void CResizer::getMinMaxInfo(MinMaxInfo* info) const {
    if (!info) return;
    if (minTrack_) info->minTrackSize = *minTrack_;
    if (maxTrack_) info->maxTrackSize = *maxTrack_;
}

// Gives a rectangle relative to the layout's corner: with the layout at left 10, a control at left
// 30 is returned with left 20. Returns false, with rect unchanged, when the parent does not know
// the control; the edge or size that asked then stays unset.
bool CResizer::referenceRect(ILayoutParent& parent, int32_t reference, Rect& rect) const {
    if (reference == kResizeLayout) {
        rect = {0, 0, layout_.width(), layout_.height()};
        return true;
    }
    Rect r;
    if (!parent.getControlRect(reference, r)) return false;
    rect = {r.left - layout_.left, r.top - layout_.top, r.right - layout_.left, r.bottom - layout_.top};
    return true;
}

int CResizer::layoutControl(ILayoutParent& parent, const ResizerRow& row, int32_t hgap, int32_t vgap,
                            const Rect& layout, bool clamp) {
    Rect current;
    if (!parent.getControlRect(row[0], current)) return 0;
    // layout_ must be set before any entry is resolved, because referenceRect subtracts its
    // corner. The fresh axes clear the known flags of the previous row, which would otherwise
    // decide how this row's size is used.
    layout_ = layout;
    h_ = Axis{};
    v_ = Axis{};
    h_.gap = hgap;
    v_.gap = vgap;
    h_.extent = layout.width();
    v_.extent = layout.height();
    h_.curLow = current.left - layout.left;
    h_.curHigh = current.right - layout.left;
    v_.curLow = current.top - layout.top;
    v_.curHigh = current.bottom - layout.top;

    // Centring needs the size before it can place the edges, so width goes first. In the other
    // case the edges go first, and the width then supplies whichever one is still missing.
    if (row[1] == Centre) {
        resolveWidth(parent, row);
        resolveLeft(parent, row);
        resolveRight(parent, row);
    } else {
        resolveLeft(parent, row);
        resolveRight(parent, row);
        resolveWidth(parent, row);
    }
    if (row[10] == Centre) {
        resolveHeight(parent, row);
        resolveTop(parent, row);
        resolveBottom(parent, row);
    } else {
        resolveTop(parent, row);
        resolveBottom(parent, row);
        resolveHeight(parent, row);
    }
    // An edge that no entry has set is still -1 here, not the control's present position; a row
    // that wants an edge left alone has to say Keep.
    int32_t left = h_.low.v, right = h_.high.v, top = v_.low.v, bottom = v_.high.v;
    // Clamping cuts the edges back to the layout instead of shifting the control: with an extent
    // of 200, left 150 and right 210 become 150 and 200, so the control gets narrower.
    if (clamp) {
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, h_.extent);
        bottom = std::min(bottom, v_.extent);
    }
    return parent.moveControl(row[0], {layout.left + left, layout.top + top, layout.left + right, layout.top + bottom});
}

void CResizer::resolveLeft(ILayoutParent& parent, const ResizerRow& row) {
    resolveLow(parent, h_, false, row[1], row[2], row[3]);
}
void CResizer::resolveRight(ILayoutParent& parent, const ResizerRow& row) {
    resolveHigh(parent, h_, false, row[4], row[5], row[6]);
}
void CResizer::resolveWidth(ILayoutParent& parent, const ResizerRow& row) {
    resolveSize(parent, h_, false, row[7], row[8], row[9]);
}
void CResizer::resolveTop(ILayoutParent& parent, const ResizerRow& row) {
    resolveLow(parent, v_, true, row[10], row[11], row[12]);
}
void CResizer::resolveBottom(ILayoutParent& parent, const ResizerRow& row) {
    resolveHigh(parent, v_, true, row[13], row[14], row[15]);
}
void CResizer::resolveHeight(ILayoutParent& parent, const ResizerRow& row) {
    resolveSize(parent, v_, true, row[16], row[17], row[18]);
}

namespace {
int32_t lowOf(const Rect& r, bool vertical) { return vertical ? r.top : r.left; }
int32_t highOf(const Rect& r, bool vertical) { return vertical ? r.bottom : r.right; }
// The product is taken in 64 bits, as value times base may not fit in 32. The division drops the
// fraction: 33 percent of 50 is 16.
int32_t percentOf(int32_t value, int32_t base) {
    return static_cast<int32_t>(static_cast<int64_t>(value) * base / 100);
}
}  // namespace

void CResizer::resolveLow(ILayoutParent& parent, Axis& axis, bool vertical, int32_t kind, int32_t reference,
                          int32_t value) {
    Rect ref;
    switch (kind) {
        case Parent:
            // The sign picks the edge to measure from: in an extent of 200, 20 stays 20, while -80
            // counts back from the far edge to 120. Zero is the near edge.
            axis.low.set(value > 0 ? value : value < 0 ? axis.extent + value : 0);
            break;
        case Keep:
            axis.low.set(axis.curLow);
            break;
        case Align:
            if (referenceRect(parent, reference, ref))
                axis.low.set(lowOf(ref, vertical) + translateGap(value, axis.gap));
            break;
        case Beside:
            // Beside the layout rectangle itself means outside its far edge.
            if (referenceRect(parent, reference, ref))
                axis.low.set(highOf(ref, vertical) + translateGap(value, axis.gap));
            break;
        case Centre:
            if (referenceRect(parent, reference, ref)) {
                // With a reference from 0 to 100 and a size of 30, half is 35 and the edges become
                // 35 and 65. The value then shifts both edges alike.
                int32_t half = (highOf(ref, vertical) - lowOf(ref, vertical) - axis.size.v) / 2;
                axis.low.set(lowOf(ref, vertical) + half + translateGap(value, axis.gap));
                axis.high.set(highOf(ref, vertical) - half + translateGap(value, axis.gap));
            }
            break;
        case Percent:
            // Against the layout this is a share of its extent; against a control it is a share of
            // that control's edge position, not of its size.
            if (reference == kResizeLayout)
                axis.low.set(percentOf(value, axis.extent));
            else if (referenceRect(parent, reference, ref))
                axis.low.set(percentOf(value, lowOf(ref, vertical)));
            break;
        default:
            break;
    }
}

void CResizer::resolveHigh(ILayoutParent& parent, Axis& axis, bool vertical, int32_t kind, int32_t reference,
                           int32_t value) {
    Rect ref;
    switch (kind) {
        case Parent:
            // Same signs as for the low edge, except that zero means the far edge: in an extent of
            // 200, -10 gives 190 and 0 gives 200.
            axis.high.set(value > 0 ? value : value < 0 ? axis.extent + value : axis.extent);
            break;
        case Keep:
            axis.high.set(axis.curHigh);
            break;
        case Align:
            if (referenceRect(parent, reference, ref))
                axis.high.set(highOf(ref, vertical) + translateGap(value, axis.gap));
            break;
        // The gap is subtracted, so the control ends before the reference starts: reference low
        // 100 and gap 8 give 92.
        case Beside:
            if (referenceRect(parent, reference, ref))
                axis.high.set(lowOf(ref, vertical) - translateGap(value, axis.gap));
            break;
        case Percent:
            if (reference == kResizeLayout)
                axis.high.set(percentOf(value, axis.extent));
            else if (referenceRect(parent, reference, ref))
                axis.high.set(percentOf(value, highOf(ref, vertical)));
            break;
        default:
            break;  // Centre sets both edges from the low entry
    }
}

// With exactly one edge known, the size fixes the other: low 20 and size 50 set high to 70.
// Otherwise it is stored in axis.size, where centring picks it up; if both edges are already
// known, they stand and the size does not move them.
void CResizer::resolveSize(ILayoutParent& parent, Axis& axis, bool vertical, int32_t kind, int32_t reference,
                           int32_t value) {
    Rect ref;
    int32_t s = 0;
    switch (kind) {
        case Parent:
            s = value;
            break;
        case Keep:
            s = axis.curHigh - axis.curLow;
            break;
        case Percent:
            if (reference == kResizeLayout)
                s = percentOf(value, axis.extent);
            else if (referenceRect(parent, reference, ref))
                s = percentOf(value, highOf(ref, vertical) - lowOf(ref, vertical));
            else
                return;
            break;
        case Align: {
            if (!referenceRect(parent, reference, ref)) return;
            int32_t rs = highOf(ref, vertical) - lowOf(ref, vertical);
            if (axis.low.known && !axis.high.known)
                axis.high.set(axis.low.v + rs + value);
            else if (axis.high.known && !axis.low.known)
                axis.low.set(axis.high.v - rs + value);
            else
                axis.size.set(rs);
            return;
        }
        // Returns rather than breaks: going on with s at 0 would put the missing edge on top of
        // the known one.
        default:
            return;  // None, Beside and Centre set no size
    }
    if (axis.low.known && !axis.high.known)
        axis.high.set(axis.low.v + s);
    else if (axis.high.known && !axis.low.known)
        axis.low.set(axis.high.v - s);
    else
        axis.size.set(s);
}

}  // namespace uiLib
