/*
 * Edits two kinds of filter in modal dialogs: one that marks matching feed items with colours or
 * an icon, and one that replaces text in item content by a regular expression. Both follow the
 * same path: the constructor copies the filter, OnInitDialog shows the copy, and OnOK checks the
 * controls before writing to it. A failed check shows a message and leaves both dialog and filter
 * as they are. The caller takes the public filter member after IDOK. Small helpers read and write
 * the controls and tolerate missing ones.
 */
#include "pellard/common/itemFilterDlg.h"

#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "tools/fileTests.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xpcre/compiledRe.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using F = CItemFilterDlg;
using C = CItemContentFilterDlg;

// The two uncaptioned colour buttons and the icon edit are placeholders, which OnInitDialog swaps
// for colour pickers and a file edit. Their positions here decide where those controls appear.
const uiLib::RegisterDialog kFilterTemplate{uiLib::DialogTemplate{
    F::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    166,
    "Item filter",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", F::kSearchLabel, "&Search for:", 7, 9, 60, 8, kChild},
        {"EDIT", F::kSearchText, "", 70, 7, 173, 14, kTab | uiLib::WS_BORDER},
        {"BUTTON", F::kRegExp, "Regular e&xpression", 70, 25, 120, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"STATIC", F::kFieldLabel, "Search &in:", 7, 43, 60, 8, kChild},
        {"COMBOBOX", F::kField, "", 70, 41, 173, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", -1, "For matching items...", 7, 62, 236, 72, kChild | uiLib::BS_GROUPBOX},
        {"BUTTON", F::kTextColourCheck, "Change the item's &color", 15, 76, 130, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", F::kTextColour, "", 170, 74, 60, 14, kTab},
        {"BUTTON", F::kBackColourCheck, "Change the item's &background", 15, 95, 130, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", F::kBackColour, "", 170, 93, 60, 14, kTab},
        {"STATIC", -1, "Show ico&n:", 15, 116, 50, 8, kChild},
        {"EDIT", F::kIcon, "", 70, 114, 160, 14, kTab | uiLib::WS_BORDER},
        {"BUTTON", F::kHelp, "&Help", 7, 145, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 139, 145, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 193, 145, 50, 14, kTab},
    }}};

const uiLib::RegisterDialog kContentTemplate{uiLib::DialogTemplate{
    C::kTemplateId,
    uiLib::DS_SETFONT,
    260,
    170,
    "Item content filter",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "&Name:", 7, 9, 60, 8, kChild},
        {"EDIT", C::kName, "", 70, 7, 183, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", C::kSearchLabel, "&Search for:", 7, 27, 60, 8, kChild},
        {"EDIT", C::kPattern, "", 7, 37, 246, 44, kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"STATIC", C::kReplaceLabel, "&Replace with:", 7, 86, 60, 8, kChild},
        {"EDIT", C::kReplacement, "", 7, 96, 246, 44, kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"BUTTON", C::kHelp, "&Help", 7, 149, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 149, 149, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 149, 50, 14, kTab},
    }}};

// The stored colour has red in the lowest byte, then green, then blue. For example 33023 is
// 0x0080FF, which gives red 255, green 128, blue 0.
QColor fromColorRef(int32_t value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }
// The reverse of fromColorRef; alpha is dropped. Results run from 0 to 0xFFFFFF, so no real colour
// can collide with -1, which the filter uses for "no colour".
int32_t toColorRef(const QColor& colour) {
    return static_cast<int32_t>(colour.red() | (colour.green() << 8) | (colour.blue() << 16));
}

// The text of an edit of either kind, trimmed.
std::string controlText(QWidget* control) {
    // A null control or one of another type yields an empty string, so the OnOK checks treat a
    // missing required box like a blank one.
    if (auto* line = qobject_cast<QLineEdit*>(control)) return line->text().trimmed().toStdString();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) return plain->toPlainText().trimmed().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText().trimmed().toStdString();
    return {};
}

// A null control or one of another type is ignored. A combo box must already be editable, since
// setEditText has no effect otherwise.
void setControlText(QWidget* control, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (auto* line = qobject_cast<QLineEdit*>(control)) line->setText(value);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) plain->setPlainText(value);
    if (auto* combo = qobject_cast<QComboBox*>(control)) combo->setEditText(value);
}

// A missing box counts as unticked.
bool isChecked(QWidget* control) {
    auto* button = qobject_cast<QAbstractButton*>(control);
    return button && button->isChecked();
}

// A refusal: the message, then the focus on the control at fault.
void refuse(int32_t message, QWidget* focus) {
    uiLib::appMessageBox(istring(message), uiLib::MB_OK);
    if (focus) focus->setFocus();
}

// Swaps a control built from the template for a T. Returns null when the template has no such id,
// which is why the members set from it are tested before use.
template <class T>
T* replaceBuilt(QWidget* host, int32_t id) {
    QWidget* built = getDlgItem(host, id);
    return built ? replaceControl(built, new T(host)) : nullptr;
}

}  // namespace

// ---- The feed item filter

CItemFilterDlg::CItemFilterDlg(const shared::FeedItemFilter& filter_, QWidget* parent)
    : CAppDialog(kTemplateId, parent), filter(filter_) {}

// The order matters: the first entry is what the dialog shows for a filter with no search
// location.
std::vector<std::string> CItemFilterDlg::fieldChoices() {
    return {istring(13831), istring(13832), istring(13833), istring(13834), istring(13835)};
}

bool CItemFilterDlg::OnInitDialog() {
    // The swap happens once, even if initialisation runs again, and comes before the base class's
    // initialisation so that it meets the final controls.
    if (!textColour_) {
        textColour_ = replaceBuilt<CAppColorPicker>(this, kTextColour);
        backColour_ = replaceBuilt<CAppColorPicker>(this, kBackColour);
        icon_ = replaceBuilt<CAppFileExtEditCtrl>(this, kIcon);
        if (textColour_) textColour_->setObjectName(QString::number(kTextColour));
        if (backColour_) backColour_->setObjectName(QString::number(kBackColour));
        if (icon_) icon_->setObjectName(QString::number(kIcon));
    }
    const bool result = CAppDialog::OnInitDialog();
    for (int32_t id : {kSearchLabel, kFieldLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    if (icon_) {
        icon_->init(this, istring(20555), 1, "", false, nullptr);
        icon_->addFilter(istring(20735), "*.jpg;*.jpeg;*.jpe;*.jfif;*.png;*.gif;*.bmp;*.ico");
        icon_->addFilter(istring(20736), "*.jpg;*.jpeg;*.jpe;*.jfif");
        icon_->addFilter(istring(20737), "*.png");
        icon_->addFilter(istring(20738), "*.gif");
        icon_->addFilter(istring(20740), "*.bmp");
        icon_->addFilter(istring(20739), "*.ico");
        icon_->setText(QString::fromStdString(filter.getImageFile().str()));
    }
    auto* field = qobject_cast<QComboBox*>(GetDlgItem(kField));
    if (field) {
        // This must come first, because a combo box has no line edit until it is editable. It also
        // lets the user type a field that is not in the list.
        field->setEditable(true);
        if (field->lineEdit()) field->lineEdit()->setMaxLength(100);
        for (const std::string& choice : fieldChoices()) field->addItem(QString::fromStdString(choice));
        const std::string shown = filter.getSearchLocation().empty()
                                      ? fieldChoices().front()
                                      : shared::FeedItemFilter::searchFieldDisplayName(filter.getSearchLocation());
        // A stored field that matches no choice is put in as free text, so opening the dialog and
        // pressing OK does not lose it.
        const int at = field->findText(QString::fromStdString(shown));
        if (at >= 0)
            field->setCurrentIndex(at);
        else
            field->setEditText(QString::fromStdString(shown));
    }
    setControlText(GetDlgItem(kSearchText), filter.getSearchText());
    if (auto* regExp = qobject_cast<QAbstractButton*>(GetDlgItem(kRegExp))) regExp->setChecked(filter.getIsRegExp());
    const std::pair<int32_t, CAppColorPicker*> colours[] = {{kTextColourCheck, textColour_},
                                                            {kBackColourCheck, backColour_}};
    for (const auto& [checkId, picker] : colours) {
        // -1 means the filter sets no colour: the box stays unticked and the picker keeps its own
        // initial colour. Any other value ticks the box and is loaded into the picker.
        const int32_t value = checkId == kTextColourCheck ? filter.getForegroundColour() : filter.getBackgroundColour();
        auto* check = qobject_cast<QAbstractButton*>(GetDlgItem(checkId));
        if (check) check->setChecked(value != -1);
        if (picker && value != -1) picker->setColor(fromColorRef(value));
        if (check && picker) {
            // Ticking the box is asking for a colour: its chooser opens at once.
            QObject::connect(check, &QAbstractButton::clicked, this, [this, picker](bool on) {
                // The picker has to be enabled before the simulated click, as a disabled button
                // ignores it.
                updatePickers();
                // The zero delay lets the check box finish its own click before the chooser opens.
                // With the picker as context, the call is dropped if the picker is destroyed
                // first. The signal is clicked, which setChecked does not emit, so loading a
                // filter with colours opens no chooser.
                if (on) QTimer::singleShot(0, picker, [picker] { picker->click(); });
            });
        }
    }
    // Sets the initial state, since the connections above react only to clicks.
    updatePickers();
    return result;
}

// The check boxes alone decide whether a picker is enabled; the picker keeps its colour while
// disabled, so ticking the box again brings it back.
void CItemFilterDlg::updatePickers() {
    if (textColour_) textColour_->setEnabled(isChecked(GetDlgItem(kTextColourCheck)));
    if (backColour_) backColour_->setEnabled(isChecked(GetDlgItem(kBackColourCheck)));
}

// All checks run before the first change to filter, and the first one that fails ends the method.
void CItemFilterDlg::OnOK() {
    const std::string search = controlText(GetDlgItem(kSearchText));
    if (search.empty()) return refuse(20368, GetDlgItem(kSearchText));
    const bool regExp = isChecked(GetDlgItem(kRegExp));
    // Only a regular expression is compiled. Plain search text such as "a(b" is accepted with the
    // box unticked, but would be refused as an expression for its unclosed bracket.
    if (regExp && !shared::FeedItemFilter::compileRegExp(search)) return refuse(20095, GetDlgItem(kSearchText));
    const std::string field = controlText(GetDlgItem(kField));
    if (field.empty()) return refuse(20556, GetDlgItem(kField));
    // An unticked box stores -1 whatever colour its picker still holds.
    const int32_t text = isChecked(GetDlgItem(kTextColourCheck)) && textColour_ ? toColorRef(textColour_->color()) : -1;
    const int32_t back = isChecked(GetDlgItem(kBackColourCheck)) && backColour_ ? toColorRef(backColour_->color()) : -1;
    const std::string icon = icon_ ? icon_->text().trimmed().toStdString() : std::string();
    // The icon is optional, but a path that is given must exist at the moment OK is pressed.
    if (!icon.empty() && !tools::fileExists(tools::Path(icon))) return refuse(20557, icon_);
    // A filter needs at least one visible effect: a text colour, a background or an icon. No
    // single control is at fault here, so the focus is not moved.
    if (text == -1 && back == -1 && icon.empty()) return refuse(20558, nullptr);
    // The dialog has no control for stripping HTML, so the filter's present setting is passed back
    // in to preserve it. The field is turned from its displayed name into the stored one, the
    // reverse of what OnInitDialog did.
    filter.setCriteria(shared::FeedItemFilter::searchFieldFromDisplayName(field), filter.getStripHtml(), search,
                       regExp);
    filter.setDisplay(text, back, tools::FilePath(icon));
    EndDialog(uiLib::IDOK);
}

// ---- The item content filter

CItemContentFilterDlg::CItemContentFilterDlg(const rss::ItemContentFilter& filter_, QWidget* parent)
    : CAppDialog(kTemplateId, parent), filter(filter_) {}

// The texts are loaded after the base class's initialisation, and the pattern and replacement use
// a fixed-pitch font, which makes the characters of an expression easier to tell apart.
bool CItemContentFilterDlg::OnInitDialog() {
    const bool result = CAppDialog::OnInitDialog();
    for (int32_t id : {kSearchLabel, kReplaceLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    for (int32_t id : {kPattern, kReplacement})
        if (QWidget* edit = GetDlgItem(id)) edit->setFont(*getFixedPitchFont(100));
    setControlText(GetDlgItem(kName), filter.name);
    setControlText(GetDlgItem(kPattern), filter.regExp);
    setControlText(GetDlgItem(kReplacement), filter.replaceText);
    return result;
}

// Name and pattern are required and the pattern must compile; these checks come before any
// assignment, so a refusal never leaves the filter half changed.
void CItemContentFilterDlg::OnOK() {
    const std::string name = controlText(GetDlgItem(kName));
    if (name.empty()) return refuse(20560, GetDlgItem(kName));
    const std::string pattern = controlText(GetDlgItem(kPattern));
    if (pattern.empty()) return refuse(20561, GetDlgItem(kPattern));
    if (!xpcre::isValidRe(pattern)) return refuse(20562, GetDlgItem(kPattern));
    filter.name = name;
    filter.regExp = pattern;
    // The replacement is not checked, and an empty one is accepted.
    filter.replaceText = controlText(GetDlgItem(kReplacement));
    EndDialog(uiLib::IDOK);
}
