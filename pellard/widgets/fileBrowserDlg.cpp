/*
 * Turns a caller's path, or the text of an edit box, into a start folder, runs a Qt dialog there
 * and writes the choice back. browseForEditBox checks the text and calls browse, which settles the
 * start folder, lets adjustBrowseStartFolder correct it and hands over to the virtual runDialog. A
 * cancelled dialog returns false before anything is written, so the path, the edit box and the
 * remembered folder change only on success.
 */
#include "pellard/widgets/fileBrowserDlg.h"

#include "tools/fileTests.h"
#include "users/systemFolders.h"
#include "users/userProfile.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

namespace {
constexpr size_t kMaxFileName = 4096;

std::string fileBrowserTrimmed(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

// Without an active window this is null too, and the dialog then has no parent.
QWidget* dialogOwner(QWidget* owner) { return owner ? owner : QApplication::activeWindow(); }
}  // namespace

// The comparison works on text and ignores case, so a folder spelled with other capitals still
// matches. Without a profile or a Documents folder the missing folder stays as it is.
void adjustBrowseStartFolder(tools::DirPath& folder) {
    if (folder.isEmpty() || tools::dirExists(folder)) return;
    users::UserProfile* profile = users::currentProfile();
    if (!profile) return;
    tools::DirPath documents = profile->getSpecialFolder(users::kFolderDocuments);
    if (documents.isEmpty()) return;
    tools::Path bare(documents.str());
    // Lets a folder written "/home/u/Documents" match when the profile gives "/home/u/Documents/".
    bare.removeTrailingSlashes();
    QString text = QString::fromStdString(folder.str());
    if (text.startsWith(QString::fromStdString(bare.str()), Qt::CaseInsensitive)) folder = documents;
}

// The remembered folder is kept as a pointer, not a copy: it may be null, and otherwise must
// outlive this object.
FileBrowserDlg::FileBrowserDlg(const std::string& title, QWidget* owner, const std::string& filter,
                               const std::string& defaultExtension, tools::DirPath* rememberedFolder)
    : owner_(owner),
      title_(title),
      filter_(filter),
      remembered_(rememberedFolder),
      defaultExtension_(defaultExtension) {}

FileBrowserDlg::~FileBrowserDlg() = default;

bool FileBrowserDlg::browse(tools::FilePath& path) {
    tools::DirPath folder = path.isEmpty() ? tools::DirPath() : path.dirPath();
    std::string name = path.fileName();
    // A path that names a folder starts in it with no file name.
    if (!path.isEmpty() && (path.hasTrailingSlash() || tools::dirExists(path))) {
        folder = tools::DirPath(path.str());
        name.clear();
    }
    // Used only when the path gave neither folder nor name; a bare file name does not bring in the
    // remembered folder.
    if (folder.isEmpty() && name.empty() && remembered_ && !remembered_->isEmpty()) folder = *remembered_;
    adjustBrowseStartFolder(folder);
    if (name.size() > kMaxFileName) name.resize(kMaxFileName);
    // Goes in as the suggested name and comes back as the chosen file.
    tools::FilePath chosen(name);
    if (!runDialog(folder, chosen)) return false;
    if (remembered_) *remembered_ = chosen.dirPath();
    path = chosen;
    return true;
}

bool FileBrowserDlg::browseForEditBox(QLineEdit* edit) {
    const std::string text = fileBrowserTrimmed(edit);
    tools::FilePath path;
    // Text that names nothing on disk leaves the path empty, so browse falls back to the
    // remembered folder.
    if (tools::fileExists(tools::Path(text)) || tools::dirExists(tools::Path(text))) path = tools::FilePath(text);
    if (!browse(path)) return false;
    edit->setText(QString::fromStdString(path.str()));
    edit->setFocus();
    return true;
}

namespace {
// QFileDialog takes folder and suggested file as one string: "/a" and "b.wav" give "/a/b.wav", and
// either one alone is passed as it is.
QString startPath(const tools::DirPath& folder, const tools::FilePath& name) {
    QString dir = QString::fromStdString(folder.str());
    QString file = QString::fromStdString(name.str());
    if (dir.isEmpty()) return file;
    return file.isEmpty() ? dir : dir + QLatin1Char('/') + file;
}
}  // namespace

bool OpenFileBrowserDlg::runDialog(const tools::DirPath& startFolder, tools::FilePath& path) {
    QFileDialog dialog(dialogOwner(owner_), QString::fromStdString(title_), startPath(startFolder, path),
                       QString::fromStdString(filter_));
    // Set before the other properties, as Qt asks for this option.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Added to a typed name that has no extension: with "wav", "beep" becomes "beep.wav".
    if (!defaultExtension_.empty()) dialog.setDefaultSuffix(QString::fromStdString(defaultExtension_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = tools::FilePath(dialog.selectedFiles().front().toStdString());
    return true;
}

bool SaveFileBrowserDlg::runDialog(const tools::DirPath& startFolder, tools::FilePath& path) {
    QFileDialog dialog(dialogOwner(owner_), QString::fromStdString(title_), startPath(startFolder, path),
                       QString::fromStdString(filter_));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Accepts a name that does not exist yet; the overwrite question comes with the save mode as
    // long as DontConfirmOverwrite is unset.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!defaultExtension_.empty()) dialog.setDefaultSuffix(QString::fromStdString(defaultExtension_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = tools::FilePath(dialog.selectedFiles().front().toStdString());
    return true;
}

DirectoryBrowserDlg::DirectoryBrowserDlg(const std::string& caption, QWidget* owner, const std::string& prompt,
                                         tools::DirPath* rememberedFolder)
    : caption_(caption), owner_(owner), prompt_(prompt), remembered_(rememberedFolder) {}

DirectoryBrowserDlg::~DirectoryBrowserDlg() = default;

bool DirectoryBrowserDlg::browse(tools::DirPath& folder) {
    // Works on a copy, so the caller's folder keeps its value when the dialog is cancelled.
    tools::DirPath start = folder.isEmpty() && remembered_ ? *remembered_ : folder;
    adjustBrowseStartFolder(start);
    tools::DirPath chosen;
    if (!runDialog(start, chosen)) return false;
    folder = chosen;
    if (remembered_) *remembered_ = chosen;
    return true;
}

bool DirectoryBrowserDlg::browseForEditBox(QLineEdit* edit) {
    tools::DirPath folder(fileBrowserTrimmed(edit));
    // Clearing a folder that does not exist is what makes browse turn to the remembered one.
    if (!tools::dirExists(folder)) folder = tools::DirPath();
    if (!browse(folder)) return false;
    edit->setText(QString::fromStdString(folder.str()));
    edit->setFocus();
    return true;
}

bool DirectoryBrowserDlg::runDialog(const tools::DirPath& startFolder, tools::DirPath& chosen) {
    QFileDialog dialog(dialogOwner(owner_), QString::fromStdString(caption_),
                       QString::fromStdString(startFolder.str()));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt heeds this option only in Directory mode.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::LookIn, QString::fromStdString(prompt_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    chosen = tools::DirPath(dialog.selectedFiles().front().toStdString());
    return true;
}

// Empty until a first choice is stored. The reference stays valid between calls, so its address
// can serve as a dialog's remembered folder.
tools::DirPath& rememberedSoundFolder() {
    static tools::DirPath folder;
    return folder;
}
