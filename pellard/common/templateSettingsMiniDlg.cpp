/*
 * Shows a list of name and value pairs as an editable two-column table and writes it back on OK.
 * While the dialog is open the rows of the list control are the working copy, and the public
 * parameters list is replaced only when OnOK accepts them. Content types are not visible in the
 * table, so they are kept beside it in a map by name. Buttons arrive through OnCommand and cell
 * edits through the two list callbacks; both rely on the list that OnInitDialog puts in place of a
 * template placeholder.
 */
#include "pellard/common/templateSettingsMiniDlg.h"

#include "pellard/widgets/appListModel.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTimer>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using TemplateSettingsMiniDlg = CTemplateSettingsMiniDlg;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{TemplateSettingsMiniDlg::kTemplateId,
                          uiLib::DS_SETFONT,
                          220,
                          106,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", TemplateSettingsMiniDlg::kLabel, "Template &parameters:", 7, 9, 90, 8, kChild},
                              {"BUTTON", TemplateSettingsMiniDlg::kAdd, "Add", 101, 6, 26, 12, kTab},
                              {"BUTTON", TemplateSettingsMiniDlg::kDelete, "Delete", 129, 6, 30, 12, kTab},
                              {"BUTTON", TemplateSettingsMiniDlg::kMoveUp, "Up", 161, 6, 24, 12, kTab},
                              {"BUTTON", TemplateSettingsMiniDlg::kMoveDown, "Down", 187, 6, 26, 12, kTab},
                              {"STATIC", TemplateSettingsMiniDlg::kList, "", 7, 21, 206, 60, kTab},
                              {"BUTTON", uiLib::kIdOk, "OK", 109, 86, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 86, 50, 14, kTab},
                              {"BUTTON", uiLib::kIdHelpCommand, "", 7, 86, 14, 14, kTab},
                          }}};

// Cuts blanks and line ends from both ends; text made of nothing else gives an empty string. For "
// a b " first is 2 and the last kept character is at 4, so 4 - 2 + 1 = 3 characters remain: "a b".
std::string templateSettingsTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

CTemplateSettingsMiniDlg::CTemplateSettingsMiniDlg(const shared::TemplateSettingsList& parameters_, bool showHelpers_,
                                                   QWidget* parent, uint32_t helpContext)
    : CMiniDialog(kTemplateId, parent),
      parameters(parameters_),
      showHelpers(showHelpers_),
      helpId(helpContext >= 0x20000 ? helpContext - 0x20000 : helpContext) {
    // F1 and Help open the page of the caller's parameters, not the template's.
    setHelpId(helpId);
}

bool CTemplateSettingsMiniDlg::OnInitDialog() {
    // The template holds just a STATIC where the list belongs. The check of list_ keeps a second
    // call from replacing the control again.
    if (QWidget* placeholder = GetDlgItem(kList); placeholder && !list_)
        list_ = replaceControl(placeholder, new CAppListCtrl(this, 1, this));
    const bool result = CMiniDialog::OnInitDialog();
    if (QWidget* label = GetDlgItem(kLabel)) label->setFont(*getBoldFont());
    AppListModel& rows = list_->rows();
    rows.setColumns({QString::fromStdString(uiLib::internal::istring(21038)),
                     QString::fromStdString(uiLib::internal::istring(21039))});
    // Types are remembered by name and not by row, because rows move and get renamed. If a name
    // occurs twice, the type of the later one counts for both.
    types_.clear();
    for (const shared::TemplateSetting& p : parameters) {
        rows.insertRow(rows.count(), {QString::fromStdString(p.name), QString::fromStdString(p.value.text())});
        types_[p.name] = p.value.type();
    }
    if (rows.count() > 0) list_->selectItem(0, true);
    fitNameColumn();
    // Connected after the first row was selected, so that selection does not reach the lambda and
    // the buttons are set once by hand below.
    QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { updateButtons(); });
    updateButtons();
    return result;
}

// Gives the name column the widest name plus 12 pixels, at least 40 but no more than half the
// viewport. In a viewport 300 wide, a name of 100 gives 112 and a name of 200 gives 150 instead of
// 212. A viewport without width leaves the column alone.
void CTemplateSettingsMiniDlg::fitNameColumn() {
    const QFontMetrics metrics(list_->font());
    int width = 40;
    for (int r = 0; r < list_->rows().count(); ++r)
        width = std::max(width, metrics.horizontalAdvance(list_->rows().text(r, 0)) + 12);
    width = std::min(width, list_->viewport()->width() / 2);
    if (width > 0) list_->setColumnWidth(0, width);
    list_->fitFillColumn();
}

// Up needs a row above the selected one and Down a row below. With three rows and row 2 selected,
// 2 + 1 < 3 fails, so only Up is enabled.
void CTemplateSettingsMiniDlg::updateButtons() {
    const int selected = list_ ? list_->firstSelected() : -1;
    const int count = list_ ? list_->rows().count() : 0;
    if (QWidget* b = GetDlgItem(kMoveUp)) b->setEnabled(selected > 0);
    if (QWidget* b = GetDlgItem(kMoveDown)) b->setEnabled(selected >= 0 && selected + 1 < count);
}

bool CTemplateSettingsMiniDlg::OnCommand(int32_t id) {
    AppListModel& rows = list_->rows();
    const int selected = list_->firstSelected();
    // Exchanges the texts of two rows and selects the target, so that repeated clicks keep moving
    // the same parameter. The types need no exchange, as they hang on the name.
    auto swapRows = [&](int a, int b) {
        for (int c = 0; c < 2; ++c) {
            const QString t = rows.text(a, c);
            rows.setText(a, c, rows.text(b, c));
            rows.setText(b, c, t);
        }
        list_->selectItem(b, true);
    };
    switch (id) {
        case kAdd: {
            // A new row goes in above the selected one, or at the end when nothing is selected.
            const int at = selected >= 0 ? selected : rows.count();
            rows.insertRow(at, {QString(), QString()});
            list_->selectItem(at, true);
            list_->editSubItem(at, 0, true);
            break;
        }
        case kDelete:
            if (selected < 0) {
                QApplication::beep();
                break;
            }
            rows.removeRowAt(selected);
            // The selection stays at the same index, or moves to the new last row: deleting row 2
            // of three selects min(2, 1) = 1.
            if (rows.count() > 0) list_->selectItem(std::min(selected, rows.count() - 1), true);
            break;
        case kMoveUp:
            if (selected > 0) swapRows(selected, selected - 1);
            break;
        case kMoveDown:
            if (selected >= 0 && selected + 1 < rows.count()) swapRows(selected, selected + 1);
            break;
        default:
            return CMiniDialog::OnCommand(id);
    }
    // The row count can change while the selected index stays the same, so the buttons are
    // refreshed here as well as on a change of selection.
    updateButtons();
    return true;
}

// Activating a cell edits it; activating a place outside the rows or the two columns adds a row as
// the Add button does.
bool CTemplateSettingsMiniDlg::onListItemActivate(CAppListCtrl* list, int item, int subItem) {
    if (list != list_) return false;
    if (item < 0 || item >= list_->rows().count() || subItem < 0 || subItem > 1) {
        OnCommand(kAdd);
        return true;
    }
    list_->editSubItem(item, subItem, true);
    return true;
}

// A null text means the edit brought no new text. Changes to the rows are queued with a zero
// timer, so they run after this call has returned to the list that is ending its edit. The dialog
// is the context of those timers, so destroying it cancels them.
bool CTemplateSettingsMiniDlg::onListEndEdit(CAppListCtrl* list, int item, int subItem, const std::string* text) {
    if (list != list_) return true;
    AppListModel& rows = list_->rows();
    auto valid = [this](int row) { return row >= 0 && row < list_->rows().count(); };
    if (!text) {
        // A new row left blank goes again.
        if (valid(item) && templateSettingsTrimmed(rows.text(item, 0).toStdString()).empty() &&
            templateSettingsTrimmed(rows.text(item, 1).toStdString()).empty())
            QTimer::singleShot(0, this, [this, item, valid] {
                // The index is checked again because rows may have gone between queuing and
                // running.
                if (valid(item)) list_->rows().removeRowAt(item);
                updateButtons();
            });
        return true;
    }
    if (subItem == 0) {
        // A name made of blanks is refused; the value column accepts any text.
        if (templateSettingsTrimmed(*text).empty()) {
            QApplication::beep();
            return false;
        }
        // The value comes next when there is none yet.
        if (valid(item) && templateSettingsTrimmed(rows.text(item, 1).toStdString()).empty())
            QTimer::singleShot(0, this, [this, item, valid] {
                if (valid(item)) list_->editSubItem(item, 1, true);
            });
    }
    QTimer::singleShot(0, this, [this] { fitNameColumn(); });
    return true;
}

void CTemplateSettingsMiniDlg::OnOK() {
    if (!UpdateData(true) || !list_) return;
    // Built apart from parameters, so that a nameless row found halfway leaves the caller's list
    // untouched.
    shared::TemplateSettingsList fresh;
    const AppListModel& rows = list_->rows();
    for (int r = 0; r < rows.count(); ++r) {
        const std::string name = templateSettingsTrimmed(rows.text(r, 0).toStdString());
        if (name.empty()) {
            uiLib::appMessageBox(uiLib::internal::istring(20559), uiLib::MB_OK);
            // Brings the user straight to the first nameless row with its name open for editing.
            list_->selectItem(r, true);
            list_->editSubItem(r, 0, true);
            return;
        }
        // A name that was not there at opening gets the unknown type. Renaming a row to a name
        // that was there gives it that name's type, not the one the row had before.
        auto type = types_.find(name);
        fresh.push_back({name, tools::TextVal(rows.text(r, 1).toStdString(),
                                              type == types_.end() ? tools::textValUnknown : type->second)});
    }
    parameters = std::move(fresh);
    EndDialog(uiLib::IDOK);
}
