#pragma once
// CNewChannelReportWizardPropSheet: the wizard that makes a new channel
// report in six pages (name, data source, template, output, automatic
// run, summary). The pages write into the caller's report as the user
// moves on; the wizard stores nothing itself, and DoModal gives
// ID_WIZFINISH (12325) after Finish.
//
// CWizardInfoPage: what the pages of the report and filter wizards share
// (the buttons a page asks for, the picture, heading and explanation).

#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/wizards/channelReportSourceSubDialogs.h"
#include "shared/channelReportConfig.h"
#include "tools/fileLocation.h"
#include "uiLib/dialogTemplate.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class CWizardInfoPage : public CAppPropertyPage {
public:
    static constexpr int32_t kIdPicture = 1509, kIdHeading = 1622, kIdExplanation = 219;
    CWizardInfoPage(int32_t templateId, uint32_t buttons) : CAppPropertyPage(templateId), buttons_(buttons) {}
    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override { return true; }
    bool validatePage() override { return true; }
    bool savePage() override { return true; }

    // A page's template: the picture, the explanation below it and the
    // page's own controls.
    static uiLib::DialogTemplate pageTemplate(int32_t id, const char* caption, const char* explanation,
                                              std::vector<uiLib::ControlTemplate> controls);

protected:
    // Shows the message, focuses the control and stays on the page (-1).
    int refuse(const std::string& text, int32_t focusId);
    bool checked(int32_t id) const;
    void setChecked(int32_t id, bool on);
    // Clicks on the page's button id run act.
    void onClick(int32_t id, std::function<void()> act);

private:
    uint32_t buttons_;
};

class CNewChannelReportWizardStartPropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 435;
    static constexpr int32_t kIdName = 1445, kIdDescriptionLabel = 1728, kIdDescription = 1335;
    CNewChannelReportWizardStartPropPage(shared::ChannelReportConfig& report, const std::set<std::string>* names);
    bool OnInitDialog() override;
    int OnWizardNext() override;

private:
    shared::ChannelReportConfig& report_;
    const std::set<std::string>* names_;
};

class CNewChannelReportWizardDataSourcePropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 437;
    static constexpr int32_t kIdByFilter = 1190, kIdByFolder = 1191, kIdByWorkpad = 1486, kIdPlace = 1534;
    explicit CNewChannelReportWizardDataSourcePropPage(shared::ChannelReportConfig& report);
    ~CNewChannelReportWizardDataSourcePropPage() override;
    bool OnInitDialog() override;
    int OnWizardNext() override;
    void showSource(int32_t source);
    ChannelReportSources& sources() { return sources_; }

private:
    shared::ChannelReportConfig& report_;
    ChannelReportSources sources_;
    uiLib::SubDialogSwitcher switcher_;
};

class CNewChannelReportWizardTemplatePropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 438;
    static constexpr int32_t kIdTemplate = 1180, kIdPresentationLabel = 1553, kIdPresentation = 1253,
                             kIdParameters = 1798, kIdParametersHint = 1846, kIdRunCommand = 1845,
                             kIdCommand = 1417;
    explicit CNewChannelReportWizardTemplatePropPage(shared::ChannelReportConfig& report);
    bool OnInitDialog() override;
    int OnWizardNext() override;
    void updateControls();

private:
    shared::ChannelReportConfig& report_;
};

class CNewChannelReportWizardOutputPropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 439;
    static constexpr int32_t kIdOutput = 1178, kIdShow = 1184, kIdFtpOn = 1413, kIdFtp = 1414, kIdEmailOn = 1415,
                             kIdEmail = 1416;
    explicit CNewChannelReportWizardOutputPropPage(shared::ChannelReportConfig& report);
    bool OnInitDialog() override;
    int OnWizardNext() override;
    void updateControls();
    tools::FtpFileLocation& ftpDestination() { return ftp_; }

private:
    shared::ChannelReportConfig& report_;
    tools::FtpFileLocation ftp_;
    MiniDialogSize emailSize_;
};

class CNewChannelReportWizardAutoGeneratePropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 440;
    static constexpr int32_t kIdAutoRun = 1448, kIdEvery = 1809, kIdInterval = 1185, kIdAtTimes = 1810,
                             kIdSchedule = 1800;
    explicit CNewChannelReportWizardAutoGeneratePropPage(shared::ChannelReportConfig& report);
    bool OnInitDialog() override;
    int OnWizardNext() override;
    void updateControls();
    void editSchedule();

private:
    shared::ChannelReportConfig& report_;
};

class CNewChannelReportWizardFinishPropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 436;
    static constexpr int32_t kIdName = 1445, kIdSummary = 1446;
    explicit CNewChannelReportWizardFinishPropPage(shared::ChannelReportConfig& report);
    bool OnSetActive() override;
    // The summary lines of the report, as the page shows them.
    static std::string buildSummary(const shared::ChannelReportConfig& report);

private:
    shared::ChannelReportConfig& report_;
};

class CNewChannelReportWizardPropSheet : public CAppPropertySheet {
public:
    // names: the names in use (null: the configured reports').
    CNewChannelReportWizardPropSheet(shared::ChannelReportConfig& report, const std::set<std::string>* names,
                                     QWidget* parent);
    ~CNewChannelReportWizardPropSheet() override;
    bool saveChanges() override { return true; }
    bool OnInitDialog() override;

    CNewChannelReportWizardStartPropPage start;
    CNewChannelReportWizardDataSourcePropPage dataSource;
    CNewChannelReportWizardTemplatePropPage templatePage;
    CNewChannelReportWizardOutputPropPage output;
    CNewChannelReportWizardAutoGeneratePropPage autoGenerate;
    CNewChannelReportWizardFinishPropPage finish;

private:
    shared::ChannelReportConfig& report_;
};
