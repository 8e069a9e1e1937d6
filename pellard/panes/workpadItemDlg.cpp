/*
 * Fills the controls from the caller's item when the dialog opens and writes them back only when
 * OK succeeds; Cancel just compares the two to decide whether to ask. Until OnOK has passed its
 * URL check the item is untouched, so a cancelled dialog has nothing to undo. Both ways out go
 * through rememberPlacement, which leaves the window geometry in a static record for the next
 * dialog.
 */
#include "pellard/panes/workpadItemDlg.h"

#include "archive2/workpadConfig.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/panes/htmlEditSubDialog.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using WorkpadItemDlg = CWorkpadItemDlg;

// Positions are in dialog units: Cancel ends at 263 + 50 = 313, which leaves the same margin of 7
// at the right edge of 320 as the fields do (80 + 233). The controls built for kIdUrl and kIdTabs
// do not last: OnInitDialog replaces them.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{WorkpadItemDlg::kDialogId,
                          uiLib::DS_SETFONT,
                          320,
                          230,
                          "Workpad item",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", WorkpadItemDlg::kIdIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
                              {"STATIC", WorkpadItemDlg::kIdTitleLabel, "&Title:", 35, 9, 40, 8, kChild},
                              {"EDIT", WorkpadItemDlg::kIdTitle, "", 80, 7, 233, 13, kTab | uiLib::WS_BORDER},
                              {"STATIC", WorkpadItemDlg::kIdUrlLabel, "&URL:", 35, 27, 40, 8, kChild},
                              {"EDIT", WorkpadItemDlg::kIdUrl, "", 80, 25, 233, 13, kTab | uiLib::WS_BORDER},
                              {"STATIC", WorkpadItemDlg::kIdSourceLabel, "Source:", 35, 45, 40, 8, kChild},
                              {"STATIC", WorkpadItemDlg::kIdSource, "", 80, 45, 233, 8, kChild},
                              {"SysTabControl32", WorkpadItemDlg::kIdTabs, "", 7, 60, 306, 142, kTab},
                              {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 209, 50, 14, kTab},
                              {"BUTTON", uiLib::kIdOk, "OK", 209, 209, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 263, 209, 50, 14, kTab},
                          }}};

// Made at the first call and shared by every item dialog, whichever item it edits.
WindowPlacementRecord& workpadItemPlacement() {
    static WindowPlacementRecord record;
    return record;
}

std::string workpadItemTrimmed(const QString& text) { return text.trimmed().toStdString(); }

}  // namespace

// The item and the workpad are held by reference, so both must outlive the dialog.
CWorkpadItemDlg::CWorkpadItemDlg(archive2::WorkpadItem& item, bool notesFirst, const archive2::WorkpadConfig& workpad,
                                 QWidget* parent)
    : CAppDialog(kDialogId, parent), item_(item), notesFirst_(notesFirst), workpad_(workpad) {}

CWorkpadItemDlg::~CWorkpadItemDlg() = default;

// Null when the control is missing or is no line edit, which is why each caller tests it.
QLineEdit* CWorkpadItemDlg::titleBox() const { return qobject_cast<QLineEdit*>(GetDlgItem(kIdTitle)); }

bool CWorkpadItemDlg::OnInitDialog() {
    // The replacement is done once, and before the base class initialises, so that the base class
    // already finds the final controls.
    if (!url_) {
        if (QWidget* built = GetDlgItem(kIdUrl)) url_ = replaceControl(built, new CAppUrlExtEditCtrl(this));
        if (QWidget* built = GetDlgItem(kIdTabs)) tabs_ = replaceControl(built, new QTabWidget(this));
    }
    CAppDialog::OnInitDialog();
    // Every item dialog of the run opens where the last one was.
    if (workpadItemPlacement().saved)
        restoreGeometry(workpadItemPlacement().geometry);
    else
        positionWindowOverParent(this);
    for (int32_t id : {kIdTitleLabel, kIdUrlLabel, kIdSourceLabel})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    if (QWidget* source = GetDlgItem(kIdSource)) {
        QFont italic = source->font();
        italic.setItalic(true);
        source->setFont(italic);
    }
    if (tabs_) {
        // The tab widget is the parent of both pages and deletes them; the dialog's pointers only
        // borrow them.
        content_ = new CHtmlEditSubDialog(item_.getDescription(), tabs_);
        notes_ = new CHtmlEditSubDialog(item_.getNotes(), tabs_);
        tabs_->addTab(content_, QString::fromStdString(istring(21093)));
        tabs_->addTab(notes_, QString::fromStdString(istring(21094)));
        tabs_->setCurrentIndex(0);
    }
    if (url_) {
        url_->init(this);
        url_->setText(QString::fromStdString(item_.getUrl()));
        url_->selectAll();
    }
    // Without a title the caption from the template stays. The caption takes asText(), but the
    // edit box takes the stored text(), because OnOK puts that text back under the same type.
    if (!item_.getTitle().text().empty()) setWindowTitle(QString::fromStdString(item_.getTitle().asText()));
    if (QLineEdit* title = titleBox()) {
        title->setMaxLength(kMaxTitle);
        title->setText(QString::fromStdString(item_.getTitle().text()));
    }
    // The source line stays empty when the item names no channel, or when that channel can no
    // longer be found.
    if (!item_.getParentChannelGuid().empty()) {
        channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
        channels::Channel* channel = manager ? manager->findChannelByGuid(item_.getParentChannelGuid()) : nullptr;
        if (channel)
            if (auto* source = qobject_cast<QLabel*>(GetDlgItem(kIdSource)))
                source->setText(QString::fromStdString(channel->getDisplayName(0, false, -1).asText()));
    }
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { onTimer(); });
    timer_->start();
    if (notesFirst_ && tabs_ && notes_) {
        tabs_->setCurrentWidget(notes_);
        // The focus is set from the event loop, after this method has returned, so that the
        // dialog's own initial focus does not override it. With this as context the call is
        // dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (notes_) notes_->edit()->setFocus();
        });
    }
    return true;
}

// Only the page in front is polled; a change to the other page's file is seen at the first tick
// after its tab is chosen, at most about a second later.
void CWorkpadItemDlg::onTimer() {
    if (!tabs_) return;
    if (auto* page = qobject_cast<CHtmlEditSubDialog*>(tabs_->currentWidget())) page->pollExternalEditor();
}

void CWorkpadItemDlg::OnOK() {
    // The URL is checked before any setter runs, so a refused OK leaves the item as it was and the
    // dialog open. A URL of blanks alone trims to empty and is refused too.
    const std::string url = url_ ? workpadItemTrimmed(url_->text()) : std::string();
    if (url.empty()) {
        uiLib::appMessageBox(istring(20436), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        if (url_) url_->setFocus();
        return;
    }
    item_.setUrl(url);
    if (QLineEdit* title = titleBox())
        item_.setTitle(tools::TextVal(title->text().toStdString(), item_.getTitle().type()));
    // A page that was never built leaves its part of the item alone.
    if (content_) item_.setDescription(content_->value());
    if (notes_) item_.setNotes(notes_->value());
    rememberPlacement();
    EndDialog(uiLib::IDOK);
}

void CWorkpadItemDlg::OnCancel() {
    bool changed = false;
    if (QLineEdit* title = titleBox()) changed |= title->text().toStdString() != item_.getTitle().text();
    if (url_) changed |= workpadItemTrimmed(url_->text()) != item_.getUrl();
    if (content_) changed |= content_->value() != item_.getDescription();
    if (notes_) changed |= notes_->value() != item_.getNotes();
    // Any answer but OK keeps the dialog open with the edits in place.
    if (changed &&
        uiLib::appMessageBox(istring(20437), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) !=
            uiLib::IDOK)
        return;
    rememberPlacement();
    EndDialog(uiLib::IDCANCEL);
}

// Called before EndDialog on both ways out, so that the geometry is read before the dialog closes
// and no further tick polls an editor file.
void CWorkpadItemDlg::rememberPlacement() {
    if (timer_) timer_->stop();
    workpadItemPlacement().saved = true;
    workpadItemPlacement().geometry = saveGeometry();
}
