/*
 * Turns options, counts and sizes into decisions for the main frame: numbers, flags and strings go
 * in, and a small plan, look, list or text comes out for the frame to carry out. The functions
 * keep nothing between calls, so the frame passes in what has to carry over, such as the tick
 * count and the current tab colours, and stores what comes back. For ticks and tabs a
 * default-constructed result means that nothing is to be done, which is why those functions can
 * return it early.
 */
#include "pellard/frame/mainFrameRules.h"

#include "uiLib/istring.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace mainFrameRules {

using uiLib::internal::istring;

TickPlan planTick(uint32_t tickCount, bool enableAutoDiscovery, int32_t autoDiscoveryMode, bool disableAllAnimation) {
    TickPlan plan;
    plan.processQueue = tickCount % 8 == 0;
    // Both set flags stay false here, so a tick leaves the indicators alone;
    // onGlobalOptionsChanged hides them when auto-discovery is off.
    if (!enableAutoDiscovery) return plan;
    // Off for one tick in eight, so the indicator blinks; steady when the
    // user wants no animation.
    const bool blink = tickCount % 8 != 0 || disableAllAnimation;
    if (autoDiscoveryMode == 1) {
        plan.setCaptionIndicator = plan.setStatusIndicator = true;
        plan.captionIndicator = blink;
    } else if (autoDiscoveryMode == 2) {
        plan.setCaptionIndicator = plan.setStatusIndicator = true;
        plan.statusIndicator = blink;
    }
    return plan;
}

std::string updatingChannelsText(int64_t queued) {
    if (queued < 1) return {};
    // Only the index is capped, the text keeps the full count: 3000000000 queued gives index
    // 2147483647 but is still written as 3000000000.
    const int32_t index = queued > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(queued);
    return istring(21025, index).format(std::to_string(queued));
}

CaptionBarState captionBarState(bool showCaptionBar, const std::string& captionText, bool enableCaptionBarToggling) {
    if (!showCaptionBar) return CaptionBarState::hidden;
    if (!captionText.empty()) return CaptionBarState::shownWithText;
    // Toggling matters only once there is no text: with it the empty bar goes away, without it the
    // bar stays and shows the default.
    if (enableCaptionBarToggling) return CaptionBarState::hidden;
    return CaptionBarState::shownWithDefault;
}

std::string defaultCaptionText(const std::string& appName, const std::string& version) {
    return appName + " " + version;
}

CaptionBarLook captionBarLook(int32_t visualStyle, int32_t foreground, int32_t background, const std::string& fontName,
                              int32_t fontSizePoints, bool italics, int logicalDpiY) {
    CaptionBarLook look;
    // The two dark looks draw the caption bar's text white.
    look.text = visualStyle == 1 || visualStyle == 2 ? 0xFFFFFFu : static_cast<uint32_t>(foreground) & 0xFFFFFFu;
    look.background = static_cast<uint32_t>(background) & 0xFFFFFFu;
    look.paletteHighlight = visualStyle == 1 || visualStyle == 2;
    look.face = fontName.substr(0, 31);
    // There are 72 points to the inch, and the result is rounded to the nearest pixel: 10 points
    // at 96 dpi is 13.33, so 13.
    look.pixelHeight = static_cast<int>(std::lround(static_cast<double>(fontSizePoints) * logicalDpiY / 72.0));
    look.italic = italics;
    return look;
}

namespace {

// A colour word without its sign: decimal, or hexadecimal after "#"; 0
// when it does not parse.
uint32_t parseColour(const std::string& word) {
    const bool hex = !word.empty() && word[0] == '#';
    const std::string digits = hex ? word.substr(1) : word;
    if (digits.empty()) return 0;
    for (char c : digits)
        if (hex ? !std::isxdigit(static_cast<unsigned char>(c)) : !std::isdigit(static_cast<unsigned char>(c)))
            return 0;
    // The length limit keeps strtoull within its range. Ten decimal digits can still exceed 32
    // bits: 4294967296 passes here and becomes 0 below.
    if (digits.size() > (hex ? 8u : 10u)) return 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    return value > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

// Words act from left to right. With {1, 2} current, "5 6 +7" clears the list at 5, appends 6 and
// puts 7 in front, giving {7, 5, 6}; "-1" alone gives {2}.
std::vector<uint32_t> mdiTabColors(const std::string& words, std::vector<uint32_t> current,
                                   const std::function<void(const std::string& line)>& warn) {
    std::vector<std::string> list;
    std::string word;
    // The added space ends the last word, which would otherwise never reach the list.
    for (char c : words + " ") {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) list.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (list.empty()) return current;
    bool emptied = false;
    for (const std::string& w : list) {
        const char sign = w[0] == '+' || w[0] == '-' ? w[0] : 0;
        const std::string bare = sign ? w.substr(1) : w;
        const uint32_t colour = parseColour(bare);
        // A word written as 0 is refused too, since 0 stands for a failed parse. A refused
        // unsigned word does not empty the list.
        if (colour == 0) {
            if (warn) warn("WARNING: Invalid MDI tab color: " + bare);
            continue;
        }
        if (sign == '+') {
            current.insert(current.begin(), colour);
        } else if (sign == '-') {
            // One "-" removes only the first match, so a colour held twice stays once.
            auto it = std::find(current.begin(), current.end(), colour);
            if (it == current.end()) {
                if (warn) warn("WARNING: Can't find MDI tab color: " + bare);
            } else {
                current.erase(it);
            }
        } else {
            if (!emptied) current.clear();
            emptied = true;
            current.push_back(colour);
        }
    }
    return current;
}

ImagePlacement placeBackgroundImage(int32_t drawType, int w, int h, int W, int H) {
    ImagePlacement p;
    p.width = w;
    p.height = h;
    // An offset below 0 becomes 0, so an oversized image keeps its top left corner in view:
    // centring 1200 in 1000 gives -100, hence 0.
    auto at = [&p](int x, int y) {
        p.kind = ImagePlacement::placed;
        p.x = std::max(0, x);
        p.y = std::max(0, y);
        return p;
    };
    switch (drawType) {
        case -3: {
            if (w <= 0 || h <= 0) return ImagePlacement{ImagePlacement::stretched, 0, 0, W, H};
            // Fits the full width first and falls back to the full height. A 400x200 image in
            // 1000x400 would need height 500, so it becomes 800x400 at x = 100.
            const int height = static_cast<int>(static_cast<double>(h) * W / w + 0.5);
            if (height <= H) {
                p.width = W;
                p.height = height;
                return at(0, (H - height) / 2);
            }
            const int width = static_cast<int>(static_cast<double>(w) * H / h + 0.5);
            p.width = width;
            p.height = H;
            return at((W - width) / 2, 0);
        }
        case -2:
            p.kind = ImagePlacement::tiled;
            return p;
        case 0:
            return at(0, 0);
        case 1:
            return at((W - w) / 2, 0);
        case 2:
            return at(W - w, 0);
        case 3:
            return at(0, (H - h) / 2);
        case 4:
            return at((W - w) / 2, (H - h) / 2);
        case 5:
            return at(W - w, (H - h) / 2);
        case 6:
            return at(0, H - h);
        case 7:
            return at((W - w) / 2, H - h);
        case 8:
            return at(W - w, H - h);
        default:
            return ImagePlacement{ImagePlacement::stretched, 0, 0, W, H};
    }
}

MdiTabsLayout mdiTabsLayout(bool sdi, int32_t mdiTabsLocation) {
    MdiTabsLayout layout;
    if (sdi) return layout;
    layout.maximiseMode = true;
    // Children are still maximised here, only without tabs; 1 puts the tabs at the top and
    // anything lower at the bottom.
    if (mdiTabsLocation > 1) return layout;
    layout.tabs = true;
    layout.atTop = mdiTabsLocation == 1;
    return layout;
}

std::string filteredContentIndicator(bool show, const std::string& imagePath) {
    if (!show) return {};
    const std::string q = "\"";
    // An absolute path brings its own leading slash: "file://" + "/x".
    const std::string url = (!imagePath.empty() && imagePath[0] == '/' ? "file://" : "file:///") + imagePath;
    return "&nbsp;<img src=" + q + url + q + " alt=" + q + "content removed" + q + " title=" + q +
           std::string(istring(20563)) + q + " />";
}

}  // namespace mainFrameRules
