/*
 * Decrypts traditional Zip data in place: SeedKeys sets the shared keys from a password, then each
 * byte is XORed with a keystream byte from key2, and its plaintext advances the keys.
 */
#include "codec/zip_crypto.h"

#include "codec/crc32.h"

ZipDecryptor zipKeys;

void AdvanceKeys(uint8_t plain) {
    zipKeys.key0 = CrcStep(zipKeys.key0, plain);
    zipKeys.key1 = (zipKeys.key1 + (zipKeys.key0 & 0xFF)) * 134775813u + 1;
    zipKeys.key2 = CrcStep(zipKeys.key2, (uint8_t)(zipKeys.key1 >> 24));
}

void SeedKeys(const char* password) {
    zipKeys.key0 = 305419896u;
    zipKeys.key1 = 591751049u;
    zipKeys.key2 = 878082192u;
    for (const char* p = password; *p; p++)
        AdvanceKeys((uint8_t)*p);
}

uint8_t KeystreamByte() {
    uint16_t t = (uint16_t)(zipKeys.key2 | 2);
    return (uint8_t)(((uint32_t)t * (t ^ 1)) >> 8);
}

void DecryptInPlace(uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        // The keystream byte is taken before the keys advance, and they advance by the plaintext,
        // not the ciphertext.
        uint8_t plain = data[i] ^ KeystreamByte();
        data[i] = plain;
        AdvanceKeys(plain);
    }
}
