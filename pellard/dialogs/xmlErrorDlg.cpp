/*
 * Lays out and runs a dialog around an XML document that would not parse, from a template
 * registered at start-up. The constructor keeps the arguments and tries to make a temporary page
 * file; OnInitDialog then fills the controls and reads the document into document_, which feeds
 * both the text view and the HTML page. Browser and validator are reached through process-wide
 * callbacks, so setActions has to run before those buttons can do anything. Resizing works from
 * the size recorded in minimumSize_, and the destructor stores the placement that the next dialog
 * starts from.
 */
#include "pellard/dialogs/xmlErrorDlg.h"

#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace {

constexpr int32_t kXmlErrorDialogId = 341;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The title is empty because OnInitDialog sets it from the document kind. Cancel is the default
// button, so continuing takes a deliberate choice. The positions here are also what layoutControls
// stretches and shifts, so a control added to the bottom row needs an entry there too.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    kXmlErrorDialogId,
    uiLib::DS_SETFONT,
    340,
    240,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CXmlErrorDlg::kIdIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", CXmlErrorDlg::kIdUrlLabel, "URL:", 34, 9, 30, 8, kChild},
        {"EDIT", CXmlErrorDlg::kIdUrl, "", 66, 7, 267, 12, kTab | uiLib::ES_READONLY},
        {"STATIC", CXmlErrorDlg::kIdErrorLabel, "Error:", 34, 24, 30, 8, kChild},
        {"EDIT", CXmlErrorDlg::kIdError, "", 66, 22, 267, 24, kTab | uiLib::ES_READONLY | uiLib::ES_MULTILINE},
        {"STATIC", CXmlErrorDlg::kIdCaption, "", 7, 52, 200, 8, kChild},
        {"EDIT", CXmlErrorDlg::kIdSource, "", 7, 62, 326, 148,
         kTab | uiLib::WS_BORDER | uiLib::ES_READONLY | uiLib::ES_MULTILINE},
        {"BUTTON", CXmlErrorDlg::kIdShowAsHtml, "Show as &HTML", 7, 219, 70, 14, kTab},
        {"BUTTON", CXmlErrorDlg::kIdValidate, "&Validate", 81, 219, 60, 14, kTab},
        {"BUTTON", CXmlErrorDlg::kIdMoreInfo, "More info", 145, 219, 60, 14, kTab},
        {"BUTTON", CXmlErrorDlg::kIdContinue, "&Continue", 229, 219, 50, 14, kTab},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 283, 219, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
    }}};

// Allocated once and never deleted, so the callbacks stay usable until the process ends, whatever
// the order in which statics are destroyed.
CXmlErrorDlg::Actions& dialogActions() {
    static CXmlErrorDlg::Actions* a = new CXmlErrorDlg::Actions;
    return *a;
}

bool xmlErrorStartsWithNoCase(const std::string& text, const char* prefix) {
    return QString::fromStdString(text).startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

std::string xmlErrorFileUrl(const std::string& path) {
    return (path.rfind('/', 0) == 0 ? "file://" : "file:///") + path;
}

// Accepts null, so the result of GetDlgItem can be passed straight in.
void hideAndDisable(QWidget* w) {
    if (!w) return;
    w->hide();
    w->setEnabled(false);
}

}  // namespace

void CXmlErrorDlg::setActions(Actions a) { dialogActions() = std::move(a); }

WindowPlacementRecord& CXmlErrorDlg::placement() {
    static WindowPlacementRecord record;
    return record;
}

CXmlErrorDlg::CXmlErrorDlg(const std::string& documentKind, const std::string& url, const std::string& errorText,
                           const std::string& documentPath, bool offerValidate, bool offerContinue,
                           const std::string& moreInfoUrl, uint32_t helpId, QWidget* parent)
    : CAppDialog(kXmlErrorDialogId, parent),
      documentKind_(documentKind),
      url_(url),
      errorText_(errorText),
      documentPath_(documentPath),
      moreInfoUrl_(moreInfoUrl),
      offerValidate_(offerValidate),
      offerContinue_(offerContinue),
      helpId_(helpId),
      parent_(parent) {
    // A failure here must not keep the user from seeing the error, so htmlFile_ just stays null;
    // showAsHtml tests for that before it writes.
    try {
        htmlFile_ = std::make_unique<tools::TempFile>(".html");
    } catch (const std::exception&) {
        // Reported when the user asks for the page.
    }
    setHelpId(helpId_);
    setSizeGripEnabled(true);
}

CXmlErrorDlg::~CXmlErrorDlg() {
    // A dialog that was never built has no placement worth keeping, and storing it would overwrite
    // the one left by an earlier dialog.
    if (isBuilt()) storeWindowPlacement(this, parent_, placement());
}

std::string CXmlErrorDlg::htmlFilePath() const { return htmlFile_ ? htmlFile_->path().str() : std::string(); }

QPlainTextEdit* CXmlErrorDlg::sourceView() const { return qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdSource)); }

bool CXmlErrorDlg::OnInitDialog() {
    // Taken before the base class and the restored placement can change the size, so it is the
    // template's size. Until it is set layoutControls returns at once, which makes early resize
    // events harmless.
    minimumSize_ = size();
    CAppDialog::OnInitDialog();
    setMinimumSize(minimumSize_);
    uiLib::internal::istring title(20380);
    setWindowTitle(QString::fromStdString(title.format(documentKind_)));
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIdIcon)))
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    restoreOrPositionWindow(this, parent_, placement());

    for (int32_t id : {kIdUrlLabel, kIdErrorLabel, kIdCaption})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(kIdShowAsHtml)))
        b->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(kIdContinue)))
        b->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(kIdValidate)))
        b->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));

    // "More info" is a link to its URL.
    if (QWidget* plain = GetDlgItem(kIdMoreInfo)) {
        // The template can only make a plain button, so the link takes over its text, place, id
        // and tab position, and the plain one is deleted. From then on GetDlgItem(kIdMoreInfo) has
        // just the link to find, which the hiding of an empty URL below relies on.
        auto* link = new AppUrlLinkButton(nullptr, this);
        link->setText(qobject_cast<QPushButton*>(plain)->text());
        link->setGeometry(plain->geometry());
        link->setFlat(true);
        link->setUrl(moreInfoUrl_);
        setControlId(link, kIdMoreInfo);
        // Has to come before the delete, since the old button marks the place in the tab order.
        QWidget::setTabOrder(plain, link);
        delete plain;
        link->show();
    }

    if (!offerValidate_)
        hideAndDisable(GetDlgItem(kIdValidate));
    else if (QWidget* v = GetDlgItem(kIdValidate))
        v->setEnabled(xmlErrorStartsWithNoCase(url_, "http"));
    if (!offerContinue_) hideAndDisable(GetDlgItem(kIdContinue));
    if (moreInfoUrl_.empty()) hideAndDisable(GetDlgItem(kIdMoreInfo));

    if (QPlainTextEdit* view = sourceView()) {
        // Fixed pitch without wrapping keeps one document line per screen line, so a line and
        // column in the error text can be found by eye.
        view->setFont(*getFixedPitchFont(100));
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    setWindowText(GetDlgItem(kIdCaption), documentKind_ + ":");
    setWindowText(GetDlgItem(kIdUrl), url_);
    if (auto* error = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdError))) {
        error->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        error->setPlainText(QString::fromStdString(errorText_));
    }

    struct stat st {};
    // An empty path, a missing file or something other than a regular file leaves the view blank
    // without a message. Only a file that exists but can't be read is reported.
    if (!documentPath_.empty() && ::stat(documentPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::ifstream in(documentPath_, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // The input stream is tested and not the output one, because inserting an empty file's
        // buffer sets the fail bit on bytes. An empty document therefore loads as empty text
        // instead of counting as an error.
        if (in.bad() || !in.is_open()) {
            uiLib::internal::istring message(20585);
            uiLib::appMessageBox(message.format(documentPath_), uiLib::MB_OK | uiLib::MB_ICONERROR);
        } else {
            // document_ keeps the bytes as read, while the view gets them decoded as UTF-8. The
            // HTML page is written from the bytes, so text in another encoding reaches the browser
            // unchanged.
            document_ = bytes.str();
            if (QPlainTextEdit* view = sourceView()) view->setPlainText(QString::fromUtf8(document_));
        }
    }

    layoutControls();
    // Deferred to the event loop so that it runs after the focus handling of the dialog's start.
    // With this as the context object, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (QPlainTextEdit* view = sourceView()) {
            view->setFocus(Qt::OtherFocusReason);
            QTextCursor cursor = view->textCursor();
            cursor.movePosition(QTextCursor::Start);
            view->setTextCursor(cursor);
        }
    });
    return true;
}

// The policy goes in front because a browser applies such a meta element only to what follows it.
std::string CXmlErrorDlg::htmlPageOf(const std::string& document) {
    return "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src http: https: data:; "
           "style-src 'unsafe-inline'\">\n" +
           document;
}

void CXmlErrorDlg::showAsHtml() {
    CSafeWaitCursor wait;
    bool written = false;
    // The block closes the stream, and so flushes the page to disk, before the browser is asked to
    // open it.
    if (htmlFile_) {
        std::ofstream out(htmlFile_->path().str(), std::ios::binary | std::ios::trunc);
        out << htmlPageOf(document_);
        written = static_cast<bool>(out);
    }
    if (!written) {
        uiLib::internal::istring message(20438);
        uiLib::appMessageBox(message.format(htmlFilePath()), uiLib::MB_OK | uiLib::MB_ICONERROR);
        return;
    }
    try {
        // Calling an empty std::function throws, so a callback that was not set is skipped and the
        // button then does nothing.
        if (dialogActions().openUrl) dialogActions().openUrl(xmlErrorFileUrl(htmlFilePath()));
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

bool CXmlErrorDlg::OnCommand(int32_t id) {
    switch (id) {
        case kIdShowAsHtml:
            showAsHtml();
            return true;
        case kIdValidate:
            // Exceptions end here as a message box, since they must not travel up through Qt's
            // event handling.
            try {
                if (dialogActions().openFeedValidator) dialogActions().openFeedValidator(url_);
            } catch (const std::exception& e) {
                uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
            }
            return true;
        case kIdContinue:
            // IDOK is how the caller learns that the user chose to continue; Cancel is left to the
            // base class.
            EndDialog(uiLib::IDOK);
            return true;
        default:
            return CAppDialog::OnCommand(id);
    }
}

void CXmlErrorDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    layoutControls();
}

// Places the controls from their original geometry plus the growth of the window, never from their
// current position, so repeated resizing adds up no error. With the window 100 wider and 50 taller
// than minimumSize_, the source view grows by 100 by 50, the left buttons move down 50, and
// Continue and Cancel move 100 right and 50 down.
void CXmlErrorDlg::layoutControls() {
    if (minimumSize_.isEmpty()) return;
    const int dx = width() - minimumSize_.width();
    const int dy = height() - minimumSize_.height();
    if (dx < 0 || dy < 0) return;
    static const char* const kBase = "rivnoBaseGeometry";
    // The first call for a widget saves its geometry as a dynamic property, and later calls return
    // that saved rectangle. It must therefore be read before the widget is first moved, as the
    // expressions below do.
    auto base = [&](QWidget* w) {
        QVariant v = w->property(kBase);
        if (!v.isValid()) w->setProperty(kBase, w->geometry());
        return w->property(kBase).toRect();
    };
    for (int32_t id : {kIdUrl, kIdError})
        if (QWidget* w = GetDlgItem(id)) w->resize(base(w).width() + dx, base(w).height());
    if (QWidget* w = GetDlgItem(kIdSource)) w->setGeometry(base(w).adjusted(0, 0, dx, dy));
    for (int32_t id : {kIdShowAsHtml, kIdValidate, kIdMoreInfo})
        if (QWidget* w = GetDlgItem(id)) w->move(base(w).topLeft() + QPoint(0, dy));
    for (int32_t id : {kIdContinue, static_cast<int32_t>(uiLib::kIdCancel)})
        if (QWidget* w = GetDlgItem(id)) w->move(base(w).topLeft() + QPoint(dx, dy));
}
