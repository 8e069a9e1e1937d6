#pragma once
// The windows dialog (command 32823, Window > Windows...): the open windows
// of the main window's client area by title, the current one selected; the
// user activates one or closes the chosen ones.

#include <QDialog>

class QListWidget;
class QMdiArea;
class QPushButton;

class CWindowsDlg : public QDialog {
public:
    explicit CWindowsDlg(QMdiArea* area, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QPushButton* activateButton() const { return activate_; }
    QPushButton* closeButton() const { return close_; }

private:
    void fill();
    void activateChosen();
    void closeChosen();
    void updateButtons();

    QMdiArea* area_;
    QListWidget* list_;
    QPushButton* activate_;
    QPushButton* close_;
};
