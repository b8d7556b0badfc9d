// The folder of an image that runs its program from a temporary folder
// (TempFolder): made fresh before the run, removed with all it holds after
// the program ends or the run fails.
#pragma once

// Creates a folder of a new name under the user's temporary folder and puts
// its full path in path (size bytes): a name that exists is never reused.
// False when none can be made; then reason holds the system's text.
bool MakeTempFolder(char* path, unsigned size, char* reason, unsigned reasonSize);

// Removes the folder at path and everything in it, as far as it can: a file
// still open elsewhere stays. A link inside is removed as itself; what it
// leads to is never gone through.
void RemoveTempFolder(const char* path);
