// The bytes a password becomes where the self-extractor runs. Windows keys a
// typed password in its ANSI code page; this tool on Linux keys it in UTF-8,
// which the self-extractor tries only after the typed bytes.
#pragma once
#include <string>
#include <vector>

// `password` (UTF-8) in each Windows ANSI code page that can spell it, where
// that differs from its UTF-8 bytes: the forms the self-extractor may try
// before the one the archive is keyed with. Empty on Windows, where the tool
// keys with the typed bytes, the form tried first.
std::vector<std::string> PasswordInAnsiCodePages(const std::string& password);
