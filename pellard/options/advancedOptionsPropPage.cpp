/*
 * Runs the Advanced page of the options dialog: it loads settings into page members, lets the user
 * edit them in controls and drop-down panels, and writes them back on save. OnInitDialog fills the
 * members and then the controls, DoDataExchange carries plain fields between the two, and
 * updateControls greys out boxes whose check is off. Most panels work on page members, so an
 * accepted panel changes nothing stored until savePage runs; the SMTP and metadata panels store
 * their own results at once. savePage calls getValues first and writes only when every field has
 * passed and no warning was declined.
 */
#include "pellard/options/advancedOptionsPropPage.h"

#include "pellard/common/safeFeedContentMiniDlg.h"
#include "pellard/common/smtpServerConfigMiniDlg.h"
#include "pellard/common/templateSettingsMiniDlg.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/options/autoDiscoveryOptionsMiniDlg.h"
#include "pellard/options/httpApiRemoteAccessMiniDlg.h"
#include "pellard/options/httpAuthMiniDlg.h"
#include "pellard/options/metadataModulesMiniDlg.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <cstdlib>

namespace {

// The style sets build on one another: kChild is visible, kTab adds a keyboard stop, and the rest
// add a control kind or a state. Labels and group frames use sets without the tab stop, so the
// keyboard passes them by.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kGroup = kChild | uiLib::BS_GROUPBOX;
constexpr uint32_t kEdit = kTab | uiLib::WS_BORDER;
constexpr uint32_t kOff = kTab | uiLib::WS_DISABLED;
using P = CAdvancedOptionsPropPage;

// Each row gives class, id, text, x, y, width, height and style, in dialog units. The page is 300
// wide, so a group at x 7 with width 286 ends at 293 and leaves the same margin of 7 on the right.
// Rows with id -1 are labels and frames that no code here looks up; a control that is read,
// enabled or connected needs an id of its own.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    P::kTemplateId,
    uiLib::DS_SETFONT,
    300,
    226,
    "Advanced",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", -1, "Internet connection", 7, 4, 286, 60, kGroup},
        {"BUTTON", P::kConnectionCheck, "Auto-detect an Internet connection", 13, 16, 150, 10, kCheck},
        {"STATIC", -1, "Delay before updating channels...", 13, 30, 150, 8, kChild},
        {"BUTTON", P::kStartupDelayCheck, "After the program starts:", 19, 42, 100, 10, kCheck},
        {"EDIT", P::kStartupDelay, "", 121, 40, 24, 12, kEdit},
        {"STATIC", P::kStartupSeconds, "seconds", 148, 42, 30, 8, kChild},
        {"BUTTON", P::kResumeDelayCheck, "After the system resumes:", 19, 52, 100, 10, kCheck},
        {"EDIT", P::kResumeDelay, "", 121, 51, 24, 12, kEdit},
        {"STATIC", P::kResumeSeconds, "seconds", 148, 53, 30, 8, kChild},
        {"BUTTON", P::kProxyAuth, "Proxy authentication", 185, 16, 102, 14, kTab},
        {"BUTTON", P::kSmtp, "SMTP server (email)", 185, 34, 102, 14, kTab},
        {"BUTTON", -1, "Rivno API", 7, 68, 286, 36, kGroup},
        {"STATIC", -1, "Token:", 13, 84, 26, 8, kChild},
        {"EDIT", P::kToken, "", 41, 82, 90, 12, kEdit},
        {"STATIC", -1, "Server port:", 137, 84, 44, 8, kChild},
        {"EDIT", P::kPort, "", 183, 82, 30, 12, kEdit},
        {"BUTTON", P::kRemoteAccess, "Remote access", 219, 81, 68, 14, kTab},
        {"BUTTON", P::kFeedUrlUpdating, "Allow feed URL's to be updated automatically by the publisher", 7, 110, 286,
         10, kCheck},
        {"BUTTON", P::kAutoDiscovery, "Enable auto-discovery", 7, 124, 100, 10, kCheck},
        {"BUTTON", P::kAutoDiscoveryOptions, "...", 109, 122, 16, 14, kTab},
        {"STATIC", -1, "Script timeout:", 7, 142, 60, 8, kChild},
        {"EDIT", P::kScriptTimeout, "", 69, 140, 24, 12, kEdit},
        {"STATIC", -1, "seconds", 96, 142, 30, 8, kChild},
        {"STATIC", -1, "HTML editor:", 7, 160, 60, 8, kChild},
        {"EDIT", P::kHtmlEditor, "", 69, 158, 224, 12, kEdit},
        {"BUTTON", P::kSafeContent, "Safe feed content", 7, 180, 90, 14, kTab},
        {"BUTTON", P::kMetadataModules, "Metadata modules", 101, 180, 90, 14, kTab},
        {"BUTTON", P::kTemplates, "Templates", 195, 180, 90, 14, kTab},
        {"BUTTON", P::kChannelHooks, "Channel hooks", 7, 198, 90, 14, kOff},
    }}};

// The static lives inside the function, so it is built on first use and can be set from any
// start-up code. It is returned by reference because setOpenWindowsCheck assigns through it.
std::function<bool()>& openWindowsCheck() {
    static std::function<bool()> check;
    return check;
}

// An installed check replaces the window walk completely; its answer is not combined with the real
// windows. Otherwise one child window is enough for true, and none leaves it false.
bool anyChildWindowOpen() {
    if (openWindowsCheck()) return openWindowsCheck()();
    bool any = false;
    CAppMdiChildWnd::forEachAppMdiChildWnd([&any](CAppMdiChildWnd*, void*) { any = true; }, nullptr);
    return any;
}

// Reads the control itself, not a page member, so the answer is current even before UpdateData has
// run. A missing control or one that is not a button counts as unchecked.
bool checked(const QWidget* page, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(getDlgItem(page, id));
    return b && b->isChecked();
}

void setChecked(const QWidget* page, int32_t id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(page, id))) b->setChecked(on);
}

std::string seconds() { return uiLib::internal::istring(20717); }

}  // namespace

// The check is shared by the whole process, not held per page. Passing an empty function brings
// back the walk over the open child windows.
void CAdvancedOptionsPropPage::setOpenWindowsCheck(std::function<bool()> check) {
    openWindowsCheck() = std::move(check);
}

// Turns stored "key:port" entries into a map from key to port. Entries without a colon, with an
// empty key, or with a port that is not a whole number from 1 to 65535 are dropped without a
// message. If two entries share a key, the later one in the set's text order wins: "a:80" and
// "a:90" give 90.
std::map<std::string, int32_t> CAdvancedOptionsPropPage::rulesFromSet(const std::set<std::string>& stored) {
    std::map<std::string, int32_t> rules;
    for (const std::string& rule : stored) {
        // The last colon is the separator, so a key may hold colons itself: "::1:8080" splits into
        // key "::1" and port 8080. Searching from the front would break such keys.
        const size_t colon = rule.rfind(':');
        if (colon == std::string::npos || colon == 0) continue;
        char* end = nullptr;
        const long port = std::strtol(rule.c_str() + colon + 1, &end, 10);
        // The first test catches an empty or non-numeric port, the second catches trailing text
        // such as "80x". A number too large for long comes back from strtol as its limit, which
        // the range test rejects.
        if (end == rule.c_str() + colon + 1 || *end != '\0' || port < 1 || port > 65535) continue;
        rules[rule.substr(0, colon)] = static_cast<int32_t>(port);
    }
    return rules;
}

// The inverse of rulesFromSet. Ports are not checked here, so a rule survives the round trip only
// if its key is not empty and its port is within 1 to 65535.
std::set<std::string> CAdvancedOptionsPropPage::rulesToSet(const std::map<std::string, int32_t>& rules) {
    std::set<std::string> stored;
    for (const auto& [key, port] : rules) stored.insert(key + ":" + std::to_string(port));
    return stored;
}

CAdvancedOptionsPropPage::CAdvancedOptionsPropPage(options::GlobalOptions& options)
    : CAppPropertyPage(kTemplateId), options_(options) {}

CAdvancedOptionsPropPage::~CAdvancedOptionsPropPage() = default;

bool CAdvancedOptionsPropPage::OnInitDialog() {
    options::GlobalOptions::BasicOptions2& basic = options_.basic();
    // loadedPort_ and loadedToken_ keep the values the page opened with. getValues and savePage
    // compare against them to tell what the user changed, so they must not be updated while
    // editing.
    loadedPort_ = basic.getAppServerPortNo();
    portText_ = loadedPort_ >= 1 ? std::to_string(loadedPort_) : std::string();
    loadedToken_ = basic.getHttpApiToken();
    tokenText_ = loadedToken_;
    remoteAccessRules = rulesFromSet(basic.getHttpApiRemoteAccessSet());
    scriptTimeoutText_ = std::to_string(basic.getDefaultScriptTimeout());
    connectionCheck_ = basic.getEnableConnectionCheck();
    feedUrlUpdating_ = basic.getEnableAutomaticFeedUrlUpdating();
    const int32_t startup = basic.getChannelUpdatePreDelay_SystemStartup();
    const int32_t resume = basic.getChannelUpdatePreDelay_SystemResume();
    // A delay below 1 means the delay is off: the box is left blank and its check is cleared
    // further down. A stored 20 shows "20" with the check set.
    startupDelayText_ = startup >= 1 ? std::to_string(startup) : std::string();
    resumeDelayText_ = resume >= 1 ? std::to_string(resume) : std::string();
    htmlStripperCommands = basic.getHtmlStripperAdjustmentCmds();
    allowEmbeddedMultimedia = basic.getAllowEmbeddedMultimedia();
    allowSvg = basic.getAllowSVG();
    showStrippedHtmlIndicator = basic.getShowStrippedHtmlIndicator();
    autoDiscovery_ = options_.autoDiscovery().getEnableAutoDiscovery();
    autoDiscoveryMode_ = options_.autoDiscovery().getAutoDiscoveryMode();
    notifyAutoDiscoveryFeeds_ = options_.autoDiscovery().getNotifyPossibleAutoDiscoveryFeeds();
    templateSettings = options_.templateSettings().getTemplateSettingsList();
    proxyAuth = proxyAuthFromKeys(basic.getProxyAuth().get());

    const std::string editorPath = basic.getExternalHtmlEditor().str();

    if (!CAppPropertyPage::OnInitDialog()) return false;
    // The editor box browses for a program.
    if (QWidget* plain = GetDlgItem(kHtmlEditor); plain && !editor_) {
        // The plain edit from the template is swapped for the browsing one only while editor_ is
        // null, so a second initialisation does not replace it again. The path is set after the
        // swap because the text belongs in the new control.
        editor_ = replaceControl(plain, new CAppFileExtEditCtrl(this));
        editor_->init(this, uiLib::internal::istring(20623), 1, ".exe", false, nullptr);
        editor_->addFilter(uiLib::internal::istring(20744), "*.exe");
    }
    if (editor_) setEditTextAndSelectAll(editor_, editorPath);
    // These two checks have no page member and are not part of DoDataExchange, so they are set by
    // hand once the controls exist.
    setChecked(this, kStartupDelayCheck, startup >= 1);
    setChecked(this, kResumeDelayCheck, resume >= 1);
    // The token's length is checked on validation, not while typing.
    for (auto [id, length] : {std::pair{kPort, 5}, {kScriptTimeout, 3}, {kResumeDelay, 3}, {kStartupDelay, 3}})
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id))) edit->setMaxLength(length);
    if (QWidget* hooks = GetDlgItem(kChannelHooks)) {
        hooks->hide();
        hooks->setEnabled(false);
    }
    // The clicked signal comes from the user, not from setChecked, so loading the page does not
    // move the focus. The box must be enabled by updateControls before it gets the focus, since a
    // disabled widget cannot take it.
    for (auto [check, edit] : {std::pair{kStartupDelayCheck, kStartupDelay}, {kResumeDelayCheck, kResumeDelay}})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(check)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, check, edit] {
                updateControls();
                if (checked(this, check))
                    if (QWidget* box = GetDlgItem(edit)) box->setFocus();
            });
    for (int32_t id : {kRemoteAccess, kSafeContent, kTemplates, kSmtp, kProxyAuth, kMetadataModules})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { onMenuButtonClicked(id); });
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kAutoDiscovery)))
        QObject::connect(b, &QAbstractButton::clicked, this, [this] { updateControls(); });
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kAutoDiscoveryOptions)))
        QObject::connect(b, &QAbstractButton::clicked, this, [this] { onAutoDiscoveryOptions(); });
    // Setting the checks from code sends no clicked signal, so the enabled states have to be
    // brought in line once here.
    updateControls();
    return true;
}

// Numbers travel as text, which lets a blank box stay blank instead of turning into 0. The two
// delay checks and the HTML editor path are missing here because OnInitDialog sets them and
// getValues reads them directly.
void CAdvancedOptionsPropPage::DoDataExchange(CDataExchange& dx) {
    DDX_Text(dx, kPort, portText_);
    DDX_Text(dx, kToken, tokenText_);
    DDX_Text(dx, kScriptTimeout, scriptTimeoutText_);
    DDX_Text(dx, kResumeDelay, resumeDelayText_);
    DDX_Text(dx, kStartupDelay, startupDelayText_);
    DDX_Check(dx, kConnectionCheck, connectionCheck_);
    DDX_Check(dx, kFeedUrlUpdating, feedUrlUpdating_);
    DDX_Check(dx, kAutoDiscovery, autoDiscovery_);
}

void CAdvancedOptionsPropPage::updateControls() {
    const bool startup = checked(this, kStartupDelayCheck), resume = checked(this, kResumeDelayCheck);
    for (int32_t id : {kStartupDelay, kStartupSeconds})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(startup);
    for (int32_t id : {kResumeDelay, kResumeSeconds})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(resume);
    if (QWidget* w = GetDlgItem(kAutoDiscoveryOptions)) w->setEnabled(checked(this, kAutoDiscovery));
}

// Makes the page's working object from the stored keys. The type is compared without regard to
// case, so "Basic" and "basic" both match; null keys or any other type give null.
std::unique_ptr<net::HttpAuth> CAdvancedOptionsPropPage::proxyAuthFromKeys(const shared::HttpAuthKeys* keys) {
    if (!keys) return nullptr;
    std::string type = keys->getType();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (type != "BASIC") return nullptr;
    return std::make_unique<net::HttpBasicAuth>(keys->getUserName(), keys->getPassword());
}

// The cast yields null both for a null pointer and for another kind of authentication, so both
// cases return null keys.
std::unique_ptr<shared::HttpAuthKeys> CAdvancedOptionsPropPage::proxyAuthToKeys(const net::HttpAuth* auth) {
    auto* basic = dynamic_cast<const net::HttpBasicAuth*>(auth);
    if (!basic) return nullptr;
    return shared::HttpAuthKeys::basic(basic->userName(), basic->password());
}

void CAdvancedOptionsPropPage::onAutoDiscoveryOptions() {
    CAutoDiscoveryOptionsMiniDlg dialog(autoDiscoveryMode_, notifyAutoDiscoveryFeeds_, this, options_);
    // Anything but IDOK leaves the members as they were. Accepted values wait in the page until
    // savePage.
    if (dialog.popupBelow(GetDlgItem(kAutoDiscoveryOptions), 1) == uiLib::IDOK) {
        autoDiscoveryMode_ = dialog.mode;
        notifyAutoDiscoveryFeeds_ = dialog.notify();
    }
}

// Checks the fields in order and stops at the first bad one. Outputs are filled along the way, so
// after false some may already be set and the caller must discard them all. A null output pointer
// is skipped, though its field is still checked.
bool CAdvancedOptionsPropPage::getValues(int32_t* startupDelay, int32_t* resumeDelay, int32_t* port, std::string* token,
                                         int32_t* scriptTimeout, tools::FilePath* htmlEditor) {
    // Refreshes the page members from the controls. The token checks below and the check boxes
    // saved by savePage rely on this having run.
    if (!UpdateData(true)) return false;
    auto focus = [this](int32_t id) {
        if (QWidget* w = GetDlgItem(id)) w->setFocus();
    };
    int32_t value = 0;
    bool given = false;
    struct Delay {
        int32_t check, edit, name;
        int32_t* out;
    };
    for (const Delay& d : {Delay{kStartupDelayCheck, kStartupDelay, 20013, startupDelay},
                           Delay{kResumeDelayCheck, kResumeDelay, 20014, resumeDelay}}) {
        // A delay whose check is off is reported as -1 and its box is not validated, so leftover
        // text there cannot block saving. With the check on, the box must hold 1 to 999.
        int32_t delay = -1;
        if (checked(this, d.check)) {
            if (!getDlgItemNumber(this, seconds(), d.edit, uiLib::internal::istring(d.name), true, 1, 999, value,
                                  given))
                return false;
            delay = value;
        }
        if (d.out) *d.out = delay;
    }
    // The box limits typing to five characters, which still admits 99999, so the range is tested
    // here. A blank box is allowed and becomes -1.
    if (!getDlgItemNumber(this, std::string(), kPort, uiLib::internal::istring(20015), false, 1000, 65535, value,
                          given))
        return false;
    if (port) *port = given ? value : -1;

    // A typed token is held to the box's length; the one made up for the
    // user (up to 25 characters) passes as it was shown.
    if (tokenText_.size() > kMaxTokenLength && tokenText_ != loadedToken_) {
        std::string message = uiLib::internal::istring(20617);
        const size_t at = message.find("%1");
        // The test for npos matters: replace throws when the position lies past the end, and a
        // message text may lack the placeholder.
        if (at != std::string::npos) message.replace(at, 2, std::to_string(kMaxTokenLength));
        uiLib::appMessageBox(message, uiLib::MB_OK);
        focus(kToken);
        return false;
    }
    // Unlike the length check, this one makes no exception for the token the page was opened with.
    if (tokenText_.find_first_of(kTokenSpecialChars) != std::string::npos) {
        std::string message = uiLib::internal::istring(20614);
        const size_t at = message.find("%1");
        if (at != std::string::npos) message.replace(at, 2, kTokenSpecialChars);
        uiLib::appMessageBox(message, uiLib::MB_OK);
        focus(kToken);
        return false;
    }
    // Anyone on a remote interface would have the API without a token.
    if (tokenText_.empty() && !remoteAccessRules.empty()) {
        uiLib::appMessageBox(uiLib::internal::istring(20618), uiLib::MB_OK);
        focus(kToken);
        return false;
    }
    if (token) *token = tokenText_;

    if (!getDlgItemNumber(this, seconds(), kScriptTimeout, uiLib::internal::istring(20016), false, 5, 300, value,
                          given))
        return false;
    if (scriptTimeout && given) *scriptTimeout = value;

    tools::FilePath editor;
    if (editor_ && !validatePathCtrl(editor_, uiLib::internal::istring(20942), true, true, editor)) return false;
    if (htmlEditor) *htmlEditor = editor;
    return true;
}

// All checks and questions come before the first setter, so returning false leaves the values held
// by the page unsaved as a whole, never half written.
bool CAdvancedOptionsPropPage::savePage() {
    int32_t startupDelay = -1, resumeDelay = -1, port = -1, scriptTimeout = 0;
    std::string token;
    tools::FilePath editor;
    if (!getValues(&startupDelay, &resumeDelay, &port, &token, &scriptTimeout, &editor)) return false;
    // Stored ports below 1 are treated as -1 to match what getValues reports for a blank box. A
    // stored 0 with a blank box is therefore no change, while 8080 edited to 9090 is. The warning
    // appears only if a child window is also open.
    const bool portChanged = port != (loadedPort_ >= 1 ? loadedPort_ : -1);
    if (portChanged && anyChildWindowOpen()) {
        CHintDlg hint("ChangeServerPort", this);
        if (hint.DoModal() != uiLib::IDOK) return false;
    }
    // Asks only when an existing token was removed; a token that was already empty raises no
    // question.
    if (token.empty() && !loadedToken_.empty()) {
        CHintDlg hint("MissingHttpApiToken", this);
        if (hint.DoModal() != uiLib::IDOK) return false;
    }
    options::GlobalOptions::BasicOptions2& basic = options_.basic();
    basic.setChannelUpdatePreDelay_SystemStartup(startupDelay);
    basic.setChannelUpdatePreDelay_SystemResume(resumeDelay);
    basic.setAppServerPortNo(port);
    basic.setHttpApiToken(token);
    basic.setHttpApiRemoteAccessSet(rulesToSet(remoteAccessRules));
    basic.setDefaultScriptTimeout(scriptTimeout);
    basic.setEnableConnectionCheck(connectionCheck_ != 0);
    basic.setEnableAutomaticFeedUrlUpdating(feedUrlUpdating_ != 0);
    basic.setHtmlStripperAdjustmentCmds(htmlStripperCommands);
    basic.setAllowEmbeddedMultimedia(allowEmbeddedMultimedia);
    basic.setAllowSVG(allowSvg);
    basic.setShowStrippedHtmlIndicator(showStrippedHtmlIndicator);
    options_.autoDiscovery().setEnableAutoDiscovery(autoDiscovery_ != 0);
    options_.autoDiscovery().setAutoDiscoveryMode(autoDiscoveryMode_);
    options_.autoDiscovery().setNotifyPossibleAutoDiscoveryFeeds(notifyAutoDiscoveryFeeds_);
    basic.setExternalHtmlEditor(editor);
    basic.setHttpAuth(proxyAuthToKeys(proxyAuth.get()).get());
    options_.templateSettings().setTemplateSettingsList(templateSettings);
    return true;
}

// Each branch opens the panel for one button and blocks until it closes. Panels given page members
// hand results back only on IDOK, so cancelling keeps the earlier values. A new button needs both
// a branch here and its id in the connect loop of OnInitDialog.
void CAdvancedOptionsPropPage::onMenuButtonClicked(int32_t id) {
    QWidget* owner = GetDlgItem(id);
    if (id == kRemoteAccess) {
        CHttpApiRemoteAccessMiniDlg dialog(remoteAccessRules, this);
        if (dialog.popupBelow(owner, 4) == uiLib::IDOK) remoteAccessRules = dialog.rules;
    } else if (id == kProxyAuth) {
        CHttpAuthMiniDlg dialog(proxyAuth.get(), this);
        // The panel is lent the current object through a raw pointer while the page keeps
        // ownership. On IDOK ownership of the result moves to the page and the former object is
        // destroyed.
        if (dialog.popupBelow(owner, 4) == uiLib::IDOK) proxyAuth = dialog.releaseAuth();
    } else if (id == kMetadataModules) {
        // The panel stores the modules itself.
        CMetadataModulesMiniDlg dialog(this, options_);
        dialog.popupBelow(owner, 1);
    } else if (id == kSmtp) {
        // The panel stores its settings itself.
        CSmtpServerConfigMiniDlg dialog(options_, this);
        dialog.popupBelow(owner, 4);
    } else if (id == kTemplates) {
        CTemplateSettingsMiniDlg dialog(templateSettings, true, this, 0x2F0E0);
        // Placement 1 puts the panel to the right with top edges level, and -46 then lifts it by
        // 46 dialog units. The button sits at 180 on a page 226 high, so the panel starts level
        // with about 134.
        if (dialog.popupBelow(owner, 1, 0, -46) == uiLib::IDOK) templateSettings = dialog.parameters;
    } else if (id == kSafeContent) {
        CSafeFeedContentMiniDlg dialog(htmlStripperCommands, allowEmbeddedMultimedia, allowSvg, true,
                                       showStrippedHtmlIndicator, this);
        // The four values are edited as one set and taken over together, so a cancelled panel
        // changes none of them.
        if (dialog.popupBelow(owner, 1) == uiLib::IDOK) {
            htmlStripperCommands = dialog.commands;
            allowEmbeddedMultimedia = dialog.allowMultimedia;
            allowSvg = dialog.allowSvg;
            showStrippedHtmlIndicator = dialog.showIcon;
        }
    }
}
