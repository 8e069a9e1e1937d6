#pragma once
// CEnclosureOptionsPropPage (template 464, "Enclosures"): the automatic
// download of enclosures: whether and when it runs, where files go, which
// types are taken, when they are deleted and how many one update may
// queue. Its "Download queue" button shows the queue's size and drops the
// queue panel. Edits a copy that reaches the options on the sheet's OK.

#include "options/globalOptions.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/appMenuButton.h"
#include "tools/path.h"
#include "tools/timeIntervals.h"

#include <string>

class CAppFolderExtEditCtrl;
class QComboBox;

namespace download {
class DownloadManager;
}

class CEnclosureOptionsPropPage : public CAppPropertyPage, public CAppMenuButtonClickHandler {
public:
    static constexpr int32_t kTemplateId = 464;
    static constexpr int32_t kAutoDownload = 1419, kSaveLabel = 1428, kSaveFolder = 1422, kTypesLabel = 1429,
                             kFileTypes = 1423, kWhenLabel = 1430, kAnyTime = 1424, kBlackouts = 1425,
                             kSelectedTimes = 1426, kTimes = 1431, kDeleteLabel = 1433, kDeleteAfter = 1432,
                             kMaxLabel = 1860, kMaxNew = 1859, kQueue = 1853;
    static constexpr int kMaxFileTypesLength = 1024;

    explicit CEnclosureOptionsPropPage(options::GlobalOptions& options);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return validatePage(); }
    bool validatePage() override;
    bool savePage() override;
    void onMenuButtonClick(CAppMenuButton* button) override;
    bool onCommand(int32_t id);
    // Checks the controls, showing the first fault; each output optional.
    virtual bool collectValues(tools::DirPath* saveFolder, std::string* fileTypes, int32_t* deleteAfterDays,
                               int32_t* maxNew);
    void updateControls();

    // Whether the text is a list of file extensions and MIME types: words
    // split at commas, semicolons and blanks, at least one.
    static bool isFileTypeList(const std::string& text);
    // The download manager; unset: the process's.
    static void setDownloadManager(download::DownloadManager* manager);
    static download::DownloadManager& downloadManager();

    tools::TimeIntervals downloadTimes{tools::TimeIntervals::Empty{}};
    MiniDialogSize queueSize;

private:
    QComboBox* deleteCombo() const;
    options::GlobalOptions& options_;
    CAppFolderExtEditCtrl* folder_ = nullptr;
    CAppMenuButton* queue_ = nullptr;
    std::string fileTypes_;
};
