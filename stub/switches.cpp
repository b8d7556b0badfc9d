#include "stub/switches.h"

#include "base/format.h"
#include "base/process_state.h"
#include "base/silent_mode.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "image/string_table.h"

namespace {

bool StartsWith(const char* text, const char* word) {
    while (*word)
        if (*text++ != *word++) return false;
    return true;
}

// Clears bit 0x20 up to the next blank or the first "=":
// a value after it keeps its case.
void UpperWord(char* word) {
    for (char* c = word; *c && *c != ' ' && *c != '='; c++)
        *c &= ~0x20;
}

bool IsWord(const char* text, const char* word) {
    return StartsWith(text, word) && (text[TextLength(word)] == ' ' || !text[TextLength(word)]);
}

// Copies a value that runs to the next blank, or the quoted part of it, into
// `out`; answers the place after it.
char* TakeValue(char* value, char* out, uint32_t size) {
    char end = ' ';
    if (*value == '"') end = *value++;
    char* p = value;
    while (*p && *p != end)
        p++;
    char cut = *p;
    *p = 0;
    CopyText(out, size, value);
    *p = cut;
    return *p ? p + 1 : p;
}

// The words after SILENT, each behind its own "-" or "/": OVERWRITE,
// PASSWORD=PW and LOG=FILE, in any order. Answers the first word that is none
// of them, its "-" or "/" included, or the end.
char* ParseSilentWords(char* p) {
    for (;;) {
        while (*p == ' ')
            p++;
        if (*p != '-' && *p != '/') return p;
        char* word = p + 1;
        UpperWord(word);
        if (IsWord(word, "OVERWRITE")) {
            overwriteWithoutPrompt = true;
            p = word + 9;
        } else if (StartsWith(word, "PASSWORD=")) {
            char typed[sizeof heldPassword];
            p = TakeValue(word + 9, typed, sizeof typed);
            if (typed[0]) HoldPassword(typed);
        } else if (StartsWith(word, "LOG=")) {
            p = TakeValue(word + 4, silentLogPath, sizeof silentLogPath);
        } else {
            return p;
        }
    }
}

// The switch word after the "-" or "/" at p, upper-cased in place up to the
// next blank; 0 at the end or for a word shorter than 4 characters.
char* UpperSwitchWord(char* p) {
    if (!*p) return 0;
    char* word = p + 1;
    if (TextLength(word) < 4) return 0;
    for (char* c = word; *c && *c != ' '; c++)
        *c &= ~0x20;
    return word;
}

} // namespace

char silentLogPath[261];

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
    char* word = UpperSwitchWord(p);
    if (word && IsWord(word, "SILENT")) {
        // The words after SILENT set it up; AUTO or NOAUTO may follow them.
        silentMode = true;
        word = UpperSwitchWord(ParseSilentWords(word + 6));
    }
    if (!word) return;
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
