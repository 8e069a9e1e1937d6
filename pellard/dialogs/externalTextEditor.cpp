/*
 * Hands the text of an edit box to an external editor by way of a file and reads it back on
 * request. runExternalHtmlEditor writes the file, launches the configured command and makes the
 * box read-only; readText then copies the file's content into that box and does nothing before a
 * launch has succeeded. The command comes from a source shared by all instances, which has to be
 * set first.
 */
#include "pellard/dialogs/externalTextEditor.h"

#include "misc/runtimeError.h"
#include "tools/commandLine.h"
#include "tools/externalCommand.h"
#include "tools/fileSystem.h"
#include "uiLib/istring.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <mutex>

namespace {
const std::string kPlaceholder = "{%FILENAME%}";

struct CommandSource {
    std::mutex mutex;
    std::function<std::string()> source;
};
CommandSource& commandSource() {
    // Not deleted, so the mutex can still be locked while the program shuts down.
    static CommandSource* s = new CommandSource;
    return *s;
}

// QPlainTextEdit does not derive from QTextEdit, so each needs its own cast. Other widgets give an
// empty text.
QString textOf(const QWidget* edit) {
    if (auto* line = qobject_cast<const QLineEdit*>(edit)) return line->text();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(edit)) return plain->toPlainText();
    if (auto* rich = qobject_cast<const QTextEdit*>(edit)) return rich->toPlainText();
    return {};
}

void setTextOf(QWidget* edit, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(edit)) line->setText(text);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) plain->setPlainText(text);
    if (auto* rich = qobject_cast<QTextEdit*>(edit)) rich->setPlainText(text);
}

void makeReadOnly(QWidget* edit) {
    if (auto* line = qobject_cast<QLineEdit*>(edit)) line->setReadOnly(true);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) plain->setReadOnly(true);
    if (auto* rich = qobject_cast<QTextEdit*>(edit)) rich->setReadOnly(true);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement containing the searched text
    // is not expanded again: "x" to "xx" turns "x-x" into "xx-xx". The searched text must not be
    // empty, or the loop would not end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}
}  // namespace

ExternalTextEditor::ExternalTextEditor() : file_("html") {}

ExternalTextEditor::~ExternalTextEditor() = default;

void ExternalTextEditor::setEditorCommandSource(std::function<std::string()> source) {
    std::lock_guard lock(commandSource().mutex);
    commandSource().source = std::move(source);
}

std::vector<std::string> ExternalTextEditor::editorArguments(const std::string& command, const std::string& file) {
    std::string line = command;
    if (line.find(kPlaceholder) == std::string::npos) line += " \"" + kPlaceholder + "\"";
    // Splitting comes before the file name is filled in, so a path with blanks stays one argument.
    // A command without the placeholder gets it appended in quotes.
    std::vector<std::string> args = tools::splitCommandLine(line);
    for (std::string& arg : args) replaceAll(arg, kPlaceholder, file);
    return args;
}

void ExternalTextEditor::runExternalHtmlEditor(QWidget* edit) {
    std::string command;
    {
        // The source is called with the lock held, so it must not call setEditorCommandSource
        // itself; the mutex is not recursive.
        std::lock_guard lock(commandSource().mutex);
        if (commandSource().source) command = commandSource().source();
    }
    if (QString::fromStdString(command).trimmed().isEmpty()) throw RuntimeError(uiLib::internal::istring(20625));
    std::string text = textOf(edit).toStdString();
    // A failed write is not reported: the editor then opens what the file
    // holds.
    file_.open(std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    file_ << text;
    // Closing flushes the text, so the editor does not open a partly written file.
    file_.close();
    std::vector<std::string> args = editorArguments(command, file_.path().str());
    if (args.empty()) throw RuntimeError(uiLib::internal::istring(20625));
    // Launched as its arguments written back one by one, so that each
    // arrives as it is here.
    std::string program = args[0];
    std::string line = program;
    if (program.find_first_of(" \t") != std::string::npos) {
        line.insert(line.begin(), '"');
        line.push_back('"');
    }
    for (size_t i = 1; i < args.size(); ++i) line += " " + tools::quoteCommandLineArgument(args[i]);
    tools::launchProcess(line, std::string(), tools::Path());
    // Comes after the launch: if an earlier step throws, the box stays editable and edit_ keeps
    // its value.
    makeReadOnly(edit);
    edit_ = edit;
}

void ExternalTextEditor::readText() {
    if (!edit_) return;
    try {
        std::string bytes;
        tools::readFile(bytes, file_.path(), "HTML");
        QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        // Setting equal text would still reset the cursor and the undo history, so it is skipped.
        if (text != textOf(edit_)) setTextOf(edit_, text);
    } catch (...) {
        // The box keeps its text.
    }
}
