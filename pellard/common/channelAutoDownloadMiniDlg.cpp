/*
 * Lets the user edit a download folder, a list of file types and a deletion period, held in the
 * members saveFolder, fileTypes and keepForDays. The caller sets these before the dialog opens;
 * OnInitDialog shows them, and OnOK checks the controls and writes them back. The period is edited
 * as free text, with keepForText and parseKeepFor translating between text and days.
 */
#include "pellard/common/channelAutoDownloadMiniDlg.h"

#include "misc/stringHelpers.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/dateTime.h"
#include "tools/fileTests.h"
#include "tools/words.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QComboBox>
#include <QPlainTextEdit>

namespace {

using ChannelAutoDownloadMiniDlg = CChannelAutoDownloadMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ChannelAutoDownloadMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    252,
    104,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ChannelAutoDownloadMiniDlg::kSaveInLabel, "&Save in:", 7, 9, 50, 8, kChild},
        {"EDIT", ChannelAutoDownloadMiniDlg::kSaveIn, "", 60, 7, 185, 12, kTab | uiLib::WS_BORDER},
        {"STATIC", ChannelAutoDownloadMiniDlg::kFileTypesLabel, "&File types:", 7, 26, 50, 8, kChild},
        {"EDIT", ChannelAutoDownloadMiniDlg::kFileTypes, "", 60, 24, 185, 26,
         kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"STATIC", ChannelAutoDownloadMiniDlg::kNote, "Leave this blank to use the default global file types ", 60, 52,
         185, 8, kChild},
        {"STATIC", ChannelAutoDownloadMiniDlg::kKeepForLabel, "Automatically &delete files after:", 7, 68, 110, 8,
         kChild},
        {"COMBOBOX", ChannelAutoDownloadMiniDlg::kKeepFor, "", 120, 66, 80, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 84, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 141, 84, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 195, 84, 50, 14, kTab},
    }}};

// The list of 1432, in order; texts by id.
constexpr int32_t kKeepForTexts[] = {25458, 25459, 25449, 25415, 25450, 25451, 25452};

// OnInitDialog hands the folder control a pointer to this object, so it must outlive every dialog;
// as a static it is also shared between them for the whole run.
tools::DirPath& rememberedDownloadFolder() {
    static tools::DirPath folder;
    return folder;
}

}  // namespace

CChannelAutoDownloadMiniDlg::CChannelAutoDownloadMiniDlg(QWidget* parent) : CMiniDialog(kTemplateId, parent) {}

// Negative days and zero each have a fixed text of their own, and other values are formatted as
// elapsed time: 14 days goes in as 1209600 seconds. A change here needs its counterpart in
// parseKeepFor.
std::string CChannelAutoDownloadMiniDlg::keepForText(int32_t days) {
    if (days < 0) return sheets::text(25459);
    if (days == 0) return sheets::text(25458);
    return tools::formatElapsedTime(days * 86400, true);
}

// The two fixed texts are compared first, ignoring case and outer spaces, because they stand for 0
// and -1 and not for intervals. Anything else must parse to a non-negative interval, cut to whole
// days: 172800 seconds gives 2. On false, days is left unchanged.
bool CChannelAutoDownloadMiniDlg::parseKeepFor(const std::string& text, int32_t& days) {
    const std::string trimmed = QString::fromStdString(text).trimmed().toStdString();
    if (misc::compareNoCaseStr(trimmed, sheets::text(25458)) == 0) {
        days = 0;
        return true;
    }
    if (misc::compareNoCaseStr(trimmed, sheets::text(25459)) == 0) {
        days = -1;
        return true;
    }
    int32_t seconds = 0;
    if (trimmed.empty() || !tools::parseTimeInterval(trimmed, &seconds) || seconds < 0) return false;
    days = seconds / 86400;
    return true;
}

bool CChannelAutoDownloadMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    sheets::setBold(this, kSaveInLabel, getBoldFont());
    sheets::setBold(this, kFileTypesLabel, getBoldFont());
    if (QWidget* note = GetDlgItem(kNote)) note->setFont(*getDerivedFont(false, true, 80));
    // The template's plain edit is only a placeholder for the folder control, and the null test
    // keeps it from being replaced twice.
    if (QWidget* plain = GetDlgItem(kSaveIn); plain && !folder_) {
        folder_ = replaceControl(plain, new CAppFolderExtEditCtrl(this));
        folder_->init(this, sheets::text(25460), sheets::text(25461), &rememberedDownloadFolder());
    }
    if (folder_) setWindowTextFromPath(folder_, saveFolder);
    if (auto* types = qobject_cast<QPlainTextEdit*>(GetDlgItem(kFileTypes)))
        types->setPlainText(QString::fromStdString(fileTypes));
    if (auto* keep = qobject_cast<QComboBox*>(GetDlgItem(kKeepFor))) {
        for (int32_t id : kKeepForTexts) keep->addItem(QString::fromStdString(sheets::text(id)));
        // Set after the list is filled, since the period may be one that no entry offers.
        keep->setEditText(QString::fromStdString(keepForText(keepForDays)));
    }
    return true;
}

void CChannelAutoDownloadMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    tools::DirPath folder;
    if (folder_ && !validateFolderCtrl(folder_, folder)) return;
    // An empty folder skips the existence test; a named one must already exist, as nothing here
    // creates it.
    if (!folder.isEmpty() && !tools::dirExists(folder)) {
        sheets::message(25455);
        sheets::focus(this, kSaveIn);
        return;
    }
    auto* types = qobject_cast<QPlainTextEdit*>(GetDlgItem(kFileTypes));
    std::string typesText = types ? types->toPlainText().trimmed().toStdString() : std::string();
    // Blank text is accepted, but text made up of separators alone, such as ", ;", holds no words
    // and is refused.
    if (!typesText.empty()) {
        std::vector<std::string> words;
        tools::splitWords(words, typesText, " ,;\t\r\n");
        if (words.empty()) {
            sheets::message(25456);
            sheets::focus(this, kFileTypes);
            return;
        }
    }
    auto* keep = qobject_cast<QComboBox*>(GetDlgItem(kKeepFor));
    int32_t days = 0;
    if (!parseKeepFor(keep ? keep->currentText().toStdString() : std::string(), days)) {
        sheets::message(25457);
        sheets::focus(this, kKeepFor);
        return;
    }
    // The members change only after every check has passed, so a refused OK leaves the dialog open
    // with the caller's values intact.
    saveFolder = folder;
    fileTypes = typesText;
    keepForDays = days;
    EndDialog(uiLib::IDOK);
}
