#pragma once
// CGenericSelectionMiniDlg (dialog 656): a caption over a list of named
// items with check boxes; OK returns the ids of the checked ones.

#include "pellard/dialogs/miniDialog.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

class QTreeWidget;

class CGenericSelectionMiniDlg : public CMiniDialog {
public:
    CGenericSelectionMiniDlg(const std::string& caption, const std::vector<std::pair<int, std::string>>& items,
                             const std::set<int>& selection, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;
    virtual void onResized();
    QTreeWidget* list() const;

    std::string caption;
    std::vector<std::pair<int, std::string>> items;
    std::set<int> selection;
    uint32_t helpId = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
