// The Windows programs inside an archive, known by their headers (not by
// their names), and whether each carries an Authenticode signature that
// matches it. Each entry is decoded as a stream, so that memory stays flat
// whatever the entries' sizes; only a signature's certificate table is held.
#pragma once
#include <string>
#include <vector>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

struct PayloadEntry {
    enum Kind {
        NotProgram,  // the entry's bytes are no PE file
        Program,     // a PE file; `signature` says what it carries
        NotExamined, // encrypted, or compressed with a method not decoded here; `problem` says
        Undecodable, // its data does not decode; `problem` says where
    } kind = NotProgram;
    enum Signature {
        Unsigned,   // no certificate table
        Matches,    // the signature's digest is the file's
        Differs,    // the file changed after signing, or the signer did not sign the digest
        Unreadable, // a certificate table that holds no signature that can be read
    } signature = Unsigned;
    std::string machine;   // "PE32 i386", "PE32+ x64", ...
    std::string algorithm; // the digest's, with a signature
    std::string problem;
};

// What entry `e` of the archive in `file` is (its data at e.dataOffset).
PayloadEntry ExamineEntry(InputFile& file, const ZipEntry& e);

// The entry's verdict as info prints it ("unsigned", "signed, digest matches
// (sha256)", ...).
std::string PayloadVerdict(const PayloadEntry& p);
