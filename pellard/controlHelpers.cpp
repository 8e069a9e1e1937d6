/*
 * Works on plain Qt widgets through numeric ids, which live on the widget itself and not in a
 * table of their own. An id has to be set before a lookup by id can find the control, and the
 * group, dialog text and dump routines build on that lookup or on reading the id back. Text goes
 * through one pair of type-by-type dispatchers, so callers need not know the widget class. Most
 * routines take a null widget as nothing to do, but the combo box item routines and the id setter
 * need a real one. Shared state is limited to the switches and one lock, both made on first use.
 */
#include "pellard/controlHelpers.h"

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "uiLib/debugSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QThread>
#include "uiLib/resourceTable.h"

#include <ostream>

#include "uiLib/windowRules.h"

namespace {
const char* const kIdProperty = "ctrlId";
}

QIcon helpButtonIcon() {
    QPixmap image;
    if (const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(635, false))
        image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
    // Null both when the table has no such bitmap and when its bytes cannot be decoded, so either
    // case ends in the drawn mark.
    if (image.isNull()) {
        image = QPixmap(16, 16);
        // A new pixmap starts with undefined pixels; without the fill the area outside the circle
        // would show them.
        image.fill(Qt::transparent);
        // Lives only inside this block, so painting has ended before the pixmap goes into the
        // icon.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x1F, 0x5F, 0xAF), 1.5));
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        QFont font = QApplication::font();
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
    }
    return QIcon(image);
}

int32_t controlId(const QObject* control) {
    if (!control) return -1;
    QVariant id = control->property(kIdProperty);
    return id.isValid() ? id.toInt() : -1;
}

// Writes the id twice because two lookups depend on it: getDlgItem searches by object name,
// controlId reads the property. Id 1001 gives the name "1001" and the property 1001. Renaming the
// widget later breaks the first lookup and leaves the second working.
void setControlId(QWidget* control, int32_t id) {
    control->setObjectName(QString::number(id));
    control->setProperty(kIdProperty, id);
}

// Controls nested inside another child widget are not found; they need their own parent as the
// host.
QWidget* getDlgItem(const QWidget* host, int32_t id) {
    if (!host) return nullptr;
    return host->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

bool isWindowMinimized(const QWidget* window) { return window && window->isMinimized(); }

void positionWindowOverParent(QWidget* window) {
    if (controlHelperSwitches().noDialogPlacement || !window) return;
    QWidget* parent = window->parentWidget();
    if (!parent) return;
    QScreen* screen = parent->screen();
    if (!screen) return;
    QRect p = parent->frameGeometry();
    QRect a = screen->availableGeometry();
    // The right and bottom edges are passed as one past the last pixel. QRect::right() would be
    // one less: left 100 and width 400 give 500 here, but right() gives 499.
    uiLib::Point at =
        uiLib::positionOverParent({p.left(), p.top(), p.left() + p.width(), p.top() + p.height()}, window->width(),
                                  window->height(), {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()});
    window->move(at.x, at.y);
}

void showAndEnableWindow(bool show, QWidget* window) {
    if (!window) return;
    window->setVisible(show);
    window->setEnabled(show);
}

void hideAndDisableWindow(QWidget* window, bool hide) { showAndEnableWindow(!hide, window); }

// Membership is decided by geometry, not by parentage, so the controls may be siblings of the
// group. The list of children is taken before the first call, so the routine must not delete
// widgets that are still to come.
void forEachControlInGroup(QWidget* dialog, int32_t groupId, bool includeGroup,
                           const std::function<void(QWidget*, intptr_t)>& routine, intptr_t user,
                           const int32_t* excludedIds) {
    QWidget* group = getDlgItem(dialog, groupId);
    if (!group) return;
    // Children are searched at every depth and each position is relative to its own parent, so
    // both rectangles are mapped to the dialog before they are compared.
    const QRect area(group->mapTo(dialog, QPoint(0, 0)), group->size());
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        int32_t id = controlId(child);
        bool excluded = false;
        // With {5, 9, 0} the ids 5 and 9 are skipped. A control without an id reads as -1, which
        // ends the list, so it cannot be excluded this way.
        for (const int32_t* e = excludedIds; e && *e > 0; ++e)
            if (*e == id) excluded = true;
        if (excluded || (child == group && !includeGroup)) continue;
        const QRect r(child->mapTo(dialog, QPoint(0, 0)), child->size());
        // The intersection equals the child only when nothing sticks out. In a group 100 wide, a
        // child at 90 with width 20 is cut to 10 and skipped.
        if (area.intersected(r) == r) routine(child, user);
    }
}

void enableControlsInGroup(QWidget* dialog, int32_t groupId, bool includeGroup, bool enable,
                           const int32_t* excludedIds) {
    forEachControlInGroup(
        dialog, groupId, includeGroup, [enable](QWidget* w, intptr_t) { w->setEnabled(enable); }, 0, excludedIds);
}

namespace {

// Needs a non-null widget; the callers check. Kinds not listed fall through to the window title.
QString textOf(const QWidget* window) {
    if (auto* w = qobject_cast<const QLineEdit*>(window)) return w->text();
    if (auto* w = qobject_cast<const QPlainTextEdit*>(window)) return w->toPlainText();
    if (auto* w = qobject_cast<const QTextEdit*>(window)) return w->toPlainText();
    if (auto* w = qobject_cast<const QAbstractButton*>(window)) return w->text();
    if (auto* w = qobject_cast<const QLabel*>(window)) return w->text();
    if (auto* w = qobject_cast<const QComboBox*>(window)) return w->currentText();
    if (auto* w = qobject_cast<const QGroupBox*>(window)) return w->title();
    return window->windowTitle();
}

}  // namespace

std::string getWindowText(const QWidget* window, bool trim) {
    if (!window) return {};
    std::string text = textOf(window).toStdString();
    if (trim) misc::trim(text);
    return text;
}

std::wstring getWindowTextWide(const QWidget* window) {
    return window ? textOf(window).toStdWString() : std::wstring();
}

// Tests the same kinds in the same order as textOf, so that text is written where it is later
// read. A kind added to one belongs in the other.
void setWindowText(QWidget* window, const std::string& utf8) {
    if (!window) return;
    QString text = QString::fromStdString(utf8);
    if (auto* w = qobject_cast<QLineEdit*>(window)) return w->setText(text);
    if (auto* w = qobject_cast<QPlainTextEdit*>(window)) return w->setPlainText(text);
    if (auto* w = qobject_cast<QTextEdit*>(window)) return w->setPlainText(text);
    if (auto* w = qobject_cast<QAbstractButton*>(window)) return w->setText(text);
    if (auto* w = qobject_cast<QLabel*>(window)) return w->setText(text);
    if (auto* w = qobject_cast<QComboBox*>(window)) {
        if (w->isEditable()) return w->setEditText(text);
        // A fixed list can only show its own items; for text that is not among them findText gives
        // -1, which clears the selection.
        return w->setCurrentIndex(w->findText(text));
    }
    if (auto* w = qobject_cast<QGroupBox*>(window)) return w->setTitle(text);
    window->setWindowTitle(text);
}

std::string getDlgItemText(const QWidget* dialog, int32_t id, bool trim) {
    return getWindowText(getDlgItem(dialog, id), trim);
}

// Measures against the width at the time of the call, so a later resize does not shorten or
// restore the text. The control then holds the shortened text, and getWindowText returns that.
void setWindowTextWithEllipsis(QWidget* control, const QFont* font, const std::string& text) {
    if (!control) return;
    QFontMetrics metrics(font ? *font : control->font());
    setWindowText(control,
                  metrics.elidedText(QString::fromStdString(text), Qt::ElideRight, control->contentsRect().width())
                      .toStdString());
}

int addComboBoxItem(const std::string& text, QComboBox* combo, intptr_t data) {
    combo->addItem(QString::fromStdString(text), QVariant::fromValue<qlonglong>(data));
    return combo->count() - 1;
}

int findComboBoxItemByData(QComboBox* combo, intptr_t data) {
    return combo->findData(QVariant::fromValue<qlonglong>(data));
}

// Returns -1 and leaves nothing selected when no item has the data.
int selectComboBoxItemByData(intptr_t data, QComboBox* combo) {
    int index = findComboBoxItemByData(combo, data);
    combo->setCurrentIndex(index);
    return index;
}

void setComboBoxMaxTextLengths(QWidget* window) {
    if (!window) return;
    const int32_t defaultLength = uiLib::getDebugInt("DefaultComboBoxMaxTextLen", 30);
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        // Only editable combo boxes have a line edit to limit.
        if (!combo->lineEdit()) continue;
        int32_t id = controlId(combo);
        int32_t length = uiLib::getDebugInt("ComboBoxMaxTextLen_" + std::to_string(id), defaultLength);
        // Zero or a negative setting leaves the limit alone. Text already longer than a new limit
        // is cut by Qt.
        if (length > 0) combo->lineEdit()->setMaxLength(length);
    }
}

bool handleEditCtrlKeys(QObject* focus, const QKeyEvent* key) {
    if (!key || key->type() != QEvent::KeyPress || !(key->modifiers() & Qt::ControlModifier)) return false;
    const bool back = key->key() == Qt::Key_Backspace, del = key->key() == Qt::Key_Delete;
    if (!back && !del) return false;
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        if (edit->isReadOnly()) return false;
        // With a selection, the word is deleted from the selection's start; the selection itself
        // is not what gets removed.
        size_t start = static_cast<size_t>(edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition());
        uiLib::EditResult r = back ? uiLib::deleteWordBackward(edit->text().toStdWString(), start)
                                   : uiLib::deleteWordForward(edit->text().toStdWString(), start);
        edit->setText(QString::fromStdWString(r.text));
        // setText moves the caret to the end, so it is put back afterwards.
        edit->setCursorPosition(static_cast<int>(r.caret));
        return true;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus)) {
        if (edit->isReadOnly()) return false;
        QTextCursor cursor = edit->textCursor();
        size_t start = static_cast<size_t>(cursor.selectionStart());
        uiLib::EditResult r = back ? uiLib::deleteWordBackward(edit->toPlainText().toStdWString(), start)
                                   : uiLib::deleteWordForward(edit->toPlainText().toStdWString(), start);
        edit->setPlainText(QString::fromStdWString(r.text));
        // Replacing the text resets the cursor, so a fresh one is fetched before the caret is
        // placed.
        cursor = edit->textCursor();
        cursor.setPosition(static_cast<int>(r.caret));
        edit->setTextCursor(cursor);
        return true;
    }
    return false;
}

ControlHelperSwitches& controlHelperSwitches() {
    static ControlHelperSwitches switches;
    return switches;
}

// Override cursors form a stack. The flag records that this object pushed one, so the destructor
// pops only its own and nested objects stay balanced. An active object must also be destroyed on
// the GUI thread.
CSafeWaitCursor::CSafeWaitCursor() {
    if (qApp && QThread::currentThread() == qApp->thread()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        active_ = true;
    }
}

CSafeWaitCursor::~CSafeWaitCursor() {
    if (active_) QApplication::restoreOverrideCursor();
}

namespace {
CThreadSafetyEx& resourceHandleLock() {
    // Allocated once and not deleted, so the lock still exists while static objects are destroyed
    // at exit.
    static CThreadSafetyEx* lock = new CThreadSafetyEx;
    return *lock;
}
}  // namespace

// Waits until the lock is free and holds it for the guard's lifetime; the argument is ignored.
AfxResourceHandleSwitchGuard::AfxResourceHandleSwitchGuard(void*) {
    resourceHandleLock().lockExclusive("afxResourceHandleSwitchGuard", 13);
}

AfxResourceHandleSwitchGuard::~AfxResourceHandleSwitchGuard() { resourceHandleLock().unlockExclusive(); }

void dumpDialogControls(std::ostream& out, QWidget* dialog) {
    if (!dialog) return;
    QWidget* w = dialog;
    do {
        w = w->nextInFocusChain();
        // The focus chain is a ring through the whole window, so widgets outside the dialog are
        // filtered out, and the walk ends on coming back to the dialog.
        if (w != dialog && dialog->isAncestorOf(w))
            out << controlId(w) << " " << w->metaObject()->className() << " \"" << getWindowText(w, false) << "\"\n";
    } while (w && w != dialog);
}

// Starts with the window itself and ends at the top-level one. The stream is set back to decimal
// after the flags, so that later numbers are not printed in hex.
void dumpWindowParents(std::ostream& out, QWidget* window) {
    for (QWidget* w = window; w; w = w->parentWidget())
        out << static_cast<const void*>(w) << " " << w->metaObject()->className() << " flags 0x" << std::hex
            << static_cast<unsigned>(w->windowFlags()) << std::dec << (w->isVisible() ? " visible" : "")
            << (w->isEnabled() ? "" : " disabled") << "\n";
}
