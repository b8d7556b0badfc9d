// The RT_VERSION resource: fixed file information and one string table
// (US English, UTF-16), written from scratch and read back for `info`.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct VersionInfo {
    uint16_t fileVersion[4] = {1, 0, 0, 0};
    uint16_t productVersion[4] = {1, 0, 0, 0};
    // Key and value, UTF-8, in the order they are written.
    std::vector<std::pair<std::string, std::string>> strings;
};

// The most UTF-16 units a version string may have: far more than Explorer
// shows, and few enough that the whole resource stays within its 16-bit
// lengths.
const size_t kVersionStringLimit = 1024;

// Parses "X.Y.Z.W", each part 0 to 65535; throws ToolError otherwise.
void ParseVersionNumber(const std::string& text, uint16_t version[4]);

// Checks a text given for a version string: valid UTF-8, no NUL, at most
// kVersionStringLimit UTF-16 units; throws ToolError naming `option`.
void CheckVersionText(const std::string& option, const std::string& text);

std::vector<uint8_t> MakeVersionResource(const VersionInfo& info);

// Reads a version resource; throws ToolError when it is damaged.
VersionInfo ReadVersionResource(const std::vector<uint8_t>& resource);
