/*
 * Lets the user edit a channel's plug-in parameters in a grid. The definitions come from the
 * channel's script or from the application plug-in serving it; the values go from the
 * configuration into the grid when the page opens and back through storeValues. In the property
 * sheet savePage does that write under the channel's lock. In the wizard, Next swaps in a newly
 * made channel, carries the entered values over and starts the fetch of its first feed. setChannel
 * and setWizard must come before OnInitDialog, which reads both.
 */
#include "pellard/common/channelParamsPropPage.h"

#include "channels/appPlugin.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "pellard/common/appPluginPropSheet.h"
#include "pellard/common/channelPageWizard.h"
#include "pellard/common/channelPluginDlgs.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>

namespace {

using ChannelParamsPropPage = CChannelParamsPropPage;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{ChannelParamsPropPage::kTemplateId,
                          uiLib::DS_SETFONT,
                          310,
                          232,
                          "Plugin",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", ChannelParamsPropPage::kLabel, "Plugin &parameters:", 7, 7, 150, 8, kChild},
                              {"STATIC", ChannelParamsPropPage::kGrid, "", 7, 17, 296, 188, uiLib::WS_CHILD},
                              {"BUTTON", ChannelParamsPropPage::kReset, "&Reset", 7, 212, 50, 14, kTab},
                              {"BUTTON", ChannelParamsPropPage::kGlobal, "&Global", 61, 212, 50, 14, kTab},
                              {"BUTTON", ChannelParamsPropPage::kDetails, "&Details", 115, 212, 50, 14, kTab},
                              {"BUTTON", ChannelParamsPropPage::kInfo, "&Info", 169, 212, 50, 14, kTab},
                              {"BUTTON", ChannelParamsPropPage::kCreateNow, "&Create now", 243, 212, 60, 14, kTab},
                          }}};

// Null for a null channel as well as for one of another kind, since dynamic_cast passes null
// through. The result points into the channel, so it must not be kept once the wizard has replaced
// that channel.
channels::PluginChannelConfig* pluginConfigOf(channels::Channel* channel) {
    auto* plugin = dynamic_cast<channels::PluginChannel*>(channel);
    return plugin ? &plugin->getPluginChannelConfig() : nullptr;
}

// The definitions of a channel's parameters: its script's, or those of
// the plug-in that serves it.
channels::ParameterDefinitionList definitionsOf(channels::Channel* channel) {
    if (channels::PluginChannelConfig* config = pluginConfigOf(channel)) {
        CThreadSafetyExSharedLock guard(&config->getLock());
        return config->getChannelParameterDefinitions();
    }
    if (channels::AppPlugin* plugin = sheets::appPluginOf(channel)) {
        return plugin->getChannelParameterDefinitions();
    }
    // A channel of neither kind gives the same empty list as a plug-in without parameters;
    // commitToNewChannel therefore tests the kind separately.
    return {};
}

}  // namespace

CChannelParamsPropPage::CChannelParamsPropPage() : CAppPropertyPage(kTemplateId) {}

void CChannelParamsPropPage::fill(bool withValues) {
    channels::ParameterValueMap values;
    if (withValues) {
        if (channels::PluginChannelConfig* config = pluginConfigOf(channel_)) {
            // The guard ends with this block, before definitionsOf takes the same lock again, so
            // the two shared locks never nest.
            CThreadSafetyExSharedLock guard(&config->getLock());
            values = config->getChannelParameterValues();
        } else if (auto* rss = dynamic_cast<channels::RssChannel*>(channel_)) {
            values = rss->getRssConfig().getChannelParameters();
        }
    }
    grid_.fill(definitionsOf(channel_), values);
}

bool CChannelParamsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    sheets::setBold(this, kLabel, getBoldFont());
    grid_.create(this, kGrid, kLabel);
    // Create now is of use only in the wizard. An imageStripId of 0 means there is no strip, and
    // the button then keeps its text alone.
    if (!wizard_)
        hideAndDisableWindow(GetDlgItem(kCreateNow), true);
    else if (auto* create = qobject_cast<QAbstractButton*>(GetDlgItem(kCreateNow)); create && wizard_->imageStripId())
        create->setIcon(ProgramPictures::resourceIcon(wizard_->imageStripId()));
    if (!channel_) return true;
    fill(true);
    std::string help;
    if (channels::PluginChannelConfig* config = pluginConfigOf(channel_)) {
        channels::ParameterDefinitionList globals;
        // Only the definitions matter here, hence the null for the values: a script without global
        // parameters leaves the Global button nothing to show.
        channels::getPluginScriptParameters(*config, &globals, nullptr);
        if (globals.empty()) sheets::enable(this, kGlobal, false);
        help = config->getHelpFile();
    } else if (channels::AppPlugin* plugin = sheets::appPluginOf(channel_)) {
        help = plugin->getHelpFile();
    }
    if (help.empty()) hideAndDisableWindow(GetDlgItem(kInfo), true);
    sheets::onClicked(this, kReset, [this] { grid_.askAndReset(); });
    sheets::onClicked(this, kGlobal, [this] { onGlobal(); });
    sheets::onClicked(this, kDetails, [this] { onDetails(); });
    sheets::onClicked(this, kInfo, [this] { CChannelPluginDetailsDlg::showHelpFile(*channel_); });
    sheets::onClicked(this, kCreateNow, [this] { onCreateNow(); });
    return true;
}

// For an application plug-in this is the sheet onDetails opens, with the last argument true
// instead of false. A script's global parameters are saved by their dialog's own OK, not through
// storeValues, so cancelling the page does not take them back.
void CChannelParamsPropPage::onGlobal() {
    if (channels::AppPlugin* plugin = sheets::appPluginOf(channel_)) {
        CAppPluginPropSheet sheet(this, *plugin, true);
        sheet.DoModal();
    } else if (pluginConfigOf(channel_)) {
        CChannelPluginParamsDlg dialog(*channel_, this);
        dialog.DoModal();
    }
}

void CChannelParamsPropPage::onDetails() {
    if (channels::AppPlugin* plugin = sheets::appPluginOf(channel_)) {
        CAppPluginPropSheet sheet(this, *plugin, false);
        sheet.DoModal();
    } else if (pluginConfigOf(channel_)) {
        CChannelPluginDetailsDlg dialog(*channel_, this);
        dialog.DoModal();
    }
}

void CChannelParamsPropPage::onCreateNow() {
    if (!wizard_) return;
    if (CHintDlg("CreateChannelNow", this).DoModal() != uiLib::IDOK) return;
    // The flag goes up before the press, so that the pages reached by it find createNow() true on
    // activation and move on too.
    wizard_->setCreateNow(true);
    wizard_->pressNext();
}

bool CChannelParamsPropPage::OnSetActive() {
    if (wizard_) {
        wizard_->setWizardButtons(pellard::IChannelPageWizard::kBack | pellard::IChannelPageWizard::kNext);
        // The press is only posted, so OnWizardNext runs after this activation has finished.
        if (wizard_->createNow()) wizard_->pressNext();
    }
    return true;
}

bool CChannelParamsPropPage::savePage() {
    if (!channel_) return true;
    // The channel's lock is taken first and the configuration's inside storeValues; code that
    // needs both must keep this order or risk a deadlock.
    CThreadSafetyExLock guard(&channel_->getLock());
    return storeValues();
}

bool CChannelParamsPropPage::storeValues() {
    channels::ParameterValueMap values;
    const bool ok = grid_.read(values);
    // The values go in even when a required one is missing: the grid's
    // message names it and the page stays.
    if (channels::PluginChannelConfig* config = pluginConfigOf(channel_)) {
        CThreadSafetyExLock guard(&config->getLock());
        config->getChannelParameterValues() = values;
    } else if (auto* rss = dynamic_cast<channels::RssChannel*>(channel_)) {
        rss->getRssConfig().setChannelParameters(values);
    }
    return ok;
}

// On the first Next there is no feed yet: the channel is made, the fetch starts and -1 keeps the
// page. Once the feed has arrived gotInitialFeed() is true, and the next call returns 0 without
// making a second channel.
int CChannelParamsPropPage::OnWizardNext() {
    if (!wizard_) return 0;
    if (wizard_->gotInitialFeed()) {
        XLOG_ALWAYS() << "CChannelParamsPropPage::OnWizardNext(): already got the feed, going to the next page."
                      << std::endl;
        return 0;
    }
    if (!commitToNewChannel()) {
        XLOG_ALWAYS() << "ERROR: Couldn't unload CChannelParamsPropPage - staying on this prop page." << std::endl;
        // Left on, create-now would press Next again at the page's next activation and run into
        // the same failure.
        wizard_->setCreateNow(false);
    } else {
        XLOG_ALWAYS() << "Unloaded CChannelParamsPropPage OK - waiting for the feed to update." << std::endl;
    }
    return -1;
}

// Up to replaceChannel a failure leaves the wizard's old channel and the grid's rows as they were.
// After it the new channel stays even when storeValues or the start of the fetch fails, and
// another Next makes yet another channel from the first page's settings.
bool CChannelParamsPropPage::commitToNewChannel() {
    XLOG_ALWAYS() << "Getting a new Channel object." << std::endl;
    std::unique_ptr<channels::Channel> created;
    try {
        created = wizard_->createChannel();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "ERROR: Couldn't create the Channel object: " << e.what() << std::endl;
        sheets::message(sheets::text(25490, e.what()));
        return false;
    }
    if (!created) {
        XLOG_ALWAYS() << "ERROR: Couldn't create the Channel object." << std::endl;
        return false;
    }
    const channels::ParameterDefinitionList newDefinitions = definitionsOf(created.get());
    const bool kindKnown = pluginConfigOf(created.get()) || sheets::appPluginOf(created.get());
    if (!kindKnown) {
        XLOG_ALWAYS() << "ERROR: Can't get the param def table for the plugin channel." << std::endl;
        return false;
    }
    // The grid's rows point at their definitions: read the values out,
    // then fill the grid again from the new channel's definitions.
    channels::ParameterValueMap values;
    // The result is ignored because storeValues reads the refilled grid again and decides there
    // whether a required value is missing.
    grid_.read(values, false);
    // The pointer is taken before the move empties created. replaceChannel ends the old channel,
    // so channel_ must name the new one before storeValues writes through it.
    channels::Channel* channel = created.get();
    wizard_->replaceChannel(std::move(created));
    channel_ = channel;
    grid_.fill(newDefinitions, values);
    if (!storeValues()) {
        XLOG_ALWAYS() << "ERROR: Couldn't unload the CChannelParamsPropPage prop list." << std::endl;
        return false;
    }
    return wizard_->startGetInitialFeed();
}
