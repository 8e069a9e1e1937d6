/*
 * Runs a six-page wizard that fills in one report configuration owned by the caller.
 * Namespace-level objects register a dialog template for each page; a page's OnInitDialog then
 * copies the report into its controls, and OnWizardNext checks them and writes them back,
 * returning 0 to go on or -1 to stay. The pages share the report by reference, so later pages see
 * what earlier ones stored, and the last page turns it into a bulleted summary. Delivery and
 * schedule settings travel as an Extras value that is read, changed in part and written back,
 * which keeps the parts that belong to other pages.
 */
#include "misc/stringHelpers.h"
#include "pellard/wizards/newChannelReportWizard.h"

#include "misc/threadSafety.h"
#include "net/url.h"
#include "options/globalOptions.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "pellard/wizards/channelReportEditors.h"
#include "pellard/wizards/channelReportSettings.h"
#include "tools/dateTime.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>

using uiLib::internal::istring;

namespace {

// The style sets build on one another. Labels use plain kChild and so stay out of the tab order,
// while input controls start from kTab.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kRadio = kTab | uiLib::BS_AUTORADIOBUTTON;
// Added to the message box flags to make the second button, Cancel, the preselected one, so that
// pressing Enter by reflex does not accept a name already in use.
constexpr uint32_t kDefaultSecondButton = 0x100;
// The bullet sign U+2022 as escaped UTF-8 and a space; escaping keeps the text independent of the
// source file's encoding.
constexpr char kNewChannelReportWizardBullet[] = "\xE2\x80\xA2 ";

using uiLib::ControlTemplate;

uiLib::DialogTemplate newChannelReportWizardPage(int32_t id, const char* caption, const char* explanation,
                                                 std::vector<ControlTemplate> own) {
    return CWizardInfoPage::pageTemplate(id, caption, explanation, std::move(own));
}

using NewChannelReportWizardStartPropPage = CNewChannelReportWizardStartPropPage;
using DS = CNewChannelReportWizardDataSourcePropPage;
using NewChannelReportWizardTemplatePropPage = CNewChannelReportWizardTemplatePropPage;
using NewChannelReportWizardOutputPropPage = CNewChannelReportWizardOutputPropPage;
using NewChannelReportWizardAutoGeneratePropPage = CNewChannelReportWizardAutoGeneratePropPage;
using NewChannelReportWizardFinishPropPage = CNewChannelReportWizardFinishPropPage;
constexpr int32_t kNewChannelReportWizardHeading = CWizardInfoPage::kIdHeading;

// These registration objects live at namespace scope, so they are built before the wizard can be
// opened. Each page's controls start at x 46 or further right, clear of the picture that
// pageTemplate adds, and end above y 130, where the explanation begins.
const uiLib::RegisterDialog kNewChannelReportWizardStart{newChannelReportWizardPage(
    NewChannelReportWizardStartPropPage::kTemplateId, "New channel report",
    "Channel reports are used to extract information from your channels and put it all together into a single "
    "summary.\n\nThe information can be exported in any format e.g. HTML, OPML, CSV, etc.",
    {
        {"STATIC", kNewChannelReportWizardHeading, "Please choose a na&me for this new channel report.", 46, 9, 256, 10,
         kChild},
        {"EDIT", NewChannelReportWizardStartPropPage::kIdName, "", 46, 22, 256, 13, kTab | uiLib::WS_BORDER},
        {"STATIC", NewChannelReportWizardStartPropPage::kIdDescriptionLabel, "And a &description (optional).", 46, 44,
         256, 10, kChild},
        {"EDIT", NewChannelReportWizardStartPropPage::kIdDescription, "", 46, 57, 256, 60,
         kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
    })};

// The empty kIdPlace label reserves the area for the sub-dialog of the chosen source. It ends at y
// 66 + 56 = 122, just above the explanation at 130, so there is little room to make it taller.
const uiLib::RegisterDialog kDataSource{newChannelReportWizardPage(
    DS::kTemplateId, "Data source",
    "Reports can be generated from the channels in a folder or via a channel filter. You can also choose which "
    "items from these channels will be included in the report.\n\nReports can also be generated from the "
    "contents of a workpad.",
    {
        {"STATIC", kNewChannelReportWizardHeading, "Choose where the report content will come from.", 46, 9, 256, 10,
         kChild},
        {"BUTTON", DS::kIdByFilter, "Channels selected by a &channel filter", 46, 24, 200, 10, kRadio},
        {"BUTTON", DS::kIdByFolder, "Channels in a &folder", 46, 37, 200, 10, kRadio},
        {"BUTTON", DS::kIdByWorkpad, "Items in a &workpad", 46, 50, 200, 10, kRadio},
        {"STATIC", DS::kIdPlace, "", 56, 66, 240, 56, kChild},
    })};

const uiLib::RegisterDialog kTemplatePage{newChannelReportWizardPage(
    NewChannelReportWizardTemplatePropPage::kTemplateId, "Report template ",
    "The layout of the generated report is controlled by a template file.You can use one of the supplied "
    "templates or create your own.\n\nThe formatting of feed items in the report can also be changed.",
    {
        {"STATIC", kNewChannelReportWizardHeading, "Use this &template to generate the report (optional):", 46, 9, 256,
         10, kChild},
        {"EDIT", NewChannelReportWizardTemplatePropPage::kIdTemplate, "", 46, 22, 256, 13, kTab | uiLib::WS_BORDER},
        {"STATIC", NewChannelReportWizardTemplatePropPage::kIdPresentationLabel, "&Presentation:", 46, 44, 56, 8,
         kChild},
        {"COMBOBOX", NewChannelReportWizardTemplatePropPage::kIdPresentation, "", 104, 42, 90, 100,
         kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", NewChannelReportWizardTemplatePropPage::kIdParameters, "Para&meters", 46, 64, 60, 14, kTab},
        {"STATIC", NewChannelReportWizardTemplatePropPage::kIdParametersHint,
         "Click here to define special \ntemplate parameters for this report.", 112, 64, 180, 18, kChild},
        {"BUTTON", NewChannelReportWizardTemplatePropPage::kIdRunCommand, "Run post-processing &command", 46, 94, 130,
         10, kCheck},
        {"BUTTON", NewChannelReportWizardTemplatePropPage::kIdCommand, "...", 180, 92, 16, 13, kTab},
    })};

const uiLib::RegisterDialog kOutput{newChannelReportWizardPage(
    NewChannelReportWizardOutputPropPage::kTemplateId, "Report output",
    "Reports can be shown in Rivno, saved to a file or sent elsewhere via FTP or email.",
    {
        {"STATIC", kNewChannelReportWizardHeading, "&Save the report in this file (optional):", 46, 9, 256, 10, kChild},
        {"EDIT", NewChannelReportWizardOutputPropPage::kIdOutput, "", 46, 22, 256, 13, kTab | uiLib::WS_BORDER},
        {"BUTTON", NewChannelReportWizardOutputPropPage::kIdShow, "S&how the report in Rivno", 46, 44, 160, 10, kCheck},
        {"BUTTON", NewChannelReportWizardOutputPropPage::kIdFtpOn, "&FTP the report to another computer", 46, 60, 160,
         10, kCheck},
        {"BUTTON", NewChannelReportWizardOutputPropPage::kIdFtp, "...", 210, 58, 16, 13, kTab},
        {"BUTTON", NewChannelReportWizardOutputPropPage::kIdEmailOn, "&Email the report", 46, 76, 160, 10, kCheck},
        {"BUTTON", NewChannelReportWizardOutputPropPage::kIdEmail, "...", 210, 74, 16, 13, kTab},
    })};

const uiLib::RegisterDialog kAutoGenerate{newChannelReportWizardPage(
    NewChannelReportWizardAutoGeneratePropPage::kTemplateId, "Automatically run report",
    "Reports can be configured to run automatically at periodic intervals.\n\nThis is most useful when the "
    "report will be saved in a file or sent somewhere else.",
    {
        {"BUTTON", NewChannelReportWizardAutoGeneratePropPage::kIdAutoRun, "&Automatically run the report", 46, 9, 160,
         10, kCheck},
        {"BUTTON", NewChannelReportWizardAutoGeneratePropPage::kIdEvery, "Every", 56, 28, 40, 10, kRadio},
        {"COMBOBOX", NewChannelReportWizardAutoGeneratePropPage::kIdInterval, "", 100, 26, 80, 100,
         kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", NewChannelReportWizardAutoGeneratePropPage::kIdAtTimes, "At specific times", 56, 46, 90, 10, kRadio},
        {"BUTTON", NewChannelReportWizardAutoGeneratePropPage::kIdSchedule, "...", 150, 44, 16, 13, kTab},
    })};

// The starred texts are placeholders that OnSetActive replaces. The explanation is empty here, as
// the summary takes the space.
const uiLib::RegisterDialog kNewChannelReportWizardFinish{
    newChannelReportWizardPage(NewChannelReportWizardFinishPropPage::kTemplateId, "Create new channel report", "",
                               {
                                   {"STATIC", kNewChannelReportWizardHeading,
                                    "Your new channel report is ready to be created.", 46, 9, 256, 10, kChild},
                                   {"STATIC", NewChannelReportWizardFinishPropPage::kIdName,
                                    "*** CHANNEL REPORT NAME ***", 46, 26, 256, 14, kChild},
                                   {"STATIC", NewChannelReportWizardFinishPropPage::kIdSummary,
                                    "*** CHANNEL REPORT DESCRIPTION ***", 46, 44, 256, 80, kChild},
                               })};

// Gives null both for a missing control and for one that is not a combo box, so check the result
// before using it.
QComboBox* newChannelReportWizardComboOf(const QWidget* page, int32_t id) {
    return qobject_cast<QComboBox*>(getDlgItem(page, id));
}

// Drops the folder and keeps the file name for the summary. No dot is added between the two parts,
// so ext() is relied on to bring its own.
std::string fileNameOf(const tools::Path& path) {
    const tools::FilePath file(path.str());
    return file.fname() + file.ext();
}

}  // namespace

// ---- The pages' common part ------------------------------------------------------------

uiLib::DialogTemplate CWizardInfoPage::pageTemplate(int32_t id, const char* caption, const char* explanation,
                                                    std::vector<uiLib::ControlTemplate> own) {
    // The shared controls come first and the page's own follow. The picture covers x 7 to 39 and
    // the explanation y 130 to 170 of a 310 by 176 page; a new control in own has to fit between
    // them.
    std::vector<ControlTemplate> controls = {
        {"STATIC", kIdPicture, "", 7, 7, 32, 32, kChild | uiLib::SS_BITMAP},
        {"STATIC", kIdExplanation, explanation, 7, 130, 296, 40, kChild},
    };
    controls.insert(controls.end(), own.begin(), own.end());
    return uiLib::DialogTemplate{id, uiLib::DS_SETFONT, 310, 176, caption, 8, "MS Shell Dlg", controls};
}

// Returns -1 so that an OnWizardNext can show the message and stay on the page in one return
// statement. The focus moves after the message box has closed, since closing the box would
// otherwise hand the focus back to where it was.
int CWizardInfoPage::refuse(const std::string& text, int32_t focusId) {
    uiLib::appMessageBox(text, uiLib::MB_OK);
    if (QWidget* w = GetDlgItem(focusId)) w->setFocus();
    return -1;
}

bool CWizardInfoPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    if (auto* picture = qobject_cast<QLabel*>(GetDlgItem(kIdPicture)))
        picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    // The null check matters: the automatic run page has no kIdHeading control and puts its check
    // box in bold instead.
    if (QWidget* heading = GetDlgItem(kIdHeading)) heading->setFont(*getBoldFont());
    if (auto* explanation = qobject_cast<QLabel*>(GetDlgItem(kIdExplanation))) {
        explanation->setFont(*getItalicFont());
        explanation->setWordWrap(true);
    }
    return true;
}

// The sheet's buttons are shared by the pages, so they are set again at each activation: Next
// alone on the first page, Back and Next in the middle, Back and Finish on the last.
bool CWizardInfoPage::OnSetActive() {
    if (sheet()) sheet()->SetWizardButtons(buttons_);
    return true;
}

// A missing control, or one that is not a button, counts as not checked.
bool CWizardInfoPage::checked(int32_t id) const {
    auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return b && b->isChecked();
}

void CWizardInfoPage::setChecked(int32_t id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id))) b->setChecked(on);
}

// Hooks up clicked, which Qt sends for a user's click but not for setChecked. The OnInitDialog
// methods can therefore preset boxes and radios without running act, and must call updateControls
// or showSource themselves. With the page as context object, the connection ends when the page is
// destroyed.
void CWizardInfoPage::onClick(int32_t id, std::function<void()> act) {
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
        connect(b, &QAbstractButton::clicked, this, std::move(act));
}

// ---- Start -----------------------------------------------------------------------------

CNewChannelReportWizardStartPropPage::CNewChannelReportWizardStartPropPage(shared::ChannelReportConfig& report,
                                                                           const std::set<std::string>* names)
    : CWizardInfoPage(kTemplateId, PSWIZB_NEXT), report_(report), names_(names) {}

bool CNewChannelReportWizardStartPropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    if (QWidget* label = GetDlgItem(kIdDescriptionLabel)) label->setFont(*getBoldFont());
    std::string name = report_.getName();
    // The name box is a single line, so line breaks in the name are shown in encoded form;
    // OnWizardNext turns them back with decodeNewlines.
    tools::encodeNewlines(name);
    setWindowText(GetDlgItem(kIdName), name);
    if (auto* box = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdDescription))) {
        box->setPlainText(QString::fromStdString(report_.getDescription().asText()));
        // Caps the description at 1000 UTF-16 units. Setting the shortened text fires textChanged
        // again, but the second run finds 1000 > 1000 false and stops: a paste that makes 1200 is
        // cut once. The hook is made after the stored text is put in, so loading does not trigger
        // it.
        connect(box, &QPlainTextEdit::textChanged, box, [box] {
            if (box->toPlainText().size() > 1000) box->setPlainText(box->toPlainText().left(1000));
        });
    }
    return true;
}

int CNewChannelReportWizardStartPropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    std::string name = getWindowText(GetDlgItem(kIdName), false);
    if (name.empty()) return refuse(istring(20121), kIdName);
    const int maximum = tools::maxReportDisplayNameLength();
    // Counts UTF-16 units by way of QString, not UTF-8 bytes, so an accented letter such as é
    // counts as 1 and not 2. The name is still in its encoded form here. A maximum of 0 or less
    // switches the limit off.
    if (maximum > 0 && maximum < QString::fromStdString(name).size())
        return refuse(istring(14141).format(istring(14137), std::to_string(maximum)), kIdName);
    tools::decodeNewlines(name);
    std::string description;
    if (auto* box = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdDescription)))
        description = box->toPlainText().toStdString();
    // A name in use is allowed once the user confirms it. The question is asked only when the
    // first test is true, and an answer other than OK keeps the user on the page with the name box
    // focused.
    if (reportSettings::isChannelReportNameInUse(names_, name) &&
        uiLib::appMessageBox(istring(20126).format(tools::quoteString(name)),
                             uiLib::MB_OKCANCEL | kDefaultSecondButton) != uiLib::IDOK) {
        if (QWidget* w = GetDlgItem(kIdName)) w->setFocus();
        return -1;
    }
    // The report is changed only after the checks have passed, so a refused name leaves the old
    // name and description in place.
    report_.setName(name);
    tools::TextVal text;
    text.setText(description);
    report_.setDescription(text);
    return 0;
}

// ---- Data source -------------------------------------------------------------------------

CNewChannelReportWizardDataSourcePropPage::CNewChannelReportWizardDataSourcePropPage(
    shared::ChannelReportConfig& report)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_NEXT), report_(report) {}

// Empties the switcher in the destructor body, while sources_ and the sub-dialogs it supplies
// still exist; members are destroyed after this.
CNewChannelReportWizardDataSourcePropPage::~CNewChannelReportWizardDataSourcePropPage() { switcher_.clear(); }

bool CNewChannelReportWizardDataSourcePropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    switcher_.init(this, kIdPlace, true);
    // The stored number is 0 for a filter, 1 for a workpad and 2 for a folder. Any other value
    // falls back to 0: a stored 5 would check the filter radio.
    const int32_t source = report_.getDataSource() == 1 || report_.getDataSource() == 2 ? report_.getDataSource() : 0;
    setChecked(source == 1 ? kIdByWorkpad : source == 2 ? kIdByFolder : kIdByFilter, true);
    showSource(source);
    onClick(kIdByFilter, [this] { showSource(0); });
    onClick(kIdByFolder, [this] { showSource(2); });
    onClick(kIdByWorkpad, [this] { showSource(1); });
    // Waits for the event loop before setting the focus, so that the rest of the dialog's setup
    // does not take it away. The current sub-dialog is looked up when the timer fires.
    QTimer::singleShot(0, this, [this] { focusFirstControl(switcher_.current()); });
    return true;
}

// Switches first and loads second, so that load works on the sub-dialog already in place.
// OnInitDialog calls this directly because presetting a radio does not send a click.
void CNewChannelReportWizardDataSourcePropPage::showSource(int32_t source) {
    switcher_.switchTo(sources_.forSource(source), false);
    sources_.load(source, report_);
}

int CNewChannelReportWizardDataSourcePropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    // -1 means that no radio is checked. The numbers are the report's own and do not follow the
    // order of the buttons: folder is the second radio but has the value 2, workpad the third with
    // 1.
    int32_t source = -1;
    if (checked(kIdByFilter)) source = 0;
    if (checked(kIdByFolder)) source = 2;
    if (checked(kIdByWorkpad)) source = 1;
    if (source < 0) {
        uiLib::appMessageBox(istring(20120), uiLib::MB_OK);
        return -1;
    }
    // Stored before the save, so that the report already has the new source when sources_ writes
    // that source's details. A false result from the save keeps the user on the page.
    report_.setDataSource(source);
    return sources_.save(source, report_) ? 0 : -1;
}

// ---- Template ------------------------------------------------------------------------------

CNewChannelReportWizardTemplatePropPage::CNewChannelReportWizardTemplatePropPage(shared::ChannelReportConfig& report)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_NEXT), report_(report) {}

bool CNewChannelReportWizardTemplatePropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    reportEditors::setUpTemplateBox(this, kIdTemplate);
    fillContentModeComboBox(newChannelReportWizardComboOf(this, kIdPresentation));
    if (QWidget* hint = GetDlgItem(kIdParametersHint)) hint->setFont(*getDerivedFont(false, true, 85));
    setWindowTextFromPath(qobject_cast<QLineEdit*>(GetDlgItem(kIdTemplate)), report_.getTemplateFilename());
    if (QComboBox* presentation = newChannelReportWizardComboOf(this, kIdPresentation)) {
        // Clears whatever selection filling the box may have left, so that it cannot pass for the
        // report's own format. If nothing is selected afterwards, OnWizardNext asks for a choice.
        presentation->setCurrentIndex(-1);
        selectComboBoxItemByData(report_.getFeedItemDescriptionFormat(), presentation);
    }
    setChecked(kIdRunCommand, false);
    onClick(kIdRunCommand, [this] { updateControls(); });
    onClick(kIdCommand, [this] {
        if (QWidget* b = GetDlgItem(kIdCommand)) reportEditors::editPostProcessingCommand(report_, b);
    });
    onClick(kIdParameters, [this] {
        if (QWidget* b = GetDlgItem(kIdParameters)) reportEditors::editTemplateParams(report_, b, 70);
    });
    updateControls();
    return true;
}

// The command button follows its check box. Called once at setup and again after each click on the
// box.
void CNewChannelReportWizardTemplatePropPage::updateControls() {
    if (QWidget* w = GetDlgItem(kIdCommand)) w->setEnabled(checked(kIdRunCommand));
}

int CNewChannelReportWizardTemplatePropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    tools::FilePath path;
    if (!validatePathCtrl(qobject_cast<QLineEdit*>(GetDlgItem(kIdTemplate)), istring(20940), true, true, path))
        return -1;
    QComboBox* presentation = newChannelReportWizardComboOf(this, kIdPresentation);
    // Checked before the setters below, so that a page without a presentation changes nothing in
    // the report. Past this point currentData belongs to a real item.
    if (!presentation || presentation->currentIndex() < 0) return refuse(istring(20139), kIdPresentation);
    report_.setTemplateFilename(path);
    report_.setFeedItemDescriptionFormat(presentation->currentData().toInt());
    // Reads the extras afresh, because the command and parameter editors work directly on report_
    // while the page is open; a copy kept since OnInitDialog could undo their changes. One field
    // is replaced and the others go back as they were.
    reportSettings::Extras extras = reportSettings::read(report_);
    extras.runCommand = checked(kIdRunCommand);
    reportSettings::write(report_, extras);
    return 0;
}

// ---- Output --------------------------------------------------------------------------------

CNewChannelReportWizardOutputPropPage::CNewChannelReportWizardOutputPropPage(shared::ChannelReportConfig& report)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_NEXT), report_(report) {}

bool CNewChannelReportWizardOutputPropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    reportEditors::setUpOutputBox(this, kIdOutput);
    setWindowTextFromPath(qobject_cast<QLineEdit*>(GetDlgItem(kIdOutput)), report_.getOutputFilename());
    setChecked(kIdShow, report_.getShowResults());
    const reportSettings::Extras extras = reportSettings::read(report_);
    // FTP settings are edited in the page's own copy, ftp_, and reach the report in OnWizardNext
    // if the box is checked. The email editor differs: it is given report_ itself.
    if (extras.ftp) ftp_ = *extras.ftp;
    setChecked(kIdFtpOn, extras.ftp != nullptr);
    setChecked(kIdEmailOn, extras.email != nullptr);
    onClick(kIdFtpOn, [this] { updateControls(); });
    onClick(kIdEmailOn, [this] { updateControls(); });
    onClick(kIdFtp, [this] {
        if (QWidget* b = GetDlgItem(kIdFtp)) reportEditors::editFtpLocation(ftp_, b);
    });
    onClick(kIdEmail, [this] {
        if (QWidget* b = GetDlgItem(kIdEmail)) reportEditors::editEmail(report_, b, &emailSize_);
    });
    updateControls();
    return true;
}

// Each "..." button can be used only while its check box is on. The settings behind it stay as
// they are when the box is switched off.
void CNewChannelReportWizardOutputPropPage::updateControls() {
    if (QWidget* w = GetDlgItem(kIdFtp)) w->setEnabled(checked(kIdFtpOn));
    if (QWidget* w = GetDlgItem(kIdEmail)) w->setEnabled(checked(kIdEmailOn));
}

int CNewChannelReportWizardOutputPropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    tools::FilePath path;
    if (!validatePathCtrl(qobject_cast<QLineEdit*>(GetDlgItem(kIdOutput)), istring(20941), true, false, path))
        return -1;
    // The report needs at least one way out: a file, the screen, FTP or email. An empty path with
    // just the show box checked passes; an empty path with nothing checked is refused.
    if (path.str().empty() && !checked(kIdShow) && !checked(kIdFtpOn) && !checked(kIdEmailOn))
        return refuse(istring(20125), kIdOutput);
    report_.setOutputFilename(path);
    report_.setShowResults(checked(kIdShow));
    reportSettings::Extras extras = reportSettings::read(report_);
    // Gives the extras a copy of their own, leaving ftp_ to the page for a return visit. A null
    // pointer stands for off, which is how OnInitDialog decides whether to check the box.
    extras.ftp.reset(checked(kIdFtpOn) ? new tools::FtpFileLocation(ftp_) : nullptr);
    // Unchecking drops the email settings. Nothing is copied in the other case, since the editor
    // worked on the report directly.
    if (!checked(kIdEmailOn)) extras.email.reset();
    reportSettings::write(report_, extras);
    return 0;
}

// ---- Automatic runs ----------------------------------------------------------------------

CNewChannelReportWizardAutoGeneratePropPage::CNewChannelReportWizardAutoGeneratePropPage(
    shared::ChannelReportConfig& report)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_NEXT), report_(report) {}

bool CNewChannelReportWizardAutoGeneratePropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    // Does the job of the heading, which this page lacks.
    if (QWidget* w = GetDlgItem(kIdAutoRun)) w->setFont(*getBoldFont());
    reportEditors::fillIntervalCombo(newChannelReportWizardComboOf(this, kIdInterval));
    const reportSettings::Extras extras = reportSettings::read(report_);
    QComboBox* interval = newChannelReportWizardComboOf(this, kIdInterval);
    // One day, 86400 seconds, is the interval suggested when the report has none of its own.
    const QString day = QString::fromStdString(tools::formatElapsedTime(86400, false));
    // Run times take precedence over an interval. With no run times, an interval of 3600 checks
    // the automatic run and "Every" and shows that interval; an interval of 0 leaves the automatic
    // run off, with "Every" and one day ready for when the user turns it on.
    if (!extras.runTimes.empty()) {
        setChecked(kIdAutoRun, true);
        setChecked(kIdAtTimes, true);
        if (interval) interval->setEditText(day);
    } else {
        setChecked(kIdEvery, true);
        if (extras.autoUpdateInterval < 1) {
            if (interval) interval->setEditText(day);
        } else {
            setChecked(kIdAutoRun, true);
            if (interval)
                interval->setEditText(QString::fromStdString(tools::formatElapsedTime(extras.autoUpdateInterval, true)));
        }
    }
    onClick(kIdAutoRun, [this] { updateControls(); });
    onClick(kIdEvery, [this] {
        updateControls();
        if (QWidget* w = GetDlgItem(kIdInterval)) w->setFocus();
    });
    // The schedule editor opens from a zero timer, so the click is fully handled, and the radio
    // shown as checked, before the editor appears.
    onClick(kIdAtTimes, [this] {
        updateControls();
        QTimer::singleShot(0, this, [this] { editSchedule(); });
    });
    onClick(kIdSchedule, [this] { editSchedule(); });
    updateControls();
    return true;
}

// The radios depend on the main check box, and the interval box and schedule button on both the
// main box and their radio. With the main box off all four are disabled, though the radios keep
// their state.
void CNewChannelReportWizardAutoGeneratePropPage::updateControls() {
    const bool on = checked(kIdAutoRun);
    for (int32_t id : {kIdEvery, kIdAtTimes})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
    if (QWidget* w = GetDlgItem(kIdInterval)) w->setEnabled(on && checked(kIdEvery));
    if (QWidget* w = GetDlgItem(kIdSchedule)) w->setEnabled(on && checked(kIdAtTimes));
}

void CNewChannelReportWizardAutoGeneratePropPage::editSchedule() {
    if (QWidget* b = GetDlgItem(kIdSchedule)) reportEditors::editSchedule(report_, b);
}

int CNewChannelReportWizardAutoGeneratePropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    // Read here and not earlier, because editSchedule works on report_ while the page is open.
    reportSettings::Extras extras = reportSettings::read(report_);
    const bool autoRun = checked(kIdAutoRun);
    if (autoRun) {
        if (checked(kIdEvery)) {
            QComboBox* interval = newChannelReportWizardComboOf(this, kIdInterval);
            int32_t seconds = 0;
            // Text that does not parse as an interval keeps the user on the page, and nothing has
            // been written to the report yet.
            if (!interval || !tools::parseTimeInterval(interval->currentText().trimmed().toStdString(), &seconds))
                return refuse(istring(20123), kIdInterval);
            // The two ways of running exclude each other. Run times left behind here would win
            // over the interval the next time OnInitDialog reads the report.
            extras.runTimes.clear();
            extras.autoUpdateInterval = seconds;
        } else if (checked(kIdAtTimes)) {
            // Clears just the interval; the run times stay as the schedule editor left them.
            extras.autoUpdateInterval = 0;
        } else {
            return refuse(istring(20123), kIdInterval);
        }
    } else {
        // With automatic runs off both kinds of schedule are cleared, so the report holds no trace
        // of one.
        extras.runTimes.clear();
        extras.autoUpdateInterval = 0;
    }
    reportSettings::write(report_, extras);
    // Showing the report is enough only when the user starts it by hand. It does not count for an
    // automatic run, nor for a workpad report (source 1) that is generated when the workpad
    // changes.
    const bool shownOnly = report_.getShowResults() && !autoRun &&
                           !(report_.getDataSource() == 1 && report_.getGenerateReportOnWorkpadChange());
    // Tests the output again, now that the schedule is known. Example: the output page accepts
    // "show" alone, but with automatic runs on, shownOnly is false, and with no file, FTP or email
    // the user is sent back.
    if (shownOnly || extras.ftp || extras.email || !report_.getOutputFilename().str().empty()) return 0;
    uiLib::appMessageBox(istring(20125), uiLib::MB_OK);
    // Goes back to the output page, which works because the sheet adds that page directly before
    // this one. The -1 below then stops the pending Next from moving the user forward again.
    if (sheet()) sheet()->PressButton(PSBTN_BACK);
    return -1;
}

// ---- Summary ----------------------------------------------------------------------------

CNewChannelReportWizardFinishPropPage::CNewChannelReportWizardFinishPropPage(shared::ChannelReportConfig& report)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_FINISH), report_(report) {}

// Builds the text from the report alone, without touching any control. Lines are gathered first
// and joined at the end, so a setting that is not in use simply adds no line.
std::string CNewChannelReportWizardFinishPropPage::buildSummary(const shared::ChannelReportConfig& report) {
    std::vector<std::string> lines;
    // Puts the item choice inside the sentence: a closing full stop is removed, the bracketed note
    // added and the stop put back. "From my folder." with a note "x" becomes "From my folder (x)."
    // With a control value other than 1 or 2 there is no note, and the line still ends in one full
    // stop.
    const auto suffix = [&report](std::string text) {
        if (!text.empty() && text.back() == '.') text.pop_back();
        if (report.getFeedItemControl() == 1) text += " (" + istring(20449) + ")";
        if (report.getFeedItemControl() == 2) text += " (" + istring(20450) + ")";
        return text + ".";
    };
    switch (report.getDataSource()) {
        case 0:
            lines.push_back(suffix(istring(20447).format(tools::quoteString(report.getChannelFilterName()))));
            break;
        case 2:
            // Exactly one folder has its own text; none and several share the other.
            lines.push_back(suffix(istring(report.getChannelFolderGuids().size() == 1 ? 21151 : 21150)));
            break;
        case 1: {
            options::GlobalOptions::WorkpadOptions2& workpads = options::GlobalOptions::instance().workpads();
            // The workpad pointer comes from a shared list, so the lock is held from the search
            // until the name has been read. The guard ends with this case's braces; do not carry
            // the pointer past them.
            CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
            if (archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(report.getWorkpadGuid()))
                lines.push_back(istring(20451).format(workpad->getName(1, true, -1)));
            else
                lines.push_back(istring(20452));
            break;
        }
        default:
            break;
    }
    if (!report.getTemplateFilename().str().empty())
        lines.push_back(istring(20453).format(fileNameOf(report.getTemplateFilename())));
    const int32_t format = report.getFeedItemDescriptionFormat();
    // The three texts have consecutive ids after 20453, which is the template line's: format 2
    // gives 20455. A format outside 1 to 3 adds no line, and the range test keeps the sum from
    // reaching unrelated texts.
    if (format >= 1 && format <= 3) lines.push_back(istring(20453 + format));
    if (!report.getOutputFilename().str().empty())
        lines.push_back(istring(20457).format(fileNameOf(report.getOutputFilename())));
    if (report.getShowResults()) lines.push_back(istring(20458));
    const reportSettings::Extras extras = reportSettings::read(report);
    if (extras.ftp) {
        // Reading the address can throw. The summary then goes on without the FTP line, as it also
        // does when the host name is empty. The line shows the host name, not the whole address.
        try {
            const net::Url url(extras.ftp->getUrl());
            if (!url.hostName().empty()) lines.push_back(istring(20459).format(url.hostName()));
        } catch (const std::exception&) {
        }
    }
    if (extras.autoUpdateInterval > 0)
        lines.push_back(istring(20460).format(tools::formatElapsedTime(extras.autoUpdateInterval, true)));
    std::string summary;
    // The line break goes before each line except the first, so the text neither starts nor ends
    // with an empty line.
    for (const std::string& line : lines)
        summary += (summary.empty() ? "" : "\n") + std::string(kNewChannelReportWizardBullet) + line;
    return summary;
}

// Fills in the name and summary at each activation, not once in OnInitDialog, because the user can
// go back, change an earlier page and return here.
bool CNewChannelReportWizardFinishPropPage::OnSetActive() {
    CWizardInfoPage::OnSetActive();
    if (QWidget* name = GetDlgItem(kIdName)) {
        name->setFont(*getDerivedFont(false, false, 125));
        setWindowText(name, report_.formatName(1, false, -1));
    }
    if (auto* summary = qobject_cast<QLabel*>(GetDlgItem(kIdSummary))) {
        summary->setWordWrap(true);
        summary->setText(QString::fromStdString(buildSummary(report_)));
    }
    return true;
}

// ---- The sheet ------------------------------------------------------------------------------

CNewChannelReportWizardPropSheet::CNewChannelReportWizardPropSheet(shared::ChannelReportConfig& report,
                                                                   const std::set<std::string>* names,
                                                                   QWidget* parent)
    : CAppPropertySheet(istring(20446), parent, 0, true),
      start(report, names),
      dataSource(report),
      templatePage(report),
      output(report),
      autoGenerate(report),
      finish(report),
      report_(report) {
    setObjectName(QStringLiteral("newChannelReportWizard"));
    // The order of this list is the order of the wizard. The automatic run page relies on the
    // output page coming directly before it, as it presses Back to reach it.
    for (CAppPropertyPage* p : std::initializer_list<CAppPropertyPage*>{&start, &dataSource, &templatePage, &output,
                                                                       &autoGenerate, &finish})
        AddPage(p);
}

// The pages are members and not heap objects, so the sheet has to let go of them here, before they
// are destroyed and the base destructor runs.
CNewChannelReportWizardPropSheet::~CNewChannelReportWizardPropSheet() { detachPages(); }

bool CNewChannelReportWizardPropSheet::OnInitDialog() {
    CAppPropertySheet::OnInitDialog();
    // Done after the base class has set the sheet up, so that the finished window is the one being
    // placed.
    positionWindowOverParent(this);
    return true;
}
