// A manifest read as XML, by a real parser: Debian's expat in the POSIX tool,
// the system's XmlLite (xmllite.dll, part of Windows since Vista) in the
// Windows tool, which has no expat to link.
#pragma once
#include <string>
#include <vector>

// The level attribute of each requestedExecutionLevel element, in any
// namespace, in document order (empty for an element without one); comments,
// CDATA and attribute values are not elements. Throws ToolError when the
// manifest is not well-formed XML or declares a document type.
std::vector<std::string> ExecutionLevels(const std::string& manifest);

// The element's local name, shared by both parsers.
extern const char kExecutionLevelElement[];
