#include "codec/crc32.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/run_state.h"
#include "image/string_table.h"
#include "image/zip_records.h"

void EngineStart() {
    BuildSignatures();
    BuildCrcTable();
    // The stream buffers and the inflate window are static: nothing to allocate.
    LoadPackedResources();
}

void ApplyImageConfig() {
    multiDisk = (sfxConfig.flags & MultiDiskSet) != 0;
    exeNaming = (sfxConfig.flags & DiskFilesNamedExe) != 0;
    volumesBeside = multiDisk && exeNaming && (sfxConfig.flags & VolumesBesideImage);
    imageProtected = (sfxConfig.flags & PasswordProtected) != 0;
}
