#pragma once
// CHtmlEditSubDialog: a page of the workpad item dialog that edits one text
// value (HTML or plain text): the text itself, "&Edit" to edit it in the
// outside HTML editor (the edit then follows the editor's file and is
// read-only for the rest of the dialog), and "&Preview" to see it as HTML
// under the button, or with Shift in the desktop's browser.

#include "pellard/dialogs/externalTextEditor.h"
#include "tools/textVal.h"

#include <QWidget>

#include <memory>
#include <string>

class QPlainTextEdit;
class QPushButton;

class CHtmlEditSubDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int32_t kTemplateId = 663, kIdEdit = 1575, kIdExternalEdit = 1852, kIdPreview = 1287;

    CHtmlEditSubDialog(const tools::TextVal& value, QWidget* parent);
    ~CHtmlEditSubDialog() override;

    // The value as the page holds it now: the edit's text (the editor's
    // file read back first) with the value's own content type.
    tools::TextVal value();
    QPlainTextEdit* edit() const { return edit_; }
    ExternalTextEditor& externalEditor() { return editor_; }

    // "&Edit": beeps while a run is active; errors are shown (20624).
    void runExternalEditor();
    // "&Preview"; external: in the browser from a temporary ".html" file.
    void preview(bool external);
    // The timer's work: the editor's file back into the edit.
    void pollExternalEditor();
    // Where the browser preview goes; unset: the desktop's browser.
    static void setBrowserOpener(std::function<void(const std::string& url)> opener);

private:
    tools::TextVal value_;
    ExternalTextEditor editor_;
    std::unique_ptr<tools::TTempFile<std::fstream>> previewFile_;
    QPlainTextEdit* edit_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* previewButton_ = nullptr;
};
