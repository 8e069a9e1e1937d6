#pragma once
// Builds the controls of a dialog template as Qt widgets, children of a
// host window. Every control carries its numeric id as its objectName (and
// the property "ctrlId"), so the Parts' ids find it; dialog units are
// mapped from the font in use (average character width / 4, height / 8).

#include "uiLib/dialogTemplate.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <set>

namespace uiLib {

enum TemplateMode { TemplateCreate = 0, TemplateDestroy = 1, TemplateList = 2 };

// The base units of a font.
DialogBaseUnits dialogBaseUnits(const QFont& font);
// The font a template asks for: its face ("MS Shell Dlg" is the system's
// interface font) at its point size.
QFont templateFont(const DialogTemplate& tmpl);

// Creates (mode 0), destroys (1) or lists (2) the template's controls in
// the host. With a placeholder id above 0 the origin is the placeholder's
// top-left corner and the placeholder is hidden and disabled. font: in, a
// font to use instead of the template's; out, the font in use when none
// was given. A template without DS_SETFONT gives its controls the system
// font, whatever was passed in. False (and a log line) for a null template
// or host.
bool instantiateDialogTemplate(std::optional<QFont>* font, int32_t* firstTabStopId, QWidget* host, int32_t x, int32_t y,
                               int32_t placeholderId, const DialogTemplate* tmpl, int mode, int32_t* lastId,
                               std::set<int32_t>* ids);
// The same with the template looked up by id in the resource table.
bool instantiateDialogTemplate(std::optional<QFont>* font, int32_t* firstTabStopId, QWidget* host, int32_t x, int32_t y,
                               int32_t placeholderId, int32_t templateId, int mode, int32_t* lastId,
                               std::set<int32_t>* ids);

// One control of a plan, created in the host (shown unless the plan hides
// it); an unknown class gives a plain widget and a log line.
QWidget* createControl(const PlannedControl& control, QWidget* host);

}  // namespace uiLib
