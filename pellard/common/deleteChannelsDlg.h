#pragma once
// CDeleteChannelsDlg (dialog 638): a given set of channels with check
// boxes; Delete removes the ticked ones. The e-sync import offers the
// channels it would remove with it.

#include "pellard/dialogs/appDialog.h"

#include <set>
#include <vector>

namespace channels {
class Channel;
}
class QTreeWidget;

class CDeleteChannelsDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 638;
    static constexpr int32_t kIdIcon = 674, kIdPrompt = 1622, kIdList = 1131, kIdShow = 1407, kIdDelete = 1405;

    // ticked: whether the channels start ticked. An import offers them
    // unticked: a truncated channel list must not delete everything one
    // key press away.
    CDeleteChannelsDlg(const std::set<channels::Channel*>& channels, QWidget* parent, bool ticked = true);

    int DoModal() override;
    bool OnInitDialog() override;
    // Enter only beeps: deleting takes the Delete button.
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    QTreeWidget* list() const;
    void updateButtons();

private:
    void onDelete();
    void onShow();

    std::vector<channels::Channel*> channels_;
    bool ticked_;
};
