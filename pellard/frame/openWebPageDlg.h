#pragma once
// COpenWebPageDlg (404 "Open web page"): asks for the address of a web
// page. It starts with a URL from the clipboard, else "https://", with the
// caret at the end and nothing selected; OK needs an address beyond the
// bare "https://".

#include "pellard/dialogs/appDialog.h"

#include <string>

class QLineEdit;

class COpenWebPageDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 404, kIdPrompt = 1398, kIdAddress = 1153;
    static constexpr int kMaxAddress = 1024;

    explicit COpenWebPageDlg(QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;

    // After OK: the address.
    const std::string& address() const { return address_; }
    QLineEdit* addressBox() const;

private:
    std::string address_;
};
