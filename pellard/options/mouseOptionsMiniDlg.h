#pragma once
// CMouseOptionsMiniDlg (dialog 599): drops from the General page's "Mouse"
// button. One-click operation and what a middle click (plain, with Ctrl,
// Alt or Shift) does in the browser tabs, My Channels, the item panes and
// the downloaded files. Edits copies; the page takes them back on IDOK.

#include "options/globalOptions.h"
#include "pellard/dialogs/miniDialog.h"

#include <array>
#include <vector>

class QComboBox;

class CMouseOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 599;
    static constexpr int32_t kOneClick = 1079, kBoldLabel = 1601, kRestoreDefaults = 3, kClearAll = 1332;
    // The four combo boxes (plain, Ctrl, Alt, Shift) of each handler, in
    // the order of `handlers`.
    static constexpr int32_t kCombos[4][4] = {
        {1588, 1589, 1590, 1591}, {1592, 1593, 1594, 1595}, {1596, 1597, 1598, 1599}, {1600, 1602, 1603, 1604}};
    // Modifier codes of the four boxes: plain, Ctrl, Alt, Shift.
    static constexpr int32_t kModifiers[4] = {0, 2, 4, 1};

    // Handlers in this order: browser tabs, My Channels, item panes,
    // downloaded files.
    CMouseOptionsMiniDlg(bool oneClick, const options::MiddleMouseButtonHandler& mdiTabs,
                         const options::MiddleMouseButtonHandler& myChannels,
                         const options::MiddleMouseButtonHandler& itemPane,
                         const options::MiddleMouseButtonHandler& downloadedFiles, QWidget* parent);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    virtual void restoreDefaults();
    virtual void clearAll();

    // The actions a kind of window offers, in list order (index as in
    // `handlers`), and their standard assignment.
    static const std::vector<int32_t>& offeredActions(size_t handler);
    static std::map<int32_t, int32_t> standardActions(size_t handler);
    // An action's name; "???" for an unknown id.
    static std::string actionName(int32_t action);
    static void fillActionCombos(const options::MiddleMouseButtonHandler& handler, size_t index,
                                 const std::array<QComboBox*, 4>& combos);
    static void readActionCombos(options::MiddleMouseButtonHandler& handler, const std::array<QComboBox*, 4>& combos);

    int oneClick = 0;
    options::MiddleMouseButtonHandler handlers[4];

private:
    std::array<QComboBox*, 4> combos(size_t handler) const;
    void fillAll();
};
