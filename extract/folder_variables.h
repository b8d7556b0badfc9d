// The image's folder with its environment variables (%NAME%) expanded.
#pragma once
#include <stdint.h>

// The longest variable name (between its two "%") that the folder may use; the
// builder refuses a folder naming a longer one.
const uint32_t kLongestVariableName = 63;

// Expands each %NAME% of text into out (size bytes, terminator included)
// through platform.GetEnv; false for a variable that is not set, a lone "%",
// an empty name or one over kLongestVariableName, or a result that does not fit.
bool ExpandVariables(const char* text, char* out, uint32_t size);

// When the image says its folder names variables, replaces defaultFolder with
// its expansion; one that fails ends the run with a box naming the folder.
void ExpandImageFolder();
