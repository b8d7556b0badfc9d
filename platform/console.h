// Console facts for the command-line tool (the stub has no console).
#pragma once

// True when standard input is an interactive terminal that can answer questions.
bool StdinIsTerminal();
// Shows prompt on stderr and reads one line from the terminal with echo off
// into buffer (cut to fit, line end removed); false when nothing could be read.
bool ReadSecretLine(const char* prompt, char* buffer, unsigned size);
