/*
 * Lets the user tick channel folders in a tree and keeps the choice as a set of folder ids.
 * OnInitDialog builds the tree from the folders and the current set, Reset only clears the check
 * boxes, and OnOK alone rewrites the set. Leaving with Cancel therefore keeps the ids that were
 * passed in, even after a Reset.
 */
#include "pellard/common/channelFoldersMiniDlg.h"

#include "options/globalOptions.h"
#include "pellard/widgets/controlHelpers.h"
#include "shared/channelFolders.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

using ChannelFoldersMiniDlg = CChannelFoldersMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ChannelFoldersMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    150,
    130,
    "",
    8,
    "MS Shell Dlg",
    {
        {"SysTreeView32", ChannelFoldersMiniDlg::kTree, "", 5, 5, 140, 100, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdHelpCommand, "", 5, 111, 14, 14, kTab},
        {"BUTTON", ChannelFoldersMiniDlg::kReset, "&Reset", 22, 111, 38, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 64, 111, 38, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 106, 111, 39, 14, kTab},
    }}};

// In each direction a row fills two of three entries and leaves the third as kNone, so that it
// follows from the others. The buttons fix one edge and their size; the tree fixes both edges and
// so grows with the dialog.
constexpr uiLib::ResizeEntry kNone{};
constexpr uiLib::ResizeEntry kChannelFoldersKeep{uiLib::Keep, uiLib::kResizeLayout, 0};
constexpr uiLib::ResizeEntry kEdge{uiLib::Parent, uiLib::kResizeLayout, 0};
// The tree takes the size; the buttons keep to the bottom edge.
const uiLib::ResizerRow kLayout[] = {
    uiLib::resizerRow(uiLib::kIdCancel, kNone, kEdge, kChannelFoldersKeep, kNone, kEdge, kChannelFoldersKeep),
    uiLib::resizerRow(uiLib::kIdOk, kNone, {uiLib::Beside, uiLib::kIdCancel, uiLib::ResizeGapHalf}, kChannelFoldersKeep,
                      kNone, kEdge, kChannelFoldersKeep),
    uiLib::resizerRow(ChannelFoldersMiniDlg::kReset, kNone, {uiLib::Beside, uiLib::kIdOk, uiLib::ResizeGapHalf},
                      kChannelFoldersKeep, kNone, kEdge, kChannelFoldersKeep),
    uiLib::resizerRow(uiLib::kIdHelpCommand, kEdge, kNone, kChannelFoldersKeep, kNone, kEdge, kChannelFoldersKeep),
    uiLib::resizerRow(ChannelFoldersMiniDlg::kTree, kEdge, kEdge, kNone, kEdge, {uiLib::Beside, uiLib::kIdOk, 4},
                      kNone),
    uiLib::resizerEnd(),
};

}  // namespace

// The ids are copied, but size and folders are kept as plain pointers and used later by
// OnInitDialog, so they must still be valid then. A null folders stands for the folders in the
// global options.
CChannelFoldersMiniDlg::CChannelFoldersMiniDlg(const std::set<std::string>& folderIds, QWidget* parent,
                                               MiniDialogSize* size, shared::ChannelFolders* folders)
    : CMiniDialog(kTemplateId, parent), folderIds_(folderIds), size_(size), folders_(folders) {}

QTreeWidget* CChannelFoldersMiniDlg::tree() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kTree)); }

bool CChannelFoldersMiniDlg::OnInitDialog() {
    setResizable(kLayout, size_);
    CMiniDialog::OnInitDialog();
    QTreeWidget* t = tree();
    // The tree may be missing, so each user of tree() checks for null; here the dialog simply
    // opens without folders.
    if (!t) return true;
    t->setHeaderHidden(true);
    t->setDragEnabled(false);
    shared::ChannelFolders& folders = folders_ ? *folders_ : options::GlobalOptions::instance().channelFolders();
    // Held until the function returns, because filling the tree walks the folders from the root
    // down. The lock and the root come from the same object, whichever was chosen above.
    CThreadSafetyExSharedLock guard(&folders.getLock());
    fillChannelFoldersTreeCtrl(t, folders.getRootFolder(), nullptr, QIcon(), &folderIds_, false);
    return true;
}

bool CChannelFoldersMiniDlg::OnCommand(int32_t id) {
    // False leaves other commands to the caller; only Reset is handled here.
    if (id != kReset) return false;
    if (QTreeWidget* t = tree()) {
        // The iterator visits nested items too, also those under collapsed folders, so no tick
        // stays behind out of sight.
        for (QTreeWidgetItemIterator it(t); *it; ++it) (*it)->setCheckState(0, Qt::Unchecked);
        t->setFocus();
    }
    return true;
}

void CChannelFoldersMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Emptied first so that folders unticked since the start drop out. With nothing ticked the
    // result is an empty set.
    folderIds_.clear();
    if (QTreeWidget* t = tree()) getCheckedChannelFolders(t, folderIds_);
    EndDialog(uiLib::IDOK);
}
