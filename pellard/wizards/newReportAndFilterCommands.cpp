/*
 * Creates channel reports and channel filters, either from a configuration the caller supplies or
 * preset for one channel folder. The two folder functions fill in a fresh object, pass it to the
 * matching edit function, and go on only if the user accepts. They then add the result to the
 * global options under that collection's lock, save it, and offer to use it at once.
 */
#include "pellard/wizards/newReportAndFilterCommands.h"

#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/wizards/channelFilterDlg.h"
#include "pellard/wizards/channelReportConfigDlg.h"
#include "pellard/wizards/generateChannelReportWorkerThreadDlg.h"
#include "pellard/wizards/newChannelFilterWizard.h"
#include "pellard/wizards/newChannelReportWizard.h"
#include "tools/guid.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "win32tools/hotkeyTable.h"

using uiLib::internal::istring;

// Returns true only if the user finished the wizard or confirmed the dialog. checkName reaches the
// plain dialog alone; the wizard branch returns before it is used.
bool editNewChannelReport(shared::ChannelReportConfig& report, const std::set<std::string>* names, bool shiftHeld,
                          QWidget* parent, bool checkName) {
    bool wizard = options::GlobalOptions::instance().basic().getEnableChannelReportWizard();
    // Shift inverts the stored preference for this one call: with the wizard enabled, holding
    // Shift opens the plain dialog, and with it disabled, the wizard.
    if (shiftHeld) wizard = !wizard;
    if (wizard) {
        CNewChannelReportWizardPropSheet sheet(report, names, parent);
        return sheet.DoModal() == kIdWizFinish;
    }
    CChannelReportConfigDlg dialog(report, names, parent);
    dialog.setAlwaysCheckName(checkName);
    if (dialog.DoModal() != uiLib::IDOK) return false;
    // The dialog's result is copied back only after IDOK, so cancelling this branch returns before
    // the assignment.
    report = dialog.report();
    return true;
}

bool editNewChannelFilter(shared::ChannelFilter& filter, const std::vector<std::string>* names, bool shiftHeld,
                          QWidget* parent) {
    bool wizard = options::GlobalOptions::instance().basic().getEnableChannelFilterWizard();
    if (shiftHeld) wizard = !wizard;
    if (wizard) {
        CNewChannelFilterWizardPropSheet sheet(filter, names, parent);
        return sheet.DoModal() == kIdWizFinish;
    }
    std::vector<std::string> others;
    // A null names means there are no other names to pass, so the dialog gets an empty list.
    if (names) others = *names;
    CChannelFilterDlg dialog(filter, others, parent);
    dialog.setNewFilter(true);
    if (dialog.DoModal() != uiLib::IDOK) return false;
    filter = dialog.filter();
    return true;
}

bool newChannelReportForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                               QWidget* parent) {
    shared::ChannelReportConfig report;
    report.setGuid(tools::createGuid());
    report.setName(folderName);
    report.setDataSource(2);
    report.setChannelFolderGuids({folderGuid});
    if (!editNewChannelReport(report, nullptr, shiftHeld, parent)) return false;
    options::GlobalOptions::ChannelReportConfigs2& reports = options::GlobalOptions::instance().channelReportConfigs();
    try {
        {
            // The inner block ends the guard's lifetime before save runs, so neither the save nor
            // the error box below happens under this guard.
            CThreadSafetyExLock guard(&reports.getLock(), __FILE__, __LINE__);
            reports.addReport(report, win32tools::Hotkey(), false, false);
        }
        reports.save(true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(istring(20336).format(std::string(e.what())), uiLib::MB_OK);
        return false;
    }
    if (CAppTasksPane* tasks = CAppTasksPane::instance()) tasks->rebuildChannelReportsGroup();
    // The report is already stored here, so declining to generate it still returns true.
    if (uiLib::appMessageBox(istring(20586).format(report.formatName(1, true, -1)), uiLib::MB_OKCANCEL) == uiLib::IDOK)
        CGenerateChannelReportWorkerThreadDlg(report, parent).generate();
    return true;
}

bool newChannelFilterForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                               QWidget* parent, const std::function<void(const shared::ChannelFilter&)>& apply) {
    shared::ChannelFilter filter;
    filter.setFilterName(folderName);
    filter.setChannelFolders({folderGuid}, 1, false);
    if (!editNewChannelFilter(filter, nullptr, shiftHeld, parent)) return false;
    options::GlobalOptions::ChannelFilters2& filters = options::GlobalOptions::instance().channelFilters();
    try {
        {
            CThreadSafetyExLock guard(&filters.getLock(), __FILE__, __LINE__);
            filters.getFilters().push_back(filter);
            // Each filter pushed gets an empty hotkey entry under the same guard, so that the two
            // lists grow together.
            filters.getHotkeyTable().append(win32tools::Hotkey());
        }
        filters.save(true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(istring(20335).format(std::string(e.what())), uiLib::MB_OK);
        return false;
    }
    // Calling an empty std::function would throw, so apply is tested before use.
    if (uiLib::appMessageBox(istring(20587).format(filter.formatName(true, -1)), uiLib::MB_OKCANCEL) == uiLib::IDOK &&
        apply)
        apply(filter);
    return true;
}
