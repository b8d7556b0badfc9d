// The password the user gave, held across runs, and its test against the
// current entry's encryption header, which it reads from the image.
#pragma once

// The password the user gave: 1 to 254 characters, held across runs.
extern char heldPassword[255];
extern bool passwordHeld;

// Holds the password as typed (cut to 254 characters) for this run and later
// ones, and its form in the other coding that Zip tools use for passwords.
void HoldPassword(const char* typed);

// Reads and decrypts the current entry's 12-byte encryption header and compares
// its last byte with the entry's check byte, for the password as typed and in
// the other coding. False when no password is held (nothing read then) or when
// the check byte differs for both; else the keys stand after the header, seeded
// from the form that matched.
bool TestPassword();
