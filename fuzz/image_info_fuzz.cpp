// `capsel-sfx info` over arbitrary image bytes: the PE headers, the
// configuration record and text block, the certificate table, the end record,
// the central directory and the record walk. Its report and messages go to /dev/null;
// every outcome is fine (exit status 0 or 1) except a crash, a hang, an access
// outside a buffer or a usage error (2), which would mean the input was lost.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/memory_file.h"
#include "tools/capsel-sfx/cmd/commands.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile image;
    image.Fill(data, size);
    std::string path = image.Path();
    char* argv[] = {&path[0]};
    int status = RunInfoCommand(1, argv);
    if (status != 0 && status != 1) __builtin_trap();
    return 0;
}
