// The stub's process entry. Start-up, the dialog and the run come later; for
// now the entry only keeps the configuration record linked and exits with 0.
#include <windows.h>

#include "image/sfx_config.h"

extern "C" void __stdcall ProgramEntry() {
    // Reading the record keeps it (and its marker) in the image.
    volatile uint16_t complete = sfxConfig.completeMark;
    (void)complete;
    ExitProcess(0);
}
