// The interface texts and the two dialog templates, in the form we edit them.
//
// This file is not compiled into the engine. At build time tools/pack-resources
// turns it into the packed form the stub carries: the texts back to back with
// their NULs, the main dialog template right behind them, a table of offsets,
// and two raw Deflate streams (the text area with the main template, and the
// password template). The unit tests read it too, to check what comes out of
// the packed form.
//
// Texts are in the OEM code page, which for these texts is plain ASCII; line
// breaks are single line feeds. A slot the system never shows stays empty.
#pragma once
#include <stdint.h>

const unsigned kInterfaceTextCount = 52;

const char* const kInterfaceTexts[kInterfaceTextCount] = {
    /* 0 */ "This is an incomplete self-extractor;\nplease re-create the file and try again.",
    /* 1 */ "Please insert disk %d in drive %s.",
    /* 2 */ "Please insert last disk of set in drive %s.",
    /* 3 */
    "Unsafe file name in ZIP: %s\nNames with \"..\", a drive, \":\", a NUL byte or a device "
    "name such as CON could write outside the folder or to a device - unzip operation "
    "cancelled.",
    /* 4 */
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk "
    "number %d.",
    /* 5 */ "No password specified",
    /* 6 */ "Incorrect password specified",
    /* 7 */ "NOAUTO",
    /* 8 */ "Setup",
    /* 9 */ "AUTO",
    /* 10 */ "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT",
    /* 11 */ "Abort unzip operation?",
    /* 12 */
    "Path too long for ZIP entry: %s\nChoose a shorter folder - unzip operation cancelled.",
    /* 13 */ "Unzip Aborted",
    /* 14 */
    "File name in ZIP is not valid UTF-8: %s\nThe name is marked as UTF-8 text, but its bytes "
    "are not - unzip operation cancelled.",
    /* 15 */ "",
    /* 16 */ "File %s already exists.  Overwrite file?",
    /* 17 */ "No folder specified.",
    /* 18 */ "",
    /* 19 */ "",
    /* 20 */ "",
    /* 21 */ "%d file(s) unzipped successfully",
    /* 22 */ "To unzip all files in %s to the specified folder press the Unzip button.",
    /* 23 */ "",
    /* 24 */ "",
    /* 25 */
    "%s: this part of the self-extractor is missing or is not the right file.\nPut it "
    "beside the self-extractor, unchanged, then press Retry.",
    /* 26 */
    "This run did not unzip it: a file that was already in the folder is never "
    "started.",
    /* 27 */
    "Capsel not found on your system.\n\nCapsel is a desktop archiver that opens, "
    "creates and extracts Zip files. Ask the person or the vendor who gave you this "
    "file where to obtain it.",
    /* 28 */ "Can't create output file: %s",
    /* 29 */ "Unsupported compression method",
    /* 30 */
    "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file "
    "transfer error.",
    /* 31 */ "Invalid ZIP header.  Possible cause: file transfer error.",
    /* 32 */ "Could not create \"%s\" - unzip operation cancelled.",
    /* 33 */
    "Cannot use the folder %s: an environment variable in it is not set, or the folder "
    "would be too long - unzip operation cancelled.",
    /* 34 */ "Unzipping %s",
    /* 35 */ "Error writing to %s.  Possible cause: disk full.",
    /* 36 */ "Error reading %s.  Possible cause: bad disk or file transfer error.",
    /* 37 */ "I/O error on file.  Possible cause: file transfer error.",
    /* 38 */
    "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
    "folder specified in the \"Unzip To Folder\" field. This folder will be created if "
    "it does not exist.\n\nYou can also unzip this file with a standard zip utility "
    "like Capsel or PKUNZIP.",
    /* 39 */
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.",
    /* 40 */ "The file is encrypted: the password may be wrong.",
    /* 41 */
    "Folder is a link: %s\nFiles are never unzipped through a symbolic link or junction - "
    "unzip operation cancelled.",
    /* 42 */
    "File name in ZIP disagrees with its Unicode name: %s\nThe Unicode name is empty, or one "
    "of the two names is a folder and the other a file - unzip operation cancelled.",
    /* 43 */
    "This self-extracting Zip file was created by\nCapsel Self-Extractor 1.0\n\nA small "
    "self-extractor for Zip archives,\nmade by the capsel-sfx team.",
    /* 44 */ "Cannot start %s\n%s",
    /* 45 */ "Drive %s is not a valid drive, unzip operation cancelled.",
    /* 46 */
    "Unsafe program name: %s\nThe program to run must lie inside the folder - not started.",
    /* 47 */ "Cannot create a temporary folder in %s\n%s",
    /* 48 */ "Unzip to Folder:",
    /* 49 */ "TEMP",
    /* 50 */
    "Zip contains filenames longer than are allowed by\nWindows. Capsel Self-Extractor "
    "cannot process this\nZip file.",
    /* 51 */ "this self-extractor file",
};

// One control of a dialog template, in template (and tab) order. Positions and
// sizes are dialog units; a control has extended style 0 and no creation data.
struct DialogControl {
    uint16_t id;
    const char* className; // a predefined class ("button", "edit", "static") or a registered one
    uint32_t style;
    int16_t x, y, cx, cy;
    const char* text;
};

// The dialog itself: extended style 0, no menu, the default dialog class, and
// the font that DS_SETFONT in the style announces.
struct DialogSource {
    uint32_t style;
    int16_t x, y, cx, cy;
    const char* title;
    uint16_t pointSize;
    const char* fontName;
    const DialogControl* controls;
    uint16_t controlCount;
};

// WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK
const uint32_t kDialogStyle = 0x90C800C4;

// clang-format off
const DialogControl kMainDialogControls[] = {
    // id  class     style        x    y    cx   cy   text
    {101, "static", 0x50020080,   6,   6, 162,  24, ""}, // introduction
    {105, "static", 0x50020000,   6,  32,  74,   8, "Unzip to &folder: "},
    {106, "edit",   0x50810080,   6,  40, 108,  12, ""}, // destination folder
    {115, "button", 0x50010000, 118,  39,  50,  14, "&Browse..."},
    {102, "button", 0x50010003,   6,  56, 161,  10, "&Overwrite files without prompting"},
    {111, "button", 0x50010003,   6,  70, 166,  10, ""}, // kept hidden
    {1,   "button", 0x50010001, 174,   6,  50,  14, "&Unzip"},
    {113, "button", 0x50010000, 174,  24,  50,  14, "Run &Capsel"},
    {2,   "button", 0x50010000, 174,  42,  50,  14, "&Close"},
    {112, "button", 0x50010000, 174,  60,  50,  14, "&About"},
    {104, "button", 0x50010000, 174,  78,  50,  14, "&Help"},
    {103, "static", 0x50020080,  17,  82, 153,   8, ""},
    {109, "static", 0x50020081,   0, 101, 230,   8, ""}, // status line
    {201, "meter",  0x50800000,   6,  98, 218,  12, ""}, // progress meter
};

const DialogSource kMainDialog = {
    kDialogStyle, 94, 23, 230, 114, "", // the title is set at run time
    8, "MS Sans Serif",
    kMainDialogControls, sizeof kMainDialogControls / sizeof kMainDialogControls[0],
};

const DialogControl kPasswordDialogControls[] = {
    // id  class     style        x    y    cx   cy   text
    {401, "static", 0x50020000,   6,   6, 174,  24,
     "This self-extracting Zip file is password protected.\n\nPlease type the &password:"},
    {402, "edit",   0x508100A0,   6,  38, 174,  12, ""},
    {1,   "button", 0x50010001,  35,  56,  50,  14, "OK"},
    {2,   "button", 0x50010000, 101,  56,  50,  14, "Cancel"},
};

const DialogSource kPasswordDialog = {
    kDialogStyle, 71, 71, 186, 76, "Capsel Self-Extractor - Password",
    8, "MS Sans Serif",
    kPasswordDialogControls, sizeof kPasswordDialogControls / sizeof kPasswordDialogControls[0],
};
// clang-format on
