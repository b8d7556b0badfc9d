// Console facts for the command-line tool (the stub has no console).
#pragma once

// True when standard input is an interactive terminal that can answer questions.
bool StdinIsTerminal();
enum SecretLineResult {
    kSecretRead,    // the line is in the buffer, its line end removed
    kSecretTooLong, // the line did not fit: all of it was read and dropped, the buffer is empty
    kSecretNotRead, // no terminal, or nothing could be read
};
// Shows prompt on stderr and reads one whole line from the terminal with echo
// off into buffer, so that no part of it is left for the next question.
SecretLineResult ReadSecretLine(const char* prompt, char* buffer, unsigned size);
