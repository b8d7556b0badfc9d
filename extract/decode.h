// Entry decoding: one archive entry into one output file.
#pragma once
#include <stdint.h>

// Extracts the current entry to entryPath; imageFile stands at its data.
// With `mayHandOff`, a program that writes entries on threads of its own may
// take the data (see HandEntriesTo); a caller that looks at what was decoded
// once this returns decodes here. Answers the bytes decoded here (0 for an
// entry handed off).
uint64_t DecodeEntry(bool mayHandOff = true);
// Reads length bytes of name into entryPath and terminates it.
void ReadEntryName(uint16_t length);
void SetEntryFileTime();
// Clamps a DOS time and date field by field into values the system accepts.
void ClampDosDateTime(uint16_t* dosDate, uint16_t* dosTime);
// The entry's CRC-32 came out as `crc`, not as its header says: message 30
// for messagePath; for an encrypted entry our own line after it says that the
// password may be to blame (one wrong password in 256 passes the header check).
[[noreturn]] void BadCrc(uint32_t crc);
