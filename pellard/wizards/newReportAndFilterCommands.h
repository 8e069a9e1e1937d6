#pragma once
// The My Channels pane's "New channel report" and "New channel filter" for
// a selected folder: the report (or filter) is named after the folder and
// covers it; the wizard (or the dialog, by the option, Shift choosing the
// other) fills it; the new report is saved and may be run at once, the new
// filter saved and may be applied to the pane.

#include "shared/channelFilter.h"
#include "shared/channelReportConfig.h"

#include <functional>
#include <set>
#include <string>

class QWidget;

// Runs the report wizard or the report dialog on a new report; true after
// Finish (or OK) with the report filled. checkName: the dialog tests the
// name against the names in use even when it is unchanged.
bool editNewChannelReport(shared::ChannelReportConfig& report, const std::set<std::string>* names, bool shiftHeld,
                          QWidget* parent, bool checkName = true);
bool editNewChannelFilter(shared::ChannelFilter& filter, const std::vector<std::string>* names, bool shiftHeld,
                          QWidget* parent);

// False when nothing was made (cancelled, or the save failed).
bool newChannelReportForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                               QWidget* parent);
// apply: what "activate it now" does with the saved filter.
bool newChannelFilterForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                               QWidget* parent, const std::function<void(const shared::ChannelFilter&)>& apply);
