#pragma once
// The error of everything the search module itself reports.

#include "misc/runtimeError.h"

#include <string>

namespace search {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

}  // namespace search
