/*
 * Runs the first page of an import: the user picks a service, a source and the feed item options,
 * and the page ends up with a channel store for the second page. OnInitDialog fills the service
 * list, and chooseService refits the other controls and reloads options_ for the selected service.
 * OnOK checks the input, saves the options and calls runImport. It sets store_ and service_ only
 * on success, and DoModal needs both before it opens CESyncImportDlg2. With a preset source, the
 * page presses its own OK button and closes if the import yields nothing.
 */
#include "pellard/syncDialogs/eSyncImportDlg1.h"

#include "config/iniFileStore.h"
#include "esync/channelStore.h"
#include "esync/esyncManager.h"
#include "misc/stringHelpers.h"
#include "options/globalOptions.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/dialogs/openFileOrUrlDlg.h"
#include "pellard/syncDialogs/eSyncImportDlg2.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/dateTime.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <mutex>
#include <shared_mutex>

using syncDialogs::format1;
using syncDialogs::text;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ESyncImportDlg1 = CESyncImportDlg1;

// The unsupported notice starts at the same row as the source label; chooseService never shows
// both at once. The window box is an editable drop-down because the user may type a value, while
// the other two lists only allow a choice.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ESyncImportDlg1::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    178,
    "Import",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ESyncImportDlg1::kFromLabel, "Import &from:", 7, 9, 60, 8, kChild},
        {"COMBOBOX", ESyncImportDlg1::kServices, "", 70, 7, 173, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", ESyncImportDlg1::kSourceLabel, "", 7, 28, 236, 8, kChild},
        {"EDIT", ESyncImportDlg1::kSource, "", 7, 39, 236, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", ESyncImportDlg1::kNotes, "", 7, 57, 236, 44, kChild},
        {"STATIC", ESyncImportDlg1::kUnsupported, "", 7, 28, 236, 20, kChild},
        {"STATIC", ESyncImportDlg1::kItemsLabel, "&Synchronize feed items:", 7, 108, 90, 8, kChild},
        {"COMBOBOX", ESyncImportDlg1::kItemsMode, "", 100, 106, 143, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", ESyncImportDlg1::kWindowLabel, "", 7, 126, 90, 8, kChild},
        {"COMBOBOX", ESyncImportDlg1::kWindow, "", 100, 124, 143, 80, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", ESyncImportDlg1::kAutoStart, "&Automatically import everything after download", 7, 142, 236, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", ESyncImportDlg1::kHelp, "&Help", 7, 157, 50, 14, kTab},
        {"BUTTON", ESyncImportDlg1::kGetPlugins, "Get plugins", 62, 159, 40, 10, kTab},
        {"BUTTON", ESyncImportDlg1::kMoreInfo, "More info", 104, 159, 32, 10, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 139, 157, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 193, 157, 50, 14, kTab},
    }}};

// Null without a profile; callers then skip loading and saving, and the page works with default
// options.
config::Store* eSyncImportDlg1UserStore(const SyncDialogContext& context) {
    return context.profile ? context.profile->getUserConfigStore() : nullptr;
}

// These services read bytes that the page fetches for them, so they get the source box and a data
// source in runImport. Other services are run without either.
bool isFileService(const esync::ESyncService& service) {
    return dynamic_cast<const esync::ESyncOpmlService*>(&service) ||
           dynamic_cast<const esync::ESyncChannelPackService*>(&service);
}

// A help file given as a link (it has a scheme) rather than a path.
bool isLink(const std::string& target) {
    const size_t colon = target.find("://");
    return (colon != std::string::npos && colon > 1) || target.rfind("mailto:", 0) == 0;
}

}  // namespace

// The debug store may override the address; without such a store the built-in one is used.
std::string esyncPluginsUrl() {
    const std::string fallback = "https://rivno.example.org/esync/";
    config::Store* store = uiLib::debugStore();
    return store ? store->getString("Debug", "ESyncPluginsUrl", fallback) : fallback;
}

CESyncImportDlg1::CESyncImportDlg1(SyncDialogContext context, QWidget* parent)
    : CAppDialog(kTemplateId, parent), context_(std::move(context)), options_(std::make_unique<ESyncImportOptions>()) {}

CESyncImportDlg1::~CESyncImportDlg1() = default;

// The result is that of the second page once the first has ended with OK, so callers see one
// dialog. options_ is handed over to the second page, while store_ stays owned here and has to
// live until that page returns.
int CESyncImportDlg1::DoModal() {
    const int result = CAppDialog::DoModal();
    if (result != uiLib::IDOK) return result;
    if (!store_ || !service_) return uiLib::IDCANCEL;
    CESyncImportDlg2 page(*service_, *store_, std::move(options_), askBeforeClosing_, channelPack_ ? 669 : -1, context_,
                          parentWidget());
    return page.DoModal();
}

// Turns the address kept as item data back into a pointer. Null when the list is empty or nothing
// is selected, so callers must check.
esync::ESyncService* CESyncImportDlg1::selectedService() const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kServices));
    if (!combo || combo->currentIndex() < 0) return nullptr;
    return reinterpret_cast<esync::ESyncService*>(combo->currentData().value<qulonglong>());
}

bool CESyncImportDlg1::OnInitDialog() {
    CAppDialog::OnInitDialog();
    for (int32_t id : {kGetPlugins, kMoreInfo}) {
        QWidget* plain = GetDlgItem(id);
        // A control that already is a link button is kept. Otherwise the template's caption is
        // copied over, as the new button is created without one.
        if (!plain || dynamic_cast<AppUrlLinkButton*>(plain)) continue;
        const QString caption = plain->property("text").toString();
        auto* link = replaceControl(plain, new AppUrlLinkButton(this, this));
        link->setText(caption);
        setUrlLinkButton(link, id == kGetPlugins ? esyncPluginsUrl() : std::string());
    }
    if (QWidget* label = GetDlgItem(kFromLabel)) label->setFont(*getBoldFont());
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kServices));
    if (!combo) return true;
    const auto add = [combo](esync::ESyncService& service) {
        combo->addItem(QString::fromStdString(service.getConfig().name),
                       qulonglong(reinterpret_cast<uintptr_t>(&service)));
    };
    esync::ESyncManager& manager = esync::ESyncManager::instance();
    int remembered = -1;
    // With a preset source the list holds just the one service that fits it, so the automatic OK
    // cannot pick another.
    if (!preset_.empty()) {
        if (channelPack_) {
            add(esync::ESyncChannelPackService::instance());
        } else {
            std::shared_lock lock(manager.lock());
            esync::ESyncService* opml = manager.findService(esync::getOpmlServiceName());
            if (!opml) {
                uiLib::appMessageBox(text(20518), uiLib::MB_OK);
                // Cancelling is posted to the event loop, so it runs after this method has
                // returned and not in the middle of initialisation.
                QTimer::singleShot(0, this, [this] { OnCancel(); });
                return true;
            }
            add(*opml);
        }
    } else {
        const std::string last = context_.globalOptions().esync().getLastImportESyncService();
        std::shared_lock lock(manager.lock());
        for (const auto& service : manager.services()) {
            // The count is taken before the service is added, so it is the index the service is
            // about to get: with two entries present, a match becomes index 2. The first match
            // wins, and case is ignored.
            if (remembered < 0 && misc::compareNoCaseStr(service->getConfig().name, last) == 0)
                remembered = combo->count();
            add(*service);
        }
    }
    // Falls back to the first entry when the last used service is no longer listed.
    combo->setCurrentIndex(remembered >= 0 ? remembered : 0);
    // Called directly because the activated signal fires only when the user picks an entry, not
    // when the index is set by code.
    chooseService();
    QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this](int) { chooseService(); });
    if (!preset_.empty()) {
        if (auto* source = qobject_cast<QLineEdit*>(GetDlgItem(kSource)))
            source->setText(QString::fromStdString(preset_));
        // Tells OnOK to close the page when the import fails or yields no store. The posted OK
        // runs after initialisation, when the source text is already in place.
        autoMode_ = true;
        QTimer::singleShot(0, this, [this] { OnOK(); });
    }
    return true;
}

// Refits the page to the selected service and replaces options_ with that service's saved ones, so
// choices not yet confirmed with OK are lost on a switch. Also copes with no selection, which
// counts as a service without capabilities.
void CESyncImportDlg1::chooseService() {
    esync::ESyncService* service = selectedService();
    const uint32_t caps = service ? service->getConfig().capabilities : 0;
    const bool imports = (caps & esync::kImportChannels) != 0;
    // Three layouts follow: a file service shows the source controls, a service that cannot import
    // channels shows the notice, and another importing service shows neither.
    const bool files = service && imports && isFileService(*service);
    for (int32_t id : {kSourceLabel, kSource, kNotes})
        if (QWidget* w = GetDlgItem(id)) hideAndDisableWindow(w, !files);
    if (QWidget* notice = GetDlgItem(kUnsupported)) {
        hideAndDisableWindow(notice, imports);
        if (!imports && service) {
            setWindowText(notice, format1(20534, service->getConfig().name));
            QFont font = *getBoldFont();
            font.setItalic(true);
            notice->setFont(font);
        }
    }
    if (service && files) {
        if (QWidget* label = GetDlgItem(kSourceLabel)) setWindowText(label, format1(20513, service->getConfig().name));
        if (QWidget* notes = GetDlgItem(kNotes)) {
            if (auto* label = qobject_cast<QLabel*>(notes)) label->setWordWrap(true);
            setWindowText(notes, service->getConfig().importNotes);
            QFont font = this->font();
            font.setItalic(true);
            font.setPointSizeF(font.pointSizeF() * 0.9);
            notes->setFont(font);
        }
    }
    // The item data are the feedItemsMode values: 0 none, 1 read, 2 unread, 3 both. An entry is
    // offered only if the service can import that state.
    const bool items = (caps & (esync::kImportReadItems | esync::kImportUnreadItems)) != 0;
    if (auto* mode = qobject_cast<QComboBox*>(GetDlgItem(kItemsMode))) {
        mode->clear();
        mode->addItem(QString::fromStdString(text(21031)), 0);
        if (caps & esync::kImportReadItems) mode->addItem(QString::fromStdString(text(21032)), 1);
        if (caps & esync::kImportUnreadItems) mode->addItem(QString::fromStdString(text(21033)), 2);
        if ((caps & esync::kImportReadItems) && (caps & esync::kImportUnreadItems))
            mode->addItem(QString::fromStdString(text(21034)), 3);
        mode->setEnabled(items);
        if (QWidget* label = GetDlgItem(kItemsLabel)) label->setEnabled(items);
        *options_ = ESyncImportOptions();
        // Loading starts from fresh defaults, so nothing from the previously selected service
        // carries over.
        if (service)
            if (config::Store* store = eSyncImportDlg1UserStore(context_)) options_->load(*store, *service);
        // -1 means no choice has been made yet; bits 9 and 10 of the capabilities then supply the
        // mode. For example, 0x600 >> 9 is 3 (both), and 0x200 >> 9 is 1 (read).
        if (options_->feedItemsMode == -1) options_->feedItemsMode = static_cast<int32_t>((caps >> 9) & 3);
        // A mode the service does not offer is not found in the list, and the first entry, none,
        // is selected instead.
        const int at = mode->findData(options_->feedItemsMode);
        mode->setCurrentIndex(at >= 0 ? at : 0);
    }
    // The sign of the default selects the unit: positive is an age in days, negative a number of
    // items, and 0 means the service has no window. OnOK tests the same sign, so the two methods
    // must agree.
    const int32_t window = service ? service->getConfig().defaultImportFeedItemsWindow : 0;
    const bool showWindow = items && window != 0;
    auto* windowBox = qobject_cast<QComboBox*>(GetDlgItem(kWindow));
    for (QWidget* w : {GetDlgItem(kWindowLabel), static_cast<QWidget*>(windowBox)})
        if (w) hideAndDisableWindow(w, !showWindow);
    if (showWindow && windowBox) {
        windowBox->clear();
        if (window > 0) {
            setWindowText(GetDlgItem(kWindowLabel), text(21035));
            for (int32_t id : {20756, 20758, 20759, 20761}) windowBox->addItem(QString::fromStdString(text(id)));
            // The window is kept in days but formatted from seconds: 7 becomes 604800.
            windowBox->setEditText(
                QString::fromStdString(tools::formatElapsedTime(options_->feedItemsWindow * 86400, false)));
        } else {
            setWindowText(GetDlgItem(kWindowLabel), text(21036));
            for (const char* n : {"50", "100", "200", "300"}) windowBox->addItem(n);
            // Item counts are stored negated, so -100 is shown as 100.
            windowBox->setEditText(QString::number(-options_->feedItemsWindow));
        }
    }
    if (auto* autoStart = qobject_cast<QCheckBox*>(GetDlgItem(kAutoStart))) {
        const bool can = (caps & esync::kAutoStartImport) != 0;
        autoStart->setEnabled(can);
        autoStart->setChecked(can && options_->autoStartImport);
    }
    const std::string help = service ? service->getConfig().helpFile : std::string();
    if (QWidget* moreInfo = GetDlgItem(kMoreInfo)) {
        hideAndDisableWindow(moreInfo, help.empty());
        // A link opens as links do; a file is opened below.
        if (auto* link = dynamic_cast<AppUrlLinkButton*>(moreInfo)) link->setUrl(isLink(help) ? help : std::string());
    }
}

// Acts only on the more info button. Links return early because the button opens them itself; a
// help file is opened here, and a failure is shown in a message.
void CESyncImportDlg1::onUrlLinkButtonClicked(AppUrlLinkButton* button) {
    if (!button || button != GetDlgItem(kMoreInfo)) return;
    esync::ESyncService* service = selectedService();
    if (!service) {
        uiLib::appMessageBox(text(20507), uiLib::MB_OK);
        return;
    }
    const std::string help = service->getConfig().helpFile;
    if (help.empty()) {
        QApplication::beep();
        return;
    }
    if (isLink(help)) return;
    try {
        win32tools::openFile(tools::Path(help));
    } catch (const std::exception& e) {
        uiLib::appMessageBox(format1(20591, e.what()), uiLib::MB_OK);
    }
}

// Handles no command: the service list is connected by signal in OnInitDialog, and link buttons
// report to onUrlLinkButtonClicked.
bool CESyncImportDlg1::OnCommand(int32_t id) {
    (void)id;
    return false;
}

// Validates, saves, then imports. Each early return for bad input leaves the page open so that the
// user can correct it.
void CESyncImportDlg1::OnOK() {
    esync::ESyncService* service = selectedService();
    if (!service) {
        uiLib::appMessageBox(text(20507), uiLib::MB_OK);
        return;
    }
    options::GlobalOptions& options = context_.globalOptions();
    // A channel pack import leaves the remembered service alone, so the next ordinary import still
    // preselects the one used before. For other services the name is saved even if a later step
    // fails.
    if (!dynamic_cast<esync::ESyncChannelPackService*>(service)) {
        options.esync().setLastImportESyncService(service->getConfig().name);
        if (config::Store* store = eSyncImportDlg1UserStore(context_)) options.esync().saveWrapped(*store, false);
    }
    const uint32_t caps = service->getConfig().capabilities;
    auto* mode = qobject_cast<QComboBox*>(GetDlgItem(kItemsMode));
    options_->feedItemsMode = mode && mode->currentIndex() >= 0 ? mode->currentData().toInt() : 0;
    const int32_t window = service->getConfig().defaultImportFeedItemsWindow;
    options_->feedItemsWindow = 0;
    if ((caps & (esync::kImportReadItems | esync::kImportUnreadItems)) && window != 0) {
        auto* box = qobject_cast<QComboBox*>(GetDlgItem(kWindow));
        const std::string typed = box ? box->currentText().trimmed().toStdString() : std::string();
        if (window > 0) {
            int32_t seconds = 0;
            if (!tools::parseTimeInterval(typed, &seconds)) {
                uiLib::appMessageBox(text(20538), uiLib::MB_OK);
                if (box) box->setFocus();
                return;
            }
            // Whole days only: 129600 seconds (36 hours) become 1.
            options_->feedItemsWindow = seconds / 86400;
        } else {
            bool ok = false;
            const long count = QString::fromStdString(typed).toLong(&ok);
            if (!ok || count < 0) {
                uiLib::appMessageBox(text(20539), uiLib::MB_OK);
                if (box) box->setFocus();
                return;
            }
            // The negative sign marks a count of items rather than days: a typed 200 is stored as
            // -200.
            options_->feedItemsWindow = -static_cast<int32_t>(count);
        }
    }
    auto* autoStart = qobject_cast<QCheckBox*>(GetDlgItem(kAutoStart));
    options_->autoStartImport = autoStart && autoStart->isEnabled() && autoStart->isChecked();
    // Declining the hint returns to the page before the options are saved or the import starts.
    if (options_->autoStartImport && CHintDlg("AutoStartESyncImport", this).DoModal() != uiLib::IDOK) return;
    if (config::Store* store = eSyncImportDlg1UserStore(context_)) options_->save(*store, *service);

    channels::ParameterValueMap values = service->getParameterValues();
    values.emplace("_ImportReadItems", options_->feedItemsMode == 1 || options_->feedItemsMode == 3 ? "1" : "0");
    values.emplace("_ImportUnreadItems", options_->feedItemsMode == 2 || options_->feedItemsMode == 3 ? "1" : "0");
    if (options_->feedItemsWindow != 0)
        values.emplace("_ImportFeedItemsWindow", std::to_string(options_->feedItemsWindow));
    service->setParameterValues(values);

    std::unique_ptr<esync::ChannelStore> store;
    try {
        store = runImport(*service);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(format1(20512, e.what()), uiLib::MB_OK);
        if (autoMode_) EndDialog(uiLib::IDCANCEL);
        return;
    }
    // No store without an exception, for instance when the source check or the download gave
    // nothing. No message is shown here; the page stays open for another try, except in automatic
    // mode.
    if (!store) {
        if (autoMode_) EndDialog(uiLib::IDCANCEL);
        return;
    }
    // Both are set before the dialog ends, because DoModal reads them as soon as it sees IDOK.
    store_ = std::move(store);
    service_ = service;
    EndDialog(uiLib::IDOK);
}

// Gets the store from the service, or null when there is no usable source or no data. Exceptions
// from the service pass through to OnOK, which reports them. askBeforeClosing_ is reset on each
// run and later handed to the second page.
std::unique_ptr<esync::ChannelStore> CESyncImportDlg1::runImport(esync::ESyncService& service) {
    askBeforeClosing_ = false;
    if (!isFileService(service)) {
        // Script services ask before the page closes; they yield no store
        // here (running scripts is not offered).
        askBeforeClosing_ = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // A destructor restores the cursor, so it also happens when importChannels throws.
        struct Restore {
            ~Restore() { QApplication::restoreOverrideCursor(); }
        } restore;
        return service.importChannels();
    }
    auto* box = qobject_cast<QLineEdit*>(GetDlgItem(kSource));
    const std::string name = service.getConfig().name;
    std::string source;
    // Fills source from the edit box; on failure nothing is downloaded and the service is not
    // touched.
    if (!box || !checkFileOrUrlCtrl(name, box, source, false)) return nullptr;
    std::unique_ptr<std::vector<char>> bytes =
        downloadUrlWithProgress(format1(20516, name), this, format1(20515, name), source, name, 192689);
    if (!bytes) return nullptr;
    esync::ESyncDataSource input;
    input.buffer.assign(bytes->begin(), bytes->end());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Declared after input and so destroyed before it: the service lets go of the data source
    // while the buffer still exists, both on return and when importChannels throws.
    struct Restore {
        esync::ESyncService& service;
        ~Restore() {
            service.setDataSource(nullptr);
            QApplication::restoreOverrideCursor();
        }
    } restore{service};
    service.setDataSource(&input);
    return service.importChannels();
}

// Runs both pages and returns the final result. The preset has to be set before DoModal, since
// OnInitDialog reads it; an empty source gives the ordinary page with the full service list.
int showESyncImportDlg(QWidget* parent, const std::string& source, bool channelPack, SyncDialogContext context) {
    CESyncImportDlg1 page(std::move(context), parent);
    page.setPresetSource(source, channelPack);
    return page.DoModal();
}
