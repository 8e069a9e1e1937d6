#include "pellard/common/fileKindIcon.h"

#include "tools/userInfo.h"

int fileKindIconIndex(const std::string& nameOrUrl) {
    // A URL's query and fragment are no part of its file's name; a local
    // name may hold '?' or '#' itself.
    const bool isUrl = nameOrUrl.find("://") != std::string::npos;
    const std::string text = isUrl ? nameOrUrl.substr(0, nameOrUrl.find_first_of("?#")) : nameOrUrl;
    // A MIME type names the kind itself.
    if (tools::isAudioFile(text)) return 4;
    if (tools::isVideoFile(text)) return 5;
    const size_t slash = text.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return 3;
    const std::string extension = name.substr(dot);
    if (tools::isAudioFile(extension)) return 4;
    if (tools::isVideoFile(extension)) return 5;
    return 3;
}
