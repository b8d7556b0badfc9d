// The command tail and the switches the stub understands: "-info"; AUTO and
// NOAUTO (texts 9 and 7 of the string table), which turn auto mode on or off,
// AUTO optionally followed by the destination folder; and SILENT with its words.
//
// The silent words are read first, before anything of the image is read, so
// that a start-up failure already goes to the log instead of a box; "-info",
// AUTO and NOAUTO after the image's checks, as ever.
#pragma once

// The command line without the program name: after the closing quote of a
// quoted name or the first blank of an unquoted one, leading blanks kept.
char* CommandTail(char* commandLine);

// A first switch (the first "-" or "/" of the tail) that is exactly SILENT
// (any case) sets silentMode and takes the words behind it, each after its own
// "-" or "/": OVERWRITE (any case) sets overwriteWithoutPrompt, PASSWORD=PW
// holds PW, LOG=FILE names the log (silentLogPath); a value runs to the next
// blank or is quoted. Answers where ParseSwitches reads on: the first other
// switch after them (the end of the tail when something else follows them),
// or the tail itself when its first switch is not SILENT. The tail is not
// changed, so the "-info" test can still read it as it was typed.
char* ParseSilentSwitches(char* tail);

// Behind SILENT, paths and values are what they say: "-info" counts only as a
// word of its own among the silent words. Any other tail shows the info text
// when "-info" (exact bytes) occurs anywhere in it, also inside a word. Asked
// after ParseSilentSwitches of the same tail.
bool HasInfoSwitch(const char* tail);

// Examines only the first "-" or "/" from p on. The switch word after it is
// upper-cased in place (bit 0x20 cleared up to the next blank); a word that
// begins with NOAUTO clears autoMode, one that begins with AUTO sets it and
// takes the rest of the tail, or the quoted part of it, as defaultFolder (cut
// at 260 characters).
void ParseSwitches(char* p);

// Unattended (AutoUnzip, AUTO, a TempFolder image): the dialog presses Unzip
// itself and closes after a good run.
extern bool autoMode;

// The file named by LOG=FILE; empty when none.
extern char silentLogPath[261];
