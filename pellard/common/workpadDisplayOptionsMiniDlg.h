#pragma once
// CWorkpadDisplayOptionsMiniDlg (dialog 478): the three workpad behaviours
// of the Display options page, dropped from its "&Workpads" button: show a
// bar when an item is added to it, hide it after its items were opened or
// removed, remove items once opened. The page takes the record back on
// IDOK.

#include "pellard/dialogs/miniDialog.h"

struct WorkpadDisplayFlags {
    bool autoShow = false;
    bool autoHide = false;
    bool autoRemove = false;
};

class CWorkpadDisplayOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 478;
    static constexpr int32_t kIdAutoShow = 1120, kIdAutoHide = 1121, kIdAutoRemove = 1368;

    CWorkpadDisplayOptionsMiniDlg(QWidget* parent, const WorkpadDisplayFlags& record);
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;

    WorkpadDisplayFlags record;

private:
    int show_ = 0, hide_ = 0, remove_ = 0;
};
