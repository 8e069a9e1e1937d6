#pragma once
// CChannelFilterDlg (dialog 342): edits one channel filter: its name, what
// it filters by, the folders, the text searched and where, whether it
// shows the channels that do not match, and the sort order. A name is
// required and must not be another filter's; Cancel asks before it drops
// changes.

#include "pellard/dialogs/appDialog.h"
#include "shared/channelFilter.h"

#include <set>
#include <string>
#include <vector>

class CChannelFilterDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 342;
    static constexpr int32_t kIdNameLabel = 1595, kIdName = 1169, kIdResetAll = 1166, kIdByLabel = 1596, kIdType = 1164,
                             kIdFoldersLabel = 1597, kIdFolders = 1172, kIdFoldersOp = 1174, kIdExactly = 1456,
                             kIdResetFolders = 1454, kIdSearchLabel = 1598, kIdSearchText = 1158, kIdSearchIn = 1162,
                             kIdInUrl = 1159, kIdInName = 1160, kIdInDescription = 1161, kIdRegex = 1171,
                             kIdInvert = 1167, kIdSortLabel = 1599, kIdSort = 1163;
    static constexpr int kMaxSearchText = 50;

    // otherNames: the names of the other filters (a duplicate is refused).
    CChannelFilterDlg(const shared::ChannelFilter& filter, const std::vector<std::string>& otherNames, QWidget* parent);

    void setNewFilter(bool isNew) { newFilter_ = isNew; }
    const shared::ChannelFilter& filter() const { return filter_; }

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    void loadFilter(const shared::ChannelFilter& filter);
    // False after telling the user what is wrong.
    bool fillFilter(shared::ChannelFilter& filter, bool validate, bool nameRequired);
    void updateControls();

    // Whether two filters say the same (names and search texts ignoring
    // case; the search options only when there is a search text).
    static bool sameFilter(const shared::ChannelFilter& a, const shared::ChannelFilter& b);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    shared::ChannelFilter original_;
    shared::ChannelFilter filter_;
    std::vector<std::string> otherNames_;
    bool newFilter_ = false;
    std::string startingName_;
    bool placementSaved_ = false;
};
