// The one error type of the host tool: a refusal with a message for the user.
// Host code only; the engine and the stub never throw.
#pragma once
#include <stdexcept>
#include <string>

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};
