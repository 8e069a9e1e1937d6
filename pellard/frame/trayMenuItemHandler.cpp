/*
 * Measures, paints and runs the entries of the tray menu, and can also turn them into plain
 * actions. Sizing and text drawing go through two shared helpers, measureTrayMenuItem and
 * drawTrayMenuItem; the handlers add room for a picture and paint it after the helper has filled
 * the background. Process-wide state feeds all this: the host, the metrics, the style and the
 * strip of state images. The host is looked up at each use, so existing entries follow one that is
 * set or cleared later; without a host, picking an entry only beeps.
 */
#include "pellard/frame/trayMenuItemHandler.h"

#include "options/globalOptions.h"
#include "pellard/shell/appGroups.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/debugSettings.h"
#include "uiLib/imageDepth.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include <cmath>

namespace {

ITrayMenuHost* gHost = nullptr;
const TrayMenuMetrics* gMetrics = nullptr;

constexpr int32_t kStateImages = 253, kStateImages8Bit = 510;

// -1 has all 32 bits set, so it cannot collide with a stored colour: white, the largest, is
// 0x00FFFFFF or 16777215.
QColor resolved(int32_t value, const QColor& system) { return value == -1 ? system : colourFromColorRef(value); }

}  // namespace

// Red sits in the lowest byte, so 0x800000 gives red 0, green 0, blue 128, a dark blue. The top
// byte is ignored. The value is made unsigned first so that the shifts do not depend on the sign.
QColor colourFromColorRef(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

// Returns a new style and leaves the shared one alone; a change of options reaches the painting
// only when the result is assigned to trayMenuStyle().
TrayMenuStyle TrayMenuStyle::fromOptions() {
    auto& display = options::GlobalOptions::instance().display();
    TrayMenuStyle style;
    style.fontName = display.getTrayMenuFontName();
    style.channelText = display.getTrayMenuChannelsFgdCol();
    style.channelBackground = display.getTrayMenuChannelsBgdCol();
    style.itemText = display.getTrayMenuFeedItemsFgdCol();
    style.itemBackground = display.getTrayMenuFeedItemsBgdCol();
    style.viewedItemText = display.getTrayMenuViewedFeedItemsFgdCol();
    style.viewedItemBackground = display.getTrayMenuViewedFeedItemsBgdCol();
    style.boldChannels = display.getBoldTrayMenuChannels();
    style.italicViewedItems = display.getItalicViewedTrayMenuFeedItems();
    style.oldStyleBullets = uiLib::getDebugBool("EnableOldStyleTrayMenuItemBullets", false);
    return style;
}

// Holds the struct's defaults until a caller assigns through the reference. Painting reads it at
// draw time, so a new style also affects handlers that exist already.
TrayMenuStyle& trayMenuStyle() {
    static TrayMenuStyle style;
    return style;
}

// Without a style or a primary screen the struct's defaults stay in place: a 15 by 15 check box
// and a width of 1920.
TrayMenuMetrics TrayMenuMetrics::fromDesktop() {
    TrayMenuMetrics m;
    const QPalette palette = QApplication::palette();
    m.menuText = palette.color(QPalette::Active, QPalette::WindowText);
    m.menuBackground = palette.color(QPalette::Active, QPalette::Window);
    m.highlightText = palette.color(QPalette::Active, QPalette::HighlightedText);
    m.highlight = palette.color(QPalette::Active, QPalette::Highlight);
    if (QStyle* style = QApplication::style()) {
        m.checkWidth = style->pixelMetric(QStyle::PM_IndicatorWidth);
        m.checkHeight = style->pixelMetric(QStyle::PM_IndicatorHeight);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) m.screenWidth = screen->availableGeometry().width();
    return m;
}

// Keeps the pointer, not a copy: the metrics must outlive their use here. Null goes back to the
// desktop's values.
void setTrayMenuMetrics(const TrayMenuMetrics* metrics) { gMetrics = metrics; }

// With nothing set, the desktop is asked again on each call, so a changed palette or screen shows
// at the next paint. Callers get a copy.
TrayMenuMetrics trayMenuMetrics() { return gMetrics ? *gMetrics : TrayMenuMetrics::fromDesktop(); }

void setTrayMenuHost(ITrayMenuHost* host) { gHost = host; }

ITrayMenuHost* trayMenuHost() { return gHost; }

const QImage& trayMenuStateImages() {
    // Runs once, on the first call. A failed load is kept as well: the strip then stays null until
    // the program ends, and callers have to test for that.
    static const QImage strip = [] {
        QImage image;
        const int32_t id = uiLib::chooseBitmapForDepth(0, kStateImages, kStateImages8Bit);
        // The program draws its bitmaps when first asked for.
        ProgramPictures::registerBitmap(id);
        if (const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(id)) {
            image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()));
            if (!image.isNull()) {
                // Magenta is the strip's transparent colour.
                image = image.convertToFormat(QImage::Format_ARGB32);
                // The conversion to ARGB32 has to come first, since writing 0 makes a pixel
                // transparent only in a format with an alpha channel. The comparison masks the
                // alpha byte out, so just the colour decides.
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        if ((image.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) image.setPixel(x, y, 0);
            }
        }
        return image;
    }();
    return strip;
}

void measureTrayMenuItem(MeasureItemRecord& record, const std::string& text, const QFont& font) {
    const QFontMetrics metrics(font);
    const QString wide = QString::fromStdString(text);
    // On a screen 1920 wide the limit is 640, so a 900-pixel title is measured as 640. The limit
    // covers the text alone; the handlers add their picture's room afterwards, and the entry can
    // end up wider than a third.
    record.itemWidth = std::min(metrics.horizontalAdvance(wide), trayMenuMetrics().screenWidth / 3);
    record.itemHeight = metrics.height();
}

void drawTrayMenuItem(int32_t background, DrawItemRecord& record, const std::string& text, int margin,
                      int32_t textColour, bool bold, bool italic) {
    if (!record.painter) return;
    QPainter& p = *record.painter;
    const TrayMenuMetrics m = trayMenuMetrics();
    QColor fg, bg;
    // Selection overrides both colours of the entry, including ones set in the options.
    if (record.selected) {
        fg = m.highlightText;
        bg = m.highlight;
    } else {
        fg = resolved(textColour, m.menuText);
        bg = resolved(background, m.menuBackground);
    }
    p.save();
    p.fillRect(record.rect, bg);
    // The margin is taken off both sides, while the fill above covers the whole rectangle.
    QRect textRect = record.rect.adjusted(margin, 0, -margin, 0);
    // Starts from the painter's own font. The flags only add to it: passing false for bold or
    // italic does not clear what the painter's font already has.
    QFont font = p.font();
    const TrayMenuStyle& style = trayMenuStyle();
    if (!style.fontName.empty() || bold || italic) {
        // The face name as the menu kept it: at most 31 characters.
        if (!style.fontName.empty()) font.setFamily(QString::fromStdString(style.fontName.substr(0, 31)));
        if (bold) font.setBold(true);
        if (italic) font.setItalic(true);
        p.setFont(font);
    }
    p.setPen(fg);
    // Measured with the same font that is painted, or the ellipsis would fall in the wrong place.
    // In a narrow entry the width can go negative, as with 60 pixels and a margin of 37 (60 - 74 =
    // -14), and is raised to 0.
    const QString elided =
        QFontMetrics(font).elidedText(QString::fromStdString(text), Qt::ElideRight, std::max(0, textRect.width()));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    p.restore();
}

// ---- Logging

void MenuItemHandler::logMeasure(const char* kind, const MeasureItemRecord& r) const {
    // The handlers log before they measure, so the width and height printed are those the record
    // came in with.
    XLOG(app::trayMenuMeasureGroup) << "MEASURE ITEM (" << kind << ":" << std::endl;
    XLOG(app::trayMenuMeasureGroup) << "- ctlType=" << r.ctlType << " ; ctlID=" << r.ctlId << " ; itemID=" << r.itemId
                                    << std::endl;
    XLOG(app::trayMenuMeasureGroup) << "- itemWidth=" << r.itemWidth << " ; itemHeight=" << r.itemHeight << std::endl;
}

void MenuItemHandler::logDraw(const char* kind, const DrawItemRecord& r) const {
    XLOG(app::trayMenuDrawGroup) << "DRAW ITEM (" << kind << ":" << std::endl;
    XLOG(app::trayMenuDrawGroup) << "- ctlType=" << r.ctlType << " ; ctlID=" << r.ctlId << " ; itemID=" << r.itemId
                                 << std::endl;
    XLOG(app::trayMenuDrawGroup) << "- itemAction=" << r.itemAction << " ; itemState=" << r.itemState << std::endl;
    XLOG(app::trayMenuDrawGroup) << "- hwndItem=" << static_cast<const void*>(nullptr)
                                 << " ; hdc=" << static_cast<const void*>(r.painter) << std::endl;
    // QRect::right() is left + width - 1, and bottom() likewise. Adding 1 prints exclusive edges:
    // a rectangle at 0 that is 200 wide shows 200, not 199.
    XLOG(app::trayMenuDrawGroup) << "- rcItem=[" << r.rect.left() << "," << r.rect.top() << ":" << r.rect.right() + 1
                                 << "," << r.rect.bottom() + 1 << "]" << std::endl;
}

// ---- Feed item entries

void FeedItemMenuItemHandler::measureItem(const QFont& font, MeasureItemRecord& record) {
    logMeasure("feed item", record);
    measureTrayMenuItem(record, getText(), font);
    // Multiplied before dividing: a 15-pixel check box gives 75 / 2 = 37, where 5 / 2 taken first
    // would give 30.
    record.itemWidth += trayMenuMetrics().checkWidth * 5 / 2;
}

int FeedItemMenuItemHandler::stateImageIndex() {
    ITrayMenuHost* host = trayMenuHost();
    if (!host) return 2;
    // Viewed is tested before new, so an item the host reports as both gets picture 0. Without a
    // host nothing is known of the item, and it counts as not yet viewed.
    if (host->isViewedFeedItem(channel_, itemId_)) return 0;
    return host->isNewFeedItem(channel_, itemId_) ? 1 : 2;
}

void FeedItemMenuItemHandler::drawItem(DrawItemRecord& record) {
    logDraw("feed item", record);
    const TrayMenuStyle& style = trayMenuStyle();
    if (style.oldStyleBullets) {
        drawItemWithBullet(record);
        return;
    }
    ITrayMenuHost* host = trayMenuHost();
    const bool viewed = host && host->isViewedFeedItem(channel_, itemId_);
    const int check = trayMenuMetrics().checkWidth;
    drawTrayMenuItem(viewed ? style.viewedItemBackground : style.itemBackground, record, getText(), check * 5 / 2,
                     viewed ? style.viewedItemText : style.itemText, false, viewed && style.italicViewedItems);
    // The picture must follow drawTrayMenuItem, whose fill would otherwise cover it.
    const QImage& strip = trayMenuStateImages();
    if (strip.isNull() || !record.painter) return;
    const int index = stateImageIndex();
    // Leaves two pixels free above and below, and the 16-pixel picture is scaled to what remains.
    // With a row 20 high and a 15-pixel check box it is 16 wide and starts at 75 / 4 = 18, so it
    // ends at 34, before the text margin of 37.
    const int side = static_cast<int>(std::lround(record.rect.height() - 4.0));
    const QRect target(check * 5 / 4, record.rect.top() + 2, side, side);
    record.painter->drawImage(target, strip, QRect(index * 16, 0, 16, strip.height()));
}

QColor FeedItemMenuItemHandler::bulletColour(bool viewed) const {
    const QColor menu = trayMenuMetrics().menuBackground;
    if (viewed) return menu;
    // One component below 192 is enough to count as dark: a pale yellow of 255, 255, 180 gets the
    // white bullet.
    const bool dark = menu.red() < 192 || menu.green() < 192 || menu.blue() < 192;
    return dark ? QColor(255, 255, 255) : QColor(224, 0, 0);
}

void FeedItemMenuItemHandler::drawItemWithBullet(DrawItemRecord& record) {
    const TrayMenuStyle& style = trayMenuStyle();
    ITrayMenuHost* host = trayMenuHost();
    const bool viewed = host && host->isViewedFeedItem(channel_, itemId_);
    const TrayMenuMetrics m = trayMenuMetrics();
    // The old style paints viewed items in the ordinary item colours and sets them apart by
    // italics alone, whatever italicViewedItems says.
    drawTrayMenuItem(style.itemBackground, record, getText(), m.checkWidth * 5 / 2, style.itemText, false, viewed);
    if (!record.painter) return;
    const int left = m.checkWidth * 3 / 2;
    // Built from two corner points, both inside the rectangle. With a 15 by 15 check box it runs
    // from x 22 to 33 and from 5 to 11 below the entry's top, so it is 12 wide and 7 high.
    const QRect bullet(QPoint(left, record.rect.top() + m.checkHeight / 3),
                       QPoint(left + m.checkWidth * 3 / 4, record.rect.top() + m.checkHeight * 3 / 4));
    QPainter& p = *record.painter;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(bulletColour(viewed));
    p.drawEllipse(bullet);
    p.restore();
}

void FeedItemMenuItemHandler::onSelect() {
    ITrayMenuHost* host = trayMenuHost();
    // The item can be shown only in an open channel, so showItem is reached only after openChannel
    // has succeeded.
    if (!host || !host->openChannel(channel_)) {
        frameSettings::beep();
        return;
    }
    host->showItem(channel_, itemId_);
}

void FeedItemMenuItemHandler::applyTo(QAction& action) {
    action.setText(QString::fromStdString(getText()));
    ITrayMenuHost* host = trayMenuHost();
    const bool viewed = host && host->isViewedFeedItem(channel_, itemId_);
    QFont font = action.font();
    // Set either way, so applying the handler again after a change of state or options also
    // removes the italics. The rest of the action's font is kept.
    font.setItalic(viewed && trayMenuStyle().italicViewedItems);
    action.setFont(font);
    // Cuts one 16-pixel column out of the strip; index 2 starts at x 32. With no strip the action
    // keeps the icon it had.
    const QImage& strip = trayMenuStateImages();
    if (!strip.isNull())
        action.setIcon(QIcon(QPixmap::fromImage(strip.copy(stateImageIndex() * 16, 0, 16, strip.height()))));
}

// ---- Channel entries

void ChannelMenuItemHandler::measureItem(const QFont& font, MeasureItemRecord& record) {
    logMeasure("channel", record);
    measureTrayMenuItem(record, getText(), font);
    // Kept aside because itemHeight is overwritten below while the width needs the text's height.
    // A text 16 high makes an entry 20 high and adds 16 + 15 = 31 to the width for a 15-pixel
    // check box.
    const int h = record.itemHeight;
    record.itemWidth += h + trayMenuMetrics().checkWidth;
    record.itemHeight = h * 5 / 4;
}

QRect ChannelMenuItemHandler::imageRect(const QRect& item, double aspectRatio) const {
    // In the entry's edges (right and bottom exclusive): a tenth of the
    // height above and below, the image's own proportions across.
    const int height = item.height(), o = height / 10;
    const int left = item.left() + trayMenuMetrics().checkWidth;
    const int top = item.top() + o;
    // For an entry 20 high at 0, 0 with a square image and a 15-pixel check box, o is 2, left 15,
    // top 2, right 15 + 16 - 1 = 30 and bottom 17: an image of 15 by 15. Below a height of 10 the
    // tenth becomes 0.
    const int right = left + static_cast<int>((height - 2 * o) * aspectRatio) - 1;
    const int bottom = item.top() + height - o - 1;
    return QRect(left, top, right - left, bottom - top);
}

void ChannelMenuItemHandler::drawItem(DrawItemRecord& record) {
    logDraw("channel", record);
    const TrayMenuStyle& style = trayMenuStyle();
    ITrayMenuHost* host = trayMenuHost();
    const QImage image = host ? host->getChannelImage(channel_) : QImage();
    // A missing image counts as square, so its room is still reserved and the names line up with
    // those beside square images.
    const double ratio = image.isNull() || image.height() == 0 ? 1.0 : double(image.width()) / image.height();
    const QRect target = imageRect(record.rect, ratio);
    const int o = record.rect.height() / 10;
    // The text starts past the image: its right edge plus the tenth.
    drawTrayMenuItem(style.channelBackground, record, getText(), target.left() + target.width() + o, style.channelText,
                     style.boldChannels, false);
    if (image.isNull() || !record.painter) return;
    QPainter& p = *record.painter;
    const QColor menu = trayMenuMetrics().menuBackground;
    // The menu's own background decides here, not the entry's channelBackground or the highlight
    // of a selected entry.
    if (menu.red() >= 240 && menu.green() >= 240 && menu.blue() >= 240) {
        p.drawImage(target, image);
        return;
    }
    // On a darker menu the image gets a one-pixel outline.
    p.drawImage(target.adjusted(1, 1, -1, -1), image);
    p.save();
    p.setPen(trayMenuMetrics().menuText);
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1.
    // For a 15 by 15 target the outline covers exactly that area and the image inside it is 13 by
    // 13.
    p.drawRect(target.adjusted(0, 0, -1, -1));
    p.restore();
}

void ChannelMenuItemHandler::onSelect() {
    ITrayMenuHost* host = trayMenuHost();
    // The window must exist before focus and caption can be set for the channel, so a failed open
    // ends here with a beep and the main window is not brought forward.
    if (!host || !host->openChannel(channel_)) {
        frameSettings::beep();
        return;
    }
    host->bringMainWindowToFront();
    host->setInitialFocus(channel_);
    host->updateCaptionBar(channel_);
}

void ChannelMenuItemHandler::applyTo(QAction& action) {
    action.setText(QString::fromStdString(getText()));
    QFont font = action.font();
    font.setBold(trayMenuStyle().boldChannels);
    action.setFont(font);
    if (ITrayMenuHost* host = trayMenuHost()) {
        const QImage image = host->getChannelImage(channel_);
        // A null image leaves the action's icon as it was.
        if (!image.isNull()) action.setIcon(QIcon(QPixmap::fromImage(image)));
    }
}
