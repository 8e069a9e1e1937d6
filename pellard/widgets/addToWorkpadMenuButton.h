#pragma once
// CAddToWorkpadMenuButton: one "add to workpad" entry of a tool bar or
// menu. A click remembers its workpad as the pending one, which the
// add-to-workpad command of the MDI children takes.

#include <QAction>

#include <string>
#include <utility>
#include <vector>

class QMenu;
class QToolBar;

class CAddToWorkpadMenuButton : public QAction {
    Q_OBJECT
public:
    static constexpr int kAddToWorkpad = 33186;
    static constexpr int kAddToOtherWorkpad = 33168;
    static constexpr int kAddToWorkpadDropDown = 33167;

    CAddToWorkpadMenuButton(int commandId, const std::string& caption, const std::string& workpadId,
                            QObject* parent = nullptr);
    int commandId() const { return commandId_; }
    const std::string& workpadId() const { return workpadId_; }

    // Set by a click on any entry; taken (and cleared) by the command.
    static std::string takePendingWorkpadId();
    static const std::string& pendingWorkpadId();

private:
    int commandId_;
    std::string workpadId_;
};

// A workpad as the menus list it: full name and GUID.
using WorkpadEntry = std::pair<std::string, std::string>;

// Replaces the tool bar's add-to-workpad button (objectName "33186"): by a
// one-workpad entry, or by a drop-down (objectName "33167") whose popup is
// filled when it opens. No workpad leaves the bar as it is.
void buildAddToWorkpadMenu(QToolBar* bar, const std::vector<WorkpadEntry>& workpads);
// One entry per workpad with an accelerator letter no earlier entry has:
// 33186 for the first, 33168 for the others.
void fillAddToWorkpadPopupMenu(QMenu* popup, const std::vector<WorkpadEntry>& workpads);
// The name with "&" before its first letter that no earlier name took
// (existing "&" doubled so that they show as they are).
std::string assignMenuAccelerator(const std::string& name, std::string& taken);
