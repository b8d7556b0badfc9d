#include "extract/engine_start.h"

#include "codec/crc32.h"
#include "image/string_table.h"
#include "image/zip_records.h"

void EngineStart() {
    BuildSignatures();
    BuildCrcTable();
    // The stream buffers and the inflate window are static: nothing to allocate.
    LoadPackedResources();
}
