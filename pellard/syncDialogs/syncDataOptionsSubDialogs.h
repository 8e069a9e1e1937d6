#pragma once
// Where the sync data file lives, as the save and load dialogs ask it: the
// file sub-dialog (470: the file name and the command run with the save or
// load) and the FTP sub-dialog (471: URL, account and password). One class
// of each serves both dialogs; the load and save variants supply the
// option they read, the check box's caption and the countdown they stop.
// Any user action inside a sub-dialog stops its parent's countdown first.

#include "pellard/dialogs/appSubDialog.h"
#include "tools/externalCommand.h"
#include "tools/fileLocation.h"

#include <memory>
#include <string>

namespace options {
class GlobalOptions;
}

class CSyncDataFileOptionsSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 470;
    static constexpr int32_t kLabel = 1560, kFileName = 1292, kRunCommand = 1319, kCommandButton = 1066;

    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnCmdMsg(uint32_t id) override;

    virtual void stopAutoStart() = 0;
    virtual int fileDialogMode() const = 0;
    virtual bool getRunExternalCommandOption() const = 0;
    virtual tools::ExternalCommand getExternalCommandOption() const = 0;
    virtual std::string getRunExternalCommandCaption() const = 0;

    // A new local location for the path typed, or null after the path
    // check's message; the load asks for an existing file.
    std::unique_ptr<tools::LocalFileLocation> getFileLocation(bool mustExist);
    void updateCommandButton();

    // The options the stored values come from (null: the process's).
    void setOptions(options::GlobalOptions* options) { options_ = options; }
    options::GlobalOptions& globalOptions() const;
    const tools::ExternalCommand& externalCommand() const { return externalCommand_; }
    bool runExternalCommand() const { return runExternalCommand_ != 0; }

protected:
    options::GlobalOptions* options_ = nullptr;
    tools::ExternalCommand externalCommand_;
    int runExternalCommand_ = 0;
};

class CSyncDataFtpOptionsSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 471;
    static constexpr int32_t kUrlLabel = 1310, kUrl = 1311, kAccountLabel = 1308, kAccount = 1305,
                             kPasswordLabel = 1309, kPassword = 1306;
    static constexpr int kMaxChars = 1024;

    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    virtual void stopAutoStart() = 0;

    // Null, with a message, when the URL is not an ftp:// URL with a host.
    std::unique_ptr<tools::FtpFileLocation> getFtpLocation();
    // The fields from a stored FTP location (none: left empty).
    void fillFrom(const tools::FileLocation* location);

    std::string accountName, accountPassword, url;
};

// The variants: the countdown each stops is its parent dialog's.
class CSaveSyncDataFileOptionsSubDialog : public CSyncDataFileOptionsSubDialog {
public:
    void stopAutoStart() override;
    int fileDialogMode() const override { return 2; }
    bool getRunExternalCommandOption() const override;
    tools::ExternalCommand getExternalCommandOption() const override;
    std::string getRunExternalCommandCaption() const override;
};

class CLoadSyncDataFileOptionsSubDialog : public CSyncDataFileOptionsSubDialog {
public:
    void stopAutoStart() override;
    int fileDialogMode() const override { return 1; }
    bool getRunExternalCommandOption() const override;
    tools::ExternalCommand getExternalCommandOption() const override;
    std::string getRunExternalCommandCaption() const override;
};

class CSaveSyncDataFtpOptionsSubDialog : public CSyncDataFtpOptionsSubDialog {
public:
    void stopAutoStart() override;
};

class CLoadSyncDataFtpOptionsSubDialog : public CSyncDataFtpOptionsSubDialog {
public:
    void stopAutoStart() override;
};
