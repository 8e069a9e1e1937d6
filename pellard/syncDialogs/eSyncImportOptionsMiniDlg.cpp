/*
 * Shows a small modal dialog with a tree of the local channel folders and a check box for ignoring
 * folders, and writes the choice into the caller's options. Initialisation swaps the template's
 * plain tree for the application's tree control, lets the tree manager fill it through a filter
 * that passes no channel, and then selects the stored folder. The options are written in the OK
 * handler alone, once a folder is found.
 */
#include "pellard/syncDialogs/eSyncImportOptionsMiniDlg.h"

#include "pellard/widgets/controlHelpers.h"
#include "shared/channelFolders.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QCheckBox>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ESyncImportOptionsMiniDlg = CESyncImportOptionsMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ESyncImportOptionsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    160,
    170,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ESyncImportOptionsMiniDlg::kLabel, "Create new &channels here:", 5, 5, 150, 8, kChild},
        {"SysTreeView32", ESyncImportOptionsMiniDlg::kTree, "", 5, 16, 150, 118, kTab | uiLib::WS_BORDER},
        {"BUTTON", ESyncImportOptionsMiniDlg::kIgnoreFolders, "Ignore &folders", 5, 138, 150, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", uiLib::kIdOk, "OK", 51, 152, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 105, 152, 50, 14, kTab},
    }}};

// Lets no channel pass: only the folders show.
shared::ChannelFilter foldersOnly() {
    shared::ChannelFilter filter;
    // The filter holds no condition of its own; inverting it is what turns it into one that no
    // channel passes.
    filter.setInvertFilter(true);
    return filter;
}

}  // namespace

// The options are held by reference, so the caller's object must outlive the dialog. The manager
// gets the address of source_, which is declared before it and is therefore built first and
// destroyed after it.
CESyncImportOptionsMiniDlg::CESyncImportOptionsMiniDlg(ESyncImportOptions& options, QWidget* parent)
    : CMiniDialog(kTemplateId, parent), options_(options), manager_(this, &source_) {}

CESyncImportOptionsMiniDlg::~CESyncImportOptionsMiniDlg() = default;

bool CESyncImportOptionsMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    if (QWidget* label = GetDlgItem(kLabel)) label->setFont(*getBoldFont());
    if (QWidget* plain = GetDlgItem(kTree)) {
        // getTreeCtrl() hands out tree_, so the pointer has to be set and the control created
        // before the manager is asked to fill it.
        tree_ = replaceControl(plain, new CAppTreeCtrl(this, this));
        tree_->create();
        manager_.setAlwaysShowErrorModeChannels(false);
        manager_.initTreeCtrl();
        manager_.rebuild(foldersOnly(), nullptr);
        tree_->expandAll();
        // An empty GUID means the root, which is looked up under the key ROOT. A stored folder
        // that no longer exists gives no item, and the selection is left alone.
        const std::string wanted = options_.baseFolderGuid.empty() ? "ROOT" : options_.baseFolderGuid;
        if (QTreeWidgetItem* item = manager_.getFolderItemByKey(wanted)) tree_->setCurrentItem(item);
    }
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kIgnoreFolders)))
        box->setChecked(options_.ignoreFolderStructure);
    return true;
}

void CESyncImportOptionsMiniDlg::OnOK() {
    QTreeWidgetItem* item = tree_ ? tree_->currentItem() : nullptr;
    // With nothing selected the first top-level item is taken. If the manager knows no folder for
    // the item either, the dialog beeps and stays open with the options unchanged.
    if (!item && tree_) item = tree_->topLevelItem(0);
    const ChannelsTreeCtrlManager::FolderItemInfo* folder = manager_.getFolderItemInfo(item);
    if (!folder) {
        QApplication::beep();
        return;
    }
    options_.baseFolderGuid = folder->folder->getData().first;
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kIgnoreFolders)))
        options_.ignoreFolderStructure = box->isChecked();
    EndDialog(uiLib::IDOK);
}
