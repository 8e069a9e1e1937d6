#pragma once
// The browse dialogs for files and folders. Each use site keeps a
// remembered folder for the program's run; a dialog starts from the path
// the user already typed or, failing that, from the remembered folder, and
// a successful choice updates the remembered folder. The dialog itself is
// Qt's own (not the desktop's), run by runDialog, which tests replace.

#include "tools/path.h"

#include <string>

class QLineEdit;
class QWidget;

// An empty or existing folder stays; a missing one under the user's
// Documents folder becomes the Documents folder; any other stays.
void adjustBrowseStartFolder(tools::DirPath& folder);

// The folder the program's sound choosers share for the run.
tools::DirPath& rememberedSoundFolder();

class FileBrowserDlg {
public:
    // filter: entries "description (patterns)" separated by ";;".
    FileBrowserDlg(const std::string& title, QWidget* owner, const std::string& filter,
                   const std::string& defaultExtension, tools::DirPath* rememberedFolder);
    virtual ~FileBrowserDlg();
    bool browse(tools::FilePath& path);
    bool browseForEditBox(QLineEdit* edit);

    // Shows the dialog starting in the folder with the file name; true and
    // the chosen file in path when the user chose one.
    virtual bool runDialog(const tools::DirPath& startFolder, tools::FilePath& path) = 0;

protected:
    QWidget* owner_;
    std::string title_;
    std::string filter_;
    tools::DirPath* remembered_;
    std::string defaultExtension_;
};

// Names of files that do not exist are refused.
class OpenFileBrowserDlg : public FileBrowserDlg {
public:
    using FileBrowserDlg::FileBrowserDlg;
    bool runDialog(const tools::DirPath& startFolder, tools::FilePath& path) override;
};

// Asks before overwriting.
class SaveFileBrowserDlg : public FileBrowserDlg {
public:
    using FileBrowserDlg::FileBrowserDlg;
    bool runDialog(const tools::DirPath& startFolder, tools::FilePath& path) override;
};

class DirectoryBrowserDlg {
public:
    DirectoryBrowserDlg(const std::string& caption, QWidget* owner, const std::string& prompt,
                        tools::DirPath* rememberedFolder);
    virtual ~DirectoryBrowserDlg();
    bool browse(tools::DirPath& folder);
    bool browseForEditBox(QLineEdit* edit);
    virtual bool runDialog(const tools::DirPath& startFolder, tools::DirPath& chosen);

protected:
    std::string caption_;
    QWidget* owner_;
    std::string prompt_;
    tools::DirPath* remembered_;
};
