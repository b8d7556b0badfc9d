#include "stub/switches.h"

#include "base/format.h"
#include "base/process_state.h"
#include "image/string_table.h"

namespace {

bool StartsWith(const char* text, const char* word) {
    while (*word)
        if (*text++ != *word++) return false;
    return true;
}

} // namespace

char* CommandTail(char* commandLine) {
    char end = commandLine[0] == '"' ? '"' : ' ';
    char* p = commandLine;
    if (*p) p++;
    while (*p && *p != end)
        p++;
    if (*p) p++; // the closing quote or the blank
    return p;
}

bool HasInfoSwitch(const char* tail) {
    for (const char* p = tail; *p; p++)
        if (StartsWith(p, "-info")) return true;
    return false;
}

void ParseSwitches(char* tail) {
    const char* autoWord = StringTableEntry(kMsgAutoKeyword);
    const char* noAutoWord = StringTableEntry(kMsgNoAutoKeyword);
    char* p = tail;
    while (*p && *p != '-' && *p != '/')
        p++;
    if (!*p) return;
    char* word = p + 1;
    if (TextLength(word) < 4) return;
    for (char* c = word; *c && *c != ' '; c++)
        *c &= ~0x20;
    if (StartsWith(word, noAutoWord)) {
        autoMode = false;
        return;
    }
    if (!StartsWith(word, autoWord)) return;
    autoMode = true;
    char* folder = word + TextLength(autoWord);
    while (*folder == ' ')
        folder++;
    if (!*folder) return;
    bool quoted = *folder == '"';
    if (quoted) folder++;
    CopyText(defaultFolder, sizeof defaultFolder, folder);
    if (quoted)
        for (char* c = defaultFolder; *c; c++)
            if (*c == '"') {
                *c = 0;
                break;
            }
}
