// The stub's process from start-up to teardown: process-wide state, the checks
// of the image under the start-up abort point, "-info", the version test, the
// intro box, the switches, and the modal main dialog.
//
// Exit codes: the run's code when a run ends the dialog (1 cancelled at the
// overwrite question, 2 failed or aborted); 2 for every failed start-up check;
// 1 when the intro box is declined; after a completed run of an image that
// names a program, what starting it gives (StartRunProgram); 0 otherwise. An
// image that runs it from a temporary folder removes that folder before it
// ends, whatever the code.
#include <string.h>

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "base/silent_mode.h"
#include "extract/messages.h"
#include "extract/password.h"
#include "extract/paths.h"
#include "extract/run.h"
#include "extract/run_program.h"
#include "extract/run_state.h"
#include "image/integrity.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "image/text_block.h"
#include "platform/platform.h"
#include "platform/ui_port.h"
#include "stub/initialise.h"
#include "stub/run_stub.h"
#include "stub/switches.h"
#include "stub/temp_folder.h"
#include "ui/stub_ui.h"

namespace {

const int kExitDeclined = 1;
const int kExitFailed = 2;
const unsigned kDialogTemplateCopy = 1024;

// The fresh folder of a TempFolder image once it is made; empty before.
char tempFolder[kPathBufferSize];

// Through the port, so that silent mode covers these boxes too.
void Box(const char* text, UINT type, TextSpan given = kNoSpan) {
    ui.ShowMessage(text, type, kAnsiText, given);
}

bool UsesDialogFont(UINT codePage) {
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 ||
           codePage == 950;
}

// GetProcAddress answers a generic function pointer; the cast through void*
// says that the caller knows the real type.
template <typename Fn> Fn Lookup(HMODULE module, const char* name) {
    return (Fn)(void*)GetProcAddress(module, name);
}

// A self-extractor usually runs from a folder full of downloads: no DLL may
// ever be found there. Where the system offers it, every later search is held
// to the system folder; Shell32 is loaded by its full path, its own
// dependencies searched from there.
void LoadShellSafely() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    SetDefaultDllDirectoriesFn restrict = Lookup<SetDefaultDllDirectoriesFn>(
        GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    if (restrict) restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);

    char path[MAX_PATH + 16];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    lstrcatA(path, "\\shell32.dll");
    shell.module = LoadLibraryExA(path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!shell.module) return;
    shell.browseForFolder = Lookup<BrowseForFolderFn>(shell.module, "SHBrowseForFolder");
    shell.getMalloc = Lookup<GetMallocFn>(shell.module, "SHGetMalloc");
    shell.pathFromIdList = Lookup<PathFromIdListFn>(shell.module, "SHGetPathFromIDList");
}

void Teardown() {
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
    if (outputFile) platform.Close(outputFile);
    outputFile = 0;
    ReleasePackedResources();
    if (shell.module) FreeLibrary(shell.module);
}

// The intro box: true to go on.
bool AskIntro() {
    const char* title =
        (sfxConfig.flags & CaptionInTextBlock) && caption[0] ? caption : kMessageCaption;
    UINT buttons = MB_OK;
    if (sfxConfig.flags & IntroAsksToContinue)
        buttons = sfxConfig.flags & IntroOkCancel ? MB_OKCANCEL : MB_YESNO;
    int answer = MessageBoxA(0, TextBlockText(kTextIntro), title, buttons | MB_TASKMODAL);
    return answer != IDNO && answer != IDCANCEL;
}

// The template is copied out of the string table into DWORD-aligned storage,
// as the dialog manager asks.
int RunMainDialog(HINSTANCE module) {
    alignas(4) static uint8_t copy[kDialogTemplateCopy];
    memcpy(copy, StringTableEntry(kMainDialogTemplate), kDialogTemplateCopy);
    INT_PTR ended =
        DialogBoxIndirectParamA(module, (LPCDLGTEMPLATEA)copy, 0, MainDialogProc, autoMode);
    return ended < 0 ? kExitFailed : (int)ended;
}

// Silent: the dialog's Unzip without the dialog, into the folder that it
// would propose. An archive that the image marks as encrypted needs the
// password from the command line before anything is written.
int RunSilently() {
    ResolveDefaultFolder();
    if (const char* refusal = FolderRefusal(defaultFolder)) {
        Box(refusal, MB_ICONERROR);
    } else if (imageProtected && !passwordHeld) {
        Box(StringTableEntry(kMsgNoPassword), MB_ICONERROR);
    } else {
        return RunExtraction();
    }
    return kExitFailed;
}

// The log of /LOG=FILE, made afresh; a log that cannot be made is no reason
// to stop: the run goes on without one.
void OpenSilentLog() {
    if (!silentLogPath[0]) return;
    HANDLE log = CreateFileA(silentLogPath, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, 0);
    if (log != INVALID_HANDLE_VALUE) silentLog = (FileHandle)log;
}

} // namespace

int RunStub(HINSTANCE module, char* tail) {
    // Silent means no window from the first box on, whatever fails: the image's
    // flag and the silent words come before anything that can show one.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (sfxConfig.flags & Silent) silentMode = true;
    char* switches = ParseSilentSwitches(tail);
    if (silentMode) UseSilentPort();
    LoadShellSafely();
    if (UsesDialogFont(GetACP())) {
        useDialogFont = true;
        dialogFont = CreateFontA(14, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0x12, 2, 2, "Helv");
    }
    // Silent mode has no window: no cursor to show, no meter. Under Wine the
    // first cursor loaded or window class registered brings up the display
    // driver and, when none runs, the desktop process; a silent run needs
    // neither.
    if (!silentMode) {
        waitCursor = LoadCursorA(0, (LPCSTR)IDC_WAIT);
        arrowCursor = LoadCursorA(0, (LPCSTR)IDC_ARROW);
        RegisterMeterClass(module);
    }

    char folder[512];
    if (GetModuleFileNameA(0, folder, sizeof folder)) {
        char* cut = strrchr(folder, '\\');
        if (cut) *cut = 0;
        SetCurrentDirectoryA(folder);
    }
    // A relative log path is taken from the image's folder.
    if (silentMode) OpenSilentLog();
    instance = module;
    DWORD version = GetVersion();
    GetModuleFileNameA(0, imagePath, sizeof imagePath);
    UseLongFileName(imagePath, sizeof imagePath);

    // Every failure from here to the dialog shows its box and ends the process
    // through this point, without teardown.
    AbortPoint point;
    PushAbortPoint(point);
    if (AbortSetJmp(point.resume)) {
        if (tempFolder[0]) RemoveTempFolder(tempFolder);
        return kExitFailed;
    }
    Initialise();
    if (!CheckEntryPoint()) {
        Box(StringTableEntry(kMsgDamagedImage), MB_ICONERROR);
        return kExitFailed;
    }
    // "-info" is looked for before AUTO or NOAUTO upper-cases its word.
    bool info = HasInfoSwitch(tail);
    if (sfxConfig.flags & AutoUnzip) autoMode = true;
    ParseSwitches(switches);
    if (info) {
        Box(TextBlockText(kTextInfo), MB_OK);
        return 0;
    }
    BYTE major = LOBYTE(LOWORD(version));
    if ((version & 0x80000000) && major < 4) {
        Box(StringTableEntry(kMsgNeedsWin32), MB_OK);
        return kExitFailed;
    }
    newShell = major >= 4;
    if (!sfxConfig.completeMark) {
        Box(StringTableEntry(kMsgIncompleteImage), MB_ICONERROR);
        return kExitFailed;
    }
    if (sfxConfig.flags & OverwriteWithoutPrompt) overwriteWithoutPrompt = true;
    if (TextBlockText(kTextIntro)[0] && !silentMode && !AskIntro()) return kExitDeclined;
    // Into a folder of its own, unattended: the run asks nothing but a password.
    if (sfxConfig.flags & TempFolder) {
        char reason[256];
        if (!MakeTempFolder(tempFolder, sizeof tempFolder, reason, sizeof reason)) {
            TextSpan given = FormatSlotMessage(kMsgNoTempFolder, tempFolder, reason);
            Box(messageBuffer, MB_ICONERROR, given);
            return kExitFailed;
        }
        CopyText(defaultFolder, sizeof defaultFolder, tempFolder);
        autoMode = true;
    }
    int result = silentMode ? RunSilently() : RunMainDialog(module);
    // A silent run that completed starts the program as the dialog does.
    if (silentMode && result == 0 && (sfxConfig.flags & RunAfterExtract))
        result = kDialogStartsProgram;
    if (result == kDialogStartsProgram) {
        mainDialog = 0;
        result = StartRunProgram();
    }
    Teardown();
    // Once every file the run wrote is closed: also after a failed run.
    if (tempFolder[0]) RemoveTempFolder(tempFolder);
    return result;
}
