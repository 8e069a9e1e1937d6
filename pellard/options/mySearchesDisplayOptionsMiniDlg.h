#pragma once
// CMySearchesDisplayOptionsMiniDlg (dialog 669): whether the My Searches
// tree shows how many results each agent has, dropped from the Display
// page; the page takes the value back on IDOK.

#include "pellard/dialogs/miniDialog.h"

class CMySearchesDisplayOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 669;
    static constexpr int32_t kShowResultCounts = 1868;

    CMySearchesDisplayOptionsMiniDlg(QWidget* parent, bool showResultCounts);
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;

    bool showResultCounts;

private:
    int check_ = 0;
};
