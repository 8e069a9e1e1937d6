#pragma once
// CTimeIntervalsMiniDlg (dialog 308): a day's time intervals drawn on a
// 24-hour grid, with the caller's message above it. It edits a copy; on
// IDOK the caller reads the grid back (readTimeRangesCtrl).

#include "pellard/dialogs/miniDialog.h"
#include "tools/timeIntervals.h"

#include <QColor>

#include <string>

class CBCGTimeIntervalsCtrl;

class CTimeIntervalsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 308;
    static constexpr int32_t kGrid = 1118, kMessage = 1113, kPicture = 1630, kHint = 1515;

    CTimeIntervalsMiniDlg(const std::string& message, const tools::TimeIntervals& intervals, QWidget* parent,
                          uint32_t helpContext);
    ~CTimeIntervalsMiniDlg() override;

    bool OnInitDialog() override;
    // The grid's intervals into the set (after IDOK).
    void getTimeIntervals(tools::TimeIntervals& intervals) const;
    CBCGTimeIntervalsCtrl* grid() const { return grid_; }
    // The fill colour of the intervals; set before the popup.
    QColor colour{255, 255, 128};
    uint32_t helpId;

private:
    std::string message_;
    tools::TimeIntervals intervals_;
    CBCGTimeIntervalsCtrl* grid_ = nullptr;
};
