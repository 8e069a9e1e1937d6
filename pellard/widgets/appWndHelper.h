#pragma once
// CAppWndHelper: CWndHelper for the program's dialogs, sheets and pages,
// with the Debug switch DisableBoldDialogFonts, a control's text as UTF-8
// and an image list the window owns.

#include "pellard/widgets/imageList.h"
#include "pellard/widgets/wndHelper.h"

class CAppWndHelper : public CWndHelper {
public:
    explicit CAppWndHelper(QWidget* window) : CWndHelper(window) {}
    QFont* getDerivedFont(bool bold, bool italic, int32_t sizePercent) override;
    ~CAppWndHelper() override = default;
    // Empty for an id the window lacks.
    virtual std::string getDlgItemText(int32_t id, bool trim) const;
    uiLib::ImageList& imageList() { return imageList_; }

private:
    uiLib::ImageList imageList_;
};
