#pragma once
// The configuration module's error.

#include "misc/runtimeError.h"

#include <string>

namespace config {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace config
