/*
 * Edits the settings of one channel report in a dialog that works on its own copy, report_.
 * OnInitDialog fills the controls from it, and the editors behind the buttons change it at once,
 * while the dialog is still open. The controls themselves are read back in OnOK, which checks them
 * in turn and ends the dialog only when all checks pass. The part that depends on the data source
 * is switched in by switcher_ and loaded and saved through sources_. Schedule, FTP, e-mail and
 * command settings travel as reportSettings::Extras, read from and written to the report.
 */
#include "misc/stringHelpers.h"
#include "pellard/wizards/channelReportConfigDlg.h"

#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "pellard/wizards/channelReportEditors.h"
#include "pellard/wizards/channelReportSettings.h"
#include "tools/dateTime.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "tools/textVal.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

using uiLib::internal::istring;

namespace {

using ChannelReportConfigDlg = CChannelReportConfigDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kRadio = kTab | uiLib::BS_AUTORADIOBUTTON;
// The second button (Cancel) is the box's default.
constexpr uint32_t kDefaultSecondButton = 0x100;

// Labels that the code never looks up have the id -1. kIdSourcePlace is an empty label that marks
// where the part for the chosen source goes, and kIdMoreTemplates is a plain label until
// OnInitDialog replaces it by a link. The interval box is CBS_DROPDOWN so that a time can be
// typed; the other two combo boxes allow only their list entries.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ChannelReportConfigDlg::kTemplateId,
    uiLib::DS_SETFONT,
    300,
    300,
    "Channel report",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ChannelReportConfigDlg::kIdNameLabel, "Report &name:", 7, 9, 60, 8, kChild},
        {"EDIT", ChannelReportConfigDlg::kIdName, "", 70, 7, 223, 13, kTab | uiLib::WS_BORDER},
        {"STATIC", -1, "Description:", 7, 26, 60, 8, kChild},
        {"EDIT", ChannelReportConfigDlg::kIdDescription, "", 70, 24, 223, 26,
         kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"STATIC", ChannelReportConfigDlg::kIdSourceLabel, "&Source:", 7, 58, 60, 8, kChild},
        {"COMBOBOX", ChannelReportConfigDlg::kIdSource, "", 70, 56, 100, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", ChannelReportConfigDlg::kIdSourcePlace, "", 70, 73, 230, 52, kChild},
        {"STATIC", ChannelReportConfigDlg::kIdTemplateLabel, "&Template file:", 7, 132, 60, 8, kChild},
        {"EDIT", ChannelReportConfigDlg::kIdTemplate, "", 70, 130, 223, 13, kTab | uiLib::WS_BORDER},
        {"STATIC", -1, "&Presentation:", 7, 150, 60, 8, kChild},
        {"COMBOBOX", ChannelReportConfigDlg::kIdPresentation, "", 70, 148, 90, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", ChannelReportConfigDlg::kIdParameters, "Parameters", 166, 147, 60, 14, kTab},
        {"STATIC", ChannelReportConfigDlg::kIdMoreTemplates, "Get more templates", 230, 150, 63, 10, kTab},
        {"BUTTON", ChannelReportConfigDlg::kIdRunCommand, "Run post-processing command", 70, 166, 130, 10, kCheck},
        {"BUTTON", ChannelReportConfigDlg::kIdCommand, "...", 204, 164, 16, 13, kTab},
        {"STATIC", ChannelReportConfigDlg::kIdOutputLabel, "&Output file:", 7, 186, 60, 8, kChild},
        {"EDIT", ChannelReportConfigDlg::kIdOutput, "", 70, 184, 223, 13, kTab | uiLib::WS_BORDER},
        {"BUTTON", ChannelReportConfigDlg::kIdShowResults, "Show results", 70, 202, 70, 10, kCheck},
        {"BUTTON", ChannelReportConfigDlg::kIdFtpOn, "Send results to FTP server", 70, 216, 110, 10, kCheck},
        {"BUTTON", ChannelReportConfigDlg::kIdFtp, "...", 184, 214, 16, 13, kTab},
        {"BUTTON", ChannelReportConfigDlg::kIdEmailOn, "Email report", 70, 230, 110, 10, kCheck},
        {"BUTTON", ChannelReportConfigDlg::kIdEmail, "...", 184, 228, 16, 13, kTab},
        {"BUTTON", ChannelReportConfigDlg::kIdAutoRun, "&Automatically run the report", 7, 248, 130, 10, kCheck},
        {"BUTTON", ChannelReportConfigDlg::kIdEvery, "Every", 18, 263, 40, 10, kRadio},
        {"COMBOBOX", ChannelReportConfigDlg::kIdInterval, "", 60, 261, 70, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", ChannelReportConfigDlg::kIdAtTimes, "At specific times", 140, 263, 80, 10, kRadio},
        {"BUTTON", ChannelReportConfigDlg::kIdSchedule, "...", 222, 261, 16, 13, kTab},
        {"BUTTON", ChannelReportConfigDlg::kIdHelp, "&Help", 7, 280, 40, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 189, 280, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 243, 280, 50, 14, kTab},
    }}};

// A control that is missing or isn't a button counts as unchecked.
bool channelReportConfigIsChecked(const QWidget* dialog, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(getDlgItem(dialog, id));
    return b && b->isChecked();
}
void channelReportConfigSetChecked(const QWidget* dialog, int32_t id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(dialog, id))) b->setChecked(on);
}
QComboBox* channelReportConfigComboOf(const QWidget* dialog, int32_t id) {
    return qobject_cast<QComboBox*>(getDlgItem(dialog, id));
}

// Lengths count UTF-16 units, as the name box does.
int utf16Length(const std::string& text) { return static_cast<int>(QString::fromStdString(text).size()); }

}  // namespace

// The debug setting takes precedence over the built-in address, which also serves when there is no
// debug store.
std::string moreReportTemplatesUrl() {
    const std::string fallback = "https://rivno.example.org/templates/reports/";
    config::Store* store = uiLib::debugStore();
    return store ? store->getString("Debug", "ReportTemplatesMoreInfoUrl", fallback) : fallback;
}

// The report is copied, but the set of names is kept by pointer and read in OnOK, so it must
// outlive the dialog.
CChannelReportConfigDlg::CChannelReportConfigDlg(const shared::ChannelReportConfig& report,
                                                 const std::set<std::string>* namesInUse, QWidget* parent)
    : CAppDialog(kTemplateId, parent), report_(report), namesInUse_(namesInUse) {}

// The destructor's body runs before members and child widgets are destroyed, so the switcher is
// cleared while the parts in sources_ still exist.
CChannelReportConfigDlg::~CChannelReportConfigDlg() { switcher_.clear(); }

bool CChannelReportConfigDlg::OnInitDialog() {
    // The boxes are set up and the link is put in before the base class initialises, so that it
    // already meets the final controls.
    reportEditors::setUpTemplateBox(this, kIdTemplate);
    reportEditors::setUpOutputBox(this, kIdOutput);
    // The cast keeps a control that is already a link from being replaced again.
    if (QWidget* plain = GetDlgItem(kIdMoreTemplates); plain && !dynamic_cast<AppUrlLinkButton*>(plain)) {
        auto* link = replaceControl(plain, new AppUrlLinkButton(nullptr, this));
        link->setText(QStringLiteral("Get more templates"));
        setUrlLinkButton(link, moreReportTemplatesUrl());
    }
    CAppDialog::OnInitDialog();
    positionWindowOverParent(this);
    for (int32_t id : {kIdNameLabel, kIdSourceLabel, kIdTemplateLabel, kIdOutputLabel, kIdAutoRun})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    if (QComboBox* source = channelReportConfigComboOf(this, kIdSource)) {
        // The numbers are the report's data source values, kept as item data. They are added in
        // the order 0, 2, 1, so a list index must not be taken for a source; selectedSource reads
        // the data.
        addComboBoxItem(istring(20780), source, 0);
        addComboBoxItem(istring(20781), source, 2);
        addComboBoxItem(istring(20782), source, 1);
        connect(source, qOverload<int>(&QComboBox::activated), this, [this] { onSourceChanged(); });
    }
    switcher_.init(this, kIdSourcePlace, true);
    fillContentModeComboBox(channelReportConfigComboOf(this, kIdPresentation));
    reportEditors::fillIntervalCombo(channelReportConfigComboOf(this, kIdInterval));
    if (auto* description = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdDescription)))
        connect(description, &QPlainTextEdit::textChanged, description, [description] {
            // setPlainText emits textChanged again, but that second pass finds no more than 1000
            // characters and stops. It also puts the cursor at the start, hence the move to the
            // end. The connection is made before the box is filled, so a stored description of
            // 1200 characters is cut to 1000 on opening too.
            if (description->toPlainText().size() > 1000) {
                QString text = description->toPlainText().left(1000);
                description->setPlainText(text);
                description->moveCursor(QTextCursor::End);
            }
        });

    std::string shownName = report_.getName();
    tools::encodeNewlines(shownName);
    setWindowText(GetDlgItem(kIdName), shownName);
    // Kept without the newline encoding that the box shows, because OnOK compares it with the
    // decoded name.
    storedName_ = report_.getName();
    if (auto* description = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdDescription)))
        description->setPlainText(QString::fromStdString(report_.getDescription().asText()));
    // A stored source other than 1 or 2 is shown as 0.
    const int32_t source = report_.getDataSource() == 1 || report_.getDataSource() == 2 ? report_.getDataSource() : 0;
    selectComboBoxItemByData(source, channelReportConfigComboOf(this, kIdSource));
    // QComboBox emits activated only when the user chooses, so a selection made by code needs this
    // call to bring in the part for the source.
    onSourceChanged();
    if (QComboBox* presentation = channelReportConfigComboOf(this, kIdPresentation)) {
        // A combo box selects its first entry by itself while it is being filled. Clearing that
        // keeps it from passing for the report's own format; OnOK refuses an index below 0.
        presentation->setCurrentIndex(-1);
        selectComboBoxItemByData(report_.getFeedItemDescriptionFormat(), presentation);
    }
    setWindowTextFromPath(qobject_cast<QLineEdit*>(GetDlgItem(kIdTemplate)), report_.getTemplateFilename());
    setWindowTextFromPath(qobject_cast<QLineEdit*>(GetDlgItem(kIdOutput)), report_.getOutputFilename());
    channelReportConfigSetChecked(this, kIdShowResults, report_.getShowResults());
    const reportSettings::Extras extras = reportSettings::read(report_);
    channelReportConfigSetChecked(this, kIdRunCommand, extras.runCommand);
    channelReportConfigSetChecked(this, kIdFtpOn, extras.ftp != nullptr);
    channelReportConfigSetChecked(this, kIdEmailOn, extras.email != nullptr);
    // Run times take precedence over an interval. Without them Every is checked even when the
    // report doesn't run by itself, so a mode is ready once the user ticks the automatic run: an
    // interval of 3600 checks both boxes, an interval of 0 only Every.
    if (!extras.runTimes.empty()) {
        channelReportConfigSetChecked(this, kIdAutoRun, true);
        channelReportConfigSetChecked(this, kIdAtTimes, true);
    } else {
        channelReportConfigSetChecked(this, kIdEvery, true);
        channelReportConfigSetChecked(this, kIdAutoRun, extras.autoUpdateInterval >= 1);
    }
    if (QComboBox* interval = channelReportConfigComboOf(this, kIdInterval))
        interval->setEditText(QString::fromStdString(extras.autoUpdateInterval >= 1
                                                         ? tools::formatElapsedTime(extras.autoUpdateInterval, true)
                                                         : istring(20756)));
    // Runs from the event loop after this method has returned, so the focus is set once the
    // initialisation is over.
    QTimer::singleShot(0, this, [this] { onPostInitDialog(); });
    updateControls();
    return true;
}

void CChannelReportConfigDlg::onPostInitDialog() {
    // A report without a name starts in the name box, any other in the part for its source.
    if (getWindowText(GetDlgItem(kIdName), true).empty()) {
        if (QWidget* name = GetDlgItem(kIdName)) name->setFocus();
    } else {
        focusFirstControl(switcher_.current());
    }
    updateControls();
}

int32_t CChannelReportConfigDlg::selectedSource() const {
    QComboBox* source = channelReportConfigComboOf(this, kIdSource);
    // Nothing selected gives -1, because 0 is a valid source.
    return source && source->currentIndex() >= 0 ? source->currentData().toInt() : -1;
}

void CChannelReportConfigDlg::onSourceChanged() {
    const int32_t source = selectedSource();
    if (source < 0) return;
    // The part being left isn't saved: only OnOK calls save, and only for the source selected
    // then.
    switcher_.switchTo(sources_.forSource(source), false);
    sources_.load(source, report_);
}

void CChannelReportConfigDlg::updateControls() {
    const bool autoRun = channelReportConfigIsChecked(this, kIdAutoRun);
    for (int32_t id : {kIdEvery, kIdAtTimes})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(autoRun);
    // The interval and the schedule button each need both the automatic run and their own radio
    // button.
    if (QWidget* w = GetDlgItem(kIdInterval)) w->setEnabled(autoRun && channelReportConfigIsChecked(this, kIdEvery));
    if (QWidget* w = GetDlgItem(kIdSchedule)) w->setEnabled(autoRun && channelReportConfigIsChecked(this, kIdAtTimes));
    const std::pair<int32_t, int32_t> pairs[] = {{kIdRunCommand, kIdCommand}, {kIdFtpOn, kIdFtp}, {kIdEmailOn, kIdEmail}};
    for (const auto& [check, button] : pairs)
        if (QWidget* w = GetDlgItem(button)) w->setEnabled(channelReportConfigIsChecked(this, check));
}

void CChannelReportConfigDlg::editSchedule() {
    if (QWidget* button = GetDlgItem(kIdSchedule)) reportEditors::editSchedule(report_, button);
}

// Ids without a case here, OK and Cancel among them, go to the base class.
bool CChannelReportConfigDlg::OnCommand(int32_t id) {
    QWidget* button = GetDlgItem(id);
    switch (id) {
        case kIdRunCommand:
        case kIdFtpOn:
        case kIdEmailOn:
        case kIdAutoRun:
            updateControls();
            return true;
        case kIdEvery:
            updateControls();
            if (QWidget* w = GetDlgItem(kIdInterval)) w->setFocus();
            return true;
        case kIdAtTimes:
            updateControls();
            // Choosing specific times opens the schedule at once, but through the event loop, so
            // that the radio button's click is finished first.
            QTimer::singleShot(0, this, [this] { OnCommand(kIdSchedule); });
            return true;
        case kIdSchedule:
            editSchedule();
            return true;
        case kIdParameters:
            if (button) reportEditors::editTemplateParams(report_, button, 40);
            return true;
        case kIdCommand:
            if (button) reportEditors::editPostProcessingCommand(report_, button);
            return true;
        case kIdFtp:
            if (button) {
                reportSettings::Extras extras = reportSettings::read(report_);
                // Editing starts from the stored location or from an empty one, and the result
                // reaches report_ only when the editor returns true.
                tools::FtpFileLocation location = extras.ftp ? *extras.ftp : tools::FtpFileLocation();
                if (reportEditors::editFtpLocation(location, button))
                    reportSettings::setFtpUploadLocation(report_, &location);
            }
            return true;
        case kIdEmail:
            if (button) reportEditors::editEmail(report_, button, &emailSize_);
            return true;
        default:
            return CAppDialog::OnCommand(id);
    }
}

void CChannelReportConfigDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Shows the reason and moves the focus to the control to correct. Callers return with it, so
    // the dialog stays open.
    const auto refuse = [this](const std::string& text, int32_t focus) {
        uiLib::appMessageBox(text, uiLib::MB_OK);
        if (QWidget* w = GetDlgItem(focus)) w->setFocus();
    };
    const int32_t source = selectedSource();
    if (source < 0) return refuse(istring(20120), kIdSource);
    std::string name = getWindowText(GetDlgItem(kIdName), false);
    if (name.empty()) return refuse(istring(20121), kIdName);
    const int maximum = tools::maxReportDisplayNameLength();
    // A maximum of 0 or less means no limit. The text is measured as the box shows it, before
    // newlines are decoded: with a maximum of 100, 100 units pass and 101 are refused.
    if (maximum > 0 && maximum < utf16Length(name))
        return refuse(istring(14141).format(istring(14137), std::to_string(maximum)), kIdName);
    tools::decodeNewlines(name);
    std::string description;
    if (auto* box = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdDescription)))
        description = box->toPlainText().toStdString();
    tools::FilePath templatePath, outputPath;
    if (!validatePathCtrl(qobject_cast<QLineEdit*>(GetDlgItem(kIdTemplate)), istring(20940), true, true, templatePath))
        return;
    if (!validatePathCtrl(qobject_cast<QLineEdit*>(GetDlgItem(kIdOutput)), istring(20941), true, false, outputPath))
        return;
    // Read afresh, because the editors may have changed report_ since the dialog opened. What
    // isn't altered below is written back as it was.
    reportSettings::Extras extras = reportSettings::read(report_);
    if (channelReportConfigIsChecked(this, kIdAutoRun)) {
        if (channelReportConfigIsChecked(this, kIdEvery)) {
            QComboBox* interval = channelReportConfigComboOf(this, kIdInterval);
            int32_t seconds = 0;
            if (!interval || !tools::parseTimeInterval(interval->currentText().trimmed().toStdString(), &seconds))
                return refuse(istring(20123), kIdInterval);
            // Only one mode is stored: an interval drops the run times, and specific times set the
            // interval to 0. Otherwise OnInitDialog would show leftover run times instead of the
            // interval.
            extras.runTimes.clear();
            extras.autoUpdateInterval = seconds;
        } else if (channelReportConfigIsChecked(this, kIdAtTimes)) {
            extras.autoUpdateInterval = 0;
        } else {
            return refuse(istring(20123), kIdInterval);
        }
    } else {
        extras.runTimes.clear();
        extras.autoUpdateInterval = 0;
    }
    // Case is ignored, so changing "News" to "NEWS" is no new name. Unless alwaysCheckName_ is
    // set, an unchanged name skips the check, so a report doesn't clash with itself.
    const bool nameChanged = QString::fromStdString(name).compare(QString::fromStdString(storedName_),
                                                                  Qt::CaseInsensitive) != 0;
    if ((alwaysCheckName_ || nameChanged) && reportSettings::isChannelReportNameInUse(namesInUse_, name)) {
        // A name in use is only a warning: OK keeps it, while any other answer leads back to the
        // name box.
        if (uiLib::appMessageBox(istring(20126).format(tools::quoteString(name)),
                                 uiLib::MB_OKCANCEL | kDefaultSecondButton) != uiLib::IDOK) {
            if (QWidget* w = GetDlgItem(kIdName)) w->setFocus();
            return;
        }
    }
    // From here on report_ changes although later checks can still refuse. The dialog then stays
    // open, and the next OK sets these fields again from the controls.
    report_.setName(name);
    tools::TextVal text;
    text.setText(description);
    report_.setDescription(text);
    report_.setDataSource(source);
    // Must come before the checks below, which read the folders and the workpad setting from
    // report_.
    if (!sources_.save(source, report_)) return;
    if (source == 2 && report_.getChannelFolderGuids().empty()) {
        uiLib::appMessageBox(istring(20122), uiLib::MB_OK);
        // Source 2 needs at least one folder. The chooser opens from the event loop, after OnOK
        // has returned.
        QTimer::singleShot(0, this, [this] { sources_.folders.chooseFolders(); });
        return;
    }
    const bool hasOutput = !outputPath.str().empty();
    // The results must go somewhere. An output file, FTP or e-mail is required when the results
    // aren't shown, when the report runs automatically, or when source 1 generates it on workpad
    // changes. With Show results ticked, no automatic run and source 0, none is needed; ticking
    // the automatic run makes one necessary.
    if ((!channelReportConfigIsChecked(this, kIdShowResults) || channelReportConfigIsChecked(this, kIdAutoRun) ||
         (source == 1 && report_.getGenerateReportOnWorkpadChange())) &&
        !(channelReportConfigIsChecked(this, kIdFtpOn) || channelReportConfigIsChecked(this, kIdEmailOn) || hasOutput))
        return refuse(istring(20125), kIdOutput);
    report_.setTemplateFilename(templatePath);
    QComboBox* presentation = channelReportConfigComboOf(this, kIdPresentation);
    if (!presentation || presentation->currentIndex() < 0) return refuse(istring(20139), kIdPresentation);
    report_.setFeedItemDescriptionFormat(presentation->currentData().toInt());
    report_.setOutputFilename(outputPath);
    report_.setShowResults(channelReportConfigIsChecked(this, kIdShowResults));
    extras.runCommand = channelReportConfigIsChecked(this, kIdRunCommand);
    // OnInitDialog ticks these boxes by whether the details exist, so an unticked box has to drop
    // them or it would come back ticked.
    if (!channelReportConfigIsChecked(this, kIdFtpOn)) extras.ftp.reset();
    if (!channelReportConfigIsChecked(this, kIdEmailOn)) extras.email.reset();
    // The extras were a local copy until now and are written only once no check can refuse any
    // more.
    reportSettings::write(report_, extras);
    EndDialog(uiLib::IDOK);
}
