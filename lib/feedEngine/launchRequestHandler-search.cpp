#include "feedEngine/launchRequestHandler.h"

namespace feedEngine {

void LaunchRequestHandler::searchQueryCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                           size_t length, const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

}  // namespace feedEngine
