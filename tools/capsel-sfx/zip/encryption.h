// Encrypting an archive's entries with the traditional Zip encryption that the
// self-extractor decrypts. It is weak and leaves the names readable: it keeps
// the files' contents from a casual reader, no more.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tools/capsel-sfx/host/file_io.h"

// The longest password the self-extractor holds.
const size_t kLongestPassword = 254;

// Why `password` cannot key an archive for the self-extractor; empty when it can.
std::string PasswordProblem(const std::string& password);

// Writes the archive of `input` to `out` with every file entry encrypted
// under `password` (its bytes as given): a 12-byte encryption header of
// random bytes whose last is the high byte of the entry's CRC, then the
// entry's data, and no data descriptors. Folders stay as they are. Throws
// FileError for an archive with an encrypted entry already.
void EncryptArchive(InputFile& input, OutputFile& out, const std::string& password);
