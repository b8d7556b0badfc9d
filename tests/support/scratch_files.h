// A scratch folder that goes away with the test, whole-file reads and writes,
// and ways to run commands, for the tests that run the builder over real files.
#pragma once
#include <time.h>

#include <string>
#include <vector>

#include "tests/support/zip_maker.h"

class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    const std::string& Root() const { return root_; }

  private:
    std::string root_;
};

Bytes ReadFile(const std::string& path);
// Sets a file's or folder's modification time (a link's own, not its target's).
void SetModified(const std::string& path, time_t modified);
// Writes the file, making its folders; sets its modification time when given.
void WriteFile(const std::string& path, const Bytes& bytes, time_t modified = 0);

// Whether a program of that name is on the PATH.
bool HaveTool(const std::string& name);
// Runs one of capsel-sfx's commands (RunBuildCommand, ...) with these
// arguments, the command's name left out; its exit status.
int RunCommand(int (*command)(int, char**), std::vector<std::string> args);
// Runs a shell command in `folder`; the command's exit status.
int RunIn(const std::string& folder, const std::string& command);
