#pragma once
// Window rules that need no window: font height scaling, placement of a
// dialog over its parent, and the word deletion of edit controls.

#include "uiLib/geometry.h"

#include <cstdint>
#include <string>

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
