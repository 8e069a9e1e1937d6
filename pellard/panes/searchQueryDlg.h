#pragma once
// CSearchQueryDlg (dialog 356, "Search"): the query sub-dialog, how the
// results are presented and whether they go to a new window. OK runs the
// search into a results window; the two buttons beside it hand the
// settings to the main frame instead, to make a search channel or a search
// agent of them. The dialog edits a copy: the caller's query is never
// changed.

#include "pellard/common/searchQuerySubDialog.h"
#include "pellard/dialogs/appDialog.h"
#include "search/query.h"

#include <cstdint>
#include <memory>

class QComboBox;
struct SearchQueryRequest;

class CSearchQueryDlg : public CAppDialog, public CSearchQuerySubDialogParent {
public:
    static constexpr int32_t kTemplateId = 356;
    static constexpr int32_t kIdPlaceholder = 1392, kIdPresentationLabel = 1553, kIdPresentation = 1253,
                             kIdNewWindow = 1787, kIdCreateChannel = 1882, kIdCreateAgent = 1883;

    // requestedFormat (may be null, not owned): the presentation the
    // opener asks for; -1 or null: the default of search results.
    CSearchQueryDlg(const search::Query& query, const int32_t* requestedFormat, QWidget* parent);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    void onPostInitDialog();

    // The chosen presentation into format (-1 when it is defaultFormat);
    // false after the message when none is chosen.
    bool readPresentation(int32_t& format, int32_t defaultFormat);
    void onCreateSearchChannel();
    void onCreateSearchAgent();

    CSearchQuerySubDialog& subDialog() { return subDialog_; }
    const search::Query& query() const { return query_; }

private:
    QComboBox* presentationBox() const;
    // The two create buttons: the request, or null after a message.
    std::unique_ptr<SearchQueryRequest> readRequest(int32_t defaultFormat);

    search::Query query_;
    const int32_t* requestedFormat_;
    CSearchQuerySubDialog subDialog_{this};
};
