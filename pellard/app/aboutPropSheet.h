#pragma once
// CAboutPropSheet: the About sheet of the main program, with its pages
// About, System, Credits and Legal; it closes with one button labelled OK.

#include "pellard/app/aboutPropPage.h"
#include "pellard/app/creditsPropPage.h"
#include "pellard/app/systemPropPage.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/dialogs/legalPropPage.h"

class AppUrlLinkButton;
class IAppUrlLinkButtonParent;

struct AboutSheetInfo {
    std::string homeUrl;
    std::string forumUrl;
    std::string version;
    CSystemPropPage::BuildInfo buildInfo;
    CLegalPropPage::Branding branding;
    CLegalPropPage::Actions legalActions;
};

// The pages, in a base of their own that is built before the sheet and
// goes after it: the sheet's base lets go of its pages when it goes, so
// they must still be there then.
struct AboutSheetPages {
    explicit AboutSheetPages(AboutSheetInfo& info);
    CAboutPropPage about_;
    CSystemPropPage system_;
    CCreditsPropPage credits_;
    CLegalPropPage legal_;
};

class CAboutPropSheet : private AboutSheetPages, public CAppPropertySheet {
public:
    CAboutPropSheet(QWidget* parent, AboutSheetInfo info);

    bool OnInitDialog() override;
    // Nothing to save.
    bool saveChanges() override { return true; }

    // The pages' work after their first display.
    static void focusCloseButton(CAppPropertySheet* sheet);

    CAboutPropPage& aboutPage() { return about_; }
    CSystemPropPage& systemPage() { return system_; }
    CCreditsPropPage& creditsPage() { return credits_; }
    CLegalPropPage& legalPage() { return legal_; }
};

// A link button in the place of the page's control, with its id; null when
// the page has no such control.
AppUrlLinkButton* replaceControlWithLink(QWidget* page, IAppUrlLinkButtonParent* owner, int32_t id,
                                         const std::string& text, const std::string& url);
