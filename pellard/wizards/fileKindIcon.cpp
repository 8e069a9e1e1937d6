#include "pellard/wizards/fileKindIcon.h"

#include "tools/userInfo.h"

int fileKindIconIndex(const std::string& fileName) {
    const size_t dot = fileName.find_last_of('.');
    const size_t slash = fileName.find_last_of('/');
    // Without an extension the name would be taken for a MIME type.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 3;
    const std::string extension = fileName.substr(dot);
    if (tools::isAudioFile(extension)) return 4;
    if (tools::isVideoFile(extension)) return 5;
    return 3;
}
