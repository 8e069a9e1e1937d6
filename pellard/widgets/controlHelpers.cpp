/*
 * Gives dialog code one set of operations on Qt widgets: finding controls by number, moving text
 * and numbers in and out, filling combo boxes and folder trees, and preparing icons, menu captions
 * and tool bars. The number stored by setControlId links them: getDlgItem searches by it, and the
 * text, number and group helpers build on that search. Strings and pictures are fetched by
 * resource number, and some limits can be overridden through debug settings. Little state is
 * shared: the helper switches and one process-wide lock that createAppToolBar holds while loading
 * buttons. Many functions quietly accept a null widget, but setControlId and the combo box
 * functions that work with item data need a real one.
 */
#include "pellard/widgets/controlHelpers.h"

#include "archive/feed.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "archive/metadataInfoTable.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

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
#include <sstream>

#include "uiLib/windowRules.h"

namespace {
// The dynamic property that holds a control's number. setControlId writes it and controlId reads
// it, so both have to use this one name.
const char* const kIdProperty = "ctrlId";
MessageGroup comboBoxesGroup("InitChildComboBoxes", "the text limits a dialog gives its combo boxes");
}  // namespace

// Tries the bitmap resource first. If it isn't found or its bytes can't be decoded, the pixmap
// stays null and a 16 by 16 question mark in a circle is drawn instead, so the caller gets a
// usable icon either way.
QIcon helpButtonIcon() {
    ProgramPictures::registerBitmap(635);
    QPixmap image;
    if (const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(635, false))
        image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
    if (image.isNull()) {
        image = QPixmap(16, 16);
        // A new pixmap has undefined contents, so it is cleared before the circle is drawn;
        // otherwise stray pixels could show around it.
        image.fill(Qt::transparent);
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

// Gives -1 both for a null control and for one that never got a number, so callers can test for
// "no id" with a single comparison.
int32_t controlId(const QObject* control) {
    if (!control) return -1;
    QVariant id = control->property(kIdProperty);
    return id.isValid() ? id.toInt() : -1;
}

// The number is kept twice: as the object name, which getDlgItem searches for, and as a property,
// which controlId reads back. Renaming the object later would hide the control from getDlgItem
// although controlId still reported its old number.
void setControlId(QWidget* control, int32_t id) {
    control->setObjectName(QString::number(id));
    control->setProperty(kIdProperty, id);
}

// Looks only at the host's immediate children, so a control inside a nested container has to be
// looked up with that container as the host. Gives null when no child has the number.
QWidget* getDlgItem(const QWidget* host, int32_t id) {
    if (!host) return nullptr;
    return host->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

bool isWindowMinimized(const QWidget* window) { return window && window->isMinimized(); }

// Uses the window's current width and height, so its size has to be settled before the call.
// Without a parent or a screen the window stays where it is.
void positionWindowOverParent(QWidget* window) {
    if (controlHelperSwitches().noDialogPlacement || !window) return;
    QWidget* parent = window->parentWidget();
    if (!parent) return;
    QScreen* screen = parent->screen();
    if (!screen) return;
    QRect p = parent->frameGeometry();
    QRect a = screen->availableGeometry();
    // The rectangles are passed with their right and bottom edges just past the last pixel.
    // QRect::right() is one less: for left 100 and width 300 it gives 399, while the sum used here
    // gives 400.
    uiLib::Point at =
        uiLib::positionOverParent({p.left(), p.top(), p.left() + p.width(), p.top() + p.height()}, window->width(),
                                  window->height(), {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()});
    window->move(at.x, at.y);
}

// Visibility and the enabled state change together, so a hidden control can't be left enabled and
// keep reacting to its shortcut. Showing also enables, which overrides an earlier
// setEnabled(false).
void showAndEnableWindow(bool show, QWidget* window) {
    if (!window) return;
    window->setVisible(show);
    window->setEnabled(show);
}

void hideAndDisableWindow(QWidget* window, bool hide) { showAndEnableWindow(!hide, window); }

// Membership is decided by position, not by parentage: a control belongs to the group when its
// rectangle lies wholly inside the group's. The group itself has to be a direct child of the
// dialog; when it isn't found, the routine isn't called.
void forEachControlInGroup(QWidget* dialog, int32_t groupId, bool includeGroup,
                           const std::function<void(QWidget*, intptr_t)>& routine, intptr_t user,
                           const int32_t* excludedIds) {
    QWidget* group = getDlgItem(dialog, groupId);
    if (!group) return;
    // Both rectangles are mapped to the dialog's coordinates, since a nested child's own position
    // is relative to its parent and couldn't be compared with the group's.
    const QRect area(group->mapTo(dialog, QPoint(0, 0)), group->size());
    // The search is recursive and yields a list of plain pointers taken before the first call. The
    // routine must therefore not delete controls that are still to be visited.
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        int32_t id = controlId(child);
        bool excluded = false;
        // The exclusion list ends at its first value that is zero or negative, so it needs such a
        // terminator. Controls without a number report -1 and so can't be excluded through it.
        for (const int32_t* e = excludedIds; e && *e > 0; ++e)
            if (*e == id) excluded = true;
        if (excluded || (child == group && !includeGroup)) continue;
        const QRect r(child->mapTo(dialog, QPoint(0, 0)), child->size());
        // The intersection equals the control's rectangle only when no part sticks out, so a
        // control that merely overlaps the group's border is left alone.
        if (area.intersected(r) == r) routine(child, user);
    }
}

void enableControlsInGroup(QWidget* dialog, int32_t groupId, bool includeGroup, bool enable,
                           const int32_t* excludedIds) {
    forEachControlInGroup(
        dialog, groupId, includeGroup, [enable](QWidget* w, intptr_t) { w->setEnabled(enable); }, 0, excludedIds);
}

namespace {

// Picks the text by the widget's class, since Qt has no common text property for controls. A
// widget of another class gives its window title, which is the right text for dialogs and other
// top-level windows. The window must not be null; both callers check that first.
QString controlHelpersTextOf(const QWidget* window) {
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
    std::string text = controlHelpersTextOf(window).toStdString();
    if (trim) misc::trim(text);
    return text;
}

std::wstring getWindowTextWide(const QWidget* window) {
    return window ? controlHelpersTextOf(window).toStdWString() : std::wstring();
}

// The counterpart of getWindowText, with the same choice by class. Both kinds of text edit receive
// the string as plain text, so markup in it shows literally.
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
        // A combo box that can't be edited can only show one of its entries. For a text that isn't
        // among them findText gives -1, which clears the selection.
        return w->setCurrentIndex(w->findText(text));
    }
    if (auto* w = qobject_cast<QGroupBox*>(window)) return w->setTitle(text);
    window->setWindowTitle(text);
}

// Turns a caption into words for a screen reader: "&Open..." becomes "Open" and "Save && Close"
// becomes "Save & Close". A single ampersand marks a shortcut letter and is dropped, while a
// doubled one stands for a real ampersand.
QString accessibleTextOf(const QString& caption) {
    QString text;
    text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) text += caption[++i];
            continue;
        }
        text += caption[i];
    }
    // Blanks are cut before the ending is tested, so that they can't hide it, and again
    // afterwards, so that "Open ..." doesn't end in a blank. One ending at most is removed.
    text = text.trimmed();
    if (text.endsWith(QChar(0x2026)))
        text.chop(1);
    else if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    else if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text.trimmed();
}

// An accessible name that is already set wins; otherwise the button's text is used, then its tool
// tip. The tool tip therefore has to be set before this call.
void nameIconOnlyButton(QAbstractButton* button) {
    if (!button || !button->accessibleName().isEmpty()) return;
    QString name = accessibleTextOf(button->text());
    if (name.isEmpty()) name = accessibleTextOf(button->toolTip());
    button->setAccessibleName(name);
}

// Puts the replacement in the built control's place and deletes the built one, so every other
// pointer to that is invalid afterwards. The place is copied as a geometry, not as a position in a
// layout. If either argument is null nothing is deleted and the replacement is returned as it
// came.
QWidget* replaceControl(QWidget* built, QWidget* replacement) {
    if (!built || !replacement) return replacement;
    QWidget* host = built->parentWidget();
    // The parent is changed before the geometry is copied, because a geometry is relative to the
    // parent.
    if (replacement->parentWidget() != host) replacement->setParent(host);
    replacement->setGeometry(built->geometry());
    // A built control without a number leaves the replacement's own name and number alone; copying
    // the -1 would make it findable as "-1".
    if (int32_t id = controlId(built); id >= 0) setControlId(replacement, id);
    replacement->setFocusPolicy(built->focusPolicy());
    replacement->setEnabled(built->isEnabled());
    if (replacement->accessibleName().isEmpty()) replacement->setAccessibleName(built->accessibleName());
    // The replacement is put right behind the built control in the tab order, so once that is
    // deleted it stands at the same point of the chain.
    QWidget::setTabOrder(built, replacement);
    // The label's buddy is a guarded pointer: it has to move before the
    // built control goes.
    if (host)
        for (QLabel* label : host->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->buddy() == built) label->setBuddy(replacement);
    // isHidden tells whether the control itself was hidden. isVisible would also be false while
    // the dialog isn't shown yet, and the replacement would then stay hidden when it opens.
    const bool shown = !built->isHidden();
    delete built;
    replacement->setVisible(shown);
    return replacement;
}

// Qt guesses whether a tool tip is rich text. Wrapping every non-empty text in a paragraph settles
// that, escaping makes characters such as "<" appear as typed, and pre-wrap keeps line breaks and
// runs of blanks.
QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

std::string getDlgItemText(const QWidget* dialog, int32_t id, bool trim) {
    return getWindowText(getDlgItem(dialog, id), trim);
}

// Shortens the text to the control's width at this moment, so it has to be called again with the
// full text after a resize. The control keeps only the shortened text, and that is what
// getWindowText returns.
void setWindowTextWithEllipsis(QWidget* control, const QFont* font, const std::string& text) {
    if (!control) return;
    QFontMetrics metrics(font ? *font : control->font());
    setWindowText(control,
                  metrics.elidedText(QString::fromStdString(text), Qt::ElideRight, control->contentsRect().width())
                      .toStdString());
}

// The data is stored as a qlonglong, the same type findComboBoxItemByData searches with, so the
// two have to change together. The new item goes to the end, which makes its index count() - 1.
int addComboBoxItem(const std::string& text, QComboBox* combo, intptr_t data) {
    combo->addItem(QString::fromStdString(text), QVariant::fromValue<qlonglong>(data));
    return combo->count() - 1;
}

int findComboBoxItemByData(QComboBox* combo, intptr_t data) {
    return combo->findData(QVariant::fromValue<qlonglong>(data));
}

// When no item carries the data the index is -1: the selection is cleared and the caller receives
// -1.
int selectComboBoxItemByData(intptr_t data, QComboBox* combo) {
    int index = findComboBoxItemByData(combo, data);
    combo->setCurrentIndex(index);
    return index;
}

// Limits the editable combo boxes at any depth below the window. A setting named after the
// control's number beats the general default, which is 30 unless overridden; zero or a negative
// length leaves the present limit untouched.
void setComboBoxMaxTextLengths(QWidget* window) {
    if (!window) return;
    const int32_t defaultLength = uiLib::getDebugInt("DefaultComboBoxMaxTextLen", 30);
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (!combo->lineEdit()) continue;
        int32_t id = controlId(combo);
        int32_t length = uiLib::getDebugInt("ComboBoxMaxTextLen_" + std::to_string(id), defaultLength);
        XLOG(comboBoxesGroup) << "Combo box " << id << " of " << window->objectName().toStdString() << ": "
                              << (length > 0 ? "at most " + std::to_string(length) + " characters" : "no limit")
                              << std::endl;
        if (length > 0) combo->lineEdit()->setMaxLength(length);
    }
}

// Deletes a word with Ctrl+Backspace or Ctrl+Delete. A true result means the key was used up and
// should not reach the control as well; read-only edits, other keys and other widgets give false.
bool handleEditCtrlKeys(QObject* focus, const QKeyEvent* key) {
    if (!key || key->type() != QEvent::KeyPress || !(key->modifiers() & Qt::ControlModifier)) return false;
    const bool back = key->key() == Qt::Key_Backspace, del = key->key() == Qt::Key_Delete;
    if (!back && !del) return false;
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        if (edit->isReadOnly()) return false;
        // selectionStart() is -1 when nothing is selected, so the cursor position is used then.
        // Casting -1 to size_t would give a huge offset.
        size_t start = static_cast<size_t>(edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition());
        uiLib::EditResult r = back ? uiLib::deleteWordBackward(edit->text().toStdWString(), start)
                                   : uiLib::deleteWordForward(edit->text().toStdWString(), start);
        edit->setText(QString::fromStdWString(r.text));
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
        // The cursor is fetched again because setPlainText has replaced the whole document; the
        // caret is then placed at the offset the word deletion reported.
        cursor = edit->textCursor();
        cursor.setPosition(static_cast<int>(r.caret));
        edit->setTextCursor(cursor);
        return true;
    }
    return false;
}

// Returns the one instance by reference, so a switch changed through it affects every later call
// in the process. It is created on first use.
ControlHelperSwitches& controlHelperSwitches() {
    static ControlHelperSwitches switches;
    return switches;
}

// Override cursors belong to the GUI thread, so on any other thread, or without an application
// object, nothing is set. active_ records which case it was.
CSafeWaitCursor::CSafeWaitCursor() {
    if (qApp && QThread::currentThread() == qApp->thread()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        active_ = true;
    }
}

// Qt stacks override cursors. Restoring only when this object pushed one keeps nested wait cursors
// balanced and leaves another's cursor alone.
CSafeWaitCursor::~CSafeWaitCursor() {
    if (active_) QApplication::restoreOverrideCursor();
}

namespace {
// The lock is created on first use and never freed, so code that runs while static objects are
// being destroyed can still take it.
CThreadSafetyEx& resourceHandleLock() {
    static CThreadSafetyEx* lock = new CThreadSafetyEx;
    return *lock;
}
}  // namespace

// Holds the process-wide lock exclusively for the guard's lifetime, so threads that use such
// guards take turns. The pointer argument is ignored.
AfxResourceHandleSwitchGuard::AfxResourceHandleSwitchGuard(void*) {
    resourceHandleLock().lockExclusive("afxResourceHandleSwitchGuard", 13);
}

AfxResourceHandleSwitchGuard::~AfxResourceHandleSwitchGuard() { resourceHandleLock().unlockExclusive(); }

// Follows the focus chain, so the controls are listed in tab order. The chain is a ring covering
// the whole window: the loop ends on returning to the dialog, and widgets outside the dialog are
// passed over.
void dumpDialogControls(std::ostream& out, QWidget* dialog) {
    if (!dialog) return;
    QWidget* w = dialog;
    do {
        w = w->nextInFocusChain();
        if (w != dialog && dialog->isAncestorOf(w))
            out << controlId(w) << " " << w->metaObject()->className() << " \"" << getWindowText(w, false) << "\"\n";
    } while (w && w != dialog);
}

// Lists the window first, then each parent outwards. The stream is set back to decimal after the
// flags, or later numbers would come out in hexadecimal.
void dumpWindowParents(std::ostream& out, QWidget* window) {
    for (QWidget* w = window; w; w = w->parentWidget())
        out << static_cast<const void*>(w) << " " << w->metaObject()->className() << " flags 0x" << std::hex
            << static_cast<unsigned>(w->windowFlags()) << std::dec << (w->isVisible() ? " visible" : "")
            << (w->isEnabled() ? "" : " disabled") << "\n";
}

// ---- The dialogs' shared helpers

#include "i18n/istring.h"
#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/bcgTimeIntervalsCtrl.h"
#include "tools/dateTime.h"
#include "tools/timeIntervals.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QFontMetrics>
#include <QTreeWidget>

#include <strings.h>
#include <cctype>
#include <cstdlib>

namespace {

std::string controlHelpersText(int32_t id) { return uiLib::internal::istring(id); }

std::string controlHelpersFormat1(int32_t id, const std::string& arg) {
    const char* args[] = {arg.c_str()};
    return i18n::formatMessage(controlHelpersText(id), args, 1);
}

bool controlHelpersSameNoCase(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// Unlike setComboBoxMaxTextLengths, this handles one control and treats zero or a negative length
// as "no limit" by setting 32767, the usual maximum of a QLineEdit. An override is logged even if
// the control turns out not to be an editable combo box.
void setComboBoxMaxTextLength(QWidget* dialog, int32_t id, int32_t defaultLength) {
    auto* combo = qobject_cast<QComboBox*>(getDlgItem(dialog, id));
    int32_t length = uiLib::getDebugInt("ComboBoxMaxTextLen_" + std::to_string(id), defaultLength);
    if (length != defaultLength)
        XLOG_ALWAYS() << "Overriding max text len for combobox #" << id << ": " << defaultLength << " -> " << length
                      << std::endl;
    if (!combo || !combo->lineEdit()) return;
    combo->lineEdit()->setMaxLength(length > 0 ? length : 32767);
}

// Text fields become read-only instead of disabled, so their text can still be selected and
// copied. setEnabled(true) alone therefore doesn't undo this for them.
void disableControl(QWidget* window) {
    if (!window) return;
    if (auto* line = qobject_cast<QLineEdit*>(window))
        line->setReadOnly(true);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(window))
        plain->setReadOnly(true);
    else if (auto* rich = qobject_cast<QTextEdit*>(window))
        rich->setReadOnly(true);
    else
        window->setEnabled(false);
}

// The one-click mode is read at the time of the call, so the list has to be set up again after the
// mode changes.
void setListCtrlHotTracking(QTreeWidget* list) {
    if (!list) return;
    const bool oneClick = CAppListCtrl::oneClickMode();
    list->setMouseTracking(oneClick);
    list->setProperty("hotTracking", oneClick);
    // One click activates, as a double click would.
    list->setProperty("oneClickActivation", oneClick);
}

void setTreeCtrlHotTracking(QTreeWidget* tree, bool allowDrag) {
    if (!tree) return;
    // Dragging is only ever switched off here; with allowDrag true the tree keeps whatever setting
    // it had.
    if (!allowDrag) tree->setDragEnabled(false);
    const bool oneClick = CAppListCtrl::oneClickMode();
    tree->setMouseTracking(oneClick);
    tree->setProperty("trackSelect", oneClick);
}

void setSunkenEdge(QWidget* control) {
    if (auto* frame = qobject_cast<QFrame*>(control)) {
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setFrameShadow(QFrame::Sunken);
    }
}

void setUrlLinkButton(AppUrlLinkButton* button, const std::string& url) {
    if (!button) return;
    button->setUrl(url);
    button->adjustSize();
}

// The button shows the bare address while its link also carries the subject: "Bug report" is
// appended as "?subject=Bug%20report". An empty address clears and disables the button, and a
// later call with an address enables it again.
void setEmailLinkButton(const std::string& address, const std::string& subject, AppUrlLinkButton* button) {
    if (!button) return;
    if (address.empty()) {
        button->setUrl(std::string());
        button->setText(QString());
        button->setEnabled(false);
        return;
    }
    std::string url = "mailto:" + address;
    if (!subject.empty()) {
        // Only the blanks are encoded, as the platform's spaces-only
        // canonicalisation does.
        std::string encoded;
        for (char c : subject) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
        url += "?subject=" + encoded;
    }
    button->setUrl(url);
    button->setText(QString::fromStdString(address));
    button->setEnabled(true);
    button->adjustSize();
}

// Either button may be null and is then skipped. The second picture of each is stored for
// QIcon::Active, the mode Qt uses while the pointer is over the button.
void setSelectAllNoneButtons(QAbstractButton* selectAll, QAbstractButton* selectNone) {
    struct Setup {
        QAbstractButton* button;
        int32_t image, hotImage, tip;
    };
    for (int32_t id : {692, 693, 694, 695}) ProgramPictures::registerBitmap(id);
    for (const Setup& s : {Setup{selectAll, 692, 693, 21103}, Setup{selectNone, 694, 695, 21104}}) {
        if (!s.button) continue;
        QIcon icon;
        if (const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(s.image, false)) {
            QPixmap image;
            image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
            icon.addPixmap(image);
        }
        if (const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(s.hotImage, false)) {
            QPixmap image;
            image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
            icon.addPixmap(image, QIcon::Active);
        }
        // If neither picture could be loaded, the button keeps the icon it had.
        if (!icon.isNull()) s.button->setIcon(icon);
        // The tool tip is set first because nameIconOnlyButton takes the accessible name from it
        // when the button has no text.
        s.button->setToolTip(QString::fromStdString(controlHelpersText(s.tip)));
        if (s.button->text().isEmpty()) nameIconOnlyButton(s.button);
    }
}

// Marks the first letter or digit that isn't taken yet: with 'O' used, "Open" becomes "O&pen" and
// 'P' is added to the set. The set holds upper case, so callers must enter letters that way. When
// every candidate is taken the caption stays without a shortcut.
void autoAssignMenuAccelerator(std::string& caption, std::set<char>& usedLetters) {
    for (size_t i = 0; i < caption.size(); ++i)
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                ++i;
                continue;
            }
            // The existing shortcut letter is not added to usedLetters, so a caller that wants it
            // reserved has to add it.
            return;  // it has one
        }
    const bool firstOnly = uiLib::getDebugBool("DisableExtendedAutoAssignMenuAccelerator", false);
    for (size_t i = 0; i < caption.size(); ++i) {
        // The character functions are undefined for negative values, and bytes of UTF-8 sequences
        // can be negative as plain char, hence the unsigned type.
        unsigned char c = static_cast<unsigned char>(caption[i]);
        if (std::isalnum(c)) {
            char upper = static_cast<char>(std::toupper(c));
            if (!usedLetters.count(upper)) {
                caption.insert(i, 1, '&');
                usedLetters.insert(upper);
                return;
            }
        }
        // With the debug setting on, only the caption's first character is considered.
        if (firstOnly) return;
    }
}

// Menus read a single ampersand as a shortcut mark, so a literal one has to be doubled: "R&D"
// becomes "R&&D".
std::string escapeMenuAmpersands(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// The menu text may hold a shortcut mark of its own and is used as it stands. A plain name has
// none, so its ampersands are escaped.
std::string userToolMenuLabel(const std::string& menuText, const std::string& name) {
    return menuText.empty() ? escapeMenuAmpersands(name) : menuText;
}

// True means the dialog may go on: either a number in range was stored and given is true, or an
// optional field was blank, given is false and value is unchanged. On false the user has seen a
// message, the focus is on the field and both outputs are unchanged.
bool getDlgItemNumber(QWidget* dialog, const std::string& unitsText, int32_t id, const std::string& fieldName,
                      bool required, int32_t min, int32_t max, int32_t& value, bool& given) {
    QWidget* control = getDlgItem(dialog, id);
    std::string field = getWindowText(control, false);
    auto refuse = [&](const std::string& message) {
        uiLib::appMessageBox(message, uiLib::MB_ICONWARNING);
        if (control) control->setFocus(Qt::OtherFocusReason);
        return false;
    };
    size_t start = field.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        if (!required) {
            given = false;
            return true;
        }
        return refuse(controlHelpersFormat1(20306, fieldName));
    }
    const char* begin = field.c_str() + start;
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't reset it on success, so an old ERANGE would make
    // a good number look too large.
    errno = 0;
    long long number = std::strtoll(begin, &end, 10);
    if (end == begin) return refuse(controlHelpersFormat1(20306, fieldName));
    // The comparison is made in 64 bits, before the cast: 3000000000 is refused here instead of
    // wrapping to a negative int32_t.
    if (errno == ERANGE || number < min || number > max) {
        std::string message =
            controlHelpersFormat1(20461, fieldName) + " (" + std::to_string(min) + "-" + std::to_string(max);
        if (!unitsText.empty()) message += " " + unitsText;
        message += ").";
        // An optional field gets a further paragraph, which a required one doesn't.
        if (!required) message += "\n\n" + controlHelpersText(20462);
        return refuse(message);
    }
    value = static_cast<int32_t>(number);
    given = true;
    return true;
}

// Refills the list and shows the period for days: -2 and -1 are special values, anything else is a
// number of days. Where the default isn't allowed, -1 is shown as 28 days. getArchivePeriod reads
// the same texts back.
void setArchivePeriodCombo(QComboBox* combo, int32_t days, bool allowDefault) {
    if (!combo) return;
    combo->clear();
    if (allowDefault) combo->addItem(QString::fromStdString(controlHelpersText(20767)));
    for (int32_t id : {20760, 20761, 20763}) combo->addItem(QString::fromStdString(controlHelpersText(id)));
    std::string shown;
    if (days == -2)
        shown = controlHelpersText(20768);
    else if (days != -1)
        shown = tools::formatElapsedTime(days * 86400, false);
    else if (allowDefault)
        shown = controlHelpersText(20767);
    else
        shown = tools::formatElapsedTime(28 * 86400, false);
    // setEditText works only on an editable combo box; for the other kind the matching entry is
    // selected on the next line.
    combo->setEditText(QString::fromStdString(shown));
    if (!combo->isEditable()) combo->setCurrentIndex(combo->findText(QString::fromStdString(shown)));
}

// Turns the shown text back into days, ignoring case for the two special texts. Other intervals
// are cut to whole days: 36 hours are 129600 seconds and give 1, while anything under 86400
// seconds is refused. After a refusal days is unchanged, the message has been shown and the combo
// box has the focus.
bool getArchivePeriod(QComboBox* combo, int32_t& days, bool allowDefault) {
    std::string shown = combo ? combo->currentText().trimmed().toStdString() : std::string();
    int32_t seconds = 0;
    if (controlHelpersSameNoCase(shown, controlHelpersText(20767))) {
        // The default's text is recognised even where it isn't allowed; it then falls through to
        // the message instead of being parsed as an interval.
        if (allowDefault) {
            days = -1;
            return true;
        }
    } else if (controlHelpersSameNoCase(shown, controlHelpersText(20768))) {
        days = -2;
        return true;
    } else if (tools::parseTimeInterval(shown, &seconds) && seconds / 86400 >= 1) {
        days = seconds / 86400;
        return true;
    }
    uiLib::appMessageBox(controlHelpersText(20307), uiLib::MB_ICONWARNING);
    if (combo) combo->setFocus(Qt::OtherFocusReason);
    return false;
}

void fillTimeRangesCtrl(CBCGTimeIntervalsCtrl& control, const tools::TimeIntervals& intervals) {
    fillTimeIntervalsCtrl(control, intervals);
}

void readTimeRangesCtrl(const CBCGTimeIntervalsCtrl& control, tools::TimeIntervals& intervals) {
    readTimeIntervalsCtrl(control, intervals);
}

// Changes only A to Z. Bytes of multi-byte UTF-8 characters lie outside that range, so they stay
// intact and the result doesn't depend on the locale.
void toLowerInPlace(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string toLowerCopy(const std::string& s) {
    std::string copy = s;
    toLowerInPlace(copy);
    return copy;
}

// Draws one row per entry: a branch line, the icon and the name. The image is as wide as the
// longest name needs; without a window or entries a null pixmap is returned.
QPixmap makeTreeDragImage(const std::vector<TreeDragEntry>& entries, const QWidget* window) {
    if (!window || entries.empty()) return QPixmap();
    QFontMetrics metrics(window->font());
    int widest = 0;
    for (const TreeDragEntry& e : entries)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(e.name)));
    const int iconSide = 16, row = std::max(metrics.height(), iconSide) + 1;
    // The text starts at 27: a margin of 3, a branch of 5, the 16-pixel icon and a gap of 3. The
    // drawing below repeats the 3 and the 5, so they must change together.
    const int textLeft = 3 + 5 + iconSide + 3;
    QPixmap image(textLeft + widest + 5, row * static_cast<int>(entries.size()));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(window->font());
    for (size_t i = 0; i < entries.size(); ++i) {
        const int top = row * static_cast<int>(i);
        const bool last = i + 1 == entries.size();
        painter.setPen(Qt::black);
        // The last entry's line stops at the branch, forming a corner. The others are 18 pixels
        // long, so with a font no taller than the icon, where a row is 17 high, each line runs
        // into the next row.
        painter.drawLine(3, top, 3, top + (last ? 8 : 18) - 1);
        painter.drawLine(3, top + 8, 3 + 5 - 1, top + 8);
        entries[i].icon.paint(&painter, QRect(3 + 5, top + (row - iconSide) / 2, iconSide, iconSide));
        painter.drawText(QRect(textLeft, top, widest + 5, row), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(entries[i].name));
    }
    return image;
}

// ---- Channel folders

#include "pellard/widgets/listTreeHelpers.h"
#include "tools/channelFolderTree.h"

namespace {

using FolderNode = tools::TTreeNode<tools::ChannelFolderInfo>;

// Adds the node and then its children recursively, so firstChecked ends up as the topmost checked
// item in display order. A null parentItem makes a top-level item.
void addFolderItems(QTreeWidget* tree, QTreeWidgetItem* parentItem, const FolderNode* node, const QIcon& icon,
                    const std::set<std::string>* checked, QTreeWidgetItem*& firstChecked) {
    QTreeWidgetItem* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(node->getData().second));
    item->setIcon(0, icon);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const bool on = checked && checked->count(node->getData().first);
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    // The folder's id is kept under its own role, where getCheckedChannelFolders reads it.
    item->setData(0, Qt::UserRole + 1, QString::fromStdString(node->getData().first));
    // The item stores the node's bare address, so the folder tree has to outlive these items or
    // the widget has to be refilled first.
    setItemData(item, reinterpret_cast<intptr_t>(node));
    if (on && !firstChecked) firstChecked = item;
    for (const FolderNode* child : node->getChildren()) addFolderItems(tree, item, child, icon, checked, firstChecked);
    if (!node->getChildren().empty()) item->setExpanded(true);
}

}  // namespace

// With a root, that folder is shown together with its subtree. Without one, the children of
// wholeTree become the top level and its own node isn't shown. A null set of ids leaves every box
// unchecked.
void fillChannelFoldersTreeCtrl(QTreeWidget* tree, const FolderNode* wholeTree, const FolderNode* root,
                                const QIcon& icon, const std::set<std::string>* checkedFolderIds,
                                bool resetCheckBoxes) {
    if (!tree) return;
    (void)resetCheckBoxes;  // check boxes are per item here: a refill starts them afresh
    tree->clear();
    tree->setHeaderHidden(true);
    QTreeWidgetItem* firstChecked = nullptr;
    if (root) {
        addFolderItems(tree, nullptr, root, icon, checkedFolderIds, firstChecked);
    } else if (wholeTree) {
        for (const FolderNode* child : wholeTree->getChildren())
            addFolderItems(tree, nullptr, child, icon, checkedFolderIds, firstChecked);
    }
    // Scrolls to the first checked folder, or to the top when none is checked; topLevelItem(0) is
    // null for an empty tree.
    QTreeWidgetItem* shown = firstChecked ? firstChecked : tree->topLevelItem(0);
    if (shown) tree->scrollToItem(shown);
}

// Adds to the set without clearing it, so the caller decides whether to start empty. Each item
// counts by its own box: a checked folder below an unchecked one is included, and a checked parent
// doesn't bring in its children.
void getCheckedChannelFolders(const QTreeWidget* tree, std::set<std::string>& folderIds) {
    if (!tree) return;
    std::vector<const QTreeWidgetItem*> pending;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) pending.push_back(tree->topLevelItem(i));
    while (!pending.empty()) {
        const QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        if (item->checkState(0) == Qt::Checked)
            folderIds.insert(item->data(0, Qt::UserRole + 1).toString().toStdString());
        for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
    }
}

// Applies the settings and loads the buttons. A false result means only that loading failed; the
// parent, name, lock state and caption are set all the same.
bool createAppToolBar(const AppToolBarSettings& settings, CAppToolBar& toolbar) {
    toolbar.enableLargeIcons(settings.largeIcons);
    if (settings.owner && toolbar.parentWidget() != settings.owner) toolbar.setParent(settings.owner);
    toolbar.setObjectName(QString::number(settings.controlId));
    toolbar.setLocked(settings.locked);
    bool loaded = false;
    {
        // The inner block releases the process-wide lock as soon as the buttons are loaded, before
        // the remaining setup.
        AfxResourceHandleSwitchGuard guard;
        loaded = loadToolBarResource(toolbar, settings.toolBarResourceId, settings.highColourBitmapId);
    }
    // Doubles the size the bar has after loading, so 16 by 16 becomes 32 by 32. Both the bar's own
    // flag and the program-wide setting have to be on.
    if (toolbar.largeIconsEnabled() && CAppToolBar::largeIcons()) toolbar.setIconSize(toolbar.iconSize() * 2);
    if (!settings.caption.empty()) toolbar.setWindowTitle(QString::fromStdString(settings.caption));
    return loaded;
}

namespace {

// The text that shows a field for one item: the field's own
// "{%ITEM-METADATA%...}" when it holds one, else the field wrapped in one.
std::string itemFieldMacro(const std::string& spec) {
    static const std::string kOpen = "{%ITEM-METADATA%";
    const size_t open = spec.find(kOpen);
    if (open == std::string::npos) return kOpen + " " + spec + "}";
    const size_t close = spec.find('}', open);
    if (close == std::string::npos) return spec.substr(open) + "}";
    return spec.substr(open, close - open + 1);
}

// Stops at the first item that yields any text, so a common field costs few runs. With no items
// the answer is false.
bool givesTextForSomeItem(archive::ItemMetadataTemplateProcessor& processor, size_t itemCount,
                          const std::string& macro) {
    for (size_t i = 0; i < itemCount; ++i) {
        // The processor evaluates against its selected item, so the selection has to come before
        // each run.
        processor.selectItem(i);
        std::ostringstream out;
        try {
            processor.run(macro, nullptr, out);
        } catch (const std::exception& e) {
            // A module's broken field is not offered; the others still are.
            XLOG_ALWAYS() << "Can't evaluate the item field " << macro << ": " << e.what() << std::endl;
            return false;
        }
        if (!out.str().empty()) return true;
    }
    return false;
}

}  // namespace

// Appends to the list without clearing it. The three built-in fields are added unconditionally; a
// module's column is added only if it gives text for at least one item of the sample feed.
void fillItemPaneFieldList(const archive::Feed* sampleFeed, std::vector<archive::ItemMetadataFieldChoice>& fields) {
    fields.push_back({controlHelpersText(21073), "author", controlHelpersText(21077)});
    fields.push_back({controlHelpersText(21074), "timestamp noCaption", controlHelpersText(21078)});
    fields.push_back({controlHelpersText(21075), "timestamp", controlHelpersText(21078)});

    // The modules' columns are copied under the table's lock and tried
    // against the items after it, so that no template runs while it is
    // held.
    std::vector<archive::ItemMetadataFieldChoice> columns;
    {
        archive::MetadataInfoTable& table = archive::getMetadataInfoTable();
        CThreadSafetyExSharedLock guard(&table.lock(), "controlHelpers", __LINE__);
        if (const archive::MetadataModuleList* modules = table.getModules())
            for (const auto& module : *modules)
                for (const archive::ItemMetadataFieldChoice& column : module->getItemPaneColumns())
                    columns.push_back(column);
    }
    // Without a sample there is nothing to test against, so all columns are offered. A sample feed
    // with no items is different: there no column passes the test.
    if (!sampleFeed) {
        fields.insert(fields.end(), columns.begin(), columns.end());
        return;
    }
    const std::vector<archive::Item*>& items = sampleFeed->getItems().items();
    archive::ItemMetadataTemplateProcessor processor(nullptr, items);
    for (const archive::ItemMetadataFieldChoice& column : columns)
        if (givesTextForSomeItem(processor, items.size(), itemFieldMacro(column.itemFieldSpec)))
            fields.push_back(column);
}
