/*
 * Shows feed items as rows and turns Enter, Space or a double-click into one signal,
 * openRequested. The signal carries no row, so its receiver has to look up the current item
 * itself. For each row the delegate reads the title and record number from the model and asks the
 * monitor window whether drawing is off and whether the record is viewed. Both questions take the
 * window's item lock, so a row must not be painted while the same thread holds that lock.
 */
#include "window/feedItemListBox.h"

#include "glimmetSettings.h"
#include "window/monitorWindow.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

namespace glimmet {

namespace {

// A Windows colour (0x00BBGGRR), or the fallback for -1.
QColor colourOf(int32_t value, const QColor& fallback) {
    // All bits set means that no colour was chosen. Otherwise the lowest byte is red and the top
    // byte is ignored: 0x00C08040 gives red 0x40, green 0x80 and blue 0xC0.
    if (value == -1) return fallback;
    return QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff);
}

}  // namespace

CFeedItemListBox::CFeedItemListBox(CMonitorWindow* window, QWidget* parent) : QListWidget(parent), window_(window) {
    setObjectName(QStringLiteral("1001"));
    setItemDelegate(new CFeedItemDelegate(window, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { emit openRequested(); });
}

void CFeedItemListBox::keyPressEvent(QKeyEvent* event) {
    // These keys stop here, because the base class would treat them as its own selection and
    // activation keys.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        event->accept();
        emit openRequested();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void CFeedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (window_->drawingDisabled()) return;
    const Settings& s = settings();
    const QPalette& palette = option.palette;
    const QColor itemFgd = colourOf(s.feedItemFgdCol, palette.color(QPalette::Text));
    const QColor itemBgd = colourOf(s.feedItemBgdCol, palette.color(QPalette::Base));
    const QColor viewedFgd = colourOf(s.viewedFeedItemFgdCol, QColor(0xC0, 0xC0, 0xC0));
    const QColor selectedFgd = colourOf(s.selectedItemFgdCol, palette.color(QPalette::HighlightedText));
    const QColor selectedBgd = colourOf(s.selectedItemBgdCol, palette.color(QPalette::Highlight));

    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    painter->save();
    painter->fillRect(option.rect, selected ? selectedBgd : itemBgd);
    QColor text = selected ? selectedFgd : itemFgd;
    QFont font = option.font;
    const QVariant record = index.data(CFeedItemListBox::kRecordRole);
    if (record.isValid()) {
        if (window_->isViewedRecord(record.toInt())) {
            // Set after the selection colours, so a viewed row keeps the viewed colour even while
            // it is selected.
            text = viewedFgd;
            font.setItalic(true);
        }
        painter->setFont(font);
        painter->setPen(text);
        QString title = index.data(Qt::DisplayRole).toString();
        // One line, whatever the title holds.
        title.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Five pixels stay free on the left, so a title in a row 200 wide is elided at 195. It is
        // measured with the font as set above, italic or not.
        const QRect area = option.rect.adjusted(5, 0, 0, 0);
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(font).elidedText(title, Qt::ElideRight, area.width()));
    }
    if (focused) {
        QStyleOptionFocusRect frame;
        frame.rect = option.rect;
        frame.state = option.state;
        frame.backgroundColor = selected ? selectedBgd : itemBgd;
        option.widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, option.widget);
    }
    painter->restore();
}

}  // namespace glimmet
