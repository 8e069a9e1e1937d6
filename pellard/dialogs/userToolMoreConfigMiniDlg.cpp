/*
 * Lets the user edit the further settings of one tool in a dialog with two tabs. The dialog and
 * its pages hold a reference to the same tool: a page fills its controls from it in
 * onInitSubDialog and writes back in unloadAndValidate, after its own checks have passed. The tab
 * control reaches unloadAndValidate through a callback, and OnOK ends the dialog only if
 * validation succeeds. Which fields can be used depends on the kind of tool. In the rules list,
 * filling_ keeps the code's own changes from being taken for the user's, and kAcceptedRole
 * remembers the last good text of a cell.
 */
#include "pellard/dialogs/userToolMoreConfigMiniDlg.h"

#include "net/httpAuth.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "uiLib/userTool.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// These IDs tie the templates, the layout table and the getDlgItem calls together, so a control's
// number has to stay the same in all of them.
constexpr int32_t kUserToolMoreConfigDialogId = 657, kTabs = 1747, kUserToolMoreConfigHelp = 57670;
constexpr int32_t kConfigId = 660, kWindowLabel = 1821, kWindowCombo = 1822, kAuthGroup = 1825, kUserLabel = 1207,
                  kUserEdit = 1208, kPasswordLabel = 1209, kPasswordEdit = 1210;
constexpr int32_t kAdvancedId = 659, kPostLabel = 1818, kPostEdit = 1817, kRulesLabel = 1824, kToolbarPlace = 1136,
                  kRules = 1823;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The outer frame. The tabs end at 7 + 158 = 165, above the buttons at 171. Buttons 1 and 2 are
// the usual OK and Cancel IDs, and the layout table refers to them by number.
const uiLib::RegisterDialog kDialog{
    uiLib::DialogTemplate{kUserToolMoreConfigDialogId,
                          uiLib::DS_SETFONT,
                          262,
                          192,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"SysTabControl32", kTabs, "", 7, 7, 248, 158, kTab},
                              {"BUTTON", kUserToolMoreConfigHelp, "&Help", 7, 171, 50, 14, kTab},
                              {"BUTTON", 1, "OK", 151, 171, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", 2, "Cancel", 205, 171, 50, 14, kTab},
                          }}};

// The combo box is a pure drop-down list, so a text can be chosen but not typed. The page relies
// on this when it reads the setting from the entry's data.
const uiLib::RegisterDialog kConfigPage{uiLib::DialogTemplate{
    kConfigId,
    0,
    236,
    130,
    "",
    8,
    "",
    {
        {"STATIC", kWindowLabel, "&Window:", 6, 6, 100, 8, kChild},
        {"COMBOBOX", kWindowCombo, "", 6, 16, 160, 60, kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", kAuthGroup, "HTTP Authentication", 6, 40, 224, 56, kChild | uiLib::BS_GROUPBOX},
        {"STATIC", kUserLabel, "&User name:", 14, 56, 56, 8, kChild},
        {"EDIT", kUserEdit, "", 74, 54, 148, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", kPasswordLabel, "&Password:", 14, 76, 56, 8, kChild},
        {"EDIT", kPasswordEdit, "", 74, 74, 148, 14, kTab | uiLib::WS_BORDER | uiLib::ES_PASSWORD},
    }}};

// kToolbarPlace is an empty label that marks a spot: onInitSubDialog hides it and puts the tool
// bar at its position, just above the list.
const uiLib::RegisterDialog kAdvancedPage{
    uiLib::DialogTemplate{kAdvancedId,
                          0,
                          236,
                          130,
                          "",
                          8,
                          "",
                          {
                              {"STATIC", kPostLabel, "&POST data:", 6, 4, 100, 8, kChild},
                              {"EDIT", kPostEdit, "", 6, 14, 224, 32, kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
                              {"STATIC", kRulesLabel, "&Check results:", 6, 50, 100, 8, kChild},
                              {"STATIC", kToolbarPlace, "", 6, 60, 224, 14, kChild},
                              {"SysListView32", kRules, "", 6, 76, 224, 50, kTab | uiLib::WS_BORDER},
                          }}};

using uiLib::ResizeEntry;
constexpr ResizeEntry kNone{uiLib::None, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kUserToolMoreConfigKeep{uiLib::Keep, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kEdge{uiLib::Parent, uiLib::kResizeLayout, 0};

// Cancel in the bottom right corner, OK beside it, Help at the bottom left
// and the tab control above them.
const uiLib::ResizerRow kLayout[] = {
    uiLib::resizerRow(2, kNone, kEdge, kUserToolMoreConfigKeep, kNone, kEdge, kUserToolMoreConfigKeep),
    uiLib::resizerRow(1, kNone, {uiLib::Beside, 2, uiLib::ResizeGapHalf}, kUserToolMoreConfigKeep, kNone, kEdge,
                      kUserToolMoreConfigKeep),
    uiLib::resizerRow(kUserToolMoreConfigHelp, kEdge, kNone, kUserToolMoreConfigKeep, kNone, kEdge,
                      kUserToolMoreConfigKeep),
    uiLib::resizerRow(kTabs, kEdge, kEdge, kNone, kEdge, {uiLib::Beside, kUserToolMoreConfigHelp, 4}, kNone),
    uiLib::resizerEnd(),
};

std::string userToolMoreConfigText(int id) { return uiLib::internal::istring(id); }

std::string userToolMoreConfigTrimmed(const QString& value) { return value.trimmed().toStdString(); }

// Gives null if the control is missing or of another type, so callers have to check it.
QComboBox* windowCombo(const uiLib::SubDialog& page) { return qobject_cast<QComboBox*>(page.getDlgItem(kWindowCombo)); }

// The page's key rules on the list: Delete, Alt+Up and Alt+Down, none of
// them while a cell is being edited; a double-click below the rows adds
// one.
class RulesListFilter : public QObject {
public:
    // The parent is the list, so the filter is destroyed along with it. The page is held by
    // reference and must live as long as the list.
    RulesListFilter(CUserToolAdvancedSubDialog& page, QObject* parent) : QObject(parent), page_(page) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        QTreeWidget* list = page_.rulesList();
        if (!list) return false;
        // One filter serves two objects: keys arrive at the list and mouse events at its viewport,
        // so watched tells them apart. While a cell is open, Delete belongs to the text editor.
        if (event->type() == QEvent::KeyPress && watched == list && !page_.isEditing()) {
            auto* key = static_cast<QKeyEvent*>(event);
            uint32_t command = 0;
            // The modifiers are compared exactly, so Ctrl+Delete, for instance, is left to the
            // list.
            if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier)
                command = CUserToolAdvancedSubDialog::kDelete;
            else if (key->key() == Qt::Key_Up && key->modifiers() == Qt::AltModifier)
                command = CUserToolAdvancedSubDialog::kMoveUp;
            else if (key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier)
                command = CUserToolAdvancedSubDialog::kMoveDown;
            if (command) {
                // Delete is passed on even when it is disabled, because OnCmdMsg answers a missing
                // selection with a beep. A move that isn't possible is silently ignored.
                if (page_.isCommandEnabled(command) || command == CUserToolAdvancedSubDialog::kDelete)
                    page_.OnCmdMsg(command);
                // Returning true keeps the key from the list, which would otherwise react to the
                // arrow keys as well.
                return true;
            }
        }
        if (event->type() == QEvent::MouseButtonDblClick && watched == list->viewport()) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The event comes from the viewport, so its position is already in the coordinates
            // itemAt expects. A double-click on a row falls through to the list and opens the
            // cell.
            if (!list->itemAt(mouse->position().toPoint())) {
                page_.OnCmdMsg(CUserToolAdvancedSubDialog::kAdd);
                return true;
            }
        }
        return false;
    }

private:
    CUserToolAdvancedSubDialog& page_;
};

// Item data slot for the last accepted text of a cell, put back when the user empties it. It lies
// above Qt::UserRole, clear of the roles Qt uses itself.
constexpr int kAcceptedRole = Qt::UserRole + 1;

}  // namespace

// ---- Config page ----------------------------------------------------------------------

bool CUserToolConfigSubDialog::onInitSubDialog() {
    if (QWidget* label = getDlgItem(kWindowLabel)) label->setFont(*getBoldFont());
    QComboBox* combo = windowCombo(*this);
    if (combo) {
        combo->clear();
        // The entries depend on the tool's type: three for 0 and two for 1. Another type leaves
        // the box empty, and unloadAndValidate then refuses to go on.
        if (tool_.getType() == 0) {
            addComboBoxItem(userToolMoreConfigText(21081), combo, uiLib::kUiOpenInProgram);
            addComboBoxItem(userToolMoreConfigText(21082), combo, uiLib::kUiOpenExternal);
            addComboBoxItem(userToolMoreConfigText(21083), combo, uiLib::kUiBackground);
        } else if (tool_.getType() == 1) {
            addComboBoxItem(userToolMoreConfigText(21084), combo, uiLib::kUiShowWindow);
            addComboBoxItem(userToolMoreConfigText(21085), combo, uiLib::kUiHideWindow);
        }
        // A stored setting that is not among this type's entries finds no match, and the type's
        // default is chosen instead. An empty box is skipped.
        if (combo->count() > 0 && selectComboBoxItemByData(tool_.getUiControl(true), combo) < 0)
            selectComboBoxItemByData(tool_.getDefaultUiControl(), combo);
    }
    auto* url = dynamic_cast<uiLib::UrlUserTool*>(&tool_);
    if (url) {
        // The cast gives null both for no authentication and for another kind, and the two fields
        // then stay blank.
        if (const auto* basic = dynamic_cast<const net::HttpBasicAuth*>(url->getAuth())) {
            setDlgItemText(kUserEdit, basic->userName());
            setDlgItemText(kPasswordEdit, basic->password());
        }
    } else {
        // Other tools have no HTTP login. The group stays visible but can't be used, and
        // unloadAndValidate doesn't read it for them.
        for (int32_t id : {kAuthGroup, kUserLabel, kUserEdit, kPasswordLabel, kPasswordEdit})
            if (QWidget* w = getDlgItem(id)) w->setEnabled(false);
    }
    return true;
}

// The checks come first and the tool is changed only after the last of them, so a refusal leaves
// it as it was. validate switches on two further checks, the missing password and POST data with
// an external browser; the others apply in either case.
bool CUserToolConfigSubDialog::unloadAndValidate(bool validate) {
    QComboBox* combo = windowCombo(*this);
    if (!combo || combo->currentIndex() < 0) {
        uiLib::appMessageBox(userToolMoreConfigText(20598), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        if (combo) combo->setFocus();
        return false;
    }
    // The entry's data holds the setting itself. Its index would mean different things for
    // different types of tool.
    const int uiControl = static_cast<int>(combo->currentData().toLongLong());
    auto* url = dynamic_cast<uiLib::UrlUserTool*>(&tool_);
    std::string user, password;
    if (url) {
        getDlgItemText(kUserEdit, user);
        getDlgItemText(kPasswordEdit, password);
        // Trimmed before the checks, so a name made of spaces counts as empty.
        user = userToolMoreConfigTrimmed(QString::fromStdString(user));
        password = userToolMoreConfigTrimmed(QString::fromStdString(password));
        // The focus is set after the box has closed, so the user is back in the field that has to
        // change.
        auto refuse = [this](int message, int32_t focus, uint32_t type) {
            int answer = uiLib::appMessageBox(userToolMoreConfigText(message), type);
            if (QWidget* w = getDlgItem(focus)) w->setFocus();
            return answer;
        };
        // Tested before the required login, so a password without a name gets the more exact
        // message even when a login is required.
        if (user.empty() && !password.empty()) {
            refuse(20213, kUserEdit, uiLib::MB_OK | uiLib::MB_ICONWARNING);
            return false;
        }
        if (user.empty() && url->getRequiresHttpAuth()) {
            refuse(20596, kUserEdit, uiLib::MB_OK | uiLib::MB_ICONWARNING);
            return false;
        }
        // An empty password is allowed, but the user has to confirm it. Any answer other than OK
        // goes back to the password field.
        if (validate && !user.empty() && password.empty()) {
            uiLib::MessageRequest request;
            request.text = userToolMoreConfigText(20597);
            request.type = uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION;
            if (uiLib::showMessage(request) != uiLib::IDOK) {
                if (QWidget* w = getDlgItem(kPasswordEdit)) w->setFocus();
                return false;
            }
        }
        // The POST data comes from the tool, where the Advanced page puts it when it unloads, not
        // from that page's edit box.
        if (validate && !url->getPostDataTemplate().empty() && uiControl == uiLib::kUiOpenExternal) {
            refuse(20601, kWindowCombo, uiLib::MB_OK | uiLib::MB_ICONWARNING);
            return false;
        }
    }
    tool_.setUiControl(uiControl);
    if (url) {
        // At this point a password can't be without a name, so "ann" with no password still makes
        // a login, and two empty fields remove the stored one.
        if (!user.empty() || !password.empty())
            url->setAuth(std::make_unique<net::HttpBasicAuth>(user, password));
        else
            url->setAuth(nullptr);
    }
    return true;
}

// ---- Advanced page ----------------------------------------------------------------------

QTreeWidget* CUserToolAdvancedSubDialog::rulesList() const { return qobject_cast<QTreeWidget*>(getDlgItem(kRules)); }

// Guards the commands that would move or delete a row while one of its cells is open.
bool CUserToolAdvancedSubDialog::isEditing() const {
    QTreeWidget* list = rulesList();
    if (!list) return false;
    // An open cell editor is a visible child of the list's viewport.
    for (QWidget* editor : list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (editor->isVisible()) return true;
    return false;
}

bool CUserToolAdvancedSubDialog::onInitSubDialog() {
    for (int32_t id : {kPostLabel, kRulesLabel})
        if (QWidget* label = getDlgItem(id)) label->setFont(*getBoldFont());
    if (QWidget* place = getDlgItem(kToolbarPlace)) {
        // The label is needed just for its position. The tool bar takes over its geometry and
        // replaces it on the page.
        place->hide();
        toolBar_ = new QToolBar(host());
        toolBar_->setObjectName(QStringLiteral("userToolRulesToolBar"));
        toolBar_->setGeometry(place->geometry());
        toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
        const std::pair<uint32_t, const char*> commands[] = {
            {kAdd, "Add"}, {kDelete, "Delete"}, {kMoveUp, "Up"}, {kMoveDown, "Down"}};
        for (const auto& [id, label] : commands) {
            QAction* action = toolBar_->addAction(QString::fromUtf8(label));
            // updateCommands reads the command ID back from here to enable or disable the button.
            action->setData(static_cast<qulonglong>(id));
            // A plain copy for the lambda to capture: a structured binding can't be captured
            // before C++20.
            const uint32_t command = id;
            // The tool bar is the context object, so the connection ends when destroy() deletes
            // it.
            QObject::connect(action, &QAction::triggered, toolBar_, [this, command] { OnCmdMsg(command); });
        }
        toolBar_->show();
    }
    QTreeWidget* list = rulesList();
    auto* url = dynamic_cast<uiLib::UrlUserTool*>(&tool_);
    if (auto* post = qobject_cast<QPlainTextEdit*>(getDlgItem(kPostEdit))) {
        if (url) {
            post->setPlainText(QString::fromStdString(url->getPostDataTemplate()));
            post->moveCursor(QTextCursor::End);
        } else {
            // Only URL tools have POST data. For the others the box stays empty and its label is
            // greyed along with it.
            post->setEnabled(false);
            if (QWidget* label = getDlgItem(kPostLabel)) label->setEnabled(false);
        }
    }
    if (list) {
        list->setColumnCount(2);
        list->setHeaderLabels({QString::fromStdString(userToolMoreConfigText(21086)),
                               QString::fromStdString(userToolMoreConfigText(21087))});
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setEditTriggers(QAbstractItemView::DoubleClicked);
        list->setFrameShape(QFrame::StyledPanel);
        list->setFrameShadow(QFrame::Sunken);
        filling_ = true;
        for (const auto& [pattern, message] : tool_.getCheckResults()) {
            auto* item = new QTreeWidgetItem(list, {QString::fromStdString(pattern), QString::fromStdString(message)});
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            // The loaded texts count as accepted, so clearing a cell of an existing rule brings
            // them back.
            item->setData(0, kAcceptedRole, item->text(0));
            item->setData(1, kAcceptedRole, item->text(1));
        }
        filling_ = false;
        auto* filter = new RulesListFilter(*this, list);
        list->installEventFilter(filter);
        list->viewport()->installEventFilter(filter);
        // The handlers are connected after the rows are in. An item that isn't in the list gives
        // the row -1, which onItemChanged ignores.
        QObject::connect(list, &QTreeWidget::itemChanged, list, [this, list](QTreeWidgetItem* item, int column) {
            onItemChanged(list->indexOfTopLevelItem(item), column);
        });
        QObject::connect(list->itemDelegate(), &QAbstractItemDelegate::closeEditor, list,
                         [this, list](QWidget*, QAbstractItemDelegate::EndEditHint) {
                             // Runs once the editor has gone, with the row's texts final.
                             QTimer::singleShot(0, list, [this, list] {
                                 // The row is looked up when the timer fires, not when the editor
                                 // closes, since rows may have changed in between. The list is the
                                 // timer's context, so nothing runs once the list is gone.
                                 if (QTreeWidgetItem* item = list->currentItem())
                                     onEditClosed(list->indexOfTopLevelItem(item));
                                 updateCommands();
                             });
                         });
        QObject::connect(list, &QTreeWidget::itemSelectionChanged, list, [this] { updateCommands(); });
    }
    // Sets the column widths and the state of the buttons for the first time; after this they
    // follow the layout and the selection.
    onLayout();
    updateCommands();
    return true;
}

// The pointer has to become null as well: updateCommands tests it, and a selection change while
// the list is torn down would otherwise reach a deleted tool bar.
void CUserToolAdvancedSubDialog::destroy() {
    delete toolBar_;
    toolBar_ = nullptr;
    AppSubDialog::destroy();
}

void CUserToolAdvancedSubDialog::onLayout() {
    QTreeWidget* list = rulesList();
    if (!list) return;
    const int width = list->viewport()->width();
    // The pattern column gets a third of the width, the message column the rest, and neither less
    // than 100. A width of 600 gives 200 and 400; a width of 150 gives 100 and 100.
    const int first = std::max(100, width / 3);
    list->setColumnWidth(0, first);
    list->setColumnWidth(1, std::max(100, width - first));
}

// Decides for the tool bar, the keys and OnCmdMsg alike. Of three rows, the first can be deleted
// or moved down, the last deleted or moved up; with no row selected only Add is left, and during
// an edit nothing is.
bool CUserToolAdvancedSubDialog::isCommandEnabled(uint32_t id) const {
    QTreeWidget* list = rulesList();
    if (!list || isEditing()) return false;
    // An item can be current without being selected, so both are required. Otherwise a command
    // could act on a row that isn't highlighted.
    const int row =
        list->currentItem() && list->currentItem()->isSelected() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    switch (id) {
        case kAdd:
            return true;
        case kDelete:
            return row >= 0;
        case kMoveUp:
            return row > 0;
        case kMoveDown:
            return row >= 0 && row < list->topLevelItemCount() - 1;
        default:
            return false;
    }
}

void CUserToolAdvancedSubDialog::updateCommands() {
    if (!toolBar_) return;
    for (QAction* action : toolBar_->actions()) action->setEnabled(isCommandEnabled(action->data().toUInt()));
}

void CUserToolAdvancedSubDialog::editCell(int row, int column) {
    QTreeWidget* list = rulesList();
    // The range is checked because a queued timer also calls this, and the row may have gone
    // before it fires.
    if (!list || row < 0 || row >= list->topLevelItemCount()) return;
    QTreeWidgetItem* item = list->topLevelItem(row);
    list->setCurrentItem(item);
    list->editItem(item, column);
}

// Returns true for a command of this page even if nothing could be done, so that it isn't offered
// to anyone else. False means that the ID is not one of the four, or that there is no list.
bool CUserToolAdvancedSubDialog::OnCmdMsg(uint32_t id) {
    QTreeWidget* list = rulesList();
    if (!list) return false;
    if (id != kAdd && id != kDelete && id != kMoveUp && id != kMoveDown) return false;
    if (isEditing()) return true;
    const int row =
        list->currentItem() && list->currentItem()->isSelected() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    if (id == kAdd) {
        // Created without a parent, since passing the list would append it and the row may belong
        // further up. Items are not editable by default, hence the flag.
        auto* item = new QTreeWidgetItem(QStringList{QString(), QString()});
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // The new row goes in front of the selected one. With three rows, 1 selected gives 1, and
        // no selection gives 3, the end.
        const int at = row >= 0 ? row : list->topLevelItemCount();
        filling_ = true;
        list->insertTopLevelItem(at, item);
        filling_ = false;
        // The pattern is opened for editing at once. If the user leaves the new row blank,
        // onEditClosed removes it.
        editCell(at, 0);
    } else if (id == kDelete) {
        if (row < 0) {
            QApplication::beep();
            return true;
        }
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
        delete list->takeTopLevelItem(row);
        if (list->topLevelItemCount() > 0) {
            // Selects the row that moved up into the gap, or the new last row: deleting row 2 of
            // three gives min(2, 1) = 1. Delete can thus be pressed several times in a row.
            QTreeWidgetItem* next = list->topLevelItem(std::min(row, list->topLevelItemCount() - 1));
            list->setCurrentItem(next);
            next->setSelected(true);
        }
    } else if (isCommandEnabled(id)) {
        // Because the item is taken out first, the same index works in both directions. In a, b,
        // c, moving b down leaves a, c, and inserting at 2 gives a, c, b. isCommandEnabled has
        // made sure that the index is in range.
        const int to = id == kMoveUp ? row - 1 : row + 1;
        QTreeWidgetItem* item = list->takeTopLevelItem(row);
        list->insertTopLevelItem(to, item);
        // Taking the item out loses its selection, so it is set again and the next move acts on
        // the same row.
        list->setCurrentItem(item);
        item->setSelected(true);
    }
    updateCommands();
    return true;
}

// Tidies a cell after the user has changed it: a text is stored trimmed and becomes the accepted
// one, an empty text is turned back into the accepted one with a beep.
void CUserToolAdvancedSubDialog::onItemChanged(int row, int column) {
    QTreeWidget* list = rulesList();
    if (filling_ || !list || row < 0) return;
    QTreeWidgetItem* item = list->topLevelItem(row);
    const QString value = item->text(column).trimmed();
    // setText and setData report a change themselves. Without the flag they would call this
    // handler again from within.
    filling_ = true;
    if (value.isEmpty()) {
        QApplication::beep();
        // A new row has no accepted text yet, so its cell stays empty and onEditClosed can remove
        // the row.
        item->setText(column, item->data(column, kAcceptedRole).toString());
    } else {
        item->setText(column, value);
        item->setData(column, kAcceptedRole, value);
    }
    filling_ = false;
    // Only a fresh pattern without a message leads on to the second column. Changing the pattern
    // of a complete rule ends there.
    if (!value.isEmpty() && column == 0 && item->text(1).trimmed().isEmpty())
        // The pattern is in: the message is edited next, once this edit has closed.
        QTimer::singleShot(0, list, [this, row] { editCell(row, 1); });
}

void CUserToolAdvancedSubDialog::onEditClosed(int row) {
    QTreeWidget* list = rulesList();
    // The message editor may already have opened for the same row by the time this runs, and a row
    // being edited must not be deleted.
    if (!list || row < 0 || isEditing()) return;
    QTreeWidgetItem* item = list->topLevelItem(row);
    // Deleting an item also takes it out of the list. A row with just one text is kept here and is
    // refused later by unloadAndValidate.
    if (item && item->text(0).trimmed().isEmpty() && item->text(1).trimmed().isEmpty()) delete item;
}

// Collects the rules in the order of the rows and stores them only when the whole list is
// complete, so a refusal changes neither the rules nor the POST data. validate makes no
// difference: a half-filled row is refused in either case.
bool CUserToolAdvancedSubDialog::unloadAndValidate(bool validate) {
    (void)validate;
    auto* url = dynamic_cast<uiLib::UrlUserTool*>(&tool_);
    std::string postData;
    // Unlike the rules, the POST data is kept as typed, with its spaces and line breaks.
    if (auto* post = qobject_cast<QPlainTextEdit*>(getDlgItem(kPostEdit))) postData = post->toPlainText().toStdString();
    uiLib::CheckResultsRules rules;
    if (QTreeWidget* list = rulesList()) {
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = list->topLevelItem(row);
            const std::string pattern = userToolMoreConfigTrimmed(item->text(0)),
                              message = userToolMoreConfigTrimmed(item->text(1));
            // The column that still needs a text, or -1 if both are filled. A row with the pattern
            // "ok" and no message gives 1, which picks message 20600 and opens the second cell.
            const int missing = pattern.empty() ? 0 : message.empty() ? 1 : -1;
            if (missing >= 0) {
                list->setCurrentItem(item);
                uiLib::appMessageBox(userToolMoreConfigText(missing == 0 ? 20599 : 20600),
                                     uiLib::MB_OK | uiLib::MB_ICONWARNING);
                // Opened after the box has closed, so the user can type the missing text straight
                // away.
                editCell(row, missing);
                return false;
            }
            rules.emplace_back(pattern, message);
        }
    }
    if (url) url->setPostDataTemplate(postData);
    tool_.setCheckResults(rules);
    return true;
}

// ---- The mini dialog ---------------------------------------------------------------------

CUserToolMoreConfigMiniDlg::CUserToolMoreConfigMiniDlg(uiLib::UserTool& tool, QWidget* parent)
    : CMiniDialog(kUserToolMoreConfigDialogId, parent), tool_(tool), config_(tool), advanced_(tool) {
    // Static, so that the record outlives the dialog whose layout code gets its address, and the
    // next dialog is handed the same one.
    static MiniDialogSize savedSize;
    setResizable(kLayout, &savedSize, 0, 0);
}

// The pages are members and are destroyed after this body has run. Clearing the switcher first
// keeps it from holding on to them.
CUserToolMoreConfigMiniDlg::~CUserToolMoreConfigMiniDlg() { switcher_.clear(); }

// Gives null if the tab control isn't there, so callers test the result before using it.
uiLib::SubDialogTabCtrl* CUserToolMoreConfigMiniDlg::tabs() const {
    return dynamic_cast<uiLib::SubDialogTabCtrl*>(GetDlgItem(kTabs));
}

bool CUserToolMoreConfigMiniDlg::OnInitDialog() {
    const bool result = CMiniDialog::OnInitDialog();
    if (uiLib::SubDialogTabCtrl* tabControl = tabs()) {
        // Set before the pages are added. A page that has nothing to validate is accepted, and for
        // the others final is passed on as validate.
        tabControl->setPageCallback(
            [](uiLib::SubDialog* page, bool final, intptr_t) {
                auto* unload = dynamic_cast<uiLib::IUnloadAndValidateSubDialog*>(page);
                return !unload || unload->unloadAndValidate(final);
            },
            0);
        // The order decides the tab index: the general settings are 0 and the advanced ones 1.
        tabControl->addPage(userToolMoreConfigText(21079), &config_, nullptr);
        tabControl->addPage(userToolMoreConfigText(21080), &advanced_, nullptr);
        tabControl->attach(&switcher_);
    }
    return result;
}

void CUserToolMoreConfigMiniDlg::DoDataExchange(CDataExchange& dx) { switcher_.DoDataExchange(dx); }

bool CUserToolMoreConfigMiniDlg::OnCommand(int32_t id) {
    // The current page gets the command first, which is how it reaches OnCmdMsg of the rules page.
    // The base class sees only what was not handled there.
    return switcher_.OnCmdMsg(static_cast<uint32_t>(id)) || CMiniDialog::OnCommand(id);
}

void CUserToolMoreConfigMiniDlg::OnOK() {
    uiLib::SubDialogTabCtrl* tabControl = tabs();
    // A page that refuses has already shown its message and set the focus, so there is nothing
    // more to do than keep the dialog open.
    if (tabControl && !tabControl->validate()) return;
    if (tabControl) tabControl->closeCurrentPage();
    EndDialog(uiLib::IDOK);
}

void CUserToolMoreConfigMiniDlg::OnCancel() {
    // No validation here, so an incomplete rule or login can't keep the user from leaving. The
    // page is closed before the dialog ends, as in OnOK.
    if (uiLib::SubDialogTabCtrl* tabControl = tabs()) tabControl->closeCurrentPage();
    EndDialog(uiLib::IDCANCEL);
}
