#include "pellard/common/contentPresentationSubDialog.h"

#include "pellard/common/itemFiltersMiniDlg.h"
#include "pellard/common/itemPaneConfigMiniDlg.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/imageList.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include "tools/dateTime.h"

#include <QComboBox>
#include <QLineEdit>

#include <filesystem>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ContentPresentationSubDialog = CContentPresentationSubDialog;

// As wide as its two hosts' places for it allow (the Display page's and a
// channel's Configuration page's, 274 units and more), so that the
// presentation box shows its longest entry, "Full content", whole.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ContentPresentationSubDialog::kTemplateId,
    0,
    270,
    96,
    "",
    8,
    "",
    {
        {"STATIC", ContentPresentationSubDialog::kTemplateLabel, "Template:", 6, 6, 60, 8, kChild},
        {"EDIT", ContentPresentationSubDialog::kTemplateFile, "", 6, 16, 258, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", ContentPresentationSubDialog::kTemplatesLink, "Get more templates", 6, 32, 100, 10, kTab},
        {"BUTTON", ContentPresentationSubDialog::kCompact, "Compact presentation", 6, 46, 110, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", ContentPresentationSubDialog::kRiverOfNews, "River of news", 120, 46, 110, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", ContentPresentationSubDialog::kItemPane, "Item pane", 154, 44, 52, 14, kTab},
        {"BUTTON", ContentPresentationSubDialog::kFilters, "&Filters", 212, 44, 52, 14, kTab},
        {"STATIC", 1551, "Show feed items:", 6, 64, 60, 8, kChild},
        {"COMBOBOX", ContentPresentationSubDialog::kShowFeedItems, "", 66, 62, 80, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", 1552, "Show the last:", 6, 82, 60, 8, kChild},
        {"COMBOBOX", ContentPresentationSubDialog::kShowLast, "", 66, 80, 60, 100, kTab | uiLib::CBS_DROPDOWN},
        {"STATIC", 1553, "Presentation:", 136, 82, 48, 8, kChild},
        {"COMBOBOX", ContentPresentationSubDialog::kPresentation, "", 186, 80, 78, 100, kTab | uiLib::CBS_DROPDOWNLIST},
    }}};

// The maker's page about channel summary templates.
constexpr const char* kTemplatesPage = "https://rivno.org/templates/";

QIcon imageOf(int32_t bitmap, int32_t bitmap8, int index) {
    uiLib::ImageList images;
    images.load(bitmap, bitmap, bitmap8, 0xFF00FF, 16, 16);
    return index < images.count() ? QIcon(images.image(index)) : QIcon();
}

}  // namespace

CContentPresentationSubDialog::CContentPresentationSubDialog(bool defaultsMode_) : defaultsMode(defaultsMode_) {}

bool CContentPresentationSubDialog::onInitSubDialog() {
    if (templateId != kTemplateId) return true;
    if (QWidget* label = getDlgItem(kTemplateLabel)) label->setFont(*getBoldFont());
    if (QWidget* place = getDlgItem(kTemplateFile); place && !qobject_cast<CAppFileExtEditCtrl*>(place)) {
        auto* edit = replaceControl(place, new CAppFileExtEditCtrl(host()));
        edit->setObjectName(QString::number(kTemplateFile));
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
            const QString text =
                qobject_cast<QPushButton*>(place) ? qobject_cast<QPushButton*>(place)->text() : QString();
            auto* button = replaceControl(place, new CAppMenuButton(host()));
            button->setObjectName(QString::number(id));
            button->setText(text);
            initMenuButton(icon.isNull() ? nullptr : &icon, button, this, true, false);
        }
    QWidget* compact = getDlgItem(kCompact);
    QWidget* river = getDlgItem(kRiverOfNews);
    if (defaultsMode && compact && river) {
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
    if (result != uiLib::IDOK) return result;
    feedItemFilters = popup.feedItemFilters;
    itemContentFilters = popup.itemContentFilters;
    autoDownloadItemContentFilters = popup.autoDownload;
    showFilteredContentIndicator = popup.showIndicator;
    return result;
}

bool CContentPresentationSubDialog::OnCmdMsg(uint32_t id) {
    // Only a panel that is on screen with its own template has the buttons.
    if (!host() || templateId != kTemplateId) return false;
    if (id == static_cast<uint32_t>(kItemPane))
        runItemPanePopup();
    else if (id == static_cast<uint32_t>(kFilters))
        runFiltersPopup();
    else
        return false;
    return true;
}

void CContentPresentationSubDialog::onMenuButtonClick(CAppMenuButton* button) {
    bool isNumber = false;
    const uint32_t id = button ? button->objectName().toUInt(&isNumber) : 0;
    if (isNumber) OnCmdMsg(id);
}

namespace {

std::string contentPresentationTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool sameWord(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

bool failAt(CContentPresentationSubDialog& panel, int32_t text, int32_t control) {
    uiLib::appMessageBox(istring(text), uiLib::MB_OK);
    if (QWidget* w = panel.getDlgItem(control)) w->setFocus();
    return false;
}

}  // namespace

std::string formatShowFeedItemsWindow(int32_t window) {
    if (window == 0) return istring(20140);
    if (window < 0) {
        if (window == -1) return "1 " + istring(21169);
        std::string text = istring(20720);
        const size_t at = text.find("%1");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(-static_cast<int64_t>(window)));
        return text;
    }
    return tools::formatElapsedTime(window > 24855 ? INT32_MAX : window * 86400, false);
}

bool parseShowFeedItemsWindow(const std::string& typed, bool defaultsMode, int32_t& window, int32_t* error) {
    auto fail = [error](int32_t id) {
        if (error) *error = id;
        return false;
    };
    const std::string text = contentPresentationTrimmed(typed);
    if (text.empty()) return fail(20141);
    if (!defaultsMode && sameWord(text, istring(20140))) {
        window = 0;
        return true;
    }
    // "<count> item" or "<count> items".
    const size_t space = text.find_last_of(" \t");
    if (space != std::string::npos) {
        const std::string unit = contentPresentationTrimmed(text.substr(space + 1));
        if (sameWord(unit, istring(21168)) || sameWord(unit, istring(21169))) {
            const std::string number = contentPresentationTrimmed(text.substr(0, space));
            bool ok = false;
            const qlonglong count = QString::fromStdString(number).toLongLong(&ok);
            if (!ok) return fail(20142);
            if (count <= 0) return fail(20142);
            window = count > INT32_MAX ? INT32_MIN + 1 : -static_cast<int32_t>(count);
            return true;
        }
    }
    int32_t seconds = 0;
    if (!tools::parseTimeInterval(text, &seconds) || seconds < 86400) return fail(20143);
    window = seconds / 86400;
    return true;
}

void initContentPresentationSubDialog(CContentPresentationSubDialog& panel, const ContentPresentationValues& values) {
    using P = CContentPresentationSubDialog;
    panel.windowLayout = values.windowLayout;
    panel.itemPaneColumns = values.itemPaneColumns;
    panel.itemFieldList = values.itemFieldList;
    panel.feedItemFilters = values.feedItemFilters;
    panel.itemContentFilters = values.itemContentFilters;
    panel.autoDownloadItemContentFilters = values.autoDownloadItemContentFilters;
    panel.showFilteredContentIndicator = values.showFilteredContentIndicator;
    if (panel.templateId != P::kTemplateId) return;
    if (auto* edit = qobject_cast<QLineEdit*>(panel.getDlgItem(P::kTemplateFile)))
        edit->setText(QString::fromStdString(values.templateFile.str()));
    panel.checkDlgButton(P::kCompact, values.compact ? 1 : 0);
    panel.checkDlgButton(P::kRiverOfNews, values.riverOfNews ? 1 : 0);
    if (auto* box = qobject_cast<QComboBox*>(panel.getDlgItem(P::kShowFeedItems)))
        box->setCurrentIndex(box->findData(values.showFeedItemsMode));
    if (auto* box = qobject_cast<QComboBox*>(panel.getDlgItem(P::kPresentation)))
        box->setCurrentIndex(box->findData(values.descriptionFormat));
    if (auto* box = qobject_cast<QComboBox*>(panel.getDlgItem(P::kShowLast)))
        box->setEditText(QString::fromStdString(formatShowFeedItemsWindow(values.showFeedItemsWindow)));
}

bool readContentPresentationSubDialog(CContentPresentationSubDialog& panel, ContentPresentationValues& values) {
    using P = CContentPresentationSubDialog;
    ContentPresentationValues read = values;
    read.windowLayout = panel.windowLayout;
    read.itemPaneColumns = panel.itemPaneColumns;
    read.feedItemFilters = panel.feedItemFilters;
    read.itemContentFilters = panel.itemContentFilters;
    read.autoDownloadItemContentFilters = panel.autoDownloadItemContentFilters;
    read.showFilteredContentIndicator = panel.showFilteredContentIndicator;
    if (panel.templateId == P::kTemplateId) {
        std::string file;
        if (auto* edit = qobject_cast<QLineEdit*>(panel.getDlgItem(P::kTemplateFile)))
            file = contentPresentationTrimmed(edit->text().toStdString());
        if (file.empty() && panel.defaultsMode) return failAt(panel, 20135, P::kTemplateFile);
        std::error_code ec;
        if (!file.empty() && !std::filesystem::is_regular_file(file, ec)) return failAt(panel, 20136, P::kTemplateFile);
        read.templateFile = tools::Path(file);
        read.compact = panel.isDlgButtonChecked(P::kCompact) != 0;
        read.riverOfNews = panel.isDlgButtonChecked(P::kRiverOfNews) != 0;
        auto* mode = qobject_cast<QComboBox*>(panel.getDlgItem(P::kShowFeedItems));
        if (!mode || mode->currentIndex() < 0) return failAt(panel, 20138, P::kShowFeedItems);
        read.showFeedItemsMode = mode->currentData().toInt();
        std::string windowText;
        if (auto* box = qobject_cast<QComboBox*>(panel.getDlgItem(P::kShowLast)))
            windowText = box->currentText().toStdString();
        int32_t error = 0;
        if (!parseShowFeedItemsWindow(windowText, panel.defaultsMode, read.showFeedItemsWindow, &error))
            return failAt(panel, error, P::kShowLast);
        auto* format = qobject_cast<QComboBox*>(panel.getDlgItem(P::kPresentation));
        if (!format || format->currentIndex() < 0) return failAt(panel, 20139, P::kPresentation);
        read.descriptionFormat = format->currentData().toInt();
    }
    values = std::move(read);
    return true;
}
