/*
 * Does the arithmetic and string work behind window behaviour: font scaling, placement, word
 * deletion, scrolling and path splitting. The functions return new values and share no state, so
 * they can be called in any order. Out-of-range carets are clamped rather than refused.
 */
#include "uiLib/windowRules.h"

#include <algorithm>
#include <cwctype>

namespace uiLib {

int32_t scaleFontHeight(int32_t height, int32_t percent) {
    if (percent == 100) return height;
    // Multiplies in 64 bits against overflow and rounds toward zero: -13 at 150 percent gives -19.
    return static_cast<int32_t>(static_cast<int64_t>(height) * percent / 100);
}

Point positionOverParent(const Rect& parent, int32_t width, int32_t height, const Rect& area) {
    int32_t x = parent.left + parent.width() / 3;
    if (x + width > area.right) x = area.right - width;
    // Tested last, so a window wider than the area keeps its left edge visible.
    if (x < area.left) x = area.left;
    int32_t y = parent.top + parent.height() / 3;
    if (y + height > area.bottom) y = area.bottom - height;
    if (y < area.top) y = area.top;
    return {x, y};
}

namespace {
bool isGap(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) || std::iswpunct(static_cast<wint_t>(c)); }
}  // namespace

// Removes gaps before the caret, then the word before them: "foo bar, " with the caret at 9
// becomes "foo ", caret 4.
EditResult deleteWordBackward(const std::wstring& text, size_t caret) {
    if (caret > text.size()) caret = text.size();
    size_t pos = caret;
    while (pos > 0 && isGap(text[pos - 1])) --pos;
    while (pos > 0 && !isGap(text[pos - 1])) --pos;
    return {text.substr(0, pos) + text.substr(caret), pos};
}

// Keeps the gap at the caret and removes the next word with the gap behind it: "foo bar baz" at 3
// becomes "foo baz", caret 4.
EditResult deleteWordForward(const std::wstring& text, size_t caret) {
    if (caret > text.size()) caret = text.size();
    size_t first = caret;
    while (first < text.size() && isGap(text[first])) ++first;
    size_t second = first;
    while (second < text.size() && !isGap(text[second])) ++second;
    while (second < text.size() && isGap(text[second])) ++second;
    return {text.substr(0, first) + text.substr(second), first};
}

}  // namespace uiLib

namespace uiLib {

// Leaves up to two rows above the index: row 10 with 20 rows per page gives 8, row 1 gives 0.
int32_t smartTopRow(int32_t index, int32_t rowsPerPage) {
    int32_t margin = std::min(rowsPerPage / 2, 2);
    margin = std::min(margin, index);
    return index - std::max(margin, 0);
}

// "\a\b/" gives parts a and b with trailingSlash set; "a//b" keeps an empty middle part.
TreePath splitTreePath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    TreePath result;
    if (!p.empty() && p.back() == '/') {
        result.trailingSlash = true;
        p.pop_back();
    }
    size_t start = !p.empty() && p[0] == '/' ? 1 : 0;
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos) slash = p.size();
        result.parts.push_back(p.substr(start, slash - start));
        start = slash + 1;
    }
    // An empty path or a lone slash yields no parts.
    if (result.parts.size() == 1 && result.parts[0].empty()) result.parts.clear();
    return result;
}

}  // namespace uiLib
