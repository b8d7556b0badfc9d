#include "extract/password.h"

#include <string.h>

#include "base/format.h"
#include "base/process_state.h"
#include "codec/zip_crypto.h"
#include "extract/disk_set.h"
#include "extract/messages.h"
#include "extract/run_state.h"
#include "platform/platform.h"

char heldPassword[255];
bool passwordHeld;

namespace {

// The held password in the other coding (UTF-8 takes up to three bytes for
// each ANSI character); empty when it has no such form.
char otherPassword[3 * (sizeof heldPassword - 1) + 1];
// Whether the other coding opened the last entry that passed the test.
bool otherFormFirst;

} // namespace

void HoldPassword(const char* typed) {
    CopyText(heldPassword, sizeof heldPassword, typed);
    passwordHeld = true;
    otherFormFirst = false;
    if (!platform.PasswordInOtherCoding(heldPassword, otherPassword, sizeof otherPassword))
        otherPassword[0] = 0;
}

bool TestPassword() {
    if (!passwordHeld) return false;
    uint8_t header[12];
    // A header longer than the entry's data would eat into the next record.
    if (localEntry.compressedSize < 12) ReadError(14);
    if (ReadArchive(header, 12) != 12) ReadError(14);
    localEntry.compressedSize -= 12;
    uint8_t check =
        entryHasDescriptor ? (uint8_t)(localEntry.dosTime >> 8) : (uint8_t)(localEntry.crc32 >> 24);
    // Zip tools key a password with the bytes their system gives it: the ANSI
    // code page on Windows, UTF-8 elsewhere. The bytes as typed are tried, then
    // the other coding (the same bytes again for ASCII); the form that opened
    // the last entry goes first, so an archive keyed in one coding is read in it
    // throughout. The first form that matches is used: a wrong one that matches
    // by chance (1 in 256) fails the entry's CRC, as a wrong password does.
    for (int i = 0; i < 2; i++) {
        bool other = otherFormFirst != (i == 1);
        const char* form = other ? otherPassword : heldPassword;
        if (!form[0]) continue;
        uint8_t plain[12];
        memcpy(plain, header, 12);
        SeedKeys(form);
        DecryptInPlace(plain, 12);
        if (plain[11] == check) {
            otherFormFirst = other;
            return true;
        }
    }
    return false;
}
