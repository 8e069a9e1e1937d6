#include "feedEngine/launchRequestHandler.h"

namespace feedEngine {

void LaunchRequestHandler::workpadsListCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                            size_t length, const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::workpadsGetCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                           size_t length, const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::workpadsFeedCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                            size_t length, const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::workpadsClearCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                             size_t length, const std::string& responseTemplate, std::string& content,
                                             std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::workpadsAddItemCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                               size_t length, const std::string& responseTemplate, std::string& content,
                                               std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

}  // namespace feedEngine
