/*
 * Shows what a plug-in channel's script says about itself and edits the script's global
 * parameters. Both dialogs reach the script through configOf and take their title from its file
 * name. The details dialog only reads; the parameters dialog loads definitions and values into a
 * grid and saves them from OnOK. Both hold a reference to the channel, which must outlive them.
 */
#include "pellard/common/channelPluginDlgs.h"

#include "channels/appPlugin.h"
#include "channels/pluginChannel.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QStyle>
#include <QTimer>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ChannelPluginDetailsDlg = CChannelPluginDetailsDlg;
using ChannelPluginParamsDlg = CChannelPluginParamsDlg;

// The buttons go behind the given controls, in their own order. controls is a copy, so the append
// touches no list of the caller's.
std::vector<uiLib::ControlTemplate> withButtons(std::vector<uiLib::ControlTemplate> controls,
                                                const std::vector<uiLib::ControlTemplate>& buttons) {
    controls.insert(controls.end(), buttons.begin(), buttons.end());
    return controls;
}

const uiLib::RegisterDialog kChannelPluginDlgsDetails{uiLib::DialogTemplate{
    ChannelPluginDetailsDlg::kTemplateId, uiLib::DS_SETFONT, 250, 180, "Plugin details", 8, "MS Shell Dlg",
    withButtons(sheets::pluginDetailsControls(88),
                {
                    {"BUTTON", uiLib::kIdHelpCommand, "", 175, 159, 14, 14, kTab},
                    {"BUTTON", uiLib::kIdOk, "OK", 193, 159, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                })}};

const uiLib::RegisterDialog kParams{uiLib::DialogTemplate{
    ChannelPluginParamsDlg::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    180,
    "Plugin parameters",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ChannelPluginParamsDlg::kLabel, "Global plugin &parameters:", 7, 9, 150, 8, kChild},
        {"STATIC", ChannelPluginParamsDlg::kGrid, "", 7, 19, 236, 100, uiLib::WS_CHILD},
        {"BUTTON", ChannelPluginParamsDlg::kReset, "&Reset", 7, 124, 50, 14, kTab},
        {"STATIC", ChannelPluginParamsDlg::kIcon, "", 7, 141, 16, 16, kChild | uiLib::SS_ICON},
        {"STATIC", ChannelPluginParamsDlg::kWarning,
         "Changing the global plugin parameters will affect ALL channels using this plugin.", 28, 141, 215, 16, kChild},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 160, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 139, 160, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 193, 160, 50, 14, kTab},
    }}};

// Null for a channel that is not a PluginChannel, such as an RSS channel served by an application
// plug-in, so the result has to be tested before use.
channels::PluginChannelConfig* configOf(channels::Channel& channel) {
    auto* plugin = dynamic_cast<channels::PluginChannel*>(&channel);
    return plugin ? &plugin->getPluginChannelConfig() : nullptr;
}

std::string scriptName(channels::Channel& channel) {
    channels::PluginChannelConfig* config = configOf(channel);
    if (!config) return std::string();
    const std::string path = config->getScriptFilename().str();
    // For "plugins/news.plugin" the slash is at 7 and substr(8) gives "news.plugin"; a path
    // without a slash is returned whole.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CChannelPluginDetailsDlg::CChannelPluginDetailsDlg(channels::Channel& channel, QWidget* parent)
    : CAppDialog(kTemplateId, parent), channel_(channel) {}

bool CChannelPluginDetailsDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    positionWindowOverParent(this);
    sheets::PluginDescription description;
    description.name = scriptName(channel_);
    setWindowTitle(QString::fromStdString(description.name));
    if (channels::PluginChannelConfig* config = configOf(channel_)) {
        // The texts are gathered under the shared lock, which ends with this block, so that
        // filling the controls does not hold it.
        CThreadSafetyExSharedLock guard(&config->getLock());
        description.author = config->getAuthorName();
        description.email = config->getAuthorEmailAddress();
        description.notes = config->getPluginNotes();
        description.helpFile = config->getHelpFile();
    }
    sheets::showPluginDetails(this, getBoldFont(), description);
    sheets::onClicked(this, kMoreInfo, [this] { showHelpFile(channel_); });
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) ok->setFocus();
    return true;
}

// Static, so that the parameters page can open the help without building this dialog. A script's
// own configuration is asked first; for a channel with neither source help stays empty and is
// passed on like that.
void CChannelPluginDetailsDlg::showHelpFile(channels::Channel& channel) {
    std::string help;
    if (channels::PluginChannelConfig* config = configOf(channel))
        help = config->getHelpFile();
    else if (channels::AppPlugin* plugin = sheets::appPluginOf(&channel))
        help = plugin->getHelpFile();
    sheets::showHelpFile(help);
}

CChannelPluginParamsDlg::CChannelPluginParamsDlg(channels::Channel& channel, QWidget* parent)
    : CAppDialog(kTemplateId, parent), channel_(channel) {}

bool CChannelPluginParamsDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    positionWindowOverParent(this);
    sheets::setBold(this, kLabel, getBoldFont());
    if (auto* warning = qobject_cast<QLabel*>(GetDlgItem(kWarning))) {
        warning->setFont(*getItalicFont());
        warning->setWordWrap(true);
    }
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIcon)))
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    setWindowTitle(QString::fromStdString(scriptName(channel_)));
    grid_.create(this, kGrid, kLabel);
    // Without a configuration both stay empty, and the grid is filled with no definitions.
    channels::ParameterDefinitionList definitions;
    channels::ParameterValueMap values;
    if (channels::PluginChannelConfig* config = configOf(channel_))
        channels::getPluginScriptParameters(*config, &definitions, &values);
    grid_.fill(definitions, values);
    // The focus is set from the event loop, once the dialog's opening is over, because the focus
    // given out while it opens could otherwise override it. With this as context the call is
    // dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (grid_.grid()) grid_.grid()->setFocus();
    });
    return true;
}

bool CChannelPluginParamsDlg::OnCommand(int32_t id) {
    if (id != kReset) return false;
    grid_.askAndReset();
    return true;
}

// Closing comes last: a failed read or an exception while saving returns before EndDialog, so the
// dialog stays open and the user can correct the entries or cancel. The values are collected in a
// local map, and saving starts only after the whole grid has been read successfully.
void CChannelPluginParamsDlg::OnOK() {
    channels::ParameterValueMap values;
    if (!grid_.read(values)) return;
    try {
        if (channels::PluginChannelConfig* config = configOf(channel_)) channels::savePluginParameters(values, *config);
    } catch (const std::exception& e) {
        sheets::message(sheets::text(25481, e.what()));
        return;
    }
    EndDialog(uiLib::IDOK);
}
