// The execution level a manifest requests: its requestedExecutionLevel
// element's level attribute, read by an XML parser (manifest_xml.h).
#pragma once
#include <string>

// The level's value ("asInvoker", "requireAdministrator", ...); empty when the
// manifest has no such element or it no level. Throws ToolError when the
// manifest is not well-formed XML or holds more than one such element.
std::string RequestedLevel(const std::string& manifest);

// The manifest with level "asInvoker" changed to "requireAdministrator" and
// every other byte kept; throws ToolError when it requests no asInvoker.
std::string ElevatedManifest(const std::string& manifest);
