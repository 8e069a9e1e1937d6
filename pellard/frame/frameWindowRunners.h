#pragma once
// The ways the windows of one area open the windows of another (the
// property sheet from a channel window or an organisation dialog, the new
// channel wizard from the auto-discovery dialog, the wizard's look at the
// page behind a URL that was no feed), installed while the main window
// exists, so that no area depends on another's headers.

class QWidget;

namespace frame {

void installWindowRunners(QWidget* mainWindow);
void uninstallWindowRunners();

}  // namespace frame
