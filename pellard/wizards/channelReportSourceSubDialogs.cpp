/*
 * Fills, loads and saves the three panels that choose where a channel report takes its content
 * from: a channel filter, a set of channel folders or a workpad. Each panel fills its boxes from
 * the global options when it is set up, and only then can a report be loaded, because loading
 * looks up the report's values among the filled entries. Saving reads the controls back into the
 * report, and returns false with a message and the focus on the box at fault when a needed choice
 * is missing. ChannelReportSources at the end maps a source number to the panel concerned. The
 * option lists are read under their shared locks, which are released before another dialog opens.
 */
#include "misc/stringHelpers.h"
#include "pellard/wizards/channelReportSourceSubDialogs.h"

#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/channelFoldersMiniDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/wizards/organizeChannelFiltersDlg.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>

using uiLib::internal::istring;

namespace {

using ChannelReportChannelFilterSourceSubDialog = CChannelReportChannelFilterSourceSubDialog;
using ChannelReportChannelFolderSourceSubDialog = CChannelReportChannelFolderSourceSubDialog;
using ChannelReportWorkpadSourceSubDialog = CChannelReportWorkpadSourceSubDialog;
// Labels get kChild alone, so they are no tab stops and the first focus goes to a control the user
// can work.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
// An automatic check box flips its own state on a click, so no handler is needed and the state is
// simply read when the report is saved.
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;

// All three layouts are 230 by 52 units because they take turns in one placeholder. The bottom row
// here uses the full width: the last check box starts at 146 and is 84 wide, which ends at 230.
// The ids must stay those of the class, since its methods find the controls by them and quietly
// pass over one that is missing.
const uiLib::RegisterDialog kChannelReportSourceFilterTemplate{uiLib::DialogTemplate{
    ChannelReportChannelFilterSourceSubDialog::kTemplateId,
    0,
    230,
    52,
    "",
    8,
    "",
    {
        {"STATIC", ChannelReportChannelFilterSourceSubDialog::kIdLabel, "Channel filter:", 0, 2, 60, 8, kChild},
        {"COMBOBOX", ChannelReportChannelFilterSourceSubDialog::kIdFilter, "", 64, 0, 140, 100,
         kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", ChannelReportChannelFilterSourceSubDialog::kIdOrganize, "...", 208, 0, 16, 13, kTab},
        {"BUTTON", ChannelReportChannelFilterSourceSubDialog::kIdGroup, "&Group items by channel", 64, 18, 140, 10,
         kCheck},
        {"STATIC", ChannelReportChannelFilterSourceSubDialog::kIdItemsLabel, "Include &items:", 0, 34, 60, 8, kChild},
        {"COMBOBOX", ChannelReportChannelFilterSourceSubDialog::kIdItems, "", 64, 32, 76, 100,
         kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", ChannelReportChannelFilterSourceSubDialog::kIdMarkRead, "Mark items as &read", 146, 34, 84, 10,
         kCheck},
    }}};

// The check boxes and the items list carry the same ids as in the filter layout, 1752, 1753 and
// 1183. That is no clash, as each panel looks ids up among its own controls.
const uiLib::RegisterDialog kFolderTemplate{uiLib::DialogTemplate{
    ChannelReportChannelFolderSourceSubDialog::kTemplateId,
    0,
    230,
    52,
    "",
    8,
    "",
    {
        {"BUTTON", ChannelReportChannelFolderSourceSubDialog::kIdFolders, "Channel folders", 0, 0, 90, 14, kTab},
        {"BUTTON", ChannelReportChannelFolderSourceSubDialog::kIdSubFolders, "Include sub-&folders", 96, 2, 100, 10,
         kCheck},
        {"BUTTON", ChannelReportChannelFolderSourceSubDialog::kIdGroup, "&Group items by channel", 96, 18, 120, 10,
         kCheck},
        {"STATIC", ChannelReportChannelFolderSourceSubDialog::kIdItemsLabel, "Include &items:", 0, 34, 60, 8, kChild},
        {"COMBOBOX", ChannelReportChannelFolderSourceSubDialog::kIdItems, "", 64, 32, 76, 100,
         kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", ChannelReportChannelFolderSourceSubDialog::kIdMarkRead, "Mark items as &read", 146, 34, 84, 10,
         kCheck},
    }}};

// There is no items list here, so saving a workpad source leaves the report's feed item control as
// it was.
const uiLib::RegisterDialog kWorkpadTemplate{uiLib::DialogTemplate{
    ChannelReportWorkpadSourceSubDialog::kTemplateId,
    0,
    230,
    52,
    "",
    8,
    "",
    {
        {"STATIC", ChannelReportWorkpadSourceSubDialog::kIdLabel, "Workpad:", 0, 2, 60, 8, kChild},
        {"COMBOBOX", ChannelReportWorkpadSourceSubDialog::kIdWorkpad, "", 64, 0, 140, 100,
         kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", ChannelReportWorkpadSourceSubDialog::kIdRemove, "R&emove items from the workpad", 0, 18, 130, 10,
         kCheck},
        {"BUTTON", ChannelReportWorkpadSourceSubDialog::kIdMarkRead, "Mark items as &read", 134, 18, 90, 10, kCheck},
        {"BUTTON", ChannelReportWorkpadSourceSubDialog::kIdRunOnChange, "R&un the report when the workpad is changed",
         0, 34, 200, 10, kCheck},
    }}};

// Gives null when the control is missing or is no combo box, so callers test the result before
// using it.
QComboBox* channelReportSourceCombo(const uiLib::SubDialog& sub, int32_t id) {
    return qobject_cast<QComboBox*>(sub.getDlgItem(id));
}

// Builds a string of its own from the trimmed part, so the result stays valid when the argument
// was a temporary, as it is in the calls below.
std::string channelReportSourceTrimmed(const std::string& text) { return std::string(misc::trimmedRef(text)); }

// The button is also the context object of the connection, so the connection ends with the button.
// The handlers passed in capture their panel, which therefore has to live as long as its button
// can be clicked.
void connectClick(const uiLib::SubDialog& sub, int32_t id, std::function<void()> act) {
    if (auto* b = qobject_cast<QAbstractButton*>(sub.getDlgItem(id)))
        QObject::connect(b, &QAbstractButton::clicked, b, std::move(act));
}

// The value is the entry's data, not its position. The stored values run from 0 to 3, so -1 is
// free to mean that there is no box or nothing is chosen.
int selectedItems(QComboBox* items) { return items && items->currentIndex() >= 0 ? items->currentData().toInt() : -1; }

}  // namespace

// The texts are consecutive resource strings, so value 2 shows string 20783 + 2 = 20785. Adding a
// choice needs both the next string id and a higher loop limit. Clearing first lets the box be
// filled again without doubled entries.
void fillIncludeItemsCombo(QComboBox* combo) {
    if (!combo) return;
    combo->clear();
    for (int value = 0; value < 4; ++value) addComboBoxItem(istring(20783 + value), combo, value);
    combo->setCurrentIndex(0);
}

void focusFirstControl(uiLib::SubDialog* subDialog) {
    if (!subDialog) return;
    // The tab order decides, so in the filter panel the label is passed over and the filter list
    // gets the focus. A panel without such a control leaves the focus where it is.
    if (QWidget* first = subDialog->getDlgItem(subDialog->firstTabStopId())) first->setFocus();
}

// ---- Channel filter ------------------------------------------------------------------

bool CChannelReportChannelFilterSourceSubDialog::onInitSubDialog() {
    // The lists are filled before a report is loaded, as loadFromReport can only select entries
    // that are already there.
    fillChannelFilters();
    fillIncludeItemsCombo(channelReportSourceCombo(*this, kIdItems));
    connectClick(*this, kIdOrganize, [this] { onOrganizeChannelFilters(); });
    return true;
}

// Rebuilds the list from the configured filters, at set-up and again after the organiser has
// changed them. Clearing loses the current choice, so a caller that wants to keep one has to
// select it again.
void CChannelReportChannelFilterSourceSubDialog::fillChannelFilters() {
    QComboBox* box = channelReportSourceCombo(*this, kIdFilter);
    if (!box) return;
    box->clear();
    options::GlobalOptions::ChannelFilters2& filters = options::GlobalOptions::instance().channelFilters();
    // Held for the whole loop, because the loop walks the shared list itself and not a copy.
    CThreadSafetyExSharedLock guard(&filters.getLock(), __FILE__, __LINE__);
    for (const shared::ChannelFilter& filter : filters.getFilters()) {
        std::string name = tools::channelFilterDisplayName(filter.getFilterName(), tools::DisplayNameMode::raw);
        // A line break in a name is encoded to keep the entry on one line. Lookups must encode the
        // name in the same way, and names read from the box must be decoded before they are used
        // as filter names.
        tools::encodeNewlines(name);
        box->addItem(QString::fromStdString(name));
    }
}

void CChannelReportChannelFilterSourceSubDialog::loadFromReport(const shared::ChannelReportConfig& report) {
    if (QComboBox* box = channelReportSourceCombo(*this, kIdFilter)) {
        std::string name = report.getChannelFilterName();
        tools::encodeNewlines(name);
        // An empty name is handled apart because every text starts with the empty string, so the
        // search would pick the first filter. A name that is not found gives -1 too, which leaves
        // the box without a choice, and saving then asks for one.
        box->setCurrentIndex(name.empty() ? -1 : box->findText(QString::fromStdString(name), Qt::MatchStartsWith));
    }
    checkDlgButton(kIdGroup, report.getGroupFeedItemsByChannel());
    selectComboBoxItemByData(report.getFeedItemControl(), channelReportSourceCombo(*this, kIdItems));
    checkDlgButton(kIdMarkRead, report.getAutoMarkFeedItemsAsViewed());
}

bool CChannelReportChannelFilterSourceSubDialog::saveToReport(shared::ChannelReportConfig& report) {
    QComboBox* box = channelReportSourceCombo(*this, kIdFilter);
    // With nothing selected the current text is empty, so a missing box and a missing choice both
    // end in the message below.
    std::string name = box ? channelReportSourceTrimmed(box->currentText().toStdString()) : std::string();
    tools::decodeNewlines(name);
    if (name.empty()) {
        uiLib::appMessageBox(istring(20116), uiLib::MB_OK);
        if (box) box->setFocus();
        return false;
    }
    report.setGroupFeedItemsByChannel(isDlgButtonChecked(kIdGroup) != 0);
    const int items = selectedItems(channelReportSourceCombo(*this, kIdItems));
    if (items < 0) {
        uiLib::appMessageBox(istring(20117), uiLib::MB_OK);
        if (QWidget* w = getDlgItem(kIdItems)) w->setFocus();
        return false;
    }
    report.setFeedItemControl(items);
    report.setChannelFilterName(name);
    report.setAutoMarkFeedItemsAsViewed(isDlgButtonChecked(kIdMarkRead) != 0);
    return true;
}

void CChannelReportChannelFilterSourceSubDialog::onOrganizeChannelFilters() {
    QComboBox* box = channelReportSourceCombo(*this, kIdFilter);
    std::string name = box ? channelReportSourceTrimmed(box->currentText().toStdString()) : std::string();
    tools::decodeNewlines(name);
    // A copy is handed to the organiser, because the pointer from findFilter leads into the shared
    // list and may be used only while the lock is held.
    shared::ChannelFilter selected;
    bool found = false;
    {
        options::GlobalOptions::ChannelFilters2& filters = options::GlobalOptions::instance().channelFilters();
        CThreadSafetyExSharedLock guard(&filters.getLock(), __FILE__, __LINE__);
        if (shared::ChannelFilter* filter = name.empty() ? nullptr : filters.findFilter(name)) {
            selected = *filter;
            found = true;
        }
    }
    // The organiser saves the filters itself, so their lock is not held
    // while it runs (it would wait for itself).
    COrganizeChannelFiltersDlg dialog(found ? &selected : nullptr, true, host());
    // Only OK refills the list; after Cancel the entries and the choice stay as they were.
    // fillChannelFilters takes the lock itself, so it must not be called from inside the block
    // above.
    if (dialog.DoModal() == uiLib::IDOK) {
        fillChannelFilters();
        std::string chosen = dialog.getSelectedFilterName();
        // The refill dropped the old choice, so the filter chosen in the organiser is looked up
        // again, encoded like the entries. An empty name is left out, as it would match the first
        // entry.
        if (!chosen.empty() && box) {
            tools::encodeNewlines(chosen);
            box->setCurrentIndex(box->findText(QString::fromStdString(chosen), Qt::MatchStartsWith));
        }
    }
    if (box) box->setFocus();
}

// ---- Channel folders -------------------------------------------------------------------

bool CChannelReportChannelFolderSourceSubDialog::onInitSubDialog() {
    if (QWidget* w = getDlgItem(kIdFolders)) w->setFont(*getBoldFont());
    fillIncludeItemsCombo(channelReportSourceCombo(*this, kIdItems));
    connectClick(*this, kIdFolders, [this] { chooseFolders(); });
    return true;
}

void CChannelReportChannelFolderSourceSubDialog::loadFromReport(const shared::ChannelReportConfig& report) {
    // The folders have no control that holds them, so the panel keeps the set itself. The chooser
    // starts from it and saveToReport writes it back.
    folders_ = report.getChannelFolderGuids();
    checkDlgButton(kIdSubFolders, report.getRecurseIntoChannelFolder());
    checkDlgButton(kIdGroup, report.getGroupFeedItemsByChannel());
    checkDlgButton(kIdMarkRead, report.getAutoMarkFeedItemsAsViewed());
    selectComboBoxItemByData(report.getFeedItemControl(), channelReportSourceCombo(*this, kIdItems));
}

bool CChannelReportChannelFolderSourceSubDialog::saveToReport(shared::ChannelReportConfig& report) {
    report.setChannelFolderGuids(folders_);
    report.setRecurseIntoChannelFolder(isDlgButtonChecked(kIdSubFolders) != 0);
    report.setGroupFeedItemsByChannel(isDlgButtonChecked(kIdGroup) != 0);
    report.setAutoMarkFeedItemsAsViewed(isDlgButtonChecked(kIdMarkRead) != 0);
    // The items value is checked before it is stored, so the -1 for no choice never reaches the
    // report.
    const int items = selectedItems(channelReportSourceCombo(*this, kIdItems));
    if (items < 0) {
        uiLib::appMessageBox(istring(20117), uiLib::MB_OK);
        if (QWidget* w = getDlgItem(kIdItems)) w->setFocus();
        return false;
    }
    report.setFeedItemControl(items);
    return true;
}

void CChannelReportChannelFolderSourceSubDialog::chooseFolders() {
    QWidget* button = getDlgItem(kIdFolders);
    if (!button) return;
    CChannelFoldersMiniDlg dialog(folders_, host(), &chooserSize_);
    // The chosen set is taken over only on OK, so Cancel keeps the earlier folders. Nothing
    // reaches the report until saveToReport runs.
    if (dialog.popupBelow(button, 0) == uiLib::IDOK) folders_ = dialog.folderIds();
}

// ---- Workpad ---------------------------------------------------------------------------

bool CChannelReportWorkpadSourceSubDialog::onInitSubDialog() {
    QComboBox* box = channelReportSourceCombo(*this, kIdWorkpad);
    if (!box) return true;
    options::GlobalOptions::WorkpadOptions2& workpads = options::GlobalOptions::instance().workpads();
    // Covers the loop over the shared workpad list, and stays held until the method returns.
    CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
    // The name is only shown, while the GUID goes along as the entry's data. Loading and saving
    // use the GUID, so two workpads of the same name stay apart.
    for (const archive2::WorkpadConfig& workpad : workpads.getWorkpads())
        box->addItem(QString::fromStdString(workpad.getName(0, false, -1)), QString::fromStdString(workpad.getGuid()));
    // The first workpad is chosen in advance. With no workpads the index is -1, and saveToReport
    // refuses.
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    return true;
}

void CChannelReportWorkpadSourceSubDialog::loadFromReport(const shared::ChannelReportConfig& report) {
    if (QComboBox* box = channelReportSourceCombo(*this, kIdWorkpad)) {
        const int found = box->findData(QString::fromStdString(report.getWorkpadGuid()));
        // A GUID that is not in the list leaves the current entry alone, which after set-up is the
        // first workpad. The filter panel differs here: it clears its choice when the name is not
        // found.
        if (found >= 0) box->setCurrentIndex(found);
    }
    checkDlgButton(kIdRemove, report.getAutoRemoveItemsFromWorkpad());
    checkDlgButton(kIdMarkRead, report.getAutoMarkFeedItemsAsViewed());
    checkDlgButton(kIdRunOnChange, report.getGenerateReportOnWorkpadChange());
}

bool CChannelReportWorkpadSourceSubDialog::saveToReport(shared::ChannelReportConfig& report) {
    QComboBox* box = channelReportSourceCombo(*this, kIdWorkpad);
    // Checked before the first setter, so a refused save leaves the report unchanged.
    if (!box || box->currentIndex() < 0) {
        uiLib::appMessageBox(istring(20128), uiLib::MB_OK);
        if (box) box->setFocus();
        return false;
    }
    report.setWorkpadGuid(box->currentData().toString().toStdString());
    report.setAutoRemoveItemsFromWorkpad(isDlgButtonChecked(kIdRemove) != 0);
    report.setAutoMarkFeedItemsAsViewed(isDlgButtonChecked(kIdMarkRead) != 0);
    report.setGenerateReportOnWorkpadChange(isDlgButtonChecked(kIdRunOnChange) != 0);
    return true;
}

// ---- The three ---------------------------------------------------------------------------

AppSubDialog* ChannelReportSources::forSource(int32_t source) {
    // Any number other than 1 and 2 gets the filter panel, so 0 and an unknown 7 are treated
    // alike. load and save must keep the same mapping, or the panel shown would not be the one
    // that is read.
    if (source == 1) return &workpad;
    if (source == 2) return &folders;
    return &filter;
}

void ChannelReportSources::load(int32_t source, const shared::ChannelReportConfig& report) {
    // Only the panel of the given source is loaded; the other two keep what they hold.
    if (source == 1)
        workpad.loadFromReport(report);
    else if (source == 2)
        folders.loadFromReport(report);
    else
        filter.loadFromReport(report);
}

bool ChannelReportSources::save(int32_t source, shared::ChannelReportConfig& report) {
    // Only the chosen panel is checked and saved, so a gap in a hidden one cannot block the save.
    if (source == 1) return workpad.saveToReport(report);
    if (source == 2) return folders.saveToReport(report);
    return filter.saveToReport(report);
}
