// Images built in the tests: the builder run over bytes held here, the
// cross-built stub when there is one, and the files the real Zip tools pack.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/scratch_files.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/sfx/image_builder.h"

// The builder reads and writes files; this runs it over bytes held here.
struct BuiltImage {
    Bytes bytes;
    SfxConfig config{};
    uint32_t recordOffset = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> marked; // names marked as UTF-8
};

BuiltImage BuildImage(const Bytes& stub, const Bytes& zip, const BuildOptions& options);

// The cross-built stub, when there is one: $CAPSEL_STUB, else the win32 build
// tree under the source folder.
std::string RealStubPath();

// The sample files the real Zip tools pack: a.txt, d/b.txt, the empty folder
// d/e and bin.dat (noise).
void MakeSampleFiles(const Scratch& s);
