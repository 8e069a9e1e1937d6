/*
 * Prepares the controls of a channel report's editors and opens the small dialogs below their
 * buttons. The two file boxes replace plain controls of the host window and are then given a
 * folder, an extension and a filter. Most edit functions hand current values to a mini dialog and
 * copy its results back only after IDOK, so a cancelled dialog changes nothing and gives false.
 */
#include "pellard/wizards/channelReportEditors.h"

#include "pellard/common/ftpFileLocationMiniDlg.h"
#include "pellard/common/templateSettingsMiniDlg.h"
#include "pellard/dialogs/externalCommandConfigMiniDlg.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/wizards/channelReportSettings.h"
#include "pellard/wizards/emailDestinationDialogs.h"
#include "pellard/wizards/scheduledRunTimesMiniDlg.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"

#include <QComboBox>

using uiLib::internal::istring;

namespace reportEditors {

namespace {

constexpr uint32_t kParamsHelpContext = 0x2F0E1;
constexpr uint32_t kCommandHelpContext = 0x2F0E2;

// A control that is already a file box is returned as it is, so setting up the same one again does
// not replace it. Null when the host has no control with this id.
CAppFileExtEditCtrl* fileBox(QWidget* host, int32_t id) {
    QWidget* plain = getDlgItem(host, id);
    if (auto* box = dynamic_cast<CAppFileExtEditCtrl*>(plain)) return box;
    if (!plain) return nullptr;
    return replaceControl(plain, new CAppFileExtEditCtrl(host));
}

}  // namespace

CAppFileExtEditCtrl* setUpTemplateBox(QWidget* host, int32_t id) {
    // Static so that the address given to init stays valid after the return. It is shared by all
    // template boxes, and without a current profile it keeps its last value.
    static tools::DirPath folder;
    if (users::UserProfile* profile = users::currentProfile())
        folder = tools::DirPath(profile->getInstallDir().str() + "Resources/Report Templates/");
    CAppFileExtEditCtrl* box = fileBox(host, id);
    if (!box) return nullptr;
    box->init(host, istring(20118), 1, ".template", false, &folder);
    box->resetFilterStream();
    box->addFilter(istring(20723) + " (*.template)", "*.template");
    return box;
}

CAppFileExtEditCtrl* setUpOutputBox(QWidget* host, int32_t id) {
    static tools::DirPath folder;
    if (users::UserProfile* profile = users::currentProfile()) folder = profile->getReportsDir();
    CAppFileExtEditCtrl* box = fileBox(host, id);
    if (!box) return nullptr;
    box->init(host, istring(20119), 2, ".html", false, &folder);
    // Reset before adding, so a repeated set-up does not pile up filters.
    box->resetFilterStream();
    box->addFilter(istring(20724) + " (*.html)", "*.html");
    return box;
}

// Entries carry no data, so only position or text identifies them. The ids have gaps, so a
// position is not the id minus 20751: 20758 is at index 6, not 7.
void fillIntervalCombo(QComboBox* combo) {
    if (!combo) return;
    combo->clear();
    for (int32_t id : {20751, 20752, 20753, 20754, 20755, 20756, 20758, 20759, 20761, 20762})
        combo->addItem(QString::fromStdString(istring(id)));
}

bool editSchedule(shared::ChannelReportConfig& report, QWidget* button) {
    // All the extras are read and written back together, so the post-processing command survives a
    // change of the run times.
    reportSettings::Extras extras = reportSettings::read(report);
    CScheduledRunTimesMiniDlg dialog(extras.runTimes, extras.overdueThreshold, istring(20592), button->window());
    if (dialog.popupBelow(button, 2) != uiLib::IDOK) return false;
    extras.runTimes = dialog.runTimes;
    extras.overdueThreshold = dialog.overdueThreshold;
    reportSettings::write(report, extras);
    return true;
}

bool editTemplateParams(shared::ChannelReportConfig& report, QWidget* button, int dx) {
    shared::TemplateSettingsList list;
    // The report keeps name and value pairs, the dialog a list of settings; both conversions keep
    // the order.
    for (const auto& [name, value] : report.getTemplateParams()) list.push_back({name, value});
    CTemplateSettingsMiniDlg dialog(list, false, button->window(), kParamsHelpContext);
    if (dialog.popupBelow(button, 3, dx, 0) != uiLib::IDOK) return false;
    shared::ChannelReportConfig::TemplateParams params;
    for (const shared::TemplateSetting& setting : dialog.parameters) params.emplace_back(setting.name, setting.value);
    report.setTemplateParams(params);
    return true;
}

bool editPostProcessingCommand(shared::ChannelReportConfig& report, QWidget* button) {
    // As with the schedule, the whole set is read so that writing it back keeps the run times and
    // the overdue threshold.
    reportSettings::Extras extras = reportSettings::read(report);
    CExternalCommandConfigMiniDlg dialog(extras.command, button->window(), kCommandHelpContext);
    if (dialog.popupBelow(button, 0) != uiLib::IDOK) return false;
    extras.command = dialog.command;
    reportSettings::write(report, extras);
    return true;
}

std::string ftpNoun() { return istring(21024); }

// Edits a bare location, not a report, so storing it in the report is left to the caller.
bool editFtpLocation(tools::FtpFileLocation& location, QWidget* button) {
    CFtpFileLocationMiniDlg dialog(location, ftpNoun(), button->window());
    if (dialog.popupBelow(button, 0) != uiLib::IDOK) return false;
    location = dialog.location;
    return true;
}

// Nothing is copied back here: any change to the report is made by the dialog itself, and the
// result only tells whether it ended with OK.
bool editEmail(shared::ChannelReportConfig& report, QWidget* button, MiniDialogSize* size) {
    CEmailChannelReportMiniDlg dialog(report, button->window(), size);
    return dialog.popupBelow(button, 0) == uiLib::IDOK;
}

}  // namespace reportEditors
