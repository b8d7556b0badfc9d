#include "stub/initialise.h"

#include "base/abort.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/folder_variables.h"
#include "extract/zone_mark.h"
#include "image/integrity.h"
#include "image/sfx_config.h"
#include "platform/platform.h"

void Initialise() {
    EngineStart();
    imageFile = platform.OpenImage(imagePath);
    if (!imageFile) HeaderCorrupt();
    ReadImageZone(imagePath);
    if (sfxConfig.stubCrc != 0) CheckStubCrc();
    ApplyImageConfig();
    // A set's disk 1 is asked for once, as the text block is read: a second
    // prompt here would ask again about a disk just accepted with Ignore.
    LoadTextBlockFromDiskOne();
    ExpandImageFolder();
    if (!(sfxConfig.flags & MultiDiskSet) && sfxConfig.endRecordOffset != 0) CheckEndRecord();
}
