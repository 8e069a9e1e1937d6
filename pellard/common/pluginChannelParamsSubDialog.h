#pragma once
// CPluginChannelParamsSubDialog (template 468): the source of a plug-in
// channel - the script that generates its feed and the style sheets
// applied to that feed. Page 1 of the new channel wizard lets the user
// pick the script; the channel's Details page shows it read-only.

#include "pellard/dialogs/appSubDialog.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "tools/path.h"

#include <string>
#include <vector>

class CPluginChannelParamsSubDialog : public AppSubDialog, public IAppUrlLinkButtonParent {
public:
    static constexpr int32_t kTemplateId = 468;
    static constexpr int32_t kIdLabel = 1545, kIdScript = 1524, kIdProcessing = 1519, kIdMorePlugins = 1841;

    CPluginChannelParamsSubDialog() = default;

    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    bool OnCmdMsg(uint32_t id) override;
    void onUrlLinkButtonClicked(AppUrlLinkButton* button) override;

    // Needs the controls.
    void load(const std::string& scriptPath, bool readOnly, const std::vector<tools::FilePath>& xsltFiles);
    // false after the message (the script box focused).
    bool unload(tools::FilePath* scriptPath, std::vector<tools::FilePath>* xsltFiles);

    // "All scripts" first (every association's pattern), then one entry per
    // association: description and pattern.
    static std::vector<std::pair<std::string, std::string>> scriptFilters();
    // The page behind "Get more plugins" (Debug ChannelPluginsMoreInfoUrl).
    static std::string morePluginsUrl();

private:
    void onProcessing();
    std::vector<tools::FilePath> xsltFiles_;
};
