#include "tools/capsel-sfx/sfx/embedded_stub.h"

#include <string.h>

// Written at build time by cmake/embed-stub.cmake, with the marker's first
// byte zero, so that the tool holds no second configuration record of its own.
extern const uint8_t kEmbeddedStubBytes[];
extern const uint32_t kEmbeddedStubSize;
extern const uint32_t kEmbeddedStubRecord;

std::vector<uint8_t> EmbeddedStub() {
    std::vector<uint8_t> stub(kEmbeddedStubBytes, kEmbeddedStubBytes + kEmbeddedStubSize);
    if (!stub.empty()) stub[kEmbeddedStubRecord] = (uint8_t)kSfxMarker[0];
    return stub;
}

std::string StubVersionText(const SfxConfig& record) {
    uint16_t version[4];
    memcpy(version, record.stubVersion, sizeof version);
    if (!version[0] && !version[1] && !version[2] && !version[3]) return "";
    std::string text;
    for (int i = 0; i < 4; i++)
        text += (i ? "." : "") + std::to_string(version[i]);
    return text;
}
