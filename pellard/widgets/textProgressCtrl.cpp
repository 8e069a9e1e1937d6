/*
 * Paints a progress bar with a text across it and lets callers drive it either by methods or by
 * Win32 progress bar messages, which sendMessage unpacks and passes to the same methods. Position,
 * range, colours and text are plain state that paintEvent reads; fraction turns position and range
 * into the filled share for both the bar and the percentage. A new position repaints at once, but
 * only when the bar's width in pixels changes, while new colours and texts ask for a later
 * repaint.
 */
#include "pellard/widgets/textProgressCtrl.h"

#include "pellard/widgets/appMemDC.h"
#include "uiLib/dialogTemplate.h"

#include <QPainter>
#include <QPalette>

#include <cstring>

// A COLORREF has red in its lowest byte and blue in the third, so 0x00FF8000 becomes red 0, green
// 128, blue 255.
QColor toQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent, uint32_t style)
    : QWidget(parent), vertical_((style & uiLib::PBS_VERTICAL) != 0) {
    // Qt does not clear the background of such a widget, so the two fills in paintEvent have to
    // cover the whole area between them.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CTextProgressCtrl::~CTextProgressCtrl() = default;

// An empty range gives 0 instead of a division by zero. The result is not clamped: it lies between
// 0 and 1 as long as the position is within the range.
double CTextProgressCtrl::fraction() const {
    if (maximum_ == minimum_) return 0.0;
    return static_cast<double>(position_ - minimum_) / static_cast<double>(maximum_ - minimum_);
}

void CTextProgressCtrl::invalidate() { update(); }

int32_t CTextProgressCtrl::setPos(int32_t position) {
    const int32_t previous = position_;
    position_ = position;
    // With a width of 200 and a range of 0 to 1000, positions 10 and 14 both give 2 pixels and
    // share one drawing, while 15 gives 3 and repaints. The position itself is stored either way.
    const int32_t barWidth = static_cast<int32_t>(fraction() * width());
    if (barWidth != drawnBarWidth_) {
        // Only a change of at least one pixel repaints, the text included.
        drawnBarWidth_ = barWidth;
        ++redraws_;
        // repaint draws before it returns, so the bar also advances while the caller is busy and
        // no events are being handled.
        repaint();
    }
    return previous;
}

int32_t CTextProgressCtrl::setStep(int32_t step) {
    int32_t previous = step_;
    step_ = step;
    return previous;
}

// Stores the limits and leaves the position as it is; the new range shows with the next paint.
void CTextProgressCtrl::setRange(int32_t low, int32_t high) {
    minimum_ = low;
    maximum_ = high;
}

// CLR_DEFAULT is stored as it is and looked up in the palette at paint time, so a default colour
// follows a change of palette. The same holds for the background, and a default text colour is
// derived from these two.
COLORREF CTextProgressCtrl::setBarColor(COLORREF colour) {
    COLORREF previous = barColour_;
    barColour_ = colour;
    invalidate();
    return previous;
}

COLORREF CTextProgressCtrl::setBkColor(COLORREF colour) {
    COLORREF previous = backgroundColour_;
    backgroundColour_ = colour;
    invalidate();
    return previous;
}

COLORREF CTextProgressCtrl::setTextColor(COLORREF colour) {
    COLORREF previous = textColour_;
    textColour_ = colour;
    invalidate();
    return previous;
}

void CTextProgressCtrl::setShowText(bool show) {
    if (show == showText_) return;
    showText_ = show;
    invalidate();
}

void CTextProgressCtrl::setText(const std::wstring& text) {
    if (text == text_) return;
    text_ = text;
    invalidate();
}

// A text that was set takes the place of the percentage. The percentage is cut, not rounded:
// position 2 in a range of 0 to 3 shows 66%.
std::wstring CTextProgressCtrl::shownText() const {
    if (!text_.empty()) return text_;
    return std::to_wstring(static_cast<int>(fraction() * 100)) + L"%";
}

intptr_t CTextProgressCtrl::sendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case PBM_SETRANGE:
            // Both limits are packed into lParam, the low one in the lower 16 bits. The casts to
            // int16_t keep the sign, so 0xFFFF is read as -1; 0x00640000 gives 0 to 100.
            setRange(static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF));
            return 0;
        case PBM_SETRANGE32:
            setRange(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
            return 0;
        case PBM_GETRANGE:
            // The structure is filled only if the caller passed one. The return value is a single
            // limit, the low one for a nonzero wParam.
            if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = {minimum_, maximum_};
            return wParam ? minimum_ : maximum_;
        case PBM_SETPOS:
            return setPos(static_cast<int32_t>(wParam));
        case PBM_GETPOS:
            return position_;
        case PBM_DELTAPOS:
            return deltaPos(static_cast<int32_t>(wParam));
        case PBM_SETSTEP:
            return setStep(static_cast<int32_t>(wParam));
        case PBM_STEPIT:
            return stepIt();
        case PBM_SETBARCOLOR:
            return setBarColor(static_cast<COLORREF>(lParam));
        case PBM_SETBKCOLOR:
            return setBkColor(static_cast<COLORREF>(lParam));
        case TPC_SETTEXTCOLOR:
            return setTextColor(static_cast<COLORREF>(lParam));
        case TPC_SHOWTEXT:
            setShowText(wParam != 0);
            return 0;
        case WM_SETTEXT:
            // A null pointer clears the text, which brings the percentage back.
            setText(lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"");
            return 1;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<wchar_t*>(lParam);
            if (wParam == 0 || !buffer) return 0;
            // wParam is the size of the buffer in characters, including the terminator, so at most
            // wParam - 1 are copied: a size of 4 with the text Loading gives Loa and returns 3.
            // The percentage is not reported here, since only a text that was set is copied.
            size_t count = std::min<size_t>(text_.size(), wParam - 1);
            std::wmemcpy(buffer, text_.data(), count);
            buffer[count] = L'\0';
            return static_cast<intptr_t>(count);
        }
        default:
            return 0;
    }
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No position within the range gives a width of -1, so the next setPos repaints even if the
    // bar comes out as wide as before.
    drawnBarWidth_ = -1;
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
    if (minimum_ >= maximum_) return;
    const QColor bar = barColour_ == CLR_DEFAULT ? palette().color(QPalette::Highlight) : toQColor(barColour_);
    const QColor back =
        backgroundColour_ == CLR_DEFAULT ? palette().color(QPalette::Base) : toQColor(backgroundColour_);
    QPainter target(this);
    target.setFont(parentWidget() ? parentWidget()->font() : font());
    const QRect client = rect();
    // mem draws for target, so it is declared after it and is destroyed first.
    AppMemDC mem(&target, &client);
    QPainter& dc = mem.dc();
    const double f = fraction();
    QRect filled, empty;
    if (vertical_) {
        // A vertical bar grows from the bottom. With a height of 100 and a quarter done, the
        // boundary is 99 + 1 - 25 = 75, so rows 75 to 99 are filled and 0 to 74 are empty. The + 1
        // is there because bottom() is the last row inside.
        int boundary = client.bottom() + 1 - static_cast<int>(f * client.height());
        filled = QRect(QPoint(client.left(), boundary), client.bottomRight());
        empty = QRect(client.topLeft(), QPoint(client.right(), boundary - 1));
    } else {
        int boundary = client.left() + static_cast<int>(f * client.width());
        // The filled part ends one pixel before the boundary, so the two parts neither overlap nor
        // leave a gap. At 0 percent its width is 0 and nothing is filled.
        filled = QRect(client.topLeft(), QPoint(boundary - 1, client.bottom()));
        empty = QRect(QPoint(boundary, client.top()), client.bottomRight());
    }
    dc.fillRect(filled, bar);
    dc.fillRect(empty, back);
    if (vertical_ || !showText_) return;
    const QString text = QString::fromStdWString(shownText());
    // Without a text colour the text takes the opposite part's colour, so it stands out against
    // both.
    const QColor overBar = textColour_ == CLR_DEFAULT ? back : toQColor(textColour_);
    const QColor overBack = textColour_ == CLR_DEFAULT ? bar : toQColor(textColour_);
    dc.save();
    // The text is drawn twice at the same place, clipped first to the filled and then to the empty
    // part, so a letter that lies across the boundary changes colour exactly there.
    dc.setClipRect(filled);
    dc.setPen(overBar);
    dc.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, text);
    dc.setClipRect(empty);
    dc.setPen(overBack);
    dc.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, text);
    dc.restore();
}
