#pragma once
// CChannelPacksDlg (dialog 371, "Channel packs"): the packs known on this
// machine - those of the "*.cp" index files in the user's data folder (the
// downloaded index among them; the installed index only when they give
// none) and the user's own "*.opml" files - and the subscription to one
// through the e-sync import of its OPML. Rebuilt at every run.

#include "pellard/dialogs/appDialog.h"
#include "tools/path.h"

#include <functional>
#include <string>
#include <vector>

class QTreeWidget;

struct ChannelPack {
    std::string OpmlUrl;
    std::string Title;
    std::string Description;
    bool SortChannels = true;
};

class CChannelPacksDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 371;
    static constexpr int32_t kIcon = 1348, kHeading = 1622, kList = 1333, kOpen = 1334, kGroup = 1347,
                             kDescription = 1335;

    explicit CChannelPacksDlg(QWidget* parent);
    ~CChannelPacksDlg() override;

    // IDCANCEL at once, with a message, when no pack is known.
    int DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    void onItemChanged();
    void onOpen();

    // Appends the packs of one index file; stops at the first number
    // without an OPML URL.
    static void readChannelPackIndex(const tools::FilePath& path);
    static void addOpmlFilePack(const tools::FilePath& path);
    static std::vector<ChannelPack>& packs();
    QTreeWidget* list() const { return list_; }

    // Where packs are looked for; unset: the current profile's data and
    // installation folders.
    static void setFolders(std::function<std::pair<tools::DirPath, tools::DirPath>()> folders);
    // The e-sync import of a pack's OPML (parent, OPML URL); unset: the
    // program's import dialog.
    static void setImporter(std::function<void(QWidget*, const std::string&)> importer);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    QTreeWidget* list_ = nullptr;
    QSize minimum_;
};
