// placeholder
#include "tools/capsel-sfx/commands.h"
int RunBuildCommand(int, char**) { return 2; }
int RunInfoCommand(int, char**) { return 2; }
