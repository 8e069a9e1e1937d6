/*
 * Fills a two-column list from the hint table, one checkable row per hint, and writes the ticks
 * back to the configuration. Each row carries its index in the table as item data, which is how
 * savePage gets from a row back to its hint. Ticking a row or pressing the button changes only the
 * list; the store is touched in savePage alone.
 */
#include "pellard/dialogs/hintsPropPage.h"

#include "config/store.h"
#include "pellard/widgets/appThemeManager.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QTreeWidget>

namespace {

using namespace uiLib;

const RegisterDialog kTemplate{DialogTemplate{
    CHintsPropPage::kTemplateId,
    DS_SETFONT,
    300,
    200,
    "Hints",
    8,
    "MS Shell Dlg",
    {
        {"SysListView32", CHintsPropPage::kListId, "", 7, 7, 286, 166, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP},
        {"BUTTON", CHintsPropPage::kEnableAllId, "Enable &all", 7, 179, 60, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    }}};

}  // namespace

CHintsPropPage::CHintsPropPage() : CAppPropertyPage(kTemplateId) {}

QTreeWidget* CHintsPropPage::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kListId)); }

// Each break character is replaced on its own, so a "\r\n" pair becomes two spaces, not one.
QString CHintsPropPage::descriptionOf(int32_t messageId) {
    QString text = QString::fromStdString(internal::istring(messageId));
    text.replace(QStringLiteral("%1"), QStringLiteral("..."));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

bool CHintsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    AppThemeManager::instance().applyTheme(this);
    setComboBoxMaxTextLengths(this);
    if (auto* all = qobject_cast<QAbstractButton*>(GetDlgItem(kEnableAllId)))
        connect(all, &QAbstractButton::clicked, this, [this] { enableAll(); });
    QTreeWidget* tree = list();
    // Without the list there is nothing to fill, and the page still reports success.
    if (!tree) return true;
    tree->clear();
    tree->setColumnCount(2);
    tree->setHeaderLabels(
        {QString::fromStdString(internal::istring(20205)), QString::fromStdString(internal::istring(20206))});
    tree->setRootIsDecorated(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The table has no count; the row with an empty name ends the loop and is not shown.
    for (const HintInfo* h = CHintDlg::hintTable(); *h->name; ++h) {
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::fromLatin1(h->name));
        item->setText(1, descriptionOf(h->messageId));
        item->setToolTip(0, item->text(0));
        item->setToolTip(1, item->text(1));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, CHintDlg::isHintEnabled(h->name) ? Qt::Checked : Qt::Unchecked);
        // The pointer difference is the table index: the third hint stores 2. savePage relies on
        // it, so it must be taken from the same table.
        setItemData(item, static_cast<intptr_t>(h - CHintDlg::hintTable()));
    }
    if (tree->topLevelItemCount() > 0) {
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->scrollToItem(tree->topLevelItem(0));
    }
    // The names as wide as they need, the descriptions take the rest.
    tree->resizeColumnToContents(0);
    tree->header()->setStretchLastSection(true);
    return true;
}

// Sets ticks only, so the hints come on for good when savePage runs.
void CHintsPropPage::enableAll() {
    if (QTreeWidget* tree = list())
        for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

bool CHintsPropPage::savePage() {
    QTreeWidget* tree = list();
    config::Store* store = frameSettings::store();
    if (!tree || !store) return true;
    // Every hint gets its key, on ones too; one save once all are written.
    config::DeferSave* defer = store->allocDeferSave(false);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        const HintInfo& hint = CHintDlg::hintTable()[itemData(item)];
        // The key means "disabled", hence the inverted test: a ticked row writes false.
        store->setBool(CHintDlg::kSection, hint.name, item->checkState(0) != Qt::Checked);
    }
    // Must pair with allocDeferSave above; an early return between the two would leave the
    // deferral open.
    store->releaseDeferSave(defer);
    return true;
}
