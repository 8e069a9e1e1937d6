/*
 * Asks the user about named hints that can be switched off, and answers for those that are off.
 * The constructor looks the hint up, and DoModal decides how to answer: without asking when the
 * name is unknown or the hint is off, through askSink when the message sink is not the Qt one, and
 * otherwise with the dialog itself. While the dialog runs, the handlers that close it leave the
 * state of the check box in checked_, which DoModal reads afterwards to store the choice. Both
 * ways of asking take their text, buttons and default from kHints and kSets.
 */
#include "pellard/dialogs/hintDlg.h"

#include "config/store.h"
#include "i18n/istring.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/guiMessagePump.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <strings.h>

namespace {

using namespace uiLib;

// The captions of the three push buttons are placeholders: setupButtons replaces them or hides the
// button.
const RegisterDialog kTemplate{
    DialogTemplate{CHintDlg::kTemplateId,
                   DS_SETFONT,
                   258,
                   101,
                   "Rivno",
                   8,
                   "MS Shell Dlg",
                   {
                       {"STATIC", CHintDlg::kIconId, "", 7, 7, 21, 20, WS_CHILD | WS_VISIBLE | SS_ICON},
                       {"STATIC", CHintDlg::kTextId, "", 35, 7, 216, 52},
                       {"BUTTON", CHintDlg::kCheckId, "&Don't show me this again", 35, 64, 216, 10,
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
                       {"BUTTON", 221, "Yes", 93, 80, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
                       {"BUTTON", 222, "No", 147, 80, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
                       {"BUTTON", 223, "Cancel", 201, 80, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
                   }}};

// One row for each button set and one entry for each button slot: the result, then the id of the
// caption. A caption id of -1 marks an unused slot, whose result must be ignored; set A has IDOK
// three times but shows only the last. Short sets use the later slots.
constexpr HintButton kSets[4][3] = {
    {{IDOK, -1}, {IDOK, -1}, {IDOK, 21020}},             // A
    {{IDOK, -1}, {IDOK, 21020}, {IDCANCEL, 21021}},      // B
    {{IDOK, -1}, {IDYES, 21022}, {IDNO, 21023}},         // C
    {{IDYES, 21022}, {IDNO, 21023}, {IDCANCEL, 21021}},  // D
};

constexpr HintIcon W = HintIcon::Warning, I = HintIcon::Information, Q = HintIcon::Question;

// The row with the empty name ends the table and must stay last, because findHint stops there. A
// name is also the key of the stored setting, so renaming a hint makes one that was turned off
// appear again. The results in a row must belong to shown buttons of its set, since the default
// button is found by comparing results. A second paragraph of -1 means there is none.
const HintInfo kHints[] = {
    {"ConfirmExit", W, 20943, -1, 'B', IDCANCEL, IDOK},
    {"GlobalSoundIsDisabled", W, 20944, 20945, 'D', IDYES, IDNO},
    {"GlobalSoundIsDisabled2", W, 20946, 20947, 'D', IDYES, IDNO},
    {"GlobalAnimationIsDisabled", W, 20948, 20949, 'D', IDYES, IDNO},
    {"GlobalBalloonsAreDisabled", W, 20950, 20951, 'D', IDYES, IDNO},
    {"ChangeWindowMode", W, 20952, -1, 'A', IDOK, IDOK},
    {"ChangeServerPort", W, 20953, -1, 'B', IDOK, IDOK},
    {"AutoUpdateInterval", I, 20954, -1, 'A', IDOK, IDOK},
    {"ArchiveTime", I, 20955, -1, 'A', IDOK, IDOK},
    {"SizeToFit", I, 20956, 20957, 'A', IDOK, IDOK},
    {"AltCtrlHotkey", W, 20958, -1, 'B', IDCANCEL, IDOK},
    {"ManagingChannels", Q, 20959, 20960, 'C', IDYES, IDNO},
    {"RunAsSystemTrayApp", W, 20961, 20962, 'D', IDNO, IDNO},
    {"ConfirmOpenAllWorkpadItems", W, 20963, -1, 'B', IDCANCEL, IDOK},
    {"ConfirmRemoveFromWorkpad", W, 20964, -1, 'B', IDCANCEL, IDOK},
    {"ConfirmClearWorkpad", W, 20965, -1, 'B', IDCANCEL, IDOK},
    {"AutoDiscovery", I, 20966, 20967, 'A', IDOK, IDOK},
    {"AutoDiscoveryPossibleFeedUrls", I, 20968, -1, 'A', IDOK, IDOK},
    {"ChannelContentPresentation", Q, 20969, 20970, 'C', IDNO, IDNO},
    {"ExternalSyncSubscribe", I, 20971, 20972, 'D', IDNO, IDNO},
    {"ExternalSyncQuickSubscribe", I, 20973, -1, 'B', IDOK, IDOK},
    {"SyncDataFileExists", W, 20974, 20975, 'B', IDCANCEL, IDOK},
    {"ItemPanePosition", W, 20976, 20977, 'A', IDOK, IDOK},
    {"SimpleNavbars", W, 20978, 20979, 'A', IDOK, IDOK},
    {"DuplicateItemAnalysis", I, 20980, 20981, 'A', IDOK, IDOK},
    {"MozillaEmbeddedBrowser", W, 20982, 20983, 'B', IDOK, IDCANCEL},
    {"DragChannelToRoot", Q, 20984, 20985, 'B', IDCANCEL, IDOK},
    {"RemoveChannelFromAllChannelFolders", I, 20986, -1, 'B', IDCANCEL, IDOK},
    {"HideDownloadedFile", Q, 20987, 20988, 'B', IDCANCEL, IDOK},
    {"HideAllDownloadedFiles", Q, 20989, 20990, 'B', IDCANCEL, IDOK},
    {"LockedToolbars", W, 20991, 20992, 'B', IDCANCEL, IDCANCEL},
    {"MozillaOfflineFeedItems", W, 20993, 20994, 'A', IDOK, IDOK},
    {"EnhancedIeSecurityRestart", W, 20995, -1, 'A', IDOK, IDOK},
    {"AutoStartESyncImport", W, 20536, 20537, 'B', IDCANCEL, IDOK},
    {"DatabaseAccessMode", I, 20996, 20997, 'A', IDOK, IDOK},
    {"CreateChannelNow", I, 20998, -1, 'B', IDOK, IDOK},
    {"DownloadItemForOfflineReading", I, 20999, -1, 'A', IDOK, IDOK},
    {"MissingHttpApiToken", W, 21000, -1, 'B', IDOK, IDOK},
    {"MyChannelsSortedFolders", I, 21001, -1, 'B', IDCANCEL, IDCANCEL},
    {"AllowEmbeddedMultimedia", W, 21002, -1, 'B', IDCANCEL, IDOK},
    {"SearchAgentResultCounts", W, 21003, -1, 'D', IDYES, IDNO},
    {"UsingAdvancedSearchFeatures", Q, 21004, 21005, 'D', IDYES, IDNO},
    {"ChangeSearchImpl", I, 21006, -1, 'A', IDOK, IDOK},
    {"", W, 0, -1, 'A', IDOK, IDOK},
};

QStyle::StandardPixmap pixmapOf(HintIcon icon) {
    switch (icon) {
        case HintIcon::Information:
            return QStyle::SP_MessageBoxInformation;
        case HintIcon::Question:
            return QStyle::SP_MessageBoxQuestion;
        default:
            return QStyle::SP_MessageBoxWarning;
    }
}

}  // namespace

// An unknown name leaves hint_ null. DoModal then returns early, and the other handlers test for
// it, except askSink, which relies on DoModal having done so.
CHintDlg::CHintDlg(const std::string& hintName, QWidget* parent, const std::optional<std::string>& argument)
    : CAppDialog(kTemplateId, parent), name_(hintName), hint_(findHint(hintName)), argument_(argument) {}

const HintInfo* CHintDlg::hintTable() { return kHints; }

const HintInfo* CHintDlg::findHint(const std::string& hintName) {
    // Case is ignored, and an empty name finds nothing because the loop ends at the empty row.
    for (const HintInfo* h = kHints; *h->name; ++h)
        if (::strcasecmp(h->name, hintName.c_str()) == 0) return h;
    return nullptr;
}

// A letter outside A to D falls back to set A, the single OK button.
const HintButton* CHintDlg::buttonSet(char set) { return kSets[set >= 'A' && set <= 'D' ? set - 'A' : 0]; }

std::string CHintDlg::hintText(const HintInfo& hint, const std::optional<std::string>& argument) {
    std::string text = internal::istring(hint.messageId);
    // The argument goes into the first paragraph only; the second is added afterwards and is not
    // formatted.
    if (argument) {
        const char* args[] = {argument->c_str()};
        text = i18n::formatMessage(text, args, 1);
    }
    if (hint.secondParagraphId > 0) {
        text += "\n\n";
        text += internal::istring(hint.secondParagraphId);
    }
    // A short text gets an empty line above it. The length is counted on the QString, so a letter
    // of several UTF-8 bytes is not counted several times, and it includes the second paragraph.
    if (QString::fromStdString(text).size() < 100) text.insert(0, 1, '\n');
    return text;
}

bool CHintDlg::isHintEnabled(const std::string& hintName) {
    config::Store* store = frameSettings::store();
    // The stored value says that the hint is off, so a missing entry or a missing store leaves it
    // enabled.
    return !(store && store->getBool(kSection, hintName, false));
}

void CHintDlg::disableHint(const std::string& hintName) {
    if (config::Store* store = frameSettings::store()) {
        store->setBool(kSection, hintName, true);
        store->save(false);
    }
}

int CHintDlg::DoModal() {
    if (!hint_) {
        // Nothing to show and nothing confirmed.
        XLOG_ALWAYS() << "No hint named \"" << name_ << "\"" << std::endl;
        return IDCANCEL;
    }
    // The table's spelling of the name is used here and in disableHint, so the key stays the same
    // however the caller wrote it.
    if (!isHintEnabled(hint_->name)) return hint_->disabledAnswer;
    // The cast also gives null when there is no sink at all, so askSink has to deal with that
    // case. This path leaves checked_ alone and does not turn the hint off.
    if (!dynamic_cast<QtMessageSink*>(messageSink())) return askSink();
    // Cleared on each run, so that a check mark from an earlier run of the same object cannot turn
    // the hint off.
    checked_ = false;
    buttonsReady_ = false;
    int result = CAppDialog::DoModal();
    // Only a button (or Enter) reads the box, so Escape never turns a hint
    // off.
    if (checked_) disableHint(hint_->name);
    return result;
}

int CHintDlg::askSink() {
    MessageRequest request;
    request.kind = MessageKind::Hint;
    request.text = hintText(*hint_, argument_);
    request.caption = internal::istring(20003);
    const HintButton* set = buttonSet(hint_->buttonSet);
    static constexpr uint32_t kTypes[] = {MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL};
    // The letter is the index here without the fallback of buttonSet, so rows of kHints must use A
    // to D. The order of kTypes has to match that of kSets.
    request.type = kTypes[hint_->buttonSet - 'A'];
    request.type |= hint_->icon == HintIcon::Warning       ? MB_ICONWARNING
                    : hint_->icon == HintIcon::Information ? MB_ICONINFORMATION
                                                           : MB_ICONQUESTION;
    // MB_DEFBUTTON2 and 3 by the default's place among the shown buttons.
    int shown = 0;
    // Counts only shown buttons, because the MB_DEFBUTTON flags number those. For set B with
    // IDCANCEL on Enter, slot 0 is skipped, OK is number 0 and Cancel is number 1, which adds
    // 0x100, the value of MB_DEFBUTTON2. Number 0 adds nothing, as MB_DEFBUTTON1 is 0.
    for (int i = 0; i < 3; ++i) {
        if (set[i].captionId <= 0) continue;
        if (set[i].result == hint_->enterResult) request.type |= static_cast<uint32_t>(shown) << 8;
        ++shown;
    }
    // With nobody to ask, the answer is the one Enter would give, and the log records it.
    if (!messageSink()) {
        XLOG_ALWAYS() << "Hint without a sink: " << hint_->name << std::endl;
        return hint_->enterResult;
    }
    return showMessage(request);
}

bool CHintDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(internal::istring(20003)));
    if (!hint_) return true;
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIconId))) {
        // The size comes from the current style, so the icon matches those of Qt's own message
        // boxes.
        int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(style()->standardIcon(pixmapOf(hint_->icon), nullptr, this).pixmap(side, side));
    }
    if (auto* text = qobject_cast<QLabel*>(GetDlgItem(kTextId))) {
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setWindowText(text, hintText(*hint_, argument_));
    }
    // Over its parent, or over the main window.
    QWidget* over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    // Subtracting the dialog's own centre turns the target centre into a top left corner: a centre
    // of 500,400 and a dialog of 400 by 200 give 301,301. The active window can be this dialog,
    // which must not be centred on itself.
    if (over && over != this) move(over->frameGeometry().center() - rect().center());
    // Queued, so the buttons are set up from the event loop after OnInitDialog has returned, and
    // the default and the focus chosen there come last. With this as the context object, Qt drops
    // the call if the dialog is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { setupButtons(); }, Qt::QueuedConnection);
    return true;
}

void CHintDlg::setupButtons() {
    if (!hint_) return;
    buttonsReady_ = true;
    const HintButton* set = buttonSet(hint_->buttonSet);
    for (int i = 0; i < 3; ++i) {
        auto* button = qobject_cast<QPushButton*>(GetDlgItem(kButtonIds[i]));
        if (!button) continue;
        if (set[i].captionId > 0) {
            setWindowText(button, internal::istring(set[i].captionId));
        } else {
            button->hide();
            // Disabled as well as hidden, so that the unused button cannot be triggered. The
            // continue also keeps it from becoming the default: in set A the hidden slots have the
            // same IDOK as the shown one.
            button->setEnabled(false);
            continue;
        }
        // Results differ among the shown buttons of a set, so at most one becomes the default and
        // takes the focus.
        bool isDefault = set[i].result == hint_->enterResult;
        button->setDefault(isDefault);
        if (isDefault) button->setFocus(Qt::OtherFocusReason);
    }
}

void CHintDlg::readCheckBox() {
    auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(kCheckId));
    // A missing check box counts as not checked.
    checked_ = box && box->isChecked();
}

// Maps a pressed button to the result of its slot, so the same button can mean OK in one set and
// Yes in another. Slots without a caption are passed over, and an id that matches no shown button
// returns false.
bool CHintDlg::OnCommand(int32_t id) {
    if (!hint_) return false;
    const HintButton* set = buttonSet(hint_->buttonSet);
    for (int i = 0; i < 3; ++i)
        if (id == kButtonIds[i] && set[i].captionId > 0) {
            // Read before EndDialog, because DoModal looks at checked_ as soon as the dialog has
            // ended.
            readCheckBox();
            EndDialog(set[i].result);
            return true;
        }
    return false;
}

// Enter gives the hint's own default, which need not be IDOK: a hint whose enterResult is IDCANCEL
// answers IDCANCEL here. The check box still counts, so this can turn the hint off.
void CHintDlg::OnOK() {
    readCheckBox();
    EndDialog(hint_ ? hint_->enterResult : IDOK);
}

void CHintDlg::OnCancel() {
    // Drops the check mark, so that closing without an answer does not silence the hint. The
    // result is IDCANCEL even for a set without a Cancel button, such as C, so callers must expect
    // it.
    checked_ = false;
    EndDialog(IDCANCEL);
}
