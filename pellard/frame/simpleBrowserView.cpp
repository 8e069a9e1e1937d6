#include "pellard/frame/simpleBrowserView.h"

CSimpleBrowserView::CSimpleBrowserView(QWidget* parent) : CAppHtmlView(parent) {
    // No title sink: the window's name stays its title whatever the page
    // calls itself.
    setFocusPolicy(Qt::StrongFocus);
}
