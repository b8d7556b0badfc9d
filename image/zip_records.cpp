#include "image/zip_records.h"

#include <string.h>

char localSignature[5], centralSignature[5], endSignature[5], spanningSignature[5],
    markerSignature[5];

namespace {

// The stub holds only the tails, so that its own bytes never look like records.
const char kLocalTail[] = "\x4B\x03\x04";
const char kCentralTail[] = "\x4B\x01\x02";
const char kEndTail[] = "\x4B\x05\x06";
const char kMarkerTail[] = "\x4B\x30\x30";
const char kSpanningTail[] = "\x4B\x07\x08";

void AssembleSignature(char* signature, const char* tail) {
    signature[0] = 'P';
    memcpy(signature + 1, tail, 4);
}

} // namespace

void BuildSignatures() {
    AssembleSignature(localSignature, kLocalTail);
    AssembleSignature(centralSignature, kCentralTail);
    AssembleSignature(endSignature, kEndTail);
    AssembleSignature(markerSignature, kMarkerTail);
    AssembleSignature(spanningSignature, kSpanningTail);
}
