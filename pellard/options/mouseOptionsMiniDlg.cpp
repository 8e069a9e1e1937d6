/*
 * Edits a one-click switch and four maps from modifier code to middle-click action, one map for
 * each kind of window. The constructor copies the caller's handlers, fillAll shows them in sixteen
 * combo boxes, and OnOK reads the boxes back into the copies. One handler index, 0 to 3, ties
 * together handlers, kCombos and the tables of offered and standard actions, so these must keep
 * the same order. Restore defaults and Clear all change the copies first and then refill the
 * boxes.
 */
#include "pellard/options/mouseOptionsMiniDlg.h"

#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QComboBox>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kMouseOptionsList = kTab | uiLib::CBS_DROPDOWNLIST;
constexpr uint32_t kMouseOptionsGroup = kChild | uiLib::BS_GROUPBOX;

// One group of four labelled combo boxes at x, y.
std::vector<uiLib::ControlTemplate> handlerGroup(const char* caption, const int32_t (&ids)[4], int16_t x, int16_t y) {
    // The sums are int, and brace initialisation refuses to narrow them to int16_t without a cast.
    auto at = [](int v) { return static_cast<int16_t>(v); };
    static const char* const kLabels[4] = {"Click:", "Ctrl-Click:", "Alt-Click:", "Shift-Click:"};
    std::vector<uiLib::ControlTemplate> controls{{"BUTTON", -1, caption, x, y, 150, 78, kMouseOptionsGroup}};
    // Rows are 15 units apart, the label 2 units lower than its box to line up with the text. For
    // y = 36, the third row has its label at 80 and its box at 78.
    for (int i = 0; i < 4; ++i) {
        controls.push_back({"STATIC", -1, kLabels[i], at(x + 6), at(y + 14 + i * 15), 46, 8, kChild});
        controls.push_back({"COMBOBOX", ids[i], "", at(x + 54), at(y + 12 + i * 15), 90, 80, kMouseOptionsList});
    }
    return controls;
}

uiLib::DialogTemplate makeTemplate() {
    uiLib::DialogTemplate t{CMouseOptionsMiniDlg::kTemplateId, uiLib::DS_SETFONT, 318, 232, "", 8, "MS Shell Dlg", {}};
    t.controls.push_back({"BUTTON", CMouseOptionsMiniDlg::kOneClick, "&One-click operation", 7, 7, 150, 10,
                          kTab | uiLib::BS_AUTOCHECKBOX});
    t.controls.push_back({"STATIC", CMouseOptionsMiniDlg::kBoldLabel, "Middle mouse button", 7, 24, 150, 8, kChild});
    // Handlers are placed by screen position, not by index: My Channels (1) and browser tabs (0)
    // on the left, downloaded files (3) and item panes (2) on the right. Pair each caption with
    // the right index when changing this.
    const auto& c = CMouseOptionsMiniDlg::kCombos;
    for (const auto& group :
         {handlerGroup("&My Channels", c[1], 7, 36), handlerGroup("&Downloaded Files", c[3], 161, 36),
          handlerGroup("&Browser tabs", c[0], 7, 118), handlerGroup("&Item panes", c[2], 161, 118)})
        t.controls.insert(t.controls.end(), group.begin(), group.end());
    t.controls.push_back({"BUTTON", CMouseOptionsMiniDlg::kRestoreDefaults, "Restore defaults", 7, 211, 64, 14, kTab});
    t.controls.push_back({"BUTTON", CMouseOptionsMiniDlg::kClearAll, "Clear all", 75, 211, 50, 14, kTab});
    t.controls.push_back({"BUTTON", uiLib::kIdOk, "OK", 207, 211, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON});
    t.controls.push_back({"BUTTON", uiLib::kIdCancel, "Cancel", 261, 211, 50, 14, kTab});
    return t;
}

const uiLib::RegisterDialog kTemplate{makeTemplate()};

}  // namespace

CMouseOptionsMiniDlg::CMouseOptionsMiniDlg(bool oneClick_, const options::MiddleMouseButtonHandler& mdiTabs,
                                           const options::MiddleMouseButtonHandler& myChannels,
                                           const options::MiddleMouseButtonHandler& itemPane,
                                           const options::MiddleMouseButtonHandler& downloadedFiles, QWidget* parent)
    : CMiniDialog(kTemplateId, parent),
      oneClick(oneClick_ ? 1 : 0),
      handlers{mdiTabs, myChannels, itemPane, downloadedFiles} {}

// Action 0, none, is not listed, as fillActionCombos adds it itself. An index above 3 gives an
// empty list.
const std::vector<int32_t>& CMouseOptionsMiniDlg::offeredActions(size_t handler) {
    static const std::vector<int32_t> kOffered[4] = {{1, 2, 4, 3}, {2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11}};
    static const std::vector<int32_t> kNone;
    return handler < 4 ? kOffered[handler] : kNone;
}

// Maps modifier code to action; a modifier without an entry does nothing. For item panes a plain
// click gives 6, Ctrl (2) gives 7, Shift (1) gives 5, and Alt (4) is unassigned.
std::map<int32_t, int32_t> CMouseOptionsMiniDlg::standardActions(size_t handler) {
    static const std::map<int32_t, int32_t> kStandard[4] = {
        {{0, 1}, {2, 3}, {4, 2}}, {{0, 2}, {2, 3}}, {{0, 6}, {2, 7}, {1, 5}}, {{0, 10}, {2, 11}}};
    return handler < 4 ? kStandard[handler] : std::map<int32_t, int32_t>();
}

std::string CMouseOptionsMiniDlg::actionName(int32_t action) {
    // Indexed by action. Entries 8 and 9 are not in numeric order, so a name cannot be found by
    // adding the action to 20883.
    static const int32_t kNames[12] = {20883, 20884, 20885, 20886, 20887, 20888,
                                       20889, 20890, 20892, 20891, 20893, 20894};
    if (action < 0 || action > 11) return "???";
    return uiLib::internal::istring(kNames[action]);
}

// Fills the four boxes of one handler; index selects the offered actions. Null boxes are skipped.
void CMouseOptionsMiniDlg::fillActionCombos(const options::MiddleMouseButtonHandler& handler, size_t index,
                                            const std::array<QComboBox*, 4>& boxes) {
    for (size_t m = 0; m < 4; ++m) {
        QComboBox* box = boxes[m];
        if (!box) continue;
        box->clear();
        // None goes in first, so that index 0 below selects it.
        addComboBoxItem(actionName(0), box, 0);
        for (int32_t action : offeredActions(index)) addComboBoxItem(actionName(action), box, action);
        auto it = handler.clickActions.find(kModifiers[m]);
        // An action the window does not offer shows as none.
        if (it == handler.clickActions.end() || findComboBoxItemByData(box, it->second) < 0)
            box->setCurrentIndex(0);
        else
            selectComboBoxItemByData(it->second, box);
    }
}

// Builds the click map anew from the boxes. None is stored as no entry at all, and so is a missing
// box or one without a selection. An action that was shown as none because it is not offered is
// therefore dropped here. doubleClickActions stays as it was.
void CMouseOptionsMiniDlg::readActionCombos(options::MiddleMouseButtonHandler& handler,
                                            const std::array<QComboBox*, 4>& boxes) {
    std::map<int32_t, int32_t> actions;
    for (size_t m = 0; m < 4; ++m) {
        QComboBox* box = boxes[m];
        if (!box || box->currentIndex() < 0) continue;
        const int32_t action = box->currentData().toInt();
        if (action != 0) actions[kModifiers[m]] = action;
    }
    handler.clickActions = std::move(actions);
}

// The handler index is not checked and must be below 4. A control that is missing or is not a
// combo box gives a null entry, which both callers' helpers skip.
std::array<QComboBox*, 4> CMouseOptionsMiniDlg::combos(size_t handler) const {
    std::array<QComboBox*, 4> boxes{};
    for (size_t m = 0; m < 4; ++m) boxes[m] = qobject_cast<QComboBox*>(GetDlgItem(kCombos[handler][m]));
    return boxes;
}

void CMouseOptionsMiniDlg::fillAll() {
    for (size_t i = 0; i < 4; ++i) fillActionCombos(handlers[i], i, combos(i));
}

bool CMouseOptionsMiniDlg::OnInitDialog() {
    const bool result = CMiniDialog::OnInitDialog();
    if (QWidget* label = GetDlgItem(kBoldLabel)) label->setFont(*getBoldFont());
    fillAll();
    return result;
}

void CMouseOptionsMiniDlg::DoDataExchange(CDataExchange& dx) { DDX_Check(dx, kOneClick, oneClick); }

void CMouseOptionsMiniDlg::OnOK() {
    // When the data exchange fails the dialog stays open, with the handlers not yet touched.
    if (!UpdateData(true)) return;
    for (size_t i = 0; i < 4; ++i) readActionCombos(handlers[i], combos(i));
    EndDialog(uiLib::IDOK);
}

bool CMouseOptionsMiniDlg::OnCommand(int32_t id) {
    if (id == kRestoreDefaults) {
        restoreDefaults();
        return true;
    }
    if (id == kClearAll) {
        clearAll();
        return true;
    }
    return CMiniDialog::OnCommand(id);
}

// Replaces the click maps only; the one-click box and doubleClickActions keep their state.
// Refilling the boxes overwrites choices made in them so far.
void CMouseOptionsMiniDlg::restoreDefaults() {
    for (size_t i = 0; i < 4; ++i) handlers[i].clickActions = standardActions(i);
    fillAll();
}

// Empties the double-click maps too, which have no boxes here and which restoreDefaults does not
// bring back.
void CMouseOptionsMiniDlg::clearAll() {
    for (options::MiddleMouseButtonHandler& handler : handlers) {
        handler.clickActions.clear();
        handler.doubleClickActions.clear();
    }
    fillAll();
}
