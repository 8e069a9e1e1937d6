/*
 * Edits the settings for how a channel's content is presented, in an ordinary mode and in a
 * defaults mode that offers fewer choices. The dialog template supplies plain placeholder
 * controls, and initialisation swaps some of them for the program's own edit, link and menu button
 * controls, then fills the combo boxes. A click on a menu button is matched by the button's object
 * name and opens the item pane or the filters popup. Each popup starts from this object's fields,
 * which change only when it ends with IDOK.
 */
#include "pellard/channelWindow/contentPresentationSubDialog.h"

#include "pellard/channelWindow/itemFiltersMiniDlg.h"
#include "pellard/options/itemPaneConfigMiniDlg.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/imageList.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QComboBox>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using P = CContentPresentationSubDialog;

// The file edit, the link and the two menu buttons stand here as plain controls that fix place and
// size; onInitSubDialog puts the real ones in their stead. That is why the link, though a STATIC,
// has a tab stop.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    P::kTemplateId,
    0,
    236,
    96,
    "",
    8,
    "",
    {
        {"STATIC", P::kTemplateLabel, "Template:", 6, 6, 60, 8, kChild},
        {"EDIT", P::kTemplate, "", 6, 16, 224, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", P::kTemplatesLink, "Get more templates", 6, 32, 100, 10, kTab},
        {"BUTTON", P::kCompact, "Compact presentation", 6, 46, 110, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", P::kRiverOfNews, "River of news", 120, 46, 110, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", P::kItemPane, "Item pane", 120, 60, 52, 14, kTab},
        {"BUTTON", P::kFilters, "&Filters", 178, 60, 52, 14, kTab},
        {"STATIC", 1551, "Show feed items:", 6, 62, 60, 8, kChild},
        {"COMBOBOX", P::kShowFeedItems, "", 66, 60, 50, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", 1552, "Show the last:", 6, 80, 60, 8, kChild},
        {"COMBOBOX", P::kShowLast, "", 66, 78, 50, 100, kTab | uiLib::CBS_DROPDOWN},
        {"STATIC", 1553, "Presentation:", 120, 80, 50, 8, kChild},
        {"COMBOBOX", P::kPresentation, "", 170, 78, 60, 100, kTab | uiLib::CBS_DROPDOWNLIST},
    }}};

// The maker's page about channel summary templates.
constexpr const char* kTemplatesPage = "https://rivno.org/templates/";

QIcon imageOf(int32_t bitmap, int32_t bitmap8, int index) {
    uiLib::ImageList images;
    images.load(bitmap, bitmap, bitmap8, 0xFF00FF, 16, 16);
    // An index past the loaded images gives a null icon, and the caller then passes no icon for
    // the button.
    return index < images.count() ? QIcon(images.image(index)) : QIcon();
}

}  // namespace

CContentPresentationSubDialog::CContentPresentationSubDialog(bool defaultsMode_) : defaultsMode(defaultsMode_) {}

bool CContentPresentationSubDialog::onInitSubDialog() {
    // With any other template id none of the setup below takes place, and initialisation still
    // counts as successful.
    if (templateId != kTemplateId) return true;
    if (QWidget* label = getDlgItem(kTemplateLabel)) label->setFont(*getBoldFont());
    // The cast makes a repeated initialisation harmless: a control that was already replaced is
    // left alone. The new control takes over the id as its object name.
    if (QWidget* place = getDlgItem(kTemplate); place && !qobject_cast<CAppFileExtEditCtrl*>(place)) {
        auto* edit = replaceControl(place, new CAppFileExtEditCtrl(host()));
        edit->setObjectName(QString::number(kTemplate));
        edit->init(host(), istring(defaultsMode ? 20145 : 20144), 1, ".template", false, nullptr);
        edit->addFilter(istring(20723), "*.template");
    }
    if (QWidget* place = getDlgItem(kTemplatesLink); place && !qobject_cast<AppUrlLinkButton*>(place)) {
        auto* link = replaceControl(place, new AppUrlLinkButton(nullptr, host()));
        link->setObjectName(QString::number(kTemplatesLink));
        link->setText(QStringLiteral("Get more templates"));
        link->setUrl(kTemplatesPage);
    }
    const std::pair<int32_t, QIcon> buttons[] = {{kFilters, imageOf(645, 644, 0)}, {kItemPane, imageOf(377, 522, 1)}};
    for (const auto& [id, icon] : buttons)
        if (QWidget* place = getDlgItem(id); place && !qobject_cast<CAppMenuButton*>(place)) {
            // The caption is read from the placeholder before it is replaced, so the text in the
            // template stays the one source for it.
            const QString text =
                qobject_cast<QPushButton*>(place) ? qobject_cast<QPushButton*>(place)->text() : QString();
            auto* button = replaceControl(place, new CAppMenuButton(host()));
            // onMenuButtonClick tells the two buttons apart by this name; without it a click would
            // open nothing.
            button->setObjectName(QString::number(id));
            button->setText(text);
            initMenuButton(icon.isNull() ? nullptr : &icon, button, this, true, false);
        }
    QWidget* compact = getDlgItem(kCompact);
    QWidget* river = getDlgItem(kRiverOfNews);
    if (defaultsMode && compact && river) {
        // In defaults mode the river of news box takes the place of the compact box, moving from x
        // 120 to x 6 of the template. In the other mode it is hidden and the compact box stays.
        river->move(compact->pos());
        compact->hide();
        river->show();
    } else if (river) {
        river->hide();
    }
    auto fill = [this](int32_t id, std::vector<std::pair<int32_t, int>> entries) {
        auto* box = qobject_cast<QComboBox*>(getDlgItem(id));
        if (!box) return;
        box->clear();
        for (const auto& [text, value] : entries) {
            // Defaults mode leaves out the entry with exactly -1; -10, -25 and -50 remain.
            // Positions shift with it: in kShowFeedItems the value 0 is at index 1 normally and at
            // index 0 in defaults mode, so read a choice from the item data and not from the
            // index.
            if (value == -1 && defaultsMode) continue;
            box->addItem(QString::fromStdString(istring(text)), value);
        }
    };
    fill(kShowFeedItems, {{20801, -1}, {20802, 0}, {20803, 1}, {20804, 2}});
    fill(kShowLast, {{20805, -1}, {20806, 7}, {20807, 14}, {20808, 31}, {20809, -10}, {20810, -25}, {20811, -50}});
    fill(kPresentation, {{20787, -1}, {20788, 0}, {20789, 1}, {20790, 2}});
    return true;
}

int CContentPresentationSubDialog::runItemPanePopup() {
    CItemPaneConfigMiniDlg::Columns columns;
    for (const shared::ItemPaneColumn& c : itemPaneColumns) columns.emplace_back(c.columnName, c.itemMetadataName);
    CItemPaneConfigMiniDlg popup(host(), defaultsMode, windowLayout, columns, itemFieldList);
    auto* button = qobject_cast<CAppMenuButton*>(getDlgItem(kItemPane));
    const int result = button ? popup.popupBelow(button, 1, 0, -50) : popup.popup();
    if (result != uiLib::IDOK) return result;
    windowLayout = popup.layout;
    shared::ItemPaneColumns taken;
    for (const auto& [name, value] : popup.columns) {
        // The popup's columns carry no width, so it is looked up among the old columns by name and
        // metadata name together. A column that had width 200 keeps 200, while a newly added one
        // gets -1. The old list must therefore stay intact until the loop is done.
        int32_t width = -1;
        for (const shared::ItemPaneColumn& c : itemPaneColumns)
            if (c.columnName == name && c.itemMetadataName == value) width = c.width;
        taken.push_back({name, value, width});
    }
    itemPaneColumns = std::move(taken);
    return result;
}

int CContentPresentationSubDialog::runFiltersPopup() {
    CItemFiltersMiniDlg popup(host(), feedItemFilters, itemContentFilters, autoDownloadItemContentFilters,
                              showFilteredContentIndicator);
    auto* button = qobject_cast<CAppMenuButton*>(getDlgItem(kFilters));
    const int result = button ? popup.popupBelow(button, 1, 0, -50) : popup.popup();
    // Any result but IDOK returns before the copying, so the four filter fields change together or
    // not at all.
    if (result != uiLib::IDOK) return result;
    feedItemFilters = popup.feedItemFilters;
    itemContentFilters = popup.itemContentFilters;
    autoDownloadItemContentFilters = popup.autoDownload;
    showFilteredContentIndicator = popup.showIndicator;
    return result;
}

void CContentPresentationSubDialog::onMenuButtonClick(CAppMenuButton* button) {
    if (!button) return;
    if (button->objectName() == QString::number(kItemPane))
        runItemPanePopup();
    else if (button->objectName() == QString::number(kFilters))
        runFiltersPopup();
}
