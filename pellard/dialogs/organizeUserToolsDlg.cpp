/*
 * Edits a list of user tools through working records and hands back new tools on OK. setTools
 * clones the caller's tools; OnInitDialog turns each clone into a UserToolListItem whose address
 * is kept in its list item's user data, and OnOK builds fresh tools from these records. The edit
 * fields serve one record at a time: shownItem_ tells which, commitCurrentItem writes the fields
 * back to it and updateControls(true) fills them from the current row, so commit before reading
 * records or moving the selection. loading_ mutes the widget signals while code changes the
 * widgets.
 */
#include "pellard/dialogs/organizeUserToolsDlg.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "net/httpAuth.h"
#include "pellard/dialogs/genericSelectionMiniDlg.h"
#include "pellard/dialogs/openFileOrUrlDlg.h"
#include "pellard/dialogs/userToolMoreConfigMiniDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/fileBrowserDlg.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fstream>
#include <sstream>

namespace {

constexpr int32_t kOrganizeUserToolsDialogId = 376, kMoreInfo = 1199, kOrganizeUserToolsList = 1336, kMoreTools = 1843,
                  kMenuEdit = 1341, kMenuLabel = 1342, kCommandEdit = 1338, kOrganizeUserToolsCommandLabel = 1340,
                  kIcon = 1348, kLoad = 1826, kSave = 1284, kProperties = 1816, kIntro = 1335, kKindLabel = 1344,
                  kKind = 1345, kOrganizeUserToolsHelp = 57670;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The command box needs its multiline style: the dialog looks it up as a QPlainTextEdit, but the
// menu text box as a QLineEdit. A control of another class fails the cast, and its text is then
// neither loaded nor committed.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    kOrganizeUserToolsDialogId,
    uiLib::DS_SETFONT,
    340,
    214,
    "Organize User Tools",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", kIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", kIntro, "&User tools:", 34, 7, 120, 8, kChild},
        {"LISTBOX", kOrganizeUserToolsList, "", 34, 18, 120, 148, kTab | uiLib::WS_BORDER},
        {"BUTTON", COrganizeUserToolsDlg::kNew, "&New", 34, 170, 28, 14, kTab},
        {"BUTTON", COrganizeUserToolsDlg::kDelete, "&Delete", 64, 170, 30, 14, kTab},
        {"BUTTON", COrganizeUserToolsDlg::kUp, "Up", 96, 170, 28, 14, kTab},
        {"BUTTON", COrganizeUserToolsDlg::kDown, "Down", 126, 170, 28, 14, kTab},
        {"STATIC", kMenuLabel, "&Menu text:", 162, 7, 100, 8, kChild},
        {"EDIT", kMenuEdit, "", 162, 18, 170, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", kKindLabel, "&Kind:", 162, 38, 100, 8, kChild},
        {"COMBOBOX", kKind, "", 162, 48, 170, 60, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", kOrganizeUserToolsCommandLabel, "&Command:", 162, 68, 100, 8, kChild},
        {"EDIT", kCommandEdit, "", 162, 79, 170, 66, kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE},
        {"BUTTON", kProperties, "&Properties...", 162, 150, 60, 14, kTab},
        {"BUTTON", kLoad, "&Load...", 226, 150, 52, 14, kTab},
        {"BUTTON", kSave, "&Save...", 280, 150, 52, 14, kTab},
        {"STATIC", kMoreInfo, "More info", 162, 172, 80, 8, kChild},
        {"STATIC", kMoreTools, "Get more tools", 162, 184, 80, 8, kChild},
        {"BUTTON", kOrganizeUserToolsHelp, "&Help", 7, 193, 50, 14, kTab},
        {"BUTTON", 1, "OK", 228, 193, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", 2, "Cancel", 282, 193, 50, 14, kTab},
    }}};

// Enter in the command box is a new line only for item-text tools, whose
// templates span lines; for the others it presses OK, as in any box of
// one line.
class CommandEnterFilter : public QObject {
public:
    CommandEnterFilter(COrganizeUserToolsDlg& dialog, QObject* parent) : QObject(parent), dialog_(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        (void)watched;
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // Without a current row the index is -1, for which record gives null, so Enter then
        // presses OK as well.
        UserToolListItem* current = dialog_.record(dialog_.list() ? dialog_.list()->currentRow() : -1);
        if (current && current->kind() == 3) return false;
        dialog_.OnOK();
        // Returning true swallows the key, so the box does not also insert a line break.
        return true;
    }

private:
    COrganizeUserToolsDlg& dialog_;
};

std::string organizeUserToolsText(int id) { return uiLib::internal::istring(id); }
std::string organizeUserToolsText(int id, const std::string& argument) {
    return uiLib::internal::istring(id).format(argument);
}

bool organizeUserToolsStartsWithNoCase(const std::string& value, const std::string& prefix) {
    return QString::fromStdString(value).startsWith(QString::fromStdString(prefix), Qt::CaseInsensitive);
}

const char* kindName(int kind) {
    switch (kind) {
        case 0:
            return "URL";
        case 1:
            return "Program";
        case 2:
            return "Script";
        default:
            return "Item text";
    }
}

// A tool file's text read as a configuration file, without a file on disk.
void parseToolFile(config::MemoryStore& store, const std::string& bytes) {
    // The store's lock is held for the whole parse and released on return, also when the parse
    // throws.
    CThreadSafetyExLock guard(&store.lock(), __FILE__, __LINE__);
    config::IniFormat::parse(store, bytes, config::kCommentSemicolon);
}

}  // namespace

// ---- UserToolListItem ---------------------------------------------------------------------

UserToolListItem::UserToolListItem(const uiLib::UserTool& tool) { assign(tool); }

// Written out because auth is owned and has to be cloned, so that each record can drop its own. A
// field added to the class must be added to this list too, or copies lose it. kind_ is copied as
// it stands, so a kind not yet chosen stays so.
UserToolListItem::UserToolListItem(const UserToolListItem& other)
    : name(other.name),
      menuText(other.menuText),
      uiControl(other.uiControl),
      flags(other.flags),
      checkResults(other.checkResults),
      command(other.command),
      auth(other.auth ? other.auth->clone() : nullptr),
      requiresHttpAuth(other.requiresHttpAuth),
      postData(other.postData),
      timeout(other.timeout),
      kind_(other.kind_) {}

void UserToolListItem::assign(const uiLib::UserTool& tool) {
    name = tool.getName();
    menuText = tool.getMenuText();
    uiControl = tool.getRawUiControl();
    flags = tool.getFlags();
    checkResults = tool.getCheckResults();
    command = tool.getTemplate();
    kind_ = tool.getType();
    // The settings that belong to URL tools are cleared first: a record may be reassigned, and a
    // program loaded over a URL tool must not keep the old credentials or post data.
    auth.reset();
    requiresHttpAuth = false;
    postData.clear();
    if (const auto* url = dynamic_cast<const uiLib::UrlUserTool*>(&tool)) {
        auth = url->getAuth() ? url->getAuth()->clone() : nullptr;
        requiresHttpAuth = url->getRequiresHttpAuth();
        postData = url->getPostDataTemplate();
    }
    if (const auto* exe = dynamic_cast<const uiLib::ExeUserTool*>(&tool)) timeout = exe->getTimeout();
}

int UserToolListItem::kindOfCommand(const std::string& command) {
    for (const char* prefix : {"http://", "https://", "{%APP-SERVER-URL%}"})
        if (organizeUserToolsStartsWithNoCase(command, prefix)) return 0;
    if (organizeUserToolsStartsWithNoCase(command, "javascript:")) return 2;
    // The placeholders are matched anywhere in the command and in either case, and without their
    // closing brace, so that further text between the second percent sign and the brace does not
    // prevent a match.
    const QString upper = QString::fromStdString(command).toUpper();
    for (const char* item : {"{%ITEM-METADATA%", "{%ITEM-TITLE%", "{%ITEM-URL%", "{%ITEM-DESCRIPTION%"})
        if (upper.contains(QString::fromUtf8(item))) return 3;
    return 1;
}

// Builds a new tool that shares nothing owned with the record, so it can be called repeatedly, for
// OK, for saving and for the properties. The kind picks the class, and each kind other than 0, 2
// and 3 becomes a program.
std::unique_ptr<uiLib::UserTool> UserToolListItem::createTool() const {
    std::unique_ptr<uiLib::UserTool> tool;
    switch (kind()) {
        case 0: {
            auto url = std::make_unique<uiLib::UrlUserTool>(name, menuText);
            // Cloned because the tool takes ownership, while the record must keep its own for the
            // next call.
            url->setAuth(auth ? auth->clone() : nullptr);
            url->setRequiresHttpAuth(requiresHttpAuth);
            url->setPostDataTemplate(postData);
            tool = std::move(url);
            break;
        }
        case 2:
            tool = std::make_unique<uiLib::JavaScriptUserTool>(name, menuText);
            break;
        case 3:
            tool = std::make_unique<uiLib::ItemMetadataUserTool>(name, menuText);
            break;
        default: {
            auto exe = std::make_unique<uiLib::ExeUserTool>(name, menuText);
            exe->setTimeout(timeout);
            tool = std::move(exe);
            break;
        }
    }
    tool->setTemplate(command);
    tool->setUiControl(uiControl);
    tool->setFlags(flags);
    tool->setCheckResults(checkResults);
    return tool;
}

// ---- The dialog ---------------------------------------------------------------------------

COrganizeUserToolsDlg::COrganizeUserToolsDlg(const std::string& caption, const std::string& introText, int iconId,
                                             int helpId, QWidget* parent)
    : CAppDialog(kOrganizeUserToolsDialogId, parent), caption_(caption), introText_(introText), iconId_(iconId) {
    // Help ids are cut to their low 16 bits, so 70000 becomes 4464; zero and negative ids become
    // 0.
    setHelpId(helpId > 0 ? static_cast<uint32_t>(helpId) & 0xFFFF : 0);
    // updateControls and onSave call this without testing it, so it must hold a function whenever
    // the dialog runs. loadSource and chooseSavePath are tested before use and may be empty.
    isShiftDown = [] { return (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0; };
    // A tool file on disk or on the web: the open-file-or-URL dialog reads
    // or downloads it.
    loadSource = [this](std::string& bytes, std::string&) {
        // The texts are matched by position to the members of COpenFileOrUrlDlg::Texts, from title
        // to progressText, so a change in the order there must be repeated here.
        COpenFileOrUrlDlg source(
            {organizeUserToolsText(20626), organizeUserToolsText(20619), organizeUserToolsText(14123),
             organizeUserToolsText(20626), organizeUserToolsText(20743), "*.tool", ".tool",
             organizeUserToolsText(20620), organizeUserToolsText(20621)},
            this);
        // The error argument stays untouched because the source dialog reports its own failures;
        // onLoad then takes the false answer as a cancel and shows nothing more.
        if (source.DoModal() != uiLib::IDOK) return false;
        std::unique_ptr<std::vector<char>> content = source.takeResult();
        if (!content) return false;
        bytes.assign(content->begin(), content->end());
        return true;
    };
    chooseSavePath = [this](tools::FilePath& path) {
        // Static, so all instances of this dialog share one remembered folder for the program's
        // run.
        static tools::DirPath remembered;
        SaveFileBrowserDlg browser(organizeUserToolsText(20605), this,
                                   organizeUserToolsText(20743) + " (*.tool);;" + organizeUserToolsText(20722) + " (*)",
                                   ".tool", &remembered);
        return browser.browse(path);
    };
}

// The list items hold the records as plain numbers, so Qt frees the items but not the records.
// This has to happen here, while the child controls still exist.
COrganizeUserToolsDlg::~COrganizeUserToolsDlg() {
    if (QListWidget* entries = list())
        for (int row = 0; row < entries->count(); ++row) delete record(row);
}

// Takes clones, so the caller's vector stays its own. Call it before the dialog is initialised,
// since OnInitDialog is where tools_ is turned into list entries.
void COrganizeUserToolsDlg::setTools(const uiLib::UserToolVector2& tools) {
    tools_.deleteAll();
    for (const uiLib::UserTool* tool : tools) tools_.push_back(tool->clone().release());
}

QListWidget* COrganizeUserToolsDlg::list() const {
    return qobject_cast<QListWidget*>(GetDlgItem(kOrganizeUserToolsList));
}
QComboBox* COrganizeUserToolsDlg::kindCombo() const { return qobject_cast<QComboBox*>(GetDlgItem(kKind)); }
int COrganizeUserToolsDlg::entryCount() const { return list() ? list()->count() : 0; }

// Null has three causes: no list, a row out of range, or a new entry that has no name yet. The
// last has no user data, and an unset value reads as 0.
UserToolListItem* COrganizeUserToolsDlg::record(int row) const {
    QListWidget* entries = list();
    if (!entries || row < 0 || row >= entries->count()) return nullptr;
    return reinterpret_cast<UserToolListItem*>(entries->item(row)->data(Qt::UserRole).value<qulonglong>());
}

bool COrganizeUserToolsDlg::OnInitDialog() {
    const bool result = CAppDialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(caption_));
    if (auto* intro = qobject_cast<QLabel*>(GetDlgItem(kIntro))) intro->setText(QString::fromStdString(introText_));
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIcon))) {
        const QIcon picture = loadGroupIcon(iconId_);
        if (!picture.isNull()) icon->setPixmap(picture.pixmap(32, 32));
    }
    if (auto* more = qobject_cast<QLabel*>(GetDlgItem(kMoreInfo))) {
        more->setVisible(!moreInfoUrl.empty());
        // Static texts show plain text; this one is the program's own link.
        more->setTextFormat(Qt::RichText);
        // Escaping keeps a quote or an ampersand in the address from breaking the markup: & is
        // written as &amp; inside the link.
        more->setText(
            QStringLiteral("<a href=\"%1\">More info</a>").arg(QString::fromStdString(moreInfoUrl).toHtmlEscaped()));
        more->setOpenExternalLinks(true);
    }
    // No shared tool site in this build.
    if (QWidget* moreTools = GetDlgItem(kMoreTools)) moreTools->hide();
    if (QWidget* label = GetDlgItem(kOrganizeUserToolsCommandLabel)) label->setFont(*getBoldFont());
    if (QWidget* edit = GetDlgItem(kCommandEdit)) {
        QFont fixed = edit->font();
        fixed.setFamily(QStringLiteral("Courier New"));
        fixed.setStyleHint(QFont::Monospace);
        edit->setFont(fixed);
    }
    // Each entry carries its kind number as data, and the code selects and reads kinds by that
    // data rather than by position.
    if (QComboBox* kinds = kindCombo())
        for (int kind = 0; kind < 4; ++kind) addComboBoxItem(kindName(kind), kinds, kind);

    QListWidget* entries = list();
    if (entries) {
        // The list is filled before its signals are connected, so building the entries does not
        // run the edit handler.
        for (uiLib::UserTool* tool : tools_) {
            auto* item = new QListWidgetItem(QString::fromStdString(tool->getName()), entries);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            item->setData(Qt::UserRole, qulonglong(reinterpret_cast<uintptr_t>(new UserToolListItem(*tool))));
        }
        // From here on the records are the one copy of the tools. tools_ stays empty until OnOK
        // refills it, so after a cancel it holds nothing.
        tools_.deleteAll();
        // When this runs the current row has already moved, but shownItem_ still names the entry
        // that was left. Going from row 0 to row 2, the commit writes the fields to row 0 and
        // updateControls then loads row 2.
        QObject::connect(entries, &QListWidget::currentRowChanged, this, [this] {
            if (loading_) return;
            commitCurrentItem();
            updateControls(true);
        });
        QObject::connect(entries, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
            if (!loading_) onEntryEdited(item);
        });
        if (entries->count() > 0) entries->setCurrentRow(0);
    }
    if (auto* command = qobject_cast<QPlainTextEdit*>(GetDlgItem(kCommandEdit))) {
        command->installEventFilter(new CommandEnterFilter(*this, command));
        QObject::connect(command, &QPlainTextEdit::textChanged, this, [this, command] {
            if (loading_) return;
            // A new entry's kind follows its command until one is chosen.
            UserToolListItem* current = record(list() ? list()->currentRow() : -1);
            // Just the combo box moves here, not the record: the suggestion may change with every
            // keystroke until the user picks a kind.
            if (current && !current->hasChosenKind())
                selectComboBoxItemByData(
                    UserToolListItem::kindOfCommand(command->toPlainText().trimmed().toStdString()), kindCombo());
        });
    }
    // Qt emits activated for the user's choice but not for setCurrentIndex, so showing a record or
    // a suggestion does not count as choosing. The refresh leaves the fields alone, because
    // reloading them would discard text not yet committed.
    if (QComboBox* kinds = kindCombo())
        QObject::connect(kinds, qOverload<int>(&QComboBox::activated), this, [this, kinds] {
            if (UserToolListItem* current = record(list() ? list()->currentRow() : -1))
                current->setKind(static_cast<int>(kinds->currentData().toLongLong()));
            updateControls(false);
        });
    updateControls(true);
    return result;
}

// Sets the enabled states and, with loadFields, also reloads the fields from the current record.
// Pass true only after a commit or when the shown record is gone, since the reload overwrites what
// was typed.
void COrganizeUserToolsDlg::updateControls(bool loadFields) {
    const int row = list() ? list()->currentRow() : -1;
    UserToolListItem* current = record(row);
    for (int32_t id : {kMenuLabel, kMenuEdit, kOrganizeUserToolsCommandLabel, kCommandEdit, kKindLabel, kKind})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(current != nullptr);
    // Without a current record, Save is still enabled while Shift is down and there are entries,
    // because onSave then offers a choice among them all. Shift is read at the moment of this
    // call.
    if (QWidget* w = GetDlgItem(kSave)) w->setEnabled(current || (entryCount() > 0 && isShiftDown()));
    const int kind = current ? current->kind() : -1;
    if (QWidget* w = GetDlgItem(kProperties)) w->setEnabled(current && kind != 2 && kind != 3);
    if (QWidget* w = GetDlgItem(kDelete)) w->setEnabled(current != nullptr);
    if (QWidget* w = GetDlgItem(kUp)) w->setEnabled(row > 0);
    // With three entries, Down is enabled for rows 0 and 1 and Up for rows 1 and 2.
    if (QWidget* w = GetDlgItem(kDown)) w->setEnabled(row >= 0 && row < entryCount() - 1);
    if (!loadFields) return;
    // An entry without a record counts as not shown, so a later commit has nothing to write to.
    shownItem_ = current ? list()->item(row) : nullptr;
    // Without this, setPlainText would fire textChanged, and the handler would work out a kind for
    // a record that is still being loaded.
    loading_ = true;
    if (auto* command = qobject_cast<QPlainTextEdit*>(GetDlgItem(kCommandEdit)))
        command->setPlainText(current ? QString::fromStdString(current->command) : QString());
    if (auto* menu = qobject_cast<QLineEdit*>(GetDlgItem(kMenuEdit))) {
        menu->setMaxLength(100);
        menu->setText(current ? QString::fromStdString(current->menuText) : QString());
    }
    if (QComboBox* kinds = kindCombo()) {
        if (current)
            selectComboBoxItemByData(kind, kinds);
        else
            kinds->setCurrentIndex(-1);
    }
    loading_ = false;
}

// Writes the fields to the record of shownItem_, which during a row change is not the current row.
// It may be called at any time and does nothing when no entry is shown. Code that deletes an item
// must clear shownItem_ first, or this would use a dead pointer.
void COrganizeUserToolsDlg::commitCurrentItem() {
    QListWidget* entries = list();
    if (!entries || !shownItem_ || entries->row(shownItem_) < 0) return;
    UserToolListItem* current = record(entries->row(shownItem_));
    if (!current) return;
    current->name = shownItem_->text().toStdString();
    if (auto* menu = qobject_cast<QLineEdit*>(GetDlgItem(kMenuEdit)))
        current->menuText = menu->text().trimmed().toStdString();
    if (auto* command = qobject_cast<QPlainTextEdit*>(GetDlgItem(kCommandEdit)))
        current->command = command->toPlainText().trimmed().toStdString();
    // The kind is stored only when the user has chosen one; otherwise a mere suggestion in the
    // combo box would become a choice and stop following the command.
    if (QComboBox* kinds = kindCombo(); kinds && current->hasChosenKind() && kinds->currentIndex() >= 0)
        current->setKind(static_cast<int>(kinds->currentData().toLongLong()));
}

// Adds an item with no record and opens its name for editing; onEntryEdited makes the record once
// there is a name. Until then the fields are disabled.
void COrganizeUserToolsDlg::addEntry() {
    QListWidget* entries = list();
    if (!entries) return;
    commitCurrentItem();
    loading_ = true;
    auto* item = new QListWidgetItem(QString(), entries);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    loading_ = false;
    // Selected with loading_ off on purpose: the row change commits the entry left behind and
    // clears the fields for the new one.
    entries->setCurrentItem(item);
    entries->editItem(item);
}

// Handles the end of an in-place name edit, in two cases: an item without a record is a new entry,
// which is completed or removed, and one with a record is renamed.
void COrganizeUserToolsDlg::onEntryEdited(QListWidgetItem* item) {
    QListWidget* entries = list();
    const int row = entries->row(item);
    const QString name = item->text().trimmed();
    UserToolListItem* current = record(row);
    // setText and setData below fire itemChanged again, which would re-enter this method. Each
    // return path has to switch the flag off again.
    loading_ = true;
    if (!current) {
        // A new entry: an empty name takes it away again.
        if (name.isEmpty()) {
            if (shownItem_ == item) shownItem_ = nullptr;
            delete entries->takeItem(row);
            loading_ = false;
            updateControls(true);
            return;
        }
        item->setText(name);
        // A URL tool with an empty menu text serves just to give the record its starting values;
        // the kind it brings is withdrawn two lines on.
        uiLib::UrlUserTool fresh(name.toStdString(), "");
        auto* made = new UserToolListItem(fresh);
        made->setKind(-1);  // the command will suggest it
        item->setData(Qt::UserRole, qulonglong(reinterpret_cast<uintptr_t>(made)));
        loading_ = false;
        entries->setCurrentItem(item);
        // The entry is usually current already, in which case setCurrentItem signals nothing, so
        // the fields are loaded here explicitly.
        updateControls(true);
        if (QWidget* command = GetDlgItem(kCommandEdit)) command->setFocus();
        return;
    }
    if (name.isEmpty()) {
        // An existing entry cannot lose its name: clearing it brings the old one back.
        item->setText(QString::fromStdString(current->name));
    } else {
        item->setText(name);
        current->name = name.toStdString();
    }
    loading_ = false;
}

void COrganizeUserToolsDlg::removeSelectedEntry() {
    QListWidget* entries = list();
    const int row = entries ? entries->currentRow() : -1;
    if (row < 0) {
        QApplication::beep();
        return;
    }
    // The record goes first, while the item still holds its address; for an entry without a record
    // this deletes null, which does nothing.
    delete record(row);
    shownItem_ = nullptr;
    // takeItem moves the current row. The signal is muted and the fields are loaded once
    // afterwards, when the list is settled.
    loading_ = true;
    delete entries->takeItem(row);
    loading_ = false;
    updateControls(true);
}

void COrganizeUserToolsDlg::moveSelectedEntry(int by) {
    QListWidget* entries = list();
    const int row = entries ? entries->currentRow() : -1;
    const int to = row + by;
    // The test of row comes first, since it also covers a missing list. Row 0 moved by -1 gives
    // -1, and the last row moved by 1 gives the count; both are refused.
    if (row < 0 || to < 0 || to >= entries->count()) return;
    commitCurrentItem();
    loading_ = true;
    // The item takes its record along in its user data. Row 2 moved by -1 is taken out and
    // inserted at 1, and the former row 1 becomes row 2.
    QListWidgetItem* item = entries->takeItem(row);
    entries->insertItem(to, item);
    entries->setCurrentRow(to);
    loading_ = false;
    updateControls(true);
}

bool COrganizeUserToolsDlg::OnCommand(int32_t id) {
    switch (id) {
        case kNew:
            addEntry();
            return true;
        case kDelete:
            removeSelectedEntry();
            return true;
        case kUp:
            moveSelectedEntry(-1);
            return true;
        case kDown:
            moveSelectedEntry(1);
            return true;
        case kLoad:
            onLoad();
            return true;
        case kSave:
            onSave();
            return true;
        case kProperties:
            onProperties();
            return true;
        default:
            return CAppDialog::OnCommand(id);
    }
}

void COrganizeUserToolsDlg::OnOK() {
    commitCurrentItem();
    // Built aside, so that tools_ changes only once every entry has passed; an empty command ends
    // the attempt with the dialog still open.
    uiLib::UserToolVector2 result;
    for (int row = 0; row < entryCount(); ++row) {
        UserToolListItem* current = record(row);
        // An entry without a record has no finished name and is left out of the result.
        if (!current) continue;
        if (QString::fromStdString(current->command).trimmed().isEmpty()) {
            // Selecting the row brings up the offending entry's fields, so the focus set below
            // lands in the right command.
            list()->setCurrentRow(row);
            uiLib::appMessageBox(organizeUserToolsText(20611), uiLib::MB_OK | uiLib::MB_ICONWARNING);
            if (QWidget* command = GetDlgItem(kCommandEdit)) command->setFocus();
            return;
        }
        result.push_back(current->createTool().release());
    }
    tools_.deleteAll();
    tools_.swap(result);
    EndDialog(uiLib::IDOK);
}

void COrganizeUserToolsDlg::onLoad() {
    // addLoadedTools drops shownItem_, so texts still in the fields have to reach their record
    // before that.
    commitCurrentItem();
    std::string bytes, error;
    // False with an empty error means the user cancelled, and nothing is shown.
    if (!loadSource || !loadSource(bytes, error)) {
        if (!error.empty())
            uiLib::appMessageBox(organizeUserToolsText(20606, error), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        return;
    }
    uiLib::UserToolVector2 loaded;
    try {
        config::MemoryStore store("user tool file");
        parseToolFile(store, bytes);
        // The section prefix must stay the same as the one onSave writes, or saved files could not
        // be loaded again.
        uiLib::readUserToolsSections(store, "User Tool ", loaded);
        // A file without tools takes the same path as one that cannot be parsed: one message, and
        // the list stays as it was.
        if (loaded.empty()) throw RuntimeError(organizeUserToolsText(20612));
    } catch (const std::exception& e) {
        uiLib::appMessageBox(organizeUserToolsText(20606, e.what()), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        return;
    }
    addLoadedTools(loaded);
}

void COrganizeUserToolsDlg::addLoadedTools(uiLib::UserToolVector2& loaded) {
    // What a file brings is shown, command and all, before any of it joins
    // the list: a tool file may come from anyone.
    std::string listing;
    for (const uiLib::UserTool* tool : loaded)
        listing += tool->getName() + " (" + kindName(tool->getType()) + "):\n    " + tool->getTemplate() + "\n";
    uiLib::MessageRequest ask;
    ask.text = organizeUserToolsText(20630, listing);
    ask.type = uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION;
    if (uiLib::showMessage(ask) != uiLib::IDOK) return;

    // The edits were committed before the load; a replaced record must not
    // get the old texts back from them.
    shownItem_ = nullptr;
    QListWidget* entries = list();
    int firstAdded = -1;
    // Each loaded tool ends in one of three ways: it overwrites an entry of the same name, it is
    // skipped, or it is appended. Tools appended earlier in this loop are searched too, so a name
    // that occurs twice in the file also brings up the question.
    for (const uiLib::UserTool* tool : loaded) {
        bool handled = false;
        const QString name = QString::fromStdString(tool->getName());
        for (int row = 0; row < entries->count() && !handled; ++row) {
            // Case is ignored, so "lookup" matches "Lookup". After a No the search goes on, and
            // the question returns for a further match; if each is answered No, the tool is added
            // beside its namesakes.
            if (entries->item(row)->text().compare(name, Qt::CaseInsensitive) != 0) continue;
            uiLib::MessageRequest replace;
            replace.text = organizeUserToolsText(20607, "\"" + entries->item(row)->text().toStdString() + "\"");
            replace.type = uiLib::MB_YESNOCANCEL | uiLib::MB_ICONQUESTION;
            const int answer = uiLib::showMessage(replace);
            if (answer == uiLib::IDYES) {
                if (UserToolListItem* current = record(row)) current->assign(*tool);
                handled = true;
            } else if (answer != uiLib::IDNO) {
                handled = true;  // skipped
            }
        }
        if (handled) continue;
        loading_ = true;
        auto* item = new QListWidgetItem(name, entries);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(Qt::UserRole, qulonglong(reinterpret_cast<uintptr_t>(new UserToolListItem(*tool))));
        loading_ = false;
        // New items are appended, so the first one's row is the count less one; it is selected
        // once all tools are in.
        if (firstAdded < 0) firstAdded = entries->count() - 1;
    }
    if (firstAdded >= 0) entries->setCurrentRow(firstAdded);
    // Needed even when nothing was added: the current record may have been overwritten, and its
    // fields must show the new values.
    updateControls(true);
}

void COrganizeUserToolsDlg::onSave() {
    commitCurrentItem();
    std::vector<int> rows;
    if (isShiftDown() && entryCount() > 0) {
        std::vector<std::pair<int, std::string>> names;
        // The row number travels with each name, so the selection comes back as rows even when two
        // entries share a name.
        for (int row = 0; row < entryCount(); ++row) names.emplace_back(row, list()->item(row)->text().toStdString());
        CGenericSelectionMiniDlg choose(organizeUserToolsText(20609), names, {}, this);
        const int answer = choose.popupBelow(GetDlgItem(kSave), 4, -50, 0);
        // Done before the answer is tested, because Shift may have been released while the panel
        // was open, and Save's state depends on it after a cancel too.
        updateControls(false);
        if (answer != uiLib::IDOK) return;
        rows.assign(choose.selection.begin(), choose.selection.end());
    } else {
        const int row = list() ? list()->currentRow() : -1;
        if (!record(row)) {
            QApplication::beep();
            return;
        }
        rows.push_back(row);
    }
    tools::FilePath path;
    if (!chooseSavePath || !chooseSavePath(path)) return;
    try {
        config::IniFileStore store;
        // Counts the records written, not the rows, so the section numbers have no gaps: rows 1
        // and 4 become "User Tool 1" and "User Tool 2".
        int n = 0;
        for (int row : rows)
            if (UserToolListItem* current = record(row))
                current->createTool()->save(store, "User Tool " + std::to_string(++n));
        store.saveAs(path, true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(organizeUserToolsText(20608, e.what()), uiLib::MB_OK | uiLib::MB_ICONWARNING);
    }
}

void COrganizeUserToolsDlg::onProperties() {
    commitCurrentItem();
    UserToolListItem* current = record(list() ? list()->currentRow() : -1);
    if (!current) {
        QApplication::beep();
        return;
    }
    // The panel works on a temporary tool made from the committed fields. On OK it is copied back
    // to the record; on cancel it is dropped and the record stays as it was.
    std::unique_ptr<uiLib::UserTool> tool = current->createTool();
    CUserToolMoreConfigMiniDlg settings(*tool, this);
    if (settings.popupBelow(GetDlgItem(kProperties), 4) == uiLib::IDOK) {
        // assign takes over the tool's type as the kind, which would look like the user's choice.
        // The earlier state is noted first and restored, so an unchosen kind goes on following the
        // command.
        const bool chosen = current->hasChosenKind();
        current->assign(*tool);
        if (!chosen) current->setKind(-1);
        updateControls(true);
    }
}
