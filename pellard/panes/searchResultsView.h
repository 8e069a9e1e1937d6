#pragma once
// CSearchResultsView: the results page of a search results window. The
// page's own title becomes the window's; its context menu is the
// browser's own.

#include "pellard/common/appHtmlView.h"

class CSearchResultsView : public CAppHtmlView {
    Q_OBJECT
public:
    explicit CSearchResultsView(QWidget* parent = nullptr);
};
