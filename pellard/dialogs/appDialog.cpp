#include "pellard/dialogs/appDialog.h"

#include "misc/threadSafety.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/dialogBuilder.h"
#include "pellard/dialogs/helpRequest.h"
#include "pellard/widgets/appThemeManager.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPixmap>
#include <QStyle>

#include <cstdlib>

namespace {

// The dialogs inside DoModal; created before main, never destroyed, since
// dialogs may still close during exit.
struct OpenDialogs {
    CThreadSafetyEx lock;
    std::set<const CAppDialog*> dialogs;
};
OpenDialogs& openDialogs() {
    static OpenDialogs* open = new OpenDialogs;
    return *open;
}
const bool openDialogsReady = (openDialogs(), true);

std::function<void()>& modalEndedHook() {
    static std::function<void()> hook;
    return hook;
}

int32_t templateIdFromName(const std::string& name) {
    // One leading '#' is dropped, so "#128" and "128" both give 128; an empty rest or any other
    // character, as in "12a", gives 0.
    std::string digits = !name.empty() && name[0] == '#' ? name.substr(1) : name;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
}

}  // namespace

ModalRunScope::ModalRunScope(QWidget& dialog) : dialog_(dialog), wasModal_(dialog.testAttribute(Qt::WA_ShowModal)) {
    dialog_.setAttribute(Qt::WA_ShowModal, true);
}

ModalRunScope::~ModalRunScope() { dialog_.setAttribute(Qt::WA_ShowModal, wasModal_); }

CAppHelpButton::CAppHelpButton(QPushButton* button) : button_(button) {
    nameIconOnlyButton(button_);
    if (button_->accessibleName().isEmpty()) button_->setAccessibleName(QStringLiteral("Help"));
    button_->setText(QString());
    button_->setIcon(helpButtonIcon());
    button_->setIconSize(QSize(16, 16));
}

CAppDialog::CAppDialog() : CAppDialog(0, nullptr) {}

CAppDialog::CAppDialog(int32_t templateId, QWidget* parent)
    : QDialog(parent), CAppWndHelper(this), templateId_(templateId) {
    (void)openDialogsReady;
    setObjectName(QStringLiteral("dlg_%1").arg(templateId));
    help_request::bindHelpKey(this, [this] { OnHelp(); });
}

CAppDialog::CAppDialog(const std::string& templateName, QWidget* parent)
    : CAppDialog(templateIdFromName(templateName), parent) {}

CAppDialog::~CAppDialog() = default;

bool CAppDialog::buildControls() {
    const uiLib::DialogTemplate* tmpl = uiLib::ResourceTable::instance().findDialog(templateId_);
    if (!tmpl) return false;
    // A dialog run again starts from fresh controls, as its window would.
    for (int32_t id : builtIds_) delete getDlgItem(this, id);
    builtIds_.clear();
    std::optional<QFont> font;
    if (!uiLib::instantiateDialogTemplate(&font, nullptr, this, 0, 0, 0, tmpl, uiLib::TemplateCreate, nullptr,
                                          &builtIds_))
        return false;
    uiLib::instantiateDialogTemplate(nullptr, nullptr, this, 0, 0, 0, tmpl, uiLib::TemplateList, nullptr, &builtIds_);
    // Dialog units scale with the font, so the template's font is used when it has one, else the
    // dialog's own.
    uiLib::DialogBaseUnits units = uiLib::dialogBaseUnits(font ? *font : this->font());
    resize(uiLib::dluToPixelsX(units, tmpl->cx), uiLib::dluToPixelsY(units, tmpl->cy));
    if (!tmpl->caption.empty()) setWindowTitle(QString::fromStdString(tmpl->caption));
    // The old buttons took their connections with them when they were deleted, so connecting anew
    // does not make one click count twice.
    connectButtons();
    built_ = true;
    return true;
}

void CAppDialog::connectButtons() {
    for (int32_t id : builtIds_) {
        auto* button = qobject_cast<QAbstractButton*>(getDlgItem(this, id));
        if (!button) continue;
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            // A window that is not shown takes no command: a screen reader
            // can still press its buttons, say a wizard's page hidden while
            // the next one runs, whose state has moved on to that page.
            if (!window()->isVisible()) return;
            if (id == uiLib::kIdOk)
                OnOK();
            else if (id == uiLib::kIdCancel)
                OnCancel();
            else if (!OnCommand(id) && id == uiLib::kIdHelpCommand)
                OnHelp();
        });
    }
}

bool CAppDialog::OnInitDialog() {
    QIcon icon = loadGroupIcon(128);
    if (!icon.isNull()) setWindowIcon(icon);
    if (auto* help = qobject_cast<QPushButton*>(getDlgItem(this, uiLib::kIdHelpCommand)))
        helpButton_ = std::make_unique<CAppHelpButton>(help);
    setComboBoxMaxTextLengths(this);
    UpdateData(false);
    return true;
}

// The dialog joins the set before its controls are built, so isAnyDialogActive already counts it
// during OnInitDialog; the normal and the no-template path both leave the set again.
int CAppDialog::DoModal() {
    OpenDialogs& open = openDialogs();
    {
        // The lock covers only the insert: held through exec it would stay taken for the whole
        // run, while isAnyDialogActive needs it.
        CThreadSafetyExLock guard(&open.lock, "AppDialog", __LINE__);
        open.dialogs.insert(this);
    }
    int result = -1;
    if (buildControls()) {
        ModalRunScope modal(*this);
        OnInitDialog();
        result = exec();
    } else {
        XLOG_ALWAYS() << "Dialog " << templateId_ << " has no template" << std::endl;
    }
    {
        CThreadSafetyExLock guard(&open.lock, "AppDialog", __LINE__);
        open.dialogs.erase(this);
    }
    helpButton_.reset();
    // Comes after the erase, so a hook that asks isAnyDialogActive no longer finds this dialog.
    notifyModalEnded();
    return result;
}

bool CAppDialog::Create(int32_t templateId, QWidget* parent) {
    templateId_ = templateId;
    setObjectName(QStringLiteral("dlg_%1").arg(templateId));
    // The one-argument setParent would drop the window type and embed the dialog in its parent as
    // a plain child, so the current flags are passed along.
    if (parent) setParent(parent, windowFlags());
    if (!buildControls()) {
        XLOG_ALWAYS() << "Dialog " << templateId_ << " has no template" << std::endl;
        return false;
    }
    OnInitDialog();
    show();
    return true;
}

void CAppDialog::OnHelp() { help_request::show(helpId()); }

void CAppDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    AppThemeManager::instance().applyTheme(this);
}

bool CAppDialog::isAnyDialogActive() {
    if (uiLib::getDebugBool("DisableAppDialogActiveCheck", false)) return false;
    OpenDialogs& open = openDialogs();
    open.lock.lockShared("AppDialog", __LINE__);
    bool any = !open.dialogs.empty();
    open.lock.unlockShared("AppDialog", __LINE__);
    return any;
}

QIcon CAppDialog::loadGroupIcon(int32_t id) {
    // A registered icon wins; else the program's own pictures, drawn for
    // every size the window manager asks.
    const std::string* bytes = uiLib::ResourceTable::instance().findIcon(id, false);
    if (!bytes) return ProgramPictures::resourceIcon(id);
    QPixmap image;
    // Bytes that do not decode leave the pixmap null, and the caller then gets a null icon instead
    // of the program's picture.
    image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
    return image.isNull() ? QIcon() : QIcon(image);
}

void CAppDialog::setModalEndedHook(std::function<void()> hook) { modalEndedHook() = std::move(hook); }

void CAppDialog::notifyModalEnded() {
    // Calling an empty std::function throws, so the hook is tested first.
    if (modalEndedHook()) modalEndedHook()();
}

bool CAppDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.failed();
}

void CAppDialog::OnOK() {
    if (UpdateData(true)) EndDialog(uiLib::IDOK);
}

void CAppDialog::OnCancel() { EndDialog(uiLib::IDCANCEL); }

// Uses done because accept and reject are overridden to call OnOK and OnCancel, which end here;
// calling them would recurse.
void CAppDialog::EndDialog(int result) { done(result); }

QWidget* CAppDialog::GetDlgItem(int32_t id) const { return getDlgItem(this, id); }
