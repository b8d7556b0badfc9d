/*
 * Start-up builds signature and CRC tables, opens the image (a failed open is reported as a
 * corrupt header), then loads packed resources and the text block; the stub CRC is checked only
 * when one is recorded.
 */
#include "shell/initialise.h"

#include "codec/crc32.h"
#include "extract/run.h"
#include "image/integrity.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "image/text_block.h"
#include "platform/platform.h"
#include "shell/abort.h"
#include "shell/process_state.h"

void Initialise() {
    BuildSignatures();
    BuildCrcTable();
    imageFile = platform.OpenImage(imagePath);
    if (!imageFile) HeaderCorrupt();
    if (sfxConfig.stubCrc != 0) CheckStubCrc();
    // The stream buffers and the inflate window are static: nothing to allocate.
    LoadPackedResources();
    LoadTextBlock();
    // The end record is checked only outside a multi-disk set, and only when its offset is
    // nonzero.
    if (!(sfxConfig.flags & MultiDiskSet) && sfxConfig.endRecordOffset != 0) CheckEndRecord();
}
