#pragma once
// ExternalTextEditor: lets the user edit the text of an edit box in the
// outside HTML editor the option ExternalHtmlEditor names, through a
// temporary file that is read back into the box. The configured command is
// cut into its arguments first and the file's path is put into them as one
// whole argument, so neither the path nor the text can change what runs;
// no shell is involved.

#include "tools/tempFile.h"

#include <QPointer>
#include <QWidget>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ExternalTextEditor {
public:
    ExternalTextEditor();
    virtual ~ExternalTextEditor();
    ExternalTextEditor(const ExternalTextEditor&) = delete;
    ExternalTextEditor& operator=(const ExternalTextEditor&) = delete;

    // Where the ExternalHtmlEditor option is read (the global options set
    // it at start-up).
    static void setEditorCommandSource(std::function<std::string()> source);

    // Writes the box's text (a line or plain-text edit) to the file and
    // starts the editor; throws RuntimeError when no editor is set or it
    // cannot be started. The box is read-only from then on.
    void runExternalHtmlEditor(QWidget* edit);
    bool isRunning() const { return edit_ != nullptr; }
    // Puts what the file holds into the box when it differs; never throws.
    void readText();
    const tools::FilePath& filePath() const { return file_.path(); }

    // The program and its arguments for a command and a file; the
    // placeholder {%FILENAME%} is appended in quotes when missing.
    static std::vector<std::string> editorArguments(const std::string& command, const std::string& file);

private:
    QPointer<QWidget> edit_;
    tools::TTempFile<std::fstream> file_;
};
