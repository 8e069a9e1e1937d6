#pragma once
// CESyncImportDlg1 (631): the first page of the e-sync import. The user
// picks a service, gives it its source (an OPML file or URL, a channel
// pack) and which feed item states travel; OK has the service read the
// source into a channel store, and the channel selection page
// (CESyncImportDlg2) follows on it.

#include "pellard/dialogs/appDialog.h"
#include "pellard/syncDialogs/eSyncImportOptions.h"
#include "pellard/syncDialogs/syncDialogShared.h"
#include "pellard/widgets/appUrlLinkButton.h"

#include <memory>
#include <string>

namespace esync {
class ChannelStore;
class ESyncService;
}  // namespace esync

class CESyncImportDlg1 : public CAppDialog, public IAppUrlLinkButtonParent {
public:
    static constexpr int32_t kTemplateId = 631;
    static constexpr int32_t kFromLabel = 1698, kServices = 1699, kPlace = 1531, kItemsLabel = 1709, kItemsMode = 1706,
                             kWindowLabel = 1711, kWindow = 1712, kAutoStart = 1710, kGetPlugins = 1838,
                             kMoreInfo = 1199, kHelp = 57670;
    // The source box and its lines (the from-file input), and the notice
    // of a service that cannot import.
    static constexpr int32_t kSourceLabel = 1700, kSource = 1697, kNotes = 1145, kUnsupported = 1215;

    CESyncImportDlg1(SyncDialogContext context, QWidget* parent);
    ~CESyncImportDlg1() override;

    void setPresetSource(const std::string& source, bool channelPack) {
        preset_ = source;
        channelPack_ = channelPack;
    }
    // On OK with a store the selection page runs and its result is
    // returned; OK without a store gives IDCANCEL.
    int DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    esync::ESyncService* selectedService() const;
    void chooseService();
    // "More info" opens the chosen service's help file; "Get plugins" opens
    // its page by itself.
    void onUrlLinkButtonClicked(AppUrlLinkButton* button) override;
    const esync::ChannelStore* store() const { return store_.get(); }

private:
    std::unique_ptr<esync::ChannelStore> runImport(esync::ESyncService& service);

    SyncDialogContext context_;
    std::string preset_;
    bool channelPack_ = false;
    bool autoMode_ = false;
    bool askBeforeClosing_ = false;
    std::unique_ptr<ESyncImportOptions> options_;
    esync::ESyncService* service_ = nullptr;
    std::unique_ptr<esync::ChannelStore> store_;
};

// The import page over parent with a preset source (an OPML file or URL;
// a channel pack in channel pack mode); its DoModal result.
// The page "Get plugins" opens: where more e-sync services can be had.
std::string esyncPluginsUrl();

int showESyncImportDlg(QWidget* parent, const std::string& source, bool channelPack, SyncDialogContext context);
