#pragma once
// CChannelReportConfigDlg (dialog 346): edits one channel report on a
// private copy - its name and description, its source (one of three
// sub-dialogs), template and presentation, where the result goes (a file,
// a window, FTP, e-mail), the post-processing command and whether and when
// it runs by itself. The caller copies report() back after IDOK only.

#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/wizards/channelReportSourceSubDialogs.h"
#include "shared/channelReportConfig.h"

#include <set>
#include <string>

class CChannelReportConfigDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 346;
    static constexpr int32_t kIdNameLabel = 1591, kIdName = 1175, kIdDescription = 1335, kIdSourceLabel = 1592,
                             kIdSource = 1533, kIdSourcePlace = 1534, kIdTemplateLabel = 1593, kIdTemplate = 1180,
                             kIdPresentation = 1253, kIdMoreTemplates = 1840, kIdRunCommand = 1845,
                             kIdCommand = 1417, kIdParameters = 1798, kIdOutputLabel = 1594, kIdOutput = 1178,
                             kIdShowResults = 1184, kIdFtpOn = 1413, kIdFtp = 1414, kIdEmailOn = 1415,
                             kIdEmail = 1416, kIdAutoRun = 1640, kIdEvery = 1809, kIdInterval = 1185,
                             kIdAtTimes = 1810, kIdSchedule = 1800, kIdHelp = 57670;

    // namesInUse: null lets the configured reports' names be used.
    CChannelReportConfigDlg(const shared::ChannelReportConfig& report, const std::set<std::string>* namesInUse,
                            QWidget* parent);
    ~CChannelReportConfigDlg() override;

    void setAlwaysCheckName(bool on) { alwaysCheckName_ = on; }
    const shared::ChannelReportConfig& report() const { return report_; }

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    void onSourceChanged();
    void updateControls();
    void editSchedule();
    ChannelReportSources& sources() { return sources_; }

private:
    void onPostInitDialog();
    int32_t selectedSource() const;
    shared::ChannelReportConfig report_;
    std::string storedName_;
    bool alwaysCheckName_ = false;
    const std::set<std::string>* namesInUse_;
    ChannelReportSources sources_;
    uiLib::SubDialogSwitcher switcher_;
    MiniDialogSize emailSize_;
};

// The address of the page about report templates.
std::string moreReportTemplatesUrl();
