/*
 * Asks for the place of a resource and fetches its bytes. OnInitDialog replaces the template's
 * plain edit box with the file-or-URL control under the same control id, so that locationBox finds
 * the new one from then on. OnOK validates the location, hands it to downloadUrlWithProgress and
 * ends the dialog once there are bytes, which takeResult moves out to the caller; a failure leaves
 * the dialog open for another try.
 */
#include "pellard/dialogs/openFileOrUrlDlg.h"
#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"

#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/fileSystem.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "win32tools/clipboard.h"

#include <QLabel>
#include <QUrl>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{COpenFileOrUrlDlg::kDialogId,
                          uiLib::DS_SETFONT,
                          260,
                          62,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", COpenFileOrUrlDlg::kIdPrompt, "", 7, 7, 246, 10, kChild},
                              {"EDIT", COpenFileOrUrlDlg::kIdLocation, "", 7, 20, 246, 13, kTab | uiLib::WS_BORDER},
                              {"BUTTON", uiLib::kIdOk, "OK", 149, 41, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 41, 50, 14, kTab},
                          }}};

}  // namespace

std::unique_ptr<std::vector<char>> downloadUrlWithProgress(const std::string& progressText, QWidget* parent,
                                                           const std::string& progressTitle,
                                                           const std::string& location, const std::string& itemNoun,
                                                           int32_t) {
    std::string path = location;
    if (hasUrlScheme(location)) {
        if (!QString::fromStdString(location).startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            auto bytes = std::make_unique<std::vector<char>>();
            CDownloadUrlWorkerThreadDlg dlg(progressText, progressTitle, location, *bytes, parent);
            if (dlg.DoModal() != uiLib::IDOK) return nullptr;
            return bytes;
        }
        path = QUrl(QString::fromStdString(location)).toLocalFile().toStdString();
    }
    std::string bytes;
    tools::readFile(bytes, tools::Path(path), itemNoun);
    // Even when the text read is empty the pointer is not null, so OnOK can take null to mean that
    // the download was cancelled or failed.
    return std::make_unique<std::vector<char>>(bytes.begin(), bytes.end());
}

tools::DirPath& COpenFileOrUrlDlg::initialFolder() {
    static tools::DirPath* folder = new tools::DirPath;
    return *folder;
}

COpenFileOrUrlDlg::COpenFileOrUrlDlg(Texts texts, QWidget* parent)
    : CAppDialog(kDialogId, parent), texts_(std::move(texts)) {}

CAppFileOrUrlExtEditCtrl* COpenFileOrUrlDlg::locationBox() const {
    return qobject_cast<CAppFileOrUrlExtEditCtrl*>(GetDlgItem(kIdLocation));
}

bool COpenFileOrUrlDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(texts_.title));
    if (QWidget* prompt = GetDlgItem(kIdPrompt)) {
        setWindowText(prompt, texts_.prompt);
        if (!uiLib::getDebugBool("DisableBoldDialogFonts", false)) prompt->setFont(*getBoldFont());
    }
    // The template's plain box becomes the file-or-URL box with its
    // browse button.
    if (QWidget* plain = GetDlgItem(kIdLocation)) {
        auto* box = new CAppFileOrUrlExtEditCtrl(this);
        box->setGeometry(plain->geometry());
        setControlId(box, kIdLocation);
        // The new box must join the tab order while the old one still exists; deleting the old one
        // then leaves the new one in its place.
        QWidget::setTabOrder(plain, box);
        delete plain;
        box->init(this, texts_.browseTitle, 1, texts_.defaultExtension, true, &initialFolder());
        box->addFilter(texts_.filterDescription, texts_.filterPattern);
        box->show();
        std::string text;
        if (win32tools::getUrlFromClipboard(this, text, true)) {
            setFileOrUrlCtrlText(text, box);
            // Selected, so that typing replaces the address taken from the clipboard at once.
            box->selectAll();
        }
        box->setFocus();
    }
    return true;
}

void COpenFileOrUrlDlg::OnOK() {
    CAppFileOrUrlExtEditCtrl* box = locationBox();
    std::string location;
    if (!box || !checkFileOrUrlCtrl(texts_.itemNoun, box, location, false)) return;
    // Dropping the bytes of an earlier try first means that an exception below cannot leave them
    // behind for takeResult.
    result_.reset();
    try {
        result_ = downloadUrlWithProgress(texts_.progressText, this, texts_.progressTitle, location, texts_.itemNoun);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK);
        return;
    }
    // Cancelled or failed: the user may correct the location or cancel.
    if (!result_) return;
    EndDialog(uiLib::IDOK);
}
