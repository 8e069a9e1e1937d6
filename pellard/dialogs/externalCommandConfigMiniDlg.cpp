/*
 * Lets the user edit an external command and checks the input before accepting it. OnInitDialog
 * copies the command's values into text members, and the base class then loads those into the
 * controls through DoDataExchange. OnOK runs the exchange the other way, checks the command line,
 * folder and return codes in turn, and writes to command only when all have passed. The folder box
 * stays outside the exchange and is filled and read directly.
 */
#include "pellard/dialogs/externalCommandConfigMiniDlg.h"

#include "i18n/istring.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/fileTests.h"
#include "tools/numberText.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

namespace {
constexpr int32_t kExternalCommandConfigDialogId = 368, kExternalCommandConfigCommandLabel = 1629, kCommand = 1320,
                  kFolder = 1321, kCheck = 1324, kValuesLabel = 1325, kValues = 1326, kTimeout = 1327;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// Positions and sizes are in dialog units. Each label has to stay directly before its field, since
// the builder ties a mnemonic to the next control that can take the focus. The combo box's height
// of 60 includes its open list.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{kExternalCommandConfigDialogId,
                          uiLib::DS_SETFONT,
                          240,
                          143,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", kExternalCommandConfigCommandLabel, "&Command:", 7, 7, 100, 8, kChild},
                              {"EDIT", kCommand, "", 7, 17, 226, 14, kTab | uiLib::WS_BORDER},
                              {"STATIC", -1, "Run in &directory:", 7, 36, 100, 8, kChild},
                              {"EDIT", kFolder, "", 7, 46, 226, 14, kTab | uiLib::WS_BORDER},
                              {"STATIC", -1, "&Time-out (seconds):", 7, 67, 80, 8, kChild},
                              {"EDIT", kTimeout, "", 90, 65, 40, 14, kTab | uiLib::WS_BORDER},
                              {"STATIC", -1, "&Return code:", 7, 85, 80, 8, kChild},
                              {"COMBOBOX", kCheck, "", 90, 83, 143, 60, kTab | uiLib::CBS_DROPDOWNLIST},
                              {"STATIC", kValuesLabel, "&Values:", 7, 103, 80, 8, kChild},
                              {"EDIT", kValues, "", 90, 101, 143, 14, kTab | uiLib::WS_BORDER},
                              {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 122, 50, 14, kTab},
                              {"BUTTON", 1, "OK", 129, 122, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", 2, "Cancel", 183, 122, 50, 14, kTab},
                          }}};

// The folder of the working-folder browse, kept for the program's run.
tools::DirPath& externalCommandConfigRememberedFolder() {
    // Allocated once and not deleted, so the reference stays valid even while other static objects
    // are being destroyed. Each dialog hands its folder box this same object, which is how the
    // folder carries over from one opening to the next.
    static tools::DirPath* folder = new tools::DirPath;
    return *folder;
}

std::string externalCommandConfigText(int id) { return uiLib::internal::istring(id); }
}  // namespace

// Contexts from 0x20000 up are reduced by that base: 0x20170 becomes 0x170, which is 368, while
// 368 itself passes through unchanged. The command is copied, so the caller's object is not
// touched.
CExternalCommandConfigMiniDlg::CExternalCommandConfigMiniDlg(const tools::ExternalCommand& command_, QWidget* parent,
                                                             uint32_t helpContext)
    : CMiniDialog(kExternalCommandConfigDialogId, parent),
      command(command_),
      helpId(helpContext >= 0x20000 ? helpContext - 0x20000 : helpContext) {
    // A caller without a context of its own (0) keeps the template's page.
    setHelpId(helpId);
}

bool CExternalCommandConfigMiniDlg::OnInitDialog() {
    // The folder box browses: it takes the built edit's place.
    if (QWidget* plain = GetDlgItem(kFolder); plain && !folder_)
        folder_ = replaceControl(plain, new CAppFolderExtEditCtrl(this));
    if (QWidget* label = GetDlgItem(kExternalCommandConfigCommandLabel)) label->setFont(*getBoldFont());
    if (QWidget* edit = GetDlgItem(kCommand)) {
        QFont fixed = edit->font();
        fixed.setFamily(QStringLiteral("Courier New"));
        // The hint makes Qt fall back on another fixed-width font where Courier New is not
        // installed.
        fixed.setStyleHint(QFont::Monospace);
        edit->setFont(fixed);
    }
    if (folder_)
        folder_->init(this, externalCommandConfigText(20175), externalCommandConfigText(20176),
                      &externalCommandConfigRememberedFolder());
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kCheck))) {
        // The list is filled and its item selected before the signal is connected, so
        // updateValueControls does not run on a half-filled list. The data 0, 1 and 2 are the
        // check types, and a negative stored type shows as 0.
        combo->clear();
        addComboBoxItem(externalCommandConfigText(20834), combo, 0);
        addComboBoxItem(externalCommandConfigText(20835), combo, 1);
        addComboBoxItem(externalCommandConfigText(20836), combo, 2);
        int type = command.getReturnCodeCheckType();
        selectComboBoxItemByData(type < 0 ? 0 : type, combo);
        QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                         [this] { updateValueControls(); });
    }
    // The text members have to be set before the base class's OnInitDialog, which loads the
    // controls from them; anything assigned later would not be shown.
    commandText_ = command.getCommand();
    if (folder_) folder_->setText(QString::fromStdString(command.getWorkingDir().str()));
    // A stored time-out below 1 is shown as 30. One above 300 is shown as it is and then refused
    // on OK.
    timeoutText_ = std::to_string(command.getTimeout() < 1 ? 30 : command.getTimeout());
    valuesText_ = tools::formatIntList(command.getReturnCodes());
    bool result = CMiniDialog::OnInitDialog();  // loads the fields
    updateValueControls();
    // Runs once control is back in the event loop, after the dialog has finished opening. With
    // this as the context object, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { onPostInitDialog(); });
    return result;
}

void CExternalCommandConfigMiniDlg::onPostInitDialog() {
    // Clears a selection left from opening, so that the first key typed does not replace the whole
    // command.
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kCommand))) edit->deselect();
}

void CExternalCommandConfigMiniDlg::updateValueControls() {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kCheck));
    // No combo box or no selected item counts as type 0. Disabling the values box leaves its text
    // in place, so it is there again when the user switches back.
    bool on = combo && combo->currentIndex() >= 0 && combo->currentData().toLongLong() != 0;
    if (QWidget* w = GetDlgItem(kValuesLabel)) w->setEnabled(on);
    if (QWidget* w = GetDlgItem(kValues)) w->setEnabled(on);
}

void CExternalCommandConfigMiniDlg::DoDataExchange(CDataExchange& dx) {
    // The limits are set before the text is loaded, and a line edit cuts longer text to its limit:
    // a stored command of 1200 characters shows its first 1000.
    if (!dx.m_bSaveAndValidate) {
        if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(kCommand))) e->setMaxLength(1000);
        if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(kValues))) e->setMaxLength(100);
    }
    DDX_Text(dx, kCommand, commandText_);
    DDX_Text(dx, kValues, valuesText_);
    DDX_Text(dx, kTimeout, timeoutText_);
    if (dx.m_bSaveAndValidate) {
        bool ok = false;
        int timeout = QString::fromStdString(timeoutText_).trimmed().toInt(&ok);
        // 1 and 300 are accepted; 0, 301, an empty box and "abc" are refused. By now all three
        // members already hold the new text, but command is still unchanged.
        if (!ok || timeout < 1 || timeout > 300) {
            const char* const bounds[] = {"1", "300"};
            const std::string message = i18n::formatMessage(externalCommandConfigText(20604), bounds, 2);
            uiLib::appMessageBox(message, uiLib::MB_OK | uiLib::MB_ICONWARNING);
            dx.Fail(GetDlgItem(kTimeout));
        }
    }
}

void CExternalCommandConfigMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Trimmed first, so a command of blanks alone counts as empty.
    std::string commandLine = QString::fromStdString(commandText_).trimmed().toStdString();
    if (commandLine.empty()) {
        uiLib::appMessageBox(externalCommandConfigText(20177), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        if (QWidget* w = GetDlgItem(kCommand)) w->setFocus();
        return;
    }
    tools::DirPath folder;
    if (folder_ && !validateFolderCtrl(folder_, folder)) return;
    // An empty folder is allowed and skips this check. A folder that does not exist only raises a
    // question; the focus moves first, so that answering Cancel leaves the user in the folder box.
    if (!folder.isEmpty() && !tools::dirExists(folder)) {
        if (folder_) folder_->setFocus();
        if (uiLib::appMessageBox(externalCommandConfigText(20178), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) !=
            uiLib::IDOK)
            return;
    }
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kCheck));
    int type = combo && combo->currentIndex() >= 0 ? static_cast<int>(combo->currentData().toLongLong()) : 0;
    std::vector<int> codes;
    // For type 0 the values text is not parsed and codes stays empty, so accepting the dialog
    // clears the codes stored before. Types 1 and 2 need at least one code.
    if (type == 1 || type == 2) {
        if (!tools::parseIntList(codes, valuesText_)) {
            uiLib::appMessageBox(externalCommandConfigText(20179), uiLib::MB_OK | uiLib::MB_ICONWARNING);
            if (QWidget* w = GetDlgItem(kValues)) w->setFocus();
            return;
        }
        if (codes.empty()) {
            uiLib::appMessageBox(externalCommandConfigText(20180), uiLib::MB_OK | uiLib::MB_ICONWARNING);
            if (QWidget* w = GetDlgItem(kValues)) w->setFocus();
            return;
        }
    }
    // From here on nothing can be refused, so the command is changed as a whole or not at all. The
    // time-out is converted without a check because DoDataExchange has already tested its range.
    command.setCommand(commandLine);
    command.setWorkingDir(folder);
    command.setTimeout(QString::fromStdString(timeoutText_).trimmed().toInt());
    command.setReturnCodeCheckType(static_cast<tools::ExternalCommand::ReturnCodeCheckType>(type));
    command.setReturnCodes(std::vector<int32_t>(codes.begin(), codes.end()));
    EndDialog(uiLib::IDOK);
}
