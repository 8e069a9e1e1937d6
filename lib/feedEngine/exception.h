#pragma once
// The feed engine's error: a runtime error whose text is one of the
// engine's numbered strings (ids 12700 to 12899), already formatted.

#include "misc/runtimeError.h"

#include <string>

namespace feedEngine {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace feedEngine
