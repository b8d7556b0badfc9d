// Encodes a dialog as the system's in-memory dialog template: the DLGTEMPLATE
// form with DS_SETFONT, UTF-16 strings, items on DWORD boundaries.
#pragma once
#include <stdint.h>

#include <vector>

#include "image/interface_resources.h"

// The template of `dialog`, ending in 8 zero bytes behind its last control.
// Throws std::runtime_error for what the form cannot hold (a string that is
// not ASCII, a dialog without DS_SETFONT).
std::vector<uint8_t> EncodeDialogTemplate(const DialogSource& dialog);
