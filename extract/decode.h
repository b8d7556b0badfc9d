// Entry decoding: one archive entry into one output file.
#pragma once
#include <stdint.h>

// Extracts the current entry to entryPath; imageFile stands at its data.
void DecodeEntry();
// Reads length bytes of name into entryPath and terminates it.
void ReadEntryName(uint16_t length);
void SetEntryFileTime();
// Clamps a DOS time and date field by field into values the system accepts.
void ClampDosDateTime(uint16_t* dosDate, uint16_t* dosTime);
