// The stub's Windows user interface: process-wide handles that start-up sets
// up and the dialog, the meter and the message boxes use.
#pragma once
#include <windows.h>

#include <shlobj.h>

extern HINSTANCE instance;
extern HWND mainDialog; // 0 until the main dialog exists
extern bool meterVisible;
extern bool useDialogFont;
extern HFONT dialogFont;
extern HCURSOR waitCursor;
extern HCURSOR arrowCursor;
extern bool newShell;

// The folder browser's functions, looked up in the system's Shell32; each may be missing.
typedef LPITEMIDLIST(WINAPI* BrowseForFolderFn)(LPBROWSEINFOA);
typedef HRESULT(WINAPI* GetMallocFn)(IMalloc**);
typedef BOOL(WINAPI* PathFromIdListFn)(LPCITEMIDLIST, LPSTR);
struct ShellFunctions {
    HMODULE module;
    BrowseForFolderFn browseForFolder;
    GetMallocFn getMalloc;
    PathFromIdListFn pathFromIdList;
};
extern ShellFunctions shell;

// "Abort unzip operation?" over the main dialog: true for Yes.
bool AskAbortQuestion();
// Set when the user confirmed the question for a close request that reached
// the dialog during a run; the run's next poll reports the abort.
extern bool abortRequested;

// The meter window class "Meter", with arrowCursor (loaded before it).
void RegisterMeterClass(HINSTANCE module);
// "Unzipping %s" with the file-name part of the entry named `path`, as the
// status line and the meter show it; `text` holds at least kEntryStatusSize bytes.
const unsigned kEntryStatusSize = 300;
// Wide characters for the longest box text (messageBuffer) or status line.
const int kWideTextSize = 512;
void FormatEntryStatus(char* text, const char* path);

// Silent mode (silentMode): installs the port that answers every box without
// a window (AnswerSilently).
void UseSilentPort();

// Moves a dialog to the middle of the screen without resizing or activating it.
void CentreOnScreen(HWND dialog);

// Asks for the password when the archive needs one; false when the run must
// not start (the prompt was cancelled).
bool PromptPassword(HWND owner);

// The folder that the image names, made whole: none gives the default
// folder (FindDefaultFolder), "." the current folder.
void ResolveDefaultFolder();
// The text of the box that refuses `folder` as the destination (none given,
// or characters the stub cannot take); 0 when it will do.
const char* FolderRefusal(const char* folder);

// What the main dialog ends with after a completed run when the image names a
// program to start (RunAfterExtract): the stub starts it once the dialog is gone.
const int kDialogStartsProgram = 256;
// Its creation parameter is nonzero in auto mode: the dialog then presses
// Unzip itself and closes after a good run.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Hands the image to the desktop archiver; true when it was started.
bool RunArchiver();
