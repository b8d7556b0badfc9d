// The stub this capsel-sfx was built with, carried in its own data: build
// uses it when no --stub is given, info compares images with it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "image/sfx_config.h"

// The stub's bytes as linked; empty when the tool was built without one.
std::vector<uint8_t> EmbeddedStub();

// How build and info name it in their messages.
const char kEmbeddedStubName[] = "the stub inside capsel-sfx";

// "1.2.3.4" from a record's stubVersion; empty when the record carries none
// (a stub older than the field).
std::string StubVersionText(const SfxConfig& record);

// The SHA-256 of a stub's bytes as linked, as a release states it for the
// stub it ships (capsel-sfx --version prints the one inside capsel-sfx).
std::string StubSha256(const std::vector<uint8_t>& stub);

// "stub VERSION, SIZE bytes, sha256 HEX" for the stub inside capsel-sfx, or
// that it carries none.
std::string EmbeddedStubLine();
