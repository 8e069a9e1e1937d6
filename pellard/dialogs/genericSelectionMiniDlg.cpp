/*
 * Shows a list of named items with check boxes and turns the checked rows back into a set of ids.
 * OnInitDialog builds one row for each entry of items, stores the id in the row and checks it when
 * selection holds that id. OnOK rebuilds selection from the rows, so the ids travel with the rows
 * and the texts are only for display. The single column is fitted to the list after filling and
 * again on each resize.
 */
#include "pellard/dialogs/genericSelectionMiniDlg.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {
constexpr int32_t kGenericSelectionDialogId = 656, kCaption = 1398, kGenericSelectionList = 1815,
                  kGenericSelectionHelp = 57670;

// Caption on top, the list under it, Help, OK and Cancel at the bottom.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    kGenericSelectionDialogId,
    uiLib::DS_SETFONT,
    180,
    150,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", kCaption, "Caption", 7, 7, 166, 10},
        {"SysListView32", kGenericSelectionList, "", 7, 20, 166, 102,
         uiLib::WS_CHILD | uiLib::WS_VISIBLE | uiLib::WS_BORDER | uiLib::WS_TABSTOP},
        {"BUTTON", kGenericSelectionHelp, "&Help", 7, 129, 50, 14,
         uiLib::WS_CHILD | uiLib::WS_VISIBLE | uiLib::WS_TABSTOP},
        {"BUTTON", 1, "OK", 69, 129, 50, 14,
         uiLib::WS_CHILD | uiLib::WS_VISIBLE | uiLib::WS_TABSTOP | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", 2, "Cancel", 123, 129, 50, 14, uiLib::WS_CHILD | uiLib::WS_VISIBLE | uiLib::WS_TABSTOP},
    }}};
using uiLib::ResizeEntry;
// Each row of kRules takes three entries for the horizontal axis and three for the vertical one:
// near side, far side and size. Two of the three are bound and the third is kNone, which leaves it
// to follow from the others. The caption is tied to both sides and has a free width, while OK
// keeps its width and has a free left side.
constexpr ResizeEntry kNone{uiLib::None, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kGenericSelectionKeep{uiLib::Keep, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kEdge{uiLib::Parent, uiLib::kResizeLayout, 0};

// Cancel in the bottom right corner, OK beside it, Help at the bottom
// left, the caption across the top and the list between them.
const uiLib::ResizerRow kRules[] = {
    uiLib::resizerRow(2, kNone, kEdge, kGenericSelectionKeep, kNone, kEdge, kGenericSelectionKeep),
    uiLib::resizerRow(1, kNone, {uiLib::Beside, 2, uiLib::ResizeGapHalf}, kGenericSelectionKeep, kNone, kEdge,
                      kGenericSelectionKeep),
    uiLib::resizerRow(kGenericSelectionHelp, kEdge, kNone, kGenericSelectionKeep, kNone, kEdge, kGenericSelectionKeep),
    uiLib::resizerRow(kCaption, kEdge, kEdge, kNone, kEdge, kNone, kGenericSelectionKeep),
    uiLib::resizerRow(kGenericSelectionList, kEdge, kEdge, kNone, {uiLib::Beside, kCaption, 2},
                      {uiLib::Beside, kGenericSelectionHelp, 2}, kNone),
    uiLib::resizerEnd(),
};

// The dialog's last size, for the rest of the run.
MiniDialogSize gLastSize;
}  // namespace

CGenericSelectionMiniDlg::CGenericSelectionMiniDlg(const std::string& caption_,
                                                   const std::vector<std::pair<int, std::string>>& items_,
                                                   const std::set<int>& selection_, QWidget* parent)
    : CMiniDialog(kGenericSelectionDialogId, parent), caption(caption_), items(items_), selection(selection_) {
    // All dialogs of this class share gLastSize, so one opens at the size the previous one had.
    setResizeRules(kRules, &gLastSize);
    helpId = 61657;
    setHelpId(helpId);
}

QTreeWidget* CGenericSelectionMiniDlg::list() const {
    return qobject_cast<QTreeWidget*>(GetDlgItem(kGenericSelectionList));
}

bool CGenericSelectionMiniDlg::OnInitDialog() {
    bool result = CMiniDialog::OnInitDialog();
    if (QWidget* label = GetDlgItem(kCaption)) {
        label->setFont(*getBoldFont());
        setWindowText(label, caption);
    }
    QTreeWidget* tree = list();
    if (!tree) return result;
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (const auto& [id, text] : items) {
        // The tree given to the constructor appends the item and owns it, so nothing here deletes
        // it.
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::fromStdString(text));
        item->setToolTip(0, plainToolTip(item->text(0)));
        // OnOK reads the id from here; without it a checked row could not be matched to its item.
        setItemData(item, id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // With items 3 and 7 and a selection of 7 and 9, only the row of 7 is checked. The 9 has
        // no row and is gone from selection after OK.
        item->setCheckState(0, selection.count(id) ? Qt::Checked : Qt::Unchecked);
    }
    if (tree->topLevelItemCount() > 0) {
        tree->clearSelection();
        selectListItem(tree, 0, false);
        ensureListItemVisible(tree, 0, false);
    }
    // Fits the column now that the rows exist; resizeEvent does it for later size changes.
    onResized();
    return result;
}

void CGenericSelectionMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Cleared only after UpdateData succeeds, so a refused OK keeps the earlier selection. What
    // follows collects the checked rows afresh, and two checked rows with the same id give one
    // entry.
    selection.clear();
    if (QTreeWidget* tree = list())
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->checkState(0) == Qt::Checked)
                selection.insert(static_cast<int>(itemData(tree->topLevelItem(i))));
    EndDialog(uiLib::IDOK);
}

void CGenericSelectionMiniDlg::onResized() {
    // A resize can arrive before the list exists, hence the test.
    if (QTreeWidget* tree = list()) fitListColumnToClient(tree, 0);
}

// The base class goes first so that the column is fitted to the list's new width.
void CGenericSelectionMiniDlg::resizeEvent(QResizeEvent* event) {
    CMiniDialog::resizeEvent(event);
    onResized();
}
