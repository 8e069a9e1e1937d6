#pragma once
// Data exchange between a window's controls and its fields, in both
// directions: loading (save false) fills the controls, saving (save true)
// reads them back and may fail on a control, which then gets the focus.

#include <QWidget>

#include <cstdint>
#include <string>

class CDataExchange {
public:
    CDataExchange(QWidget* host, bool saveAndValidate) : m_pDlgWnd(host), m_bSaveAndValidate(saveAndValidate) {}
    // Marks the exchange failed and focuses the control.
    void Fail(QWidget* control);
    bool failed() const { return failed_; }
    QWidget* failedControl() const { return failedControl_; }

    QWidget* m_pDlgWnd;
    bool m_bSaveAndValidate;

private:
    bool failed_ = false;
    QWidget* failedControl_ = nullptr;
};

// The windows whose controls are exchanged: dialogs and pages; sub-dialogs
// ask their host to load the controls they created.
class IDataExchangeHost {
public:
    virtual ~IDataExchangeHost() = default;
    virtual bool UpdateData(bool saveAndValidate) = 0;
};

// Text of an edit, label, button or combo box (UTF-8).
void DDX_Text(CDataExchange& dx, int32_t id, std::string& value);
// Check state of a check box or radio button: 0, 1 or 2.
void DDX_Check(CDataExchange& dx, int32_t id, int& value);
// Selected index of a combo box or list, -1 for none.
void DDX_CBIndex(CDataExchange& dx, int32_t id, int& index);
