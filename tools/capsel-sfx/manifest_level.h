// The execution level a manifest requests: its requestedExecutionLevel
// element's level attribute, read as text (the builder changes that one
// attribute and nothing else in the stub's manifest).
#pragma once
#include <string>

// The level's value ("asInvoker", "requireAdministrator", ...); empty when the
// manifest has no such attribute.
std::string RequestedLevel(const std::string& manifest);

// The manifest with level "asInvoker" changed to "requireAdministrator";
// throws ToolError when it has no requestedExecutionLevel asking for asInvoker.
std::string ElevatedManifest(const std::string& manifest);
