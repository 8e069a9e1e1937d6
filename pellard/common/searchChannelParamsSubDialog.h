#pragma once
// CSearchChannelParamsSubDialog (template 597): the parameters of a search
// channel - its search text and where to search - with a "More" panel
// (CSearchChannelMoreParamsMiniDlg, dialog 598) for the presentation, the
// feed template, how far back to search, the score cut-off and the number
// of items. Page 1 of the new channel wizard and the channel's Details
// page host it. A search channel's window is always relative.

#include "pellard/common/searchQueryRequest.h"
#include "pellard/dialogs/appSubDialog.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/appMenuButton.h"
#include "search/query.h"
#include "tools/path.h"

#include <cstdint>
#include <memory>
#include <string>

class QComboBox;

class CSearchChannelParamsSubDialog : public AppSubDialog, public CAppMenuButtonClickHandler {
public:
    static constexpr int32_t kTemplateId = 597;
    static constexpr int32_t kIdLabel = 1582, kIdSearchText = 1224, kIdEditQuery = 1852, kIdMore = 1583,
                             kIdWhereLabel = 1162, kIdDescriptions = 1231, kIdTitles = 1230, kIdAdvanced = 1418;
    static constexpr uint32_t kDefaultWindowSeconds = 1209600;  // 14 days
    static constexpr int kDefaultMaxResults = 50;

    CSearchChannelParamsSubDialog();

    int32_t getTemplateId() const override { return kTemplateId; }
    void onCreated(QWidget* host) override;
    bool onInitSubDialog() override;
    bool OnCmdMsg(uint32_t id) override;
    void onMenuButtonClick(CAppMenuButton* button) override;

    // Stores the values and shows them; needs the controls.
    void setParams(const search::Query& query, int32_t feedItemDescriptionFormat, float scoreCutoff,
                   const tools::FilePath& feedTemplate, int maxSearchResults);
    // With every pointer null it validates (the advanced-features hint
    // shown); else it writes the values to the pointers given (no hint).
    bool getParams(search::Query* query, int32_t* feedItemDescriptionFormat, float* scoreCutoff,
                   tools::FilePath* feedTemplate, int* maxSearchResults);

    QComboBox* searchTextBox() const;
    const std::string& fullSearchText() const { return fullSearchText_; }
    const search::Query& query() const { return query_; }

private:
    void onEditQuery();
    search::Query query_;
    std::string fullSearchText_;
    int32_t feedItemDescriptionFormat_ = -1;
    float scoreCutoff_ = 0;
    tools::FilePath feedTemplate_;
    int maxSearchResults_ = kDefaultMaxResults;
};

class CSearchChannelMoreParamsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 598;
    static constexpr int32_t kIdPresentation = 1253, kIdTemplate = 1537, kIdMaxItems = 1585, kIdScoreCutoff = 1397,
                             kIdInterval = 1379, kIdSearch = 1891, kIdCreateAgent = 1883, kIdHelp = 57670;

    CSearchChannelMoreParamsMiniDlg(QWidget* parent, int32_t format, const tools::FilePath& feedTemplate,
                                    float scoreCutoff, int maxSearchResults, uint32_t windowSeconds);

    bool OnInitDialog() override;
    void OnPostInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    // The checks in their order; any pointer may be null.
    bool readMoreParams(tools::FilePath* feedTemplate, float* scoreCutoff, int32_t* format, int* maxSearchResults,
                        uint32_t* windowSeconds);
    // The request of the two buttons (1891 without a score), or null when
    // a check failed or the host is not a page that holds the sub-dialog.
    std::unique_ptr<SearchQueryRequest> buildRequest(int32_t buttonId);
    // Whether the main frame has the Search and search agent dialogs to
    // take the two buttons' requests; the buttons stay disabled until then.
    static void setSearchDialogsAvailable(bool available);

    int32_t format() const { return format_; }
    const tools::FilePath& feedTemplate() const { return feedTemplate_; }
    float scoreCutoff() const { return scoreCutoff_; }
    int maxSearchResults() const { return maxSearchResults_; }
    uint32_t windowSeconds() const { return windowSeconds_; }
    // The sub-dialog whose page opened the panel (set by the sub-dialog).
    CSearchChannelParamsSubDialog* subDialog = nullptr;

private:
    void onRequestButton(int32_t id);
    int32_t format_;
    tools::FilePath feedTemplate_;
    float scoreCutoff_;
    int maxSearchResults_;
    uint32_t windowSeconds_;
};
