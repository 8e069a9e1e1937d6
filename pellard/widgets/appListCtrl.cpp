/*
 * Turns mouse, key, focus and drag events on a row list into calls to its owner, and changes the
 * model only after the owner agrees. An in-place edit starts in editSubItem, sends its key and
 * focus events through eventFilter, and ends in finishEditor, which asks endEdit and then closes
 * the editor with cancelEdit. The ending_ flag is shared by these steps and stops an edit from
 * being finished twice. Row arithmetic for scrolling and hit tests rests on rows of one height and
 * a scroll bar that counts rows. The tuning values are shared by all lists, while the one-click
 * flag is copied into each list by create.
 */
#include "pellard/widgets/appListCtrl.h"

#include "pellard/widgets/contextMenus.h"
#include "uiLib/debugSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <limits>

// The list ignores the answers to activation and middle clicks. False from onListKeyDown lets the
// key go on to the view.
bool CAppListCtrlParent::onListItemActivate(CAppListCtrl*, int, int) { return false; }
bool CAppListCtrlParent::onListItemMiddleClick(CAppListCtrl*, int, int, uint32_t) { return false; }
bool CAppListCtrlParent::onListItemMiddleDblClk(CAppListCtrl*, int, int, uint32_t) { return false; }
bool CAppListCtrlParent::onListKeyDown(CAppListCtrl*, int, int, uint32_t) { return false; }
void CAppListCtrlParent::onListEditChange(CAppListCtrl*, int, int, const std::string&) {}
bool CAppListCtrlParent::onListEndEdit(CAppListCtrl*, int, int, const std::string*) { return true; }

namespace {
// Class-wide, rewritten by every list that is created.
int gAutoScrollSpeed = 250;
// Milliseconds between scroll steps while Ctrl is held.
int gFastAutoScrollSpeed = 50;
// Height of each scroll zone as a percentage of the rows on a page; shouldAutoScroll rounds it to
// whole rows.
int gBorderPercent = 10;
std::atomic<bool> gOneClickMode{false};
}  // namespace

void CAppListCtrl::setOneClickMode(bool on) { gOneClickMode = on; }
bool CAppListCtrl::oneClickMode() { return gOneClickMode; }

// A null owner is replaced by the built-in default one, so owner_ is never null and is called
// without a test.
CAppListCtrl::CAppListCtrl(CAppListCtrlParent* owner, int fillColumn, QWidget* parent)
    : QTreeView(parent), owner_(owner ? owner : &defaultOwner_), fillColumn_(fillColumn) {
    setModel(&model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // rowHeight measures row 0 and lets it stand for every row, which holds only with uniform
    // heights.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With per-item scrolling a scroll bar value is a row number. keyPressEvent and
    // shouldAutoScroll set the bar on that basis.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The last column stretches only when no fill column is given; otherwise it would compete with
    // fitFillColumn for the width.
    header()->setStretchLastSection(fillColumn < 0);
    clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    create();
}

CAppListCtrl::~CAppListCtrl() {
    // An open editor is deleted here, while the list's members still exist. Left to the base
    // destructors, it would go after them. Setting ending_ keeps a focus loss during deletion from
    // committing the edit.
    if (editor_) {
        ending_ = true;
        delete editor_.data();
    }
}

void CAppListCtrl::create() {
    gAutoScrollSpeed = uiLib::getDebugInt("AppListCtrlAutoScrollSpeed", 250);
    gFastAutoScrollSpeed = uiLib::getDebugInt("AppListCtrlFastAutoScrollSpeed", 50);
    gBorderPercent = uiLib::getDebugInt("AutoScrollBorderSizePercentage", 10);
    oneClick_ = oneClickMode();
    setMouseTracking(oneClick_);
}

// Returns 0 only for an empty list and at least 1 otherwise, so callers test for 0 before dividing
// by it.
int CAppListCtrl::rowHeight() const {
    if (model_.count() == 0) return 0;
    return std::max(1, sizeHintForRow(0) > 0 ? visualRect(model_.index(0, 0)).height() : 0);
}

int CAppListCtrl::topIndex() const {
    QModelIndex top = indexAt(QPoint(1, 1));
    return top.isValid() ? top.row() : 0;
}

int CAppListCtrl::rowsPerPage() const {
    int h = rowHeight();
    return h > 0 ? viewport()->height() / h : 0;
}

void CAppListCtrl::scrollToTop(int row) {
    if (model_.count() == 0) return;
    row = std::clamp(row, 0, model_.count() - 1);
    scrollTo(model_.index(row, 0), QAbstractItemView::PositionAtTop);
}

// Replaces the whole selection with one row. A row out of range, such as the -1 of a click on
// empty space, leaves nothing selected and no current item.
void CAppListCtrl::selectItem(int row, bool ensureVisible) {
    clearSelection();
    if (row < 0 || row >= model_.count()) {
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
        return;
    }
    QModelIndex index = model_.index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (ensureVisible) scrollTo(index);
}

int CAppListCtrl::firstSelected() const {
    int first = -1;
    // selectedRows promises no order, so the smallest row number is searched for; -1 means no
    // selection.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (first < 0 || index.row() < first) first = index.row();
    return first;
}

// Gives the fill column what the others leave: in a 400 pixel viewport with other columns of 120
// and 80 it gets 200. When the others already need more than the viewport, it shrinks to 0.
void CAppListCtrl::fitFillColumn() {
    if (fillColumn_ < 0 || fillColumn_ >= model_.columnCount()) return;
    int width = viewport()->width();
    for (int c = 0; c < model_.columnCount(); ++c)
        if (c != fillColumn_) width -= columnWidth(c);
    setColumnWidth(fillColumn_, std::max(0, width));
}

void CAppListCtrl::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    fitFillColumn();
}

bool CAppListCtrl::event(QEvent* event) {
    // The owner sees a key before the view does, and its true answer consumes it. While a popup is
    // open, keys skip the owner.
    if (event->type() == QEvent::KeyPress && !QApplication::activePopupWidget()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (owner_->onListKeyDown(this, firstSelected(), key->key(), modifierBits(key->modifiers()))) {
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void CAppListCtrl::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Up and Ctrl+Down scroll without touching the selection, by 1 row or by 10 with Shift.
    // The target is clamped: from top row 4, Ctrl+Shift+Up gives -6 and so row 0.
    if ((event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        int step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
        int last = model_.count() - 1;
        if (last >= 0) {
            int top = std::clamp(topIndex() + (event->key() == Qt::Key_Up ? -step : step), 0, last);
            verticalScrollBar()->setValue(top);
        }
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CAppListCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        QModelIndex index = indexAt(event->position().toPoint());
        // The selection is settled before the owner is told, so the owner finds the clicked row
        // selected alone. Empty space clears the selection and is reported as -1, -1.
        selectItem(index.isValid() ? index.row() : -1, false);
        owner_->onListItemMiddleClick(this, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1,
                                      modifierBits(event->modifiers()));
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void CAppListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && oneClick_) {
        QModelIndex index = indexAt(event->position().toPoint());
        // Unlike a double click, a single click on empty space is not reported.
        if (index.isValid()) owner_->onListItemActivate(this, index.row(), index.column());
    }
}

void CAppListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        QModelIndex index = indexAt(event->position().toPoint());
        selectItem(index.isValid() ? index.row() : -1, false);
        owner_->onListItemMiddleDblClk(this, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1,
                                       modifierBits(event->modifiers()));
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) return QTreeView::mouseDoubleClickEvent(event);
    event->accept();
    if (oneClick_) return;  // the click already activated
    QModelIndex index = indexAt(event->position().toPoint());
    owner_->onListItemActivate(this, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
}

// In-place editing.

namespace {
constexpr int kEditRoom = 32767;
// Room for the existing text plus 32,767 more characters: a text of 40,000 gives 72,767. The sum
// is capped because setMaxLength takes an int.
int editorRoom(const QString& text) {
    return static_cast<int>(std::min<qsizetype>(std::numeric_limits<int>::max(), text.size() + kEditRoom));
}
}  // namespace

QWidget* CAppListCtrl::editSubItem(int item, int subItem, bool useEditBox) {
    if (item < 0 || item >= model_.count() || subItem < 0 || subItem >= model_.columnCount()) {
        QApplication::beep();
        return nullptr;
    }
    // Drops an editor that is still open without asking the owner. It also resets editItem_ and
    // editSubItem_, so it has to run before they are set below.
    cancelEdit();
    QModelIndex index = model_.index(item, subItem);
    // Scroll first: the cell rectangle is in viewport coordinates and would be out of date if the
    // view moved afterwards.
    scrollTo(index);
    QRect cell = visualRect(index);
    QString text = model_.text(item, subItem);
    editItem_ = item;
    editSubItem_ = subItem;
    if (useEditBox) {
        auto* edit = new QLineEdit(viewport());
        edit->setGeometry(cell);
        edit->setFont(font());
        // A line edit cuts at 32,767 characters; a long cell comes back
        // whole, changed or not, with the usual room for typing.
        edit->setMaxLength(editorRoom(text));
        edit->setText(text);
        edit->selectAll();
        // textEdited reports only the user's typing, not setText.
        connect(edit, &QLineEdit::textEdited, this,
                [this](const QString& t) { onEditChange(editItem_, editSubItem_, t.toStdString()); });
        edit->installEventFilter(this);
        editor_ = edit;
    } else {
        auto* combo = new QComboBox(viewport());
        combo->setEditable(true);
        combo->setFont(font());
        QSize size = combo->sizeHint();
        size.setWidth(cell.width());
        combo->resize(size);
        // Centres the combo on the cell, since it keeps its own preferred height: 24 pixels over
        // an 18 pixel cell starts 3 pixels above it.
        combo->move(cell.left() + (cell.width() - size.width()) / 2, cell.top() + (cell.height() - size.height()) / 2);
        combo->lineEdit()->setMaxLength(editorRoom(text));
        combo->setEditText(text);
        combo->lineEdit()->selectAll();
        // Connected after setEditText, so filling in the cell's text is not reported as a change.
        connect(combo, &QComboBox::editTextChanged, this, [this](const QString& t) {
            if (!ending_) onEditChange(editItem_, editSubItem_, t.toStdString());
        });
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this, combo](int i) {
            onEditChange(editItem_, editSubItem_, i >= 0 ? combo->itemText(i).toStdString() : std::string());
        });
        combo->installEventFilter(this);
        // The inner line edit is an object of its own, and a filter on the combo does not see
        // events delivered to it.
        combo->lineEdit()->installEventFilter(this);
        editor_ = combo;
    }
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
    return editor_;
}

// item is written even when nothing is being edited; after cancelEdit it receives -1.
bool CAppListCtrl::isEditing(int* item) const {
    if (item) *item = editItem_;
    return editor_ && !editor_->isHidden();
}

void CAppListCtrl::cancelEdit() {
    if (editor_) {
        ending_ = true;
        QWidget* e = editor_;
        // Cleared before hide, because hiding can send a focus loss into eventFilter, which then
        // finds no editor and leaves the event alone.
        editor_ = nullptr;
        e->hide();
        // Deletion is deferred because this can run inside the editor's own event, which must
        // still return through the widget.
        e->deleteLater();
        ending_ = false;
    }
    editItem_ = -1;
    editSubItem_ = -1;
}

std::string CAppListCtrl::editorText() const {
    if (auto* edit = qobject_cast<QLineEdit*>(editor_.data())) return edit->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(editor_.data())) return combo->currentText().toStdString();
    return {};
}

void CAppListCtrl::finishEditor(const std::string* text) {
    if (!editor_ || ending_) return;
    // The owner may show a message while deciding, which takes the focus from the editor. The flag
    // keeps that focus loss from ending the same edit again.
    ending_ = true;
    bool accepted = endEdit(editItem_, editSubItem_, text);
    ending_ = false;
    // A refusal leaves the editor open with its text for the user to correct.
    if (!accepted) return;
    bool hadFocus = editor_->isAncestorOf(QApplication::focusWidget()) || editor_->hasFocus();
    cancelEdit();
    // Focus goes to the list only if the editor still had it; when the user has moved to another
    // control, it stays there.
    if (hadFocus) setFocus(Qt::OtherFocusReason);
}

bool CAppListCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (!editor_ || (watched != editor_ && !editor_->isAncestorOf(qobject_cast<QWidget*>(watched))))
        return QTreeView::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            std::string text = editorText();
            finishEditor(&text);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            finishEditor(nullptr);
            return true;
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        // Enter and Escape belong to the editor, not to the dialog's buttons.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        auto* focus = static_cast<QFocusEvent*>(event);
        QWidget* next = QApplication::focusWidget();
        bool stillInside = next && (next == editor_ || editor_->isAncestorOf(next));
        // Losing the focus commits the text as Enter does. Exceptions are an edit already ending,
        // a popup such as the combo's drop-down list, and a move between the editor's own parts.
        if (!ending_ && focus->reason() != Qt::PopupFocusReason && !stillInside) {
            std::string text = editorText();
            finishEditor(&text);
        }
    }
    return QTreeView::eventFilter(watched, event);
}

void CAppListCtrl::onEditChange(int item, int subItem, const std::string& text) {
    owner_->onListEditChange(this, item, subItem, text);
}

bool CAppListCtrl::endEdit(int item, int subItem, const std::string* text) {
    // The owner decides before the model changes. A null text, from Escape, is also put to the
    // owner but never written to the cell.
    if (!owner_->onListEndEdit(this, item, subItem, text)) return false;
    if (text) model_.setText(item, subItem, QString::fromStdString(*text));
    if (item >= 0 && item < model_.count())
        selectionModel()->setCurrentIndex(model_.index(item, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

// Context menu.

void CAppListCtrl::setContextMenu(int32_t menuId, int32_t defaultItemId) {
    menuId_ = menuId;
    menuDefault_ = defaultItemId;
}

QPoint CAppListCtrl::contextMenuPoint(int x, int y) {
    // For the keyboard the point is 20 pixels in and halfway down the first selected row: a row at
    // top 36 with height 18 gives y 45. Without a selection it is a fixed point near the corner.
    if (x == -1 && y == -1) {
        int row = firstSelected();
        if (row < 0) return {10, 10};
        QRect r = visualRect(model_.index(row, 0));
        return {r.left() + 20, r.top() + r.height() / 2};
    }
    QModelIndex index = indexAt(QPoint(x, y));
    selectItem(index.isValid() ? index.row() : -1, false);
    return {x, y};
}

void CAppListCtrl::showContextMenuAt(int x, int y) {
    if (menuId_ < 1) return;
    // This also moves the selection to the clicked row, so it must come before the menu: the
    // chosen command then finds that row selected.
    QPoint at = contextMenuPoint(x, y);
    bool withDefault = !uiLib::getDebugBool("DisableAppListCtrlContextMenuDefaultItem", false);
    uint32_t chosen = showResourceContextMenu(menuId_, menuDefault_, withDefault, viewport()->mapToGlobal(at), this);
    if (chosen) emit commandChosen(chosen);
}

void CAppListCtrl::contextMenuEvent(QContextMenuEvent* event) {
    if (menuId_ < 1) return event->ignore();
    event->accept();
    if (event->reason() == QContextMenuEvent::Keyboard)
        showContextMenuAt(-1, -1);
    else
        showContextMenuAt(event->pos().x(), event->pos().y());
}

// Drag and drop.

void CAppListCtrl::setDropHighlight(int item) {
    // The highlighted row is deselected while it is the target, and its former state is put back
    // when the target moves or becomes -1. Restoring before reading the new row's state keeps a
    // repeated call for the same row from recording the temporary deselection.
    int old = model_.dropHighlightRow();
    if (old >= 0) {
        selectionModel()->select(model_.index(old, 0),
                                 (dropWasSelected_ ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                     QItemSelectionModel::Rows);
        model_.setDropHighlightRow(-1);
    }
    if (item < 0 || item >= model_.count()) return;
    dropWasSelected_ = selectionModel()->isRowSelected(item, {});
    selectionModel()->select(model_.index(item, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    model_.setDropHighlightRow(item);
}

bool CAppListCtrl::shouldAutoScroll(Qt::KeyboardModifiers keys, int y) {
    int64_t interval = (keys & Qt::ControlModifier) ? gFastAutoScrollSpeed : gAutoScrollSpeed;
    int64_t now = clock_();
    // Only a step that really scrolled restarts the interval, so a drag entering a zone after a
    // pause scrolls at once.
    if (now - lastAutoScroll_ < interval) return false;
    if (model_.count() == 0) return false;
    int h = rowHeight();
    // At least one row high: with 20 rows a page, 10 percent and 18 pixel rows the zone is 2 rows
    // or 36 pixels; with 9 rows the division gives 0 and one row is used.
    int zone = std::max(1, rowsPerPage() * gBorderPercent / 100) * h;
    int client = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    int top = topIndex();
    bool scrolled = false;
    if (y < zone && top > 0) {
        bar->setValue(bar->value() - 1);
        // The bottom zone counts only when the rows from the top one down fill the viewport and
        // the bar can still move.
        scrolled = true;
    } else if (y > client - zone && (model_.count() - top) * h >= client && bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + 1);
        scrolled = true;
    }
    if (scrolled) lastAutoScroll_ = now;
    return scrolled;
}

int listItemFromY(CAppListCtrl* list, int y) {
    int count = list->rows().count();
    int h = list->rowHeight();
    if (count == 0 || h <= 0 || y < 0) return -1;
    // With top row 5 and 20 pixel rows, y 47 is two rows down and gives row 7. A y below the last
    // row gives -1.
    int item = list->topIndex() + y / h;
    return item < count ? item : -1;
}

void deleteListItemAndSelectNext(int item, CAppListCtrl* list) {
    if (item < 0) return;
    list->rows().removeRowAt(item);
    int count = list->rows().count();
    if (count == 0) return;
    // After the removal the next row has taken the same number. Deleting row 4 of 5 leaves 4 rows,
    // so the new last row, 3, is selected.
    list->selectItem(std::min(item, count - 1), true);
}

void setListFont(CAppListCtrl* list, const std::string& face, int points, const QColor& text,
                 const QColor& background) {
    QFont font(QString::fromStdString(face));
    font.setPointSize(points);
    list->setFont(font);
    QPalette p = list->palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, background);
    // Both base colours are set so that alternating rows, if switched on, share the one
    // background.
    p.setColor(QPalette::AlternateBase, background);
    list->setPalette(p);
    list->viewport()->update();
}
