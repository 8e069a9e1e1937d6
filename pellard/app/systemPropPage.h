#pragma once
// CSystemPropPage: the "System" page of the About sheet, in its least form:
// the build information (program, version, build, toolkit and the engine's
// build options). The counts of the user's data and the folder buttons come
// with the options dialogs.

#include "pellard/dialogs/appPropertyPage.h"

#include <string>
#include <utility>
#include <vector>

class CSystemPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 661;
    static constexpr int32_t kIdBuildInfo = 1745;

    using BuildInfo = std::vector<std::pair<std::string, std::string>>;
    explicit CSystemPropPage(BuildInfo buildInfo);

    // The program's own lines, then the engine's build options.
    static BuildInfo collectBuildInfo(const std::string& version,
                                      const std::vector<std::pair<std::string, std::string>>& engineOptions);

    bool OnInitDialog() override;
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return true; }

private:
    BuildInfo buildInfo_;
};
