#pragma once
// The main frame's running rules with no window in them, so that each can
// be shown as a table: what one tick of the 250 ms timer does, the caption
// bar's visibility and colours, the text of the updating-channels pane,
// the MDI tab colours and where the MDI client's background image goes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mainFrameRules {

// One tick (the counter already incremented): the notification queue runs
// every eighth tick; the feed-found indicators are set where the mode puts
// them and left alone elsewhere.
struct TickPlan {
    bool processQueue = false;
    bool setCaptionIndicator = false;  // touch the caption bar's image
    bool captionIndicator = false;     // ... showing it
    bool setStatusIndicator = false;   // touch status pane 3
    bool statusIndicator = false;
};
TickPlan planTick(uint32_t tickCount, bool enableAutoDiscovery, int32_t autoDiscoveryMode, bool disableAllAnimation);

// The text of status pane 2 for n channels queued or updating.
std::string updatingChannelsText(int64_t queued);

// What the caption bar does: hide, show with the text set, or show the
// program's name and version.
enum class CaptionBarState { hidden, shownWithText, shownWithDefault };
CaptionBarState captionBarState(bool showCaptionBar, const std::string& captionText, bool enableCaptionBarToggling);
// "<name> <version>".
std::string defaultCaptionText(const std::string& appName, const std::string& version);

// Caption bar colours (0x00BBGGRR as stored) and font.
// The dark looks (visual styles 1 and 2) write white text, which only
// reads on a dark background: they take the palette's highlight and
// highlighted-text colours instead of the options' pair.
struct CaptionBarLook {
    uint32_t text = 0;
    uint32_t background = 0;
    bool paletteHighlight = false;
    std::string face;
    int pixelHeight = 0;
    bool italic = false;
};
CaptionBarLook captionBarLook(int32_t visualStyle, int32_t foreground, int32_t background, const std::string& fontName,
                              int32_t fontSizePoints, bool italics, int logicalDpiY);

// The automatic MDI tab colours after the words of MdiTabColors are
// applied to the current list; each refused word is handed to warn with
// its line.
std::vector<uint32_t> mdiTabColors(const std::string& words, std::vector<uint32_t> current,
                                   const std::function<void(const std::string& line)>& warn);

// Where the background image goes in the MDI client: a rectangle at the
// image's natural size, or the whole area stretched, scaled or tiled.
struct ImagePlacement {
    enum Kind { stretched, tiled, placed } kind = stretched;
    int x = 0, y = 0, width = 0, height = 0;
};
ImagePlacement placeBackgroundImage(int32_t drawType, int imageWidth, int imageHeight, int areaWidth, int areaHeight);

// The MDI tabs for a UI handler type and the tab options.
struct MdiTabsLayout {
    bool tabs = false;
    bool atTop = false;
    bool maximiseMode = false;
};
MdiTabsLayout mdiTabsLayout(bool sdi, int32_t mdiTabsLocation);

// The text the item content filters leave where they removed content
// (empty when the indicator is off).
std::string filteredContentIndicator(bool show, const std::string& imagePath);

}  // namespace mainFrameRules
