#pragma once
// The shared module's error.

#include "misc/runtimeError.h"

#include <string>

namespace shared {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace shared
