#pragma once
// CAppDialog: the base of every dialog of the program. It builds its
// controls from its template (dialog units, ids as object names), gives the
// caption the application icon, turns the Help control into an image
// button, limits combo-box texts, and keeps the process-wide record of the
// dialogs running modally, which other parts ask before they pop anything
// up.

#include "pellard/widgets/appWndHelper.h"
#include "pellard/dialogs/dataExchange.h"

#include <QDialog>
#include <QIcon>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

// The Help control as an image button (bitmap 635); the control itself
// belongs to the dialog.
class CAppHelpButton {
public:
    explicit CAppHelpButton(QPushButton* button);
    QPushButton* button() const { return button_; }

private:
    QPushButton* button_;
};

// Makes a dialog modal for one modal run, from before it is initialised
// to the end of its loop. A dialog that shows itself while it initialises
// (a wizard shows its frame to lay out its pages) would otherwise stand
// there modeless: the window system takes a window's modality only as it
// appears, so the loop's own show could no longer make it modal, and the
// windows behind it went on taking clicks and keys while it ran.
class ModalRunScope {
public:
    explicit ModalRunScope(QWidget& dialog);
    ~ModalRunScope();
    ModalRunScope(const ModalRunScope&) = delete;
    ModalRunScope& operator=(const ModalRunScope&) = delete;

private:
    QWidget& dialog_;
    bool wasModal_;
};

class CAppDialog : public QDialog, public CAppWndHelper, public IDataExchangeHost {
public:
    CAppDialog();
    CAppDialog(int32_t templateId, QWidget* parent);
    // "#<id>" or the id's digits name a template by number.
    CAppDialog(const std::string& templateName, QWidget* parent);
    ~CAppDialog() override;

    // IDOK, IDCANCEL, the value given to EndDialog, or -1 when the
    // template is in no table.
    virtual int DoModal();
    // Modeless: built, initialised and shown, never counted as active.
    virtual bool Create(int32_t templateId, QWidget* parent);
    static bool isAnyDialogActive();
    // The icon of that id from the resource table; a null icon when none.
    static QIcon loadGroupIcon(int32_t id);
    // Called after every modal run when set: the main frame's check of
    // its deferred start-up prompt (no main window, no hook).
    static void setModalEndedHook(std::function<void()> hook);
    // Runs the hook (dialogs and sheets call it when a modal run ends).
    static void notifyModalEnded();

    virtual bool OnInitDialog();
    bool UpdateData(bool saveAndValidate = true) override;
    virtual void DoDataExchange(CDataExchange& dx) { (void)dx; }
    virtual void OnOK();
    virtual void OnCancel();
    // A button other than OK and Cancel was pressed; true when handled.
    virtual bool OnCommand(int32_t id) { return (void)id, false; }
    // The Help control (unless OnCommand took it) and F1: the page of the
    // dialog's help id.
    virtual void OnHelp();
    // Another help id than the template's (0: the template's again).
    void setHelpId(uint32_t id) { helpId_ = id; }
    uint32_t helpId() const { return helpId_ ? helpId_ : static_cast<uint32_t>(templateId_); }
    void EndDialog(int result);

    QWidget* GetDlgItem(int32_t id) const;
    CAppHelpButton* helpButton() const { return helpButton_.get(); }
    int32_t templateId() const { return templateId_; }
    bool isBuilt() const { return built_; }

protected:
    // The window exists only from here on: the theme goes on now.
    void showEvent(QShowEvent* event) override;
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    // Builds (again) the template's controls; false without a template.
    bool buildControls();

private:
    void connectButtons();
    int32_t templateId_ = 0;
    uint32_t helpId_ = 0;
    bool built_ = false;
    std::set<int32_t> builtIds_;
    std::unique_ptr<CAppHelpButton> helpButton_;
};
