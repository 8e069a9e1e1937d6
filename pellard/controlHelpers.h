#pragma once
// Small routines every window shares for everyday work on controls:
// finding a control by its id, reading and setting text as UTF-8, placing
// a dialog over its parent, enabling groups of controls, combo boxes, the
// wait cursor, and the word deletion of edit controls.

#include <QComboBox>
#include <QKeyEvent>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

class QCursor;
class QIcon;

// The image of Help buttons: bitmap 635 of the resource table, else a
// drawn question mark.
QIcon helpButtonIcon();

// The id a control was built with (-1 for none).
int32_t controlId(const QObject* control);
void setControlId(QWidget* control, int32_t id);
// The direct child of the host with that id, or null.
QWidget* getDlgItem(const QWidget* host, int32_t id);

template <class T>
T* findParentOfKind(QWidget* window) {
    for (QWidget* w = window; w; w = w->parentWidget())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

bool isWindowMinimized(const QWidget* window);
// One third across and one third down the parent, inside the work area of
// the parent's screen; nothing with the switch set or without a parent.
void positionWindowOverParent(QWidget* window);
void showAndEnableWindow(bool show, QWidget* window);
void hideAndDisableWindow(QWidget* window, bool hide);

// Every child of the dialog whose rectangle lies wholly inside the group
// control's; excluded ids end at the first value <= 0 (null: none).
void forEachControlInGroup(QWidget* dialog, int32_t groupId, bool includeGroup,
                           const std::function<void(QWidget*, intptr_t)>& routine, intptr_t user,
                           const int32_t* excludedIds = nullptr);
void enableControlsInGroup(QWidget* dialog, int32_t groupId, bool includeGroup, bool enable,
                           const int32_t* excludedIds = nullptr);

std::string getWindowText(const QWidget* window, bool trim);
std::wstring getWindowTextWide(const QWidget* window);
void setWindowText(QWidget* window, const std::string& text);
std::string getDlgItemText(const QWidget* dialog, int32_t id, bool trim);
// Shortens the text to the control's width with an ellipsis at the end.
void setWindowTextWithEllipsis(QWidget* control, const QFont* font, const std::string& text);

int addComboBoxItem(const std::string& text, QComboBox* combo, intptr_t data);
int findComboBoxItemByData(QComboBox* combo, intptr_t data);
int selectComboBoxItemByData(intptr_t data, QComboBox* combo);

// The text length limit of every editable combo box of the window: Debug
// key ComboBoxMaxTextLen_<id>, else DefaultComboBoxMaxTextLen (30).
void setComboBoxMaxTextLengths(QWidget* window);

// Ctrl+Backspace and Ctrl+Delete delete a word in line and plain-text
// edits; true when the key was handled (the caller swallows it).
bool handleEditCtrlKeys(QObject* focus, const QKeyEvent* key);

// The switches read at start-up from section "Debug".
struct ControlHelperSwitches {
    bool plainListScrolling = false;  // DisableEnsureListCtrlItemVisible
    bool plainTreeScrolling = false;  // DisableEnsureTreeCtrlItemVisible
    bool noDialogPlacement = false;   // DisableAlignChildWindow
};
ControlHelperSwitches& controlHelperSwitches();

// The wait cursor around slow work; on any thread but the GUI thread it
// does nothing.
class CSafeWaitCursor {
public:
    CSafeWaitCursor();
    virtual ~CSafeWaitCursor();
    CSafeWaitCursor(const CSafeWaitCursor&) = delete;
    CSafeWaitCursor& operator=(const CSafeWaitCursor&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

// Held around loads of resources from another module. Qt has no process-
// wide resource handle to switch, so only the lock that serialises such
// loads is kept (its lock call names this unit and line 13).
class AfxResourceHandleSwitchGuard {
public:
    explicit AfxResourceHandleSwitchGuard(void* module = nullptr);
    ~AfxResourceHandleSwitchGuard();
    AfxResourceHandleSwitchGuard(const AfxResourceHandleSwitchGuard&) = delete;
    AfxResourceHandleSwitchGuard& operator=(const AfxResourceHandleSwitchGuard&) = delete;
};

// Diagnostics: a dialog's controls in tab order (id, class, text), a
// window and its chain of parents, one line each.
void dumpDialogControls(std::ostream& out, QWidget* dialog);
void dumpWindowParents(std::ostream& out, QWidget* window);
