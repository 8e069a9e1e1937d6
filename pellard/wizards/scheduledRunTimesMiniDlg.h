#pragma once
// CScheduledRunTimesMiniDlg (dialog 655): the panel that edits a report's
// scheduled run times (each weekly or monthly, shown in words in the list,
// the controls below editing the selected one) and the threshold past
// which an overdue run is skipped. The caller takes runTimes and
// overdueThreshold back on IDOK.

#include "pellard/dialogs/miniDialog.h"
#include "tools/scheduledRunTime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAppDateTimeCtrl;
class QListWidget;
class QListWidgetItem;

class CScheduledRunTimesMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 655;
    static constexpr int32_t kIdList = 1800, kIdByMonthDay = 1801, kIdByWeekDay = 1802, kIdMonthDay = 1803,
                             kIdWeek = 1804, kIdWeekDay = 1805, kIdOfEachMonth = 1806, kIdTimeLabel = 1807,
                             kIdTime = 1808, kIdOverdue = 1811, kIdThreshold = 1812, kIdCaption = 1813,
                             kIdNew = 1814, kIdDelete = 1815, kIdUp = 1816, kIdDown = 1817, kIdHelp = 57670;

    CScheduledRunTimesMiniDlg(const std::vector<tools::ScheduledRunTime>& runTimes, int32_t overdueThreshold,
                              const std::string& caption, QWidget* parent);
    ~CScheduledRunTimesMiniDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    std::vector<tools::ScheduledRunTime> runTimes;
    int32_t overdueThreshold;

    QListWidget* list() const { return list_; }
    CAppDateTimeCtrl* timeCtrl() const { return time_; }
    // The New button's work, and the selected entry's run time (null).
    void createNewRunTime();
    const tools::ScheduledRunTime* selectedRunTime() const;

private:
    void showSelectedRunTime();
    void applyControlsToSelectedRunTime();
    void updateControls();
    void fillDayOfWeekCombo();
    void setTime(int minutes);
    void deleteSelected();
    void moveSelected(int delta);

    std::string caption_;
    QListWidget* list_ = nullptr;
    CAppDateTimeCtrl* time_ = nullptr;
    // The run time of each list entry, by the entry's data (an index).
    std::vector<std::unique_ptr<tools::ScheduledRunTime>> entries_;
    bool loading_ = false;
    bool keepLabels_ = false;
};
