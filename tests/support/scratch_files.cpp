/*
 * Scratch makes a fresh folder under /tmp with mkdtemp and removes it recursively when destroyed.
 * If mkdtemp fails, the root stays empty and nothing is removed. The helpers read and write whole
 * files and run programs, either directly or through the shell.
 */
#include "tests/support/scratch_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

Scratch::Scratch() {
    char pattern[] = "/tmp/capsel-scratch-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) root_ = made;
}

Scratch::~Scratch() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SetModified(const std::string& path, time_t modified) {
    struct timespec times[2] = {{modified, 0}, {modified, 0}};
    // Access and modification times both get the value; AT_SYMLINK_NOFOLLOW changes a link's own
    // times.
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void WriteFile(const std::string& path, const Bytes& bytes, time_t modified) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary);
        out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    if (modified) SetModified(path, modified);
}

bool HaveTool(const std::string& name) {
    return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

int RunCommand(int (*command)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    // argv points into the local copy of args, which lives until the command returns.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return command((int)args.size(), argv.data());
}

int RunIn(const std::string& folder, const std::string& command) {
    int status = system(("cd '" + folder + "' && " + command).c_str());
    // The shell's status is decoded to the exit code, or -1 when the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
