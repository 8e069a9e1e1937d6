#pragma once
// CAutoDiscoveryOptionsMiniDlg (dialog 465): where feeds found on a page
// are announced (1 the caption bar, 2 the status bar) and whether URLs that
// may be feeds count too; the owner reads both back on IDOK. Its "Clear
// excluded URL's" button empties the excluded pages at once and saves
// them: Cancel does not bring them back.

#include "options/globalOptions.h"
#include "pellard/dialogs/miniDialog.h"

class QComboBox;

class CAutoDiscoveryOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 465;
    static constexpr int32_t kWhenFoundLabel = 1249, kWhenFound = 1250, kNotify = 1252, kClearExcluded = 1278;

    CAutoDiscoveryOptionsMiniDlg(int32_t mode, bool notify, QWidget* parent,
                                 options::GlobalOptions& options = options::GlobalOptions::instance());

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    void onClearExcludedUrls();

    int32_t mode;
    bool notify() const { return notify_ != 0; }

private:
    options::GlobalOptions& options_;
    QComboBox* combo_ = nullptr;
    int notify_ = 0;
};
