#pragma once
// A tab control whose pages are sub-dialogs, shown one at a time through
// a switcher, with a callback that may refuse leaving a page and that
// validates all pages. The sub-dialogs belong to the host dialog.

#include "pellard/dialogs/subDialogSwitcher.h"
#include "uiLib/resizer.h"

#include <QTabWidget>

#include <string>
#include <vector>

namespace uiLib {

// What the default callback asks of a page.
class IUnloadAndValidateSubDialog {
public:
    virtual ~IUnloadAndValidateSubDialog() = default;
    virtual bool unloadAndValidate(bool final) = 0;
};

class SubDialogTabCtrl : public QTabWidget {
public:
    // (page, final flag, user data) -> true to allow.
    using PageCallback = bool (*)(SubDialog* page, bool final, intptr_t user);
    explicit SubDialogTabCtrl(QWidget* parent = nullptr);
    SubDialogTabCtrl(QWidget* parent, bool defaultCallback);
    ~SubDialogTabCtrl() override;

    void setPageCallback(PageCallback callback, intptr_t user) { callback_ = callback, user_ = user; }
    void attach(SubDialogSwitcher* switcher);
    // The layout table may be null; it is not owned.
    void addPage(const std::string& caption, SubDialog* page, const ResizerRow* layout);
    virtual void enterPage(int index);
    virtual void leavePage(int index);
    void showPage(SubDialog* page);
    bool validate();
    void closeCurrentPage();
    void reloadCurrentPage();

    // The display area below the tabs in the parent's coordinates.
    QRect displayAreaInParent() const;
    int pageCount() const { return static_cast<int>(pages_.size()); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Page {
        SubDialog* page;
        const ResizerRow* layout;
    };
    void onCurrentChanged(int index);
    void layoutPage();
    static bool defaultPageCallback(SubDialog* page, bool final, intptr_t);
    std::vector<Page> pages_;
    SubDialogSwitcher* switcher_ = nullptr;
    PageCallback callback_ = nullptr;
    intptr_t user_ = 0;
    int entered_ = -1;
    bool reverting_ = false;
};

}  // namespace uiLib
