/*
 * Lets one text be edited in place, in an outside editor, or seen as a page. While the outside
 * editor runs, its file holds the newer text, so value() polls it into the edit before building
 * the result. A preview takes the edit's text as it stands, without polling first. It goes either
 * to a popup viewer or, through a temporary file, to the process-wide opener or else the main
 * window's openUrl.
 */
#include "pellard/panes/htmlEditSubDialog.h"

#include "pellard/dialogs/htmlViewerMiniDlg.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {
// Empty until setBrowserOpener fills it; preview() tests for that and then falls back to the main
// window.
std::function<void(const std::string&)>& browserOpener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}
// Null when no top-level widget implements IMainWindow, so callers must test the result.
IMainWindow* mainFrame() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<IMainWindow*>(w)) return frame;
    return nullptr;
}
}  // namespace

void CHtmlEditSubDialog::setBrowserOpener(std::function<void(const std::string&)> opener) {
    browserOpener() = std::move(opener);
}

CHtmlEditSubDialog::CHtmlEditSubDialog(const tools::TextVal& value, QWidget* parent)
    : QWidget(parent), value_(value) {
    setObjectName(QStringLiteral("dlg_%1").arg(kTemplateId));
    auto* layout = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(QString::fromStdString(value_.text()), this);
    edit_->setObjectName(QString::number(kIdEdit));
    layout->addWidget(edit_);
    auto* buttons = new QHBoxLayout;
    editButton_ = new QPushButton(QStringLiteral("&Edit"), this);
    editButton_->setObjectName(QString::number(kIdExternalEdit));
    previewButton_ = new QPushButton(QStringLiteral("&Preview"), this);
    previewButton_->setObjectName(QString::number(kIdPreview));
    // In a QDialog, push buttons are auto-default, and Enter could then press one of these instead
    // of the dialog's own default button.
    for (QPushButton* b : {editButton_, previewButton_}) b->setAutoDefault(false);
    buttons->addWidget(editButton_);
    buttons->addWidget(previewButton_);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(editButton_, &QPushButton::clicked, this, [this] { runExternalEditor(); });
    connect(previewButton_, &QPushButton::clicked, this,
            [this] { preview(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier); });
}

CHtmlEditSubDialog::~CHtmlEditSubDialog() = default;

// value_ supplies just the content type here; its text stays the one the page was opened with.
tools::TextVal CHtmlEditSubDialog::value() {
    pollExternalEditor();
    // A plain-text value stays plain text, an HTML one HTML.
    return tools::TextVal(edit_->toPlainText().toStdString(), value_.type());
}

void CHtmlEditSubDialog::runExternalEditor() {
    if (editor_.isRunning()) {
        frameSettings::beep();
        return;
    }
    try {
        editor_.runExternalHtmlEditor(edit_);
        // Reached when the start did not throw, so a failed start leaves the button usable.
        // Nothing in this class enables it again.
        editButton_->setEnabled(false);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(uiLib::internal::istring(20624).format(std::string(e.what())),
                             uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

void CHtmlEditSubDialog::pollExternalEditor() {
    if (editor_.isRunning()) editor_.readText();
}

void CHtmlEditSubDialog::preview(bool external) {
    const std::string text = edit_->toPlainText().trimmed().toStdString();
    if (external) {
        if (!previewFile_) previewFile_ = std::make_unique<tools::TTempFile<std::fstream>>("html");
        previewFile_->open(std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
        *previewFile_ << text;
        // Closing flushes the buffered text to disk before anyone is given the URL.
        previewFile_->close();
        const std::string url = "file://" + previewFile_->path().str();
        try {
            if (browserOpener()) {
                browserOpener()(url);
            } else if (IMainWindow* frame = mainFrame()) {
                openUrl(frame->mainProgram(), url, true);
            } else {
                frameSettings::beep();
            }
        } catch (const std::exception& e) {
            uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
        return;
    }
    CHtmlViewerMiniDlg viewer(text, this, nullptr, false, 0);
    viewer.popupBelow(previewButton_, 2);
    edit_->setFocus();
    update();
}
