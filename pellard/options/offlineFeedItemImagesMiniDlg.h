#pragma once
// COfflineFeedItemImagesMiniDlg (dialog 612): how long offline copies of
// the images in feed items are kept (0 days: as long as their item),
// whether images come only from the item's own web site, and the sites
// they are always allowed from. The Archive page takes the values back on
// IDOK. Resizable; its size is the caller's record.

#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/smallControls.h"

#include <set>
#include <string>

class QComboBox;

// Sites are trimmed as they are added; one renamed or added as blanks goes.
class CAllowedOfflineFeedItemImageDownloadsEditListBox : public CAppEditListBox {
    Q_OBJECT
public:
    explicit CAllowedOfflineFeedItemImageDownloadsEditListBox(QWidget* parent = nullptr);
    // A new entry, edited at once.
    void newEntry();
    void deleteEntry();
    virtual void OnAfterAddItem(int index);
    virtual void OnAfterRenameItem(int index);

private:
    bool adding_ = false;
};

class COfflineFeedItemImagesMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 612;
    static constexpr int32_t kKeepLabel = 1398, kKeep = 1664, kSameSite = 1662, kSites = 1663, kSitesLabel = 1665,
                             kNew = 1666, kDelete = 1667;

    COfflineFeedItemImagesMiniDlg(int32_t keepDays, bool sameSite, const std::set<std::string>& sites, QWidget* parent,
                                  MiniDialogSize* size);
    ~COfflineFeedItemImagesMiniDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    CAllowedOfflineFeedItemImageDownloadsEditListBox* sitesList() const { return list_; }

    int32_t keepDays;
    bool sameSite() const { return sameSite_ != 0; }
    std::set<std::string> sites;

private:
    void updateControls();
    CAllowedOfflineFeedItemImageDownloadsEditListBox* list_ = nullptr;
    QComboBox* keep_ = nullptr;
    int sameSite_ = 0;
};
