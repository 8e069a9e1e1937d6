/*
 * Places a toolbar with a filter combo box around the channel tree and keeps the box and the
 * tree's filter in step. A user's choice goes to the tree, which calls back after applying it, and
 * the box then shows whatever filter is in force. Entries follow the order of the stored filters
 * with "(None)" last, so a combo index is also a list index. The stored list is read under its
 * shared lock, which is released before the tree is called.
 */
#include "pellard/channelTree/controlCenterMyChannelsWrapperWnd.h"

#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/widgets/frameSettings.h"

#include <QAction>
#include <QComboBox>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The "(None)" entry's filter: it passes every channel.
const shared::ChannelFilter& noneFilter() {
    static const shared::ChannelFilter filter = [] {
        shared::ChannelFilter f;
        f.setFilterName("(None)");
        return f;
    }();
    return filter;
}

}  // namespace

// Only builds the widgets; the tree gets its state and the box its entries in createToolbar.
CControlCenterMyChannelsWrapperWnd::CControlCenterMyChannelsWrapperWnd(IChannelTreeSource* source, QWidget* parent)
    : QWidget(parent),
      tree_(new CControlCenterMyChannelsWnd(source, this)),
      toolBar_(new QToolBar(QStringLiteral("My Channels"), this)),
      combo_(new QComboBox(toolBar_)) {
    setObjectName(QString::number(kHostId));
    combo_->setObjectName(QString::number(kFilterComboId));
    combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    toolBar_->setMovable(false);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->addWidget(combo_);
    QAction* filters = toolBar_->addAction(QStringLiteral("Channel Filters"));
    filters->setObjectName(QString::number(kCmdChannelFilters));
    filters->setToolTip(QStringLiteral("Organize the channel filters"));
    connect(filters, &QAction::triggered, this, [this] {
        if (command_) command_(kCmdChannelFilters);
    });
    // activated fires for user choices only, so setting the index from code does not apply a
    // filter again.
    connect(combo_, qOverload<int>(&QComboBox::activated), this, &CControlCenterMyChannelsWrapperWnd::onFilterChosen);
    tree_->setFilterApplied([this] { showAppliedFilterInComboBox(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layoutToolbar();
}

CControlCenterMyChannelsWrapperWnd::~CControlCenterMyChannelsWrapperWnd() = default;

bool CControlCenterMyChannelsWrapperWnd::createToolbar() {
    if (!tree_->create()) return false;
    fillChannelFilterComboBox();
    return true;
}

void CControlCenterMyChannelsWrapperWnd::layoutToolbar() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // Both widgets are taken out and added again to change their order; removeWidget does not
    // delete them.
    layout->removeWidget(toolBar_);
    layout->removeWidget(tree_);
    int pos = options::GlobalOptions::instance().basic().getMyChannelsToolbarPos();
    // 0 is above the tree, 1 below and 2 hidden; other values fall back to 0.
    if (pos < 0 || pos > 2) pos = 0;
    toolBar_->setVisible(pos != 2);
    if (pos == 1) {
        layout->addWidget(tree_);
        layout->addWidget(toolBar_);
    } else {
        layout->addWidget(toolBar_);
        layout->addWidget(tree_);
    }
}

void CControlCenterMyChannelsWrapperWnd::fillChannelFilterComboBox() {
    combo_->clear();
    {
        auto& filters = options::GlobalOptions::instance().channelFilters();
        CThreadSafetyExSharedLock guard(&filters.getLock());
        for (const shared::ChannelFilter& filter : filters.getFilters())
            combo_->addItem(QString::fromStdString(filter.formatName(false, -1)));
    }
    // Must stay last: with three stored filters it is entry 3, one past the list.
    combo_->addItem(QStringLiteral("(None)"));
    selectCurrentFilterInComboBox();
    layoutToolbar();
}

// Stored filters are tried first, so one that equals the applied filter wins over "(None)". The
// result is -1 when nothing matches.
int CControlCenterMyChannelsWrapperWnd::appliedFilterIndex() const {
    const shared::ChannelFilter& applied = tree_->manager().filter();
    auto& filters = options::GlobalOptions::instance().channelFilters();
    int found = -1;
    {
        CThreadSafetyExSharedLock guard(&filters.getLock());
        const auto& list = filters.getFilters();
        for (size_t i = 0; i < list.size() && found < 0; ++i)
            if (list[i].equals(applied, true)) found = static_cast<int>(i);
    }
    if (found < 0 && applied.equals(noneFilter(), false)) found = combo_->count() - 1;
    return found;
}

void CControlCenterMyChannelsWrapperWnd::showAppliedFilterInComboBox() {
    // The tree may apply a filter before the box is filled. An index of -1 leaves the box without
    // a selection.
    if (combo_->count() > 0) combo_->setCurrentIndex(appliedFilterIndex());
}

void CControlCenterMyChannelsWrapperWnd::selectCurrentFilterInComboBox() {
    const int found = appliedFilterIndex();
    if (found >= 0) {
        combo_->setCurrentIndex(found);
        return;
    }
    // The applied filter is no longer among the entries, so the tree is switched to "(None)" as
    // well.
    combo_->setCurrentIndex(combo_->count() - 1);
    tree_->applyChannelFilter(noneFilter(), false);
}

void CControlCenterMyChannelsWrapperWnd::onFilterChosen(int index) {
    if (index < 0) {
        frameSettings::beep();
        return;
    }
    shared::ChannelFilter chosen = noneFilter();
    {
        auto& filters = options::GlobalOptions::instance().channelFilters();
        CThreadSafetyExSharedLock guard(&filters.getLock());
        const auto& list = filters.getFilters();
        // Copied under the lock, as the list may change afterwards. An index past the list, such
        // as that of "(None)", keeps the default.
        if (static_cast<size_t>(index) < list.size()) chosen = list[static_cast<size_t>(index)];
    }
    // Called without the lock, because the tree's callback takes it again in appliedFilterIndex.
    tree_->applyChannelFilter(chosen, false);
}
