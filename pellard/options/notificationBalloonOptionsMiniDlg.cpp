/*
 * Builds the balloon options panel, fills its controls from a Values struct and turns them back
 * into one on OK. OnInitDialog loads the controls and applyEnabling then greys out those that the
 * desktop or the chosen animation makes pointless; it runs again whenever the animation changes.
 * The desktop facts sit in one process-wide record that can be overridden. OnOK checks the display
 * time first and replaces the stored values in one assignment, so a rejected entry changes
 * nothing.
 */
#include "pellard/options/notificationBalloonOptionsMiniDlg.h"

#include "i18n/stringTable.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>

#include <array>

namespace {

// The dialog computes ids from this table, so two runs must stay unbroken and in order: 20837 to
// 20844 for the positions 0 to 7, and 20845 to 20848 for the animations.
constexpr std::array<i18n::StringTableEntry, 14> kStrings{{
    {20193, "notification balloon display time"},
    {20717, "seconds"},
    {20837, "Top left"},
    {20838, "Top right"},
    {20839, "Bottom left"},
    {20840, "Bottom right"},
    {20841, "Top center"},
    {20842, "Right center"},
    {20843, "Bottom center"},
    {20844, "Left center"},
    {20845, "None"},
    {20846, "Fade"},
    {20847, "Slide"},
    {20848, "Unfold"},
}};
const i18n::StringTableRegistration kRegistration{kStrings};

using NotificationBalloonOptionsMiniDlg = CNotificationBalloonOptionsMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kNotificationBalloonOptionsList = kTab | uiLib::CBS_DROPDOWNLIST;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    NotificationBalloonOptionsMiniDlg::kDialogId,
    uiLib::DS_SETFONT,
    170,
    138,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "&Position:", 7, 9, 50, 8, kChild},
        {"COMBOBOX", NotificationBalloonOptionsMiniDlg::kIdPosition, "", 60, 7, 103, 100,
         kNotificationBalloonOptionsList},
        {"BUTTON", NotificationBalloonOptionsMiniDlg::kIdPrimaryMonitor, "Show on primary monitor", 60, 23, 103, 10,
         kCheck},
        {"STATIC", -1, "&Show for:", 7, 40, 50, 8, kChild},
        {"EDIT", NotificationBalloonOptionsMiniDlg::kIdDisplayTime, "", 60, 38, 30, 12, kTab | uiLib::WS_BORDER},
        {"STATIC", -1, "seconds", 94, 40, 40, 8, kChild},
        {"BUTTON", NotificationBalloonOptionsMiniDlg::kIdCaptionBar, "Show &caption bar", 60, 54, 103, 10, kCheck},
        {"STATIC", NotificationBalloonOptionsMiniDlg::kIdTransparencyLabel, "&Transparency:", 7, 70, 50, 8, kChild},
        {"msctls_trackbar32", NotificationBalloonOptionsMiniDlg::kIdTransparency, "", 58, 68, 107, 12, kTab},
        {"STATIC", -1, "&Animation:", 7, 88, 50, 8, kChild},
        {"COMBOBOX", NotificationBalloonOptionsMiniDlg::kIdAnimation, "", 60, 86, 103, 80,
         kNotificationBalloonOptionsList},
        {"STATIC", NotificationBalloonOptionsMiniDlg::kIdSpeedLabel, "Speed:", 7, 104, 50, 8, kChild},
        {"msctls_trackbar32", NotificationBalloonOptionsMiniDlg::kIdSpeed, "", 58, 102, 107, 12, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 59, 119, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 113, 119, 50, 14, kTab},
    }}};

// What applyEnabling knows about the desktop. The defaults describe one that can show
// transparency, with the monitor count looked up when needed.
struct Capabilities {
    int monitors = -1;  // -1: ask the desktop
    bool layered = true;
    int bits = 32;
};
// One instance shared by all dialogs of this class, so an override lasts until the next call of
// setDesktopCapabilities.
Capabilities& capabilities() {
    static Capabilities c;
    return c;
}

// Selects the entry whose attached data equals value, not the entry at that index. An unknown
// value falls back to the first entry: a stored position of 9 shows "Top left".
void selectData(QComboBox* box, int value) {
    if (!box) return;
    const int index = box->findData(value);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

}  // namespace

// Passing a negative monitor count goes back to asking the desktop.
void CNotificationBalloonOptionsMiniDlg::setDesktopCapabilities(int monitors, bool layeredWindows, int bitsPerPixel) {
    capabilities() = {monitors, layeredWindows, bitsPerPixel};
}

CNotificationBalloonOptionsMiniDlg::CNotificationBalloonOptionsMiniDlg(const Values& values, QWidget* parent)
    : CMiniDialog(kDialogId, parent), values_(values) {}

bool CNotificationBalloonOptionsMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    if (auto* position = qobject_cast<QComboBox*>(GetDlgItem(kIdPosition))) {
        // The option value is the loop index and is attached as item data. The default position 3
        // takes string 20840, "Bottom right".
        for (int i = 0; i < 8; ++i)
            position->addItem(QString::fromStdString(uiLib::internal::istring(20837 + i)), i);
        selectData(position, values_.position);
    }
    if (auto* animation = qobject_cast<QComboBox*>(GetDlgItem(kIdAnimation))) {
        // None, Fade, Slide, Unfold with their option values.
        const int values[] = {0, 3, 2, 1};
        // List order and option values differ here, which is why the value travels as item data:
        // the default type 2 sits at index 2, "Slide", but type 3 is "Fade" at index 1.
        for (int i = 0; i < 4; ++i)
            animation->addItem(QString::fromStdString(uiLib::internal::istring(20845 + i)), values[i]);
        selectData(animation, values_.animationType);
        // Connected after the list is filled and selected, so setting up doesn't trigger the
        // enabling rules; the call at the end of this method applies them once.
        connect(animation, &QComboBox::currentIndexChanged, this, [this] { applyEnabling(); });
    }
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kIdPrimaryMonitor))) box->setChecked(values_.primaryMonitor);
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kIdCaptionBar))) box->setChecked(values_.captionBar);
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kIdDisplayTime)))
        edit->setText(QString::number(values_.displayTime));
    // Right is more transparent and faster.
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(kIdTransparency))) {
        // The range has to come first, because a new QSlider ends at 99 and would cut the value
        // down to that.
        slider->setRange(128, 255);
        // Mirrors the value within the range, as 383 = 128 + 255: a stored 250 puts the slider at
        // 133, and 128 puts it at the right end, 255. OnOK applies the same subtraction to get
        // back.
        slider->setValue(383 - values_.transparency);
    }
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(kIdSpeed))) {
        slider->setRange(1, 200);
        // The same mirroring with 201 = 1 + 200: a stored speed of 50 puts the slider at 151.
        slider->setValue(201 - values_.animationSpeed);
    }
    applyEnabling();
    return true;
}

// Works out each state from the controls and the desktop record alone, so it can be called at any
// time and repeatedly.
void CNotificationBalloonOptionsMiniDlg::applyEnabling() {
    const Capabilities& c = capabilities();
    // Zero is a valid override; a negative count means the screens are counted now, so a monitor
    // plugged in since the last call is noticed.
    const int monitors = c.monitors >= 0 ? c.monitors : static_cast<int>(QGuiApplication::screens().size());
    if (QWidget* w = GetDlgItem(kIdPrimaryMonitor)) w->setEnabled(monitors > 1);
    const bool transparency = c.layered && c.bits > 8;
    for (int32_t id : {kIdTransparency, kIdTransparencyLabel})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(transparency);
    auto* animation = qobject_cast<QComboBox*>(GetDlgItem(kIdAnimation));
    // Type 0 is "None". A missing combo box, or one with no selection, also counts as not
    // animating and disables the speed slider and its label.
    const bool animates = animation && animation->currentData().toInt() != 0;
    for (int32_t id : {kIdSpeed, kIdSpeedLabel})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(animates);
}

void CNotificationBalloonOptionsMiniDlg::OnOK() {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kIdDisplayTime));
    bool number = false;
    // Surrounding blanks are accepted. Empty text, letters or a number too large for int leave
    // number false, which leads to a different message from a number outside 1 to 300.
    const int seconds = edit ? edit->text().trimmed().toInt(&number) : 0;
    const std::string what = uiLib::internal::istring(20193);
    if (!number || seconds < 1 || seconds > 300) {
        if (!number) {
            uiLib::internal::istring message(20306);
            uiLib::appMessageBox(message.format(what), uiLib::MB_OK);
        } else {
            uiLib::internal::istring message(20461);
            // The range message ends in " (1-300 seconds).", so 0 and 301 are answered with the
            // limits, unlike text that isn't a number.
            uiLib::appMessageBox(message.format(what) + " (1-300 " + uiLib::internal::istring(20717) + ").",
                                 uiLib::MB_OK);
        }
        // The dialog stays open with the rejected text selected, ready to be typed over.
        if (edit) {
            edit->setFocus();
            edit->selectAll();
        }
        return;
    }
    // Collected in a local first; values_ changes only once everything is read.
    Values v;
    if (auto* position = qobject_cast<QComboBox*>(GetDlgItem(kIdPosition))) v.position = position->currentData().toInt();
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kIdPrimaryMonitor))) v.primaryMonitor = box->isChecked();
    v.displayTime = seconds;
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kIdCaptionBar))) v.captionBar = box->isChecked();
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(kIdTransparency))) v.transparency = 383 - slider->value();
    if (auto* animation = qobject_cast<QComboBox*>(GetDlgItem(kIdAnimation)))
        v.animationType = animation->currentData().toInt();
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(kIdSpeed))) v.animationSpeed = 201 - slider->value();
    values_ = v;
    EndDialog(uiLib::IDOK);
}
