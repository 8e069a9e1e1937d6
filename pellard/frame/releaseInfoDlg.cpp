/*
 * Fills a small dialog from one release record and, on its default button, hands the release's
 * address to a browser window. The texts and the control layout are registered under their ids by
 * objects at namespace scope, so the dialog class itself only looks them up. OnInitDialog sets
 * fonts, icon and values once the controls exist. OnOK gets its window through the opener passed
 * to the constructor, so the dialog does not depend on how such windows are made.
 */
#include "pellard/frame/releaseInfoDlg.h"

#include "i18n/stringTable.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/dateTime.h"
#include "uiLib/debugSettings.h"
#include "uiLib/imageDepth.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QPushButton>

#include <array>

namespace {

constexpr std::array<i18n::StringTableEntry, 3> kStrings{{
    {20340, "New release of Rivno"},
    {20913, "release candidate"},
    {20914, "beta"},
}};
// kStrings is constexpr, so it is ready before this constructor reads it, whatever the order of
// static initialization.
const i18n::StringTableRegistration kRegistration{kStrings};

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// Everything ends at the same right edge, 7 short of the width of 220: the headline at 7 + 206 =
// 213, the values at 60 + 153 = 213 and Close at 163 + 50 = 213. Keep the sums equal when a width
// changes.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CReleaseInfoDlg::kDialogId,
    uiLib::DS_SETFONT,
    220,
    86,
    "New release",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CReleaseInfoDlg::kIdHeadline, "A newer version of Rivno is available.", 7, 7, 206, 12, kChild},
        {"STATIC", CReleaseInfoDlg::kIdVersionLabel, "Version:", 7, 26, 50, 10, kChild},
        {"STATIC", CReleaseInfoDlg::kIdVersion, "", 60, 26, 153, 10, kChild},
        {"STATIC", CReleaseInfoDlg::kIdDateLabel, "Released:", 7, 40, 50, 10, kChild},
        {"STATIC", CReleaseInfoDlg::kIdDate, "", 60, 40, 153, 10, kChild},
        {"BUTTON", uiLib::kIdOk, "More &info", 93, 63, 64, 16, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Close", 163, 63, 50, 16, kTab},
    }}};

}  // namespace

CReleaseInfoDlg::CReleaseInfoDlg(const ReleaseRecord& release, QWidget* parent, BrowserOpener openBrowser)
    : CAppDialog(kDialogId, parent), release_(release), openBrowser_(std::move(openBrowser)) {}

std::string CReleaseInfoDlg::versionText(const ReleaseRecord& release) {
    if (release.type == ReleaseRecord::kReleaseCandidate)
        return release.version + " (" + uiLib::internal::istring(20913) + ")";
    if (release.type == ReleaseRecord::kBeta) return release.version + " (" + uiLib::internal::istring(20914) + ")";
    // Any other type shows the bare version, such as "3.5.0".
    return release.version;
}

bool CReleaseInfoDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(uiLib::internal::istring(20340)));
    // The debug switch removes only the bold; the headline keeps its 125 size.
    const bool bold = !uiLib::getDebugBool("DisableBoldDialogFonts", false);
    if (QWidget* w = GetDlgItem(kIdHeadline)) w->setFont(*getDerivedFont(bold, false, 125));
    for (int32_t id : {kIdVersionLabel, kIdDateLabel})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getDerivedFont(false, false, 125));
    for (int32_t id : {kIdVersion, kIdDate})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getDerivedFont(false, true, 125));
    // The icon is optional: with no button, no bitmap or data that does not load, the button keeps
    // just its text.
    if (auto* more = qobject_cast<QPushButton*>(GetDlgItem(uiLib::kIdOk))) {
        const int32_t bitmap = uiLib::chooseBitmapForDepth(0, 575, 574);
        if (const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(bitmap, false)) {
            QPixmap picture;
            if (picture.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size())))
                more->setIcon(QIcon(picture));
        }
    }
    setWindowText(GetDlgItem(kIdVersion), versionText(release_));
    setWindowText(GetDlgItem(kIdDate), tools::formatRelativeDateTime(release_.released, true));
    return true;
}

void CReleaseInfoDlg::OnOK() {
    // The version is part of the window's name, so notes of different versions get different
    // names.
    uiLib::internal::istring name(20003);
    ISimpleBrowserWindow* window = openBrowser_ ? openBrowser_(name + " " + release_.version) : nullptr;
    if (window) {
        // Activation comes first, so that the focus navigate gives the page is the last change.
        window->activate();
        window->navigate(release_.url);
    } else {
        frameSettings::beep();
    }
    // The dialog closes with IDOK even after the beep, so the result does not tell whether a page
    // was opened.
    EndDialog(uiLib::IDOK);
}
