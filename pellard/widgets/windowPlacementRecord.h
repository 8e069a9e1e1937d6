#pragma once
// The window placement a dialog keeps for the rest of the run when its
// parent is the main window: restored when it opens again, stored when it
// closes. Dialogs with another parent open over it instead.

#include <QByteArray>
#include <QWidget>

struct WindowPlacementRecord {
    bool saved = false;
    QByteArray geometry;
};

// The program's main window, set once it exists (null until then).
void setPlacementMainWindow(QWidget* window);
QWidget* placementMainWindow();

// Restores the record's placement when it holds one and parent is the main
// window; else places the window over its parent. True when restored.
bool restoreOrPositionWindow(QWidget* window, QWidget* parent, const WindowPlacementRecord& record);
// Stores the placement when parent is the main window.
void storeWindowPlacement(QWidget* window, QWidget* parent, WindowPlacementRecord& record);
