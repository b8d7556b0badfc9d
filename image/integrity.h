// The start-up checks that prove the image is the one the builder made: the
// stub CRC over the stub and its text block, the end record where the record
// says it is, and the entry point that the executable's header names.
#pragma once

// Reads bytes 0..zipStart-1 of imageFile and compares their CRC with stubCrc;
// HeaderCorrupt on any failure (no memory, short read, no marker, NT headers
// outside the region, a different CRC).
void CheckStubCrc();
// The end record's signature must stand at endRecordOffset; message 39 otherwise.
void CheckEndRecord();
// Opens imagePath again and compares the NT header's AddressOfEntryPoint with
// entryPoint; false when it differs or cannot be read. Shows nothing itself.
bool CheckEntryPoint();
