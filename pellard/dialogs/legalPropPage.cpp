/*
 * Fills a read-only page with a fixed notice, a text that depends on the branding, and two
 * buttons. OnInitDialog sets up the labels and connects the buttons once; OnSetActive writes the
 * branding text each time the page is activated. The page does not open the license or the mail
 * program itself: both go through the callbacks in Actions, and an empty callback is skipped.
 */
#include "pellard/dialogs/legalPropPage.h"

#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QPushButton>

namespace {

constexpr int32_t kPageId = 360;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    kPageId,
    uiLib::DS_SETFONT,
    250,
    170,
    "Legal",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CLegalPropPage::kIdNotice,
         "Rivno is free software: you may use, copy and share it under the terms of its license. It comes "
         "without any warranty, to the extent the law allows; the license says more.",
         7, 7, 236, 40, kChild},
        {"STATIC", CLegalPropPage::kIdBranding, "", 7, 52, 236, 80, kChild},
        {"BUTTON", CLegalPropPage::kIdLicense, "&License", 7, 149, 60, 14, kTab},
        {"BUTTON", CLegalPropPage::kIdSendEmail, "Send &email", 71, 149, 60, 14, kTab},
    }}};

}  // namespace

CLegalPropPage::CLegalPropPage(Branding branding, Actions actions)
    : CAppPropertyPage(kPageId), branding_(std::move(branding)), actions_(std::move(actions)) {}

// The first matching case wins: no branding or "<disabled>" gives nothing, then an explicit legal
// text, then the standard notice built around the company name. With branded set, an empty
// legalText and the name "Example Ltd", the result is string 20053 with that name filled in;
// without a name it is empty.
std::string CLegalPropPage::brandingText(const Branding& branding) {
    if (!branding.branded || branding.legalText == "<disabled>") return {};
    if (!branding.legalText.empty()) return branding.legalText;
    if (branding.companyName.empty()) return {};
    // Our labels show "&" as it is, so the name needs no escaping.
    uiLib::internal::istring notice(20053);
    return notice.format(branding.companyName);
}

bool CLegalPropPage::OnInitDialog() {
    if (!CAppPropertyPage::OnInitDialog()) return false;
    // Labels do not wrap by default, and the notice is far longer than one line of its box.
    if (auto* notice = qobject_cast<QLabel*>(GetDlgItem(kIdNotice))) notice->setWordWrap(true);
    if (auto* text = qobject_cast<QLabel*>(GetDlgItem(kIdBranding))) {
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(kIdLicense)))
        QObject::connect(b, &QPushButton::clicked, this, [this] { showLicense(); });
    if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(kIdSendEmail)))
        QObject::connect(b, &QPushButton::clicked, this, [this] { sendEmail(); });
    return true;
}

bool CLegalPropPage::OnSetActive() {
    QWidget* text = GetDlgItem(kIdBranding);
    setWindowText(text, {});
    const std::string shown = brandingText(branding_);
    setWindowText(text, shown);
    // Without a branding text there is no customised copy to write about. Nothing here shows the
    // button again, which fits because branding_ is set only by the constructor.
    if (shown.empty()) hideAndDisableWindow(GetDlgItem(kIdSendEmail), true);
    return true;
}

// Hands over the command first and then closes the about sheet by clicking its Cancel button, so
// that closing takes the same path as a click by the user. done() is the fallback for a sheet
// without that button.
void CLegalPropPage::showLicense() {
    if (actions_.postMainCommand) actions_.postMainCommand(kCmdShowLicense);
    if (CAppPropertySheet* about = sheet()) {
        if (QPushButton* cancel = about->button(uiLib::kIdCancel))
            cancel->click();
        else
            about->done(uiLib::IDCANCEL);
    }
}

void CLegalPropPage::sendEmail() {
    try {
        // openMail may throw when no mail program starts; the handler turns that into an error box
        // and the page stays open.
        if (actions_.openMail) actions_.openMail(branding_.supportEmail, "Customized version of Rivno");
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}
