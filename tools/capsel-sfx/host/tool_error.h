// The one error type of the host tool: a refusal with a message for the user.
// Host code only; the engine and the stub never throw.
#pragma once
#include <stdexcept>
#include <string>

#include "tools/capsel-sfx/host/terminal_text.h"

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// A refusal whose message already starts with the file it is about
// ("FILE: reason"), so that no caller names the file a second time. The path
// comes from the user or from an archive: its control characters are escaped
// (escaping twice changes nothing).
class FileError : public ToolError {
  public:
    FileError(const std::string& path, const std::string& reason)
        : ToolError(EscapeControls(path) + ": " + reason) {}

  protected:
    FileError(const std::string& path, const char* between, const std::string& reason)
        : ToolError(EscapeControls(path) + between + reason) {}
};

// A file given as the stub that is no capsel-sfx stub: "STUB is not a
// capsel-sfx stub: FACT", the fact that shows it.
class NotAStubError : public FileError {
  public:
    NotAStubError(const std::string& path, const std::string& fact)
        : FileError(path, " is not a capsel-sfx stub: ", fact) {}
};

// Runs `step`; a ToolError that does not name its file yet is thrown again
// with `path` in front.
template <typename Step> auto AboutFile(const std::string& path, Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const FileError&) {
        throw;
    } catch (const ToolError& e) {
        throw FileError(path, e.what());
    }
}
