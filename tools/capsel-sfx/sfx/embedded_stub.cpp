/*
 * Gives the stub linked into the tool with its record's marker restored, and describes it by the
 * version in that record, its size and a SHA-256 of all its bytes.
 */
#include "tools/capsel-sfx/sfx/embedded_stub.h"

#include <string.h>

#include "image/stub_crc.h"
#include "tools/capsel-sfx/pe/authenticode.h"

// Written at build time by cmake/embed-stub.cmake, with the marker's first
// byte zero, so that the tool holds no second configuration record of its own.
extern const uint8_t kEmbeddedStubBytes[];
extern const uint32_t kEmbeddedStubSize;
extern const uint32_t kEmbeddedStubRecord;

std::vector<uint8_t> EmbeddedStub() {
    std::vector<uint8_t> stub(kEmbeddedStubBytes, kEmbeddedStubBytes + kEmbeddedStubSize);
    // Putting the marker's first byte back at the record offset lets FindMarker locate the record
    // in this copy; an empty copy has no record to patch.
    if (!stub.empty()) stub[kEmbeddedStubRecord] = (uint8_t)kSfxMarker[0];
    return stub;
}

std::string StubVersionText(const SfxConfig& record) {
    uint16_t version[4];
    memcpy(version, record.stubVersion, sizeof version);
    // Four zero parts mean the record carries no version, so EmbeddedStubLine prints "of unknown
    // version".
    if (!version[0] && !version[1] && !version[2] && !version[3]) return "";
    std::string text;
    for (int i = 0; i < 4; i++)
        text += (i ? "." : "") + std::to_string(version[i]);
    return text;
}

std::string StubSha256(const std::vector<uint8_t>& stub) {
    return Sha256Hex([&](const std::function<void(const uint8_t*, size_t)>& add) {
        add(stub.data(), stub.size());
    });
}

std::string EmbeddedStubLine() {
    std::vector<uint8_t> stub = EmbeddedStub();
    if (stub.empty()) return "stub: none (this capsel-sfx was built without one)";
    SfxConfig record;
    // The record is read at the marker that EmbeddedStub restored.
    memcpy(&record, stub.data() + FindMarker(stub.data(), (uint32_t)stub.size()), sizeof record);
    std::string version = StubVersionText(record);
    return "stub " + (version.empty() ? std::string("of unknown version") : version) + ", " +
           std::to_string(stub.size()) + " bytes, sha256 " + StubSha256(stub);
}
