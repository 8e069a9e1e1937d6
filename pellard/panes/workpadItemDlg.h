#pragma once
// CWorkpadItemDlg (dialog 447): edits one workpad item in place: its title,
// URL, and on two tabs its content (the description) and notes, each with
// the outside HTML editor and a preview. The source line names the
// channel the item came from. OK needs a URL; Cancel after a change asks
// first. The item's custom field values leave the dialog as they came.

#include "archive2/workpadItem.h"
#include "pellard/dialogs/appDialog.h"

class CAppUrlExtEditCtrl;
class CHtmlEditSubDialog;
class QLineEdit;
class QTabWidget;
class QTimer;

namespace archive2 {
class WorkpadConfig;
}

class CWorkpadItemDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 447;
    static constexpr int32_t kIdIcon = 1348, kIdTitleLabel = 1625, kIdTitle = 1482, kIdUrlLabel = 1627,
                             kIdUrl = 1153, kIdSourceLabel = 1626, kIdSource = 1484, kIdTabs = 1747;
    static constexpr int kMaxTitle = 1000;

    CWorkpadItemDlg(archive2::WorkpadItem& item, bool notesFirst, const archive2::WorkpadConfig& workpad,
                    QWidget* parent);
    ~CWorkpadItemDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    QTabWidget* tabs() const { return tabs_; }
    CHtmlEditSubDialog* contentPage() const { return content_; }
    CHtmlEditSubDialog* notesPage() const { return notes_; }
    QLineEdit* titleBox() const;
    CAppUrlExtEditCtrl* urlBox() const { return url_; }
    // The 1-second timer's work: the visible page follows its editor file.
    void onTimer();

private:
    void rememberPlacement();
    archive2::WorkpadItem& item_;
    bool notesFirst_;
    const archive2::WorkpadConfig& workpad_;
    QTabWidget* tabs_ = nullptr;
    CHtmlEditSubDialog* content_ = nullptr;
    CHtmlEditSubDialog* notes_ = nullptr;
    CAppUrlExtEditCtrl* url_ = nullptr;
    QTimer* timer_ = nullptr;
};
