#pragma once
// CControlCenterMyChannelsWrapperWnd: the My Channels tab: the channel
// tree and the pane's tool bar, whose combo box lists the saved channel
// filters (and "(None)") and whose button opens the channel filter
// organiser. The tool bar sits above the tree, below it or nowhere, as the
// option MyChannelsToolbarPos says.

#include "pellard/shell/commandIds.h"

#include <QWidget>

#include <functional>
#include <string>

class CControlCenterMyChannelsWnd;
class IChannelTreeSource;
class QComboBox;
class QToolBar;

class CControlCenterMyChannelsWrapperWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int32_t kHostId = 1000, kFilterComboId = 1176, kCmdChannelFilters = ::kCmdChannelFilters;

    explicit CControlCenterMyChannelsWrapperWnd(IChannelTreeSource* source, QWidget* parent = nullptr);
    ~CControlCenterMyChannelsWrapperWnd() override;

    // Creates and fills the tree.
    bool createToolbar();
    void fillChannelFilterComboBox();
    void selectCurrentFilterInComboBox();
    // After the tree applied a filter, whoever chose it: the box names it
    // when it is one of the saved filters or "(None)", and names none
    // otherwise (a filter the organiser activates before it is saved),
    // which the tree keeps. Before the box is filled, nothing: filling
    // it selects the filter then.
    void showAppliedFilterInComboBox();
    void layoutToolbar();

    CControlCenterMyChannelsWnd* tree() const { return tree_; }
    QComboBox* filterCombo() const { return combo_; }
    QToolBar* toolBar() const { return toolBar_; }
    // Command 32962 goes on to the main window.
    void setCommandHandler(std::function<void(int32_t)> handler) { command_ = std::move(handler); }

private:
    void onFilterChosen(int index);
    // The box's item of the filter the tree applies; -1 for none.
    int appliedFilterIndex() const;

    CControlCenterMyChannelsWnd* tree_;
    QToolBar* toolBar_;
    QComboBox* combo_;
    std::function<void(int32_t)> command_;
};
