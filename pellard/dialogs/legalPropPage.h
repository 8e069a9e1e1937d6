#pragma once
// CLegalPropPage: the "Legal" page of the about box: the program's legal
// notice, the branding's own text for a customised copy, the license and a
// way to mail the maker of the customised copy.

#include "pellard/dialogs/appPropertyPage.h"

#include <functional>
#include <string>

class CLegalPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kIdNotice = 1213, kIdBranding = 1265, kIdLicense = 1280, kIdSendEmail = 1279;
    // The main window's command that opens the license.
    static constexpr int32_t kCmdShowLicense = 32889;

    struct Branding {
        bool branded = false;
        std::string legalText;  // "<disabled>" shows nothing
        std::string companyName;
        std::string supportEmail;
    };
    struct Actions {
        std::function<void(int32_t command)> postMainCommand;
        // Throws when the mail program cannot be started.
        std::function<void(const std::string& to, const std::string& subject)> openMail;
    };

    CLegalPropPage(Branding branding, Actions actions);

    // The text the page shows for the branding; empty for none.
    static std::string brandingText(const Branding& branding);

    bool OnInitDialog() override;
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    bool OnSetActive() override;
    bool OnKillActive() override { return true; }

private:
    void showLicense();
    void sendEmail();

    Branding branding_;
    Actions actions_;
};
