/*
 * Shows a channel filter in a dialog and turns the controls back into a filter. The dialog works
 * on two copies of the filter it is given: one stays as it was, the other is replaced only when OK
 * passes every check. OnInitDialog fills the lists first and then has loadFilter put the filter
 * into the controls; fillFilter is the way back, with checks for OK and without them for Cancel.
 * Cancel rebuilds a filter from the controls and compares it with the untouched copy to decide
 * whether to ask. The window placement is shared by all instances for the rest of the run.
 */
#include "pellard/wizards/channelFilterDlg.h"

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xpcre/compiledRe.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

using uiLib::internal::istring;

namespace {

// Each style set builds on the one before. Labels use plain kChild and so are no tab stops, while
// everything the user can operate starts from kTab.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kCombo = kTab | uiLib::CBS_DROPDOWNLIST;
using D = CChannelFilterDlg;

// Built during static initialisation, under the same id the constructor hands to CAppDialog. Each
// row gives class, id, text, x, y, width, height and style, and new rows should keep the margin of
// 7: Cancel ends at 243 + 50 = 293 of 300 across and at 225 + 14 = 239 of 246 down.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{D::kDialogId,
                          uiLib::DS_SETFONT,
                          300,
                          246,
                          "Channel filter",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", D::kIdNameLabel, "Filter &name:", 7, 9, 60, 8, kChild},
                              {"EDIT", D::kIdName, "", 70, 7, 160, 13, kTab | uiLib::WS_BORDER},
                              {"BUTTON", D::kIdResetAll, "&Reset all", 236, 7, 57, 14, kTab},
                              {"STATIC", D::kIdByLabel, "Filter &by:", 7, 28, 60, 8, kChild},
                              {"COMBOBOX", D::kIdType, "", 70, 26, 160, 60, kCombo},
                              {"STATIC", D::kIdFoldersLabel, "Channel &folders:", 7, 46, 100, 8, kChild},
                              {"SysTreeView32", D::kIdFolders, "", 7, 57, 180, 70, kTab | uiLib::WS_BORDER},
                              {"COMBOBOX", D::kIdFoldersOp, "", 193, 57, 100, 60, kCombo},
                              {"BUTTON", D::kIdExactly, "Match folders &exactly", 193, 75, 100, 10, kCheck},
                              {"BUTTON", D::kIdResetFolders, "Reset", 193, 113, 50, 14, kTab},
                              {"STATIC", D::kIdSearchLabel, "&Search for:", 7, 135, 60, 8, kChild},
                              {"EDIT", D::kIdSearchText, "", 70, 133, 223, 13, kTab | uiLib::WS_BORDER},
                              {"STATIC", D::kIdSearchIn, "Search &in:", 7, 152, 60, 8, kChild},
                              {"BUTTON", D::kIdInUrl, "Channel URL", 70, 151, 70, 10, kCheck},
                              {"BUTTON", D::kIdInName, "Channel name", 143, 151, 70, 10, kCheck},
                              {"BUTTON", D::kIdInDescription, "Channel description", 216, 151, 77, 10, kCheck},
                              {"BUTTON", D::kIdRegex, "Use regular e&xpressions", 70, 164, 150, 10, kCheck},
                              {"BUTTON", D::kIdInvert, "Show non-&matching channels instead", 7, 182, 220, 10, kCheck},
                              {"STATIC", D::kIdSortLabel, "S&ort by:", 7, 202, 60, 8, kChild},
                              {"COMBOBOX", D::kIdSort, "", 70, 200, 160, 60, kCombo},
                              {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 225, 50, 14, kTab},
                              {"BUTTON", uiLib::kIdOk, "OK", 189, 225, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 243, 225, 50, 14, kTab},
                          }}};

// A function-local static, so that a placement stored by one dialog object is there for the next
// one.
WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

// Null when the control is missing or is of another class, which is why callers test the result
// before using it.
QComboBox* combo(const CAppDialog& d, int32_t id) { return qobject_cast<QComboBox*>(d.GetDlgItem(id)); }
QLineEdit* edit(const CAppDialog& d, int32_t id) { return qobject_cast<QLineEdit*>(d.GetDlgItem(id)); }

bool checked(const CAppDialog& d, int32_t id) { return channel_organisation::isChecked(&d, id); }
void setChecked(const CAppDialog& d, int32_t id, bool on) { channel_organisation::setChecked(&d, id, on); }
// The number attached to the selected entry, not its position. A missing combo box or one without
// a selection gives 0, which is also the number of the first entry in the type and sort lists.
int32_t comboData(const CAppDialog& d, int32_t id) {
    QComboBox* c = combo(d, id);
    return c && c->currentIndex() >= 0 ? static_cast<int32_t>(c->currentData().toLongLong()) : 0;
}

// The name in its raw form, the one fillFilter arrives at after decoding newlines, so the two can
// be compared. The name box itself shows the single-line form.
std::string plainFilterName(const std::string& name) {
    return tools::channelFilterDisplayName(name, tools::DisplayNameMode::raw);
}

}  // namespace

// original_ is not assigned again after this and is what OnCancel compares with; filter_ is what
// filter() returns and changes only in OnOK.
CChannelFilterDlg::CChannelFilterDlg(const shared::ChannelFilter& filter, const std::vector<std::string>& otherNames,
                                     QWidget* parent)
    : CAppDialog(kDialogId, parent), original_(filter), filter_(filter), otherNames_(otherNames) {}

bool CChannelFilterDlg::sameFilter(const shared::ChannelFilter& a, const shared::ChannelFilter& b) {
    if (misc::compareNoCaseStr(a.getFilterName(), b.getFilterName()) != 0) return false;
    if (a.getFilterType() != b.getFilterType()) return false;
    if (misc::compareNoCaseStr(a.getSearchText(), b.getSearchText()) != 0) return false;
    // The texts are known to be equal here apart from case, so testing one of them for emptiness
    // covers both. With no text, a difference in the four options alone does not count as a
    // change.
    if (!a.getSearchText().empty() && (a.getSearchTextInChannelUrl() != b.getSearchTextInChannelUrl() ||
                                       a.getSearchTextInChannelName() != b.getSearchTextInChannelName() ||
                                       a.getSearchTextInChannelDescription() != b.getSearchTextInChannelDescription() ||
                                       a.getUseRegExps() != b.getUseRegExps()))
        return false;
    return a.getChannelFolders() == b.getChannelFolders() && a.getChannelFoldersOp() == b.getChannelFoldersOp() &&
           a.getMatchChannelFoldersExactly() == b.getMatchChannelFoldersExactly() &&
           a.getInvertFilter() == b.getInvertFilter() && a.getSortOrder() == b.getSortOrder();
}

bool CChannelFilterDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    restoreOrPositionWindow(this, parentWidget(), placement());
    // The headings are set in bold, and so is the invert check box, which has no label of its own.
    for (int32_t id : {kIdNameLabel, kIdByLabel, kIdFoldersLabel, kIdSearchLabel, kIdInvert, kIdSortLabel})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    // The second number of each pair is what the filter stores; the lists must be filled before
    // loadFilter, which selects entries by it. List order is free: the folder list below shows 1
    // before 0, and the sort list has no 1.
    if (QComboBox* c = combo(*this, kIdType))
        for (auto [text, data] : {std::pair{20771, 0}, {20772, 1}, {20773, 2}}) addComboBoxItem(istring(text), c, data);
    if (QComboBox* c = combo(*this, kIdFoldersOp))
        for (auto [text, data] : {std::pair{20774, 1}, {20775, 0}}) addComboBoxItem(istring(text), c, data);
    if (QComboBox* c = combo(*this, kIdSort))
        for (auto [text, data] : {std::pair{20776, 0}, {20777, 2}, {20778, 3}, {20779, 4}})
            addComboBoxItem(istring(text), c, data);
    // The length limit and the signal are set up before loadFilter sets the text, so both already
    // apply to the loaded value.
    if (QLineEdit* e = edit(*this, kIdSearchText)) {
        e->setMaxLength(kMaxSearchText);
        QObject::connect(e, &QLineEdit::textChanged, this, [this] { updateControls(); });
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(kIdFolders))) {
        tree->setHeaderHidden(true);
        tree->setColumnCount(1);
    }
    loadFilter(filter_);
    startingName_ = plainFilterName(filter_.getFilterName());
    // Deferred until control is back in the event loop, so the focus is set after initialisation
    // has finished. A filter that already has a name starts at the type list, an unnamed one at
    // the name box. Passing this as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] {
        QLineEdit* name = edit(*this, kIdName);
        QWidget* focus = name && !name->text().isEmpty() ? GetDlgItem(kIdType) : name;
        if (focus) focus->setFocus();
    });
    return true;
}

// Writes to the controls only and leaves filter_ alone, so Reset all can load an empty filter and
// Cancel still sees the difference from original_.
void CChannelFilterDlg::loadFilter(const shared::ChannelFilter& filter) {
    if (QLineEdit* e = edit(*this, kIdName))
        e->setText(QString::fromStdString(
            tools::channelFilterDisplayName(filter.getFilterName(), tools::DisplayNameMode::singleLine)));
    if (QComboBox* c = combo(*this, kIdType)) selectComboBoxItemByData(filter.getFilterType(), c);
    if (QLineEdit* e = edit(*this, kIdSearchText)) e->setText(QString::fromStdString(filter.getSearchText()));
    setChecked(*this, kIdInUrl, filter.getSearchTextInChannelUrl());
    setChecked(*this, kIdInName, filter.getSearchTextInChannelName());
    setChecked(*this, kIdInDescription, filter.getSearchTextInChannelDescription());
    setChecked(*this, kIdRegex, filter.getUseRegExps());
    if (auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(kIdFolders))) {
        options::GlobalOptions::ChannelFolders2& folders = options::GlobalOptions::instance().channelFolders();
        // The shared lock has to be held while the tree is built from the root folder; it is
        // released at the end of this block.
        CThreadSafetyExSharedLock lock(&folders.getLock());
        const std::set<std::string> ticked(filter.getChannelFolders().begin(), filter.getChannelFolders().end());
        fillChannelFoldersTreeCtrl(tree, folders.getRootFolder(), nullptr, loadGroupIcon(646), &ticked, true);
    }
    if (QComboBox* c = combo(*this, kIdFoldersOp)) selectComboBoxItemByData(filter.getChannelFoldersOp(), c);
    setChecked(*this, kIdExactly, filter.getMatchChannelFoldersExactly());
    if (QComboBox* c = combo(*this, kIdSort)) selectComboBoxItemByData(filter.getSortOrder(), c);
    setChecked(*this, kIdInvert, filter.getInvertFilter());
    // Called explicitly because textChanged is not emitted when the search text stays the same,
    // for instance empty before and after.
    updateControls();
}

// Where to search and how matter only with a text to search for. The boxes are just disabled and
// keep their ticks, which come back into use once text is typed.
void CChannelFilterDlg::updateControls() {
    QLineEdit* e = edit(*this, kIdSearchText);
    const bool text = e && !e->text().isEmpty();
    for (int32_t id : {kIdSearchIn, kIdInUrl, kIdInName, kIdInDescription, kIdRegex})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(text);
}

// All checks come before the first setter, so a false result leaves the filter untouched. Without
// validate the result is always true.
bool CChannelFilterDlg::fillFilter(shared::ChannelFilter& filter, bool validate, bool nameRequired) {
    std::string name = edit(*this, kIdName) ? edit(*this, kIdName)->text().toStdString() : std::string();
    tools::decodeNewlines(name);
    const std::string searchText =
        edit(*this, kIdSearchText) ? edit(*this, kIdSearchText)->text().toStdString() : std::string();
    // Shows the message, moves the focus to the control at fault and returns false, so each check
    // can return its result directly.
    auto refuse = [this](const std::string& text, int32_t focus) {
        uiLib::appMessageBox(text);
        if (QWidget* w = GetDlgItem(focus)) w->setFocus();
        return false;
    };
    if (validate) {
        if (checked(*this, kIdRegex) && !xpcre::isValidRe(searchText)) return refuse(istring(20095), kIdSearchText);
        if (nameRequired && name.empty()) return refuse(istring(20096), kIdName);
        // A limit of 0 or less means no limit. The length is taken from the QString, not from the
        // UTF-8 bytes: "é" is two bytes but counts as one.
        const int limit = tools::maxChannelFilterDisplayNameLength();
        if (limit > 0 && QString::fromStdString(name).size() > limit)
            return refuse(istring(14141).format(istring(14138), std::to_string(limit)), kIdName);
        if (!searchText.empty() && !checked(*this, kIdInUrl) && !checked(*this, kIdInName) &&
            !checked(*this, kIdInDescription))
            return refuse(istring(20097), kIdInUrl);
        // An existing filter may keep its name, even with other capitals: "News" changed to "news"
        // is accepted without the duplicate check. For a new filter the proposed name is checked
        // like any other.
        const bool ownName = !newFilter_ && misc::compareNoCaseStr(name, startingName_) == 0;
        if (!ownName && shared::isChannelFilterNameInUse(&otherNames_, name, nullptr))
            return refuse(istring(20098), kIdName);
    }
    filter.setFilterName(name);
    filter.setFilterType(comboData(*this, kIdType));
    filter.setSearchText(searchText);
    filter.setSearchTextInChannelUrl(checked(*this, kIdInUrl));
    filter.setSearchTextInChannelName(checked(*this, kIdInName));
    filter.setSearchTextInChannelDescription(checked(*this, kIdInDescription));
    filter.setUseRegExps(checked(*this, kIdRegex));
    // The folder set is collected afresh from the ticks in the tree and replaces the filter's old
    // one, together with the operator and the exact-match option.
    std::set<std::string> folders;
    if (auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(kIdFolders))) getCheckedChannelFolders(tree, folders);
    filter.setChannelFolders(shared::ChannelFolderGuidSet(folders.begin(), folders.end()),
                             comboData(*this, kIdFoldersOp), checked(*this, kIdExactly));
    filter.setInvertFilter(checked(*this, kIdInvert));
    filter.setSortOrder(comboData(*this, kIdSort));
    return true;
}

void CChannelFilterDlg::OnOK() {
    // Filled in a copy, so a refused entry leaves filter_ as it was and the dialog open.
    shared::ChannelFilter result = filter_;
    if (!fillFilter(result, true, true)) return;
    filter_ = result;
    EndDialog(uiLib::IDOK);
}

void CChannelFilterDlg::OnCancel() {
    // Starts from original_, so whatever fillFilter does not set cannot show up as a difference.
    // The checks are off because half-finished input must not stop the user from cancelling.
    shared::ChannelFilter now = original_;
    fillFilter(now, false, false);
    // OK here means dropping the changes; with any other answer the dialog stays open.
    if (!sameFilter(now, original_) &&
        uiLib::appMessageBox(istring(20099), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) != uiLib::IDOK)
        return;
    EndDialog(uiLib::IDCANCEL);
}

// True means the command was dealt with, which includes a reset the user declined.
bool CChannelFilterDlg::OnCommand(int32_t id) {
    if (id == kIdResetAll) {
        if (uiLib::appMessageBox(istring(20100), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) != uiLib::IDOK)
            return true;
        QLineEdit* name = edit(*this, kIdName);
        // loadFilter overwrites the name box with the empty filter's name, so the typed name is
        // saved first and put back afterwards.
        const QString kept = name ? name->text() : QString();
        loadFilter(shared::ChannelFilter());
        if (name) name->setText(kept);
        return true;
    }
    // Clears only the ticks, without asking; the operator and the exact-match box keep their
    // settings.
    if (id == kIdResetFolders) {
        if (auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(kIdFolders))) {
            uncheckAllTreeItems(tree);
            tree->setFocus();
        }
        updateControls();
        return true;
    }
    return false;
}

void CChannelFilterDlg::closeEvent(QCloseEvent* event) {
    // The flag makes sure the placement is stored once, even if several close events arrive, and
    // before the base class handles the event.
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    CAppDialog::closeEvent(event);
}
