#pragma once
// Context menus by resource id: each menu is a table of entries compiled
// into the program. A shown menu draws its default item in bold; the
// command chosen is returned to the caller, which routes it.

#include <QMenu>
#include <QPoint>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ContextMenuEntry {
    uint32_t id = 0;   // 0: a separator
    std::string text;  // UTF-8
    bool enabled = true;
};

void registerContextMenu(int32_t menuId, std::vector<ContextMenuEntry> entries);

// The menu of the id as a new QMenu (the caller owns it), with the entry
// of defaultId as its default item when that entry exists and is enabled
// and withDefault holds; null and a log line for an unknown id. Every
// action carries its command id as data.
QMenu* buildContextMenu(int32_t menuId, int32_t defaultId, bool withDefault, QWidget* parent);

// Shows the menu at a global point and returns the chosen command (0 for
// none). Tests hook in before the menu runs to look at it and close it.
uint32_t showResourceContextMenu(int32_t menuId, int32_t defaultId, bool withDefault, const QPoint& globalPoint,
                                 QWidget* parent);
// A menu built (and changed) by its caller, shown the same way.
QAction* runContextMenu(QMenu* menu, const QPoint& globalPoint);
using ContextMenuHook = std::function<void(QMenu*)>;
void setContextMenuHook(ContextMenuHook hook);

// The program's modifier bits: 1 Shift, 2 Ctrl, 4 Alt.
uint32_t modifierBits(Qt::KeyboardModifiers modifiers);
