/*
 * Lets the user edit one workpad's name, notes and list of custom field names. OnInitDialog fills
 * the controls from the member workpad_ and keeps the starting name in storedName_. Toolbar
 * clicks, and an activation that hits no row, go through OnCommand to addField, deleteField or
 * moveField, which change only the rows of the list control. OnOK reads the controls back, checks
 * them and only then writes workpad_, so a refused OK or a Cancel leaves it as it was. The list
 * and toolbar pointers stay null until OnInitDialog has run.
 */
#include "pellard/panes/workpadConfigDlg.h"

#include "misc/threadSafety.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "options/globalOptions.h"
#include "tools/istring.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using WorkpadConfigDlg = CWorkpadConfigDlg;

// Two entries only mark a place: OnInitDialog swaps the kIdFields list for a CAppListCtrl, and
// hides the kIdToolbar static after taking its geometry for the real toolbar.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    WorkpadConfigDlg::kDialogId,
    uiLib::DS_SETFONT,
    260,
    220,
    "Workpad",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", WorkpadConfigDlg::kIdIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", WorkpadConfigDlg::kIdNameLabel, "Workpad &name:", 35, 9, 60, 8, kChild},
        {"EDIT", WorkpadConfigDlg::kIdName, "", 100, 7, 153, 13, kTab | uiLib::WS_BORDER},
        {"STATIC", WorkpadConfigDlg::kIdNotesLabel, "No&tes:", 35, 27, 60, 8, kChild},
        {"EDIT", WorkpadConfigDlg::kIdNotes, "", 100, 25, 153, 50, kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"STATIC", WorkpadConfigDlg::kIdFieldsLabel, "Custom &fields:", 35, 83, 60, 8, kChild},
        {"STATIC", WorkpadConfigDlg::kIdToolbar, "", 100, 80, 153, 14, kChild},
        {"SysListView32", WorkpadConfigDlg::kIdFields, "", 100, 96, 153, 95, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 199, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 149, 199, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 199, 50, 14, kTab},
    }}};

// One record serves every instance of this dialog. It is created on first use and lives until the
// program ends, so a reopened dialog can get the placement the last one stored.
WindowPlacementRecord& workpadConfigPlacement() {
    static WindowPlacementRecord record;
    return record;
}

struct ToolbarButton {
    int32_t id;
    const char* tip;
};
constexpr ToolbarButton kButtons[] = {{WorkpadConfigDlg::kCmdAddNew, "Add new"},
                                      {WorkpadConfigDlg::kCmdDelete, "Delete"},
                                      {WorkpadConfigDlg::kCmdMoveUp, "Move up"},
                                      {WorkpadConfigDlg::kCmdMoveDown, "Move down"}};

std::string workpadConfigTrimmedText(std::string text) {
    misc::trim(text);
    return text;
}

}  // namespace

bool isWorkpadNameInUse(const WorkpadNameSet* usedNames, const std::string& name) {
    if (usedNames) return usedNames->count(name) > 0;
    WorkpadNameSet all;
    shared::WorkpadOptions& workpads = CWorkpadDockingControlBar::options().workpads();
    {
        // The lock covers only the collecting of the names. The lookup below runs on the local
        // set, after the lock is released.
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        for (const archive2::WorkpadConfig& workpad : workpads.getWorkpads()) all.insert(workpad.getName(0, false, 0));
    }
    return all.count(name) > 0;
}

// The set is kept as a bare pointer and read again in OnOK, so it must outlive the dialog. Null is
// allowed and makes the check look at all workpads.
CWorkpadConfigDlg::CWorkpadConfigDlg(const archive2::WorkpadConfig& workpad, const WorkpadNameSet* usedNames,
                                     QWidget* parent)
    : CAppDialog(kDialogId, parent), workpad_(workpad), usedNames_(usedNames) {}

CWorkpadConfigDlg::~CWorkpadConfigDlg() = default;

// Finds the action by the command id that OnInitDialog stored as its data. Gives null for an
// unknown id or while there is no toolbar yet.
QAction* CWorkpadConfigDlg::toolbarAction(int32_t id) const {
    if (!toolbar_) return nullptr;
    for (QAction* a : toolbar_->actions())
        if (a->data().toInt() == id) return a;
    return nullptr;
}

bool CWorkpadConfigDlg::OnInitDialog() {
    // The plain list from the template is replaced before the base class initialises the dialog,
    // and later code reaches the new control through fields_.
    if (!fields_) {
        if (QWidget* built = GetDlgItem(kIdFields)) {
            fields_ = replaceControl(built, new CAppListCtrl(this, 0, this));
            fields_->setObjectName(QString::number(kIdFields));
        }
    }
    CAppDialog::OnInitDialog();
    restoreOrPositionWindow(this, parentWidget(), workpadConfigPlacement());
    if (QWidget* place = GetDlgItem(kIdToolbar)) {
        toolbar_ = new QToolBar(this);
        toolbar_->setObjectName(QStringLiteral("686"));
        toolbar_->setIconSize(QSize(16, 16));
        toolbar_->setGeometry(place->geometry());
        place->hide();
        for (const ToolbarButton& b : kButtons) {
            QAction* a = toolbar_->addAction(ProgramPictures::commandIcon(b.id), QString::fromLatin1(b.tip));
            a->setData(b.id);
            a->setObjectName(QString::number(b.id));
            // Clicks take the same route as other commands. The id is captured by value, as the
            // lambda outlives the loop.
            connect(a, &QAction::triggered, this, [this, id = b.id] { OnCommand(id); });
        }
        toolbar_->show();
    }
    for (int32_t id : {kIdNameLabel, kIdNotesLabel, kIdFieldsLabel})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    storedName_ = workpad_.getName(0, false, 0);
    if (auto* name = qobject_cast<QLineEdit*>(GetDlgItem(kIdName))) name->setText(QString::fromStdString(storedName_));
    if (auto* notes = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdNotes)))
        notes->setPlainText(QString::fromStdString(workpad_.getDescription()));
    if (fields_) {
        // The workpad keeps only the names of its custom fields.
        fields_->rows().setColumns({QString::fromStdString(istring(21096))});
        // Held until the end of this block, so the list of names can't change under the loop
        // through a writer that respects the lock.
        CThreadSafetyExSharedLock guard(&workpad_.getLock(), __FILE__, __LINE__);
        for (const std::string& name : workpad_.getList()) fields_->rows().insertRow(-1, {QString::fromStdString(name)});
        if (fields_->rows().count() > 0) fields_->selectItem(0, true);
        connect(fields_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateToolbar(); });
    }
    // Needed even though selection changes are connected above: the first row was selected before
    // the connection was made, and an empty list selects nothing at all.
    updateToolbar();
    return true;
}

// Enables the commands that can work on the selected row; firstSelected is negative when there is
// none. With 3 rows and row 2 selected, Delete and Move up are on, but Move down is off because 2
// + 1 is not below 3.
void CWorkpadConfigDlg::updateToolbar() {
    if (!toolbar_ || !fields_) return;
    const int row = fields_->firstSelected(), count = fields_->rows().count();
    if (QAction* a = toolbarAction(kCmdDelete)) a->setEnabled(row >= 0);
    if (QAction* a = toolbarAction(kCmdMoveUp)) a->setEnabled(row > 0);
    if (QAction* a = toolbarAction(kCmdMoveDown)) a->setEnabled(row >= 0 && row + 1 < count);
}

bool CWorkpadConfigDlg::OnCommand(int32_t id) {
    switch (id) {
        case kCmdAddNew:
            addField();
            return true;
        case kCmdDelete:
            deleteField();
            return true;
        case kCmdMoveUp:
        case kCmdMoveDown:
            moveField(id == kCmdMoveUp ? -1 : 1);
            return true;
        default:
            return false;
    }
}

void CWorkpadConfigDlg::addField() {
    if (!fields_) return;
    // Appends an empty row and opens it for editing at once. If the edit ends without a text,
    // onListEndEdit takes the row out again.
    const int row = fields_->rows().insertRow(-1, {QString()});
    fields_->selectItem(row, true);
    fields_->editSubItem(row, 0, true);
    updateToolbar();
}

void CWorkpadConfigDlg::deleteField() {
    const int row = fields_ ? fields_->firstSelected() : -1;
    if (row < 0) {
        frameSettings::beep();
        return;
    }
    deleteListItemAndSelectNext(row, fields_);
    updateToolbar();
}

void CWorkpadConfigDlg::moveField(int delta) {
    const int row = fields_ ? fields_->firstSelected() : -1;
    const int other = row + delta;
    // Testing row itself matters: with nothing selected and a delta of 1, other would be 0 and
    // look valid. It also stops a null fields_ from being used in the last test.
    if (row < 0 || other < 0 || other >= fields_->rows().count()) {
        frameSettings::beep();
        return;
    }
    // A move swaps the texts of two neighbouring rows, then selects the row the text went to, so
    // repeated moves carry the same field along.
    const QString a = fields_->rows().text(row, 0), b = fields_->rows().text(other, 0);
    fields_->rows().setText(row, 0, b);
    fields_->rows().setText(other, 0, a);
    fields_->selectItem(other, true);
    updateToolbar();
}

bool CWorkpadConfigDlg::onListItemActivate(CAppListCtrl* list, int item, int subItem) {
    if (item < 0) {
        // An activation outside the rows adds a field, but only once control is back in the event
        // loop, after the list has finished handling this event.
        QTimer::singleShot(0, this, [this] { OnCommand(kCmdAddNew); });
        return true;
    }
    list->editSubItem(item, subItem < 0 ? 0 : subItem, true);
    return true;
}

// Decides whether an edit may end: false refuses the text. A null text means the edit ended
// without one.
bool CWorkpadConfigDlg::onListEndEdit(CAppListCtrl* list, int item, int, const std::string* text) {
    if (!text) {
        // A new row left without a name goes again.
        if (list->rows().text(item, 0).trimmed().isEmpty()) {
            // The row is removed later because the list is still inside this callback. By then the
            // rows may have changed, so the index and the empty text are tested again.
            QTimer::singleShot(0, this, [this, item] {
                if (fields_ && item < fields_->rows().count() && fields_->rows().text(item, 0).trimmed().isEmpty())
                    deleteListItemAndSelectNext(item, fields_);
                updateToolbar();
            });
        }
        return true;
    }
    const std::string name = workpadConfigTrimmedText(*text);
    if (name.empty()) {
        frameSettings::beep();
        return false;
    }
    // Compares trimmed texts, with case counting: "Price" and " Price " clash, "Price" and "price"
    // do not. The edited row is skipped so that it can't clash with itself.
    for (int row = 0; row < list->rows().count(); ++row)
        if (row != item && workpadConfigTrimmedText(list->rows().text(row, 0).toStdString()) == name) {
            frameSettings::beep();
            return false;
        }
    return true;
}

void CWorkpadConfigDlg::OnOK() {
    // An edit still open is cancelled, so the loop below reads the row texts without it.
    if (fields_ && fields_->isEditing()) fields_->cancelEdit();
    std::vector<std::string> names;
    if (fields_)
        for (int row = 0; row < fields_->rows().count(); ++row) {
            // Trimmed again here, since onListEndEdit accepts a text without trimming what the row
            // holds.
            const std::string name = workpadConfigTrimmedText(fields_->rows().text(row, 0).toStdString());
            if (name.empty()) {
                uiLib::appMessageBox(istring(20622), uiLib::MB_OK | uiLib::MB_ICONWARNING);
                fields_->selectItem(row, true);
                fields_->editSubItem(row, 0, true);
                return;
            }
            names.push_back(name);
        }
    auto* nameBox = qobject_cast<QLineEdit*>(GetDlgItem(kIdName));
    const QString typed = nameBox ? nameBox->text() : QString();
    if (typed.isEmpty()) {
        uiLib::appMessageBox(istring(20431), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        if (nameBox) nameBox->setFocus();
        return;
    }
    const int limit = uiLib::getDebugInt("MaxWorkpadDisplayNameLength", 80);
    // A limit of 0 or less switches the check off. With the default of 80, a name of 80 UTF-16
    // units passes and one of 81 is refused.
    if (limit > 0 && typed.size() > limit) {
        uiLib::appMessageBox(
            tools::internal::istring(14141).format(std::string(tools::internal::istring(14140)), std::to_string(limit)),
            uiLib::MB_OK | uiLib::MB_ICONWARNING);
        if (nameBox) nameBox->setFocus();
        return;
    }
    std::string name = typed.toStdString();
    tools::decodeNewlines(name);
    // Keeping the name, or changing only its case, asks nothing; otherwise the workpad could clash
    // with its own entry. The question appears only for a name in use, and any answer but OK
    // returns to the dialog.
    if (misc::compareNoCaseStr(name, storedName_) != 0 && isWorkpadNameInUse(usedNames_, name) &&
        uiLib::appMessageBox(istring(20588).format(tools::quoteString(name)),
                             uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) != uiLib::IDOK) {
        if (nameBox) nameBox->setFocus();
        return;
    }
    const auto* notes = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdNotes));
    QString description = notes ? notes->toPlainText() : QString();
    // Longer notes are cut without a message.
    description.truncate(kMaxNotes);
    workpad_.setName(name);
    workpad_.setDescription(description.toStdString());
    workpad_.setList(names);
    if (CWorkpadDockingControlBar* bar = CWorkpadDockingControlBar::openWorkpadBar(workpad_.getGuid(), false, true,
                                                                                  nullptr))
        CWorkpadDockingControlBar::updateCaption(bar, workpad_);
    rememberPlacement();
    EndDialog(uiLib::IDOK);
}

void CWorkpadConfigDlg::OnCancel() {
    rememberPlacement();
    EndDialog(uiLib::IDCANCEL);
}

// Called before EndDialog on both OK and Cancel, so the placement is kept whichever way the dialog
// closes.
void CWorkpadConfigDlg::rememberPlacement() { storeWindowPlacement(this, parentWidget(), workpadConfigPlacement()); }
