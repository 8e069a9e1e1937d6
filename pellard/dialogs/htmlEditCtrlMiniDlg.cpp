/*
 * Builds a small dialog around a code editor from a registered template, swaps plain template
 * controls for richer ones once the dialog exists, and decides what OK and Cancel do with the
 * edited text. The constructor only stores its arguments, so `caption`, `text` and `offerPreview`
 * can be changed until OnInitDialog reads them. From then on the live content is in the editor:
 * Preview reads it from there, and `text` is overwritten only by OnOK. editor_ is null until
 * OnInitDialog has created it, which is why the handlers check it.
 */
#include "pellard/dialogs/htmlEditCtrlMiniDlg.h"

#include "pellard/widgets/appHtmlEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/htmlViewerMiniDlg.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

namespace {

using namespace uiLib;

// Same value as the Win32 flag MB_DEFBUTTON2. In the OK/Cancel question of OnCancel it makes
// Cancel the default, so a hasty Enter keeps the edits.
constexpr uint32_t kDefaultSecondButton = 0x100;

// Ids 1 and 2 are the standard IDOK and IDCANCEL. The kEditorId STATIC is a placeholder that
// OnInitDialog hands to the editor's create.
const RegisterDialog kTemplate{DialogTemplate{
    CHtmlEditCtrlMiniDlg::kTemplateId,
    DS_SETFONT,
    260,
    160,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CHtmlEditCtrlMiniDlg::kCaptionId, "", 7, 7, 246, 10},
        {"STATIC", CHtmlEditCtrlMiniDlg::kEditorId, "", 7, 20, 246, 113},
        {"BUTTON", CHtmlEditCtrlMiniDlg::kPreviewId, "&Preview", 7, 139, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
        {"BUTTON", 1, "OK", 149, 139, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {"BUTTON", 2, "Cancel", 203, 139, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    }}};

constexpr ResizeEntry kNone{None, kResizeLayout, 0};
constexpr ResizeEntry kHtmlEditCtrlKeep{Keep, kResizeLayout, 0};
constexpr ResizeEntry kEdge{Parent, kResizeLayout, 0};

// The entries after the id are left, right, width, then top, bottom, height. Each axis fixes two
// of the three and leaves the third as kNone to follow from them: Cancel has its right edge and
// width, while the editor has both sides and so takes up the space that is left.
const ResizerRow kRules[] = {
    resizerRow(2, kNone, kEdge, kHtmlEditCtrlKeep, kNone, kEdge, kHtmlEditCtrlKeep),
    resizerRow(1, kNone, {Beside, 2, ResizeGapHalf}, kHtmlEditCtrlKeep, kNone, kEdge, kHtmlEditCtrlKeep),
    resizerRow(CHtmlEditCtrlMiniDlg::kPreviewId, kEdge, kNone, kHtmlEditCtrlKeep, kNone, kEdge, kHtmlEditCtrlKeep),
    resizerRow(CHtmlEditCtrlMiniDlg::kCaptionId, kEdge, kEdge, kNone, kEdge, kNone, kHtmlEditCtrlKeep),
    resizerRow(CHtmlEditCtrlMiniDlg::kEditorId, kEdge, kEdge, kNone, {Beside, CHtmlEditCtrlMiniDlg::kCaptionId, 2},
               {Beside, 2, ResizeGapHalf}, kNone),
    resizerEnd(),
};

// The preview's size, for the rest of the run.
MiniDialogSize gPreviewSize;

}  // namespace

CHtmlEditCtrlMiniDlg::CHtmlEditCtrlMiniDlg(const std::string& caption_, int editorOption_, const std::string& text_,
                                           QWidget* parent, MiniDialogSize* savedSize, uint32_t helpId_,
                                           int editorKind_)
    : CMiniDialog(kTemplateId, parent),
      caption(caption_),
      text(text_),
      editorKind(editorKind_),
      editorOption(editorOption_),
      helpId(helpId_) {
    setResizable(kRules, savedSize);
    setHelpId(helpId);
}

bool CHtmlEditCtrlMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    auto* preview = qobject_cast<CAppMenuButton*>(GetDlgItem(kPreviewId));
    if (!preview) {
        // The template's plain button becomes the menu button that hands
        // its clicks back here.
        QWidget* plain = GetDlgItem(kPreviewId);
        // Text and geometry are copied before the plain button is deleted, and the id is given to
        // the new button only afterwards, so kPreviewId belongs to one child at a time.
        preview = new CAppMenuButton(this);
        if (plain) {
            preview->setText(qobject_cast<QAbstractButton*>(plain) ? static_cast<QAbstractButton*>(plain)->text()
                                                                   : QStringLiteral("&Preview"));
            preview->setGeometry(plain->geometry());
            delete plain;
        }
        setControlId(preview, kPreviewId);
        preview->show();
    }
    setMenuButtonHandler(preview, false, this, false);
    editor_ = new CAppHtmlEditCtrl(this);
    editor_->create(editorKind, editorOption, GetDlgItem(kEditorId), GetDlgItem(2));
    if (QWidget* label = GetDlgItem(kCaptionId)) {
        label->setFont(*getBoldFont());
        setWindowText(label, caption);
    }
    if (!offerPreview) hideAndDisableWindow(preview, true);
    editor_->setPlainText(QString::fromStdString(text));
    // Loading the text must not count as an edit, because OnCancel asks its question only when the
    // document is modified.
    editor_->document()->setModified(false);
    return true;
}

// Arrives through the event queue after the base class has focused the first tab control, so the
// editor is the one that ends up with the focus.
void CHtmlEditCtrlMiniDlg::OnPostInitDialog() {
    if (editor_) editor_->setFocus(Qt::OtherFocusReason);
}

void CHtmlEditCtrlMiniDlg::onMenuButtonClick(CAppMenuButton* button) {
    if (!editor_) return;
    // Shows the unsaved editor text, without a Copy button. popupBelow returns only when the
    // preview has closed, so a local object is enough. Placement 2 puts it right of the button
    // with the bottom edges aligned, then 25 dialog units lower, unless the screen has no room
    // there.
    CHtmlViewerMiniDlg preview(editor_->toPlainText().toStdString(), this, &gPreviewSize, false, helpId);
    preview.popupBelow(button, 2, 0, 25);
}

void CHtmlEditCtrlMiniDlg::OnOK() {
    if (editor_) text = editor_->toPlainText().toStdString();
    EndDialog(IDOK);
}

void CHtmlEditCtrlMiniDlg::OnCancel() {
    if (editor_ && editor_->document()->isModified() &&
        appMessageBox(internal::istring(20212), MB_OKCANCEL | MB_ICONQUESTION | kDefaultSecondButton) != IDOK)
        return;
    EndDialog(IDCANCEL);
}
