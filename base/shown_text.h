// Control characters in text that a person reads: the one rule by which the
// tool's terminal output and the stub's silent log escape them, so that no
// entry name or text can move a cursor, clear a screen, retitle a window or
// start a line that looks like one of the program's own.
#pragma once
#include <stdint.h>

// The bytes of the UTF-8 sequence that starts at text (length bytes left),
// 1 to 4; 0 when no valid sequence starts there: a stray continuation byte, an
// overlong form, a surrogate, a code point beyond U+10FFFF or a cut sequence.
uint32_t Utf8SequenceLength(const uint8_t* text, uint32_t length);

// Room for the longest shown piece, "\uNNNN", and its terminator.
const uint32_t kShownPieceSize = 7;

// The piece of text at `text` (length > 0 bytes left) as it is shown, written
// NUL-terminated to `out`; answers how many bytes of text it takes. Control
// bytes (below 0x20, 0x7F, and 0x80 to 0x9F outside a UTF-8 sequence) become
// \n, \r, \t or \xNN; the UTF-8 forms of U+0080 to U+009F, U+2028 and U+2029
// become \uNNNN; anything else is shown as it is, a valid UTF-8 sequence
// whole. A byte 0x80 to 0x9F is a C1 control to an 8-bit terminal, even where
// a code page would draw it as a letter.
uint32_t ShowPiece(const uint8_t* text, uint32_t length, char* out);
