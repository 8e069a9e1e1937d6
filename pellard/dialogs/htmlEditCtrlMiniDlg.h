#pragma once
// CHtmlEditCtrlMiniDlg (dialog 596): a mini dialog that edits a text (a
// workpad item's note, a template) in the program's code editor, with an
// optional preview of the text as HTML. After OK the edited text is in
// `text`; Cancel after changes asks before it discards them.

#include "pellard/widgets/appMenuButton.h"
#include "pellard/dialogs/miniDialog.h"

#include <string>

class CAppHtmlEditCtrl;

class CHtmlEditCtrlMiniDlg : public CMiniDialog, public CAppMenuButtonClickHandler {
public:
    static constexpr int32_t kTemplateId = 596;
    static constexpr int32_t kCaptionId = 1398, kEditorId = 1575, kPreviewId = 1576;

    CHtmlEditCtrlMiniDlg(const std::string& caption, int editorOption, const std::string& text, QWidget* parent,
                         MiniDialogSize* savedSize, uint32_t helpId, int editorKind);
    bool OnInitDialog() override;
    void OnPostInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void onMenuButtonClick(CAppMenuButton* button) override;
    CAppHtmlEditCtrl* editor() const { return editor_; }

    std::string caption;
    std::string text;
    int editorKind;
    int editorOption;
    bool offerPreview = false;
    uint32_t helpId;

private:
    CAppHtmlEditCtrl* editor_ = nullptr;
};
