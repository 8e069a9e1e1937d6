#pragma once
// CWorkpadToolbar: the tool bar at the top of a workpad bar. It always
// takes the bar's whole width, offers no customisation, and hands its
// context menu to the bar's list.

#include <QToolBar>

class CWorkpadToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit CWorkpadToolbar(QWidget* bar);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
