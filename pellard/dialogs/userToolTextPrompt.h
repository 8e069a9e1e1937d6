#pragma once
// The prompt for the text a user tool needs when nothing is selected: the
// code editor mini dialog over the main window, at the mouse when a box of
// 400 by 150 dialog units fits in the main window there, else near the
// main window's top-left corner. The GUI's user-tool host answers
// IUserToolHost::promptForSelection with it.

#include <QPoint>
#include <QRect>

#include <string>

class QWidget;

// The prompt's top-left corner in the main window's client coordinates,
// for the mouse there, the box's size in pixels and the main window's
// client rectangle.
QPoint userToolTextPromptPosition(const QPoint& mouse, const QSize& box, const QRect& mainClient);

// False when the user cancelled; text gets what was entered.
bool promptForUserToolText(QWidget* mainWindow, const std::string& caption, std::string& text);
