// One extraction run: the walk over the archive's records, front to back.
#pragma once

// Walks the archive from zipStart; 0 completed, 1 cancelled, 2 failed.
int RunExtraction();
void WalkRecords();
void ReadLocalEntry();
void SkipCentralHeader();
void ReadEndRecord();
