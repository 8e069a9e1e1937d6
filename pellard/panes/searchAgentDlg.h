#pragma once
// CSearchAgentDlg (dialog 401, "Search agent"): creates or edits one search
// agent: its name, its query (the query sub-dialog), the presentation of
// its results, a minimum score and an optional highlight colour. The agent
// changes only on OK, after every check; Cancel and the two buttons that
// hand the settings to the main frame (a one-off search, a search channel)
// leave it as it was. The name follows the search text until the user
// gives it one of its own.

#include "pellard/common/searchQuerySubDialog.h"
#include "pellard/dialogs/appDialog.h"

#include <cstdint>
#include <memory>
#include <string>

class CAppColorPicker;
class QComboBox;
class QLineEdit;
struct SearchQueryRequest;
namespace search {
class Query;
class SearchAgent;
}  // namespace search

class CSearchAgentDlg : public CAppDialog, public CSearchQuerySubDialogParent {
public:
    static constexpr int32_t kTemplateId = 401;
    static constexpr int32_t kIdNameLabel = 1600, kIdName = 1393, kIdPlaceholder = 1392, kIdPresentationLabel = 1553,
                             kIdPresentation = 1253, kIdScoreLabel = 1395, kIdScore = 1397, kIdHighlight = 1394,
                             kIdColour = 1396, kIdSearch = 1891, kIdCreateChannel = 1882;

    // The agent is not owned; isNew: the search manager does not hold it
    // yet (its opener adds it after OK).
    CSearchAgentDlg(search::SearchAgent* agent, bool isNew, const std::string& caption, QWidget* parent);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    // CSearchQuerySubDialogParent
    void onSearchQueryUpdated() override;
    void onSearchTextChanged(const std::string& oldText, const std::string& newText) override;

    // The settings as the controls hold them; false after a message.
    bool readAgentSettings(int32_t& presentation, float* scoreCutoff, search::Query& query, bool allowEmptyText);
    void onSearchUsingSettings();
    void onCreateSearchChannel();

    CSearchQuerySubDialog& subDialog() { return subDialog_; }
    CAppColorPicker* colourButton() const { return colourButton_; }

private:
    QComboBox* combo(int32_t id) const;
    QLineEdit* nameEdit() const;
    // The presentation a request carries: the agents' default spelled out
    // when it differs from the target's default.
    int32_t requestFormat(int32_t presentation, int32_t targetDefault) const;

    search::SearchAgent* agent_;
    bool isNew_;
    std::string caption_;
    std::string originalQueryText_;
    CAppColorPicker* colourButton_ = nullptr;
    CSearchQuerySubDialog subDialog_{this};
};
