#pragma once
// CItemPaneConfigMiniDlg (dialog 626): where the item pane lies in a
// channel window (the window layout: default, top, bottom, left, right)
// and which further columns it shows, each a name and the item metadata
// value it displays. Cells are edited in place: a metadata value typed or
// picked for a row without a name brings the name of the matching choice
// and then the name's editor; a row left empty by a cancelled edit goes.
// OK refuses a missing layout, name or value; the caller reads layout and
// columns after IDOK.

#include "archive/metadataModule.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/imageList.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QToolBar;

class CItemPaneConfigMiniDlg : public CMiniDialog, public CAppListCtrlParent {
public:
    static constexpr int32_t kTemplateId = 626;
    static constexpr int32_t kPositionLabel = 1550, kPosition = 1345, kColumnsLabel = 1682, kColumns = 1681,
                             kToolBarPlace = 1136, kHint = 219, kHelp = 57670;
    static constexpr uint32_t kAdd = 33151, kRemove = 33152, kMoveUp = 32920, kMoveDown = 32921;
    static constexpr int kNameColumn = 0, kValueColumn = 1;

    using Columns = std::vector<std::pair<std::string, std::string>>;

    CItemPaneConfigMiniDlg(QWidget* parent, bool noDefaultLayout, int layout, const Columns& columns,
                           const std::vector<archive::ItemMetadataFieldChoice>& fieldChoices);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    void chooseMetadataValue(int row);
    void updateColumnHint(const std::optional<std::string>& text);
    void fitNameColumn();
    void editName(int row);
    bool isCommandEnabled(uint32_t id) const;
    void updateCommands();

    CAppListCtrl* list() const { return list_; }
    QComboBox* positionBox() const;
    QToolBar* toolBar() const { return toolBar_; }
    std::string hintText() const;
    // The process-wide "hint shown" flag of the position box.
    static void resetPositionHint();

    // CAppListCtrlParent
    bool onListItemActivate(CAppListCtrl* list, int item, int subItem) override;
    bool onListKeyDown(CAppListCtrl* list, int item, int key, uint32_t modifiers) override;
    void onListEditChange(CAppListCtrl* list, int item, int subItem, const std::string& text) override;
    bool onListEndEdit(CAppListCtrl* list, int item, int subItem, const std::string* text) override;

    int layout;
    Columns columns;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onPositionChanged();

    bool noDefaultLayout_;
    std::vector<archive::ItemMetadataFieldChoice> fieldChoices_;
    CAppListCtrl* list_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    uiLib::ImageList positionImages_;
    int nameColumnWidth_ = -1;
    bool filling_ = false;
};
