#pragma once
// CESyncExportOptionsMiniDlg (630): what goes with an e-sync export (which
// feed item states, how far back) and the service's own parameters in a
// property grid. The panel keeps a copy of every service's parameter
// values for the life of the export dialog.

#include "channels/parameterDefinition.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/syncDialogs/eSyncExportOptions.h"

#include <map>

class CAppPropList;
namespace esync {
class ESyncService;
}

class CESyncExportOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 630;
    static constexpr int32_t kGroup = 1696, kGrid = 1704, kModeLabel = 1709, kMode = 1706, kIntervalLabel = 1708,
                             kInterval = 1707, kHelp = 57670;

    explicit CESyncExportOptionsMiniDlg(QWidget* parent);
    ~CESyncExportOptionsMiniDlg() override;

    void setParameterValues(const esync::ESyncService& service, const channels::ParameterValueMap& values) {
        values_[&service] = values;
    }
    // The panel's copy of the service's values, or null.
    const channels::ParameterValueMap* getParameterValues(const esync::ESyncService& service) const;
    int popupFor(const esync::ESyncService& service, ESyncExportOptions& options, QWidget* owner, int placement, int dx,
                 int dy);

    bool OnInitDialog() override;
    void OnOK() override;

private:
    void updateInterval();

    const esync::ESyncService* service_ = nullptr;
    ESyncExportOptions* options_ = nullptr;
    std::map<const esync::ESyncService*, channels::ParameterValueMap> values_;
    CAppPropList* grid_ = nullptr;
};
