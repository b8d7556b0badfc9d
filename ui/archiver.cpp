// The hand-over to the desktop archiver through its registry association: its
// open command with the self-extractor's own path, quoted, as the argument.
#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "ui/stub_ui.h"

bool RunArchiver() {
    char value[261];
    LONG size = sizeof value;
    // Shift held down, no association, or a value over 260 characters: not found.
    if (GetKeyState(VK_SHIFT) < 0 ||
        RegQueryValueA(HKEY_CLASSES_ROOT, "capsel\\shell\\open\\command", value, &size) !=
            ERROR_SUCCESS) {
        MessageBoxA(mainDialog, StringTableEntry(kMsgArchiverMissing), kMessageCaption, MB_OK);
        return false;
    }
    // The program part is the value up to and including its first space
    // outside double quotes (a quoted program path may hold spaces); a value
    // without one is the program path alone.
    char command[261 + 1 + 262];
    uint32_t keep = 0;
    bool quoted = false;
    while (value[keep] && (quoted || value[keep] != ' '))
        if (value[keep++] == '"') quoted = !quoted;
    CopyText(command, keep + 1, value);
    command[keep] = ' ';
    FormatText(command + keep + 1, sizeof command - keep - 1, "\"%s\"", imagePath);
    if ((sfxConfig.flags & (MultiDiskSet | DiskFilesNamedExe)) == MultiDiskSet) {
        // The set's Zip files carry the image's name with the extension zip.
        char* close = command + TextLength(command) - 1;
        if (close - (command + keep + 1) > 3) {
            close[-3] = 'z';
            close[-2] = 'i';
            close[-1] = 'p';
        }
    }
    return WinExec(command, SW_SHOWNORMAL) > 31;
}
