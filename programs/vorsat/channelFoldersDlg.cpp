/*
 * Lets the user tick folders in a tree and hands back the GUIDs of the ticked ones. run() fills
 * the tree from the user's store before anything is shown, and ends with a message instead when
 * there is nothing to tick. Otherwise it stays in the modal loop until OK, where onOk() gathers
 * the ticks into chosen_, or Cancel, which leaves chosen_ as it was. Each row shows the folder's
 * name and carries its GUID as user data.
 */
#include "channelFoldersDlg.h"

#include "tools/channelFolderTree.h"
#include "uiLib/messageSink.h"
#include "vorsat/istring.h"

#include <QDialogButtonBox>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

namespace vorsat {

using internal::istring;

CChannelFoldersDlg::CChannelFoldersDlg(config::Store& userConfig, QWidget* parent)
    : QDialog(parent), userConfig_(userConfig), tree_(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("dlg_129"));
    setWindowTitle(QStringLiteral("Channel folders"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DirIcon));
    tree_->setHeaderHidden(true);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { onOk(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(320, 360);
    setMinimumSize(size());
}

// False when no tree loads or its root has no children. The root itself gets no row: its children
// become the top level.
bool CChannelFoldersDlg::fill() {
    std::unique_ptr<tools::ChannelFolderNode> root = tools::loadChannelFolderTree(userConfig_);
    if (!root || root->getChildren().empty()) return false;
    std::function<void(const tools::ChannelFolderNode&, QTreeWidgetItem*)> add =
        [&](const tools::ChannelFolderNode& node, QTreeWidgetItem* parent) {
            for (const tools::ChannelFolderNode* child : node.getChildren()) {
                // A null parent marks the root's children, which hang on the widget itself.
                auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
                item->setText(0, QString::fromStdString(child->getData().second));
                item->setData(0, Qt::UserRole, QString::fromStdString(child->getData().first));
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(0, Qt::Unchecked);
                add(*child, item);
                item->setExpanded(true);
            }
        };
    add(*root, nullptr);
    return true;
}

int CChannelFoldersDlg::run() {
    if (!fill()) {
        uiLib::appMessageBox(istring(15112), uiLib::MB_OK | uiLib::MB_ICONINFORMATION);
        return uiLib::IDCANCEL;
    }
    return exec() == QDialog::Accepted ? uiLib::IDOK : uiLib::IDCANCEL;
}

void CChannelFoldersDlg::onOk() {
    chosen_.clear();
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        // Each tick counts by itself: a ticked folder below an unticked one is still taken.
        if (item->checkState(0) == Qt::Checked) chosen_.insert(item->data(0, Qt::UserRole).toString().toStdString());
        for (int n = 0; n < item->childCount(); ++n) walk(item->child(n));
    };
    for (int n = 0; n < tree_->topLevelItemCount(); ++n) walk(tree_->topLevelItem(n));
    // Last, since it ends exec(): run() returns IDOK with chosen_ complete.
    accept();
}

}  // namespace vorsat
