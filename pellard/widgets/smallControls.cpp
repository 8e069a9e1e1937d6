/*
 * Gives Qt widgets the behaviour option pages need: a swatch button, a date and time box driven by
 * state bits, lists edited in place, and a font box with typed sizes. initFontComboBox stores the
 * size box in the font box, and validateFontSelection reads it from there, so it has to run first.
 * In the sorted list, adding and editing both end in placeEntry, and a flag keeps its own changes
 * from starting it again.
 */
#include "pellard/widgets/smallControls.h"

#include "i18n/istring.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QCalendarWidget>
#include <QColorDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimeZone>

namespace {
struct SizeRow {
    int stringId;
    int points;
};
// No row may have 0 points, since validateFontSelection uses 0 for "no size found".
constexpr SizeRow kSizes[] = {{20745, 8}, {20746, 10}, {20747, 12}, {20748, 14}, {20749, 18}};
constexpr int kMinSize = 8, kMaxSize = 50;

QString sizeName(const SizeRow& row) { return QString::fromStdString(uiLib::internal::istring(row.stringId)); }
}  // namespace

// Colour picker.

CAppColorPicker::CAppColorPicker(QWidget* parent) : QToolButton(parent) {
    setColor(colour_);
    connect(this, &QToolButton::clicked, this, [this] {
        QColor chosen = QColorDialog::getColor(colour_, this, QString::fromStdString(uiLib::internal::istring(20721)));
        // A cancelled dialog returns an invalid colour, which leaves the old one in place.
        if (chosen.isValid()) setColor(chosen);
    });
}

void CAppColorPicker::setColor(const QColor& colour) {
    colour_ = colour;
    QPixmap swatch(24, 12);
    swatch.fill(colour);
    setIcon(QIcon(swatch));
    // Sent on each call, even for the same colour, so a directly connected slot that calls
    // setColor again would recurse without end.
    emit colorChanged(colour);
}

// Date and time.

CAppDateTimeCtrl::CAppDateTimeCtrl(QWidget* parent) : QDateTimeEdit(parent) { setTimeSpec(Qt::LocalTime); }

void CAppDateTimeCtrl::keyPressEvent(QKeyEvent* event) {
    if ((event->modifiers() & Qt::AltModifier) && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Right) &&
        calendarPopup()) {
        // The calendar opens as the drop-down button would open it.
        QKeyEvent f4(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
        QDateTimeEdit::keyPressEvent(&f4);
        return event->accept();
    }
    QDateTimeEdit::keyPressEvent(event);
}

void setDateTimeCtrlState(CAppDateTimeCtrl* ctrl, uint32_t state) {
    QString format;
    if (state & DTS_DATE) format = QStringLiteral("yyyy-MM-dd");
    // Date and 24-hour time together give "yyyy-MM-dd HH:mm:ss"; DTS_TIME24 wins when both time
    // bits are set.
    if (state & (DTS_TIME | DTS_TIME24)) {
        if (!format.isEmpty()) format += QLatin1Char(' ');
        format += (state & DTS_TIME24) ? QStringLiteral("HH:mm:ss") : QStringLiteral("h:mm:ss AP");
    }
    // Without a date or time bit the box still shows a date, but the calendar stays off, as it
    // needs DTS_DATE itself.
    if (format.isEmpty()) format = QStringLiteral("yyyy-MM-dd");
    ctrl->setDisplayFormat(format);
    ctrl->setCalendarPopup((state & DTS_DROPCALENDAR) && (state & DTS_DATE));
    ctrl->setButtonSymbols((state & DTS_SPIN) ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
    ctrl->initialised = true;
}

void setDateTimeCtrlDate(CAppDateTimeCtrl* ctrl, int64_t t) {
    QDateTime value = QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime);
    ctrl->setDateTime(value.isValid() ? value : QDateTime());
}

int64_t getDateTimeCtrlDate(const CAppDateTimeCtrl* ctrl) {
    QDateTime value = ctrl->dateTime();
    // Dates from 1900 to 1969 give negative values; 0 can also be the moment 1970 began in UTC.
    if (!value.isValid() || value.date().year() < 1900) return 0;
    return value.toSecsSinceEpoch();
}

// Edit list boxes.

CAppEditListBox::CAppEditListBox(QWidget* parent) : QListWidget(parent) {
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

int CAppEditListBox::addEntry(const std::string& text, intptr_t data) {
    auto* item = new QListWidgetItem(QString::fromStdString(text), this);
    // Changing flags or data of an item already in the list emits itemChanged, which
    // CSortedEditListBox has to ignore until the entry is complete.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
    return row(item);
}

std::string CAppEditListBox::entry(int index) const {
    QListWidgetItem* i = item(index);
    return i ? i->text().toStdString() : std::string();
}

void CAppEditListBox::setPaintFont(const QFont* font) { setFont(font ? *font : QFont()); }

CSortedEditListBox::CSortedEditListBox(QWidget* parent) : CAppEditListBox(parent) {
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // A finished in-place edit arrives here; placing_ filters out the changes that addEntry
        // and placeEntry make themselves.
        if (!placing_) placeEntry(item);
    });
}

int CSortedEditListBox::addEntry(const std::string& text, intptr_t data) {
    placing_ = true;
    int index = CAppEditListBox::addEntry(text, data);
    placing_ = false;
    placeEntry(item(index));
    // placeEntry made the new entry current, so this is its final row.
    return row(currentItem());
}

// Comparing with the two neighbours is enough, because the other entries are already in order.
// With "alpha", "Delta", "gamma", changing "alpha" to "Echo" finds "Delta" smaller; the item is
// taken out, the scan passes "Delta", stops at "gamma", and it goes in at row 1. A moved entry
// lands before equal ones.
void CSortedEditListBox::placeEntry(QListWidgetItem* entryItem) {
    if (!entryItem) return;
    placing_ = true;
    QString text = entryItem->text().trimmed();
    entryItem->setText(text);
    int at = row(entryItem);
    auto less = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    bool beforePrevious = at > 0 && less(text, item(at - 1)->text());
    bool afterNext = at + 1 < count() && less(item(at + 1)->text(), text);
    if (beforePrevious || afterNext) {
        QListWidgetItem* taken = takeItem(at);  // its data goes with it
        int i = 0;
        while (i < count() && less(item(i)->text(), text)) ++i;
        insertItem(i, taken);
        at = i;
    }
    setCurrentRow(at);
    placing_ = false;
}

// Fonts.

void initFontComboBox(const std::string& face, CAppFontComboBox* fonts, QComboBox* sizes, int size) {
    fonts->setFontFilters(QFontComboBox::AllFonts);
    if (!face.empty()) fonts->setCurrentFont(QFont(QString::fromStdString(face)));
    fonts->sizeBox = sizes;
    if (!sizes) return;
    sizes->setEditable(true);
    sizes->clear();
    bool matched = false;
    for (const SizeRow& row : kSizes) {
        sizes->addItem(sizeName(row), row.points);
        if (row.points == size) {
            sizes->setEditText(sizeName(row));
            sizes->setCurrentIndex(sizes->count() - 1);
            matched = true;
        }
    }
    if (!matched) {
        // The first item added becomes current by itself. Clearing that also empties the edit
        // text, so the number, such as 11, is written afterwards.
        sizes->setCurrentIndex(-1);
        sizes->setEditText(QString::number(size));
    }
}

// A typed "11" is taken as a number; "60" is outside the range, so it is looked up among the named
// sizes, matches none and ends in the message. The face is written before the size is looked at,
// so a false result can come with a changed face.
bool validateFontSelection(CAppFontComboBox* fonts, std::string* face, int* size) {
    if (fonts->currentIndex() < 0 || fonts->currentText().isEmpty()) {
        uiLib::appMessageBox(uiLib::internal::istring(20017), uiLib::MB_OK | uiLib::MB_ICONWARNING);
        fonts->setFocus();
        return false;
    }
    if (face) *face = fonts->currentFont().family().toStdString();
    QComboBox* sizes = fonts->sizeBox;
    if (!sizes) return false;
    QString text = sizes->currentText().trimmed();
    bool isNumber = false;
    int points = text.toInt(&isNumber);
    if (!isNumber || points < kMinSize || points > kMaxSize) {
        points = 0;
        for (const SizeRow& row : kSizes)
            if (text.compare(sizeName(row), Qt::CaseInsensitive) == 0) points = row.points;
    }
    if (points == 0) {
        const std::string low = std::to_string(kMinSize), high = std::to_string(kMaxSize);
        const char* const bounds[] = {low.c_str(), high.c_str()};
        const std::string message = i18n::formatMessage(uiLib::internal::istring(20018), bounds, 2);
        uiLib::appMessageBox(message, uiLib::MB_OK | uiLib::MB_ICONWARNING);
        sizes->setFocus();
        return false;
    }
    if (size) *size = points;
    return true;
}
