#pragma once
// CSimpleBrowserView: the page of a simple browser window. Page titles do
// not reach the window: it keeps its name as its title and tab text.

#include "pellard/common/appHtmlView.h"

class CSimpleBrowserView : public CAppHtmlView {
    Q_OBJECT
public:
    explicit CSimpleBrowserView(QWidget* parent = nullptr);
};
