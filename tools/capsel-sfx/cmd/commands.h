// The subcommands of capsel-sfx. Each takes the arguments after its own name
// and answers the process exit status.
#pragma once

int RunBuildCommand(int argc, char** argv);
int RunInfoCommand(int argc, char** argv);
int RunExtractCommand(int argc, char** argv);
