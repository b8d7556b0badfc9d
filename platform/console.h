// Console facts for the command-line tool (the stub has no console).
#pragma once

// True when standard input is an interactive terminal that can answer questions.
bool StdinIsTerminal();
