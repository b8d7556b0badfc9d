// The image's folder with its environment variables (%NAME%) expanded.
#pragma once
#include <stdint.h>

// Expands each %NAME% of text into out (size bytes, terminator included)
// through platform.GetEnv; false for a variable that is not set, a lone "%"
// or an empty name, or a result that does not fit.
bool ExpandVariables(const char* text, char* out, uint32_t size);

// When the image says its folder names variables, replaces defaultFolder with
// its expansion; one that fails ends the run with a box naming the folder.
void ExpandImageFolder();
