#include "base/process_state.h"

char imagePath[261];
FileHandle imageFile;
FileHandle outputFile;
char messageBuffer[500];
char defaultFolder[261];
char caption[65];
char infoText[512];
char introMessage[514];
bool hasIntroMessage;
char runCommand[261];
bool autoMode;
