// Signing an image with the user's own command (build --sign) and checking
// what the command made before it takes the image's name.
#pragma once
#include <string>

// The placeholders of a signing command: the unsigned and the signed file.
extern const char kSignInput[];
extern const char kSignOutput[];

// Why `command` cannot be a signing command (it lacks {in} or {out}); empty
// when it can.
std::string SigningCommandProblem(const std::string& command);

// Runs `command` with {in} as `unsignedPath` and {out} as `signedPath`, then
// checks the signed file: the stub's own checks (stub CRC, end record, entry
// point) pass, it carries an Authenticode signature whose digest matches it,
// and every byte of the unsigned file but the two header fields signing
// writes (the checksum and the certificate table's entry) is still there,
// the archive's among them. Throws a FileError about `image` (the name the
// image will take) that names the step that failed; the caller removes
// both files then.
void SignImage(const std::string& command, const std::string& unsignedPath,
               const std::string& signedPath, const std::string& image);
