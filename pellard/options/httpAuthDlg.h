#pragma once
// CHttpAuthDlg (dialog 658, "Authentication"): asks for the login details
// a URL user tool needs, under a caption naming the tool. After IDOK
// getAuth is the new Basic object, or none when both boxes were left
// empty; the dialog keeps it (callers clone it).

#include "net/httpAuth.h"
#include "pellard/dialogs/appDialog.h"

#include <memory>
#include <string>

class CHttpAuthDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 658;
    static constexpr int32_t kIcon = 1348, kCaption = 1398, kUserName = 1208, kPassword = 1210;

    CHttpAuthDlg(const net::HttpAuth* auth, std::string caption, QWidget* parent);
    ~CHttpAuthDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    const net::HttpAuth* getAuth() const { return auth_.get(); }

private:
    std::unique_ptr<net::HttpAuth> auth_;
    std::string caption_, userName_, password_;
};
