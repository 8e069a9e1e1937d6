#pragma once
// CMetadataModulesMiniDlg (dialog 625): which metadata modules ("*.mm" in
// the profile's modules folder) the engine uses, and in which order. Every
// module file is loaded each time the panel opens; enabled ones come first
// in their order, the rest by name. On OK the panel stores the ticked
// paths, top to bottom, in the options itself.

#include "archive/metadataModule.h"
#include "options/globalOptions.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/shell/commandIds.h"
#include "tools/path.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QToolButton;
class QTreeWidget;

class CMetadataModulesMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 625;
    static constexpr int32_t kIcon = 1348, kLabel = 1678, kList = 1676, kToolBarPlace = 1136;
    static constexpr int32_t kCmdMoveUp = ::kCmdMoveUp, kCmdMoveDown = ::kCmdMoveDown, kCmdProperties = 33150;

    explicit CMetadataModulesMiniDlg(QWidget* parent,
                                     options::GlobalOptions& options = options::GlobalOptions::instance());
    ~CMetadataModulesMiniDlg() override;

    // The whole life of the panel: IDOK or IDCANCEL (IDCANCEL at once,
    // with a message, when no module loads).
    int popupBelow(QWidget* owner, int placement, int dx = 0, int dy = 0);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    void updateToolBar();

    QTreeWidget* list() const { return list_; }
    QToolButton* toolButton(int32_t command) const;
    const std::vector<tools::Path>& enabledModules() const { return enabled_; }
    // The modules page (HTML) for the rows in their current order.
    std::string modulesPage() const;

    // The modules folder; unset: the current profile's.
    static void setModulesFolder(std::function<tools::DirPath()> folder);
    // Opens a URL in the desktop's browser; unset: the desktop's opener.
    static void setUrlOpener(std::function<void(const std::string&)> opener);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onSize(int cx, int cy) override;

private:
    void move(int by);
    void fitColumns();
    void placeToolBar();

    options::GlobalOptions& options_;
    QTreeWidget* list_ = nullptr;
    std::vector<QToolButton*> tools_;
    std::vector<tools::Path> enabled_;
    std::map<std::string, std::unique_ptr<archive::MetadataModule>> modules_;
    MiniDialogSize size_;
};
