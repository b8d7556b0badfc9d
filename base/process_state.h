// Process-wide state that start-up sets up and every part reads.
// Fixed buffers in zero-filled static storage: they cost the stub no file bytes.
#pragma once
#include "platform/platform.h"

const int kPathBufferSize = 264;

extern char imagePath[261];
extern FileHandle imageFile;
extern FileHandle outputFile; // 0 when none is open
extern char messageBuffer[500];
extern char defaultFolder[261];
extern char caption[65];
// The program and its arguments to start after a completed run (RunAfterExtract).
extern char runCommand[261];
