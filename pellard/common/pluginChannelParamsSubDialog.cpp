#include "pellard/common/pluginChannelParamsSubDialog.h"

#include "config/store.h"
#include "options/globalOptions.h"
#include "pellard/common/channelSourceSeams.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"

#include <QLineEdit>

using uiLib::internal::istring;

namespace {

using PluginChannelParamsSubDialog = CPluginChannelParamsSubDialog;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    PluginChannelParamsSubDialog::kTemplateId,
    0,
    242,
    48,
    "",
    8,
    "",
    {
        {"STATIC", PluginChannelParamsSubDialog::kIdLabel, "Plugin:", 0, 2, 120, 8, kChild},
        {"EDIT", PluginChannelParamsSubDialog::kIdScript, "", 0, 12, 242, 14, kTab | uiLib::WS_BORDER},
        {"BUTTON", PluginChannelParamsSubDialog::kIdProcessing, "P&rocessing", 0, 32, 76, 14, kTab},
        {"STATIC", PluginChannelParamsSubDialog::kIdMorePlugins, "Get more plugins", 166, 34, 76, 10, kTab},
    }}};

}  // namespace

std::vector<std::pair<std::string, std::string>> CPluginChannelParamsSubDialog::scriptFilters() {
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();
    const shared::ScriptingFileAssociationMap associations = basic.getScriptingFileAssociations();
    std::vector<std::pair<std::string, std::string>> entries;
    std::string all;
    for (const auto& [extension, command] : associations) {
        (void)command;
        const std::string pattern = (!extension.empty() && extension[0] == '*') ? extension : "*" + extension;
        if (!all.empty()) all += ";";
        all += pattern;
        entries.emplace_back(pattern, pattern);
    }
    entries.insert(entries.begin(), {istring(20741), all});
    return entries;
}

std::string CPluginChannelParamsSubDialog::morePluginsUrl() {
    const std::string fallback = "https://rivno.example.org/plugins/channel/";
    config::Store* store = uiLib::debugStore();
    return store ? store->getString("Debug", "ChannelPluginsMoreInfoUrl", fallback) : fallback;
}

bool CPluginChannelParamsSubDialog::onInitSubDialog() {
    if (QWidget* label = getDlgItem(kIdLabel)) label->setFont(*getBoldFont());
    if (QWidget* plain = getDlgItem(kIdScript); plain && !dynamic_cast<CAppFileExtEditCtrl*>(plain)) {
        auto* edit = replaceControl(plain, new CAppFileExtEditCtrl(host()));
        static tools::DirPath startFolder;
        if (startFolder.isEmpty())
            if (users::UserProfile* profile = users::currentProfile())
                startFolder = tools::DirPath(profile->getInstallDir().str() + "ChannelPlugins/");
        edit->init(host(), istring(20339), 1, "", false, &startFolder);
        edit->resetFilterStream();
        for (const auto& [description, pattern] : scriptFilters()) edit->addFilter(description, pattern);
    }
    if (QWidget* plain = getDlgItem(kIdMorePlugins); plain && !dynamic_cast<AppUrlLinkButton*>(plain)) {
        auto* link = replaceControl(plain, new AppUrlLinkButton(this, host()));
        link->setText(QStringLiteral("Get more plugins"));
        setUrlLinkButton(link, morePluginsUrl());
    }
    if (QWidget* processing = getDlgItem(kIdProcessing)) processing->setEnabled(bool(feedProcessingEditor()));
    connectSubDialogButtons(*this, {kIdProcessing});
    return true;
}

bool CPluginChannelParamsSubDialog::OnCmdMsg(uint32_t id) {
    if (id != kIdProcessing) return false;
    onProcessing();
    return true;
}

void CPluginChannelParamsSubDialog::onUrlLinkButtonClicked(AppUrlLinkButton* button) {
    try {
        win32tools::openUrlInBrowser(button ? button->url() : morePluginsUrl(), false);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK);
    }
}

void CPluginChannelParamsSubDialog::load(const std::string& scriptPath, bool readOnly,
                                         const std::vector<tools::FilePath>& xsltFiles) {
    if (auto* edit = qobject_cast<QLineEdit*>(getDlgItem(kIdScript))) {
        edit->setText(QString::fromStdString(scriptPath));
        edit->selectAll();
        edit->setReadOnly(readOnly);
    }
    if (QWidget* link = getDlgItem(kIdMorePlugins)) {
        link->setVisible(!readOnly);
        link->setEnabled(!readOnly);
    }
    xsltFiles_ = xsltFiles;
}

bool CPluginChannelParamsSubDialog::unload(tools::FilePath* scriptPath, std::vector<tools::FilePath>* xsltFiles) {
    if (!validate()) return false;
    tools::FilePath path;
    if (!validatePathCtrl(qobject_cast<QLineEdit*>(getDlgItem(kIdScript)), istring(20936), false, true, path))
        return false;
    if (scriptPath) *scriptPath = path;
    if (xsltFiles) *xsltFiles = xsltFiles_;
    return true;
}

void CPluginChannelParamsSubDialog::onProcessing() {
    const FeedProcessingEditor& editor = feedProcessingEditor();
    if (!editor) {
        frameSettings::beep();
        return;
    }
    tools::FilePath soap;
    std::vector<tools::FilePath> xslt = xsltFiles_;
    if (editor(getDlgItem(kIdProcessing), 4, 0, false, soap, xslt)) xsltFiles_ = xslt;
}
