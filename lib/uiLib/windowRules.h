#pragma once
// Window rules that need no window: font height scaling, placement of a
// dialog over its parent, and the word deletion of edit controls.

#include "uiLib/geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace uiLib {

// height × percent / 100, the product first, truncated toward zero.
int32_t scaleFontHeight(int32_t height, int32_t percent);

// Top-left corner for a window of the given size one third across and
// one third down the parent, kept inside the work area.
Point positionOverParent(const Rect& parent, int32_t width, int32_t height, const Rect& workArea);

// Ctrl+Backspace / Ctrl+Delete on a text with the selection starting at
// caret: the new text and caret.
struct EditResult {
    std::wstring text;
    size_t caret = 0;
};
EditResult deleteWordBackward(const std::wstring& text, size_t caret);
EditResult deleteWordForward(const std::wstring& text, size_t caret);

}  // namespace uiLib

namespace uiLib {

// The top row that shows the item with up to two rows above it (at most
// half a page, and no more than the index itself).
int32_t smartTopRow(int32_t index, int32_t rowsPerPage);

// A tree path: backslashes count as '/', one leading '/' and one trailing
// '/' are dropped (the trailing one remembered).
struct TreePath {
    std::vector<std::string> parts;
    bool trailingSlash = false;
};
TreePath splitTreePath(const std::string& path);

}  // namespace uiLib
