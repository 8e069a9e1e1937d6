/*
 * Leads the user through five pages that fill in one channel filter: name, item state, folders,
 * search text and a summary. The pages hold references to the same filter object, which belongs to
 * the caller. Each input page loads its controls from the filter when it is initialised, and on
 * Next checks them and writes them back, so the summary can read finished values from the filter.
 * The sheet owns the pages as members, and a static initialiser at the end registers the wizard
 * with the organiser of filters.
 */
#include "misc/stringHelpers.h"
#include "pellard/wizards/newChannelFilterWizard.h"

#include "channels/channelFiles.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/wizards/organizeChannelFiltersDlg.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xpcre/compiledRe.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kRadio = kTab | uiLib::BS_AUTORADIOBUTTON;
constexpr char kNewChannelFilterWizardBullet[] = "\xE2\x80\xA2 ";
constexpr int32_t kNewChannelFilterWizardHeading = CWizardInfoPage::kIdHeading;

uiLib::DialogTemplate newChannelFilterWizardPage(int32_t id, const char* caption, const char* explanation,
                                                 std::vector<uiLib::ControlTemplate> own) {
    return CWizardInfoPage::pageTemplate(id, caption, explanation, std::move(own));
}

using NewChannelFilterWizardStartPropPage = CNewChannelFilterWizardStartPropPage;
using NewChannelFilterWizardFilterTypePropPage = CNewChannelFilterWizardFilterTypePropPage;
using NewChannelFilterWizardFoldersPropPage = CNewChannelFilterWizardFoldersPropPage;
using X = CNewChannelFilterWizardSearchTextPropPage;
using E = CNewChannelFilterWizardFinishPropPage;

const uiLib::RegisterDialog kNewChannelFilterWizardStart{newChannelFilterWizardPage(
    NewChannelFilterWizardStartPropPage::kTemplateId, "New channel filter",
    "Channel filters are used to select channels that meet certain criteria so that they can be grouped "
    "together.\n\nFor example, channel filters can be used to control which channels are shown in the My "
    "Channels window, or included in a report.",
    {
        {"STATIC", kNewChannelFilterWizardHeading, "Please choose a na&me for this new channel filter.", 46, 9, 256, 10,
         kChild},
        {"EDIT", NewChannelFilterWizardStartPropPage::kIdName, "", 46, 22, 256, 13, kTab | uiLib::WS_BORDER},
    })};

const uiLib::RegisterDialog kType{newChannelFilterWizardPage(
    NewChannelFilterWizardFilterTypePropPage::kTemplateId, "Channel filter criteria",
    "Channels can be filtered on one or more different criteria. If you specify more than one, then a channel "
    "must pass all of them to be passed by the filter.\n\nChoose if channels must have new or unread feed items "
    "to pass this filter.",
    {
        {"BUTTON", NewChannelFilterWizardFilterTypePropPage::kIdByItems, "&Filter channels by their current feed items",
         46, 9, 220, 10, kCheck},
        {"BUTTON", NewChannelFilterWizardFilterTypePropPage::kIdNew, "The channel has ne&w feed items", 56, 26, 200, 10,
         kRadio},
        {"BUTTON", NewChannelFilterWizardFilterTypePropPage::kIdUnread, "The channel has &unread feed items", 56, 40,
         200, 10, kRadio},
    })};

const uiLib::RegisterDialog kFolders{newChannelFilterWizardPage(
    NewChannelFilterWizardFoldersPropPage::kTemplateId, "Channel filter criteria",
    "Channels can also be filtered by their folders.",
    {
        {"STATIC", kNewChannelFilterWizardHeading, "Choose which &folders the channels must be in.", 46, 9, 256, 10,
         kChild},
        {"SysTreeView32", NewChannelFilterWizardFoldersPropPage::kIdTree, "", 46, 22, 150, 100,
         kTab | uiLib::WS_BORDER},
        {"BUTTON", NewChannelFilterWizardFoldersPropPage::kIdExactly, "Match folders &exactly", 202, 22, 100, 10,
         kCheck},
        {"STATIC", NewChannelFilterWizardFoldersPropPage::kIdMustBeLabel, "Channels must be in...", 202, 40, 100, 8,
         kChild},
        {"BUTTON", NewChannelFilterWizardFoldersPropPage::kIdAny, "At least &one of these folders", 206, 52, 100, 10,
         kRadio},
        {"BUTTON", NewChannelFilterWizardFoldersPropPage::kIdAll, "&All of these folders", 206, 66, 100, 10, kRadio},
        {"BUTTON", NewChannelFilterWizardFoldersPropPage::kIdReset, "Reset", 202, 108, 50, 14, kTab},
    })};

const uiLib::RegisterDialog kSearch{newChannelFilterWizardPage(
    X::kTemplateId, "Channel filter criteria",
    "Channels can also be filtered if they contain certain words in their URL, name or description.",
    {
        {"STATIC", kNewChannelFilterWizardHeading, "What &words you want to filter channels on?", 46, 9, 256, 10,
         kChild},
        {"EDIT", X::kIdText, "", 46, 22, 256, 13, kTab | uiLib::WS_BORDER},
        {"BUTTON", X::kIdRegex, "Use &regular expressions", 46, 40, 150, 10, kCheck},
        {"STATIC", X::kIdSearchIn, "Search in:", 46, 58, 100, 8, kChild},
        {"BUTTON", X::kIdInUrl, "Channel &URL", 56, 70, 150, 10, kCheck},
        {"BUTTON", X::kIdInName, "Channel na&me", 56, 83, 150, 10, kCheck},
        {"BUTTON", X::kIdInDescription, "Channel &description", 56, 96, 150, 10, kCheck},
    })};

const uiLib::RegisterDialog kNewChannelFilterWizardFinish{newChannelFilterWizardPage(
    E::kTemplateId, "Create new channel filter", "",
    {
        {"STATIC", kNewChannelFilterWizardHeading, "Your new channel filter is ready to be created.", 46, 9, 256, 10,
         kChild},
        {"STATIC", E::kIdName, "*** CHANNEL FILTER NAME ***", 46, 26, 256, 14, kChild},
        {"STATIC", E::kIdSummary, "*** CHANNEL FILTER DESCRIPTION ***", 46, 44, 256, 80, kChild},
    })};

// The folder's path from the top folder down, or its GUID when it is gone
// (the caller holds the folders' lock).
std::string newChannelFilterWizardFolderPath(const std::string& guid, bool dropLeadingSlash) {
    // Looks the folder up anew by its GUID, since the filter stores GUIDs and not names.
    shared::ChannelFolders& folders = options::GlobalOptions::instance().channelFolders();
    const tools::ChannelFolderNode* node = folders.findFolder(guid);
    if (!node) return guid;
    std::string path = channels::getChannelFolderPath(node, false, false);
    if (dropLeadingSlash) {
        // Strips the whole run of slashes at the front: "/News/Tech" becomes "News/Tech", and a
        // path made of slashes alone becomes empty.
        const size_t first = path.find_first_not_of('/');
        path = first == std::string::npos ? std::string() : path.substr(first);
    }
    return path;
}

}  // namespace

// ---- Name ------------------------------------------------------------------------------

CNewChannelFilterWizardStartPropPage::CNewChannelFilterWizardStartPropPage(shared::ChannelFilter& filter,
                                                                           const std::vector<std::string>* names)
    : CWizardInfoPage(kTemplateId, PSWIZB_NEXT), filter_(filter), names_(names) {}

// The name field starts with the filter's formatted name, so the user can accept or edit a
// suggestion.
bool CNewChannelFilterWizardStartPropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    setWindowText(GetDlgItem(kIdName), filter_.formatName(false, -1));
    return true;
}

// Returning 0 lets the sheet go on to the next page, while -1 keeps it on this one. The name is
// written into the filter only after all the checks have passed.
int CNewChannelFilterWizardStartPropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    const std::string name = getWindowText(GetDlgItem(kIdName), false);
    if (name.empty()) return refuse(istring(20488), kIdName);
    // A maximum of zero or less switches the length check off. The length is taken from the
    // QString, so it counts UTF-16 units and not the bytes of the UTF-8 text: "é" counts as 1, not
    // 2.
    const int maximum = tools::maxChannelFilterDisplayNameLength();
    if (maximum > 0 && maximum < QString::fromStdString(name).size())
        return refuse(istring(14141).format(istring(14138), std::to_string(maximum)), kIdName);
    // The name is compared with the caller's list as well as the stored filters, because the
    // caller may hold names that are not among the stored ones yet.
    if (shared::isChannelFilterNameInUse(names_, name, &options::GlobalOptions::instance().channelFilters()))
        return refuse(istring(20098), kIdName);
    filter_.setFilterName(name);
    return 0;
}

// ---- New or unread items -----------------------------------------------------------------

CNewChannelFilterWizardFilterTypePropPage::CNewChannelFilterWizardFilterTypePropPage(shared::ChannelFilter& filter)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_NEXT), filter_(filter) {}

// Loads the type into one check box and two radio buttons: 0 leaves the box unticked, 1 selects
// new items and 2 selects unread items.
bool CNewChannelFilterWizardFilterTypePropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    if (QWidget* w = GetDlgItem(kIdByItems)) w->setFont(*getBoldFont());
    const int32_t type = filter_.getFilterType();
    setChecked(kIdByItems, type == 1 || type == 2);
    // For type 0 the button for new items is preselected although it is disabled, so ticking the
    // box at once gives a complete choice.
    setChecked(type == 2 ? kIdUnread : kIdNew, true);
    onClick(kIdByItems, [this] { updateControls(); });
    updateControls();
    return true;
}

// The radio buttons keep their selection while disabled, so unticking and ticking the box again
// brings back the earlier choice.
void CNewChannelFilterWizardFilterTypePropPage::updateControls() {
    for (int32_t id : {kIdNew, kIdUnread})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(checked(kIdByItems));
}

// Turns the controls back into the type number. With the box unticked the type is 0 whatever the
// radio buttons say; otherwise new items give 1 and unread items give 2.
int CNewChannelFilterWizardFilterTypePropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    int32_t type = 0;
    if (checked(kIdByItems)) {
        if (checked(kIdNew))
            type = 1;
        else if (checked(kIdUnread))
            type = 2;
        else
            return refuse(istring(20477), kIdNew);
    }
    filter_.setFilterType(type);
    return 0;
}

// ---- Folders ---------------------------------------------------------------------------------

CNewChannelFilterWizardFoldersPropPage::CNewChannelFilterWizardFoldersPropPage(shared::ChannelFilter& filter)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_NEXT), filter_(filter) {}

bool CNewChannelFilterWizardFoldersPropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    tree_ = qobject_cast<QTreeWidget*>(GetDlgItem(kIdTree));
    if (tree_) {
        tree_->setHeaderHidden(true);
        shared::ChannelFolders& folders = options::GlobalOptions::instance().channelFolders();
        // Filling the tree walks the shared folder nodes, so the lock is taken before the root
        // folder is fetched and held until the end of this block.
        CThreadSafetyExSharedLock guard(&folders.getLock(), __FILE__, __LINE__);
        fillChannelFoldersTreeCtrl(tree_, folders.getRootFolder(), nullptr, QIcon(), &filter_.getChannelFolders(),
                                   false);
        if (tree_->topLevelItemCount() > 0 && !tree_->currentItem()) tree_->setCurrentItem(tree_->topLevelItem(0));
        // Connected after the tree has been filled, so that ticking the filter's folders during
        // the fill does not call updateControls() for each item.
        connect(tree_, &QTreeWidget::itemChanged, this, [this] { updateControls(); });
    }
    // The operator is 0 when a channel must be in all of the folders; any other value selects the
    // button for at least one of them.
    setChecked(filter_.getChannelFoldersOp() != 0 ? kIdAny : kIdAll, true);
    setChecked(kIdExactly, filter_.getMatchChannelFoldersExactly());
    onClick(kIdReset, [this] {
        if (tree_) uncheckAllTreeItems(tree_);
        updateControls();
        if (tree_) tree_->setFocus();
    });
    updateControls();
    return true;
}

// Any-or-all makes a difference only with several folders, so those controls need two ticks, while
// the exact match needs one. With a single folder ticked, the exact match is enabled and the two
// radio buttons are not.
void CNewChannelFilterWizardFoldersPropPage::updateControls() {
    int count = 0;
    // Counting stops at two because a higher number changes nothing below, which saves walking the
    // rest of a large tree.
    for (QTreeWidgetItemIterator it(tree_); tree_ && *it && count < 2; ++it)
        if ((*it)->checkState(0) == Qt::Checked) ++count;
    if (QWidget* w = GetDlgItem(kIdExactly)) w->setEnabled(count >= 1);
    for (int32_t id : {kIdMustBeLabel, kIdAny, kIdAll})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(count >= 2);
}

// This page refuses nothing: no ticked folder gives an empty set, which the summary treats as no
// folder criterion.
int CNewChannelFilterWizardFoldersPropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    std::set<std::string> chosen;
    if (tree_) getCheckedChannelFolders(tree_, chosen);
    // The operator is written as 0 for all and 1 for any. It is stored even when fewer than two
    // folders are ticked and its buttons are disabled.
    filter_.setChannelFolders(chosen, checked(kIdAll) ? 0 : 1, checked(kIdExactly));
    return 0;
}

// ---- Search text -----------------------------------------------------------------------------

CNewChannelFilterWizardSearchTextPropPage::CNewChannelFilterWizardSearchTextPropPage(shared::ChannelFilter& filter)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_NEXT), filter_(filter) {}

bool CNewChannelFilterWizardSearchTextPropPage::OnInitDialog() {
    CWizardInfoPage::OnInitDialog();
    if (QWidget* w = GetDlgItem(kIdSearchIn)) w->setFont(*getBoldFont());
    if (auto* text = qobject_cast<QLineEdit*>(GetDlgItem(kIdText))) {
        // The limit is set before the text, so it also applies to the text loaded from the filter:
        // of 60 characters the field would keep the first 50.
        text->setMaxLength(50);
        text->setText(QString::fromStdString(filter_.getSearchText()));
        // Connected after the text has been set, so the loading does not trigger it. The call at
        // the end of this method sets the first state instead.
        connect(text, &QLineEdit::textChanged, this, [this] { updateControls(); });
    }
    setChecked(kIdRegex, filter_.getUseRegExps());
    setChecked(kIdInUrl, filter_.getSearchTextInChannelUrl());
    setChecked(kIdInName, filter_.getSearchTextInChannelName());
    setChecked(kIdInDescription, filter_.getSearchTextInChannelDescription());
    updateControls();
    return true;
}

// Without text the options have nothing to act on, so they are disabled but keep their ticks.
void CNewChannelFilterWizardSearchTextPropPage::updateControls() {
    const bool any = !getWindowText(GetDlgItem(kIdText), true).empty();
    for (int32_t id : {kIdRegex, kIdSearchIn, kIdInUrl, kIdInName, kIdInDescription})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(any);
}

// The options are checked only when there is text. Empty text passes whatever is ticked and means
// that the filter has no text criterion.
int CNewChannelFilterWizardSearchTextPropPage::OnWizardNext() {
    if (!UpdateData(true)) return -1;
    const std::string text = getWindowText(GetDlgItem(kIdText), false);
    if (!text.empty()) {
        // Text with no place to look for it is refused, so at least one of the URL, the name and
        // the description must be ticked.
        if (!checked(kIdInUrl) && !checked(kIdInName) && !checked(kIdInDescription))
            return refuse(istring(20486), kIdInUrl);
        // The text is tested as a pattern only when the box is ticked: "(news" is accepted as
        // plain words but refused as a regular expression, because its bracket is not closed.
        if (checked(kIdRegex) && !xpcre::isValidRe(text)) return refuse(istring(20487), kIdText);
    }
    // The five values are written together after the checks, so a refused page leaves the filter's
    // earlier search settings in place.
    filter_.setSearchText(text);
    filter_.setUseRegExps(checked(kIdRegex));
    filter_.setSearchTextInChannelUrl(checked(kIdInUrl));
    filter_.setSearchTextInChannelName(checked(kIdInName));
    filter_.setSearchTextInChannelDescription(checked(kIdInDescription));
    return 0;
}

// ---- Summary -----------------------------------------------------------------------------------

CNewChannelFilterWizardFinishPropPage::CNewChannelFilterWizardFinishPropPage(shared::ChannelFilter& filter)
    : CWizardInfoPage(kTemplateId, PSWIZB_BACK | PSWIZB_FINISH), filter_(filter) {}

// Gives one bulleted line per criterion and an empty string when the filter has none, which
// OnSetActive() uses to detect a filter without criteria. The name does not count as a criterion.
std::string CNewChannelFilterWizardFinishPropPage::buildSummary(const shared::ChannelFilter& filter) {
    std::string summary;
    const auto line = [&summary](const std::string& text) { summary += kNewChannelFilterWizardBullet + text + "\n"; };
    if (filter.getFilterType() == 1) line(istring(20479));
    if (filter.getFilterType() == 2) line(istring(20480));
    const std::set<std::string>& folders = filter.getChannelFolders();
    if (!folders.empty()) {
        shared::ChannelFolders& all = options::GlobalOptions::instance().channelFolders();
        // newChannelFilterWizardFolderPath() expects its caller to hold this lock. It is taken
        // once for the whole list, so the paths come from one state of the folder tree.
        CThreadSafetyExSharedLock guard(&all.getLock(), __FILE__, __LINE__);
        if (folders.size() == 1) {
            // A single folder fits on the bullet line as a quoted path. Two or more get a heading
            // line for all or any, followed by one indented path each without the leading slash.
            line(istring(20481).format(tools::quoteString(newChannelFilterWizardFolderPath(*folders.begin(), false))));
        } else {
            line(istring(filter.getChannelFoldersOp() == 0 ? 20482 : 20483) + ":");
            for (const std::string& guid : folders)
                summary += "        " + newChannelFilterWizardFolderPath(guid, true) + "\n";
        }
    }
    // The text is shown without the places it is searched in or whether it is a regular
    // expression.
    if (!filter.getSearchText().empty()) line(istring(20484).format(filter.getSearchText()));
    return summary;
}

// The name and the summary are read from the filter on every activation, so changes made after
// going back appear here.
bool CNewChannelFilterWizardFinishPropPage::OnSetActive() {
    CWizardInfoPage::OnSetActive();
    if (QWidget* name = GetDlgItem(kIdName)) {
        name->setFont(*getDerivedFont(false, false, 125));
        setWindowText(name, filter_.formatName(false, -1));
    }
    const std::string summary = buildSummary(filter_);
    // No page insists on a criterion by itself, so a filter with none is caught here and the user
    // is sent back to the first page.
    if (summary.empty()) {
        uiLib::appMessageBox(istring(20485), uiLib::MB_OK);
        // The sheet is still in the middle of activating this page, so the jump waits for the
        // event loop. With the sheet as the timer's context, Qt drops the call if the sheet is
        // destroyed first.
        QTimer::singleShot(0, sheet(), [s = sheet()] { s->SetActivePage(0); });
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(kIdSummary))) {
        label->setWordWrap(true);
        label->setText(QString::fromStdString(summary));
    }
    return true;
}

// ---- The sheet -----------------------------------------------------------------------------------

CNewChannelFilterWizardPropSheet::CNewChannelFilterWizardPropSheet(shared::ChannelFilter& filter,
                                                                   const std::vector<std::string>* names,
                                                                   QWidget* parent)
    : CAppPropertySheet(istring(20478), parent, 0, true),
      start(filter, names),
      filterType(filter),
      folders(filter),
      searchText(filter),
      finish(filter) {
    setObjectName(QStringLiteral("newChannelFilterWizard"));
    // The order of this list is the order of the pages. The start page must stay first, because
    // the summary page returns to it by index 0.
    for (CAppPropertyPage* p :
         std::initializer_list<CAppPropertyPage*>{&start, &filterType, &folders, &searchText, &finish})
        AddPage(p);
}

// The pages are members, so they are destroyed before the base class part of the sheet. They are
// detached first so that the base does not keep hold of pages that are gone.
CNewChannelFilterWizardPropSheet::~CNewChannelFilterWizardPropSheet() { detachPages(); }

bool CNewChannelFilterWizardPropSheet::OnInitDialog() {
    CAppPropertySheet::OnInitDialog();
    positionWindowOverParent(this);
    return true;
}

// The organiser's new filters come from the wizard.
namespace {
// The constant exists for its initialiser, which registers the wizard while the program's static
// objects are set up, so no other code has to make the call.
const bool kWizardInstalled = [] {
    COrganizeChannelFiltersDlg::setFilterWizard(
        [](shared::ChannelFilter& filter, const std::vector<std::string>& names, QWidget* parent) {
            CNewChannelFilterWizardPropSheet wizard(filter, &names, parent);
            // True is returned for Finish alone. The pages write into the filter on each Next, so
            // after false it may already hold some of the answers.
            return wizard.DoModal() == kIdWizFinish;
        });
    return true;
}();
}  // namespace
