/*
 * Lets the user pick a font, a size and two colours, starting from the values given to the
 * constructor. OnInitDialog swaps three controls of the template for the program's own font box
 * and colour pickers, then fills them from the public fields. OnOK takes the opposite path and
 * closes the dialog only when the font selection is valid. The fields are therefore both the input
 * and the result.
 */
#include "pellard/dialogs/genericDisplayOptionsMiniDlg.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

namespace {
constexpr int32_t kDialogId = 313, kFont = 1122, kSize = 1123, kForeground = 1124, kBackground = 1125,
                  kForegroundLabel = 1313, kBackgroundLabel = 1314;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The font box and the two colour buttons here only fix position and size, since OnInitDialog
// replaces them. The size box is a CBS_DROPDOWN, which accepts typed text, so its value has to be
// validated on OK.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{kDialogId,
                          uiLib::DS_SETFONT,
                          200,
                          84,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", -1, "&Font:", 7, 9, 50, 8, kChild},
                              {"COMBOBOX", kFont, "", 60, 7, 90, 100, kTab | uiLib::CBS_DROPDOWNLIST},
                              {"COMBOBOX", kSize, "", 154, 7, 39, 100, kTab | uiLib::CBS_DROPDOWN},
                              {"STATIC", kForegroundLabel, "&Foreground:", 7, 27, 50, 8, kChild},
                              {"BUTTON", kForeground, "", 60, 25, 50, 14, kTab},
                              {"STATIC", kBackgroundLabel, "&Background:", 7, 45, 50, 8, kChild},
                              {"BUTTON", kBackground, "", 60, 43, 50, 14, kTab},
                              {"BUTTON", 1, "OK", 89, 63, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", 2, "Cancel", 143, 63, 50, 14, kTab},
                          }}};

// Puts a control of our own in the place of a built one.
template <class T>
T* replaceBuilt(QWidget* host, int32_t id) {
    // Gives null when the host has no control with this id; the callers test the pointer before
    // using it.
    QWidget* built = getDlgItem(host, id);
    if (!built) return nullptr;
    return replaceControl(built, new T(host));
}
}  // namespace

CGenericDisplayOptionsMiniDlg::CGenericDisplayOptionsMiniDlg(const std::string& faceName_, int pointSize_,
                                                             bool coloursEnabled_, const QColor& foreground_,
                                                             const QColor& background_, QWidget* parent)
    : CMiniDialog(kDialogId, parent),
      faceName(faceName_),
      pointSize(pointSize_),
      coloursEnabled(coloursEnabled_),
      foreground(foreground_),
      background(background_) {}

bool CGenericDisplayOptionsMiniDlg::OnInitDialog() {
    CSafeWaitCursor wait;
    // The pointers are null until the first run, so a second OnInitDialog does not replace the
    // controls again.
    if (!fonts_) {
        fonts_ = replaceBuilt<CAppFontComboBox>(this, kFont);
        foregroundPicker_ = replaceBuilt<CAppColorPicker>(this, kForeground);
        backgroundPicker_ = replaceBuilt<CAppColorPicker>(this, kBackground);
    }
    bool result = CMiniDialog::OnInitDialog();
    if (fonts_) initFontComboBox(faceName, fonts_, qobject_cast<QComboBox*>(GetDlgItem(kSize)), pointSize);
    if (foregroundPicker_) foregroundPicker_->setColor(foreground);
    if (backgroundPicker_) backgroundPicker_->setColor(background);
    // The pickers are looked up by their template ids, so a replacement has to keep the id of the
    // control it took over. The labels are greyed along with them.
    if (!coloursEnabled)
        for (int32_t id : {kForeground, kBackground, kForegroundLabel, kBackgroundLabel})
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
    return result;
}

void CGenericDisplayOptionsMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // A refused font or size keeps the dialog open. The check comes before the colours are read,
    // so a refused OK leaves both colour fields as they were.
    if (!fonts_ || !validateFontSelection(fonts_, &faceName, &pointSize)) return;
    if (foregroundPicker_) foreground = foregroundPicker_->color();
    if (backgroundPicker_) background = backgroundPicker_->color();
    EndDialog(uiLib::IDOK);
}
