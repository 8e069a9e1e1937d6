/*
 * Builds fonts derived from a window's own font and sets tool tips on its controls. Each font
 * variant is made on first request, kept in a map and handed out as a pointer that the helper
 * owns. A cached font doesn't follow a later change of the window's font.
 */
#include "pellard/widgets/wndHelper.h"

#include "pellard/widgets/controlHelpers.h"
#include "uiLib/windowRules.h"

#include <QApplication>
#include <QFontInfo>

void CExtToolTipCtrl::create(QWidget* parent) {
    parent_ = parent;
    created_ = true;
    active_ = true;
}

void CExtToolTipCtrl::setToolText(const std::string& text, QWidget* tool) {
    if (!tool) return;
    tools_.insert(tool);
    // Cut at 1024 bytes, back to the start of a character so that no
    // broken sequence reaches the tip.
    size_t length = std::min<size_t>(text.size(), 1024);
    // With a two-byte character at bytes 1023 and 1024, text[1024] is its second byte, so the cut
    // moves back to 1023 and drops the whole character.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    tool->setToolTip(plainToolTip(QString::fromUtf8(text.data(), static_cast<qsizetype>(length))));
}

CWndHelper::CWndHelper(QWidget* window) : window_(window) {}

CWndHelper::~CWndHelper() = default;

QFont CWndHelper::baseFont() const { return window_ ? window_->font() : QApplication::font(); }

QFont* CWndHelper::getDerivedFont(bool bold, bool italic, int32_t sizePercent) {
    // Bold counts 1 and italic 2, so bold italic at 120 percent has the key {3, 120}.
    const std::pair<int32_t, int32_t> key{(bold ? 1 : 0) | (italic ? 2 : 0), sizePercent};
    auto it = derivedFonts_.find(key);
    if (it != derivedFonts_.end()) return it->second.get();
    QFont font = baseFont();
    if (bold) font.setWeight(QFont::Bold);
    if (italic) font.setItalic(true);
    if (sizePercent != 100) {
        // Character heights are negative pixel counts, as the font tables
        // keep them.
        int32_t height = uiLib::scaleFontHeight(-QFontInfo(font).pixelSize(), sizePercent);
        font.setPixelSize(std::max(1, -height));
    }
    return derivedFonts_.emplace(key, std::make_unique<QFont>(font)).first->second.get();
}

QFont* CWndHelper::getBoldFont() { return getDerivedFont(true, false, 100); }

QFont* CWndHelper::getItalicFont() { return getDerivedFont(false, true, 100); }

QFont* CWndHelper::getFixedPitchFont(int32_t sizePercent) {
    auto it = fixedPitchFonts_.find(sizePercent);
    if (it != fixedPitchFonts_.end()) return it->second.get();
    QFont font = baseFont();
    // The size is read before the family changes, so the fixed-pitch font takes its pixel size
    // from the window's font.
    int pixels = QFontInfo(font).pixelSize();
    font.setFamily(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // The height is negated for scaleFontHeight and back again; the lower bound of 1 below keeps
    // setPixelSize from getting zero or less.
    if (sizePercent != 100) pixels = -uiLib::scaleFontHeight(-pixels, sizePercent);
    font.setPixelSize(std::max(1, pixels));
    return fixedPitchFonts_.emplace(sizePercent, std::make_unique<QFont>(font)).first->second.get();
}

void CWndHelper::relayToolTipEvent(QEvent*) {}

CExtToolTipCtrl& CWndHelper::getToolTipCtrl() {
    // The control is created on first use, with the window known at that moment.
    if (!toolTip_.isCreated()) toolTip_.create(window_);
    return toolTip_;
}

std::string CWndHelper::getDlgItemText(bool trim, int32_t id) const { return ::getDlgItemText(window_, id, trim); }
