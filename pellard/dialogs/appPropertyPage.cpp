/*
 * Builds a sheet's page from its template and answers for it when the sheet confirms. OnInitDialog
 * creates and fills the controls; OnApply then runs the data exchange, validatePage and savePage
 * in that order, stopping at the first failure. The outcome goes to the sheet, as pageRefused or
 * onPageConfirmed. The sheet pointer is null while the page is in no sheet, so it is tested before
 * use.
 */
#include "pellard/dialogs/appPropertyPage.h"

#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/appThemeManager.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/dialogBuilder.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QTimer>

namespace {

std::string withText(int stringId, const char* text) {
    std::string message = uiLib::internal::istring(stringId);
    size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, text);
    return message;
}

}  // namespace

CAppPropertyPage::CAppPropertyPage(int32_t templateId)
    : QWidget(nullptr), CAppWndHelper(this), templateId_(templateId) {
    setObjectName(QStringLiteral("dlg_%1").arg(templateId));
}

CAppPropertyPage::~CAppPropertyPage() = default;

QString CAppPropertyPage::caption() const {
    const uiLib::DialogTemplate* tmpl = uiLib::ResourceTable::instance().findDialog(templateId_, false);
    return tmpl ? QString::fromStdString(tmpl->caption) : QString();
}

QWidget* CAppPropertyPage::GetDlgItem(int32_t id) const { return getDlgItem(this, id); }

void CAppPropertyPage::OnClose() {
    // Closing waits for the event loop, so the page's own handler returns first; with the sheet as
    // context, the call is dropped if the sheet is destroyed before then.
    if (CAppPropertySheet* owner = sheet_) QTimer::singleShot(0, owner, [owner] { owner->close(); });
}

bool CAppPropertyPage::OnInitDialog() {
    uiLib::instantiateDialogTemplate(nullptr, nullptr, this, 0, 0, 0, templateId_, uiLib::TemplateCreate, nullptr,
                                     nullptr);
    initialised_ = true;
    // The sheet counts this call and waits for that many confirmations before it saves, so it must
    // come once per page.
    if (sheet_) sheet_->onPageInitialised(this);
    setComboBoxMaxTextLengths(this);
    UpdateData(false);
    return true;
}

bool CAppPropertyPage::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.failed();
}

bool CAppPropertyPage::OnApply() {
    auto refuse = [this] {
        if (sheet_) {
            if (sheet_->GetActivePage() != this) sheet_->SetActivePage(this);
            sheet_->pageRefused();
        }
        return false;
    };
    if (!UpdateData(true)) {
        if (sheet_) sheet_->pageRefused();
        return false;
    }
    try {
        if (!validatePage()) return refuse();
    } catch (const std::exception& e) {
        // Comes before the message, so the failing page is already in front while the user reads
        // it.
        refuse();
        uiLib::appMessageBox(withText(20029, e.what()), uiLib::MB_OK);
        return false;
    }
    try {
        if (!savePage()) return refuse();
    } catch (const std::exception& e) {
        refuse();
        uiLib::appMessageBox(withText(20030, e.what()), uiLib::MB_OK);
        return false;
    }
    return sheet_ ? sheet_->onPageConfirmed(this) : true;
}

void CAppPropertyPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    AppThemeManager::instance().applyTheme(this);
}
