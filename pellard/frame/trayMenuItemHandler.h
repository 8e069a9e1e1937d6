#pragma once
// The tray menu's channel and feed-item entries: each has a handler that
// measures the entry, paints it and carries out its action when picked. A
// channel entry shows the channel's image and name; a feed-item entry a
// small state image (viewed, new, not yet viewed) and the item's title, in
// the colours and font styles of the display options. The tray icon makes
// the handlers when it builds its menu and drops them with the next one.
// Where the desktop draws the tray menu itself (exported over D-Bus), only
// what applyTo() puts on the action survives: text, icon, bold, italic.
// GUI thread only.

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <string>

class QAction;
class QFont;
class QPainter;
namespace channels {
class Channel;
}

// The tray-menu style, refreshed from the display options each time the
// tray icon builds its menu. Colours are 0x00BBGGRR values; -1 stands for
// the menu's own colour.
struct TrayMenuStyle {
    std::string fontName = "Tahoma";
    int32_t channelText = 0x800000;
    int32_t channelBackground = -1;
    int32_t itemText = 0x400000;
    int32_t itemBackground = -1;
    int32_t viewedItemText = 0x808080;
    int32_t viewedItemBackground = -1;
    bool boldChannels = true;
    bool italicViewedItems = true;
    bool oldStyleBullets = false;  // Debug: EnableOldStyleTrayMenuItemBullets

    // From the global options' display section and the Debug switch.
    static TrayMenuStyle fromOptions();
};
TrayMenuStyle& trayMenuStyle();

// What the painting takes from the desktop: the menu's colours, the width
// and height of a menu check box and the screen's width.
struct TrayMenuMetrics {
    QColor menuText, menuBackground, highlightText, highlight;
    int checkWidth = 15, checkHeight = 15;
    int screenWidth = 1920;
    // From the application's palette, style and primary screen.
    static TrayMenuMetrics fromDesktop();
};
// Tests set their own; unset, fromDesktop().
void setTrayMenuMetrics(const TrayMenuMetrics* metrics);
TrayMenuMetrics trayMenuMetrics();

// A Windows colour value as a colour.
QColor colourFromColorRef(int32_t value);

// What the entries need of the channel windows and the main frame.
class ITrayMenuHost {
public:
    virtual ~ITrayMenuHost() = default;
    virtual bool isViewedFeedItem(channels::Channel* channel, uint32_t itemId) = 0;
    virtual bool isNewFeedItem(channels::Channel* channel, uint32_t itemId) = 0;
    virtual QImage getChannelImage(channels::Channel* channel) = 0;
    // Finds the channel's document, opening its window when needed; false
    // when there is none.
    virtual bool openChannel(channels::Channel* channel) = 0;
    // Selects the item in the window, brings it forward and scrolls the
    // summary to it.
    virtual void showItem(channels::Channel* channel, uint32_t itemId) = 0;
    virtual void bringMainWindowToFront() = 0;
    virtual void setInitialFocus(channels::Channel* channel) = 0;
    virtual void updateCaptionBar(channels::Channel* channel) = 0;
};
// Not owned; null: every entry's action beeps.
void setTrayMenuHost(ITrayMenuHost* host);
ITrayMenuHost* trayMenuHost();

// The owner-draw records: the measure record's size, and the painter,
// rectangle and selected state of the draw record (with the values the log
// lines print).
struct MeasureItemRecord {
    int ctlType = 0, ctlId = 0, itemId = 0;
    int itemWidth = 0, itemHeight = 0;
};
struct DrawItemRecord {
    QPainter* painter = nullptr;
    QRect rect;
    bool selected = false;
    int ctlType = 0, ctlId = 0, itemId = 0, itemAction = 0, itemState = 0;
};

// The size of the text in the font, the width cut to a third of the
// screen's.
void measureTrayMenuItem(MeasureItemRecord& record, const std::string& text, const QFont& font);
// Fills the entry's rectangle, then draws the text on one line, vertically
// centred, with an ellipsis when it does not fit, inside the margins.
void drawTrayMenuItem(int32_t background, DrawItemRecord& record, const std::string& text, int margin,
                      int32_t textColour, bool bold, bool italic);

class MenuItemHandler {
public:
    explicit MenuItemHandler(std::string text) : text_(std::move(text)) {}
    virtual ~MenuItemHandler() = default;
    MenuItemHandler(const MenuItemHandler&) = delete;
    MenuItemHandler& operator=(const MenuItemHandler&) = delete;

    virtual void measureItem(const QFont& font, MeasureItemRecord& record) = 0;
    virtual void drawItem(DrawItemRecord& record) = 0;
    virtual void onSelect() = 0;
    // The entry as a plain menu action: text, font and icon.
    virtual void applyTo(QAction& action) = 0;

    const std::string& getText() const { return text_; }

protected:
    void logMeasure(const char* kind, const MeasureItemRecord& record) const;
    void logDraw(const char* kind, const DrawItemRecord& record) const;

private:
    std::string text_;
};

class FeedItemMenuItemHandler : public MenuItemHandler {
public:
    FeedItemMenuItemHandler(std::string text, channels::Channel* channel, uint32_t itemId)
        : MenuItemHandler(std::move(text)), channel_(channel), itemId_(itemId) {}
    void measureItem(const QFont& font, MeasureItemRecord& record) override;
    void drawItem(DrawItemRecord& record) override;
    virtual void drawItemWithBullet(DrawItemRecord& record);
    void onSelect() override;
    void applyTo(QAction& action) override;

    // 0 viewed, 1 new, 2 not yet viewed.
    int stateImageIndex();
    // The bullet of the old style: the menu's own colour for a viewed item
    // (it disappears), else white on a dark menu and red on a light one.
    QColor bulletColour(bool viewed) const;
    channels::Channel* getChannel() const { return channel_; }
    uint32_t getItemId() const { return itemId_; }

private:
    channels::Channel* channel_;
    uint32_t itemId_;
};

class ChannelMenuItemHandler : public MenuItemHandler {
public:
    ChannelMenuItemHandler(std::string text, channels::Channel* channel)
        : MenuItemHandler(std::move(text)), channel_(channel) {}
    void measureItem(const QFont& font, MeasureItemRecord& record) override;
    void drawItem(DrawItemRecord& record) override;
    void onSelect() override;
    void applyTo(QAction& action) override;

    // Where the channel's image goes in the entry's rectangle.
    QRect imageRect(const QRect& item, double aspectRatio) const;
    channels::Channel* getChannel() const { return channel_; }

private:
    channels::Channel* channel_;
};

// The strip of state images (16 by 16 each): bitmap 253, or 510 on an
// 8-bit display, loaded once; magenta is transparent. Null when missing.
const QImage& trayMenuStateImages();
