/*
 * Lets the user edit the tags and tag:attribute pairs the HTML stripper lets through, along with a
 * few check boxes. The constructor parses the command text into sets of views into pool_;
 * OnInitDialog turns the sets into list rows, and OnOK turns the rows back into sets and then into
 * command text. Rows are checked only in OnOK, so a list may hold half-typed entries until then.
 * The public fields change at the very end of OnOK, so a cancelled or refused dialog leaves them
 * as the caller passed them.
 */
#include "pellard/common/safeFeedContentMiniDlg.h"

#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "tools/textUtils.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QListWidget>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
using SafeFeedContentMiniDlg = CSafeFeedContentMiniDlg;

// The two lists stand here as STATIC controls that only hold an id and a place; OnInitDialog swaps
// them for CSortedEditListBox.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SafeFeedContentMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    240,
    176,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", SafeFeedContentMiniDlg::kHeading, "Enter the HTML tags and attributes to allow.", 7, 7, 226, 8,
         kChild},
        {"STATIC", -1, "&Tags", 7, 20, 110, 8, kChild},
        {"STATIC", SafeFeedContentMiniDlg::kTags, "", 7, 30, 110, 80, kTab},
        {"BUTTON", SafeFeedContentMiniDlg::kNewTag, "New", 7, 112, 40, 12, kTab},
        {"BUTTON", SafeFeedContentMiniDlg::kDeleteTag, "Delete", 50, 112, 40, 12, kTab},
        {"STATIC", -1, "&Attributes", 123, 20, 110, 8, kChild},
        {"STATIC", SafeFeedContentMiniDlg::kAttributes, "", 123, 30, 110, 80, kTab},
        {"BUTTON", SafeFeedContentMiniDlg::kNewAttribute, "New", 123, 112, 40, 12, kTab},
        {"BUTTON", SafeFeedContentMiniDlg::kDeleteAttribute, "Delete", 166, 112, 40, 12, kTab},
        {"BUTTON", SafeFeedContentMiniDlg::kShowIcon, "Show 'content removed' icon", 7, 128, 226, 10, kCheck},
        {"BUTTON", SafeFeedContentMiniDlg::kMultimedia, "Allow embedded &multimedia", 7, 141, 120, 10, kCheck},
        {"BUTTON", SafeFeedContentMiniDlg::kSvg, "Allow &SVG", 130, 141, 100, 10, kCheck},
        {"BUTTON", uiLib::kIdOk, "OK", 129, 156, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 183, 156, 50, 14, kTab},
    }}};

std::string safeFeedContentTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // A text of blanks only has nothing to keep, and substr would throw if given npos. Otherwise "
    // b " has its first and last kept character at 1, so the length is 1 and "b" is left.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string withQuoted(int32_t id, const std::string& text) {
    std::string message = uiLib::internal::istring(id);
    const size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, tools::quoteString(text));
    return message;
}

// A new entry, edited at once.
void newEntry(CSortedEditListBox* list) {
    if (!list) return;
    auto* item = new QListWidgetItem(QString(), list);
    // Qt does not make list items editable by default, and editItem does nothing for one that is
    // not.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list->setCurrentItem(item);
    list->editItem(item);
}

void deleteEntry(CSortedEditListBox* list) {
    if (!list || !list->currentItem()) return;
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete list->takeItem(list->currentRow());
}

}  // namespace

CSafeFeedContentMiniDlg::CSafeFeedContentMiniDlg(const std::string& commands_, bool allowMultimedia_, bool allowSvg_,
                                                 bool iconOffered_, bool showIcon_, QWidget* parent)
    : CMiniDialog(kTemplateId, parent),
      commands(commands_),
      allowMultimedia(allowMultimedia_),
      allowSvg(allowSvg_),
      iconOffered(iconOffered_),
      showIcon(showIcon_) {
    // The sets keep views, so the text is parsed from the copy in pool_, which lives as long as
    // they do. The commands field cannot serve for this, because OnOK assigns it anew.
    pool_.push_back(commands);
    htmlStripper::parseAdjustmentCommands(pool_.back(), false, false, allowTags_, forbidTags_, allowParams_,
                                          forbidParams_);
}

CSafeFeedContentMiniDlg::~CSafeFeedContentMiniDlg() = default;

bool CSafeFeedContentMiniDlg::OnInitDialog() {
    if (!tags_) {
        tags_ = replaceControl(GetDlgItem(kTags), new CSortedEditListBox(this));
        attributes_ = replaceControl(GetDlgItem(kAttributes), new CSortedEditListBox(this));
    }
    // DoDataExchange works on these copies, so ticking a box leaves the public flags alone until
    // OnOK.
    multimedia_ = allowMultimedia;
    svg_ = allowSvg;
    icon_ = showIcon;
    const bool result = CMiniDialog::OnInitDialog();
    if (QWidget* heading = GetDlgItem(kHeading)) heading->setFont(*getBoldFont());
    tags_->clear();
    attributes_->clear();
    for (std::string_view tag : allowTags_) tags_->addEntry(std::string(tag));
    // A pair is shown in the form the user has to type as well, such as "a:href"; OnOK parses the
    // rows in that form again.
    for (const auto& [tag, attribute] : allowParams_)
        attributes_->addEntry(std::string(tag) + ":" + std::string(attribute));
    if (!iconOffered) {
        if (QWidget* icon = GetDlgItem(kShowIcon)) {
            // In template units the icon box ends at 128 + 10 = 138 and the buttons at 112 + 12 =
            // 124, so grow stands for 14: the lists go from 80 to 94 high and the buttons move
            // from 112 to 126, ending where the icon box ended.
            const int grow = icon->geometry().bottom() - GetDlgItem(kNewTag)->geometry().bottom();
            icon->hide();
            icon->setEnabled(false);
            for (int32_t id : {kTags, kAttributes}) {
                QWidget* list = GetDlgItem(id);
                list->resize(list->width(), list->height() + grow);
            }
            for (int32_t id : {kNewTag, kDeleteTag, kNewAttribute, kDeleteAttribute}) {
                QWidget* b = GetDlgItem(id);
                b->move(b->x(), b->y() + grow);
            }
        }
    }
    return result;
}

void CSafeFeedContentMiniDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kMultimedia, multimedia_);
    DDX_Check(dx, kSvg, svg_);
    DDX_Check(dx, kShowIcon, icon_);
}

bool CSafeFeedContentMiniDlg::OnCommand(int32_t id) {
    switch (id) {
        case kMultimedia:
            // Only ticking the box asks; unless the hint is answered with OK, the tick is taken
            // back.
            if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kMultimedia)); b && b->isChecked())
                if (CHintDlg("AllowEmbeddedMultimedia", this).DoModal() != uiLib::IDOK) b->setChecked(false);
            return true;
        case kNewTag:
            newEntry(tags_);
            return true;
        case kDeleteTag:
            deleteEntry(tags_);
            return true;
        case kNewAttribute:
            newEntry(attributes_);
            return true;
        case kDeleteAttribute:
            deleteEntry(attributes_);
            return true;
        default:
            return CMiniDialog::OnCommand(id);
    }
}

void CSafeFeedContentMiniDlg::OnOK() {
    if (!UpdateData(true) || !tags_ || !attributes_) return;
    // A refused entry is selected and edited again.
    auto refuse = [](CSortedEditListBox* list, int row, int32_t message, const std::string& text) {
        list->setCurrentRow(row);
        uiLib::appMessageBox(withQuoted(message, text), uiLib::MB_OK);
        if (QListWidgetItem* item = list->item(row)) {
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            list->editItem(item);
        }
    };
    // The new entries join the texts the sets point into; a deque never
    // moves what it holds.
    htmlStripper::NameSet tags;
    htmlStripper::PairSet pairs;
    for (int row = 0; row < tags_->count(); ++row) {
        const std::string text = safeFeedContentTrimmed(tags_->entry(row));
        // The rows leave out the sign the parser is given, so "b" becomes "+b". The text goes into
        // pool_ before it is parsed, since the resulting views end up in the sets.
        pool_.push_back("+" + text);
        std::string_view tag, attribute;
        bool allow = false;
        // A row that names an attribute too, such as "a:href", is refused in this list; the
        // attribute list below refuses a tag alone.
        if (text.empty() || !htmlStripper::parseAdjustmentCommand(pool_.back(), tag, attribute, allow) ||
            !attribute.empty()) {
            refuse(tags_, row, 20541, text);
            return;
        }
        tags.insert(tag);
    }
    for (int row = 0; row < attributes_->count(); ++row) {
        const std::string text = safeFeedContentTrimmed(attributes_->entry(row));
        pool_.push_back("+" + text);
        std::string_view tag, attribute;
        bool allow = false;
        if (text.empty() || !htmlStripper::parseAdjustmentCommand(pool_.back(), tag, attribute, allow) ||
            attribute.empty()) {
            refuse(attributes_, row, 20542, text);
            return;
        }
        pairs.insert({tag, attribute});
    }
    // Both lists have passed by now. A refusal above returns with the old sets whole, so the user
    // can correct the row and press OK again.
    allowTags_ = std::move(tags);
    allowParams_ = std::move(pairs);
    commands = htmlStripper::adjustmentCommandsToString(allowTags_, forbidTags_, allowParams_, forbidParams_);
    allowMultimedia = multimedia_ != 0;
    allowSvg = svg_ != 0;
    if (iconOffered) showIcon = icon_ != 0;
    EndDialog(uiLib::IDOK);
}
