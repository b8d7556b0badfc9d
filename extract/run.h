// One extraction run: the walk over the archive's records, front to back.
#pragma once

// The run itself, RunExtraction, is part of the engine's face (extract/engine.h).
#include "extract/engine.h"

void WalkRecords();
void ReadLocalEntry();
void SkipCentralHeader();
void ReadEndRecord();
