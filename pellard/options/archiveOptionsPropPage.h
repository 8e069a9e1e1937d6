#pragma once
// CArchiveOptionsPropPage (template 344, "Archive"): how long feed items
// are kept, the database access mode, offline copies of item images, and
// the search index: its engine, default presentations, page size and when
// its updates may run, with the deferred updates run at once on request.
// Edits a copy that reaches the options on the sheet's OK.

#include "options/globalOptions.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/miniDialog.h"
#include "tools/timeIntervals.h"

#include <functional>
#include <set>
#include <string>

class QComboBox;

class CArchiveOptionsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 344;
    static constexpr int32_t kKeepLabel = 1353, kArchivePeriod = 1352, kOfflineImages = 1660,
                             kOfflineImagesOptions = 1661, kDatabaseAccess = 1733, kEnableIndex = 1504,
                             kEngineLabel = 1881, kEngine = 1880, kPresentation = 1884, kResultsLabel = 1885,
                             kResults = 1886, kChannelsLabel = 1887, kChannels = 1888, kAgentsLabel = 1889,
                             kAgents = 1890, kPageSizeLabel = 1867, kPageSize = 1866, kRestrict = 1505, kIdle = 1513,
                             kBlackouts = 1506, kSelectedTimes = 1507, kTimes = 1508, kPending = 1510,
                             kUpdateNow = 1511;

    explicit CArchiveOptionsPropPage(options::GlobalOptions& options);

    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return validatePage(); }
    bool validatePage() override;
    bool savePage() override;
    // A control's click; false for ids the page has no handler for.
    bool onCommand(int32_t id);
    // Checks the controls, showing the first fault; each output optional.
    virtual bool collectValues(int32_t* archiveDays, int32_t* engine, int32_t* pageSize, int32_t* resultsMode,
                               int32_t* channelsMode, int32_t* agentsMode, int32_t* windowType,
                               tools::TimeIntervals* times);
    void updateControls();
    void updatePendingUpdatesText();

    // The number of deferred index updates; unset: the engine's index.
    static void setPendingUpdatesCounter(std::function<int32_t()> counter);

    tools::TimeIntervals updateTimes{tools::TimeIntervals::Empty{}};
    int32_t keepImagesDays = 14;
    bool sameSiteImages = false;
    std::set<std::string> allowedImageSites;
    MiniDialogSize offlineImagesSize;

private:
    QComboBox* combo(int32_t id) const;
    options::GlobalOptions& options_;
    int32_t loadedAccessMode_ = 1, loadedEngine_ = 0;
    bool accessModeHinted_ = false, engineHinted_ = false;
};
