/*
 * Moves values between controls found by id and a dialog's variables, with m_bSaveAndValidate
 * choosing the direction. An id that finds no control, or one of a kind the function does not
 * handle, leaves the variable as it was.
 */
#include "pellard/dialogs/dataExchange.h"

#include "pellard/widgets/controlHelpers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>

void CDataExchange::Fail(QWidget* control) {
    failed_ = true;
    // The first control to fail is the one remembered, while the focus goes to the latest; a null
    // control still marks the failure.
    if (!failedControl_) failedControl_ = control;
    if (control) control->setFocus(Qt::OtherFocusReason);
}

void DDX_Text(CDataExchange& dx, int32_t id, std::string& value) {
    QWidget* control = getDlgItem(dx.m_pDlgWnd, id);
    if (!control) return;
    if (dx.m_bSaveAndValidate)
        value = getWindowText(control, false);
    else
        setWindowText(control, value);
}

void DDX_Check(CDataExchange& dx, int32_t id, int& value) {
    auto* button = qobject_cast<QAbstractButton*>(getDlgItem(dx.m_pDlgWnd, id));
    if (!button) return;
    auto* box = qobject_cast<QCheckBox*>(button);
    if (dx.m_bSaveAndValidate) {
        if (box)
            value = box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0;
        else
            value = button->isChecked() ? 1 : 0;
    } else if (box) {
        // Values other than 1 and 2 clear a check box, so 3 loads as unchecked here but as checked
        // on a radio button.
        box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
    } else {
        button->setChecked(value != 0);
    }
}

void DDX_CBIndex(CDataExchange& dx, int32_t id, int& index) {
    QWidget* control = getDlgItem(dx.m_pDlgWnd, id);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (dx.m_bSaveAndValidate)
            index = combo->currentIndex();
        else
            combo->setCurrentIndex(index);
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        if (dx.m_bSaveAndValidate)
            index = list->currentRow();
        else
            list->setCurrentRow(index);
    }
}
