/*
 * Edits the list of workpads and their hotkeys on private copies and writes it back as a whole.
 * getItem copies a stored workpad into workpads_ and gives the row its place there as id;
 * captions, edits, opening and saving find the copy again through workpadOf. Saving needs a fixed
 * order: beginSave empties the stored list, saveItem appends one workpad with its hotkey, and
 * endSave writes the options and refreshes the bars and the tasks pane.
 */
#include "pellard/panes/organizeWorkpadsDlg.h"

#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/panes/workpadConfigDlg.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/guid.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

using uiLib::internal::istring;

namespace {

// Lives as long as the program, so the next dialog gets the record the last one used.
WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

shared::WorkpadOptions& workpadOptions() { return CWorkpadDockingControlBar::options().workpads(); }

}  // namespace

COrganizeWorkpadsDlg::COrganizeWorkpadsDlg(QWidget* parent)
    : CHotkeyTableDlg(580, istring(20911), istring(20912), istring(21060), false, workpadOptions().getHotkeyTable(),
                      0x2F004, placement(), parent) {}

COrganizeWorkpadsDlg::~COrganizeWorkpadsDlg() = default;

// The id is the size after the append: the first workpad gets 1, and 0 never names one. Nothing is
// taken out of workpads_, so an id stays valid while the dialog lives.
int32_t COrganizeWorkpadsDlg::keep(std::unique_ptr<archive2::WorkpadConfig> workpad) {
    workpads_.push_back(std::move(workpad));
    return static_cast<int32_t>(workpads_.size());
}

// Id 3 reads workpads_[2]; zero, negative and too large ids give null. The test for 1 comes first,
// so a negative id is never cast to an unsigned one.
archive2::WorkpadConfig* COrganizeWorkpadsDlg::workpadOf(int32_t id) const {
    return id >= 1 && static_cast<size_t>(id) <= workpads_.size() ? workpads_[static_cast<size_t>(id - 1)].get()
                                                                   : nullptr;
}

bool COrganizeWorkpadsDlg::getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) {
    (void)select;
    shared::WorkpadOptions& options = workpadOptions();
    CThreadSafetyExSharedLock guard(&options.getLock(), __FILE__, __LINE__);
    if (index < 0 || index >= static_cast<int>(options.getWorkpads().size())) {
        noMore = true;
        return false;
    }
    // Copied under the lock, so later edits need no lock and do not touch the stored workpad.
    row.id = keep(std::make_unique<archive2::WorkpadConfig>(options.getWorkpads()[static_cast<size_t>(index)]));
    win32tools::HotkeyTable* hotkeys = options.getHotkeyTable();
    // Hotkeys are matched to workpads by index. A missing or shorter table gives the remaining
    // rows an empty hotkey.
    row.hotkey = hotkeys && static_cast<size_t>(index) < hotkeys->size() ? hotkeys->getEntry(static_cast<size_t>(index))
                                                                        : win32tools::Hotkey();
    return true;
}

std::string COrganizeWorkpadsDlg::getItemCaption(int32_t id) {
    archive2::WorkpadConfig* workpad = workpadOf(id);
    return workpad ? workpad->getName(0, false, 0) : std::string();
}

bool COrganizeWorkpadsDlg::beginSave() {
    shared::WorkpadOptions& options = workpadOptions();
    CThreadSafetyExLock guard(&options.getLock(), __FILE__, __LINE__);
    options.getWorkpads().clear();
    // Both lists are emptied together, because saveItem fills them side by side.
    if (win32tools::HotkeyTable* hotkeys = options.getHotkeyTable()) hotkeys->clear();
    return true;
}

void COrganizeWorkpadsDlg::saveItem(int32_t id, const win32tools::Hotkey& hotkey) {
    archive2::WorkpadConfig* workpad = workpadOf(id);
    // An unknown id adds neither workpad nor hotkey, so the two lists stay in step.
    if (!workpad) return;
    shared::WorkpadOptions& options = workpadOptions();
    CThreadSafetyExLock guard(&options.getLock(), __FILE__, __LINE__);
    options.getWorkpads().push_back(*workpad);
    if (win32tools::HotkeyTable* hotkeys = options.getHotkeyTable()) hotkeys->append(hotkey);
}

void COrganizeWorkpadsDlg::onItemRemoved(int32_t id) {
    archive2::WorkpadConfig* workpad = workpadOf(id);
    if (!workpad) return;
    // The items live in the archive of a running engine; without one there
    // is nothing stored to delete.
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    if (!engine.getChannelManager()) return;
    // A failed deletion is shown to the user and goes no further, so it does not stop the rest of
    // the save.
    try {
        engine.deleteWorkpadItems(workpad->getGuid());
    } catch (const std::exception& e) {
        uiLib::appMessageBox(istring(20338).format(std::string(e.what())), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

// Returns true even after a failed write. The options in memory hold the new list by then, so the
// bars and the tasks pane are refreshed either way.
bool COrganizeWorkpadsDlg::endSave() {
    try {
        workpadOptions().save(CWorkpadDockingControlBar::options().userStore(), true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(istring(20337).format(std::string(e.what())), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
    CWorkpadDockingControlBar::reloadAllWorkpadBars();
    if (CAppTasksPane* tasks = CAppTasksPane::instance()) tasks->rebuildWorkpadsGroup();
    return true;
}

bool COrganizeWorkpadsDlg::openItem(int32_t id) {
    archive2::WorkpadConfig* workpad = workpadOf(id);
    CWorkpadDockingControlBar* bar =
        workpad ? CWorkpadDockingControlBar::openWorkpadBar(workpad->getGuid(), true, false, nullptr) : nullptr;
    if (!bar) {
        frameSettings::beep();
        return false;
    }
    bar->show();
    bar->raise();
    // Set only on success; a failed attempt leaves the bar opened earlier in place.
    openedBar_ = bar;
    return true;
}

// Goes through the table's rows and not through workpads_, which still holds workpads whose rows
// were removed.
WorkpadNameSet COrganizeWorkpadsDlg::collectItemNames() const {
    WorkpadNameSet names;
    for (int i = 0; i < rowCount(); ++i)
        if (archive2::WorkpadConfig* workpad = workpadOf(rowAt(i).id)) names.insert(workpad->getName(0, false, 0));
    return names;
}

void COrganizeWorkpadsDlg::editItem(int32_t id, bool& changed) {
    changed = false;
    archive2::WorkpadConfig* workpad = workpadOf(id);
    if (!workpad) return;
    // Includes the present name of the workpad being edited.
    const WorkpadNameSet names = collectItemNames();
    CWorkpadConfigDlg dialog(*workpad, &names, this);
    if (dialog.DoModal() != uiLib::IDOK) return;
    *workpad = dialog.workpad();
    changed = true;
}

bool COrganizeWorkpadsDlg::runNewWorkpadDialog(const archive2::WorkpadConfig& source, HotkeyTableRow& row) {
    const WorkpadNameSet names = collectItemNames();
    CWorkpadConfigDlg dialog(source, &names, this);
    if (dialog.DoModal() != uiLib::IDOK) return false;
    CWorkpadDockingControlBar::countCreatedWorkpad();
    auto workpad = std::make_unique<archive2::WorkpadConfig>(dialog.workpad());
    // Set after the dialog for new and copied workpads alike, so each accepted one has an identity
    // of its own. Cancel returns before this and leaves nothing in workpads_.
    workpad->setGuid(tools::createGuid());
    row.id = keep(std::move(workpad));
    row.hotkey = win32tools::Hotkey();
    return true;
}

bool COrganizeWorkpadsDlg::newItem(HotkeyTableRow& row) { return runNewWorkpadDialog(archive2::WorkpadConfig(), row); }

bool COrganizeWorkpadsDlg::copyItem(int32_t id, HotkeyTableRow& row) {
    archive2::WorkpadConfig* source = workpadOf(id);
    if (!source) return false;
    // A copy is a new workpad: its own GUID, no name and no items.
    archive2::WorkpadConfig copy(*source);
    copy.setGuid(tools::createGuid());
    copy.setName(std::string());
    copy.clearItems();
    return runNewWorkpadDialog(copy, row);
}
