/*
 * Lets the results page take the focus by click or Tab.
 */
#include "pellard/panes/searchResultsView.h"

CSearchResultsView::CSearchResultsView(QWidget* parent) : CAppHtmlView(parent) { setFocusPolicy(Qt::StrongFocus); }
