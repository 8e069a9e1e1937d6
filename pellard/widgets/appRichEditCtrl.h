#pragma once
// CAppRichEditCtrl: the output bar's log, a read-only rich text box that
// drops Escape so that it neither closes nor hides anything.

#include <QTextEdit>

class CAppRichEditCtrl : public QTextEdit {
    Q_OBJECT
public:
    explicit CAppRichEditCtrl(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
