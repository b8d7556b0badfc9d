/*
 * Builds the record signatures at run time from their last three bytes, so the full four-byte
 * signatures exist only in the globals that BuildSignatures fills. The static_asserts check each
 * tail against its numeric signature at compile time.
 */
#include "image/zip_records.h"

#include <string.h>

// Zero-filled until BuildSignatures runs.
char localSignature[5], centralSignature[5], endSignature[5], spanningSignature[5],
    markerSignature[5], zip64EndSignature[5], zip64LocatorSignature[5];

namespace {

// The stub holds only the tails, so that its own bytes never look like records.
constexpr char kLocalTail[] = "\x4B\x03\x04";
constexpr char kCentralTail[] = "\x4B\x01\x02";
constexpr char kEndTail[] = "\x4B\x05\x06";
constexpr char kMarkerTail[] = "\x4B\x30\x30";
constexpr char kSpanningTail[] = "\x4B\x07\x08";
constexpr char kZip64EndTail[] = "\x4B\x06\x06";
constexpr char kZip64LocatorTail[] = "\x4B\x06\x07";

// The tails are the signatures' last three bytes.
constexpr bool TailOf(const char* tail, uint32_t signature) {
    // The tail bytes must be the signature's bytes 1 to 3 in little-endian order, and byte 0 must
    // be 'P': 0x04034B50 gives 0x4B, 0x03, 0x04 after 0x50.
    return (uint8_t)tail[0] == (uint8_t)(signature >> 8) &&
           (uint8_t)tail[1] == (uint8_t)(signature >> 16) &&
           (uint8_t)tail[2] == (uint8_t)(signature >> 24) && (signature & 0xFF) == 'P';
}
static_assert(TailOf(kLocalTail, kLocalHeaderSignature), "local header signature");
static_assert(TailOf(kCentralTail, kCentralHeaderSignature), "central header signature");
static_assert(TailOf(kEndTail, kEndRecordSignature), "end record signature");
static_assert(TailOf(kMarkerTail, kSingleDiskMarker), "single-disk marker");
static_assert(TailOf(kSpanningTail, kDescriptorSignature), "spanning marker");
static_assert(TailOf(kZip64EndTail, kZip64EndSignature), "Zip64 end record signature");
static_assert(TailOf(kZip64LocatorTail, kZip64LocatorSignature), "Zip64 locator signature");

void AssembleSignature(char* signature, const char* tail) {
    signature[0] = 'P';
    // Copies four bytes, the tail's three and its terminating NUL, which becomes signature[4].
    memcpy(signature + 1, tail, 4);
}

} // namespace

// Calling it again rewrites the same bytes.
void BuildSignatures() {
    AssembleSignature(localSignature, kLocalTail);
    AssembleSignature(centralSignature, kCentralTail);
    AssembleSignature(endSignature, kEndTail);
    AssembleSignature(markerSignature, kMarkerTail);
    AssembleSignature(spanningSignature, kSpanningTail);
    AssembleSignature(zip64EndSignature, kZip64EndTail);
    AssembleSignature(zip64LocatorSignature, kZip64LocatorTail);
}
