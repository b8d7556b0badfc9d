// The main dialog: names the self-extractor, takes the folder and the
// overwrite choice, runs the extraction inside its Unzip command, and hosts
// the status line and the meter while the run goes on.
#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/paths.h"
#include "extract/run.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "ui/dialog_ids.h"
#include "ui/stub_ui.h"

namespace {

const char kUnsupportedFolder[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

const unsigned kLongestIntroName = 24;
// Texts that hold the image's file name: the help text, the longest, with a
// 260-character name.
const unsigned kNameTextSize = 700;

UINT_PTR meterTimer;
// Auto mode, the dialog's creation parameter (stub/switches.h).
bool autoUnzip;

void Box(HWND dialog, const char* text, UINT type) {
    MessageBoxA(dialog, text, kMessageCaption, type);
}

void SetStatus(HWND dialog, const char* text) {
    SetDlgItemTextA(dialog, kIdStatus, text);
}

void Repaint(HWND dialog) {
    InvalidateRect(dialog, 0, FALSE);
    UpdateWindow(dialog);
}

// The image's file name as the dialog's texts show it.
char* ImageName() {
    return FileNamePart(imagePath);
}

void ShowMeter(HWND dialog, bool show) {
    ShowWindow(GetDlgItem(dialog, kIdStatus), show ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, kIdMeter), show ? SW_SHOW : SW_HIDE);
    meterVisible = show;
}

BOOL OnInitDialog(HWND dialog) {
    if (useDialogFont && dialogFont) SendMessageA(dialog, WM_SETFONT, (WPARAM)dialogFont, TRUE);

    CentreOnScreen(dialog);

    if (!shell.browseForFolder || !shell.getMalloc || !shell.pathFromIdList || !newShell)
        DestroyWindow(GetDlgItem(dialog, kIdBrowse));
    CheckDlgButton(dialog, kIdOverwrite, overwriteWithoutPrompt ? BST_CHECKED : BST_UNCHECKED);
    HWND meter = GetDlgItem(dialog, kIdMeter);
    if (meter) ShowWindow(meter, SW_HIDE);
    extracting = false;

    char text[kNameTextSize];
    const char* name = ImageName();
    if (TextLength(name) > kLongestIntroName) name = StringTableEntry(kMsgThisFile);
    FormatText(text, sizeof text, StringTableEntry(kMsgIntroduction), name);
    SetDlgItemTextA(dialog, kIdIntro, text);

    FormatText(text, sizeof text, "%s - %s", kMessageCaption, ImageName());
    if (sfxConfig.flags & CaptionAsWindowTitle)
        CopyText(text, sizeof text, caption[0] ? caption : StringTableEntry(kMsgSetup));
    SetWindowTextA(dialog, text);

    SendDlgItemMessageA(dialog, kIdFolder, EM_LIMITTEXT, 260, 0);
    ResolveDefaultFolder();
    SetDlgItemTextA(dialog, kIdFolder, defaultFolder);

    mainDialog = dialog;
    ShowWindow(GetDlgItem(dialog, kIdHidden), SW_HIDE);
    if (sfxConfig.flags & NoArchiverButton) {
        // Hidden and disabled: neither Tab nor its mnemonic reaches it.
        HWND archiver = GetDlgItem(dialog, kIdRunArchiver);
        ShowWindow(archiver, SW_HIDE);
        EnableWindow(archiver, FALSE);
    }
    SetStatus(dialog, "");
    if (autoUnzip) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
    return TRUE;
}

void OnSetFont(HWND dialog) {
    if (!useDialogFont || !dialogFont) return;
    const int targets[] = {kIdIntro, kIdStatus};
    for (int id : targets) {
        HWND control = GetDlgItem(dialog, id);
        if (control) SendMessageA(control, WM_SETFONT, (WPARAM)dialogFont, TRUE);
    }
}

void OnUnzip(HWND dialog) {
    HWND unzip = GetDlgItem(dialog, IDOK);
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    SendMessageA(unzip, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EnableWindow(unzip, FALSE);

    overwriteWithoutPrompt = IsDlgButtonChecked(dialog, kIdOverwrite) == BST_CHECKED;
    GetDlgItemTextA(dialog, kIdFolder, defaultFolder, sizeof defaultFolder);
    if (const char* refusal = FolderRefusal(defaultFolder)) {
        Box(dialog, refusal, MB_ICONERROR);
    } else {
        SetStatus(dialog, "");
        if (!PromptPassword(dialog)) {
            EnableWindow(unzip, TRUE);
            return;
        }
        HWND meter = GetDlgItem(dialog, kIdMeter);
        if (meter) {
            meterVisible = false;
            SendMessageA(meter, MTM_SETPOS, 0, 0);
            SendMessageA(meter, MTM_SETRANGE, 100, 0);
            meterTimer = 0;
            // A Zip64 archive is never small enough to wait for.
            if ((int)sfxConfig.endRecordOffset < kMeterDelayLimit &&
                !(sfxConfig.flags & (MultiDiskSet | Zip64Records)))
                meterTimer = SetTimer(dialog, kMeterTimer, kMeterTimerPeriod, 0);
            if (!meterTimer) ShowMeter(dialog, true);
        }
        abortRequested = false;
        int result = RunExtraction();
        if (meterTimer) KillTimer(dialog, kMeterTimer);
        meterTimer = 0;

        SendMessageA(meter, MTM_SETPOS, 100, 0);
        Repaint(dialog);
        // The status line comes back where the meter was, so that the count
        // or "Unzip Aborted" can be read.
        if (meter && meterVisible) ShowMeter(dialog, false);
        Repaint(dialog);
        SetStatus(dialog, "");
        if (result != 0) {
            SetStatus(dialog, StringTableEntry(kMsgUnzipAborted));
            EndDialog(dialog, result);
        } else {
            char text[64];
            FormatText(text, sizeof text, StringTableEntry(kMsgFilesUnzipped), filesUnzipped);
            SetStatus(dialog, text);
            if (sfxConfig.flags & RunAfterExtract) {
                if (!autoUnzip) Box(dialog, text, MB_OK);
                EndDialog(dialog, kDialogStartsProgram);
            } else if (autoUnzip)
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            else
                Box(dialog, text, MB_OK);
        }
    }
    EnableWindow(unzip, TRUE);
}

void OnTimer(HWND dialog, WPARAM id) {
    // A box or prompt owned by the dialog is up: decide at a later tick.
    if (id != kMeterTimer || GetLastActivePopup(dialog) != dialog) return;
    KillTimer(dialog, kMeterTimer);
    meterTimer = 0;
    HWND meter = GetDlgItem(dialog, kIdMeter);
    if (meter && extracting && bytesWritten < sfxConfig.totalUncompressed / 3) {
        ShowMeter(dialog, true);
        InvalidateRect(meter, 0, FALSE);
    }
}

void OnBrowse(HWND dialog) {
    IMalloc* allocator;
    if (shell.getMalloc(&allocator) != S_OK) return;
    char displayName[MAX_PATH];
    BROWSEINFOA browse = {};
    browse.hwndOwner = dialog;
    browse.pszDisplayName = displayName;
    browse.lpszTitle = StringTableEntry(kMsgFolderLabel);
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    LPITEMIDLIST item = shell.browseForFolder(&browse);
    if (item) {
        if (shell.pathFromIdList(item, defaultFolder))
            SetDlgItemTextA(dialog, kIdFolder, defaultFolder);
        allocator->Free(item);
    }
    allocator->Release();
}

void OnHelp(HWND dialog) {
    char text[kNameTextSize];
    FormatText(text, sizeof text, StringTableEntry(kMsgHelp), ImageName());
    Box(dialog, text, MB_OK);
}

void OnCommand(HWND dialog, WPARAM command) {
    // During a run, clicks and keys never reach the controls, but Alt+F4, the
    // system menu or another program's WM_CLOSE still come as Close: ending
    // the dialog then would hide it while the run goes on unseen. Close asks
    // whether to abort instead; nothing else can arrive.
    if (extracting) {
        if (command == IDCANCEL && AskAbortQuestion()) abortRequested = true;
        return;
    }
    switch (command) {
    case IDOK:
        OnUnzip(dialog);
        break;
    case kIdBrowse:
        OnBrowse(dialog);
        break;
    case kIdHelp:
        OnHelp(dialog);
        break;
    case kIdAbout:
        Box(dialog, StringTableEntry(kMsgAbout), MB_OK);
        break;
    case kIdRunArchiver:
        if (RunArchiver()) EndDialog(dialog, 0);
        break;
    case IDCANCEL:
        EndDialog(dialog, 0);
        break;
    }
}

} // namespace

void ResolveDefaultFolder() {
    if (!defaultFolder[0])
        FindDefaultFolder(defaultFolder);
    else if (defaultFolder[0] == '.' && !defaultFolder[1])
        GetCurrentDirectoryA(sizeof defaultFolder, defaultFolder);
}

const char* FolderRefusal(const char* folder) {
    if (!folder[0]) return StringTableEntry(kMsgNoFolder);
    if (HasUnsupportedChars(folder)) return kUnsupportedFolder;
    return 0;
}

void CentreOnScreen(HWND dialog) {
    RECT r;
    GetWindowRect(dialog, &r);
    SetWindowPos(dialog, 0, (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        autoUnzip = lParam != 0;
        return OnInitDialog(dialog);
    case WM_SETFONT:
        OnSetFont(dialog);
        return FALSE;
    case WM_COMMAND:
        OnCommand(dialog, wParam);
        return TRUE;
    case WM_TIMER:
        OnTimer(dialog, wParam);
        return TRUE;
    }
    return FALSE;
}
