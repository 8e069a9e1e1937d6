#pragma once
// CSystemPropPage: the "System" page of the About sheet (template 661):
// how much the user has in the program (channels, items, database and
// index sizes, folders, favourites, filters, reports, workpads, search
// agents), buttons that open the user's data folders and the installation
// folder, a link to the help page on the file layout, and the build
// information in a panel. Read once when first shown; nothing to save.

#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/appMenuButton.h"
#include "pellard/widgets/appUrlLinkButton.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CSystemPropPage : public CAppPropertyPage, public CAppMenuButtonClickHandler, public IAppUrlLinkButtonParent {
public:
    static constexpr int32_t kTemplateId = 661;
    static constexpr int32_t kYourRivno = 1696, kChannelsLabel = 1285, kChannels = 1829, kItemsLabel = 1863,
                             kItems = 1830, kDbSizeLabel = 1864, kContentSize = 1837, kOfflineSize = 1838,
                             kIndexSizeLabel = 1865, kIndexSize = 1839, kFolders = 1831, kFavourites = 1836,
                             kFilters = 1832, kReports = 1833, kWorkpads = 1834, kAgents = 1835, kRoaming = 1827,
                             kLocal = 1828, kMoreInfo = 1199, kInstall = 1862, kBuildInfo = 1744;

    using BuildInfo = std::vector<std::pair<std::string, std::string>>;
    explicit CSystemPropPage(BuildInfo buildInfo);

    // The program's own lines, then the engine's build options.
    static BuildInfo collectBuildInfo(const std::string& version,
                                      const std::vector<std::pair<std::string, std::string>>& engineOptions);

    // What the page shows of the running program.
    struct Facts {
        std::map<std::string, std::string> stats;  // the engine's statistics by name
        std::string userDataDir, localDataDir, installDir;
    };
    // Unset: the engine's statistics and the current profile's folders.
    static void setFactsSource(std::function<Facts()> source);
    // Opens a folder in the desktop's file manager (throws on failure);
    // unset: the desktop's opener.
    static void setFolderOpener(std::function<void(const std::string&)> opener);

    bool OnInitDialog() override;
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return true; }
    void onMenuButtonClick(CAppMenuButton* button) override;
    void onUrlLinkButtonClicked(AppUrlLinkButton*) override {}
    void openFolder(int32_t button);

    // The build information panel's HTML.
    std::string buildInfoHtml() const;
    AppUrlLinkButton* moreInfoLink() const { return moreInfo_; }
    // The help page on the file layout.
    static std::string fileLayoutHelpUrl();

private:
    BuildInfo buildInfo_;
    Facts facts_;
    CAppMenuButton* buildInfoButton_ = nullptr;
    AppUrlLinkButton* moreInfo_ = nullptr;
    MiniDialogSize panelSize_;
};
