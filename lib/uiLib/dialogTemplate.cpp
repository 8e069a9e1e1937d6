/*
 * Turns a dialog template in dialog units into a plan of controls with pixel rectangles, without
 * touching a widget. planTemplate walks the items in template order, adjusts styles and scales
 * each edge through mulDiv. The plan keeps pointers into the template, so the template must
 * outlive it.
 */
#include "uiLib/dialogTemplate.h"

#include "misc/stringHelpers.h"

#include <strings.h>
#include <cstdlib>

namespace uiLib {

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "[" << p.x << "," << p.y << "]"; }

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "[" << r.left << "," << r.top << "]:[" << r.right << "," << r.bottom << "]";
}

// Halves the average of the upper and lower case pair, rounding up: 338 pixels give 338 / 26 = 13,
// then 14 / 2 = 7.
int32_t averageCharWidth(int32_t widthOf52Letters) { return (widthOf52Letters / 26 + 1) / 2; }

int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    // Half the divisor is added to the magnitude before dividing, so 7 * 6 / 4 gives 44 / 4 = 11,
    // and -7 gives -11.
    int64_t product = static_cast<int64_t>(a) * b;
    int64_t half = std::llabs(c) / 2;
    bool negative = (product < 0) != (c < 0);
    int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t dluToPixelsX(const DialogBaseUnits& units, int32_t x) { return mulDiv(x, units.cx, 4); }
int32_t dluToPixelsY(const DialogBaseUnits& units, int32_t y) { return mulDiv(y, units.cy, 8); }

Rect mapDialogRect(const DialogBaseUnits& units, const Rect& dlu) {
    return {dluToPixelsX(units, dlu.left), dluToPixelsY(units, dlu.top), dluToPixelsX(units, dlu.right),
            dluToPixelsY(units, dlu.bottom)};
}

bool classIs(const std::string& className, const char* name) { return ::strcasecmp(className.c_str(), name) == 0; }

TemplatePlan planTemplate(const DialogTemplate& tmpl, const DialogBaseUnits& units, Point origin) {
    TemplatePlan plan;
    plan.setsFont = (tmpl.style & DS_SETFONT) != 0;
    plan.controls.reserve(tmpl.controls.size());
    for (const ControlTemplate& item : tmpl.controls) {
        PlannedControl c;
        c.source = &item;
        c.className = item.className;
        c.id = item.id;
        c.style = item.style;
        c.exStyle = item.exStyle;
        if (classIs(item.className, "EDIT")) {
            c.exStyle |= WS_EX_CLIENTEDGE;
            c.style &= ~WS_BORDER;
        }
        // The far edges are mapped as inclusive ones: with cx 6, x 7 and width 50 span units 7 to
        // 56, or pixels 11 to 84, and the added pixel makes right 85.
        Rect mapped = mapDialogRect(units, {item.x, item.y, item.x + item.cx - 1, item.y + item.cy - 1});
        c.rect = {origin.x + mapped.left, origin.y + mapped.top, origin.x + mapped.right + 1,
                  origin.y + mapped.bottom + 1};
        // -1 stands for none found yet, so a tab stop whose own id is -1 leaves the place open for
        // a later one.
        if (plan.firstTabStopId == -1 && (c.style & WS_TABSTOP)) plan.firstTabStopId = c.id;
        plan.lastId = c.id;
        plan.controls.push_back(std::move(c));
    }
    return plan;
}

std::set<int32_t> templateControlIds(const DialogTemplate& tmpl) {
    std::set<int32_t> ids;
    for (const ControlTemplate& item : tmpl.controls) ids.insert(item.id);
    return ids;
}

}  // namespace uiLib
