#pragma once
// Where a channel report's content comes from, one sub-dialog per source:
// channels picked by a channel filter (473), channels filed in channel
// folders (647) and the items of a workpad (474). The report dialog and the
// report wizard's data-source page show them in one placeholder; each loads
// from a report and saves back into one (false after telling the user what
// is missing).

#include "pellard/dialogs/appSubDialog.h"
#include "pellard/dialogs/miniDialog.h"
#include "shared/channelReportConfig.h"

#include <functional>
#include <set>
#include <string>

class QComboBox;

class CChannelReportChannelFilterSourceSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 473;
    static constexpr int32_t kIdLabel = 1547, kIdFilter = 1176, kIdOrganize = 1177, kIdGroup = 1752,
                             kIdItemsLabel = 1192, kIdItems = 1183, kIdMarkRead = 1753;
    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    void fillChannelFilters();
    void loadFromReport(const shared::ChannelReportConfig& report);
    bool saveToReport(shared::ChannelReportConfig& report);
    void onOrganizeChannelFilters();
};

class CChannelReportChannelFolderSourceSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 647;
    static constexpr int32_t kIdFolders = 1172, kIdSubFolders = 1757, kIdGroup = 1752, kIdItemsLabel = 1192,
                             kIdItems = 1183, kIdMarkRead = 1753;
    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    void loadFromReport(const shared::ChannelReportConfig& report);
    bool saveToReport(shared::ChannelReportConfig& report);
    // The folder chooser below the button.
    void chooseFolders();
    const std::set<std::string>& folders() const { return folders_; }
    void setFolders(const std::set<std::string>& folders) { folders_ = folders; }

private:
    std::set<std::string> folders_;
    MiniDialogSize chooserSize_;
};

class CChannelReportWorkpadSourceSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 474;
    static constexpr int32_t kIdLabel = 1548, kIdWorkpad = 1487, kIdRemove = 1754, kIdMarkRead = 1753,
                             kIdRunOnChange = 1756;
    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    void loadFromReport(const shared::ChannelReportConfig& report);
    bool saveToReport(shared::ChannelReportConfig& report);
};

// The three together, shown by data source (0 filter, 1 workpad, 2
// folders) in one placeholder.
struct ChannelReportSources {
    CChannelReportChannelFilterSourceSubDialog filter;
    CChannelReportChannelFolderSourceSubDialog folders;
    CChannelReportWorkpadSourceSubDialog workpad;
    AppSubDialog* forSource(int32_t source);
    void load(int32_t source, const shared::ChannelReportConfig& report);
    bool save(int32_t source, shared::ChannelReportConfig& report);
};

// The items choices: "All items" (0) ... "None" (3).
void fillIncludeItemsCombo(QComboBox* combo);
// The first control of the shown sub-dialog that takes the focus.
void focusFirstControl(uiLib::SubDialog* subDialog);
