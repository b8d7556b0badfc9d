// The file an entry is written to. A new file is created under the entry's own
// name and stays as far as it was written when the entry fails. A file that
// replaces an existing one (or a link) is written beside it under a pending
// name and takes the old one's place in one step only once the entry's CRC
// has passed; when the entry fails, the pending file goes and the old one
// stays as it was.
#pragma once

// Whether the current entry's file replaces one that exists; ConfirmOverwrite sets it.
extern bool replacingFile;
// The pending file's path; empty while there is none.
extern char pendingPath[];

// Creates entryPath as a new file, as outputFile; false, and nothing made,
// when the name is taken or cannot be made.
bool CreateNewOutputFile();
// Opens outputFile for the entry at entryPath, unless CreateNewOutputFile
// already has; message 28 when it cannot.
void CreateOutputFile();
// Puts a pending file in its place (outputFile closed); message 28 when it cannot.
void PlaceOutputFile();
// Removes a pending file, if there is one; the file it would replace stays.
void DiscardPendingFile();
