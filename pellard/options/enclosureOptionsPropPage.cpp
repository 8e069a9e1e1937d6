/*
 * Lets the user choose when enclosures are downloaded automatically, where they are saved, which
 * file types count and when they are deleted, and opens the download queue. OnInitDialog copies
 * the options into the controls, and clicks go through onCommand, which greys what doesn't apply
 * or opens the times popup. validatePage and savePage share collectValues, which checks the fields
 * and hands back parsed values; savePage writes to the options once the last check has passed.
 * Chosen time intervals wait in downloadTimes until then.
 */
#include "pellard/options/enclosureOptionsPropPage.h"

#include "download/downloadManager.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/common/timeIntervalsMiniDlg.h"
#include "pellard/options/downloadedFilesQueueMiniDlg.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/dateTime.h"
#include "tools/fileTests.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cctype>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kRadio = kTab | uiLib::BS_AUTORADIOBUTTON;
constexpr uint32_t kEnclosureOptionsEdit = kTab | uiLib::WS_BORDER;
using EnclosureOptionsPropPage = CEnclosureOptionsPropPage;

// WS_GROUP on Any time starts the radio group, which sets the three time choices apart from the
// check box above. The save folder edit and the queue button are plain here; OnInitDialog swaps
// them for richer controls.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    EnclosureOptionsPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    300,
    226,
    "Enclosures",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", EnclosureOptionsPropPage::kAutoDownload, "&Automatically download enclosures", 7, 7, 200, 10,
         kCheck},
        {"STATIC", EnclosureOptionsPropPage::kSaveLabel, "&Save in:", 13, 25, 40, 8, kChild},
        {"EDIT", EnclosureOptionsPropPage::kSaveFolder, "", 60, 23, 233, 12, kEnclosureOptionsEdit},
        {"STATIC", EnclosureOptionsPropPage::kTypesLabel, "File &types:", 13, 43, 40, 8, kChild},
        {"EDIT", EnclosureOptionsPropPage::kFileTypes, "", 60, 41, 233, 30,
         kEnclosureOptionsEdit | uiLib::ES_MULTILINE},
        {"STATIC", EnclosureOptionsPropPage::kWhenLabel, "Files can be downloaded...", 13, 79, 150, 8, kChild},
        {"BUTTON", EnclosureOptionsPropPage::kAnyTime, "Any time", 19, 92, 120, 10, kRadio | uiLib::WS_GROUP},
        {"BUTTON", EnclosureOptionsPropPage::kBlackouts, "During channel blackouts", 19, 104, 120, 10, kRadio},
        {"BUTTON", EnclosureOptionsPropPage::kSelectedTimes, "At selected times", 19, 116, 80, 10, kRadio},
        {"BUTTON", EnclosureOptionsPropPage::kTimes, "...", 101, 114, 16, 14, kTab},
        {"STATIC", EnclosureOptionsPropPage::kDeleteLabel, "Automatically &delete files after:", 13, 138, 130, 8,
         kChild},
        {"COMBOBOX", EnclosureOptionsPropPage::kDeleteAfter, "", 150, 136, 80, 80, kTab | uiLib::CBS_DROPDOWN},
        {"STATIC", EnclosureOptionsPropPage::kMaxLabel, "Max. #  new enclosures per channel update:", 13, 156, 168, 8,
         kChild},
        {"EDIT", EnclosureOptionsPropPage::kMaxNew, "", 185, 154, 30, 12, kEnclosureOptionsEdit},
        {"BUTTON", EnclosureOptionsPropPage::kQueue, "Download queue", 7, 198, 100, 16, kTab},
    }}};

// Not owned: whoever sets it must keep the manager alive for as long as it is set. Null makes
// downloadManager() fall back to the shared instance.
download::DownloadManager* gEnclosureOptionsManager = nullptr;

std::string enclosureOptionsText(int32_t id) { return uiLib::internal::istring(id); }

bool enclosureOptionsIsChecked(const QWidget* page, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(getDlgItem(page, id));
    return b && b->isChecked();
}

void enclosureOptionsSetCheck(const QWidget* page, int32_t id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(page, id))) b->setChecked(on);
}

bool enclosureOptionsSameNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. unsigned char keeps negative values away from std::tolower, which is undefined for
    // them.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // Both positions are inclusive, hence the + 1: " a b " has first 1 and last 3, so 3 characters
    // are kept. Text made of blanks alone has already returned.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool isMimePart(const std::string& part) {
    // std::all_of is true for an empty range, so the empty test is what makes "audio/" fail.
    return !part.empty() && std::all_of(part.begin(), part.end(),
                                        [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

}  // namespace

// Accepts words that are either a MIME type with a single slash or an extension with or without
// its leading dot. "mp3, .ogg;audio/mpeg" passes as three words; "a/b/c", "tar.gz" and a lone "."
// fail, and one bad word fails the whole list. Text without words is refused too.
bool CEnclosureOptionsPropPage::isFileTypeList(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise not be pushed. Separators in a row
    // produce no empty words, so w[0] can be read below.
    for (char c : text + " ") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (words.empty()) return false;
    for (const std::string& w : words) {
        const size_t slash = w.find('/');
        if (slash != std::string::npos) {
            if (w.find('/', slash + 1) != std::string::npos) return false;
            if (!isMimePart(w.substr(0, slash)) || !isMimePart(w.substr(slash + 1))) return false;
        } else {
            const std::string ext = w[0] == '.' ? w.substr(1) : w;
            if (ext.empty() || !std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); }))
                return false;
        }
    }
    return true;
}

void CEnclosureOptionsPropPage::setDownloadManager(download::DownloadManager* manager) {
    gEnclosureOptionsManager = manager;
}

download::DownloadManager& CEnclosureOptionsPropPage::downloadManager() {
    return gEnclosureOptionsManager ? *gEnclosureOptionsManager : download::DownloadManager::getInstance();
}

CEnclosureOptionsPropPage::CEnclosureOptionsPropPage(options::GlobalOptions& options)
    : CAppPropertyPage(kTemplateId), options_(options) {
    (void)optionsStringsRegistered();
}

QComboBox* CEnclosureOptionsPropPage::deleteCombo() const { return qobject_cast<QComboBox*>(GetDlgItem(kDeleteAfter)); }

bool CEnclosureOptionsPropPage::OnInitDialog() {
    shared::AutoDownloadOptions& autoDownload = options_.autoDownload();
    // Read into the member because UpdateData(false) further down copies it to the edit through
    // DoDataExchange.
    fileTypes_ = autoDownload.getDefaultAutoDownloadFileTypes();
    if (!CAppPropertyPage::OnInitDialog()) return false;
    if (!folder_)
        if (QWidget* plain = GetDlgItem(kSaveFolder)) folder_ = replaceControl(plain, new CAppFolderExtEditCtrl(this));
    if (!queue_)
        if (QWidget* plain = GetDlgItem(kQueue)) queue_ = replaceControl(plain, new CAppMenuButton(this));
    for (int32_t id : {kAutoDownload, kWhenLabel, kDeleteLabel, kMaxLabel, kQueue})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    if (QComboBox* c = deleteCombo()) {
        c->clear();
        for (int32_t id : {20766, 20757, 20758, 20760, 20761, 20763})
            c->addItem(QString::fromStdString(enclosureOptionsText(id)));
    }
    if (folder_) {
        // Static because init is given its address: it outlives the page and is shared by the
        // pages opened in one run.
        static tools::DirPath browseFrom;
        folder_->init(this, enclosureOptionsText(20161), enclosureOptionsText(20162), &browseFrom);
    }
    if (queue_) {
        queue_->setUp(this, true);
        std::string caption = enclosureOptionsText(20651);
        // A manager that throws doesn't keep the page from opening: the error is logged and the
        // button keeps the caption it had.
        try {
            const int count = downloadManager().getQueueSize();
            const size_t at = caption.find("%1");
            if (at != std::string::npos) caption.replace(at, 2, std::to_string(count));
            setWindowText(queue_, caption);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't get download queue size: " << e.what() << std::endl;
        }
    }
    // 0 is off, 1 any time, 2 channel blackouts, 3 selected times. Off also sets the Any time
    // radio, so a choice is already there when the user ticks the box.
    const int32_t type = autoDownload.getAutoDownloadWindowType();
    enclosureOptionsSetCheck(this, kAutoDownload, type != 0);
    enclosureOptionsSetCheck(this, kAnyTime, type <= 1);
    enclosureOptionsSetCheck(this, kBlackouts, type == 2);
    enclosureOptionsSetCheck(this, kSelectedTimes, type == 3);
    if (folder_) setWindowTextFromPath(folder_, autoDownload.getDefaultAutoDownloadSaveDir());
    downloadTimes = autoDownload.getAutoDownloadTimeIntervals();
    const int32_t deleteDays = autoDownload.getDefaultAutoDeleteAutoDownloadedFilesInterval();
    if (QComboBox* c = deleteCombo())
        c->setEditText(QString::fromStdString(deleteDays > 0 ? tools::formatElapsedTime(deleteDays * 86400, false)
                                                             : enclosureOptionsText(20766)));
    const int32_t maxNew = autoDownload.getMaxNewAutoDownloadsPerChannelUpdate();
    if (QWidget* edit = GetDlgItem(kMaxNew)) setWindowText(edit, maxNew > 0 ? std::to_string(maxNew) : std::string());
    // Qt emits clicked for the user's clicks but not for setChecked, so loading type 3 above
    // doesn't open the times popup.
    for (int32_t id : {kAutoDownload, kAnyTime, kBlackouts, kSelectedTimes, kTimes})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { onCommand(id); });
    UpdateData(false);
    updateControls();
    return true;
}

void CEnclosureOptionsPropPage::DoDataExchange(CDataExchange& dx) { DDX_Text(dx, kFileTypes, fileTypes_); }

void CEnclosureOptionsPropPage::updateControls() {
    const bool on = enclosureOptionsIsChecked(this, kAutoDownload);
    for (int32_t id : {kSaveLabel, kTypesLabel, kWhenLabel, kSaveFolder, kFileTypes, kAnyTime, kBlackouts,
                       kSelectedTimes, kDeleteLabel, kDeleteAfter, kMaxLabel, kMaxNew})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
    // Needs both the check box and its own radio, so it can't share the loop above.
    if (QWidget* w = GetDlgItem(kTimes)) w->setEnabled(on && enclosureOptionsIsChecked(this, kSelectedTimes));
    // The queue can be looked at and emptied even with automatic download off.
    if (queue_) queue_->setEnabled(true);
}

bool CEnclosureOptionsPropPage::onCommand(int32_t id) {
    switch (id) {
        case kAutoDownload:
        case kAnyTime:
        case kBlackouts:
            updateControls();
            return true;
        case kSelectedTimes:
            updateControls();
            // Choosing this radio opens the times popup at once, but from the event loop, so that
            // the click is finished first. Cancelling the popup leaves the radio set; savePage
            // then refuses the page if there are still no intervals.
            QTimer::singleShot(0, this, [this] { onCommand(kTimes); });
            return true;
        case kTimes: {
            CTimeIntervalsMiniDlg dialog(enclosureOptionsText(20168), downloadTimes, this, 0x2F052);
            dialog.colour = QColor(10, 250, 80);
            // The intervals are fetched back after OK alone, and they reach the options in
            // savePage.
            if (dialog.popupBelow(GetDlgItem(kTimes), 1) == uiLib::IDOK) dialog.getTimeIntervals(downloadTimes);
            return true;
        }
        default:
            return false;
    }
}

void CEnclosureOptionsPropPage::onMenuButtonClick(CAppMenuButton* button) {
    if (button != queue_) return;
    std::map<uint32_t, std::vector<download::DownloadRequestInfo>> queued;
    try {
        // Fetched anew at each press, so the list can differ from the count put in the caption
        // when the page opened.
        downloadManager().getQueuedRequests(queued);
    } catch (const std::exception& e) {
        std::string message = enclosureOptionsText(24626);
        const size_t at = message.find("%1");
        if (at != std::string::npos) message.replace(at, 2, e.what());
        uiLib::appMessageBox(message, uiLib::MB_OK);
        return;
    }
    if (queued.empty()) {
        uiLib::appMessageBox(enclosureOptionsText(24627), uiLib::MB_OK);
        return;
    }
    CDownloadedFilesQueueMiniDlg dialog(queued, this, &queueSize);
    dialog.popupBelow(button, 2);
}

// Null for each output runs the checks, with their messages, and discards the values.
bool CEnclosureOptionsPropPage::validatePage() { return collectValues(nullptr, nullptr, nullptr, nullptr); }

// Checks the fields in turn and stops at the first bad one, after a message and, for the checks
// made here, with the focus on that field. Outputs may be null. They are filled as the checks go
// along, so after a false return some may already be set and none should be used.
bool CEnclosureOptionsPropPage::collectValues(tools::DirPath* saveFolder, std::string* fileTypes,
                                              int32_t* deleteAfterDays, int32_t* maxNew) {
    if (!UpdateData(true)) return false;
    auto focus = [this](int32_t id) {
        if (QWidget* w = GetDlgItem(id)) w->setFocus();
    };
    // Measured before trimming, so surrounding blanks count towards the limit.
    if (fileTypes_.size() > static_cast<size_t>(kMaxFileTypesLength)) {
        std::string message = enclosureOptionsText(20617);
        const size_t at = message.find("%1");
        if (at != std::string::npos) message.replace(at, 2, std::to_string(kMaxFileTypesLength));
        uiLib::appMessageBox(message, uiLib::MB_OK);
        focus(kFileTypes);
        return false;
    }
    tools::DirPath folder;
    if (folder_) {
        if (!validateFolderCtrl(folder_, folder)) return false;
        // An empty folder is allowed and passed on as it is; a folder that is named must already
        // exist.
        if (!folder.isEmpty() && !tools::dirExists(folder)) {
            uiLib::appMessageBox(enclosureOptionsText(20163), uiLib::MB_OK);
            focus(kSaveFolder);
            return false;
        }
    }
    if (saveFolder) *saveFolder = folder;
    const std::string types = trim(fileTypes_);
    // An empty field is refused here as well, because isFileTypeList wants at least one word.
    if (!isFileTypeList(types)) {
        uiLib::appMessageBox(enclosureOptionsText(20164), uiLib::MB_OK);
        focus(kFileTypes);
        return false;
    }
    if (fileTypes) *fileTypes = types;
    const std::string shown = deleteCombo() ? trim(deleteCombo()->currentText().toStdString()) : std::string();
    // -1 stands for no automatic deletion. It stays when the text equals the list's first entry,
    // whatever its case; other text has to parse as a time interval.
    int32_t days = -1;
    if (!enclosureOptionsSameNoCase(shown, enclosureOptionsText(20766))) {
        int32_t seconds = 0;
        if (!tools::parseTimeInterval(shown, &seconds)) {
            uiLib::appMessageBox(enclosureOptionsText(20165), uiLib::MB_OK);
            focus(kDeleteAfter);
            return false;
        }
        // Integer division keeps whole days: 172800 seconds give 2, and 129600 give 1.
        days = seconds > 0 ? seconds / 86400 : -1;
    }
    if (deleteAfterDays) *deleteAfterDays = days;
    // Accepts 1 to 999. When no number is given, -1 is passed on, which OnInitDialog shows as an
    // empty field.
    int32_t value = -1;
    bool given = false;
    if (!getDlgItemNumber(this, enclosureOptionsText(24633), kMaxNew, enclosureOptionsText(24632), false, 1, 999, value,
                          given))
        return false;
    if (maxNew) *maxNew = given ? value : -1;
    return true;
}

bool CEnclosureOptionsPropPage::savePage() {
    tools::DirPath folder;
    std::string types;
    int32_t deleteDays = -1, maxNew = -1;
    if (!collectValues(&folder, &types, &deleteDays, &maxNew)) return false;
    // Turns the check box and radios back into the type that OnInitDialog reads. 0 doesn't record
    // which radio was set, so a page saved with the box unticked opens next time with Any time
    // chosen.
    int32_t type = 0;
    if (!enclosureOptionsIsChecked(this, kAutoDownload)) {
        type = 0;
    } else if (enclosureOptionsIsChecked(this, kBlackouts)) {
        // The blackout times belong to the basic options, not to this page. With none defined,
        // this choice would leave no time for downloads, so it is refused.
        if (options_.basic().getBlackoutTimes().getCount() == 0) {
            uiLib::appMessageBox(enclosureOptionsText(20166), uiLib::MB_OK);
            return false;
        }
        type = 2;
    } else if (enclosureOptionsIsChecked(this, kSelectedTimes)) {
        // The same rule for the page's own intervals: at least one is needed.
        if (downloadTimes.getCount() == 0) {
            uiLib::appMessageBox(enclosureOptionsText(20167), uiLib::MB_OK);
            return false;
        }
        type = 3;
    } else {
        type = 1;
    }
    // Past the last return false, so a refused page leaves the options as they were. The folder,
    // types and limits are stored even with automatic download off, which keeps them for when it
    // is turned on again.
    shared::AutoDownloadOptions& autoDownload = options_.autoDownload();
    autoDownload.setAutoDownloadWindowType(type);
    autoDownload.setDefaultAutoDownloadSaveDir(folder);
    autoDownload.setDefaultAutoDownloadFileTypes(types);
    autoDownload.setAutoDownloadTimeIntervals(downloadTimes);
    autoDownload.setDefaultAutoDeleteAutoDownloadedFilesInterval(deleteDays);
    autoDownload.setMaxNewAutoDownloadsPerChannelUpdate(maxNew);
    return true;
}
