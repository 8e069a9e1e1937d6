#pragma once
// The archive module's error.

#include "misc/runtimeError.h"

#include <string>

namespace archive {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace archive
