#include "pellard/wizards/organizeChannelFiltersDlg.h"

#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/shell/mainFrameServices.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/wizards/channelFilterDlg.h"
#include "tools/displayNames.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QApplication>

using uiLib::internal::istring;

namespace {

COrganizeChannelFiltersDlg::FilterWizard& wizard() {
    static COrganizeChannelFiltersDlg::FilterWizard value;
    return value;
}
COrganizeChannelFiltersDlg::FilterEditor& editor() {
    static COrganizeChannelFiltersDlg::FilterEditor value;
    return value;
}
COrganizeChannelFiltersDlg::FilterActivator& activator() {
    static COrganizeChannelFiltersDlg::FilterActivator value;
    return value;
}

WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

options::GlobalOptions::ChannelFilters2& filterList() { return options::GlobalOptions::instance().channelFilters(); }

bool runEditor(shared::ChannelFilter& filter, const std::vector<std::string>& names, bool isNew, QWidget* parent) {
    if (editor()) return editor()(filter, names, isNew, parent);
    CChannelFilterDlg dialog(filter, names, parent);
    dialog.setNewFilter(isNew);
    if (dialog.DoModal() != uiLib::IDOK) return false;
    filter = dialog.filter();
    return true;
}

void activate(const shared::ChannelFilter& filter) {
    if (activator()) return activator()(filter);
    IMainFrameWorkspace* center = IMainFrameWorkspace::controlCenter();
    if (!center || !center->showChannelFilter(filter)) return frameSettings::beep();
}

// The filters' names in plain form (the duplicate check compares them).
std::string plainName(const shared::ChannelFilter& filter) {
    return tools::channelFilterDisplayName(filter.getFilterName(), tools::DisplayNameMode::raw);
}

}  // namespace

void COrganizeChannelFiltersDlg::setFilterWizard(FilterWizard value) { wizard() = std::move(value); }
void COrganizeChannelFiltersDlg::setFilterEditor(FilterEditor value) { editor() = std::move(value); }
void COrganizeChannelFiltersDlg::setFilterActivator(FilterActivator value) { activator() = std::move(value); }

COrganizeChannelFiltersDlg::COrganizeChannelFiltersDlg(const shared::ChannelFilter* current, bool picking,
                                                       QWidget* parent)
    : CHotkeyTableDlg(395, istring(20907), istring(20908), istring(picking ? 21058 : 21057), !picking,
                      &filterList().getHotkeyTable(), 0, placement(), parent),
      picking_(picking) {
    if (current) current_ = *current;
    isShiftDown = [] { return (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0; };
}

int32_t COrganizeChannelFiltersDlg::keep(const shared::ChannelFilter& filter) {
    filters_.push_back(std::make_unique<shared::ChannelFilter>(filter));
    return static_cast<int32_t>(filters_.size());
}

shared::ChannelFilter* COrganizeChannelFiltersDlg::filterOf(int32_t id) const {
    return id >= 1 && static_cast<size_t>(id) <= filters_.size() ? filters_[static_cast<size_t>(id - 1)].get()
                                                                 : nullptr;
}

bool COrganizeChannelFiltersDlg::getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) {
    shared::ChannelFilter copy;
    {
        CThreadSafetyExSharedLock lock(&filterList().getLock());
        const std::vector<shared::ChannelFilter>& all = filterList().getFilters();
        if (index < 0 || static_cast<size_t>(index) >= all.size()) {
            noMore = true;
            return false;
        }
        copy = all[static_cast<size_t>(index)];
    }
    row.id = keep(copy);
    select = current_ && CChannelFilterDlg::sameFilter(copy, *current_);
    win32tools::HotkeyTable& hotkeys = filterList().getHotkeyTable();
    row.hotkey = static_cast<size_t>(index) < hotkeys.size() ? hotkeys.getEntry(static_cast<size_t>(index))
                                                             : win32tools::Hotkey();
    return true;
}

std::string COrganizeChannelFiltersDlg::getItemCaption(int32_t id) {
    shared::ChannelFilter* filter = filterOf(id);
    return filter ? tools::channelFilterDisplayName(filter->getFilterName(), tools::DisplayNameMode::singleLine)
                  : std::string();
}

bool COrganizeChannelFiltersDlg::beginSave() {
    CThreadSafetyExLock lock(&filterList().getLock());
    filterList().getFilters().clear();
    filterList().getHotkeyTable().clear();
    return true;
}

void COrganizeChannelFiltersDlg::saveItem(int32_t id, const win32tools::Hotkey& hotkey) {
    shared::ChannelFilter* filter = filterOf(id);
    if (!filter) return;
    CThreadSafetyExLock lock(&filterList().getLock());
    filterList().getFilters().push_back(*filter);
    filterList().getHotkeyTable().append(hotkey);
}

bool COrganizeChannelFiltersDlg::endSave() {
    try {
        filterList().save(true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(istring(20335).format(std::string(e.what())), uiLib::MB_OK | uiLib::MB_ICONERROR);
        return false;
    }
    if (IMainFrameWorkspace* center = IMainFrameWorkspace::controlCenter()) center->refillChannelFilters();
    return true;
}

bool COrganizeChannelFiltersDlg::openItem(int32_t id) {
    shared::ChannelFilter* filter = filterOf(id);
    if (!filter) {
        frameSettings::beep();
        return false;
    }
    if (picking_) return true;
    activate(*filter);
    return true;
}

std::vector<std::string> COrganizeChannelFiltersDlg::itemNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < rowCount(); ++i)
        if (shared::ChannelFilter* filter = filterOf(rowAt(i).id)) names.push_back(plainName(*filter));
    return names;
}

void COrganizeChannelFiltersDlg::editItem(int32_t id, bool& changed) {
    changed = false;
    shared::ChannelFilter* filter = filterOf(id);
    if (!filter) return;
    shared::ChannelFilter edited = *filter;
    if (!runEditor(edited, itemNames(), false, this)) return;
    *filter = edited;
    changed = true;
}

bool COrganizeChannelFiltersDlg::createItem(shared::ChannelFilter& filter) {
    const std::vector<std::string> names = itemNames();
    bool useWizard = options::GlobalOptions::instance().basic().getEnableChannelFilterWizard();
    if (isShiftDown && isShiftDown()) useWizard = !useWizard;
    // Without the wizard in the program the filter dialog makes the filter.
    if (useWizard && wizard()) return wizard()(filter, names, this);
    return runEditor(filter, names, false, this);
}

bool COrganizeChannelFiltersDlg::newItem(HotkeyTableRow& row) {
    shared::ChannelFilter filter;
    if (!createItem(filter)) return false;
    row.id = keep(filter);
    row.hotkey = win32tools::Hotkey();
    return true;
}

bool COrganizeChannelFiltersDlg::copyItem(int32_t id, HotkeyTableRow& row) {
    shared::ChannelFilter* source = filterOf(id);
    if (!source) return false;
    shared::ChannelFilter filter = *source;
    filter.setFilterName(std::string());
    if (!createItem(filter)) return false;
    row.id = keep(filter);
    row.hotkey = win32tools::Hotkey();
    return true;
}

void COrganizeChannelFiltersDlg::rememberSelectedFilter() {
    const int selected = selectedRow();
    shared::ChannelFilter* filter = selected >= 0 ? filterOf(rowAt(selected).id) : nullptr;
    selectedName_ = filter ? plainName(*filter) : std::string();
}

void COrganizeChannelFiltersDlg::OnOK() {
    rememberSelectedFilter();
    CHotkeyTableDlg::OnOK();
}

void COrganizeChannelFiltersDlg::OnCancel() {
    rememberSelectedFilter();
    CHotkeyTableDlg::OnCancel();
}
