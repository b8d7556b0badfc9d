#include "stub/switches.h"

#include "base/format.h"
#include "base/process_state.h"
#include "base/silent_mode.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "image/string_table.h"

namespace {

// Whether the tail's first switch was SILENT, and a "-info" word among the
// words behind it.
bool silentGrammar;
bool infoWord;

bool StartsWith(const char* text, const char* word) {
    while (*word)
        if (*text++ != *word++) return false;
    return true;
}

// As StartsWith, a letter of text in either case: word is in capitals. The
// silent words are compared so, without upper-casing the tail, which the
// "-info" test reads later.
bool StartsWithAnyCase(const char* text, const char* word) {
    for (; *word; text++, word++)
        if (*text != *word && (*text & ~0x20) != *word) return false;
    return true;
}

bool EndsWord(const char* text) {
    return *text == ' ' || !*text;
}

bool IsWord(const char* text, const char* word) {
    return StartsWith(text, word) && EndsWord(text + TextLength(word));
}

bool IsWordAnyCase(const char* text, const char* word) {
    return StartsWithAnyCase(text, word) && EndsWord(text + TextLength(word));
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
// PASSWORD=PW, LOG=FILE and "-info", in any order. Answers the first word
// that is none of them, its "-" or "/" included, or the end.
char* ParseSilentWords(char* p) {
    for (;;) {
        while (*p == ' ')
            p++;
        if (*p != '-' && *p != '/') return p;
        char* word = p + 1;
        if (IsWord(p, "-info")) {
            infoWord = true;
            p = word + 4;
        } else if (IsWordAnyCase(word, "OVERWRITE")) {
            overwriteWithoutPrompt = true;
            p = word + 9;
        } else if (StartsWithAnyCase(word, "PASSWORD=")) {
            char typed[sizeof heldPassword];
            p = TakeValue(word + 9, typed, sizeof typed);
            if (typed[0]) HoldPassword(typed);
        } else if (StartsWithAnyCase(word, "LOG=")) {
            p = TakeValue(word + 4, silentLogPath, sizeof silentLogPath);
        } else {
            return p;
        }
    }
}

// The first "-" or "/" from p on, or the end.
char* FirstSwitch(char* p) {
    while (*p && *p != '-' && *p != '/')
        p++;
    return p;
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
bool autoMode;

char* CommandTail(char* commandLine) {
    char end = commandLine[0] == '"' ? '"' : ' ';
    char* p = commandLine;
    if (*p) p++;
    while (*p && *p != end)
        p++;
    if (*p) p++; // the closing quote or the blank
    return p;
}

char* ParseSilentSwitches(char* tail) {
    silentGrammar = infoWord = false;
    char* p = FirstSwitch(tail);
    if (!*p || !IsWordAnyCase(p + 1, "SILENT")) return tail;
    silentMode = silentGrammar = true;
    p = ParseSilentWords(p + 7);
    // Only a switch may follow the silent words: after anything else nothing
    // more is read.
    return *p == '-' || *p == '/' ? p : p + TextLength(p);
}

bool HasInfoSwitch(const char* tail) {
    if (silentGrammar) return infoWord;
    for (const char* p = tail; *p; p++)
        if (StartsWith(p, "-info")) return true;
    return false;
}

void ParseSwitches(char* p) {
    const char* autoWord = StringTableEntry(kMsgAutoKeyword);
    const char* noAutoWord = StringTableEntry(kMsgNoAutoKeyword);
    char* word = UpperSwitchWord(FirstSwitch(p));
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
