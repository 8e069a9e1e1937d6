#pragma once
// CChannelAutoDownloadMiniDlg (414): the drop-down panel of the channel
// Configuration page for a channel's enclosure auto-download: where files
// are saved, which file types are taken (blank: the global ones) and how
// long downloaded files stay. The owner sets the three values, pops it up
// and reads them back after OK.

#include "pellard/dialogs/miniDialog.h"
#include "tools/path.h"

#include <string>

class CAppFolderExtEditCtrl;

class CChannelAutoDownloadMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 414;
    static constexpr int32_t kSaveInLabel = 1428, kSaveIn = 1422, kFileTypesLabel = 1429, kFileTypes = 1423,
                             kNote = 1730, kKeepForLabel = 1433, kKeepFor = 1432;

    explicit CChannelAutoDownloadMiniDlg(QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;

    tools::DirPath saveFolder;
    std::string fileTypes;
    // -1 never delete, 0 the default, above 0 days.
    int32_t keepForDays = -1;

    // The keep-for text as the list shows it, and back (false: unreadable).
    static std::string keepForText(int32_t days);
    static bool parseKeepFor(const std::string& text, int32_t& days);

private:
    CAppFolderExtEditCtrl* folder_ = nullptr;
};
