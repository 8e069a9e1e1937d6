#pragma once
// COpenWebPageDlg (404 "Open web page"): asks for the address of a web
// page. It starts with a URL from the clipboard (the caret at its end),
// else with "https://" selected; OK needs an address beyond the bare
// "https://", and drops that prefix before an address with its own scheme.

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

    // The address as OK takes it: "https://http://host/" is "http://host/".
    static std::string withoutDoubledPrefix(const std::string& text);
    // After OK: the address.
    const std::string& address() const { return address_; }
    QLineEdit* addressBox() const;

private:
    std::string address_;
};
