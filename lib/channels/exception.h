#pragma once
// The channels module's error: a runtime error whose text is one of the
// module's numbered strings (ids 11600 to 11799), already formatted.

#include "misc/runtimeError.h"

#include <string>

namespace channels {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace channels
