/*
 * Edits the display options of a channel in two small dialogs that share one implementation. The
 * sidebar dialog loads, checks and stores the unread flag and the item limit; the tray dialog
 * derives from it and adds the sub-menu flag through OnInitDialog() and takeValues(). The public
 * fields carry the results and change only when OnOK() accepts the input, so a caller reads them
 * after OK.
 */
#include "pellard/common/showChannelInMiniDlgs.h"

#include "pellard/common/sheetSupport.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {

using ShowChannelInSidebarMiniDlg = CShowChannelInSidebarMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;

const uiLib::RegisterDialog kTrayTemplate{uiLib::DialogTemplate{
    CShowChannelInSystemTrayMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    130,
    72,
    "",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", ShowChannelInSidebarMiniDlg::kInSubMenu, "Show in a &sub-menu", 7, 7, 116, 10, kCheck},
        {"BUTTON", ShowChannelInSidebarMiniDlg::kUnreadOnly, "Show &unread items only", 7, 20, 116, 10, kCheck},
        {"STATIC", -1, "&Max. items to show:", 7, 36, 70, 8, kChild},
        {"EDIT", ShowChannelInSidebarMiniDlg::kMaxItems, "", 80, 34, 24, 12, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 52, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 33, 52, 44, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 79, 52, 44, 14, kTab},
    }}};

// This is the tray layout without its first row: 13 units less in height (72 to 59), with every
// remaining control moved up by 13, such as the edit box from 34 to 21. A row added to both has to
// keep that offset.
const uiLib::RegisterDialog kSidebarTemplate{uiLib::DialogTemplate{
    ShowChannelInSidebarMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    130,
    59,
    "",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", ShowChannelInSidebarMiniDlg::kUnreadOnly, "Show &unread items only", 7, 7, 116, 10, kCheck},
        {"STATIC", -1, "&Max. items to show:", 7, 23, 70, 8, kChild},
        {"EDIT", ShowChannelInSidebarMiniDlg::kMaxItems, "", 80, 21, 24, 12, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 39, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 33, 39, 44, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 79, 39, 44, 14, kTab},
    }}};

}  // namespace

CShowChannelInSidebarMiniDlg::CShowChannelInSidebarMiniDlg(QWidget* parent, bool unread, int32_t max)
    : CShowChannelInSidebarMiniDlg(kTemplateId, parent, unread, max, 20375) {}

// A limit of 25 shows as "25", while zero or a negative value leaves the box empty, meaning no
// limit. maxItems isn't set from the argument; it stays -1 until OK.
CShowChannelInSidebarMiniDlg::CShowChannelInSidebarMiniDlg(int32_t templateId, QWidget* parent, bool unread,
                                                           int32_t max, int32_t messageId)
    : CMiniDialog(templateId, parent),
      unreadOnly(unread),
      maxItemsText_(max > 0 ? std::to_string(max) : std::string()),
      messageId_(messageId) {}

bool CShowChannelInSidebarMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    sheets::setChecked(this, kUnreadOnly, unreadOnly);
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kMaxItems))) {
        // Two digits cap the limit at 99. The validator keeps out signs and letters but lets "0"
        // and an empty box through, which OnOK() has to sort out.
        edit->setMaxLength(2);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setText(QString::fromStdString(maxItemsText_));
    }
    return true;
}

// Everything is checked before any field changes, so a refused input leaves the previous values
// and the dialog open. An empty box gives -1, "07" gives 7, and "0" brings up the message and
// returns the focus to the box.
void CShowChannelInSidebarMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kMaxItems));
    const QString typed = edit ? edit->text().trimmed() : QString();
    int32_t max = -1;
    if (!typed.isEmpty()) {
        bool number = false;
        max = typed.toInt(&number);
        if (!number || max <= 0) {
            sheets::message(messageId_);
            if (edit) edit->setFocus();
            return;
        }
    }
    maxItemsText_ = typed.toStdString();
    maxItems = max;
    unreadOnly = sheets::isChecked(this, kUnreadOnly);
    // Must run before the dialog ends, while the derived dialog's controls can still be read.
    takeValues();
    EndDialog(uiLib::IDOK);
}

// kTemplateId means 600 here, since this class's constant hides the base's 601; the base gets it
// together with the tray's own message id.
CShowChannelInSystemTrayMiniDlg::CShowChannelInSystemTrayMiniDlg(QWidget* page, bool subMenu, bool unread, int32_t max)
    : CShowChannelInSidebarMiniDlg(kTemplateId, page, unread, max, 20376), inSubMenu(subMenu) {}

// The base fills the shared controls first; its checks for missing controls let both templates use
// the same code.
bool CShowChannelInSystemTrayMiniDlg::OnInitDialog() {
    CShowChannelInSidebarMiniDlg::OnInitDialog();
    sheets::setChecked(this, kInSubMenu, inSubMenu);
    return true;
}

void CShowChannelInSystemTrayMiniDlg::takeValues() { inSubMenu = sheets::isChecked(this, kInSubMenu); }
