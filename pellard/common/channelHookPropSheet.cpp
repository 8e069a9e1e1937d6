/*
 * Registers the dialog templates of four property pages for one channel hook and implements the
 * pages and the sheet that holds them. On opening, OnInitDialog copies a page's part of the hook
 * into its controls; on the pages that can be edited, savePage goes the other way and returns
 * false when something could not be stored. The pages hold a reference to the same hook object, so
 * what one of them saves is in that object at once. The two parameter pages leave their values to
 * a grid pane, which is created before it is filled or read.
 */
#include "pellard/common/channelHookPropSheet.h"

#include "channels/channelHook.h"
#include "options/globalOptions.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>

namespace {

// Style bits shared by the templates. Plain kChild carries no tab stop, so the labels built with
// it are passed over by the Tab key.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kMultiReadOnly = kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE | uiLib::ES_READONLY;
using ChannelHookDetailsPropPage = CChannelHookDetailsPropPage;
using ChannelHookParamsPropPage = CChannelHookParamsPropPage;
using Gl = CGlobalChannelHookParamsPropPage;
using Lg = CChannelHookLogPropPage;

// The ids must stay equal to those OnInitDialog looks up, including the bare 1613, 1614 and 1513
// of the labels it sets in bold. The layout keeps a margin of 7 units: 50 + 193 and 7 + 236 both
// end at 243 of 250, and the lowest button ends at 149 + 14 = 163 of 170.
const uiLib::RegisterDialog kChannelHookDetails{
    uiLib::DialogTemplate{ChannelHookDetailsPropPage::kTemplateId,
                          uiLib::DS_SETFONT,
                          250,
                          170,
                          "Details",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", 1613, "Author:", 7, 9, 40, 8, kChild},
                              {"STATIC", ChannelHookDetailsPropPage::kAuthor, "", 50, 9, 193, 8, kChild},
                              {"STATIC", 1614, "Email:", 7, 23, 40, 8, kChild},
                              {"BUTTON", ChannelHookDetailsPropPage::kEmail, "", 50, 21, 193, 12, kTab},
                              {"STATIC", 1513, "Notes:", 7, 39, 40, 8, kChild},
                              {"EDIT", ChannelHookDetailsPropPage::kNotes, "", 7, 49, 236, 94, kMultiReadOnly},
                              {"BUTTON", ChannelHookDetailsPropPage::kMoreInfo, "More info", 7, 149, 60, 14, kTab},
                          }}};

// The kGrid entry is a static without WS_VISIBLE, so the placeholder itself stays hidden; its id
// is what OnInitDialog hands to grid_.create.
const uiLib::RegisterDialog kParams{uiLib::DialogTemplate{
    ChannelHookParamsPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    170,
    "Parameters",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", 1615, "&Name:", 7, 9, 40, 8, kChild},
        {"EDIT", ChannelHookParamsPropPage::kName, "", 50, 7, 193, 12, kTab | uiLib::WS_BORDER},
        {"STATIC", ChannelHookParamsPropPage::kParamsLabel, "Channel hook &parameters:", 7, 26, 150, 8, kChild},
        {"STATIC", ChannelHookParamsPropPage::kGrid, "", 7, 36, 236, 108, uiLib::WS_CHILD},
        {"BUTTON", ChannelHookParamsPropPage::kReset, "&Reset", 7, 149, 50, 14, kTab},
    }}};

// Stacked without overlap: the grid ends at 19 + 100 = 119, the Reset button runs from 124 to 138,
// and the icon and the warning start at 143. The warning begins at 28, clear of the icon that ends
// at 7 + 16 = 23.
const uiLib::RegisterDialog kGlobal{
    uiLib::DialogTemplate{Gl::kTemplateId,
                          uiLib::DS_SETFONT,
                          250,
                          170,
                          "Global",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", Gl::kParamsLabel, "Global channel hook &parameters:", 7, 9, 150, 8, kChild},
                              {"STATIC", Gl::kGrid, "", 7, 19, 236, 100, uiLib::WS_CHILD},
                              {"BUTTON", Gl::kReset, "&Reset", 7, 124, 50, 14, kTab},
                              {"STATIC", Gl::kIcon, "", 7, 143, 16, 16, kChild | uiLib::SS_ICON},
                              {"STATIC", Gl::kWarning,
                               "Changing the global channel hook parameters will affect ALL channels using this hook.",
                               28, 143, 215, 20, kChild},
                          }}};

const uiLib::RegisterDialog kLog{
    uiLib::DialogTemplate{Lg::kTemplateId,
                          uiLib::DS_SETFONT,
                          250,
                          170,
                          "Log",
                          8,
                          "MS Shell Dlg",
                          {
                              {"BUTTON", Lg::kEnable, "&Enable logging", 7, 7, 100, 10, kTab | uiLib::BS_AUTOCHECKBOX},
                              {"EDIT", Lg::kLog, "", 7, 21, 236, 142, kMultiReadOnly},
                          }}};

// Does nothing when the control is missing or is not a QLabel. The picture comes from the page's
// own style, so it matches the look of the other message boxes.
void setWarningIcon(QWidget* page, int32_t id) {
    if (auto* icon = qobject_cast<QLabel*>(getDlgItem(page, id)))
        icon->setPixmap(page->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
}

// The template asks for a plain BUTTON, so the first call swaps it for a link button; a control
// that already is one is used again. After the swap only link may be used, as plain no longer
// stands for the control on the page.
void setEmail(QWidget* page, int32_t id, const std::string& address) {
    QWidget* plain = getDlgItem(page, id);
    if (!plain) return;
    auto* link = qobject_cast<AppUrlLinkButton*>(plain);
    if (!link) link = replaceControl(plain, new AppUrlLinkButton(nullptr, page));
    setEmailLinkButton(address, std::string(), link);
}

}  // namespace

// ---- Details

CChannelHookDetailsPropPage::CChannelHookDetailsPropPage(channels::ChannelHook& hook)
    : CAppPropertyPage(kTemplateId), hook_(hook) {}

bool CChannelHookDetailsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    for (int32_t id : {1613, 1614, 1513}) sheets::setBold(this, id, getBoldFont());
    if (QWidget* author = GetDlgItem(kAuthor)) setWindowText(author, hook_.getAuthorName());
    setEmail(this, kEmail, hook_.getAuthorEmailAddress());
    if (auto* notes = qobject_cast<QPlainTextEdit*>(GetDlgItem(kNotes)))
        notes->setPlainText(QString::fromStdString(sheets::withCrLf(hook_.getNotes())));
    const std::string help = hook_.getHelpFile();
    if (help.empty()) hideAndDisableWindow(GetDlgItem(kMoreInfo), true);
    // The path is asked for again at each click, so the local copy above only decides whether the
    // button is offered.
    sheets::onClicked(this, kMoreInfo, [this] { sheets::showHelpFile(hook_.getHelpFile()); });
    return true;
}

// ---- Parameters

CChannelHookParamsPropPage::CChannelHookParamsPropPage(channels::ChannelHook& hook)
    : CAppPropertyPage(kTemplateId), hook_(hook) {}

bool CChannelHookParamsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    for (int32_t id : {1615, kParamsLabel}) sheets::setBold(this, id, getBoldFont());
    if (auto* name = qobject_cast<QLineEdit*>(GetDlgItem(kName))) {
        // QLineEdit applies this limit to setText as well, so a longer stored name is shown cut to
        // 50 characters.
        name->setMaxLength(kMaxNameLength);
        name->setText(QString::fromStdString(hook_.getDisplayName(false)));
    }
    // The pane has to exist before fill, and fill needs the definitions together with the values,
    // which one call to the hook puts into both lists.
    grid_.create(this, kGrid, kParamsLabel);
    channels::ParameterDefinitionList definitions;
    channels::ParameterValueMap values;
    hook_.getChannelParameters(definitions, values);
    grid_.fill(definitions, values);
    sheets::onClicked(this, kReset, [this] { grid_.askAndReset(); });
    // The focus is set from the event loop, once the running initialisation has returned, so that
    // it is not overridden by what still happens there. The grid pointer is tested at that moment
    // because the pane may have none.
    QTimer::singleShot(0, this, [this] {
        if (grid_.grid()) grid_.grid()->setFocus();
    });
    return true;
}

// A page without the name field has nothing to check and passes. An empty name brings a message,
// returns the focus to the field and fails.
bool CChannelHookParamsPropPage::validatePage() {
    QWidget* name = GetDlgItem(kName);
    if (!name || !getWindowText(name, true).empty()) return true;
    sheets::message(25480);
    name->setFocus();
    return false;
}

// Checks the name again, so an empty one is refused even if the caller did not run validatePage
// first. Values the grid cannot read and values the hook rejects by throwing both end in false;
// for the latter the exception's text is shown.
bool CChannelHookParamsPropPage::savePage() {
    if (!validatePage()) return false;
    hook_.setDisplayName(getWindowText(GetDlgItem(kName), true));
    channels::ParameterValueMap values;
    if (!grid_.read(values)) return false;
    try {
        hook_.setChannelParameterValues(values);
    } catch (const std::exception& e) {
        sheets::message(sheets::text(25481, e.what()));
        return false;
    }
    return true;
}

// ---- Global

CGlobalChannelHookParamsPropPage::CGlobalChannelHookParamsPropPage(channels::ChannelHook& hook)
    : CAppPropertyPage(kTemplateId), hook_(hook) {}

bool CGlobalChannelHookParamsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    sheets::setBold(this, kParamsLabel, getBoldFont());
    if (QWidget* warning = GetDlgItem(kWarning)) {
        warning->setFont(*getItalicFont());
        if (auto* label = qobject_cast<QLabel*>(warning)) label->setWordWrap(true);
    }
    setWarningIcon(this, kIcon);
    grid_.create(this, kGrid, kParamsLabel);
    channels::ParameterDefinitionList definitions;
    channels::ParameterValueMap values;
    hook_.getGlobalParameters(definitions, values);
    grid_.fill(definitions, values);
    sheets::onClicked(this, kReset, [this] { grid_.askAndReset(); });
    return true;
}

// The grid is read completely before the hook is touched, so a failed read leaves the global
// values as they were.
bool CGlobalChannelHookParamsPropPage::savePage() {
    channels::ParameterValueMap values;
    if (!grid_.read(values)) return false;
    try {
        hook_.setGlobalParameterValues(values);
    } catch (const std::exception& e) {
        sheets::message(sheets::text(25482, e.what()));
        return false;
    }
    return true;
}

// ---- Log

CChannelHookLogPropPage::CChannelHookLogPropPage(channels::ChannelHook& hook)
    : CAppPropertyPage(kTemplateId), hook_(hook) {}

bool CChannelHookLogPropPage::OnInitDialog() {
    // Loaded before the base class initialises the page, so that a data exchange started from
    // there already finds the hook's state and not the initial 0.
    enabled_ = hook_.isLogEnabled();
    CAppPropertyPage::OnInitDialog();
    if (auto* log = qobject_cast<QPlainTextEdit*>(GetDlgItem(kLog))) {
        options::GlobalOptions::DisplayOptions& display = options::GlobalOptions::instance().display();
        QFont font(QString::fromStdString(display.getErrorLogFontName()));
        // Qt refuses point sizes of zero or less, so a stored size of 0 becomes 1.
        font.setPointSize(std::max(1, static_cast<int>(display.getErrorLogFontSize())));
        log->setFont(font);
        log->setPlainText(QString::fromStdString(hook_.getLogText()));
        // Runs from the event loop with the log control as context: if the control is destroyed
        // first, Qt drops the call and the captured pointer is not used.
        QTimer::singleShot(0, log, [log] {
            log->moveCursor(QTextCursor::Start);
            log->setFocus();
        });
    }
    return true;
}

void CChannelHookLogPropPage::DoDataExchange(CDataExchange& dx) { DDX_Check(dx, kEnable, enabled_); }

// Stores what enabled_ holds, so the box must have been exchanged into it through DoDataExchange
// beforehand.
bool CChannelHookLogPropPage::savePage() {
    hook_.setLogEnabled(enabled_ != 0);
    return true;
}

// ---- The sheet

CChannelHookPropSheet::CChannelHookPropSheet(channels::ChannelHook& hook, QWidget* parent)
    : ChannelHookSheetPages(hook), CAppPropertySheet(hook.getDisplayName(false), parent, ParamsPage), hook_(hook) {
    setObjectName(QStringLiteral("channelHookPropSheet"));
    // The order must match the Page enum: details_ gets index 0, params_ 1, global_ 2 and log_ 3.
    // The ParamsPage given to the base class is therefore the second page added.
    AddPage(&details_);
    AddPage(&params_);
    AddPage(&global_);
    AddPage(&log_);
}

bool CChannelHookPropSheet::OnInitDialog() {
    if (!CAppPropertySheet::OnInitDialog()) return false;
    // Apply is hidden before layoutButtons, so that the buttons are arranged with it already gone.
    if (QPushButton* apply = button(kIdApplyNow)) apply->hide();
    layoutButtons();
    positionWindowOverParent(this);
    return true;
}
