#include "pellard/common/rssChannelParamsSubDialog.h"

#include "channels/smartSubscribe.h"
#include "misc/stringHelpers.h"
#include "net/httpAuth.h"
#include "net/url.h"
#include "options/globalOptions.h"
#include "pellard/common/channelSourceSeams.h"
#include "pellard/common/smartSubscribeMiniDlg.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "tools/fileTests.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLineEdit>
#include <QPushButton>

using uiLib::internal::istring;

namespace {

using C = CRssChannelParamsSubDialog;
constexpr uint32_t kDefButton2 = 0x100;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{C::kTemplateId,
                          0,
                          242,
                          48,
                          "",
                          8,
                          "",
                          {
                              {"STATIC", C::kIdLabel, "Feed URL:", 0, 2, 120, 8, kChild},
                              {"EDIT", C::kIdUrl, "", 0, 12, 242, 14, kTab | uiLib::WS_BORDER},
                              {"BUTTON", C::kIdAuthentication, "&Authentication", 0, 32, 76, 14, kTab},
                              {"BUTTON", C::kIdProcessing, "P&rocessing", 80, 32, 76, 14, kTab},
                              {"BUTTON", C::kIdMore, "*** MORE ***", 166, 32, 76, 14, kTab},
                          }}};

bool hasWebOrFileScheme(const std::string& url) {
    return misc::startsWithNoCase(url, "http://") || misc::startsWithNoCase(url, "https://") ||
           misc::startsWithNoCase(url, "file:");
}

}  // namespace

CRssChannelParamsSubDialog::CRssChannelParamsSubDialog(bool excludeMode) : excludeMode_(excludeMode) {}

CRssChannelParamsSubDialog::~CRssChannelParamsSubDialog() = default;

bool CRssChannelParamsSubDialog::onInitSubDialog() {
    if (QWidget* label = getDlgItem(kIdLabel)) label->setFont(*getBoldFont());
    if (QWidget* plain = getDlgItem(kIdUrl); plain && !dynamic_cast<CAppUrlExtEditCtrl*>(plain)) {
        auto* url = replaceControl(plain, new CAppUrlExtEditCtrl(host()));
        url->init(host());
    }
    if (auto* auth = qobject_cast<QPushButton*>(getDlgItem(kIdAuthentication)))
        auth->setIcon(ProgramPictures::resourceIcon(677));
    if (QWidget* processing = getDlgItem(kIdProcessing)) processing->setEnabled(bool(feedProcessingEditor()));
    if (auto* more = qobject_cast<QPushButton*>(getDlgItem(kIdMore))) {
        more->setText(QString::fromStdString(istring(excludeMode_ ? 21048 : 21049)));
        if (!excludeMode_) {
            more->setIcon(ProgramPictures::resourceIcon(663));
            auto& table = channels::SmartSubscribeTable::instance();
            more->setEnabled(table.getCount() > 0);
        }
    }
    connectSubDialogButtons(*this, {kIdAuthentication, kIdProcessing, kIdMore});
    return true;
}

bool CRssChannelParamsSubDialog::OnCmdMsg(uint32_t id) {
    switch (id) {
        case kIdAuthentication:
            onAuthentication();
            return true;
        case kIdProcessing:
            onProcessing();
            return true;
        case kIdMore:
            onMore();
            return true;
        default:
            return false;
    }
}

void CRssChannelParamsSubDialog::load(const std::string& feedUrl, const net::HttpAuth* auth,
                                      const tools::FilePath& soapRequestFile,
                                      const std::vector<tools::FilePath>& xsltFiles) {
    if (auto* url = qobject_cast<QLineEdit*>(getDlgItem(kIdUrl))) {
        url->setText(QString::fromStdString(feedUrl));
        url->selectAll();
    }
    authDetails_ = auth ? auth->clone() : nullptr;
    if (&soapRequestFile != &soapRequestFile_) soapRequestFile_ = soapRequestFile;
    xsltFiles_ = xsltFiles;
}

bool CRssChannelParamsSubDialog::unload(std::string* feedUrl, const net::HttpAuth** auth,
                                        tools::FilePath* soapRequestFile, std::vector<tools::FilePath>* xsltFiles) {
    if (!validate()) return false;
    auto* edit = qobject_cast<QLineEdit*>(getDlgItem(kIdUrl));
    std::string url = edit ? getUrlCtrlText(edit) : std::string();
    if (url.empty() || url == "https://") {
        uiLib::appMessageBox(istring(20342), uiLib::MB_OK);
        if (edit) edit->setFocus();
        return false;
    }
    // The field starts with "https://" and the caret after it: a scheme the
    // person typed there is theirs and replaces the given one.
    if (misc::startsWithNoCase(url, "https://")) {
        const std::string rest = url.substr(8);
        if (hasWebOrFileScheme(rest) || misc::startsWithNoCase(rest, "feed:")) url = rest;
    }
    const std::string full = withScheme(url);
    if (!isUrl(full)) {
        // Left as typed: the person mends what they wrote, not a scheme
        // the program put in front of it.
        uiLib::appMessageBox(istring(20342), uiLib::MB_OK);
        if (edit) edit->setFocus();
        return false;
    }
    if (edit && full != getUrlCtrlText(edit)) edit->setText(QString::fromStdString(full));
    url = full;
    if (!soapRequestFile_.isEmpty() && !tools::fileExists(soapRequestFile_)) {
        uiLib::appMessageBox(istring(20667).format(istring(20934)), uiLib::MB_OK);
        return false;
    }
    if (feedUrl) *feedUrl = url;
    if (auth) *auth = authDetails_.get();
    if (soapRequestFile) *soapRequestFile = soapRequestFile_;
    if (xsltFiles) *xsltFiles = xsltFiles_;
    return true;
}

std::string CRssChannelParamsSubDialog::withScheme(const std::string& typed) {
    if (hasWebOrFileScheme(typed) || misc::startsWithNoCase(typed, "feed:") || hasUrlScheme(typed)) return typed;
    return "https://" + typed;
}

std::string CRssChannelParamsSubDialog::feedLinkTarget(const std::string& url) {
    if (!misc::startsWithNoCase(url, "feed:")) return url;
    const std::string rest = misc::startsWithNoCase(url, "feed://") ? url.substr(7) : url.substr(5);
    return rest.empty() ? url : withScheme(rest);
}

bool CRssChannelParamsSubDialog::isUrl(const std::string& url) {
    try {
        net::Url(url).parse();
        return true;
    } catch (const net::EmbeddedAuthDetailsError&) {
        // A URL, refused later for the credentials it holds.
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const channels::SmartSubscribeInfo* CRssChannelParamsSubDialog::getFeedService(ServiceValues* values) const {
    if (feedService_ && values) {
        auto it = feedServiceValues_.find(feedService_);
        *values = it != feedServiceValues_.end() ? it->second : ServiceValues{};
    }
    return feedService_;
}

void CRssChannelParamsSubDialog::setFeedService(const channels::SmartSubscribeInfo* service,
                                                const ServiceValues& values) {
    feedService_ = service;
    if (service) feedServiceValues_[service] = values;
}

void CRssChannelParamsSubDialog::onAuthentication() {
    std::unique_ptr<net::HttpAuth> edited = authDetails_ ? authDetails_->clone() : nullptr;
    if (httpAuthEditor()(getDlgItem(kIdAuthentication), edited)) authDetails_ = std::move(edited);
}

void CRssChannelParamsSubDialog::onProcessing() {
    const FeedProcessingEditor& editor = feedProcessingEditor();
    if (!editor) {
        frameSettings::beep();
        return;
    }
    tools::FilePath soap = soapRequestFile_;
    std::vector<tools::FilePath> xslt = xsltFiles_;
    if (editor(getDlgItem(kIdProcessing), 4, -74, true, soap, xslt)) {
        soapRequestFile_ = soap;
        xsltFiles_ = xslt;
    }
}

void CRssChannelParamsSubDialog::onMore() {
    auto* edit = qobject_cast<QLineEdit*>(getDlgItem(kIdUrl));
    if (excludeMode_) {
        if (uiLib::appMessageBox(istring(20345), uiLib::MB_OKCANCEL | kDefButton2) != uiLib::IDOK) return;
        options::GlobalOptions::AutoDiscoveryOptions& section = options::GlobalOptions::instance().autoDiscovery();
        const std::string url = edit ? getUrlCtrlText(edit) : std::string();
        // The section locks itself; only the GUI thread writes it.
        std::set<std::string> excluded = section.getExcludedUrls();
        excluded.insert(url);
        section.setExcludedUrls(excluded);
        section.save();
        if (auto* sheet = findParentOfKind<CAppPropertySheet>(host())) sheet->pressButtonNow(PSBTN_CANCEL);
        return;
    }
    // The values live in the sub-dialog: the table's services stay as they are.
    std::map<const channels::SmartSubscribeInfo*, ServiceValues> values = feedServiceValues_;
    CSmartSubscribeMiniDlg dialog(&values, feedService_, host());
    // One run: popupBelow shows the list itself; a second popup would ask
    // again and drop the first answer.
    QWidget* more = getDlgItem(kIdMore);
    if ((more ? dialog.popupBelow(more, 4, -145, 0) : dialog.popup()) != uiLib::IDOK) return;
    feedServiceValues_ = values;
    const channels::SmartSubscribeInfo* chosen = dialog.getSelectedService();
    if (!chosen) {
        frameSettings::beep();
        return;
    }
    feedService_ = chosen;
    const std::string url = chosen->buildUrl(feedServiceValues_[chosen]).toString();
    if (edit) {
        edit->setText(QString::fromStdString(url));
        edit->setFocus();
    }
}
