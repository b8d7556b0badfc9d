// Text from an image or an archive as the tool shows it on a terminal: every
// control byte escaped, so that no name or text can move the cursor, clear
// the screen or retitle the window.
#pragma once
#include <string>

// Control bytes (below 0x20, and 0x7F) as \n, \r, \t or \xNN; the rest as it is.
std::string EscapeControls(const std::string& text);
// As EscapeControls, but a line break stays one: for multi-line box texts.
std::string EscapeControlsKeepLines(const std::string& text);
// An entry name for a message: escaped, in single quotes.
std::string QuotedName(const std::string& name);
// A text as a C string literal: in double quotes, with '"' and '\\' escaped too.
std::string Literal(const std::string& text);
// An engine path ("\\" separated) as the system writes paths: "/" on POSIX.
std::string SystemPath(std::string path);
