#pragma once
// The jobs module's error: a runtime error whose text is one of the module's
// numbered strings (ids 12850 to 12899), already formatted.

#include "misc/runtimeError.h"

#include <string>

namespace jobs {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace jobs
