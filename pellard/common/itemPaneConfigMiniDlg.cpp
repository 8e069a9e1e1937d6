#include "pellard/common/itemPaneConfigMiniDlg.h"

#include "pellard/dialogs/hintDlg.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "tools/textUtils.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolBar>

#include <strings.h>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ItemPaneConfigMiniDlg = CItemPaneConfigMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ItemPaneConfigMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    220,
    176,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ItemPaneConfigMiniDlg::kPositionLabel, "&Position:", 7, 9, 60, 8, kChild},
        {"COMBOBOX", ItemPaneConfigMiniDlg::kPosition, "", 70, 7, 100, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", ItemPaneConfigMiniDlg::kColumnsLabel, "Additional &columns:", 7, 27, 120, 8, kChild},
        {"STATIC", ItemPaneConfigMiniDlg::kToolBarPlace, "", 7, 37, 206, 14, kChild},
        {"STATIC", ItemPaneConfigMiniDlg::kColumns, "", 7, 53, 206, 70, kTab},
        {"STATIC", ItemPaneConfigMiniDlg::kHint, "*** HINT ***", 7, 127, 206, 24, kChild},
        {"BUTTON", ItemPaneConfigMiniDlg::kHelp, "&Help", 7, 155, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 109, 155, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 155, 50, 14, kTab},
    }}};

// The dialog's tool bar: add, remove, move up, move down. Registered when
// first used: the table's built-in bars are another file's static data.
void registerToolBar() {
    static const bool registered = [] {
        ToolBarResourceTable::instance().add({629,
                                              {ItemPaneConfigMiniDlg::kAdd, ItemPaneConfigMiniDlg::kRemove, 0,
                                               ItemPaneConfigMiniDlg::kMoveUp, ItemPaneConfigMiniDlg::kMoveDown},
                                              16,
                                              16});
        return true;
    }();
    (void)registered;
}

bool gPositionHintShown = false;

// The position box: text, image, layout value.
struct Position {
    int32_t text;
    int image;
    int layout;
};
const Position kPositions[] = {{20796, 0, -1}, {20797, 1, 0}, {20798, 3, 2}, {20799, 2, 1}, {20800, 4, 3}};

std::string itemPaneConfigTrimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

bool itemPaneConfigSameNoCase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

CItemPaneConfigMiniDlg::CItemPaneConfigMiniDlg(QWidget* parent, bool noDefaultLayout, int layout_,
                                               const Columns& columns_,
                                               const std::vector<archive::ItemMetadataFieldChoice>& fieldChoices)
    : CMiniDialog(kTemplateId, parent),
      layout(layout_),
      columns(columns_),
      noDefaultLayout_(noDefaultLayout),
      fieldChoices_(fieldChoices) {}

void CItemPaneConfigMiniDlg::resetPositionHint() { gPositionHintShown = false; }

QComboBox* CItemPaneConfigMiniDlg::positionBox() const { return qobject_cast<QComboBox*>(GetDlgItem(kPosition)); }

bool CItemPaneConfigMiniDlg::OnInitDialog() {
    if (!list_)
        if (QWidget* place = GetDlgItem(kColumns)) {
            list_ = replaceControl(place, new CAppListCtrl(this, kValueColumn, this));
            list_->setObjectName(QString::number(kColumns));
            list_->setSelectionMode(QAbstractItemView::SingleSelection);
        }
    const bool result = CMiniDialog::OnInitDialog();
    for (int32_t id : {kPositionLabel, kColumnsLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    if (auto* hint = qobject_cast<QLabel*>(GetDlgItem(kHint))) {
        QFont small = *getItalicFont();
        small.setPointSizeF(font().pointSizeF() * 0.85);
        hint->setFont(small);
        hint->setWordWrap(true);
        hint->clear();
    }
    if (QWidget* place = GetDlgItem(kToolBarPlace); place && !toolBar_) {
        registerToolBar();
        toolBar_ = new QToolBar(this);
        toolBar_->setObjectName(QStringLiteral("itemPaneConfigToolBar"));
        loadToolBarResource(*toolBar_, 629, 630);
        createDialogToolBar(this, toolBar_);
        for (QAction* action : toolBar_->actions()) {
            const uint32_t command = action->objectName().toUInt();
            if (command)
                connect(action, &QAction::triggered, this,
                        [this, command] { OnCommand(static_cast<int32_t>(command)); });
        }
    }
    positionImages_.load(377, 377, 522, 0xFF00FF, 16, 16);
    if (QComboBox* box = positionBox()) {
        filling_ = true;
        for (const Position& p : kPositions) {
            if (p.layout == -1 && noDefaultLayout_) continue;
            const QIcon icon = p.image < positionImages_.count() ? QIcon(positionImages_.image(p.image)) : QIcon();
            box->addItem(icon, QString::fromStdString(istring(p.text)), p.layout);
        }
        box->setCurrentIndex(box->findData(layout));
        filling_ = false;
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { onPositionChanged(); });
    }
    if (list_) {
        list_->rows().setColumns({QString::fromStdString(istring(21029)), QString::fromStdString(istring(21030))});
        for (const auto& [name, value] : columns)
            list_->rows().insertRow(-1, {QString::fromStdString(name), QString::fromStdString(value)});
        connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            updateColumnHint(std::nullopt);
            updateCommands();
        });
    }
    fitNameColumn();
    updateColumnHint(std::nullopt);
    updateCommands();
    return result;
}

void CItemPaneConfigMiniDlg::onPositionChanged() {
    if (filling_ || gPositionHintShown) return;
    if (CAppMdiChildWnd::getAppMdiChildWndCount() == 0) return;
    if (!UiHandler::frame().hasChannelWindow()) return;
    gPositionHintShown = true;
    CHintDlg("ItemPanePosition", this).DoModal();
}

void CItemPaneConfigMiniDlg::fitNameColumn() {
    if (!list_) return;
    const QFontMetrics metrics(list_->font());
    int widest =
        metrics.horizontalAdvance(list_->rows().headerData(kNameColumn, Qt::Horizontal, Qt::DisplayRole).toString()) +
        12;
    for (int row = 0; row < list_->rows().count(); ++row)
        widest = std::max(
            widest, metrics.horizontalAdvance(AppListModel::shownText(list_->rows().text(row, kNameColumn))) + 12);
    nameColumnWidth_ = std::max(40, widest);
    list_->setColumnWidth(kNameColumn, nameColumnWidth_);
    list_->fitFillColumn();
}

void CItemPaneConfigMiniDlg::resizeEvent(QResizeEvent* event) {
    CMiniDialog::resizeEvent(event);
    if (nameColumnWidth_ > 0 && list_) {
        list_->setColumnWidth(kNameColumn, nameColumnWidth_);
        list_->fitFillColumn();
    }
}

std::string CItemPaneConfigMiniDlg::hintText() const {
    auto* hint = qobject_cast<QLabel*>(GetDlgItem(kHint));
    return hint ? hint->text().toStdString() : std::string();
}

void CItemPaneConfigMiniDlg::updateColumnHint(const std::optional<std::string>& text) {
    std::string value;
    if (text) {
        value = *text;
    } else if (list_) {
        int row = list_->firstSelected();
        if (row < 0) list_->isEditing(&row);
        if (row >= 0) value = list_->rows().text(row, kValueColumn).toStdString();
    }
    std::string shown = istring(21076);
    value = itemPaneConfigTrimmed(value);
    for (const archive::ItemMetadataFieldChoice& choice : fieldChoices_)
        if (!value.empty() && itemPaneConfigSameNoCase(choice.itemFieldSpec, value)) {
            shown = choice.description;
            break;
        }
    if (auto* hint = qobject_cast<QLabel*>(GetDlgItem(kHint))) hint->setText(QString::fromStdString(shown));
}

void CItemPaneConfigMiniDlg::chooseMetadataValue(int row) {
    if (!list_) return;
    auto* combo = qobject_cast<QComboBox*>(list_->editSubItem(row, kValueColumn, false));
    if (!combo) return;
    const QString current = combo->currentText();
    combo->setMaxVisibleItems(10);
    for (const archive::ItemMetadataFieldChoice& choice : fieldChoices_)
        combo->addItem(QString::fromStdString(choice.itemFieldSpec));
    combo->setEditText(current);
    updateCommands();
}

void CItemPaneConfigMiniDlg::editName(int row) {
    if (list_ && list_->editSubItem(row, kNameColumn, true)) updateCommands();
}

bool CItemPaneConfigMiniDlg::onListItemActivate(CAppListCtrl*, int item, int subItem) {
    if (item < 0 || item >= list_->rows().count()) {
        QTimer::singleShot(0, this, [this] { OnCommand(static_cast<int32_t>(kAdd)); });
        return true;
    }
    if (subItem == kNameColumn)
        editName(item);
    else if (subItem == kValueColumn)
        chooseMetadataValue(item);
    else
        frameSettings::beep();
    return true;
}

bool CItemPaneConfigMiniDlg::onListKeyDown(CAppListCtrl*, int item, int key, uint32_t modifiers) {
    if (list_->isEditing()) return false;
    const bool alt = (modifiers & 4) != 0;
    if (alt && key == Qt::Key_Up) return OnCommand(static_cast<int32_t>(kMoveUp)), true;
    if (alt && key == Qt::Key_Down) return OnCommand(static_cast<int32_t>(kMoveDown)), true;
    if (key == Qt::Key_Delete && item >= 0) return OnCommand(static_cast<int32_t>(kRemove)), true;
    return false;
}

void CItemPaneConfigMiniDlg::onListEditChange(CAppListCtrl*, int, int subItem, const std::string& text) {
    if (subItem == kValueColumn) updateColumnHint(text);
}

bool CItemPaneConfigMiniDlg::onListEndEdit(CAppListCtrl*, int item, int subItem, const std::string* text) {
    AppListModel& rows = list_->rows();
    if (!text) {
        // Cancelled: a row that is still empty goes.
        const bool empty = itemPaneConfigTrimmed(rows.text(item, kNameColumn).toStdString()).empty() &&
                           itemPaneConfigTrimmed(rows.text(item, kValueColumn).toStdString()).empty();
        if (empty)
            QTimer::singleShot(0, this, [this, item] {
                if (item < list_->rows().count()) deleteListItemAndSelectNext(item, list_);
                updateCommands();
            });
        QTimer::singleShot(0, this, [this] { updateCommands(); });
        return true;
    }
    const std::string value = itemPaneConfigTrimmed(*text);
    if (value.empty()) {
        frameSettings::beep();
        return false;
    }
    if (subItem == kValueColumn && itemPaneConfigTrimmed(rows.text(item, kNameColumn).toStdString()).empty()) {
        for (const archive::ItemMetadataFieldChoice& choice : fieldChoices_)
            if (itemPaneConfigSameNoCase(choice.itemFieldSpec, value)) {
                rows.setText(item, kNameColumn, QString::fromStdString(choice.displayName));
                fitNameColumn();
                break;
            }
        // The name is edited next, found or not.
        QTimer::singleShot(0, this, [this, item] { editName(item); });
    }
    // The cell keeps the text trimmed.
    QTimer::singleShot(0, this, [this, item, subItem, value] {
        if (item < list_->rows().count()) list_->rows().setText(item, subItem, QString::fromStdString(value));
        fitNameColumn();
        updateCommands();
    });
    return true;
}

bool CItemPaneConfigMiniDlg::isCommandEnabled(uint32_t id) const {
    if (!list_ || list_->isEditing()) return false;
    const int row = list_->firstSelected();
    switch (id) {
        case kAdd:
            return true;
        case kRemove:
            return row >= 0;
        case kMoveUp:
            return row > 0;
        case kMoveDown:
            return row >= 0 && row < list_->rows().count() - 1;
        default:
            return false;
    }
}

void CItemPaneConfigMiniDlg::updateCommands() {
    if (!toolBar_) return;
    for (QAction* action : toolBar_->actions())
        if (const uint32_t id = action->objectName().toUInt()) action->setEnabled(isCommandEnabled(id));
}

bool CItemPaneConfigMiniDlg::OnCommand(int32_t id) {
    if (!list_) return CMiniDialog::OnCommand(id);
    AppListModel& rows = list_->rows();
    const int row = list_->firstSelected();
    auto moveRow = [&](int from, int to) {
        const QString name = rows.text(from, kNameColumn), value = rows.text(from, kValueColumn);
        rows.removeRowAt(from);
        rows.insertRow(to, {name, value});
        list_->selectItem(to, true);
    };
    switch (static_cast<uint32_t>(id)) {
        case kMoveUp:
            if (row > 0) moveRow(row, row - 1);
            break;
        case kMoveDown:
            if (row >= 0 && row < rows.count() - 1) moveRow(row, row + 1);
            break;
        case kAdd: {
            // A new empty row; its value is asked for first, which brings
            // a name with it when it is one of the choices.
            const int added = rows.insertRow(-1, {QString(), QString()});
            list_->selectItem(added, true);
            chooseMetadataValue(added);
            break;
        }
        case kRemove:
            if (row < 0)
                frameSettings::beep();
            else
                deleteListItemAndSelectNext(row, list_);
            break;
        default:
            return CMiniDialog::OnCommand(id);
    }
    updateCommands();
    return true;
}

void CItemPaneConfigMiniDlg::OnOK() {
    QComboBox* box = positionBox();
    if (!box || box->currentIndex() < 0) {
        uiLib::appMessageBox(istring(20137), uiLib::MB_OK);
        if (box) box->setFocus();
        return;
    }
    Columns collected;
    if (!list_) return;
    if (list_->isEditing()) list_->cancelEdit();
    const AppListModel& rows = list_->rows();
    for (int row = 0; row < rows.count(); ++row) {
        const std::string name = itemPaneConfigTrimmed(rows.text(row, kNameColumn).toStdString());
        if (name.empty()) {
            uiLib::appMessageBox(istring(20501), uiLib::MB_OK);
            editName(row);
            return;
        }
        const std::string value = itemPaneConfigTrimmed(rows.text(row, kValueColumn).toStdString());
        if (value.empty()) {
            uiLib::appMessageBox(istring(20502).format(tools::quoteString(name)), uiLib::MB_OK);
            chooseMetadataValue(row);
            return;
        }
        collected.emplace_back(name, value);
    }
    layout = box->currentData().toInt();
    columns = std::move(collected);
    EndDialog(uiLib::IDOK);
}
