// Bounded text formatting for messages: %s, %d, %u and %lx/%x with an optional
// zero-padded width (as in "%08lx"), and %%. Output is cut to fit `size`
// (terminator included), so no message can run past its buffer.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#include "platform/ui_port.h"

void FormatText(char* out, uint32_t size, const char* format, ...);
void FormatTextV(char* out, uint32_t size, const char* format, va_list args);
// The part of `text`, formatted from `format`, that its directives wrote: from
// where the first directive's output starts to where the last one's ends
// (what follows the last directive in `format` ends `text`, unless the text
// was cut). Empty when `format` has no directive.
TextSpan GivenSpan(const char* format, const char* text);

// Copies a NUL-terminated string into out, cut to fit size (terminator included).
void CopyText(char* out, uint32_t size, const char* text);
uint32_t TextLength(const char* text);
