/*
 * Defines the shared buffers and handles the header declares; all start zeroed.
 */
#include "base/process_state.h"

char imagePath[261];
FileHandle imageFile;
FileHandle outputFile;
char messageBuffer[500];
char defaultFolder[261];
char caption[65];
char runCommand[261];
