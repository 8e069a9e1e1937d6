#pragma once
// CCreditsPropPage: the "Credits" page of the About sheet: links to the
// projects the program is built with, and the translator of the active
// language when a language pack names one.

#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/widgets/appUrlLinkButton.h"

#include <string>

class CCreditsPropPage : public CAppPropertyPage, public IAppUrlLinkButtonParent {
public:
    static constexpr int32_t kTemplateId = 255;
    static constexpr int32_t kIdFirstLink = 198, kIdLastLink = 204, kIdTranslationLabel = 1673, kIdTranslator = 1674;

    CCreditsPropPage();

    bool OnInitDialog() override;
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return true; }
    void onUrlLinkButtonClicked(AppUrlLinkButton*) override {}

    // What the translator line shows for the language's two strings.
    enum class Translator { Hidden, Text, Link };
    static Translator translatorForm(const std::string& name, const std::string& url);
};
