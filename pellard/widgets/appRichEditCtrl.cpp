#include "pellard/widgets/appRichEditCtrl.h"

#include <QKeyEvent>

CAppRichEditCtrl::CAppRichEditCtrl(QWidget* parent) : QTextEdit(parent) { setReadOnly(true); }

void CAppRichEditCtrl::keyPressEvent(QKeyEvent* event) {
    // Accepted, so that no dialog or window above sees it.
    if (event->key() == Qt::Key_Escape) return event->accept();
    QTextEdit::keyPressEvent(event);
}
