/*
 * Runs a dialog that lists items with their hotkeys and lets the user add, copy, delete, reorder,
 * edit and assign, while a derived class supplies the items and stores them. OnInitDialog pulls
 * the rows through getItem, and each row then keeps its own record of id and hotkey. Tool bar
 * buttons and list keys both go through OnCommand, and edits of the list end in markChanged.
 * Hotkeys, order and removals stay in the dialog until OnOK hands them over between beginSave and
 * endSave. Global hotkeys are suspended from OnInitDialog until the destructor.
 */
#include "pellard/dialogs/hotkeyTableDlg.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace {

constexpr int32_t kHotkeyTableDialogId = 343;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
// The second button is the default of the confirmations.
constexpr uint32_t kDefaultSecond = 0x100;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    kHotkeyTableDialogId,
    uiLib::DS_SETFONT,
    300,
    207,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CHotkeyTableDlg::kIdIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", CHotkeyTableDlg::kIdToolbar, "", 32, 9, 160, 16, kChild},
        {"SysListView32", CHotkeyTableDlg::kIdList, "", 7, 30, 286, 108, kTab | uiLib::WS_BORDER},
        {"STATIC", CHotkeyTableDlg::kIdInfoIcon, "", 7, 144, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", CHotkeyTableDlg::kIdInfoText,
         "To assign hotkeys, click in the hotkey window, press the key combination you want to use and then click "
         "on the button to the right.",
         32, 144, 261, 20, kChild},
        {"STATIC", CHotkeyTableDlg::kIdHotkeyLabel, "&Hotkey:", 7, 170, 34, 8, kChild},
        {"EDIT", CHotkeyTableDlg::kIdHotkeyBox, "", 44, 168, 120, 14, kTab | uiLib::WS_BORDER},
        {"BUTTON", CHotkeyTableDlg::kIdAssign, "", 167, 168, 20, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 189, 187, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 243, 187, 50, 14, kTab},
    }}};

std::string hotkeyTableText(int32_t id) { return uiLib::internal::istring(id); }

// Enter on the untouched box picks Cancel, so callers compare with IDOK and treat any other answer
// as a refusal.
int hotkeyTableConfirm(const std::string& message) {
    return uiLib::appMessageBox(message, uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION | kDefaultSecond);
}

// One handler shared by all dialogs of this kind. While it is empty, showHint opens the real hint
// dialog.
CHotkeyTableDlg::HintHandler& hintHandler() {
    static CHotkeyTableDlg::HintHandler handler;
    return handler;
}

int showHint(const std::string& name, QWidget* parent) {
    if (hintHandler()) return hintHandler()(name);
    CHintDlg hint(name, parent);
    return hint.DoModal();
}

// A row of the list with its record.
class RowItem : public QTreeWidgetItem {
public:
    explicit RowItem(const HotkeyTableRow& r) : row(r) {}
    HotkeyTableRow row;
};

// The cast is unchecked. It holds because appendRow, which makes RowItem objects, is the one place
// here that adds new rows to the list.
RowItem* rowOf(QTreeWidgetItem* item) { return static_cast<RowItem*>(item); }

}  // namespace

// The hotkey box.

CHotkeyTableDlgKeyAssign::CHotkeyTableDlgKeyAssign(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

// Box text and hotkey_ change together here. An invalid hotkey shows as an empty box, which
// assignHotkey reads as "remove the hotkey".
void CHotkeyTableDlgKeyAssign::setHotkey(const win32tools::Hotkey& hotkey) {
    hotkey_ = hotkey;
    setText(hotkey.isValid() ? QString::fromStdString(hotkey.toString(false)) : QString());
}

// Turns a Qt key into a Windows virtual key code, or 0 when there is none. Letters, digits and
// function keys are offsets within a run: F5 is 0x70 + 4 = 0x74. The key pad's digits are not told
// apart here; keyPressEvent does that.
int32_t CHotkeyTableDlgKeyAssign::virtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 0x41 + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x30 + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 0x0D;
        case Qt::Key_Pause:
            return 0x13;
        case Qt::Key_Asterisk:
            return 0x6A;
        case Qt::Key_Plus:
            return 0x6B;
        case Qt::Key_Minus:
            return 0x6D;
        case Qt::Key_Slash:
            return 0x6F;
        default:
            return 0;
    }
}

// Records a key combination instead of typing text: apart from Tab and Backtab, no key reaches the
// line edit's own handling.
void CHotkeyTableDlgKeyAssign::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Tested before the modifiers are looked at, so no combination with Escape can be recorded.
    if (key == Qt::Key_Escape) {
        emit escapePressed();
        return event->accept();
    }
    // Backspace alone empties the box. With Ctrl, Alt or Shift it falls through to virtualKeyOf,
    // which has no code for it, so the press is swallowed and the box keeps its hotkey.
    if (key == Qt::Key_Backspace && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
        hotkey_.reset();
        clear();
        return event->accept();
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return QLineEdit::keyPressEvent(event);
    int32_t vk = virtualKeyOf(key);
    // Qt reports the same key for both sets of digits, and only the modifier tells them apart: 5
    // on the key pad gives 0x65, on the main row 0x35.
    if ((mods & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) vk = 0x60 + (key - Qt::Key_0);
    if (vk == 0) return event->accept();  // a modifier alone, or a key no hotkey can use
    // Ctrl+Alt+K is recorded as key 0x4B with the ctrl and alt bits. Other modifiers, such as the
    // Windows key, are dropped.
    uint32_t modifiers = 0;
    if (mods & Qt::ControlModifier) modifiers |= win32tools::Hotkey::ctrlModifier;
    if (mods & Qt::ShiftModifier) modifiers |= win32tools::Hotkey::shiftModifier;
    if (mods & Qt::AltModifier) modifiers |= win32tools::Hotkey::altModifier;
    setHotkey(win32tools::Hotkey(vk, modifiers));
    event->accept();
}

// The dialog.

void CHotkeyTableDlg::setHintHandler(HintHandler handler) { hintHandler() = std::move(handler); }

// Only stores its arguments; the controls are set up in OnInitDialog. The hotkey table is passed
// to findGlobalHotkey on later assignments, so it must outlive the dialog. Only the low 16 bits of
// the help id are used: 0x2F004 becomes 0xF004.
CHotkeyTableDlg::CHotkeyTableDlg(int32_t iconId, const std::string& title, const std::string& firstColumnHeader,
                                 const std::string& okText, bool okAlwaysOpens,
                                 const win32tools::HotkeyTable* hotkeyTable, uint32_t helpId,
                                 WindowPlacementRecord& placement, QWidget* parent)
    : CAppDialog(kHotkeyTableDialogId, parent),
      iconId_(iconId),
      title_(title),
      firstColumnHeader_(firstColumnHeader),
      okText_(okText),
      okAlwaysOpens_(okAlwaysOpens),
      hotkeyTable_(hotkeyTable),
      helpId_(helpId),
      placement_(placement),
      parent_(parent) {
    // A context of the caller's own (0x2F004) opens its page; 0 keeps the template's.
    setHelpId(helpId & 0xFFFF);
    setSizeGripEnabled(true);
}

CHotkeyTableDlg::~CHotkeyTableDlg() {
    // Rows are freed with the list; the global hotkeys work again.
    if (dispatchOff_) win32tools::HotkeyTable::resumeHotkeys();
    // A dialog that was never built has no position worth keeping, so the caller's record is left
    // as it was.
    if (isBuilt()) storeWindowPlacement(this, parent_, placement_);
}

bool CHotkeyTableDlg::OnInitDialog() {
    // Taken before the saved placement can enlarge the window. layoutControls measures all growth
    // from this size.
    minimumSize_ = size();
    CAppDialog::OnInitDialog();
    setMinimumSize(minimumSize_);

    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIdIcon))) {
        QIcon image = loadGroupIcon(iconId_);
        if (image.isNull()) image = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
        icon->setPixmap(image.pixmap(32, 32));
    }
    setWindowTitle(QString::fromStdString(title_));
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) setWindowText(ok, okText_);
    // A resize caused here moves no controls, because list_ is not set yet. The layoutControls
    // call near the end catches up, with the controls still at their template positions.
    restoreOrPositionWindow(this, parent_, placement_);

    if (auto* assign = qobject_cast<QPushButton*>(GetDlgItem(kIdAssign))) {
        QIcon image = loadGroupIcon(605);
        assign->setIcon(image.isNull() ? style()->standardIcon(QStyle::SP_ArrowLeft) : image);
        connect(assign, &QPushButton::clicked, this, [this] { assignHotkey(); });
    }
    if (auto* info = qobject_cast<QLabel*>(GetDlgItem(kIdInfoIcon)))
        info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
    if (auto* infoText = qobject_cast<QLabel*>(GetDlgItem(kIdInfoText))) {
        infoText->setWordWrap(true);
        infoText->setFont(*getItalicFont());
    }

    // The box that captures keys takes the plain edit's place.
    if (QWidget* plain = GetDlgItem(kIdHotkeyBox)) {
        hotkeyBox_ = replaceControl(plain, new CHotkeyTableDlgKeyAssign(this));
        // Escape in the box drops the keys just recorded, by showing the selected row's hotkey
        // again, and leaves the dialog open.
        connect(hotkeyBox_, &CHotkeyTableDlgKeyAssign::escapePressed, this, [this] {
            focusList();
            refreshHotkeyBox();
        });
    }

    list_ = qobject_cast<QTreeWidget*>(GetDlgItem(kIdList));
    if (list_) {
        list_->setColumnCount(2);
        list_->setHeaderLabels(
            {QString::fromStdString(firstColumnHeader_), QString::fromStdString(hotkeyTableText(20208))});
        list_->setRootIsDecorated(false);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        list_->setAllColumnsShowFocus(true);
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The last column would otherwise stretch by default. With this off, the hotkey column
        // stays 150 wide and the first takes the rest.
        list_->header()->setStretchLastSection(false);
        list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        list_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
        list_->header()->resizeSection(1, 150);
        list_->installEventFilter(this);
        connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
            refreshHotkeyBox();
            updateCommandStates();
        });
        // A row is opened for editing by a double click, or by a single
        // click while the mouse option asks for one-click mode. Enter is
        // left to the dialog, where it presses OK.
        setListCtrlHotTracking(list_);
        // Read at each click, not once. The two handlers below test it in opposite ways, so in
        // either mode only one of them opens the row.
        auto oneClick = [this] { return list_->property("oneClickActivation").toBool(); };
        connect(list_, &QTreeWidget::itemClicked, this, [this, oneClick] {
            if (oneClick()) properties();
        });
        connect(list_, &QTreeWidget::itemDoubleClicked, this, [this, oneClick] {
            if (!oneClick()) properties();
        });
    }

    // The tool bar over its placeholder: tool bar 328, its pictures from
    // bitmap 494 or 328 by the image depth, else the style's own.
    if (QWidget* placeholder = GetDlgItem(kIdToolbar)) {
        toolbar_ = new QToolBar(this);
        toolbar_->setGeometry(placeholder->geometry());
        toolbar_->setObjectName(QStringLiteral("toolbar"));
        placeholder->hide();
        const bool pictures = loadToolBarResource(*toolbar_, kToolBarResource, kToolBarHighColourBitmap);
        struct Button {
            int32_t id;
            QStyle::StandardPixmap icon;
            const char* label;
        };
        static constexpr Button buttons[] = {
            {kCmdNew, QStyle::SP_FileIcon, "Add new"},
            {kCmdCopy, QStyle::SP_FileDialogContentsView, "Copy"},
            {kCmdDelete, QStyle::SP_TrashIcon, "Delete"},
            {kCmdMoveUp, QStyle::SP_ArrowUp, "Move up"},
            {kCmdMoveDown, QStyle::SP_ArrowDown, "Move down"},
            {kCmdProperties, QStyle::SP_FileDialogInfoView, "Properties"},
        };
        for (const Button& b : buttons) {
            QAction* action = toolbarAction(b.id);
            // A button that the tool bar resource does not provide is passed over;
            // updateCommandStates copes with its absence too.
            if (!action) continue;
            action->setText(QString::fromUtf8(b.label));
            action->setToolTip(QString::fromStdString(hotkeyTableText(b.id)));
            if (!pictures) action->setIcon(style()->standardIcon(b.icon));
            const int32_t id = b.id;
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        }
        toolbar_->show();
    }

    // No global hotkey fires while keys are being recorded here.
    if (!dispatchOff_) win32tools::HotkeyTable::suspendHotkeys();
    // Remembers that the hotkeys were suspended, so that a second call does not suspend them again
    // and the destructor resumes them once.
    dispatchOff_ = true;

    int selected = 0;
    // getItem is asked for index 0, 1, 2 and so on until it sets noMore; an override that never
    // does so would loop forever. A false result skips that index, and a row returned together
    // with noMore is still added.
    for (int index = 0;; ++index) {
        HotkeyTableRow row;
        bool select = false, noMore = false;
        const bool add = getItem(index, row, select, noMore);
        if (add) {
            appendRow(row, false);
            // The row number, not the index, since skipped indexes leave no row: if index 1 is
            // skipped, index 2 becomes row 1. When several rows ask to be selected, the last one
            // wins.
            if (select) selected = rowCount() - 1;
        }
        if (noMore) break;
    }
    if (selected < rowCount()) selectRow(selected);

    layoutControls();
    refreshHotkeyBox();
    updateCommandStates();
    // Runs once control is back in the event loop, so that focus given while the dialog opens does
    // not override it.
    QTimer::singleShot(0, this, [this] { focusList(); });
    return true;
}

// Finds the action by object name, which is the command id in decimal. Null when there is no tool
// bar or no such button.
QAction* CHotkeyTableDlg::toolbarAction(int32_t id) const {
    return toolbar_ ? toolbar_->findChild<QAction*>(QString::number(id)) : nullptr;
}

int CHotkeyTableDlg::rowCount() const { return list_ ? list_->topLevelItemCount() : 0; }

// Returns a copy, so changing it does not change the list. An index out of range gives a default
// row.
HotkeyTableRow CHotkeyTableDlg::rowAt(int index) const {
    QTreeWidgetItem* item = list_ ? list_->topLevelItem(index) : nullptr;
    return item ? rowOf(item)->row : HotkeyTableRow{};
}

QTreeWidgetItem* CHotkeyTableDlg::selectedItem() const {
    if (!list_) return nullptr;
    const QList<QTreeWidgetItem*> items = list_->selectedItems();
    return items.isEmpty() ? nullptr : items.front();
}

int CHotkeyTableDlg::selectedRow() const {
    QTreeWidgetItem* item = selectedItem();
    return item ? list_->indexOfTopLevelItem(item) : -1;
}

// The old selection is cleared first, so an index out of range leaves no row selected. A change of
// selection also refreshes the hotkey box and the buttons, through the signal connected in
// OnInitDialog.
void CHotkeyTableDlg::selectRow(int index) {
    if (!list_) return;
    QTreeWidgetItem* item = list_->topLevelItem(index);
    list_->clearSelection();
    if (item) {
        list_->setCurrentItem(item);
        item->setSelected(true);
        list_->scrollToItem(item);
    }
}

// Does not mark the dialog as changed, because the first filling uses it as well; addNew does that
// itself.
void CHotkeyTableDlg::appendRow(const HotkeyTableRow& row, bool select) {
    auto* item = new RowItem(row);
    item->setText(0, QString::fromStdString(getItemCaption(row.id)));
    if (row.hotkey.getKey() > 0) item->setText(1, QString::fromStdString(row.hotkey.toString(false)));
    list_->addTopLevelItem(item);
    if (select) selectRow(list_->indexOfTopLevelItem(item));
}

// Keeps the record and the visible column in step. Callers must call markChanged themselves.
void CHotkeyTableDlg::setRowHotkey(QTreeWidgetItem* item, const win32tools::Hotkey& hotkey) {
    rowOf(item)->row.hotkey = hotkey;
    item->setText(1, hotkey.getKey() > 0 ? QString::fromStdString(hotkey.toString(false)) : QString());
}

void CHotkeyTableDlg::markChanged() {
    changed_ = true;
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) setWindowText(ok, hotkeyTableText(21055));
    updateCommandStates();
}

// Shows the selected row's stored hotkey and discards whatever was recorded but not assigned. With
// no selection the box is emptied and disabled.
void CHotkeyTableDlg::refreshHotkeyBox() {
    QTreeWidgetItem* item = selectedItem();
    for (int32_t id : {kIdHotkeyLabel, kIdHotkeyBox, kIdAssign})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(item != nullptr);
    if (hotkeyBox_) {
        if (item)
            hotkeyBox_->setHotkey(rowOf(item)->row.hotkey);
        else
            hotkeyBox_->setHotkey(win32tools::Hotkey());
    }
}

// Must run after each change of selection, order or row count. With three rows and the last
// selected, index 2, "Move up" is on and "Move down" is off, as 2 < 2 fails.
void CHotkeyTableDlg::updateCommandStates() {
    const int selected = selectedRow();
    const bool hasSelection = selected >= 0;
    auto enable = [this](int32_t id, bool on) {
        if (QAction* a = toolbarAction(id)) a->setEnabled(on);
    };
    enable(kCmdNew, true);
    enable(kCmdCopy, hasSelection && canCopyItem());
    enable(kCmdDelete, hasSelection);
    enable(kCmdMoveUp, selected > 0);
    enable(kCmdMoveDown, hasSelection && selected < rowCount() - 1);
    enable(kCmdProperties, hasSelection);
    // Without changes OK opens the selected row, so it needs one. With changes it has something to
    // save even if the list is empty.
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) ok->setEnabled(changed_ || hasSelection);
}

// Gives the recorded hotkey to the selected row after up to three kinds of question: a weak
// combination, another row using it, and a use outside this list. The selected row gets it only
// when all of them are passed.
void CHotkeyTableDlg::assignHotkey() {
    QTreeWidgetItem* item = selectedItem();
    if (!item || !hotkeyBox_) return frameSettings::beep();
    // An empty box takes the hotkey away from the row, with no questions asked.
    if (hotkeyBox_->text().isEmpty() || !hotkeyBox_->hotkey().isValid()) {
        setRowHotkey(item, win32tools::Hotkey());
        markChanged();
        return;
    }
    const win32tools::Hotkey hotkey = hotkeyBox_->hotkey();
    // Shift alone does not count: Shift+F5 brings up the hint, Ctrl+F5 does not. If the user has
    // turned the hint off, its fixed answer decides.
    if (!hotkey.hasCtrl() && !hotkey.hasAlt() && showHint("AltCtrlHotkey", this) != uiLib::IDOK) return;

    for (int i = 0; i < rowCount(); ++i) {
        QTreeWidgetItem* other = list_->topLevelItem(i);
        // The row itself is left out, so assigning the hotkey it already has raises no conflict
        // with itself.
        if (other == item || rowOf(other)->row.hotkey != hotkey) continue;
        if (hotkeyTableConfirm(hotkeyTableText(20209)) != uiLib::IDOK) return;
        setRowHotkey(other, win32tools::Hotkey());
    }

    std::string kind, name;
    // This first search passes false and fills kind and name for the question. The same search is
    // repeated with true only after the user has agreed.
    if (win32tools::HotkeyTable::findGlobalHotkey(hotkey, hotkeyTable_, false, kind, name)) {
        uiLib::internal::istring message(20210);
        message.format(kind, tools::quoteString(name));
        if (hotkeyTableConfirm(message) != uiLib::IDOK) return;
        win32tools::HotkeyTable::findGlobalHotkey(hotkey, hotkeyTable_, true, kind, name);
    }
    setRowHotkey(item, hotkey);
    markChanged();
    focusList();
}

void CHotkeyTableDlg::properties() {
    QTreeWidgetItem* item = selectedItem();
    if (!item) return frameSettings::beep();
    bool changed = false;
    editItem(rowOf(item)->row.id, changed);
    focusList();
    if (changed) {
        markChanged();
        // Editing may have renamed the item, so the caption is asked for again.
        item->setText(0, QString::fromStdString(getItemCaption(rowOf(item)->row.id)));
    }
}

// Makes an item through newItem or copyItem. If its id is already in the list, that row is
// selected and nothing counts as changed; otherwise a row is added at the end.
void CHotkeyTableDlg::addNew(bool copy) {
    HotkeyTableRow row;
    bool made = false;
    if (copy) {
        QTreeWidgetItem* item = selectedItem();
        if (!item || !canCopyItem()) return frameSettings::beep();
        made = copyItem(rowOf(item)->row.id, row);
    } else {
        made = newItem(row);
    }
    focusList();
    if (!made) return;
    for (int i = 0; i < rowCount(); ++i)
        if (rowOf(list_->topLevelItem(i))->row.id == row.id) {
            selectRow(i);
            return;
        }
    appendRow(row, true);
    markChanged();
}

void CHotkeyTableDlg::deleteItem() {
    QTreeWidgetItem* item = selectedItem();
    if (!item) return frameSettings::beep();
    const int32_t id = rowOf(item)->row.id;
    uiLib::internal::istring message(20211);
    message.format(tools::quoteString(getItemCaption(id)));
    const int answer = hotkeyTableConfirm(message);
    focusList();
    if (answer != uiLib::IDOK) return;
    // Only noted here. onItemRemoved is called from OnOK, so cancelling the dialog drops the
    // removal.
    removed_.insert(id);
    const int index = list_->indexOfTopLevelItem(item);
    // Taking an item out of the tree passes its ownership to the caller, so it has to be deleted
    // here.
    delete list_->takeTopLevelItem(index);
    // Selects the row that moved up into the gap, or the new last one: deleting index 3 of four
    // rows gives min(3, 2) = 2.
    if (rowCount() > 0) selectRow(std::min(index, rowCount() - 1));
    markChanged();
}

void CHotkeyTableDlg::moveSelected(int delta) {
    const int index = selectedRow();
    const int target = index + delta;
    // The index needs its own test: with no selection it is -1, and moving down would give target
    // 0, which looks valid.
    if (index < 0 || target < 0 || target >= rowCount()) return frameSettings::beep();
    QTreeWidgetItem* item = list_->takeTopLevelItem(index);
    list_->insertTopLevelItem(target, item);
    // Taking the item out loses its selection, so it is selected again at its new place. OnOK
    // saves in list order, which is how the move is kept.
    selectRow(target);
    markChanged();
}

bool CHotkeyTableDlg::OnCommand(int32_t id) {
    switch (id) {
        case kCmdNew:
            addNew(false);
            return true;
        case kCmdCopy:
            addNew(true);
            return true;
        case kCmdDelete:
            deleteItem();
            return true;
        case kCmdMoveUp:
            moveSelected(-1);
            return true;
        case kCmdMoveDown:
            moveSelected(+1);
            return true;
        case kCmdProperties:
            properties();
            return true;
        default:
            return CAppDialog::OnCommand(id);
    }
}

void CHotkeyTableDlg::openSelected() {
    QTreeWidgetItem* item = selectedItem();
    if (!item) return frameSettings::beep();
    // The dialog closes only if openItem succeeds; otherwise it stays for another choice.
    if (openItem(rowOf(item)->row.id)) EndDialog(uiLib::IDOK);
}

bool CHotkeyTableDlg::isControlDown() const {
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
}

// With changes, removals are reported first, then the remaining rows are saved from top to bottom
// between beginSave and endSave; if either of these returns false, the dialog stays open. Without
// changes nothing is saved and the selected item is opened.
void CHotkeyTableDlg::OnOK() {
    if (changed_) {
        for (int32_t id : removed_) onItemRemoved(id);
        if (!beginSave()) return;
        for (int i = 0; i < rowCount(); ++i) {
            const HotkeyTableRow& row = rowOf(list_->topLevelItem(i))->row;
            saveItem(row.id, row.hotkey);
        }
        if (!endSave()) return;
        bool control = isControlDown();
        if (uiLib::getDebugBool("ReverseActivateHotkeyObjectOnSaveBehavior", false)) control = !control;
        // After a save the item is opened only if okAlwaysOpens_ is set or Ctrl is held; a plain
        // OK just closes. The debug setting above swaps the meaning of Ctrl and makes no
        // difference when okAlwaysOpens_ is set.
        if (!okAlwaysOpens_ && !control) return EndDialog(uiLib::IDOK);
    }
    openSelected();
}

void CHotkeyTableDlg::OnCancel() {
    if (changed_ && hotkeyTableConfirm(hotkeyTableText(20581)) != uiLib::IDOK) return;
    EndDialog(uiLib::IDCANCEL);
}

void CHotkeyTableDlg::focusList() {
    if (list_) list_->setFocus(Qt::OtherFocusReason);
}

// Turns keys pressed in the list into commands, and returns true so the list does not act on them
// as well. Plus and minus count only on the key pad, and the arrows only with Alt, so plain arrows
// still move the selection.
bool CHotkeyTableDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers();
        const bool keypad = (mods & Qt::KeypadModifier) != 0;
        const bool alt = (mods & Qt::AltModifier) != 0;
        const bool control = (mods & Qt::ControlModifier) != 0;
        int32_t command = 0;
        switch (key->key()) {
            case Qt::Key_Space:
                command = kCmdProperties;
                break;
            case Qt::Key_Delete:
                command = kCmdDelete;
                break;
            case Qt::Key_Minus:
                command = keypad ? kCmdDelete : 0;
                break;
            case Qt::Key_Plus:
                command = keypad ? (control ? kCmdCopy : kCmdNew) : 0;
                break;
            case Qt::Key_Up:
                command = alt ? kCmdMoveUp : 0;
                break;
            case Qt::Key_Down:
                command = alt ? kCmdMoveDown : 0;
                break;
            default:
                break;
        }
        if (command != 0) {
            // Ends quietly here, where addNew would beep.
            if (command == kCmdCopy && !(selectedItem() && canCopyItem())) return true;
            OnCommand(command);
            return true;
        }
    }
    return CAppDialog::eventFilter(watched, event);
}

// When the dialog itself receives the focus, it passes it on to the hotkey box.
void CHotkeyTableDlg::focusInEvent(QFocusEvent* event) {
    CAppDialog::focusInEvent(event);
    if (hotkeyBox_) hotkeyBox_->setFocus(Qt::OtherFocusReason);
}

// Accepting the event keeps it from going on to the parent widget.
void CHotkeyTableDlg::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void CHotkeyTableDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    layoutControls();
}

// Places controls from their first geometry, not their current one, so repeated resizes do not add
// up. If the window is 50 wider and 60 higher than the minimum, the list grows by 50 and 60, and
// OK and Cancel move by the same amounts. The icon and tool bar at the top stay put.
void CHotkeyTableDlg::layoutControls() {
    if (!list_ || minimumSize_.isEmpty()) return;
    // The controls keep their distances to the edges as the window grows;
    // the list takes the growth and its first column the width left over.
    const int dx = width() - minimumSize_.width();
    const int dy = height() - minimumSize_.height();
    if (dx < 0 || dy < 0) return;
    struct Anchor {
        QWidget* widget;
        QRect base;
    };
    static const char* const kBase = "rivnoBaseGeometry";
    auto base = [&](QWidget* w) {
        if (!w) return QRect();
        QVariant v = w->property(kBase);
        // The first call records the geometry on the widget, so nothing may move the control
        // before then.
        if (!v.isValid()) {
            w->setProperty(kBase, w->geometry());
            return w->geometry();
        }
        return v.toRect();
    };
    if (QRect r = base(list_); r.isValid()) list_->setGeometry(r.adjusted(0, 0, dx, dy));
    for (int32_t id : {kIdInfoIcon, kIdInfoText, kIdHotkeyLabel, kIdAssign})
        if (QWidget* w = GetDlgItem(id)) w->move(base(w).topLeft() + QPoint(0, dy));
    if (hotkeyBox_) hotkeyBox_->move(base(hotkeyBox_).topLeft() + QPoint(0, dy));
    // The loop above recorded this base before moving the label, so the width is still the
    // original one plus the growth.
    if (QWidget* w = GetDlgItem(kIdInfoText)) w->resize(base(w).width() + dx, base(w).height());
    for (int32_t id : {uiLib::kIdOk, uiLib::kIdCancel})
        if (QWidget* w = GetDlgItem(id)) w->move(base(w).topLeft() + QPoint(dx, dy));
}
