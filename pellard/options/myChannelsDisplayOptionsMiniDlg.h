#pragma once
// CMyChannelsDisplayOptionsMiniDlg (dialog 476): four display switches of
// the My Channels tree, dropped from the Display page; the page takes them
// back on IDOK. The load and save helpers read and write the options.

#include "pellard/dialogs/miniDialog.h"

namespace options {
class GlobalOptions;
}

struct MyChannelsDisplayOptions {
    bool autoShow = true;
    bool showUnreadCounts = false;
    bool showFolderChannelCounts = false;
    bool alwaysShowErrorChannels = false;
    bool operator==(const MyChannelsDisplayOptions&) const = default;
};

void loadMyChannelsDisplayOptions(options::GlobalOptions& options, MyChannelsDisplayOptions& values);
void saveMyChannelsDisplayOptions(options::GlobalOptions& options, const MyChannelsDisplayOptions& values);
void loadMySearchesDisplayOptions(options::GlobalOptions& options, bool& showResultCounts);
void saveMySearchesDisplayOptions(options::GlobalOptions& options, bool showResultCounts);

class CMyChannelsDisplayOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 476;
    static constexpr int32_t kAutoShow = 1315, kUnreadCounts = 1155, kFolderCounts = 1263, kErrorChannels = 1262;

    CMyChannelsDisplayOptionsMiniDlg(QWidget* parent, const MyChannelsDisplayOptions& values);
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;

    MyChannelsDisplayOptions values;

private:
    int checks_[4] = {};
};
