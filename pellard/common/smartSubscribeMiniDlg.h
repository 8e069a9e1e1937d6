#pragma once
// CSmartSubscribeMiniDlg (dialog 653): builds a feed URL from a feed
// service - a definition with a URL template and parameters such as a
// search term. The user picks the service in a tree and fills in its
// parameters; the typed values live in the caller's map, one set per
// service, and survive switching between services.

#include "pellard/dialogs/miniDialog.h"

#include <map>
#include <string>

class CAppPropList;
class QTreeWidget;
class QTreeWidgetItem;

namespace channels {
class SmartSubscribeInfo;
}

class CSmartSubscribeMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 653;
    static constexpr int32_t kIdTitle = 1781, kIdTree = 1780, kIdCaption = 1499, kIdGrid = 1069, kIdMoreInfo = 1199,
                             kIdHelp = 57670;
    using Values = std::map<const channels::SmartSubscribeInfo*, std::map<std::string, std::string>>;

    CSmartSubscribeMiniDlg(Values* values, const channels::SmartSubscribeInfo* current, QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    virtual void onMoreInfo();

    const channels::SmartSubscribeInfo* getSelectedService() const { return selected_; }
    QTreeWidget* tree() const { return tree_; }
    CAppPropList* grid() const { return grid_; }
    const std::string& moreInfoUrl() const { return moreInfoUrl_; }

private:
    void onSelectionChanged(QTreeWidgetItem* now, QTreeWidgetItem* before);
    static const channels::SmartSubscribeInfo* serviceOf(const QTreeWidgetItem* item);
    Values* values_;
    const channels::SmartSubscribeInfo* selected_;
    QTreeWidget* tree_ = nullptr;
    CAppPropList* grid_ = nullptr;
    std::string moreInfoUrl_;
};
