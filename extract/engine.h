// The engine as a program sees it: the stub, capsel-sfx, the tests' harness
// and the fuzzers start it, give it the image's configuration record and run
// extractions through these calls.
//
// A program links the engine with one glue file of its own that defines what
// the engine takes from it: `SfxConfig sfxConfig` (image/sfx_config.h; the
// stub's is its own record, patched by the builder) and `UiPort ui`
// (platform/ui_port.h), filled by name. The engine reaches the system through
// `platform` (platform/platform.h).
#pragma once
#include <stdint.h>

#include "image/sfx_config.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

// The start-up, in the order that every program needs it: the record
// signatures, the CRC table, the interface texts. Texts that do not unpack are
// HeaderCorrupt: it runs under an abort point (base/abort.h). The stub starts
// it under its own start-up point (stub/initialise.h).
void EngineStart();

// EngineStart under an abort point of its own, for a program that has armed
// none yet: false when it failed (its box was shown).
bool StartEngine();

// Takes what a run reads from the record in force, sfxConfig: whether the
// image is a multi-disk set and how its disks' files are named, and whether
// it holds encrypted entries. Call it once sfxConfig holds the image's record,
// before its text block is read.
void ApplyImageConfig();

// One extraction run: walks the archive from sfxConfig.zipStart into
// defaultFolder (base/process_state.h), with the file counts and the progress
// starting again from zero. 0 completed, 1 cancelled at an overwrite question,
// 2 failed or aborted (the box was shown).
int RunExtraction();

// What the last run did: the files it unzipped and the bytes it wrote.
uint32_t FilesUnzipped();
uint64_t BytesWritten();

// A run as a program other than the stub starts it (the stub has a start-up
// of its own and links none of these).

// The image at `path` marks the files that runs create with its zone (its
// Zone.Identifier stream); a null `path` forgets any mark read before.
void TakeImageZone(const char* path);
// Opens the image at `path` as the run's image, reads its text block from
// disk 1 and settles the folder to extract into: `folder` when given, else the
// image's own (its variables expanded), else the system's temporary folder.
// Under an abort point of its own: false when it failed (its box was shown).
// `*imageFolder` tells whether the folder is the image's own.
bool OpenImageForRun(const char* path, const char* folder, bool* imageFolder);
// Closes the run's image.
void CloseRunImage();
// The folder a run extracts into, and another in its place.
const char* RunFolder();
void SetRunFolder(const char* folder);
// The program the image starts after a run (with its arguments), if any.
const char* RunCommand();
// Whether the record in force says the archive holds encrypted entries
// (ApplyImageConfig).
bool ImageIsProtected();
// The longest password the engine holds, in bytes.
uint32_t LongestPassword();
// The password tried on encrypted entries; null: none.
void UsePassword(const char* password);
// Whether an existing file is replaced without the overwrite question.
void ReplaceWithoutAsking(bool replace);
// A set's disk state back to that of a single image: no set, disk 1.
void ForgetDiskSet();

#ifdef CAPSEL_THREADS
// A program that writes entries on threads of its own (capsel-sfx extract
// --jobs) takes each entry's data from the engine here. The engine does
// everything before the data as always: the header, the name, the folders,
// the overwrite question and the output file (or the pending file that is to
// replace one). Then `take` may take the entry (outputFile open, imageFile at
// its data; extract/run_state.h holds the rest): it answers true when it
// consumed the data and owns the file, false to let the engine decode it.
// Given false, it must leave the entry to the engine, whose caller looks at
// what was decoded (a recreated duplicate), once the entries before are done.
// `beforeCreate` runs before each entry's output file is created. Both run on
// the engine's thread; a null hand-off (the default) leaves every entry to the
// engine. The stub is built without CAPSEL_THREADS and has none of this.
struct EntryHandoff {
    void (*beforeCreate)();
    bool (*take)(bool mayTake);
};
void HandEntriesTo(const EntryHandoff* handoff);
#endif
