#pragma once
// The download module's error: a runtime error whose text is one of the
// module's numbered strings (ids 12500 to 12599), already formatted.

#include "misc/runtimeError.h"

#include <string>

namespace download {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace download
