// Bytes from the system's random source, for the encryption headers.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Fills `data`; throws ToolError when the system gives none.
void RandomBytes(uint8_t* data, size_t count);
