/*
 * Expands %NAME% references into a bounded buffer through the platform's environment lookup, and
 * applies this to defaultFolder when the image's record sets FolderHasVariables. The expansion
 * goes to a separate buffer and is copied back only when it succeeds, so a failure leaves
 * defaultFolder as given, for the box that names it.
 */
#include "extract/folder_variables.h"

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/messages.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "platform/platform.h"

bool ExpandVariables(const char* text, char* out, uint32_t size) {
    if (!size) return false;
    uint32_t used = 0;
    while (*text) {
        if (*text != '%') {
            // Keeps one byte for the terminator: with size 4, three plain characters fit.
            if (used + 1 >= size) return false;
            out[used++] = *text++;
            continue;
        }
        const char* end = ++text;
        while (*end && *end != '%')
            end++;
        uint32_t length = (uint32_t)(end - text);
        // A "%" with no closing one, or "%%", fails the whole expansion.
        if (!*end || !length || length > kLongestVariableName) return false;
        char name[kLongestVariableName + 1];
        CopyText(name, length + 1, text);
        // GetEnv answers 0 for a variable that is not set and, when it does
        // not fit, the size it needs, which is larger than the room given.
        uint32_t room = size - used;
        uint32_t got = platform.GetEnv(name, out + used, room);
        // A value that fills the room exactly is refused too, so out[used] always stays free for
        // the terminator.
        if (!got || got >= room) return false;
        used += got;
        text = end + 1;
    }
    out[used] = 0;
    return true;
}

void ExpandImageFolder() {
    if (!(sfxConfig.flags & FolderHasVariables)) return;
    char expanded[sizeof defaultFolder];
    if (!ExpandVariables(defaultFolder, expanded, sizeof expanded)) {
        TextSpan given = FormatSlotMessage(kMsgFolderVariable, defaultFolder);
        FatalErrorInCoding(messageBuffer, kAnsiText, given);
    }
    CopyText(defaultFolder, sizeof defaultFolder, expanded);
}
