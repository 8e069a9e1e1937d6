#pragma once
// CHttpApiRemoteAccessMiniDlg (dialog 662): per network interface that is
// up and has an address, the port on which the local HTTP interface is to
// accept other machines. Edits a copy of the rules (interface key, the
// physical address text, to port); the Advanced page takes them on IDOK.

#include "net/networkInterface.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/appListCtrl.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class CHttpApiRemoteAccessMiniDlg : public CMiniDialog, public CAppListCtrlParent {
public:
    static constexpr int32_t kTemplateId = 662;
    static constexpr int32_t kList = 1848, kPicture = 1630, kText = 219;

    CHttpApiRemoteAccessMiniDlg(const std::map<std::string, int32_t>& rules, QWidget* parent);

    // Without an eligible interface: the message and IDCANCEL, nothing shown.
    int popup() override;
    bool OnInitDialog() override;
    void OnOK() override;
    bool onListItemActivate(CAppListCtrl* list, int item, int subItem) override;

    // Up, operational, with a physical address and an IP address.
    static std::vector<net::NetworkInterface> eligibleInterfaces(const std::vector<net::NetworkInterface>& all);
    // The machine's interfaces; unset: the list read at engine start.
    static void setInterfaceSource(std::function<std::vector<net::NetworkInterface>()> source);
    CAppListCtrl* list() const { return list_; }

    std::map<std::string, int32_t> rules;

private:
    std::vector<net::NetworkInterface> interfaces_;
    CAppListCtrl* list_ = nullptr;
};
