/*
 * Builds and runs the panel that edits how long offline images are kept and which sites they may
 * come from. The template and resize table describe the controls; the constructor copies the
 * caller's values in, and OnInitDialog swaps the plain list box for the editable one and fills the
 * controls. While the panel is open the controls hold the edits, and the list adds, renames and
 * removes sites by itself. OnOK checks the period before it replaces keepDays and sites, so a
 * refused period leaves both as they came.
 */
#include "pellard/options/offlineFeedItemImagesMiniDlg.h"

#include "pellard/common/optionsStrings.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/dateTime.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QComboBox>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
using OfflineFeedItemImagesMiniDlg = COfflineFeedItemImagesMiniDlg;

// Registered during static initialization under the id that the constructor hands to CMiniDialog.
// The LISTBOX row is only a placeholder for position and style: OnInitDialog puts the editable
// list in its place under the same id.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    OfflineFeedItemImagesMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    200,
    150,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", OfflineFeedItemImagesMiniDlg::kKeepLabel, "&Keep for:", 7, 9, 40, 8, kChild},
        {"COMBOBOX", OfflineFeedItemImagesMiniDlg::kKeep, "", 50, 7, 143, 80, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", OfflineFeedItemImagesMiniDlg::kSameSite, "Only download images from the same &web site", 7, 25, 186,
         10, kCheck},
        {"STATIC", OfflineFeedItemImagesMiniDlg::kSitesLabel, "But always &allow from here", 7, 40, 120, 8, kChild},
        {"LISTBOX", OfflineFeedItemImagesMiniDlg::kSites, "", 7, 50, 186, 60, kTab | uiLib::WS_BORDER},
        {"BUTTON", OfflineFeedItemImagesMiniDlg::kNew, "New", 7, 112, 40, 12, kTab},
        {"BUTTON", OfflineFeedItemImagesMiniDlg::kDelete, "Delete", 50, 112, 40, 12, kTab},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 129, 14, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 89, 129, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 143, 129, 50, 14, kTab},
    }}};

using uiLib::ResizeEntry;
// A layout row holds three entries for the horizontal axis, then three for the vertical: near
// edge, far edge, size. kNone leaves a value to follow from the other two, so Cancel has a free
// left edge, a right edge tied to the parent and a kept width.
constexpr ResizeEntry kNone{uiLib::None, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kKeepRule{uiLib::Keep, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kEdge{uiLib::Parent, uiLib::kResizeLayout, 0};

// Cancel and OK in the bottom right corner, Help at the bottom left, New
// and Delete above Help, the list filling the rest.
const uiLib::ResizerRow kLayout[] = {
    uiLib::resizerRow(uiLib::kIdCancel, kNone, kEdge, kKeepRule, kNone, kEdge, kKeepRule),
    uiLib::resizerRow(uiLib::kIdOk, kNone, {uiLib::Beside, uiLib::kIdCancel, uiLib::ResizeGapHalf}, kKeepRule, kNone,
                      kEdge, kKeepRule),
    uiLib::resizerRow(uiLib::kIdHelpCommand, kEdge, kNone, kKeepRule, kNone, kEdge, kKeepRule),
    uiLib::resizerRow(OfflineFeedItemImagesMiniDlg::kKeep, kKeepRule, kEdge, kNone, kKeepRule, kNone, kKeepRule),
    uiLib::resizerRow(OfflineFeedItemImagesMiniDlg::kNew, kKeepRule, kNone, kKeepRule, kNone,
                      {uiLib::Beside, uiLib::kIdCancel, 4}, kKeepRule),
    uiLib::resizerRow(OfflineFeedItemImagesMiniDlg::kDelete, kKeepRule, kNone, kKeepRule, kNone,
                      {uiLib::Beside, uiLib::kIdCancel, 4}, kKeepRule),
    uiLib::resizerRow(OfflineFeedItemImagesMiniDlg::kSites, kKeepRule, kEdge, kNone, kKeepRule,
                      {uiLib::Beside, OfflineFeedItemImagesMiniDlg::kNew, 2}, kNone),
    uiLib::resizerEnd(),
};

std::string offlineFeedItemImagesText(int32_t id) { return uiLib::internal::istring(id); }

std::string offlineFeedItemImagesTrimmed(const QString& value) { return value.trimmed().toStdString(); }

// The size test comes first because std::equal reads as many bytes from b as a has. The bytes go
// to tolower as unsigned char, since a negative value there is undefined.
bool offlineFeedItemImagesSameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

CAllowedOfflineFeedItemImageDownloadsEditListBox::CAllowedOfflineFeedItemImageDownloadsEditListBox(QWidget* parent)
    : CAppEditListBox(parent) {
    // The end of an edit is an add for a new entry, else a rename.
    QObject::connect(itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // The signal carries no row, so the current one is taken. An edit given up with Escape
        // also ends here: a new entry is then still blank and OnAfterAddItem removes it.
        const int row = currentRow();
        if (row < 0) return;
        if (adding_) {
            adding_ = false;
            OnAfterAddItem(row);
        } else {
            OnAfterRenameItem(row);
        }
    });
}

// The constructor with a parent appends the entry and gives it to the list. It must be editable
// and current before the edit starts, and adding_ must be set by then, or the end of the edit
// would count as a rename.
void CAllowedOfflineFeedItemImageDownloadsEditListBox::newEntry() {
    auto* entry = new QListWidgetItem(QString(), this);
    entry->setFlags(entry->flags() | Qt::ItemIsEditable);
    setCurrentItem(entry);
    adding_ = true;
    editItem(entry);
}

void CAllowedOfflineFeedItemImageDownloadsEditListBox::deleteEntry() {
    // takeItem hands the entry over to the caller, so it has to be deleted here.
    if (currentItem()) delete takeItem(currentRow());
}

void CAllowedOfflineFeedItemImageDownloadsEditListBox::OnAfterAddItem(int index) {
    // item() gives null for a row out of range, so a stale index does nothing.
    QListWidgetItem* entry = item(index);
    if (!entry) return;
    const QString site = entry->text().trimmed();
    if (site.isEmpty())
        delete takeItem(index);
    else
        entry->setText(site);
}

// Only a blank name has an effect here; other text stays as typed, and OnOK trims it when it
// collects the sites.
void CAllowedOfflineFeedItemImageDownloadsEditListBox::OnAfterRenameItem(int index) {
    QListWidgetItem* entry = item(index);
    if (entry && entry->text().trimmed().isEmpty()) delete takeItem(index);
}

COfflineFeedItemImagesMiniDlg::COfflineFeedItemImagesMiniDlg(int32_t keepDays_, bool sameSite,
                                                             const std::set<std::string>& sites_, QWidget* parent,
                                                             MiniDialogSize* size)
    : CMiniDialog(kTemplateId, parent), keepDays(keepDays_), sites(sites_), sameSite_(sameSite ? 1 : 0) {
    (void)optionsStringsRegistered();
    setResizable(kLayout, size);
}

COfflineFeedItemImagesMiniDlg::~COfflineFeedItemImagesMiniDlg() = default;

bool COfflineFeedItemImagesMiniDlg::OnInitDialog() {
    // The check on list_ keeps a second initialization from replacing the control again.
    if (!list_) list_ = replaceControl(GetDlgItem(kSites), new CAllowedOfflineFeedItemImageDownloadsEditListBox(this));
    if (!CMiniDialog::OnInitDialog()) return false;
    keep_ = qobject_cast<QComboBox*>(GetDlgItem(kKeep));
    if (keep_) {
        keep_->clear();
        for (int32_t id : {20812, 20757, 20758, 20760, 20761, 20763})
            keep_->addItem(QString::fromStdString(offlineFeedItemImagesText(id)));
        // The box is editable, so a period that is not among the entries can be shown too. 0 days
        // shows the text of 20812; 14 days become 14 * 86400 = 1209600 seconds, shown as "2
        // weeks".
        keep_->setEditText(QString::fromStdString(keepDays == 0 ? offlineFeedItemImagesText(20812)
                                                                : tools::formatElapsedTime(keepDays * 86400, false)));
    }
    if (list_) {
        // Sorted by byte value.
        std::vector<std::string> sorted(sites.begin(), sites.end());
        // Byte order puts capitals first: B.example, a.example, b.example.
        std::sort(sorted.begin(), sorted.end());
        list_->clear();
        for (const std::string& site : sorted) {
            auto* entry = new QListWidgetItem(QString::fromStdString(site), list_);
            entry->setFlags(entry->flags() | Qt::ItemIsEditable);
        }
    }
    // The check box must get its state from sameSite_ first, because updateControls reads the box
    // and not the member.
    UpdateData(false);
    updateControls();
    return true;
}

void COfflineFeedItemImagesMiniDlg::DoDataExchange(CDataExchange& dx) { DDX_Check(dx, kSameSite, sameSite_); }

// The list, its label and both buttons are usable only while the same-site box is checked, since
// they name exceptions to it. Their contents stay when disabled, and OnOK still stores them.
void COfflineFeedItemImagesMiniDlg::updateControls() {
    auto* check = qobject_cast<QAbstractButton*>(GetDlgItem(kSameSite));
    const bool on = check && check->isChecked();
    for (int32_t id : {kSites, kNew, kDelete, kSitesLabel})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
}

bool COfflineFeedItemImagesMiniDlg::OnCommand(int32_t id) {
    if (id == kSameSite)
        updateControls();
    else if (id == kNew && list_)
        list_->newEntry();
    else if (id == kDelete && list_)
        list_->deleteEntry();
    else
        return false;
    return true;
}

void COfflineFeedItemImagesMiniDlg::OnOK() {
    // Brings the check box into sameSite_ before the period is checked. After a refusal the panel
    // stays open, so the next OK reads the box again.
    if (!UpdateData(true)) return;
    const std::string shown = keep_ ? offlineFeedItemImagesTrimmed(keep_->currentText()) : std::string();
    int32_t days = 0;
    if (!offlineFeedItemImagesSameNoCase(shown, offlineFeedItemImagesText(20812))) {
        int32_t seconds = 0;
        // Text other than that of 20812 must parse as an interval. A refusal shows the message,
        // returns the focus to the box and leaves before any result is written.
        if (!tools::parseTimeInterval(shown, &seconds)) {
            uiLib::appMessageBox(offlineFeedItemImagesText(20493), uiLib::MB_OK);
            if (keep_) keep_->setFocus();
            return;
        }
        // Whole days only, the rest is dropped: "12 hours" is 43200 / 86400 = 0, which means the
        // same as keeping images with their item, while "36 hours" gives 1.
        days = seconds / 86400;
    }
    keepDays = days;
    sites.clear();
    if (list_)
        for (int i = 0; i < list_->count(); ++i) {
            // Trimming and the set together drop blanks and repeats: " a.example " beside
            // "a.example" is stored once.
            const std::string site = offlineFeedItemImagesTrimmed(list_->item(i)->text());
            if (!site.empty()) sites.insert(site);
        }
    EndDialog(uiLib::IDOK);
}
