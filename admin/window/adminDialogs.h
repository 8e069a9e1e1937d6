#pragma once
// The administration program's small dialogs: what to reset, the optimise
// confirmation, the user located by hand, and the uninstaller's question.

#include "pellard/dialogs/appDialog.h"
#include "tools/path.h"

#include <cstdint>
#include <string>

namespace admin {

class CResetUserDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 102;
    enum : int32_t { kIdAll = 1036, kIdInterface = 1034, kIdToolbars = 1025, kIdKeyboard = 1026, kIdMainWindow = 1027 };
    // userName empty: several users are selected.
    CResetUserDlg(const std::string& userName, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    void updateControls();
    // The options of the checked boxes.
    uint32_t checkedOptions() const;

    uint32_t resetOptions = 0;

private:
    bool checked(int32_t id) const;
    std::string userName_;
};

class CConfirmOptimizeArchiveDlg : public CAppDialog {
public:
    // Not 200: the program links the channel Configuration page, which has
    // that id.
    static constexpr int32_t kTemplateId = 204;
    enum : int32_t { kIdMessage = 1022, kIdShowReport = 1019 };
    // defaultShowReport: the box's state when it opens.
    CConfirmOptimizeArchiveDlg(const std::string& message, bool defaultShowReport, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;

    bool showReport = false;

private:
    std::string message_;
};

class CAddUserDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 202;
    enum : int32_t { kIdConfigPath = 1039, kIdArchivePath = 1041 };
    explicit CAddUserDlg(QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;

    tools::FilePath configFilePath, archiveFilePath;
};

// The checks of the add-user dialog's OK: the text of the first that
// fails (and which field), or empty when both paths are accepted.
std::string checkAddUserPaths(const std::string& configPath, const std::string& archivePath, int32_t& field);

class CDeleteAllUsersDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 201;
    enum : int32_t { kIdYes = 1029, kIdNo = 1030 };
    CDeleteAllUsersDlg();
    bool OnInitDialog() override;
    void OnOK() override;
    // Escape and the close box do nothing: the dialog ends through OK.
    void OnCancel() override {}
    bool OnCommand(int32_t id) override;

    bool deleteEverything = false;
};

}  // namespace admin
