#pragma once
// What the channel report dialog and the new channel report wizard share:
// the set-up of their template and output boxes and of the interval list,
// and the panels their buttons open on the report being edited (schedule,
// template parameters, post-processing command, FTP destination, e-mail).

#include "shared/channelReportConfig.h"
#include "tools/fileLocation.h"

#include <string>

class CAppFileExtEditCtrl;
class QComboBox;
class QWidget;
struct MiniDialogSize;

namespace reportEditors {

// Replaces the template's plain edit by the file box (once).
CAppFileExtEditCtrl* setUpTemplateBox(QWidget* host, int32_t id);
CAppFileExtEditCtrl* setUpOutputBox(QWidget* host, int32_t id);
// "hour" ... "month".
void fillIntervalCombo(QComboBox* combo);

// Each true after OK, with the report (or location) changed.
bool editSchedule(shared::ChannelReportConfig& report, QWidget* button);
bool editTemplateParams(shared::ChannelReportConfig& report, QWidget* button, int dx);
bool editPostProcessingCommand(shared::ChannelReportConfig& report, QWidget* button);
bool editFtpLocation(tools::FtpFileLocation& location, QWidget* button);
bool editEmail(shared::ChannelReportConfig& report, QWidget* button, MiniDialogSize* size);

// The noun the FTP panel names the upload with.
std::string ftpNoun();

}  // namespace reportEditors
