#pragma once
// CHtmlViewerMiniDlg (dialog 472): a mini dialog that shows an HTML text
// in a CHtmlCtrl and can copy it (the selection, else the whole text) to
// the clipboard as HTML and as plain text. Resizable, at least 200 by 100
// pixels, its size kept in the caller's record.

#include "pellard/dialogs/miniDialog.h"

#include <string>

class CHtmlCtrl;

class CHtmlViewerMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 472;
    static constexpr int32_t kCopyId = 1868;

    CHtmlViewerMiniDlg(const std::string& html, QWidget* parent, MiniDialogSize* savedSize, bool offerCopy,
                       uint32_t helpId);
    bool OnInitDialog() override;
    bool OnCommand(int32_t id) override;
    void copy();
    CHtmlCtrl* htmlCtrl() const { return html_; }

    std::string html;
    uint32_t helpId;

private:
    bool offerCopy_;
    CHtmlCtrl* html_ = nullptr;
};
