#pragma once
// The icon of a downloaded file by its kind, as an image index of the
// download trees: 4 audio, 5 video, 3 anything else.

#include <string>

// From a file name or path, a URL or a MIME type ("audio/mpeg").
int fileKindIconIndex(const std::string& nameOrUrl);
