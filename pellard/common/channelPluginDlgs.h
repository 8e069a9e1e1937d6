#pragma once
// The two dialogs of a plug-in channel opened from its parameters page:
// what the channel's ".plugin" script says about itself (298) and the
// script's global parameters, which every channel using it shares (297).

#include "pellard/common/parameterGridPane.h"
#include "pellard/common/pluginDetailsControls.h"
#include "pellard/dialogs/appDialog.h"

namespace channels {
class Channel;
}

class CChannelPluginDetailsDlg : public CAppDialog, public sheets::PluginDetailsIds {
public:
    static constexpr int32_t kTemplateId = 298;
    CChannelPluginDetailsDlg(channels::Channel& channel, QWidget* parent);
    bool OnInitDialog() override;
    // The help file of a plug-in channel or of the plug-in serving an RSS
    // channel, opened with the shell.
    static void showHelpFile(channels::Channel& channel);

private:
    channels::Channel& channel_;
};

class CChannelPluginParamsDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 297;
    static constexpr int32_t kLabel = 1561, kGrid = 1069, kReset = 1639, kIcon = 1630, kWarning = 219;
    CChannelPluginParamsDlg(channels::Channel& channel, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    ParameterGridPane& grid() { return grid_; }

private:
    channels::Channel& channel_;
    ParameterGridPane grid_;
};
