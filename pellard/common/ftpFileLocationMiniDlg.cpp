/*
 * Edits an FTP location in a small panel, and runs an FTP download behind a progress dialog. The
 * panel loads its public location member into the boxes and replaces it only when OK is accepted,
 * so the caller reads it after IDOK. The transfer base class keeps a connection and its own clone
 * of the location. The download's run builds a request from these and hands the connection a
 * static callback plus itself as context; progress text comes in through that callback and a
 * cancel goes out through it.
 */
#include "pellard/common/ftpFileLocationMiniDlg.h"

#include "misc/stringHelpers.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "net/progress.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLineEdit>

using uiLib::internal::istring;

namespace {

using FtpFileLocationMiniDlg = CFtpFileLocationMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    FtpFileLocationMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    220,
    80,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", FtpFileLocationMiniDlg::kIdUrlLabel, "&URL:", 7, 9, 40, 8, kChild},
        {"EDIT", FtpFileLocationMiniDlg::kIdUrl, "", 50, 7, 163, 13, kTab | uiLib::WS_BORDER},
        {"STATIC", -1, "&Account:", 7, 27, 40, 8, kChild},
        {"EDIT", FtpFileLocationMiniDlg::kIdAccount, "", 50, 25, 100, 13, kTab | uiLib::WS_BORDER},
        {"STATIC", -1, "&Password:", 7, 45, 40, 8, kChild},
        {"EDIT", FtpFileLocationMiniDlg::kIdPassword, "", 50, 43, 100, 13,
         kTab | uiLib::WS_BORDER | uiLib::ES_PASSWORD},
        {"BUTTON", uiLib::kIdOk, "OK", 109, 61, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 61, 50, 14, kTab},
    }}};

// Null when the control is missing or is not a line edit, so callers must test the result.
QLineEdit* ftpFileLocationEdit(const QWidget* dialog, int32_t id) {
    return qobject_cast<QLineEdit*>(getDlgItem(dialog, id));
}

std::string ftpFileLocationTrimmed(const std::string& text) { return std::string(misc::trimmedRef(text)); }

}  // namespace

CFtpFileLocationMiniDlg::CFtpFileLocationMiniDlg(const tools::FtpFileLocation& where, const std::string& noun,
                                                 QWidget* parent)
    : CMiniDialog(kTemplateId, parent), location(where), noun_(noun) {}

bool CFtpFileLocationMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    if (QWidget* label = GetDlgItem(kIdUrlLabel)) label->setFont(*getBoldFont());
    const std::pair<int32_t, int> limits[] = {{kIdUrl, 1024}, {kIdAccount, 80}, {kIdPassword, 80}};
    for (const auto& [id, limit] : limits)
        if (QLineEdit* box = ftpFileLocationEdit(this, id)) box->setMaxLength(limit);
    setWindowText(GetDlgItem(kIdUrl), location.getUrl());
    setWindowText(GetDlgItem(kIdAccount), location.getAccountName());
    setWindowText(GetDlgItem(kIdPassword), location.getAccountPassword());
    return true;
}

// A URL of blanks counts as empty: the message names noun_, the focus returns to the box and the
// panel stays open with location unchanged.
void CFtpFileLocationMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    std::string url = getWindowText(GetDlgItem(kIdUrl), false);
    if (ftpFileLocationTrimmed(url).empty()) {
        uiLib::appMessageBox(istring(20494).format(noun_), uiLib::MB_OK);
        if (QWidget* box = GetDlgItem(kIdUrl)) box->setFocus();
        return;
    }
    url = ftpFileLocationTrimmed(url);
    if (url.size() < 6 || misc::compareNoCaseStr(url.substr(0, 6), "ftp://") != 0) url = "ftp://" + url;
    // The location is rebuilt as a whole from the three boxes. Only the URL is trimmed by this
    // method; account and password go on as getWindowText returns them.
    location = tools::FtpFileLocation::create(url, getWindowText(GetDlgItem(kIdAccount), false),
                                              getWindowText(GetDlgItem(kIdPassword), false));
    done(uiLib::IDOK);
}

// ---- The transfers ---------------------------------------------------------------------

CFtpTransferWorkerThreadDlg::CFtpTransferWorkerThreadDlg(net::InternetConn* connection,
                                                         const tools::FtpFileLocation& location,
                                                         const std::string& caption, const std::string& introText,
                                                         int cancelWaitSeconds, QWidget* parent, int32_t helpContextId)
    : CWorkerThreadDlg(helpContextId, caption, introText, cancelWaitSeconds, parent),
      connection_(connection),
      location_(location.clone()) {}

// Defined here because the header only forward-declares net::InternetConn, and own_ needs the
// complete type to delete it.
CFtpTransferWorkerThreadDlg::~CFtpTransferWorkerThreadDlg() = default;

// A connection passed by the caller wins and is not owned, so it must outlive the transfer.
// Otherwise one is created and opened on the first call, reused on later calls and destroyed with
// the dialog. As run makes that call, opening happens as part of the work and not in the
// constructor.
net::InternetConn& CFtpTransferWorkerThreadDlg::connection() {
    if (connection_) return *connection_;
    if (!own_) {
        own_ = std::make_unique<net::InternetConn>();
        own_->open(false);
    }
    return *own_;
}

// Static so that it can be passed as a plain function pointer; dialog carries the object that run
// supplied. Empty messages are not logged. The abort flag is only ever raised, never cleared, so a
// stop already requested elsewhere survives this call.
void CFtpTransferWorkerThreadDlg::ftpTransferProgressCallback(const ::CProgress* progress, const void*, void* dialog,
                                                              bool* abort) {
    auto* self = static_cast<CFtpTransferWorkerThreadDlg*>(dialog);
    if (!self) return;
    if (progress && !progress->message().empty()) self->logProgress(progress->message());
    if (abort && self->isCancelled()) *abort = true;
}

CFtpDownloadWorkerThreadDlg::CFtpDownloadWorkerThreadDlg(net::InternetConn* connection,
                                                         const tools::FtpFileLocation& location,
                                                         std::vector<char>& data, const std::string& caption,
                                                         const std::string& introText, int cancelWaitSeconds,
                                                         QWidget* parent, int32_t helpContextId)
    : CFtpTransferWorkerThreadDlg(connection, location, caption, introText, cancelWaitSeconds, parent, helpContextId),
      data_(data) {}

// The cast relies on the constructor, which accepts only an FtpFileLocation to clone into
// location_. data_ is a reference to the caller's buffer, so that buffer must stay alive until the
// transfer has ended.
void CFtpDownloadWorkerThreadDlg::run() {
    const auto& ftp = static_cast<const tools::FtpFileLocation&>(*location_);
    net::FtpGetRequest request(ftp.getUrl(), ftp.getAccountName(), ftp.getAccountPassword(), data_);
    connection().ftpGet(request, &ftpTransferProgressCallback, this);
}
