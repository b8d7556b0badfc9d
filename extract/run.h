// One extraction run: the walk over the archive's records, front to back.
#pragma once

// Walks the archive from zipStart; 0 completed, 1 cancelled, 2 failed.
int RunExtraction();
void WalkRecords();
void ReadLocalEntry();
void SkipCentralHeader();
void ReadEndRecord();
// Assembles the five record signatures from their tails.
void BuildSignatures();

// The assembled signatures, four bytes and a terminator each.
extern char localSignature[5], centralSignature[5], endSignature[5], spanningSignature[5],
    markerSignature[5];
