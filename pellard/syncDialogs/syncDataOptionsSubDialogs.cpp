/*
 * Fills the file and FTP panels in which a save or load dialog asks for the sync file's place, and
 * turns what was typed into a location. The file panel reads the stored options when it is
 * initialised, while the FTP panel shows its public fields through the data exchange. On the way
 * back, getFileLocation and getFtpLocation read the controls, check them and return a new location
 * that the caller owns, or null if a check fails. Edits and clicks reach the virtual
 * stopAutoStart, so the shared code needs no knowledge of which dialog's countdown is running.
 */
#include "pellard/syncDialogs/syncDataOptionsSubDialogs.h"

#include "options/globalOptions.h"
#include "pellard/dialogs/externalCommandConfigMiniDlg.h"
#include "pellard/syncDialogs/loadSyncDataDlg.h"
#include "pellard/syncDialogs/saveSyncDataDlg.h"
#include "pellard/syncDialogs/syncDialogShared.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QUrl>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

using File = CSyncDataFileOptionsSubDialog;
using Ftp = CSyncDataFtpOptionsSubDialog;

// The check box text is a placeholder that onInitSubDialog overwrites with the variant's caption.
// The plain EDIT is replaced there too, but its geometry is copied, so this template still decides
// where the file name box sits.
const uiLib::RegisterDialog kFileTemplate{uiLib::DialogTemplate{
    File::kTemplateId,
    0,
    210,
    42,
    "",
    8,
    "",
    {
        {"STATIC", File::kLabel, "Sync file:", 0, 2, 50, 8, kChild},
        {"EDIT", File::kFileName, "", 52, 0, 158, 13, kTab | uiLib::WS_BORDER},
        {"BUTTON", File::kRunCommand, "*** RUN EXTERNAL COMMAND ***", 0, 22, 170, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", File::kCommandButton, "...", 180, 19, 30, 14, kTab},
    }}};

// Has the same 210 by 42 size as the file template, so either panel fits the same area of the
// parent.
const uiLib::RegisterDialog kFtpTemplate{uiLib::DialogTemplate{
    Ftp::kTemplateId,
    0,
    210,
    42,
    "",
    8,
    "",
    {
        {"STATIC", Ftp::kUrlLabel, "URL:", 0, 2, 40, 8, kChild},
        {"EDIT", Ftp::kUrl, "", 42, 0, 168, 12, kTab | uiLib::WS_BORDER},
        {"STATIC", Ftp::kAccountLabel, "Account:", 0, 17, 40, 8, kChild},
        {"EDIT", Ftp::kAccount, "", 42, 15, 168, 12, kTab | uiLib::WS_BORDER},
        {"STATIC", Ftp::kPasswordLabel, "Password:", 0, 32, 40, 8, kChild},
        {"EDIT", Ftp::kPassword, "", 42, 30, 168, 12, kTab | uiLib::WS_BORDER | uiLib::ES_PASSWORD},
    }}};

using syncDialogs::text;

// The file name box: browsing is a user action too, so it stops the
// parent's countdown before the file dialog opens.
class CSyncDataFilenameExtEditCtrl : public CAppFileExtEditCtrlBase {
public:
    CSyncDataFilenameExtEditCtrl(CSyncDataFileOptionsSubDialog& owner, QWidget* parent)
        : CAppFileExtEditCtrlBase(parent), owner_(owner) {}

protected:
    void browse() override {
        owner_.stopAutoStart();
        CAppFileExtEditCtrlBase::browse();
    }

private:
    // Must outlive the box, since browse() calls into it.
    CSyncDataFileOptionsSubDialog& owner_;
};

// One folder for the whole process, shared by the save and load boxes. It is created on first use
// and never destroyed, so the pointer passed to box->init stays valid however long a box lives.
tools::DirPath& initialFolder() {
    static tools::DirPath* folder = new tools::DirPath;
    return *folder;
}

}  // namespace

// ---- File --------------------------------------------------------------------------------

options::GlobalOptions& CSyncDataFileOptionsSubDialog::globalOptions() const {
    return options_ ? *options_ : options::GlobalOptions::instance();
}

// setOptions must be called before this, because the stored location, command and check state are
// read here once and not refreshed later.
bool CSyncDataFileOptionsSubDialog::onInitSubDialog() {
    if (QWidget* label = getDlgItem(kLabel)) label->setFont(*getBoldFont());
    if (QWidget* check = getDlgItem(kRunCommand)) setWindowText(check, getRunExternalCommandCaption());
    // The template's plain box becomes the file name box with its browse
    // button.
    if (auto* plain = qobject_cast<QLineEdit*>(getDlgItem(kFileName));
        plain && !dynamic_cast<CSyncDataFilenameExtEditCtrl*>(plain)) {
        auto* box = new CSyncDataFilenameExtEditCtrl(*this, host());
        box->setGeometry(plain->geometry());
        setControlId(box, kFileName);
        // Puts the new box right after the plain one in the focus chain, so it inherits that place
        // when the plain one goes. This has to happen while both exist.
        QWidget::setTabOrder(plain, box);
        // Deleted at once rather than later: both controls carry kFileName at this point, and the
        // lookup below must find the new box.
        delete plain;
        box->init(host(), text(20384), fileDialogMode(), ".sync", false, &initialFolder());
        box->addFilter(text(20742), "*.sync");
        box->show();
    }
    auto* box = qobject_cast<QLineEdit*>(getDlgItem(kFileName));
    {
        // The unique_ptr keeps the location alive while local points into it. A stored FTP
        // location fails the cast and leaves the box empty.
        std::unique_ptr<tools::FileLocation> stored = globalOptions().sync().getSyncDataFileLocation();
        if (auto* local = dynamic_cast<tools::LocalFileLocation*>(stored.get()); local && box)
            setWindowTextFromPath(box, local->getPath());
    }
    externalCommand_ = getExternalCommandOption();
    runExternalCommand_ = getRunExternalCommandOption() ? 1 : 0;
    checkDlgButton(kRunCommand, runExternalCommand_);
    // textEdited fires for typing but not for text set by the program, so filling in the stored
    // path above does not stop the countdown.
    if (box) QObject::connect(box, &QLineEdit::textEdited, box, [this] { stopAutoStart(); });
    if (auto* check = qobject_cast<QAbstractButton*>(getDlgItem(kRunCommand)))
        QObject::connect(check, &QAbstractButton::clicked, check, [this] { OnCmdMsg(kRunCommand); });
    if (auto* button = qobject_cast<QAbstractButton*>(getDlgItem(kCommandButton)))
        QObject::connect(button, &QAbstractButton::clicked, button, [this] { OnCmdMsg(kCommandButton); });
    updateCommandButton();
    return true;
}

// Only the check box takes part in the exchange. The path is read in getFileLocation, and the
// command changes only through its editor.
void CSyncDataFileOptionsSubDialog::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kRunCommand, runExternalCommand_);
}

// Returns true for the two ids handled here and false for others, which are left to the caller.
bool CSyncDataFileOptionsSubDialog::OnCmdMsg(uint32_t id) {
    switch (id) {
        case kRunCommand:
            stopAutoStart();
            runExternalCommand_ = isDlgButtonChecked(kRunCommand);
            updateCommandButton();
            return true;
        case kCommandButton: {
            stopAutoStart();
            // The editor works with the current command, and the result is taken over only on
            // IDOK, so cancelling keeps the earlier one. If the button is missing, the editor
            // still opens, just not placed below it.
            CExternalCommandConfigMiniDlg editor(externalCommand_, host(), 0);
            QWidget* button = getDlgItem(kCommandButton);
            if ((button ? editor.popupBelow(button, 0) : editor.popup()) == uiLib::IDOK)
                externalCommand_ = editor.command;
            return true;
        }
        default:
            return false;
    }
}

// Keeps the command editor reachable only while the check box is ticked. It has to run after each
// change of the box, and once at init when the stored state has been applied.
void CSyncDataFileOptionsSubDialog::updateCommandButton() {
    if (QWidget* button = getDlgItem(kCommandButton)) button->setEnabled(isDlgButtonChecked(kRunCommand) != 0);
}

std::unique_ptr<tools::LocalFileLocation> CSyncDataFileOptionsSubDialog::getFileLocation(bool mustExist) {
    if (!validate()) return nullptr;
    auto* box = qobject_cast<QLineEdit*>(getDlgItem(kFileName));
    tools::FilePath path;
    if (!box || !validatePathCtrl(box, text(20939), false, mustExist, path)) return nullptr;
    // Read again on success so that runExternalCommand() matches the box at this moment. A caller
    // should therefore ask for it after this call.
    runExternalCommand_ = isDlgButtonChecked(kRunCommand);
    return std::make_unique<tools::LocalFileLocation>(path);
}

// ---- FTP ---------------------------------------------------------------------------------

bool CSyncDataFtpOptionsSubDialog::onInitSubDialog() {
    if (QWidget* label = getDlgItem(kUrlLabel)) label->setFont(*getBoldFont());
    for (int32_t id : {kUrl, kAccount, kPassword})
        if (auto* edit = qobject_cast<QLineEdit*>(getDlgItem(id))) {
            edit->setMaxLength(kMaxChars);
            // As with the file name, only the user's typing counts; values put in by the data
            // exchange leave the countdown alone.
            QObject::connect(edit, &QLineEdit::textEdited, edit, [this] { stopAutoStart(); });
        }
    return true;
}

void CSyncDataFtpOptionsSubDialog::DoDataExchange(CDataExchange& dx) {
    DDX_Text(dx, kAccount, accountName);
    DDX_Text(dx, kPassword, accountPassword);
    DDX_Text(dx, kUrl, url);
}

// Sets the fields but not the controls, so a data exchange must follow before the values show. A
// null or local location fails the cast and leaves the fields as they were.
void CSyncDataFtpOptionsSubDialog::fillFrom(const tools::FileLocation* location) {
    if (const auto* ftp = dynamic_cast<const tools::FtpFileLocation*>(location)) {
        url = ftp->getUrl();
        accountName = ftp->getAccountName();
        accountPassword = ftp->getAccountPassword();
    }
}

// Copies the three controls straight into the public fields first, so these hold the typed text
// even when the URL is then refused.
std::unique_ptr<tools::FtpFileLocation> CSyncDataFtpOptionsSubDialog::getFtpLocation() {
    for (int32_t id : {kUrl, kAccount, kPassword}) {
        std::string value;
        getDlgItemText(id, value);
        (id == kUrl ? url : id == kAccount ? accountName : accountPassword) = value;
    }
    // Only the URL is trimmed; spaces in the account or password are passed on as typed.
    const std::string trimmedUrl = QString::fromStdString(url).trimmed().toStdString();
    const QUrl parsed(QString::fromStdString(trimmedUrl), QUrl::StrictMode);
    // The file itself is named by the URL: a folder or a bare host has no
    // file to write or read.
    if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("ftp"), Qt::CaseInsensitive) != 0 ||
        parsed.host().isEmpty() || parsed.path().isEmpty() || parsed.path().endsWith(QLatin1Char('/'))) {
        uiLib::appMessageBox(text(20385), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        if (QWidget* edit = getDlgItem(kUrl)) edit->setFocus();
        return nullptr;
    }
    return std::make_unique<tools::FtpFileLocation>(
        tools::FtpFileLocation::create(trimmedUrl, accountName, accountPassword));
}

// ---- Variants ----------------------------------------------------------------------------

void CSaveSyncDataFileOptionsSubDialog::stopAutoStart() { CSaveSyncDataDlg::stopCountdown(); }
// Save and load each read their own flag and command from the sync options, so one can run a
// command while the other does not.
bool CSaveSyncDataFileOptionsSubDialog::getRunExternalCommandOption() const {
    return globalOptions().sync().getRunSaveSyncDataExternalCommand();
}
tools::ExternalCommand CSaveSyncDataFileOptionsSubDialog::getExternalCommandOption() const {
    return globalOptions().sync().getSaveSyncDataExternalCommand();
}
std::string CSaveSyncDataFileOptionsSubDialog::getRunExternalCommandCaption() const { return text(20383); }

// stopCountdown is static, so the panel needs no pointer to its parent dialog.
void CLoadSyncDataFileOptionsSubDialog::stopAutoStart() { CLoadSyncDataDlg::stopCountdown(); }
bool CLoadSyncDataFileOptionsSubDialog::getRunExternalCommandOption() const {
    return globalOptions().sync().getRunLoadSyncDataExternalCommand();
}
tools::ExternalCommand CLoadSyncDataFileOptionsSubDialog::getExternalCommandOption() const {
    return globalOptions().sync().getLoadSyncDataExternalCommand();
}
std::string CLoadSyncDataFileOptionsSubDialog::getRunExternalCommandCaption() const { return text(20382); }

void CSaveSyncDataFtpOptionsSubDialog::stopAutoStart() { CSaveSyncDataDlg::stopCountdown(); }
void CLoadSyncDataFtpOptionsSubDialog::stopAutoStart() { CLoadSyncDataDlg::stopCountdown(); }
