#pragma once
// CAppPropertyPage: the base of every page of a property sheet or wizard.
// A page is built from its template when it is first shown; on OK or
// Apply every built page first validates, then saves its controls into
// the sheet's model, and the sheet saves the model once all have.

#include "pellard/widgets/appWndHelper.h"
#include "pellard/dialogs/dataExchange.h"

#include <QWidget>

#include <cstdint>
#include <string>

class CAppPropertySheet;

class CAppPropertyPage : public QWidget, public CAppWndHelper, public IDataExchangeHost {
public:
    explicit CAppPropertyPage(int32_t templateId);
    ~CAppPropertyPage() override;

    virtual void OnClose();
    virtual bool validatePage() = 0;
    virtual bool savePage() = 0;
    virtual bool OnSetActive() = 0;
    virtual bool OnKillActive() = 0;

    // Builds the controls, tells the sheet, limits the combo boxes, loads
    // the controls.
    virtual bool OnInitDialog();
    // The page's answer to OK or Apply; false keeps the sheet open here.
    virtual bool OnApply();
    bool UpdateData(bool saveAndValidate = true) override;
    virtual void DoDataExchange(CDataExchange& dx) { (void)dx; }
    // Wizard mode: Next asks the page first (0 goes on, -1 stays); Finish
    // asks it too (false keeps the wizard open). Back always goes.
    virtual int OnWizardNext() { return 0; }
    virtual bool OnWizardFinish() { return true; }

    CAppPropertySheet* sheet() const { return sheet_; }
    bool isInitialised() const { return initialised_; }
    int32_t templateId() const { return templateId_; }
    // Another help id than the template's (0: the template's again).
    void setHelpId(uint32_t id) { helpId_ = id; }
    uint32_t helpId() const { return helpId_ ? helpId_ : static_cast<uint32_t>(templateId_); }
    QString caption() const;
    QWidget* GetDlgItem(int32_t id) const;

protected:
    // A page's window exists once it is first shown in its sheet.
    void showEvent(QShowEvent* event) override;
    // The platform page's own answers, for pages that implement the two
    // pure operations the usual way.
    bool defaultOnSetActive() { return true; }
    // Leaving the page asks validatePage first.
    bool defaultOnKillActive() { return validatePage(); }

private:
    friend class CAppPropertySheet;
    CAppPropertySheet* sheet_ = nullptr;
    int32_t templateId_;
    uint32_t helpId_ = 0;
    bool initialised_ = false;
};
