// The folder of an image that runs its program from a temporary folder
// (TempFolder): made fresh before the run, removed with all it holds after
// the program ends or the run fails.
#pragma once

// Creates a folder of a new name under the user's temporary folder and puts
// its full path in path (size bytes): a name that exists is never reused. The
// folder's file identity is noted for RemoveTempFolder.
// False when none can be made; then reason holds the system's text.
bool MakeTempFolder(char* path, unsigned size, char* reason, unsigned reasonSize);

// Removes the folder at path and everything in it, as far as it can: a file
// still open elsewhere stays. Only while path still leads to the folder that
// MakeTempFolder made; nothing outside it is ever deleted or changed. A link
// inside is removed as itself where the system shows it as a link, and left
// where it cannot (Wine); what it leads to is never gone through. A read-only
// file with another name (a hard link) keeps its attributes: where the
// system cannot delete it as it stands, it stays.
void RemoveTempFolder(const char* path);
