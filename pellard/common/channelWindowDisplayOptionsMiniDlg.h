#pragma once
// CChannelWindowDisplayOptionsMiniDlg (dialog 477): the channel window
// display options drop down from a button of the options' display page.
// The dialog edits a copy of the record; on IDOK the caller copies `options`
// back and saves the global options.

#include "pellard/common/channelWindowDisplayOptions.h"
#include "pellard/dialogs/miniDialog.h"

class QComboBox;

class CChannelWindowDisplayOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kDialogId = 477;
    static constexpr int32_t kMaxItemViewSize = 1110, kAutoHide = 1049, kBriefHeaders = 1077, kBriefItems = 1078,
                             kHelp = 57670;

    CChannelWindowDisplayOptionsMiniDlg(const ChannelWindowDisplayOptions& options, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;
    QComboBox* sizeBox() const;

    ChannelWindowDisplayOptions options;
};
