#pragma once
// CHttpAuthMiniDlg (dialog 349): the user name and password of HTTP Basic
// authentication, behind the Advanced page's "Proxy authentication"
// button. It always holds an object (an empty Basic one when given none);
// after IDOK the caller takes it with releaseAuth.

#include "net/httpAuth.h"
#include "pellard/dialogs/miniDialog.h"

#include <memory>
#include <string>

class CHttpAuthMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 349;
    static constexpr int32_t kUserNameLabel = 1207, kUserName = 1208, kPasswordLabel = 1209, kPassword = 1210;
    static constexpr int kMaxLength = 80;

    CHttpAuthMiniDlg(const net::HttpAuth* auth, QWidget* parent);
    ~CHttpAuthMiniDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    std::unique_ptr<net::HttpAuth> releaseAuth() { return std::move(auth_); }
    const net::HttpAuth* auth() const { return auth_.get(); }

private:
    std::unique_ptr<net::HttpAuth> auth_;
    std::string userName_, password_;
};

// The rule both login dialogs apply on OK: the user name and password
// trimmed; false (with the message shown and the focus moved) when the
// dialog must stay open.
bool checkHttpLogin(CAppDialog* dialog, std::string& userName, std::string& password);
