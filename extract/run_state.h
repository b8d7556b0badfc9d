// The current local entry and the state of one extraction run.
#pragma once
#include <stdint.h>

#include "base/process_state.h"

struct LocalEntry {
    uint16_t versionNeeded;
    uint16_t flags;  // bit 0 encrypted, bit 3 data descriptor follows
    uint16_t method; // 0 stored, 8 Deflate
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc32;
    uint64_t compressedSize; // counted down as the entry's data is read
    uint64_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

extern LocalEntry localEntry;
// The entry being read is encrypted (flag bit 0); after a run, the last entry
// it read was.
extern bool entryEncrypted;
extern bool entryHasDescriptor;
// The entry's sizes came from its Zip64 field (its descriptor has 8-byte sizes).
extern bool entryZip64;
// A run has read a local header since start-up, so entryEncrypted is set.
extern bool entryRead;

// The image says that it holds encrypted entries (PasswordProtected); set at
// start-up.
extern bool imageProtected;

extern bool extracting;
extern uint32_t filesUnzipped;
extern bool overwriteWithoutPrompt;

// Each entry's name, then its full destination path; and the copy that messages name.
extern char entryPath[kPathBufferSize];
extern char messagePath[kPathBufferSize];
