#pragma once
// CSearchQuerySubDialog (template 400): edits one search query - the text,
// whether it uses the advanced syntax, where to search and the time window
// of the results. The Search dialog and the search agent dialog host it
// and hear of its changes through CSearchQuerySubDialogParent.

#include "pellard/dialogs/appSubDialog.h"
#include "search/query.h"

#include <string>

class QComboBox;
class QDateEdit;

class CSearchQuerySubDialogParent {
public:
    virtual ~CSearchQuerySubDialogParent() = default;
    virtual void onSearchQueryUpdated() {}
    virtual void onSearchTextChanged(const std::string& oldText, const std::string& newText) {
        (void)oldText;
        (void)newText;
    }
};

class CSearchQuerySubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 400;
    static constexpr int32_t kIdSearchLabel = 1554, kIdSearchText = 1224, kIdEditQuery = 1852, kIdAdvanced = 1418,
                             kIdWhereLabel = 1162, kIdDescriptions = 1231, kIdTitles = 1230, kIdWhenLabel = 1556,
                             kIdAnyTime = 1390, kIdLast = 1384, kIdInterval = 1379, kIdBetween = 1387, kIdStart = 1388,
                             kIdEnd = 1389, kIdAnd = 1391;

    explicit CSearchQuerySubDialog(CSearchQuerySubDialogParent* parent) : parent_(parent) {}

    int32_t getTemplateId() const override { return kTemplateId; }
    void onCreated(QWidget* host) override;
    bool onInitSubDialog() override;
    bool OnCmdMsg(uint32_t id) override;

    void initFromQuery(const search::Query& query);
    // false after a message (the query may then hold the new text).
    bool saveToQuery(search::Query& query, bool allowEmptyText);
    void updateControlStates();

    QComboBox* searchTextBox() const;
    const std::string& lastSearchText() const { return lastSearchText_; }

private:
    void onTextChanged(const std::string& text);
    void onEditQuery();
    CSearchQuerySubDialogParent* parent_;
    std::string lastSearchText_;
    std::string fullSearchText_;
};
