/*
 * Shows named values in a tree and edits one at a time through a widget laid over the value cell.
 * editProperty asks the property for its editor, and commitInPlaceEdit hands that editor back to
 * the property, which converts the content and redraws its cell. Return or a loss of focus
 * commits, while Escape closes the editor and keeps the old value. Properties in the tree belong
 * to the tree widget, detached ones to the detached_ set, and each move between the two must
 * update that set.
 */
#include "pellard/widgets/appPropList.h"

#include "pellard/widgets/controlHelpers.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

namespace {
bool sameName(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

// Properties.

CAppProp::CAppProp(const std::string& name, const QVariant& value, const std::string& description)
    : name_(name), value_(value), description_(description) {
    setText(0, QString::fromStdString(name));
    setToolTip(0, plainToolTip(QString::fromStdString(description)));
    // Virtual calls in a constructor stop at this class, so a derived class with its own
    // formatProperty has to call refresh again in its own constructor.
    refresh();
}

void CAppProp::setValue(const QVariant& value) {
    value_ = value;
    refresh();
}

void CAppProp::setEnabled(bool enabled) {
    enabled_ = enabled;
    setDisabled(!enabled);
}

void CAppProp::refresh() { setText(1, formatProperty()); }

QString CAppProp::formatProperty() const {
    if (value_.typeId() == QMetaType::Bool) return value_.toBool() ? CAppPropList::yesText() : CAppPropList::noText();
    return value_.toString();
}

QWidget* CAppProp::createInPlaceEdit(QWidget* parent, bool& defaultFormat) {
    defaultFormat = true;
    if (value_.typeId() == QMetaType::Bool) {
        auto* combo = new QComboBox(parent);
        // The order matters: onUpdateValue reads index 0 as true.
        combo->addItems({CAppPropList::yesText(), CAppPropList::noText()});
        combo->setCurrentIndex(value_.toBool() ? 0 : 1);
        defaultFormat = false;
        return combo;
    }
    auto* edit = new QLineEdit(parent);
    // A property that may not be edited still gets a box, read-only, so its text can be selected
    // and copied.
    edit->setReadOnly(!(enabled_ && allowEdit_));
    return edit;
}

void CAppProp::onUpdateValue(QWidget* editor) {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        setValue(combo->currentIndex() == 0);
        return;
    }
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit || edit->isReadOnly()) return;
    QVariant value(edit->text());
    // Numbers stay numbers when the text reads as one.
    if (value_.typeId() == QMetaType::Int || value_.typeId() == QMetaType::LongLong) {
        bool ok = false;
        // For a number, " 42 " becomes 42, while "12a" or an empty text fails to parse and changes
        // nothing.
        qlonglong n = edit->text().trimmed().toLongLong(&ok);
        if (!ok) return;  // the old value stays
        value = value_.typeId() == QMetaType::Int ? QVariant(static_cast<int>(n)) : QVariant(n);
    }
    setValue(value);
}

CPasswordAppProp::CPasswordAppProp(const std::string& name, const QVariant& value, const std::string& description)
    : CAppProp(name, value, description), showPlain_(uiLib::getDebugBool("DisablePasswordAppProp", false)) {
    // Replaces the plain text that the base constructor put in the cell, since only now does the
    // call reach the override below.
    refresh();
}

QString CPasswordAppProp::formatProperty() const {
    if (showPlain_) return CAppProp::formatProperty();
    // One asterisk for each UTF-16 unit, so "abc" shows as "***".
    return QString(getValue().toString().size(), QLatin1Char('*'));
}

QWidget* CPasswordAppProp::createInPlaceEdit(QWidget* parent, bool& defaultFormat) {
    if (showPlain_) return CAppProp::createInPlaceEdit(parent, defaultFormat);
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setReadOnly(!(isEnabled() && allowEdit()));
    // The grid fills the box with the real value, not the asterisks, so a commit without typing
    // keeps the password.
    defaultFormat = true;
    return edit;
}

// The grid.

QString CAppPropList::yesText() { return QString::fromStdString(uiLib::internal::istring(21046)); }
QString CAppPropList::noText() { return QString::fromStdString(uiLib::internal::istring(21047)); }

CAppPropList::CAppPropList(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderLabels({QString(), QString()});
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The tree's own item editing stays off; editors come from editProperty alone.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    setIndentation(12);
    setColumnWidth(0, 140);
}

CAppPropList::~CAppPropList() {
    // Closes without committing, so a pending edit is dropped.
    closeEditor();
    // Detached items are no longer in the tree, whose destructor therefore does not delete them.
    for (CAppProp* p : detached_) delete p;
}

void CAppPropList::addProperty(CAppProp* property) {
    if (property) addTopLevelItem(property);
}

CAppProp* CAppPropList::topProperty(int index) const { return dynamic_cast<CAppProp*>(topLevelItem(index)); }

CAppProp* CAppPropList::findPropertyByName(const std::string& name) const {
    // Searches the top level only, not children or detached properties; the first of several equal
    // names wins.
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (CAppProp* p = topProperty(i); p && sameName(p->name(), name)) return p;
    return nullptr;
}

// Takes the property out without deleting it, so the caller owns it afterwards. False for null or
// for a property that is not in this grid.
bool CAppPropList::removeProperty(CAppProp* property) {
    if (!property) return false;
    // Read before the removal, because the tree may move the current item to a neighbour as the
    // item goes.
    bool wasSelected = currentItem() == property || property->isSelected();
    if (edited_ == property) closeEditor();
    bool removed = false;
    int top = indexOfTopLevelItem(property);
    if (top >= 0) {
        takeTopLevelItem(top);
        removed = true;
    } else if (QTreeWidgetItem* parent = property->parent()) {
        // Only properties that sit somewhere under the grid's own top level.
        QTreeWidgetItem* root = parent;
        while (root->parent()) root = root->parent();
        if (indexOfTopLevelItem(root) >= 0) {
            parent->removeChild(property);
            removed = true;
        }
    }
    if (removed && wasSelected) {
        setCurrentItem(nullptr);
        clearSelection();
    }
    return removed;
}

void CAppPropList::detachProperty(CAppProp* property) {
    // Adopted only if it really was in the grid; anything else stays with its owner.
    if (removeProperty(property)) detached_.insert(property);
}

void CAppPropList::insertProperty(CAppProp* property, int position) {
    if (!property) return;
    // Without this the destructor would delete the property a second time, after it went back to
    // the tree.
    detached_.erase(property);
    // With three properties, positions 0 to 2 insert before the one there, and -1 or 3 appends. A
    // former child comes back at the top level.
    if (position < 0 || position >= topLevelItemCount())
        addTopLevelItem(property);
    else
        insertTopLevelItem(position, property);
}

// Looks among the detached properties only, the counterpart of findPropertyByName.
CAppProp* CAppPropList::getProperty(const std::string& name) const {
    for (CAppProp* p : detached_)
        if (sameName(p->name(), name)) return p;
    return nullptr;
}

bool CAppPropList::editProperty(CAppProp* property) {
    if (!property) property = dynamic_cast<CAppProp*>(currentItem());
    if (!property || !property->isEnabled()) return false;
    // An editor still open on another property is saved first, so there is never more than one.
    commitInPlaceEdit();
    setCurrentItem(property);
    bool defaultFormat = false;
    QWidget* editor = property->createInPlaceEdit(viewport(), defaultFormat);
    if (!editor) return false;
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && defaultFormat) {
        edit->setText(property->getValue().toString());
        edit->selectAll();
    }
    // visualRect gives viewport coordinates, which fit because the editor was created as a child
    // of the viewport.
    editor->setGeometry(visualRect(indexFromItem(property, 1)));
    editor->installEventFilter(this);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    // Set last, so the focus changes caused by the set-up above do not commit or close the new
    // editor.
    editor_ = editor;
    edited_ = property;
    return true;
}

void CAppPropList::commitInPlaceEdit() {
    if (!editor_ || !edited_) return;
    edited_->onUpdateValue(editor_);
    closeEditor();
}

void CAppPropList::closeEditor() {
    if (editor_) {
        QWidget* e = editor_;
        // Cleared before hiding: hiding a focused widget moves the focus, and the focus handlers
        // would otherwise commit the editor being closed.
        editor_ = nullptr;
        e->removeEventFilter(this);
        e->hide();
        // Deferred, because the call can come from eventFilter while the editor's own event is
        // still being handled.
        e->deleteLater();
    }
    edited_ = nullptr;
}

bool CAppPropList::eventFilter(QObject* watched, QEvent* event) {
    if (editor_ && watched == editor_) {
        if (event->type() == QEvent::FocusOut) {
            // Clicking from the value into another control commits first.
            QWidget* next = QApplication::focusWidget();
            // A popup, such as the combo box's list, takes the focus only for a while and must not
            // end the edit; nor does a move to the grid or into a child of the editor.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason && next != this &&
                !editor_->isAncestorOf(next))
                commitInPlaceEdit();
        } else if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                commitInPlaceEdit();
                setFocus();
                // Consumed, so the key does not also trigger a surrounding dialog's default
                // button.
                return true;
            }
            if (key == Qt::Key_Escape) {
                closeEditor();
                setFocus();
                return true;
            }
        }
    }
    return QTreeWidget::eventFilter(watched, event);
}

void CAppPropList::focusOutEvent(QFocusEvent* event) {
    QWidget* next = QApplication::focusWidget();
    // Focus passing from the grid into its own editor is part of editing, so only a move elsewhere
    // commits.
    if (!editor_ || !editor_->isAncestorOf(next)) {
        if (!(editor_ && next == editor_)) commitInPlaceEdit();
    }
    QTreeWidget::focusOutEvent(event);
}

void CAppPropList::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    editProperty(dynamic_cast<CAppProp*>(currentItem()));
}

void CAppPropList::keyPressEvent(QKeyEvent* event) {
    // F2 is swallowed only if an editor opened; otherwise the tree handles it.
    if (event->key() == Qt::Key_F2 && currentItem() && editProperty(dynamic_cast<CAppProp*>(currentItem())))
        return event->accept();
    QTreeWidget::keyPressEvent(event);
}
