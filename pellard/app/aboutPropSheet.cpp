/*
 * Assembles the About sheet from its four pages and reduces its buttons to the one that closes it.
 * It also provides two helpers for the pages: one moves the focus to that button, the other puts a
 * link where a template control stood.
 */
#include "pellard/app/aboutPropSheet.h"

#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"

// Moves the build info, branding and legal actions out of info, so they must not be read from it
// afterwards. The sheet's constructor holds info by value, so the caller's object is not touched
// through this reference.
AboutSheetPages::AboutSheetPages(AboutSheetInfo& info)
    : about_(info.homeUrl, info.forumUrl, info.version),
      system_(std::move(info.buildInfo)),
      legal_(std::move(info.branding), std::move(info.legalActions)) {}

CAboutPropSheet::CAboutPropSheet(QWidget* parent, AboutSheetInfo info)
    : AboutSheetPages(info), CAppPropertySheet(uiLib::internal::istring(20003), parent) {
    setObjectName(QStringLiteral("aboutSheet"));
    setHelpButtonShown(false);
    AddPage(&about_);
    AddPage(&system_);
    AddPage(&credits_);
    AddPage(&legal_);
}

bool CAboutPropSheet::OnInitDialog() {
    if (!CAppPropertySheet::OnInitDialog()) return false;
    // One button closes the sheet: Cancel, labelled OK.
    if (QPushButton* apply = button(kIdApplyNow)) apply->hide();
    // OK also gives up being the default button, a role that Cancel takes over below.
    if (QPushButton* ok = button(uiLib::kIdOk)) {
        ok->hide();
        ok->setDefault(false);
    }
    if (QPushButton* cancel = button(uiLib::kIdCancel)) {
        cancel->setText(QString::fromStdString(uiLib::internal::istring(20012)));
        cancel->setDefault(true);
    }
    // Runs last, once the buttons are hidden and the new label is set.
    layoutButtons();
    return true;
}

void CAboutPropSheet::focusCloseButton(CAppPropertySheet* sheet) {
    // The sheet comes from a page's sheet() call in a delayed callback, so null is accepted and
    // ignored.
    if (!sheet) return;
    if (QPushButton* close = sheet->button(uiLib::kIdCancel)) close->setFocus();
}

AppUrlLinkButton* replaceControlWithLink(QWidget* page, IAppUrlLinkButtonParent* owner, int32_t id,
                                         const std::string& text, const std::string& url) {
    QWidget* placeholder = getDlgItem(page, id);
    if (!placeholder) return nullptr;
    auto* link = new AppUrlLinkButton(owner, page);
    link->setText(QString::fromStdString(text));
    link->setUrl(url);
    // The position must be read before the placeholder is deleted. The id passes to the link only
    // after that, so the two never share it.
    const QRect at = placeholder->geometry();
    delete placeholder;
    setControlId(link, id);
    // The link takes its size from its text; only the top left corner of the placeholder is kept.
    link->adjustSize();
    link->move(at.topLeft());
    link->show();
    return link;
}
