/*
 * Runs the image builder over stub and archive bytes held in memory by writing them into a scratch
 * folder, building the image file there and reading it back together with the builder's record,
 * offset, warnings and marked names. It also locates a cross-built stub and writes the sample
 * files to pack.
 */
#include "tests/support/built_image.h"

#include <stdlib.h>

#include <filesystem>

#include "tools/capsel-sfx/host/file_io.h"

namespace fs = std::filesystem;

BuiltImage BuildImage(const Bytes& stub, const Bytes& zip, const BuildOptions& options) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), stub);
    WriteFile(s.Path("in.zip"), zip);
    InputFile stubFile(s.Path("stub.exe")), zipFile(s.Path("in.zip"));
    ImageBuilder builder(stubFile, zipFile, options);
    {
        OutputFile out(s.Path("image.exe"));
        builder.Write(out);
        out.Close();
    }
    return {ReadFile(s.Path("image.exe")), builder.Config(), builder.RecordOffset(),
            builder.Warnings(), builder.MarkedNames()};
}

std::string RealStubPath() {
    const char* env = getenv("CAPSEL_STUB");
    std::string path =
        env && *env ? env : std::string(CAPSEL_SOURCE_DIR) + "/build/win32/capsel-stub.exe";
    // An empty path means neither $CAPSEL_STUB nor the build-tree path names an existing file.
    return fs::exists(path) ? path : "";
}

void MakeSampleFiles(const Scratch& s) {
    std::string text;
    for (int i = 0; i < 60; i++)
        text += "line " + std::to_string(i) + " of a.txt\n";
    WriteFile(s.Path("a.txt"), BytesOf(text));
    WriteFile(s.Path("d/b.txt"), BytesOf("bee\n"));
    fs::create_directories(s.Path("d/e"));
    Bytes noise(3000);
    uint32_t x = 12345;
    // A fixed-seed linear congruential generator keeps the top byte of each state, so bin.dat has
    // the same bytes on every run.
    for (uint8_t& b : noise)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(s.Path("bin.dat"), noise);
}
