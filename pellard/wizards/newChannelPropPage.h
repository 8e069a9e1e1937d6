#pragma once
// CNewChannelPropPage (dialog 231): page 1 of the new channel wizard. The
// user chooses what kind of channel to create - a feed from the Internet,
// a channel plug-in, search results or a local file - and gives its
// source in the kind's sub-dialog; Next builds the new channel object with
// its file reserved and asks the wizard to fetch its first feed. The page
// preselects the kind from the URL the wizard was opened on, the
// clipboard or a debug setting, and offers "Create now", which runs the
// rest of the wizard without stopping.

#include "pellard/common/pluginChannelParamsSubDialog.h"
#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/common/searchChannelParamsSubDialog.h"
#include "pellard/common/searchQueryRequest.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/widgets/appMenuButton.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CNewChannelWizard;
namespace channels {
class Channel;
}

// The file kind's sub-dialog, as page 1 needs it; installed by the part of
// the program that has the file channel sub-dialog. Until then the file
// radio is disabled and file: URLs go to the Internet kind.
class IFileChannelSource {
public:
    virtual ~IFileChannelSource() = default;
    virtual uiLib::SubDialog& subDialog() = 0;
    // Needs the controls: the path, all of it selected.
    virtual void setPath(const std::string& path) = 0;
    // false after the message.
    virtual bool unload(tools::FilePath* path, std::vector<tools::FilePath>* xsltFiles) = 0;
    // The path as the box holds it.
    virtual std::string path() const = 0;
};
using FileChannelSourceFactory = std::function<std::unique_ptr<IFileChannelSource>()>;
void setFileChannelSourceFactory(FileChannelSourceFactory factory);

class CNewChannelPropPage : public CAppPropertyPage, public CAppMenuButtonClickHandler {
public:
    static constexpr int32_t kTemplateId = 231;
    static constexpr int32_t kIdTitle = 1622, kIdInternet = 1520, kIdPlugin = 1521, kIdSearch = 1523, kIdFile = 1522,
                             kIdSourcePlaceholder = 1586, kIdDefaults = 1759, kIdHintIcon = 1509, kIdHint = 219,
                             kIdCreateNow = 1758, kIdProgressPlaceholder = 1863;

    CNewChannelPropPage(CNewChannelWizard& wizard, const std::string& initialUrl, const SearchQueryRequest* searchQuery,
                        int searchDescriptionFormat, float searchScoreCutoff, int rssSubDialogMode);
    ~CNewChannelPropPage() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override { return true; }
    bool validatePage() override { return true; }
    bool savePage() override { return true; }
    int OnWizardNext() override;
    void onMenuButtonClick(CAppMenuButton* button) override;

    void onPostInitDialog();
    // Recognises a URL or path: true when it chose a kind and put the source
    // in. fromOutside: handed to the program or on the clipboard; such a
    // text never chooses the plug-in kind (that runs a script).
    bool selectSource(const std::string& text, bool fromOutside);
    // The new channel, its file reserved; null after a message.
    std::unique_ptr<channels::Channel> createChannel(bool* needsParamsPage);
    bool unloadPage(bool* goToNextPage);
    void describeSource(std::string& kind, std::string& source);
    void setHint(const std::string& text);
    // The kind radio checked (0 when none).
    int32_t checkedKind() const;
    void checkKind(int32_t radioId);
    bool runCommand(int32_t id);

    CRssChannelParamsSubDialog& rssSubDialog() { return rss_; }
    CPluginChannelParamsSubDialog& pluginSubDialog() { return plugin_; }
    CSearchChannelParamsSubDialog& searchSubDialog() { return search_; }
    IFileChannelSource* fileSource() const { return file_.get(); }
    uiLib::SubDialogSwitcher& switcher() { return switcher_; }
    const std::string& hintText() const { return hintText_; }

    // Leading "feed:" and the slashes after it go.
    static std::string stripFeedScheme(const std::string& text);

private:
    CNewChannelWizard& wizard_;
    CRssChannelParamsSubDialog rss_;
    CPluginChannelParamsSubDialog plugin_;
    CSearchChannelParamsSubDialog search_;
    std::unique_ptr<IFileChannelSource> file_;
    uiLib::SubDialogSwitcher switcher_;
    std::string initialUrl_;
    std::optional<SearchQueryRequest> searchQuery_;
    int searchDescriptionFormat_;
    float searchScoreCutoff_;
    std::string hintText_;
    int hintBottom_ = 0;
    int createNowBottom_ = 0;
};
