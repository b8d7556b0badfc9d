// A synthetic stub: a minimal PE32 i386 program with .text and .data (and
// optionally .rdata), the record in .data. Every field a refusal depends on
// can be bent. The builder tests and the fuzz targets build images over it.
#pragma once
#include <stdint.h>

#include <string>

#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/pe/pe_image.h"

struct StubShape {
    uint16_t machine = kPeMachineI386;
    uint16_t magic = 0x10B;
    uint16_t characteristics = 0x0102; // executable, 32-bit
    int markers = 1;                   // copies of the record's marker in .data
    int sections = 2;                  // 3 leaves no room for another header
    // A resource section after those, as the linked stub has: the manifest
    // kStubManifest, or `manifest` when given.
    bool resources = true;
    std::string manifest;
    bool slotInUse = false;       // bytes right after the section table
    uint32_t certificateSize = 0; // a code signature's directory entry
    uint16_t completeMark = 0;    // non-zero: already a finished image
    Bytes overlay;                // bytes after the last section
};

extern const char kStubManifest[];

const uint32_t kStubNt = 0x60;
const uint32_t kStubRecord = 0x420; // in .data
const uint32_t kStubEntry = 0x1000;

Bytes MakeStub(const StubShape& shape = StubShape());

// Little-endian values written over bytes already there.
void Put16At(Bytes& b, size_t at, uint16_t v);
void Put32At(Bytes& b, size_t at, uint32_t v);
