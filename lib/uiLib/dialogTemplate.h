#pragma once
// Dialog templates as tables compiled into the program: the dialog's id,
// style, size in dialog units, font, and its controls with class, id,
// text, rectangle in dialog units and style bits. The widget side builds
// windows from them; everything that needs no widget is here: dialog-unit
// geometry and the plan of what the builder creates where.

#include "uiLib/geometry.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace uiLib {

// Window and control style bits the builder reads.
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr uint32_t DS_SETFONT = 0x40;
inline constexpr uint32_t BS_PUSHBUTTON = 0x0;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
inline constexpr uint32_t BS_CHECKBOX = 0x2;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
inline constexpr uint32_t BS_RADIOBUTTON = 0x4;
inline constexpr uint32_t BS_3STATE = 0x5;
inline constexpr uint32_t BS_AUTO3STATE = 0x6;
inline constexpr uint32_t BS_GROUPBOX = 0x7;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
inline constexpr uint32_t BS_OWNERDRAW = 0xB;
inline constexpr uint32_t BS_TYPEMASK = 0xF;
inline constexpr uint32_t ES_MULTILINE = 0x4;
inline constexpr uint32_t ES_PASSWORD = 0x20;
inline constexpr uint32_t ES_READONLY = 0x800;
inline constexpr uint32_t SS_TYPEMASK = 0x1F;
inline constexpr uint32_t SS_ICON = 0x3;
inline constexpr uint32_t SS_BITMAP = 0xE;
inline constexpr uint32_t SS_ETCHEDHORZ = 0x10;
inline constexpr uint32_t CBS_SIMPLE = 0x1;
inline constexpr uint32_t CBS_DROPDOWN = 0x2;
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
inline constexpr uint32_t PBS_VERTICAL = 0x4;

// Standard command ids of dialogs and sheets.
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdHelpButton = 9;
inline constexpr int32_t kIdHelpCommand = 57670;

struct ControlTemplate {
    std::string className;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX", or a class name
    int32_t id = -1;
    std::string text;                      // UTF-8
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    uint32_t style = WS_CHILD | WS_VISIBLE;
    uint32_t exStyle = 0;
};

struct DialogTemplate {
    int32_t id = 0;
    uint32_t style = DS_SETFONT;
    int16_t cx = 0, cy = 0;  // dialog units
    std::string caption;
    uint16_t pointSize = 8;
    std::string fontFace = "MS Shell Dlg";
    std::vector<ControlTemplate> controls;
};

// The dialog base units of a font: its average character width and its
// height, in pixels.
struct DialogBaseUnits {
    int32_t cx = 0;
    int32_t cy = 0;
};

// The average width from the width of the 52 letters "A".."Z" "a".."z"
// rounded to the nearest pixel, as dialog units take it.
int32_t averageCharWidth(int32_t widthOf52Letters);
// a * b / c rounded half away from zero.
int32_t mulDiv(int32_t a, int32_t b, int32_t c);
// Dialog units to pixels: x by cx / 4, y by cy / 8.
Rect mapDialogRect(const DialogBaseUnits& units, const Rect& dlu);
int32_t dluToPixelsX(const DialogBaseUnits& units, int32_t x);
int32_t dluToPixelsY(const DialogBaseUnits& units, int32_t y);

// One control as the builder creates it: pixel rectangle in the host's
// client coordinates and the styles after the builder's adjustments.
struct PlannedControl {
    const ControlTemplate* source = nullptr;
    std::string className;
    int32_t id = -1;
    Rect rect;
    uint32_t style = 0;
    uint32_t exStyle = 0;
};

struct TemplatePlan {
    std::vector<PlannedControl> controls;
    int32_t firstTabStopId = -1;
    int32_t lastId = -1;
    bool setsFont = false;
};

// Places every item of the template at origin + its mapped rectangle
// (from (x, y) to (x + cx - 1, y + cy - 1), one pixel added back to the
// size). An "EDIT" item gets a client edge instead of a plain border.
TemplatePlan planTemplate(const DialogTemplate& tmpl, const DialogBaseUnits& units, Point origin);
// The ids the template lists.
std::set<int32_t> templateControlIds(const DialogTemplate& tmpl);
bool classIs(const std::string& className, const char* name);

}  // namespace uiLib
