// A folder packed as the builder packs it, into a Zip file of the scratch
// folder, for tests that look at the archive's bytes.
#pragma once
#include <string>

#include "tests/support/scratch_files.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/zip/folder_zip.h"

// Lists `dir` and writes its archive to s.Path(name) with `options`, its
// temporary files in s.Path("scratch"); checks that none of those is left.
// Returns the archive's bytes.
Bytes PackFolder(const Scratch& s, const std::string& dir, const FolderOptions& options,
                 const std::string& name);
