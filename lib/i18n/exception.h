#pragma once
// The runtime error of the localised-string modules.

#include "misc/runtimeError.h"

#include <string>

namespace i18n {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace i18n
