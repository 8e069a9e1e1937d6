#pragma once
// The error of the e-sync services and of the OPML reader's limits.

#include "misc/runtimeError.h"

#include <string>

namespace esync {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace esync
