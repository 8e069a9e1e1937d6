#pragma once
// The icon of a downloaded file by its kind, as an image index of the
// downloaded files pane: 4 audio, 5 video, 3 anything else.

#include <string>

int fileKindIconIndex(const std::string& fileName);
