#include "pellard/common/itemFiltersMiniDlg.h"

#include "pellard/common/itemFilterDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QTimer>
#include <QToolBar>

#include <utility>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using M = CItemFiltersMiniDlg;
using FP = CFeedItemFiltersSubDialog;
using CP = CItemContentFiltersSubDialog;

const uiLib::RegisterDialog kPopupTemplate{
    uiLib::DialogTemplate{M::kTemplateId,
                          uiLib::DS_SETFONT,
                          230,
                          170,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"SysTabControl32", M::kTabs, "", 7, 7, 216, 136, kTab},
                              {"BUTTON", M::kHelp, "&Help", 7, 149, 50, 14, kTab},
                              {"BUTTON", uiLib::kIdOk, "OK", 119, 149, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 173, 149, 50, 14, kTab},
                          }}};

const uiLib::RegisterDialog kFiltersTemplate{
    uiLib::DialogTemplate{FP::kTemplateId,
                          0,
                          204,
                          112,
                          "",
                          8,
                          "",
                          {
                              {"STATIC", FP::kLabel, "Item &filters:", 6, 4, 100, 8, kChild},
                              {"STATIC", CItemRuleListSubDialog::kToolBarPlace, "", 6, 14, 192, 14, kChild},
                              {"STATIC", FP::kList, "", 6, 30, 192, 78, kTab},
                          }}};

const uiLib::RegisterDialog kContentTemplate{uiLib::DialogTemplate{
    CP::kTemplateId,
    0,
    204,
    112,
    "",
    8,
    "",
    {
        {"STATIC", CP::kLabel, "Adjust &content:", 6, 4, 100, 8, kChild},
        {"STATIC", CItemRuleListSubDialog::kToolBarPlace, "", 6, 14, 192, 14, kChild},
        {"STATIC", CP::kList, "", 6, 30, 192, 52, kTab},
        {"BUTTON", CP::kAutoDownload, "Automatically get &definitions from Rivno servers", 6, 86, 192, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", CP::kShowIndicator, "Show 'content removed' &icon", 6, 98, 192, 10, kTab | uiLib::BS_AUTOCHECKBOX},
    }}};

QAbstractButton* buttonOf(const uiLib::SubDialog& page, int32_t id) {
    return qobject_cast<QAbstractButton*>(page.getDlgItem(id));
}

}  // namespace

// ---- The list both tabs share

bool CItemRuleListSubDialog::onInitSubDialog() {
    if (QWidget* label = getDlgItem(labelId())) label->setFont(*getBoldFont());
    if (QWidget* place = getDlgItem(kToolBarPlace)) {
        place->hide();
        toolBar_ = new QToolBar(host());
        toolBar_->setObjectName(QStringLiteral("itemFiltersToolBar"));
        toolBar_->setIconSize(QSize(16, 16));
        toolBar_->setGeometry(place->geometry());
        loadToolBarResource(*toolBar_, toolBarId(), toolBarHighColourId());
        for (QAction* action : toolBar_->actions()) {
            const uint32_t command = action->objectName().toUInt();
            if (command == 0) continue;
            QObject::connect(action, &QAction::triggered, toolBar_, [this, command] { OnCmdMsg(command); });
        }
        toolBar_->show();
    }
    if (QWidget* place = getDlgItem(listId())) {
        list_ = replaceControl(place, new CAppListCtrl(this, 0, host()));
        list_->setObjectName(QString::number(listId()));
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setHeaderHidden(true);
        list_->setFrameShape(QFrame::StyledPanel);
        list_->rows().setColumns({QString()});
        list_->show();
        QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, list_,
                         [this] { updateCommands(); });
    }
    fillList();
    return true;
}

void CItemRuleListSubDialog::destroy() {
    delete toolBar_;
    toolBar_ = nullptr;
    delete list_;
    list_ = nullptr;
    AppSubDialog::destroy();
}

void CItemRuleListSubDialog::fillList() {
    if (!list_) return;
    const int keep = list_->firstSelected();
    std::vector<AppListModel::Row> rows;
    for (int i = 0; i < ruleCount(); ++i) rows.push_back({{QString::fromStdString(ruleText(i))}, i, false});
    list_->rows().clear();
    list_->rows().appendRows(std::move(rows));
    if (ruleCount() > 0) list_->selectItem(std::clamp(keep, 0, ruleCount() - 1), true);
    list_->fitFillColumn();
    updateCommands();
}

bool CItemRuleListSubDialog::isCommandEnabled(uint32_t id) const {
    const int row = list_ ? list_->firstSelected() : -1;
    if (id == addCommand()) return true;
    if (id == deleteCommand() || id == kEdit) return row >= 0;
    if (id == kMoveUp) return row > 0;
    if (id == kMoveDown) return row >= 0 && row < ruleCount() - 1;
    return false;
}

void CItemRuleListSubDialog::updateCommands() {
    if (!toolBar_) return;
    for (QAction* action : toolBar_->actions())
        if (const uint32_t id = action->objectName().toUInt()) action->setEnabled(isCommandEnabled(id));
}

bool CItemRuleListSubDialog::OnCmdMsg(uint32_t id) {
    if (id == addCommand())
        addRule();
    else if (id == deleteCommand())
        deleteRule();
    else if (id == kEdit)
        editRule();
    else if (id == kMoveUp || id == kMoveDown)
        moveRule(id == kMoveUp);
    else
        return false;
    return true;
}

void CItemRuleListSubDialog::addRule() {
    if (!runRuleDialog(-1)) return;
    fillList();
    if (list_) list_->selectItem(ruleCount() - 1, true);
    updateCommands();
}

void CItemRuleListSubDialog::editRule() {
    const int row = list_ ? list_->firstSelected() : -1;
    if (row < 0) {
        frameSettings::beep();
        return;
    }
    if (runRuleDialog(row)) fillList();
}

void CItemRuleListSubDialog::deleteRule() {
    const int row = list_ ? list_->firstSelected() : -1;
    if (row < 0) {
        frameSettings::beep();
        return;
    }
    eraseRule(row);
    fillList();
    if (list_ && ruleCount() > 0) list_->selectItem(std::min(row, ruleCount() - 1), true);
    updateCommands();
}

void CItemRuleListSubDialog::moveRule(bool up) {
    const int row = list_ ? list_->firstSelected() : -1;
    const int to = up ? row - 1 : row + 1;
    if (row < 0 || to < 0 || to >= ruleCount()) return;
    swapRules(row, to);
    fillList();
    list_->selectItem(to, true);
    updateCommands();
}

bool CItemRuleListSubDialog::onListItemActivate(CAppListCtrl*, int item, int) {
    if (item >= 0 && item < ruleCount()) {
        list_->selectItem(item, false);
        editRule();
    } else {
        addRule();
    }
    return true;
}

bool CItemRuleListSubDialog::onListKeyDown(CAppListCtrl*, int, int key, uint32_t modifiers) {
    const bool alt = (modifiers & 4) != 0;
    if (key == Qt::Key_Space && !alt) {
        editRule();
        return true;
    }
    if (alt && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        moveRule(key == Qt::Key_Up);
        return true;
    }
    if (key == Qt::Key_Delete) {
        deleteRule();
        return true;
    }
    return false;
}

// ---- Feed item filters

std::string CFeedItemFiltersSubDialog::ruleText(int index) const {
    return filters[static_cast<size_t>(index)].getDescription();
}

bool CFeedItemFiltersSubDialog::runRuleDialog(int index) {
    const shared::FeedItemFilter start = index < 0 ? shared::FeedItemFilter() : filters[static_cast<size_t>(index)];
    CItemFilterDlg dialog(start, host());
    if (dialog.DoModal() != uiLib::IDOK) return false;
    if (index < 0)
        filters.push_back(dialog.filter);
    else
        filters[static_cast<size_t>(index)] = dialog.filter;
    return true;
}

void CFeedItemFiltersSubDialog::eraseRule(int index) { filters.erase(filters.begin() + index); }
void CFeedItemFiltersSubDialog::swapRules(int a, int b) {
    std::swap(filters[static_cast<size_t>(a)], filters[static_cast<size_t>(b)]);
}

// ---- Item content filters

bool CItemContentFiltersSubDialog::onInitSubDialog() {
    CItemRuleListSubDialog::onInitSubDialog();
    const std::pair<int32_t, const std::optional<bool>*> switches[] = {{kAutoDownload, &autoDownload},
                                                                       {kShowIndicator, &showIndicator}};
    for (const auto& [id, value] : switches) {
        QAbstractButton* box = buttonOf(*this, id);
        if (!box) continue;
        box->setVisible(value->has_value());
        box->setEnabled(value->has_value());
        box->setChecked(value->value_or(false));
        // Kept at once: the page is rebuilt when its tab is shown again.
        const int32_t boxId = id;
        QObject::connect(box, &QAbstractButton::toggled, box, [this, boxId](bool on) {
            std::optional<bool>& target = boxId == kAutoDownload ? autoDownload : showIndicator;
            if (target) target = on;
        });
    }
    return true;
}

void CItemContentFiltersSubDialog::readSwitches() {
    if (QAbstractButton* box = buttonOf(*this, kAutoDownload); box && autoDownload) autoDownload = box->isChecked();
    if (QAbstractButton* box = buttonOf(*this, kShowIndicator); box && showIndicator) showIndicator = box->isChecked();
}

std::string CItemContentFiltersSubDialog::ruleText(int index) const {
    return filters.filters[static_cast<size_t>(index)].name;
}

bool CItemContentFiltersSubDialog::runRuleDialog(int index) {
    const rss::ItemContentFilter start =
        index < 0 ? rss::ItemContentFilter() : filters.filters[static_cast<size_t>(index)];
    CItemContentFilterDlg dialog(start, host());
    if (dialog.DoModal() != uiLib::IDOK) return false;
    if (index < 0)
        filters.filters.push_back(dialog.filter);
    else
        filters.filters[static_cast<size_t>(index)] = dialog.filter;  // all five texts
    return true;
}

void CItemContentFiltersSubDialog::eraseRule(int index) { filters.filters.erase(filters.filters.begin() + index); }
void CItemContentFiltersSubDialog::swapRules(int a, int b) {
    std::swap(filters.filters[static_cast<size_t>(a)], filters.filters[static_cast<size_t>(b)]);
}

// ---- The pop-up

CItemFiltersMiniDlg::CItemFiltersMiniDlg(QWidget* parent, const shared::FeedItemFilters& feedItemFilters_,
                                         const rss::ItemContentFilters& itemContentFilters_,
                                         std::optional<bool> autoDownload_, std::optional<bool> showIndicator_)
    : CMiniDialog(kTemplateId, parent),
      feedItemFilters(feedItemFilters_),
      itemContentFilters(itemContentFilters_),
      autoDownload(autoDownload_),
      showIndicator(showIndicator_),
      filtersPage_(feedItemFilters_),
      contentPage_(itemContentFilters_, autoDownload_, showIndicator_) {}

CItemFiltersMiniDlg::~CItemFiltersMiniDlg() { switcher_.clear(); }

uiLib::SubDialogTabCtrl* CItemFiltersMiniDlg::tabs() const {
    return dynamic_cast<uiLib::SubDialogTabCtrl*>(GetDlgItem(kTabs));
}

bool CItemFiltersMiniDlg::OnInitDialog() {
    const bool result = CMiniDialog::OnInitDialog();
    if (uiLib::SubDialogTabCtrl* tabControl = tabs()) {
        tabControl->addPage(istring(21044), &filtersPage_, nullptr);
        tabControl->addPage(istring(21045), &contentPage_, nullptr);
        tabControl->attach(&switcher_);
    }
    return result;
}

void CItemFiltersMiniDlg::OnPostInitDialog() {
    // The first page laid out once the dialog has its final size.
    if (uiLib::SubDialogTabCtrl* tabControl = tabs()) tabControl->reloadCurrentPage();
}

int32_t CItemFiltersMiniDlg::helpContext() const {
    const uiLib::SubDialogTabCtrl* tabControl = tabs();
    return tabControl && tabControl->currentIndex() == 1 ? 646 : 642;
}

bool CItemFiltersMiniDlg::OnCommand(int32_t id) {
    return switcher_.OnCmdMsg(static_cast<uint32_t>(id)) || CMiniDialog::OnCommand(id);
}

void CItemFiltersMiniDlg::OnOK() {
    if (switcher_.current() == &contentPage_) contentPage_.readSwitches();
    if (uiLib::SubDialogTabCtrl* tabControl = tabs()) tabControl->closeCurrentPage();
    feedItemFilters = filtersPage_.filters;
    // The second part of the content filters is the caller's, kept.
    itemContentFilters.filters = contentPage_.filters.filters;
    autoDownload = contentPage_.autoDownload;
    showIndicator = contentPage_.showIndicator;
    EndDialog(uiLib::IDOK);
}

void CItemFiltersMiniDlg::OnCancel() {
    if (uiLib::SubDialogTabCtrl* tabControl = tabs()) tabControl->closeCurrentPage();
    EndDialog(uiLib::IDCANCEL);
}
