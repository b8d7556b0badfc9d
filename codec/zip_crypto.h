// Traditional Zip decryption (the PKWARE stream cipher): the key schedule and
// the keystream. The held password and its test against an entry's encryption
// header are extract/password.h.
#pragma once
#include <stdint.h>

struct ZipDecryptor {
    uint32_t key0, key1, key2;
};

extern ZipDecryptor zipKeys;

void SeedKeys(const char* password);
void AdvanceKeys(uint8_t plain);
uint8_t KeystreamByte();
void DecryptInPlace(uint8_t* data, uint32_t count);
