// The password prompt: asked before a run whenever the archive (or the last
// entry the previous run read) is encrypted. Its template is inflated from the
// packed resources at each showing; the confirmed password is held for the
// life of the process, so later runs reuse it.
#include <string.h>

#include "extract/password.h"
#include "extract/run_state.h"
#include "image/string_table.h"
#include "platform/platform.h"
#include "ui/stub_ui.h"

namespace {

const int kIdPassword = 402;

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        if (useDialogFont && dialogFont) SendMessageA(dialog, WM_SETFONT, (WPARAM)dialogFont, TRUE);
        CentreOnScreen(dialog);
        return TRUE;
    case WM_SETFONT:
        if (useDialogFont && dialogFont) {
            HWND edit = GetDlgItem(dialog, kIdPassword);
            if (edit) SendMessageA(edit, WM_SETFONT, (WPARAM)dialogFont, TRUE);
        }
        return FALSE;
    case WM_COMMAND:
        if (wParam == IDOK) {
            char typed[sizeof heldPassword]; // at most 254 characters are taken
            GetDlgItemTextA(dialog, kIdPassword, typed, sizeof typed);
            if (typed[0]) { // an empty field keeps the prompt open
                HoldPassword(typed);
                EndDialog(dialog, 1);
            }
            SecureZeroMemory(typed, sizeof typed);
        } else if (wParam == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    }
    return FALSE;
}

} // namespace

bool PromptPassword(HWND owner) {
    // Before any run has read an entry the image's flag says whether to ask;
    // after, the last entry read does.
    if (!(entryRead ? entryEncrypted : imageProtected)) return true;
    // The zero-filled block from the heap is aligned as the dialog manager
    // asks. A prompt the system cannot create lets the run go on with the
    // password held before; a missing one is reported by the run.
    uint8_t* work = UnpackPasswordTemplate();
    INT_PTR result =
        DialogBoxIndirectParamA(instance, (LPCDLGTEMPLATEA)work, owner, PasswordDialogProc, 0);
    platform.Free(work);
    return result != 0;
}
