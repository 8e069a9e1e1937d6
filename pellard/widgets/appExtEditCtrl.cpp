#include "pellard/widgets/appExtEditCtrl.h"

#include "pellard/widgets/fileBrowserDlg.h"
#include "pellard/widgets/imageList.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "win32tools/fileDialogFilter.h"
#include "win32tools/shell.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QFileSystemModel>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <cctype>
#include <exception>

namespace {

std::string withLabel(int stringId, const std::string& label) {
    std::string text = uiLib::internal::istring(stringId);
    size_t at = text.find("%1");
    // Only the first %1 is replaced, so a label that itself contains "%1" is shown as it is.
    if (at != std::string::npos) text.replace(at, 2, label);
    return text;
}

void appExtEditCtrlRefuse(QLineEdit* edit, int stringId, const std::string& label) {
    // The focus moves after the message is closed, so that the user can correct the text at once.
    uiLib::appMessageBox(withLabel(stringId, label), uiLib::MB_OK | uiLib::MB_ICONWARNING);
    edit->setFocus(Qt::OtherFocusReason);
}

std::string appExtEditCtrlTrimmedText(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

// A folder: one that exists, a bare drive ("C:", "C:\"), or a text that
// ends in a slash or backslash.
bool namesFolder(const std::string& text) {
    if (text.empty()) return false;
    char last = text.back();
    if (last == '/' || last == '\\') return true;
    if ((text.size() == 2 || (text.size() == 3 && (text[2] == '\\' || text[2] == '/'))) &&
        std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':')
        return true;
    return tools::dirExists(tools::Path(text));
}

// Selects all of the box once pending focus changes are done.
void selectAllLater(QLineEdit* edit) {
    QPointer<QLineEdit> guard(edit);
    // With edit as its context the timer call is dropped when the edit is destroyed first. The
    // selection has to be repeated because a focus change still under way can undo the one made
    // below.
    QTimer::singleShot(0, edit, [guard] {
        if (guard) guard->selectAll();
    });
    edit->selectAll();
}

// The release that ends a press handed on below. Qt handles it first (it
// has a popup's press to finish); when that gives it to no widget, as
// once the list that took the press has closed, the target gets it, or
// it would never see its click end.
class ReleaseOfHandedPress : public QObject {
public:
    explicit ReleaseOfHandedPress(QWidget* target) : target_(target) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a button's events: every object's pass here, some of them
        // while they are being destroyed.
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
        if (event->type() == QEvent::MouseButtonRelease && watched == target_.data()) {
            released_ = true;
            return false;
        }
        if (busy_ || !watched->isWindowType()) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            finish();
            return false;
        }
        if (event->type() != QEvent::MouseButtonRelease) return false;
        busy_ = true;
        QCoreApplication::sendEvent(watched, event);
        busy_ = false;
        auto* release = static_cast<QMouseEvent*>(event);
        if (!released_ && target_) {
            QMouseEvent up(QEvent::MouseButtonRelease, target_->mapFromGlobal(release->globalPosition()),
                           release->globalPosition(), release->button(), release->buttons(), release->modifiers());
            QApplication::sendEvent(target_, &up);
        }
        finish();
        return true;
    }

private:
    void finish() {
        qApp->removeEventFilter(this);
        deleteLater();
    }
    QPointer<QWidget> target_;
    bool released_ = false;
    bool busy_ = false;
};

// A press beside the completion list closes it and lands where it was
// aimed, as in any list that drops from a box. The completer alone eats
// it, and the window system replays it only where the list could grab
// the pointer: on other desktops the first click on a dialog's OK after a
// typed path did nothing.
class PressBesideCompletionList : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        auto* popup = qobject_cast<QWidget*>(watched);
        if (!popup || !popup->isVisible()) return false;
        auto* press = static_cast<QMouseEvent*>(event);
        const QPoint global = press->globalPosition().toPoint();
        if (popup->rect().contains(popup->mapFromGlobal(global))) return false;
        popup->hide();
        QWidget* target = QApplication::widgetAt(global);
        if (!target || target == popup || popup->isAncestorOf(target)) return true;
        // A window that a modal dialog blocks gets no press.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && target->window() != modal && !modal->isAncestorOf(target)) return true;
        QMouseEvent again(QEvent::MouseButtonPress, target->mapFromGlobal(press->globalPosition()),
                          press->globalPosition(), press->button(), press->buttons(), press->modifiers());
        QApplication::sendEvent(target, &again);
        if (again.isAccepted() && target) new ReleaseOfHandedPress(target);
        return true;
    }
};

}  // namespace

bool hasUrlScheme(const std::string& text) {
    size_t at = text.find("://");
    if (at == std::string::npos || at == 0 || at + 3 > 12) return false;
    for (size_t i = 0; i < at; ++i)
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The base.

CAppExtEditCtrl::CAppExtEditCtrl(QWidget* parent) : QLineEdit(parent) {
    // Typing and setText both end here, so the button follows the text without help from the
    // callers.
    connect(this, &QLineEdit::textChanged, this, &CAppExtEditCtrl::updateButton);
}

CAppExtEditCtrl::~CAppExtEditCtrl() = default;

bool CAppExtEditCtrl::isBrowseDisabled() const {
    // A read-only edit could not take the result of browsing.
    if (isReadOnly()) return true;
    return requiresText_ && text().trimmed().isEmpty();
}

void CAppExtEditCtrl::onBrowseClick() {
    // Asked again here, so that a call that doesn't come from the button follows the same rule.
    if (!isBrowseDisabled()) browse();
}

void CAppExtEditCtrl::enableBrowseButton(const QIcon& icon, const QString& tip) {
    // The action is made and connected once. A second call only changes its icon and tip; another
    // connection would browse twice for one click.
    if (!button_) {
        button_ = addAction(icon, QLineEdit::TrailingPosition);
        connect(button_, &QAction::triggered, this, &CAppExtEditCtrl::onBrowseClick);
    } else {
        button_->setIcon(icon);
    }
    button_->setToolTip(tip);
    updateButton();
}

void CAppExtEditCtrl::updateButton() {
    // A dead button is drawn flat, never pressed or hot.
    if (button_) button_->setEnabled(!isBrowseDisabled());
}

void CAppExtEditCtrl::enableCompletion(const std::string& debugKey, int defaultFlags, bool foldersOnly) {
    int flags = uiLib::getDebugInt(debugKey, defaultFlags);
    if (flags < 0 || !(flags & 1)) {
        setCompleter(nullptr);
        return;
    }
    auto* model = new QFileSystemModel(this);
    model->setFilter(foldersOnly ? (QDir::AllDirs | QDir::NoDotAndDotDot) : (QDir::AllEntries | QDir::NoDotAndDotDot));
    model->setRootPath(QString());
    auto* completer = new QCompleter(model, this);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    setCompleter(completer);
    // Installed after the completer's own filter, so it sees a press first;
    // the window system's replay would deliver it twice.
    QWidget* list = completer->popup();
    list->setAttribute(Qt::WA_NoMouseReplay);
    list->installEventFilter(new PressBesideCompletionList(list));
}

// Files.

CAppFileExtEditCtrlBase::CAppFileExtEditCtrlBase(QWidget* parent)
    : CAppExtEditCtrl(parent), filter_(std::make_unique<win32tools::FileFilterString>()) {}

CAppFileExtEditCtrlBase::~CAppFileExtEditCtrlBase() = default;

void CAppFileExtEditCtrlBase::init(QWidget* owner, const std::string& title, int mode,
                                   const std::string& defaultExtension, bool isFileOrUrl,
                                   tools::DirPath* initialFolder) {
    browseOwner_ = owner;
    title_ = title;
    mode_ = mode;
    defaultExtension_ = defaultExtension;
    // Only the pointer is kept: the caller's folder must outlive this control, as browse reads it
    // and writes it back. Null means that no folder is remembered.
    initialFolder_ = initialFolder;
    enableBrowseButton(style()->standardIcon(QStyle::SP_DialogOpenButton), QString());
    enableCompletion("AutoCompleteFlags_File", isFileOrUrl ? 7 : 1, false);
}

void CAppFileExtEditCtrlBase::resetFilterStream() { filter_ = std::make_unique<win32tools::FileFilterString>(); }

void CAppFileExtEditCtrlBase::addFilter(const std::string& description, const std::string& pattern) {
    filter_->add(description, pattern);
}

// The entry for all files is made in a separate object and joined with ";;". Adding it to filter_
// would repeat it with every browse.
std::string CAppFileExtEditCtrlBase::browseFilter() const {
    win32tools::FileFilterString copy;
    std::string entries = filter_->str();
    copy.add(uiLib::internal::istring(20722), "*.*");
    return entries.empty() ? copy.str() : entries + ";;" + copy.str();
}

tools::DirPath CAppFileExtEditCtrlBase::browseStartFolder() const {
    // The remembered folder is the fallback; the folder of the path in the box wins if there is
    // one. A URL has no folder to open, so it is skipped.
    tools::DirPath folder = initialFolder_ ? *initialFolder_ : tools::DirPath();
    std::string text = appExtEditCtrlTrimmedText(this);
    if (!text.empty() && !hasUrlScheme(text)) {
        tools::DirPath containing = tools::Path(text).containingFolder();
        if (!containing.isEmpty()) folder = containing;
    }
    return folder;
}

void CAppFileExtEditCtrlBase::browse() {
    tools::DirPath start = browseStartFolder();
    std::string filter = browseFilter();
    // 1 opens and 2 saves; any other mode shows no dialog and leaves the remembered folder alone.
    if (mode_ == 1) {
        OpenFileBrowserDlg dialog(title_, browseOwner_, filter, defaultExtension_, &start);
        dialog.browseForEditBox(this);
    } else if (mode_ == 2) {
        SaveFileBrowserDlg dialog(title_, browseOwner_, filter, defaultExtension_, &start);
        dialog.browseForEditBox(this);
    } else {
        return;
    }
    // The dialog was given the address of start, so whatever it left there is remembered for the
    // next time, without asking whether a file was chosen.
    if (initialFolder_) *initialFolder_ = start;
}

// Folders.

void CAppFolderExtEditCtrl::init(QWidget* owner, const std::string& caption, const std::string& prompt,
                                 tools::DirPath* remembered) {
    browseOwner_ = owner;
    caption_ = caption;
    prompt_ = prompt;
    remembered_ = remembered;
    enableBrowseButton(style()->standardIcon(QStyle::SP_DirOpenIcon), QString());
    enableCompletion("AutoCompleteFlags_Folder", 1, true);
}

void CAppFolderExtEditCtrl::browse() {
    // The caller's folder goes to the dialog directly, so there is nothing to write back here.
    DirectoryBrowserDlg dialog(caption_, this, prompt_, remembered_);
    dialog.browseForEditBox(this);
}

// URLs.

void CAppUrlExtEditCtrl::init(QWidget* owner) {
    browseOwner_ = owner;
    // Set before the button is made, so that the button starts disabled while the box is empty.
    setRequiresText(true);
    QIcon icon;
    uiLib::ImageList images;
    if (images.load(587, 586, 0, 0xC0C0C0, 16, 16) > 0 && images.count() > 0) icon = QIcon(images.image(0));
    // The standard arrow stands in when the image resource gives nothing usable.
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_ArrowRight);
    enableBrowseButton(icon, QStringLiteral("..."));
    enableCompletion("AutoCompleteFlags_Url", 6, false);
}

void CAppUrlExtEditCtrl::browse() {
    std::string url = getUrlCtrlText(this);
    if (url.empty()) {
        QApplication::beep();
        return;
    }
    // Called from a Qt signal, which an exception must not pass through, so a failure becomes a
    // message.
    try {
        // The user typed it, so the schemes a user may open are allowed.
        win32tools::openUrlInBrowser(url, false, win32tools::UrlOrigin::user);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

// Checks.

bool validatePathCtrl(QLineEdit* edit, const std::string& label, bool allowEmpty, bool mustExist,
                      tools::FilePath& out) {
    std::string text = appExtEditCtrlTrimmedText(edit);
    if (text.empty()) {
        if (allowEmpty) {
            out = tools::FilePath();
            return true;
        }
        appExtEditCtrlRefuse(edit, 20668, label);
        return false;
    }
    // Refused even when the file need not exist: a path such as "out/" names no file that could be
    // written. It gets the same message as an empty box.
    if (namesFolder(text)) {
        appExtEditCtrlRefuse(edit, 20668, label);
        return false;
    }
    if (mustExist && !tools::fileExists(tools::Path(text))) {
        appExtEditCtrlRefuse(edit, 20667, label);
        return false;
    }
    out = tools::FilePath(text);
    return true;
}

bool checkFileOrUrlCtrl(const std::string& label, QLineEdit* edit, std::string& out, bool allowEmpty) {
    std::string text = appExtEditCtrlTrimmedText(edit);
    if (text.empty()) {
        if (allowEmpty) {
            out.clear();
            return true;
        }
        appExtEditCtrlRefuse(edit, 20669, label);
        return false;
    }
    if (!hasUrlScheme(text)) {
        if (namesFolder(text)) {
            appExtEditCtrlRefuse(edit, 20669, label);
            return false;
        }
        if (!tools::fileExists(tools::Path(text))) {
            appExtEditCtrlRefuse(edit, 20667, label);
            return false;
        }
        auto* fileOrUrl = qobject_cast<CAppFileOrUrlExtEditCtrl*>(edit);
        if (fileOrUrl && fileOrUrl->fileUrl)
            text = QUrl::fromLocalFile(QString::fromStdString(text)).toString().toStdString();
    }
    out = text;
    return true;
}

bool validateFolderCtrl(QLineEdit* edit, tools::DirPath& out) {
    tools::DirPath folder(appExtEditCtrlTrimmedText(edit));
    // An empty box passes and gives an empty folder; a caller that needs one must check for that.
    if (!folder.isEmpty() && !tools::dirExists(folder)) {
        edit->setFocus(Qt::OtherFocusReason);
        // Any answer but OK creates nothing and leaves out unchanged.
        if (uiLib::appMessageBox(withLabel(20554, folder.str()), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) !=
            uiLib::IDOK)
            return false;
        try {
            // The folder is made during the check, so it remains even if the dialog is cancelled
            // later.
            tools::createDirectories(folder);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
            return false;
        }
    }
    out = folder;
    return true;
}

std::string getUrlCtrlText(const QLineEdit* edit) { return appExtEditCtrlTrimmedText(edit); }

void setFileOrUrlCtrlText(const std::string& text, CAppFileOrUrlExtEditCtrl* edit) {
    QUrl url(QString::fromStdString(text));
    // hasUrlScheme is asked first because QUrl also takes "file:/tmp/a" for a local file; without
    // "://" such a text is shown unchanged.
    bool isFileUrl = hasUrlScheme(text) && url.isValid() && url.isLocalFile();
    // Set in both cases, so that the flag of an earlier file URL does not turn a later plain path
    // into a URL.
    edit->fileUrl = isFileUrl;
    edit->setText(isFileUrl ? url.toLocalFile() : QString::fromStdString(text));
    selectAllLater(edit);
}

void setWindowTextFromPath(QLineEdit* edit, const tools::Path& path) {
    // The fileUrl flag of a file-or-URL box is not touched here.
    edit->setText(QString::fromStdString(path.str()));
    selectAllLater(edit);
}

void setEditTextAndSelectAll(QLineEdit* edit, const std::string& text) {
    edit->setText(QString::fromStdString(text));
    selectAllLater(edit);
}
