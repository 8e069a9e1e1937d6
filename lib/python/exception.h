#pragma once

#include "misc/runtimeError.h"

#include <string>

namespace python {

// An error of the system's own scripted tasks (feed re-encoding, mail).
class PythonException : public RuntimeError {
public:
    explicit PythonException(const std::string& message) : RuntimeError(message) {}
};

}  // namespace python
