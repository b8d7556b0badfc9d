// The command tail and the switches the stub understands: "-info"; AUTO and
// NOAUTO (texts 9 and 7 of the string table), which turn auto mode on or off,
// AUTO optionally followed by the destination folder; and SILENT with its words.
#pragma once

// The command line without the program name: after the closing quote of a
// quoted name or the first blank of an unquoted one, leading blanks kept.
char* CommandTail(char* commandLine);

// True when "-info" (exact bytes) occurs anywhere in the tail.
bool HasInfoSwitch(const char* tail);

// Examines only the first "-" or "/" of the tail. The switch word after it is
// upper-cased in place (bit 0x20 cleared up to the next blank); a word that
// begins with NOAUTO clears autoMode, one that begins with AUTO sets it and
// takes the rest of the tail, or the quoted part of it, as defaultFolder (cut
// at 260 characters).
// A first word that is exactly SILENT (any case) sets silentMode and takes the
// words behind it, each after its own "-" or "/": OVERWRITE (any case) sets
// overwriteWithoutPrompt, PASSWORD=PW holds PW, LOG=FILE names the log
// (silentLogPath); a value runs to the next blank or is quoted. The first
// other word after them is read as the first word would be: AUTO or NOAUTO.
void ParseSwitches(char* tail);

// The file named by LOG=FILE; empty when none.
extern char silentLogPath[261];
