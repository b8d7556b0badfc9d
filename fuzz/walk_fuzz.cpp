// The record walk over arbitrary archive bytes, on an in-memory platform:
// every outcome is fine (a clean run, an error box, a cancel) except a crash,
// a hang, or an access outside a buffer. An input whose last byte is odd runs
// as a Zip64 image (Zip64Records).
#include <stdint.h>
#include <string.h>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/password.h"
#include "extract/engine.h"
#include "extract/run_state.h"
#include "fuzz/engine_glue.h"
#include "tests/support/memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        EngineStartForFuzzing();
        ready = true;
    }
    MemoryFileSystem fs;
    fs.writeLimit = 16u << 20;
    fs.files["C:\\image.exe"].assign(data, data + size);
    fs.folders.insert("C:");
    fs.folders.insert("C:\\OUT");
    Platform before = UseMemoryPlatform(&fs);
    SfxConfig config = {};
    if (size && (data[size - 1] & 1)) config.flags = Zip64Records;
    RunEngineForFuzzing(config, "C:\\image.exe");
    platform = before;
    return 0;
}
