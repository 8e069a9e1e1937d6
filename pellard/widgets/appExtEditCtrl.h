#pragma once
// Edit boxes with a browse button at their right end: the base with its
// button and completion, a file box (open or save dialog), a file-or-URL
// box that shows file: URLs as paths, a folder box and a URL box whose
// button opens the link; and the checks that read the boxes when a dialog
// is confirmed, each showing its message and focusing the box.

#include "tools/path.h"

#include <QLineEdit>

#include <memory>
#include <string>

class QAction;
class QCompleter;

namespace win32tools {
class FileFilterString;
}

class CAppExtEditCtrl : public QLineEdit {
    Q_OBJECT
public:
    explicit CAppExtEditCtrl(QWidget* parent = nullptr);
    ~CAppExtEditCtrl() override;

    void setRequiresText(bool on) {
        requiresText_ = on;
        updateButton();
    }
    virtual bool isBrowseDisabled() const;
    // The button's click: the kind's browse action unless browsing is off.
    void onBrowseClick();
    QAction* browseButton() const { return button_; }
    QCompleter* completer() const { return QLineEdit::completer(); }

protected:
    virtual void browse() {}
    // Turns the browse button on; flags as the Debug key gives them (a
    // negative value: no completion; bit 1: the file system).
    void enableBrowseButton(const QIcon& icon, const QString& tip);
    void enableCompletion(const std::string& debugKey, int defaultFlags, bool foldersOnly);
    void updateButton();
    QWidget* browseOwner_ = nullptr;

private:
    QAction* button_ = nullptr;
    bool requiresText_ = false;
};

class CAppFileExtEditCtrlBase : public CAppExtEditCtrl {
    Q_OBJECT
public:
    explicit CAppFileExtEditCtrlBase(QWidget* parent = nullptr);
    ~CAppFileExtEditCtrlBase() override;
    // mode 1: open, 2: save, other: the button does nothing.
    void init(QWidget* owner, const std::string& title, int mode, const std::string& defaultExtension, bool isFileOrUrl,
              tools::DirPath* initialFolder);
    void resetFilterStream();
    void addFilter(const std::string& description, const std::string& pattern);
    // The filter and start folder the next browse uses.
    std::string browseFilter() const;
    tools::DirPath browseStartFolder() const;

protected:
    void browse() override;

private:
    std::string title_;
    int mode_ = 0;
    std::string defaultExtension_;
    tools::DirPath* initialFolder_ = nullptr;
    std::unique_ptr<win32tools::FileFilterString> filter_;
};

class CAppFileExtEditCtrl : public CAppFileExtEditCtrlBase {
    Q_OBJECT
public:
    using CAppFileExtEditCtrlBase::CAppFileExtEditCtrlBase;
};

class CAppFileOrUrlExtEditCtrl : public CAppFileExtEditCtrlBase {
    Q_OBJECT
public:
    using CAppFileExtEditCtrlBase::CAppFileExtEditCtrlBase;
    bool fileUrl = false;  // the value put in was a file: URL shown as a path
};

class CAppFolderExtEditCtrl : public CAppExtEditCtrl {
    Q_OBJECT
public:
    using CAppExtEditCtrl::CAppExtEditCtrl;
    void init(QWidget* owner, const std::string& caption, const std::string& prompt, tools::DirPath* remembered);

protected:
    void browse() override;

private:
    std::string caption_, prompt_;
    tools::DirPath* remembered_ = nullptr;
};

class CAppUrlExtEditCtrl : public CAppExtEditCtrl {
    Q_OBJECT
public:
    using CAppExtEditCtrl::CAppExtEditCtrl;
    void init(QWidget* owner);

protected:
    void browse() override;
};

// True when the text begins with a URL scheme: letters then "://" within
// its first 12 characters.
bool hasUrlScheme(const std::string& text);
bool validatePathCtrl(QLineEdit* edit, const std::string& label, bool allowEmpty, bool mustExist, tools::FilePath& out);
// Any line edit will do; only a CAppFileOrUrlExtEditCtrl can have shown a
// file: URL as a path, and only its files are handed back as file: URLs.
bool checkFileOrUrlCtrl(const std::string& label, QLineEdit* edit, std::string& out, bool allowEmpty);
bool validateFolderCtrl(QLineEdit* edit, tools::DirPath& out);
std::string getUrlCtrlText(const QLineEdit* edit);
void setFileOrUrlCtrlText(const std::string& text, CAppFileOrUrlExtEditCtrl* edit);
void setWindowTextFromPath(QLineEdit* edit, const tools::Path& path);
void setEditTextAndSelectAll(QLineEdit* edit, const std::string& text);
