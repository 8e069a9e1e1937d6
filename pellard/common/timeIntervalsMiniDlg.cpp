/*
 * Shows a day's time intervals on a grid for the user to edit and hands the result back on
 * request. The dialog is built from a registered template whose grid is only a placeholder;
 * OnInitDialog puts the real control in its place and fills it from the copy taken by the
 * constructor. From then on the grid alone holds the edits, and the stored copy is not updated. A
 * caller therefore runs the dialog first and then calls getTimeIntervals, which reads the grid.
 */
#include "pellard/common/timeIntervalsMiniDlg.h"

#include "pellard/widgets/bcgTimeIntervalsCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QStyle>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The texts between asterisks mark controls that OnInitDialog fills or replaces, so their ids must
// stay in step with the constants of the class.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CTimeIntervalsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    190,
    300,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CTimeIntervalsMiniDlg::kMessage, "*** MESSAGE ***", 7, 7, 176, 18, kChild},
        {"STATIC", CTimeIntervalsMiniDlg::kGrid, "*** TIME INTERVALS ***", 7, 28, 176, 206, kChild},
        {"STATIC", -1, "", 7, 240, 176, 1, kChild | uiLib::SS_ETCHEDHORZ},
        {"STATIC", CTimeIntervalsMiniDlg::kPicture, "", 7, 246, 16, 16, kChild | uiLib::SS_BITMAP},
        {"STATIC", CTimeIntervalsMiniDlg::kHint,
         "Drag the mouse to define time intervals. To delete a time interval, drag it out of the window or click "
         "on it and press Delete.",
         28, 246, 155, 28, kChild},
        {"BUTTON", uiLib::kIdOk, "OK", 79, 279, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 133, 279, 50, 14, kTab},
    }}};

}  // namespace

// Help contexts from 0x20000 up are reduced by that base, smaller ones are taken as they are:
// 0x20134 gives 0x134, and 0x134 stays 0x134. The intervals are copied, so the caller's set does
// not change while the user draws.
CTimeIntervalsMiniDlg::CTimeIntervalsMiniDlg(const std::string& message, const tools::TimeIntervals& intervals,
                                             QWidget* parent, uint32_t helpContext)
    : CMiniDialog(kTemplateId, parent),
      helpId(helpContext >= 0x20000 ? helpContext - 0x20000 : helpContext),
      message_(message),
      intervals_(intervals) {
    // F1 opens the page of what the intervals mean to the caller.
    setHelpId(helpId);
}

CTimeIntervalsMiniDlg::~CTimeIntervalsMiniDlg() = default;

bool CTimeIntervalsMiniDlg::OnInitDialog() {
    if (auto* text = qobject_cast<QLabel*>(GetDlgItem(kMessage))) {
        text->setText(QString::fromStdString(message_));
        text->setWordWrap(true);
        text->setFont(*getBoldFont());
    }
    if (auto* hint = qobject_cast<QLabel*>(GetDlgItem(kHint))) {
        hint->setWordWrap(true);
        hint->setFont(*getItalicFont());
    }
    if (auto* picture = qobject_cast<QLabel*>(GetDlgItem(kPicture)))
        picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    // The test of grid_ keeps a second initialisation from replacing the control again.
    if (QWidget* placeholder = GetDlgItem(kGrid); placeholder && !grid_) {
        grid_ = replaceControl(placeholder, new CBCGTimeIntervalsCtrl(this));
        // Lets the grid take the keyboard focus by Tab or click, which the Delete key named in the
        // hint depends on.
        grid_->setFocusPolicy(Qt::StrongFocus);
    }
    const bool result = CMiniDialog::OnInitDialog();
    if (grid_) {
        // The colour is read here, before the intervals are filled in, so the caller has to set it
        // before the dialog comes up.
        grid_->setDefaultColour(colour);
        fillTimeRangesCtrl(*grid_, intervals_);
    }
    return result;
}

// Before the dialog has been initialised there is no grid, and the caller's set is left as it was.
void CTimeIntervalsMiniDlg::getTimeIntervals(tools::TimeIntervals& intervals) const {
    if (grid_) readTimeRangesCtrl(*grid_, intervals);
}
