/*
 * Packs a folder into a zip in the scratch space through ListFolder and WriteFolderZip, then
 * checks that no scratch file is left behind and returns the zip's bytes.
 */
#include "tests/support/folder_pack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tools/capsel-sfx/host/file_io.h"

Bytes PackFolder(const Scratch& s, const std::string& dir, const FolderOptions& options,
                 const std::string& name) {
    std::vector<FolderEntry> entries = ListFolder(dir, options);
    const std::string zip = s.Path(name);
    {
        OutputFile out(zip);
        WriteFolderZip(entries, options, out, s.Path("scratch"), nullptr);
        out.Close();
    }
    // Each scratch file WriteFolderZip may use must be gone once the output is closed.
    for (const std::string& scratch : ScratchFiles(s.Path("scratch"), options))
        EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch;
    return ReadFile(zip);
}
