#pragma once
// CAboutPropPage: the "About" page of the About sheet: the program's name
// and version, two lines about the name, a notice line, and links to the
// home page and the forums.

#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/widgets/appUrlLinkButton.h"

#include <string>

class CAboutPropPage : public CAppPropertyPage, public IAppUrlLinkButtonParent {
public:
    static constexpr int32_t kTemplateId = 191;
    static constexpr int32_t kIdAppName = 192, kIdVersion = 193, kIdHomePage = 195, kIdForum = 198, kIdNameLine1 = 1055,
                             kIdNameLine2 = 1056, kIdNotice = 1213;

    CAboutPropPage(std::string homeUrl, std::string forumUrl, std::string version);

    // The forum link's text: the address without a final "/index.php".
    static std::string forumLinkText(const std::string& url);
    // The notice with the year's last two digits when it ends with "-".
    static std::string noticeText(const std::string& templateText, int year);

    bool OnInitDialog() override;
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return true; }
    void onUrlLinkButtonClicked(AppUrlLinkButton*) override {}

private:
    std::string homeUrl_;
    std::string forumUrl_;
    std::string version_;
};
