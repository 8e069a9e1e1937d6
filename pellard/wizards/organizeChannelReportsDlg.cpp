#include "pellard/wizards/organizeChannelReportsDlg.h"

#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "pellard/wizards/channelReportConfigDlg.h"
#include "pellard/wizards/generateChannelReportWorkerThreadDlg.h"
#include "pellard/wizards/newReportAndFilterCommands.h"
#include "tools/displayNames.h"
#include "tools/guid.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QApplication>

#include <ctime>

using uiLib::internal::istring;

namespace {

WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

COrganizeChannelReportsDlg::ReportRunner& runner() {
    static COrganizeChannelReportsDlg::ReportRunner value;
    return value;
}

options::GlobalOptions::ChannelReportConfigs2& reportList() {
    return options::GlobalOptions::instance().channelReportConfigs();
}

}  // namespace

void COrganizeChannelReportsDlg::setReportRunner(ReportRunner value) { runner() = std::move(value); }

COrganizeChannelReportsDlg::COrganizeChannelReportsDlg(QWidget* parent)
    : CHotkeyTableDlg(396, istring(20909), istring(20910), istring(21059), false, &reportList().getHotkeyTable(), 0,
                      placement(), parent) {
    isShiftDown = [] { return (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0; };
}

int32_t COrganizeChannelReportsDlg::keep(const shared::ChannelReportConfig& report) {
    reports_.push_back(std::make_unique<shared::ChannelReportConfig>(report));
    return static_cast<int32_t>(reports_.size());
}

shared::ChannelReportConfig* COrganizeChannelReportsDlg::reportOf(int32_t id) const {
    return id >= 1 && static_cast<size_t>(id) <= reports_.size() ? reports_[static_cast<size_t>(id - 1)].get()
                                                                 : nullptr;
}

bool COrganizeChannelReportsDlg::getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) {
    shared::ChannelReportConfig copy;
    {
        CThreadSafetyExSharedLock lock(&reportList().getLock(), __FILE__, __LINE__);
        std::vector<shared::ChannelReportConfig>& all = reportList().getReports();
        if (index < 0 || static_cast<size_t>(index) >= all.size()) {
            noMore = true;
            return false;
        }
        copy = all[static_cast<size_t>(index)];
    }
    row.id = keep(copy);
    select = false;
    win32tools::HotkeyTable& hotkeys = reportList().getHotkeyTable();
    row.hotkey = static_cast<size_t>(index) < hotkeys.size() ? hotkeys.getEntry(static_cast<size_t>(index))
                                                             : win32tools::Hotkey();
    return true;
}

std::string COrganizeChannelReportsDlg::getItemCaption(int32_t id) {
    shared::ChannelReportConfig* report = reportOf(id);
    return report ? report->formatName(tools::DisplayNameMode::singleLine, false, -1) : std::string();
}

bool COrganizeChannelReportsDlg::beginSave() {
    CThreadSafetyExLock lock(&reportList().getLock(), __FILE__, __LINE__);
    reportList().getReports().clear();
    reportList().getHotkeyTable().clear();
    return true;
}

void COrganizeChannelReportsDlg::saveItem(int32_t id, const win32tools::Hotkey& hotkey) {
    shared::ChannelReportConfig* report = reportOf(id);
    if (!report) return;
    CThreadSafetyExLock lock(&reportList().getLock(), __FILE__, __LINE__);
    for (shared::ChannelReportConfig& listed : reportList().getReports())
        if (listed.getGuid() == report->getGuid()) {
            listed = *report;
            return;
        }
    reportList().addReport(*report, hotkey, false, false);
}

bool COrganizeChannelReportsDlg::endSave() {
    try {
        reportList().save(true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(istring(20336).format(std::string(e.what())), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
    if (CAppTasksPane* tasks = CAppTasksPane::instance()) tasks->rebuildChannelReportsGroup();
    return true;
}

bool COrganizeChannelReportsDlg::openItem(int32_t id) {
    shared::ChannelReportConfig* report = reportOf(id);
    if (!report) {
        frameSettings::beep();
        return false;
    }
    if (runner()) return runner()(*report, this);
    return CGenerateChannelReportWorkerThreadDlg(*report, this).generate() == 1;
}

std::set<std::string> COrganizeChannelReportsDlg::itemNames() const {
    std::set<std::string> names;
    for (int i = 0; i < rowCount(); ++i)
        if (shared::ChannelReportConfig* report = reportOf(rowAt(i).id))
            names.insert(report->formatName(tools::DisplayNameMode::raw, false, -1));
    return names;
}

void COrganizeChannelReportsDlg::editItem(int32_t id, bool& changed) {
    changed = false;
    shared::ChannelReportConfig* report = reportOf(id);
    if (!report) return;
    const std::set<std::string> names = itemNames();
    CChannelReportConfigDlg dialog(*report, &names, this);
    if (dialog.DoModal() != uiLib::IDOK) return;
    *report = dialog.report();
    changed = true;
}

bool COrganizeChannelReportsDlg::createItem(shared::ChannelReportConfig& report) {
    const std::set<std::string> names = itemNames();
    if (!editNewChannelReport(report, &names, isShiftDown && isShiftDown(), this, false)) return false;
    report.setLastUpdateTime(static_cast<int64_t>(std::time(nullptr)));
    return true;
}

bool COrganizeChannelReportsDlg::newItem(HotkeyTableRow& row) {
    shared::ChannelReportConfig report;
    report.setGuid(tools::createGuid());
    if (!createItem(report)) return false;
    row.id = keep(report);
    row.hotkey = win32tools::Hotkey();
    return true;
}

bool COrganizeChannelReportsDlg::copyItem(int32_t id, HotkeyTableRow& row) {
    shared::ChannelReportConfig* source = reportOf(id);
    if (!source) return false;
    shared::ChannelReportConfig report = *source;
    report.setGuid(tools::createGuid());
    report.setName(std::string());
    report.setLastUpdateTime(0);
    if (!createItem(report)) return false;
    row.id = keep(report);
    row.hotkey = win32tools::Hotkey();
    return true;
}
