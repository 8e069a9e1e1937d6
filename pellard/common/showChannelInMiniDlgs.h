#pragma once
// The two option pop-ups of the channel Configuration page: how the
// channel shows in the tray's quick-access menu (600) and in the sidebar
// (601). Each takes the page's values, and after OK hands back the flags
// and the maximum number of items (-1: no limit).

#include "pellard/dialogs/miniDialog.h"

#include <string>

class CShowChannelInSidebarMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 601;
    static constexpr int32_t kInSubMenu = 213, kUnreadOnly = 218, kMaxItems = 1538;

    CShowChannelInSidebarMiniDlg(QWidget* parent, bool unreadOnly, int32_t maxItems);

    bool OnInitDialog() override;
    void OnOK() override;

    bool unreadOnly;
    int32_t maxItems = -1;

protected:
    CShowChannelInSidebarMiniDlg(int32_t templateId, QWidget* parent, bool unreadOnly, int32_t maxItems,
                                 int32_t messageId);
    // Takes the values of the kind's own controls once the input is good.
    virtual void takeValues() {}
    std::string maxItemsText_;

private:
    int32_t messageId_;
};

class CShowChannelInSystemTrayMiniDlg : public CShowChannelInSidebarMiniDlg {
public:
    static constexpr int32_t kTemplateId = 600;

    CShowChannelInSystemTrayMiniDlg(QWidget* page, bool inSubMenu, bool unreadOnly, int32_t maxItems);

    bool OnInitDialog() override;

    bool inSubMenu;

protected:
    void takeValues() override;
};
