#pragma once
// A sub-dialog: the controls of a dialog template created straight into
// another window (the host) in place of a placeholder control. They are
// ordinary children of the host: its font, its tab order right after the
// placeholder, its data exchange. The object lives with its host dialog;
// its controls can be created and destroyed any number of times.

#include "pellard/dialogs/dataExchange.h"
#include "pellard/widgets/wndHelper.h"
#include "uiLib/dialogTemplate.h"

#include <QWidget>

#include <cstdint>
#include <string>

namespace uiLib {

class SubDialog : public CWndHelper {
public:
    SubDialog();
    ~SubDialog() override;

    virtual void create(QWidget* host, int32_t placeholderId, bool hidePlaceholder);
    virtual void enableControls(bool enable, bool alsoShow);
    virtual void destroy();
    virtual bool onInitSubDialog() { return true; }
    virtual void DoDataExchange(CDataExchange& dx) { (void)dx; }
    virtual bool validate() { return true; }
    virtual void onLayout() {}
    virtual int32_t getTemplateId() const = 0;
    // The table that holds the template; null when it is in none.
    virtual const DialogTemplate* findResourceHandle(int32_t templateId) const = 0;
    // Commands routed to the sub-dialog; true when handled.
    virtual bool OnCmdMsg(uint32_t id) { return (void)id, false; }

    QWidget* getDlgItem(int32_t id) const;
    void checkDlgButton(int32_t id, int state);
    int isDlgButtonChecked(int32_t id) const;
    bool getDlgItemText(int32_t id, std::string& text) const;
    void setDlgItemText(int32_t id, const std::string& text);
    // From nothing: the last control (backwards) or the first tab stop;
    // else the host's next or previous tab stop.
    QWidget* getNextTabItem(QWidget* from, bool backwards) const;

    QWidget* host() const { return host_; }
    int32_t firstTabStopId() const { return firstTabStopId_; }
    int32_t lastId() const { return lastId_; }

private:
    QWidget* host_ = nullptr;
    int32_t firstTabStopId_ = -1;
    int32_t lastId_ = -1;
};

// Disables every input control below the window, remembering each one's
// state; restoreEnabledWindows puts them back.
void disableChildWindows(QWidget* parent);
void restoreEnabledWindows();

}  // namespace uiLib
