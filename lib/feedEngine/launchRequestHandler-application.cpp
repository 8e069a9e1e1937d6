#include "feedEngine/launchRequestHandler.h"

namespace feedEngine {

void LaunchRequestHandler::buildInfoCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                         size_t length, const std::string& responseTemplate, std::string& content,
                                         std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::userInfoCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                        size_t length, const std::string& responseTemplate, std::string& content,
                                        std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::statsCall(const std::string& apiName, const ApiArgMap& args, const char* data, size_t length,
                                     const std::string& responseTemplate, std::string& content,
                                     std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::openInDefaultBrowserCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                                    size_t length, const std::string& responseTemplate,
                                                    std::string& content, std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::openUrlCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                       size_t length, const std::string& responseTemplate, std::string& content,
                                       std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::logsActivityCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                            size_t length, const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

void LaunchRequestHandler::logsErrorCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                         size_t length, const std::string& responseTemplate, std::string& content,
                                         std::string& contentType) {
    unavailableCall(apiName, args, data, length, responseTemplate, content, contentType);
}

}  // namespace feedEngine
