/*
 * Shows one HTML string in a page control and puts it, or the selected part, on the clipboard. The
 * constructor keeps the string in `html`; OnInitDialog creates the control `html_` where the
 * template's placeholder is and writes the string into it. If the control cannot be created, the
 * dialog still opens and copy() falls back on the string.
 */
#include "pellard/dialogs/htmlViewerMiniDlg.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/htmlCtrl.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextDocument>

namespace {

using namespace uiLib;

const RegisterDialog kTemplate{DialogTemplate{
    CHtmlViewerMiniDlg::kTemplateId,
    DS_SETFONT,
    240,
    150,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CHtmlCtrl::kPlaceholderId, "", 7, 7, 226, 116},
        {"BUTTON", CHtmlViewerMiniDlg::kCopyId, "&Copy", 129, 129, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
        {"BUTTON", 2, "C&lose", 183, 129, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    }}};

constexpr ResizeEntry kNone{None, kResizeLayout, 0};
constexpr ResizeEntry kHtmlViewerKeep{Keep, kResizeLayout, 0};
constexpr ResizeEntry kEdge{Parent, kResizeLayout, 0};

// Close in the bottom right corner, Copy beside it, the page above them.
const ResizerRow kRules[] = {
    resizerRow(2, kNone, kEdge, kHtmlViewerKeep, kNone, kEdge, kHtmlViewerKeep),
    resizerRow(CHtmlViewerMiniDlg::kCopyId, kNone, {Beside, 2, ResizeGapHalf}, kHtmlViewerKeep, kNone, kEdge,
               kHtmlViewerKeep),
    resizerRow(CHtmlCtrl::kPlaceholderId, kEdge, kEdge, kNone, kEdge, {Beside, 2, ResizeGapHalf}, kNone),
    resizerEnd(),
};

}  // namespace

CHtmlViewerMiniDlg::CHtmlViewerMiniDlg(const std::string& html_, QWidget* parent, MiniDialogSize* savedSize,
                                       bool offerCopy, uint32_t helpId_)
    : CMiniDialog(kTemplateId, parent), html(html_), helpId(helpId_), offerCopy_(offerCopy) {
    setResizable(kRules, savedSize, 200, 100);
    setHelpId(helpId);
}

bool CHtmlViewerMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    if (!offerCopy_) hideAndDisableWindow(GetDlgItem(kCopyId), true);
    html_ = new CHtmlCtrl(this);
    // On failure the pointer goes back to null, the state that copy() tests for and htmlCtrl()
    // reports.
    if (html_->createFromPlaceholder(this, false)) {
        html_->writeHtml(html);
    } else {
        delete html_;
        html_ = nullptr;
    }
    return true;
}

bool CHtmlViewerMiniDlg::OnCommand(int32_t id) {
    if (id != kCopyId) return false;
    copy();
    return true;
}

void CHtmlViewerMiniDlg::copy() {
    try {
        // getSelection fills the plain text and the HTML of the selection. The HTML decides the
        // case below: if it is empty, both are replaced, so the two clipboard formats describe the
        // same content. For "<b>Hi</b>" with nothing selected, the HTML is the string itself and
        // the plain text is "Hi".
        std::string text, selected;
        if (html_) html_->getSelection(text, selected);
        if (selected.empty()) {
            // Nothing selected: the whole text, and its plain form.
            selected = html;
            text = makeInertHtmlDocument(QString::fromStdString(html))->toPlainText().toStdString();
        }
        auto* data = new QMimeData;
        data->setHtml(QString::fromStdString(selected));
        data->setText(QString::fromStdString(text));
        // The clipboard takes ownership of the data object, so it must not be deleted here.
        QApplication::clipboard()->setMimeData(data);
    } catch (const std::exception& e) {
        // An exception must not travel on into Qt's event handling, so it ends here as a warning.
        appMessageBox(e.what(), MB_ICONWARNING);
    }
}
