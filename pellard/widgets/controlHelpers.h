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
#include <set>
#include <string>
#include <vector>

#include <QIcon>
#include <QPixmap>

class QAbstractButton;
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

// A caption as a screen reader should say it: without its mnemonic mark
// ("&&" stays one "&") and without a trailing colon or ellipsis.
QString accessibleTextOf(const QString& caption);
// A button that shows only a picture keeps its caption (or else its tip)
// as its accessible name.
void nameIconOnlyButton(QAbstractButton* button);

// Puts a control of our own in the place of one the template built: its
// rectangle, id, tab position, focus policy and visibility, and it becomes
// the buddy of the label whose mnemonic led to the built one. The built
// control is deleted; returns the replacement.
QWidget* replaceControl(QWidget* built, QWidget* replacement);
template <class T>
T* replaceControl(QWidget* built, T* replacement) {
    return static_cast<T*>(replaceControl(built, static_cast<QWidget*>(replacement)));
}

// A tool tip that shows the text exactly as written. Qt takes a tip that
// looks like markup for rich text (and would load the pictures it names),
// so the text goes in escaped, inside a paragraph that keeps its line
// breaks and blanks. Empty for an empty text: no tip.
QString plainToolTip(const QString& text);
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

// ---- The dialogs' shared helpers for filling, reading and styling their
// controls.

class AppUrlLinkButton;
class CBCGTimeIntervalsCtrl;
class QAbstractButton;
class QTreeWidget;
namespace tools {
class TimeIntervals;
}

// The limit of one combo box: Debug ComboBoxMaxTextLen_<id>, else the
// given default; always applied (0: no limit).
void setComboBoxMaxTextLength(QWidget* dialog, int32_t controlId, int32_t defaultLength);

// An edit control becomes read-only, any other control disabled.
void disableControl(QWidget* window);
// The list's hot tracking: underlined hover and activation by one click
// while the mouse option asks for one-click mode.
void setListCtrlHotTracking(QTreeWidget* list);
// The tree's: dragging allowed or refused, hover selection in one-click
// mode.
void setTreeCtrlHotTracking(QTreeWidget* tree, bool allowDrag);
// No border, a sunken client edge.
void setSunkenEdge(QWidget* control);
void setUrlLinkButton(AppUrlLinkButton* button, const std::string& url);
// "mailto:" the address (and "?subject=" with the subject's blanks
// encoded); an empty address clears and disables the button.
void setEmailLinkButton(const std::string& address, const std::string& subject, AppUrlLinkButton* button);
// The images and tool tips of a pair of select-all and select-none buttons.
void setSelectAllNoneButtons(QAbstractButton* selectAll, QAbstractButton* selectNone);

// Puts "&" before the caption's first letter or digit whose capital is not
// used yet (only the first character with the Debug switch
// DisableExtendedAutoAssignMenuAccelerator) and adds it to the used set; a
// caption with an accelerator of its own is left as it is.
void autoAssignMenuAccelerator(std::string& caption, std::set<char>& usedLetters);
std::string escapeMenuAmpersands(const std::string& text);
// A user tool's entry in every menu that lists it: its menu text, or its
// name (ampersands doubled) when it has none.
std::string userToolMenuLabel(const std::string& menuText, const std::string& name);

// A whole number from a field, checked against min..max; messages 20306,
// 20461 (+ range, units, and 20462 for an optional field) with the focus on
// the field. An empty optional field is valid with given false.
bool getDlgItemNumber(QWidget* dialog, const std::string& unitsText, int32_t controlId, const std::string& fieldName,
                      bool required, int32_t min, int32_t max, int32_t& value, bool& given);

// Archive periods in days: -1 the default period, -2 keeping always.
void setArchivePeriodCombo(QComboBox* combo, int32_t days, bool allowDefault);
bool getArchivePeriod(QComboBox* combo, int32_t& days, bool allowDefault);

// Daily time ranges (seconds since midnight, an end of 0 is midnight at
// the end of the day) in a time-intervals control.
void fillTimeRangesCtrl(CBCGTimeIntervalsCtrl& control, const tools::TimeIntervals& intervals);
void readTimeRangesCtrl(const CBCGTimeIntervalsCtrl& control, tools::TimeIntervals& intervals);

// Lower case byte by byte as the C locale has it; other bytes unchanged.
void toLowerInPlace(std::string& text);
std::string toLowerCopy(const std::string& text);

// The drag image of tree items: one row per (icon, name), a connecting
// line on the left, the names in black on white (the mask colour).
struct TreeDragEntry {
    QIcon icon;
    std::string name;
};
QPixmap makeTreeDragImage(const std::vector<TreeDragEntry>& entries, const QWidget* window);

// ---- Channel folders in a tree with check boxes.

namespace tools {
template <class T>
class TTreeNode;
struct ChannelFolderInfo;
}  // namespace tools

// Fills the tree from a folder tree (the caller holds its lock): the given
// root and everything under it, or, with no root, everything under the
// whole tree's root (which is not shown). Each item has the icon, the
// folder as its data and a check box, ticked when the folder's id is in
// the set; parents are expanded, and the first ticked item (else the
// first) is scrolled into view, not selected.
void fillChannelFoldersTreeCtrl(QTreeWidget* tree, const tools::TTreeNode<tools::ChannelFolderInfo>* wholeTree,
                                const tools::TTreeNode<tools::ChannelFolderInfo>* root, const QIcon& icon,
                                const std::set<std::string>* checkedFolderIds, bool resetCheckBoxes);
// Adds the id of every ticked folder.
void getCheckedChannelFolders(const QTreeWidget* tree, std::set<std::string>& folderIds);

// ---- Tool bars and the item pane's fields.

class CAppToolBar;
namespace archive {
class Feed;
struct ItemMetadataFieldChoice;
}  // namespace archive

struct AppToolBarSettings {
    std::string caption;  // the bar's window text when not empty
    QWidget* owner = nullptr;
    int32_t toolBarResourceId = 0;
    int32_t highColourBitmapId = 0;  // 0 or less: none
    int32_t controlId = 0;
    bool locked = false;
    bool largeIcons = false;  // may follow the large-icon mode
};

// Makes the bar a child of the owner named after the control id and loads
// the tool bar resource into it; its images come from the high-colour
// bitmap when the image depth (ForceImageDepth, else the screen) allows
// it, else from the resource's own bitmap. False when the resource or its
// images cannot be loaded (logged; the bar stays usable).
bool createAppToolBar(const AppToolBarSettings& settings, CAppToolBar& toolbar);

// The fields the item pane may show as columns: author, the timestamp
// without and with its caption, then the item pane columns of every loaded
// metadata module. With a sample feed only the module fields that give a
// text for at least one of its items are listed.
void fillItemPaneFieldList(const archive::Feed* sampleFeed, std::vector<archive::ItemMetadataFieldChoice>& fields);
