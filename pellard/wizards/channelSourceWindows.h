#pragma once
// Puts the windows of the channel sheets into the new channel wizard's
// seams: the file channel sub-dialog of page 1, the feed processing panel
// of the source sub-dialogs and the channel folders panel of the new
// channel defaults. The main window installs them while it exists.

void installChannelSourceWindows();
void uninstallChannelSourceWindows();
