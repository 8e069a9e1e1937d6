#pragma once
// CSelectChannelsDlg (dialog 370): every loaded channel in one list, to
// pick one (the favourites organiser adds a favourite with it). The caller
// gives the caption and the line above the list and reads the chosen
// channel after OK.

#include "pellard/dialogs/appDialog.h"

#include <set>
#include <string>

namespace channels {
class Channel;
}
class QTreeWidget;

class CSelectChannelsDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 370;
    static constexpr int32_t kIdIcon = 1348, kIdInfo = 1328, kIdList = 1131, kIdSelectAll = 1331,
                             kIdSelectNone = 1332;

    CSelectChannelsDlg(const std::string& caption, const std::string& info, QWidget* parent);

    // Refuses (IDCANCEL, after a message) while the channels are not
    // loaded or when there is none.
    int DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;

    const std::set<channels::Channel*>& chosen() const { return chosen_; }
    QTreeWidget* list() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::string caption_, info_;
    std::set<channels::Channel*> chosen_;
    bool placementSaved_ = false;
};
