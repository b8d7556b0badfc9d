// Text from an image or an archive, or a path the user gave, as the tool shows
// it on a terminal: every control character escaped (C0 and C1, raw or in
// UTF-8), so that no name or text can move the cursor, clear the screen,
// retitle the window or start a line that looks like one of the tool's own.
#pragma once
#include <stdint.h>

#include <string>

// Control bytes (below 0x20, 0x7F, and 0x80 to 0x9F outside a UTF-8 sequence)
// as \n, \r, \t or \xNN; UTF-8 for U+0080 to U+009F, U+2028 and U+2029 as
// \uNNNN; the rest as it is.
std::string EscapeControls(const std::string& text);
// As EscapeControls, but a line break stays one: for multi-line box texts.
std::string EscapeControlsKeepLines(const std::string& text);
// An entry name for a message: escaped, in single quotes.
std::string QuotedName(const std::string& name);
// A text as a C string literal: in double quotes, with '"' and '\\' escaped too.
std::string Literal(const std::string& text);
// An engine path ("\\" separated) as the system writes paths: "/" on POSIX.
std::string SystemPath(std::string path);
// A number in hexadecimal, as offsets and codes are shown: "0x1A2B".
std::string Hex(uint64_t value);
