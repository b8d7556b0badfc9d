/*
 * Decides whether an archive entry is the program named by runCommand, and starts that program
 * once a run is over. SplitRunCommand separates the program from its arguments and is used by both
 * halves. During a run, ReadLocalEntry calls NamesRunProgram on each named entry and sets
 * runProgramWritten after the entry has been written. RunExtraction clears that flag at the start
 * of every run, and StartRunProgram refuses to start anything while it is clear.
 */
#include "extract/run_program.h"

#include "base/format.h"
#include "base/process_state.h"
#include "extract/entry_name.h"
#include "extract/messages.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

namespace {

const int kExitFailed = 2;

// Upper-cases ASCII letters and turns '/' into '\\', so "bin/a.exe" matches "BIN\\A.EXE". Other
// bytes, including letters outside ASCII, must match exactly.
char FoldedAscii(char c) {
    if (c >= 'a' && c <= 'z') return (char)(c - 'a' + 'A');
    return c == '/' ? '\\' : c;
}

// Shows the message from `slot`, filled with the name and reason, in an error box. Returns exit
// code 2 so that callers can return it directly.
int FailWith(int slot, const char* name, const char* reason) {
    TextSpan given = FormatSlotMessage(slot, name, reason);
    ui.ShowMessage(messageBuffer, kBoxOk | kBoxIconError, kAnsiText, given);
    return kExitFailed;
}

} // namespace

bool runProgramWritten;

bool NamesRunProgram(uint32_t length) {
    char program[sizeof runCommand], name[kPathBufferSize];
    SplitRunCommand(runCommand, program, sizeof program);
    const char* want = program;
    if (entryCoding == kUtf8Text) {
        if (!platform.AnsiToUtf8(program, name, sizeof name)) return false;
        want = name;
    }
    // The join drops one leading separator of an entry name.
    const char* have = entryPath;
    // Only one leading separator is dropped, matching what the join drops.
    if (length && IsSeparator(*have)) have++, length--;
    for (uint32_t i = 0; i < length; i++)
        if (FoldedAscii(have[i]) != FoldedAscii(want[i])) return false;
    // The program must end exactly where the name ends, so a program "SETUP.EXE" does not match an
    // entry "setup.ex".
    return want[length] == 0;
}

// The copy is cut at size - 1 bytes, but the scan still runs to the delimiter, so the arguments
// start after the whole program. An unclosed quote takes the rest of the command as the program
// and leaves no arguments.
const char* SplitRunCommand(const char* command, char* program, uint32_t size) {
    const char* at = command;
    char end = ' ';
    if (*at == '"') end = *at++;
    uint32_t n = 0;
    for (; *at && *at != end; at++)
        if (n + 1 < size) program[n++] = *at == '/' ? '\\' : *at;
    program[n] = 0;
    if (*at) at++;
    // Example: "\"my app.exe\" /s" gives program "my app.exe" and arguments "/s".
    if (end == '"' && *at == ' ') at++; // the space after a quoted program
    return at;
}

bool IsSafeProgramName(const char* program) {
    return CheckNameSafety(program, TextLength(program)) == kNameSafe;
}

int StartRunProgram() {
    char program[sizeof runCommand];
    const char* args = SplitRunCommand(runCommand, program, sizeof program);
    if (!IsSafeProgramName(program)) return FailWith(kMsgUnsafeProgram, program, "");

    char folder[kPathBufferSize];
    // Leaves one byte spare for the separator that AddTrailingSlash may append.
    CopyText(folder, sizeof folder - 1, defaultFolder);
    AddTrailingSlash(folder);
    char path[2 * kPathBufferSize];
    FormatText(path, sizeof path, "%s%s", folder, program);
    // The name check comes first, so an unsafe name is reported even when the run did not write
    // the program.
    if (!runProgramWritten)
        return FailWith(kMsgCannotStart, path, StringTableEntry(kMsgProgramNotUnzipped));
    char reason[256];
    uint32_t exitCode = 0;
    bool wait = (sfxConfig.flags & (RunWaits | TempFolder)) != 0;
    // A true answer means the start failed, and reason names why.
    if (platform.StartProgram(path, args, defaultFolder, wait, &exitCode, reason, sizeof reason))
        return FailWith(kMsgCannotStart, path, reason);
    return wait ? (int)exitCode : 0;
}
