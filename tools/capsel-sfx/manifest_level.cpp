/*
 * Finds and edits the level attribute of a manifest's first requestedExecutionLevel element by
 * plain text search, without parsing the XML. FindLevel gives the value's start and length inside
 * the element's opening tag, RequestedLevel copies that value out and ElevatedManifest replaces
 * it, keeping every other byte as it was.
 */
#include "tools/capsel-sfx/manifest_level.h"

#include "tools/capsel-sfx/tool_error.h"

namespace {

const char kElement[] = "requestedExecutionLevel";

// Where the level attribute's value starts and its length, inside the first
// requestedExecutionLevel element; false when there is none.
bool FindLevel(const std::string& m, size_t* at, size_t* length) {
    size_t element = m.find(std::string("<") + kElement);
    if (element == std::string::npos) return false;
    size_t close = m.find('>', element);
    if (close == std::string::npos) return false;
    // sizeof kElement counts the terminator, which makes up for the '<', so the search starts just
    // past the element name and m[p - 1] is always inside the string.
    for (size_t p = element + sizeof kElement; p < close;) {
        p = m.find("level", p);
        if (p == std::string::npos || p >= close) return false;
        // The attribute, not the end of another name (such as uiAccesslevel).
        bool own = m[p - 1] == ' ' || m[p - 1] == '\t' || m[p - 1] == '\r' || m[p - 1] == '\n';
        size_t q = p + 5;
        while (q < close && (m[q] == ' ' || m[q] == '\t' || m[q] == '\r' || m[q] == '\n'))
            q++;
        // Whitespace is allowed on both sides of the '='; a "level" followed by anything else is
        // skipped.
        if (own && q < close && m[q] == '=') {
            q++;
            while (q < close && (m[q] == ' ' || m[q] == '\t' || m[q] == '\r' || m[q] == '\n'))
                q++;
            if (q >= close || (m[q] != '"' && m[q] != '\'')) return false;
            // The closing quote must be the same kind as the opening one and come before the '>'.
            size_t end = m.find(m[q], q + 1);
            if (end == std::string::npos || end > close) return false;
            *at = q + 1;
            *length = end - q - 1;
            return true;
        }
        p += 5;
    }
    return false;
}

} // namespace

std::string RequestedLevel(const std::string& manifest) {
    size_t at = 0, length = 0;
    return FindLevel(manifest, &at, &length) ? manifest.substr(at, length) : std::string();
}

std::string ElevatedManifest(const std::string& manifest) {
    size_t at = 0, length = 0;
    // The value must be exactly asInvoker, letter case included, or nothing is changed.
    if (!FindLevel(manifest, &at, &length) || manifest.compare(at, length, "asInvoker") != 0)
        throw ToolError("--elevate: the stub's manifest has no requestedExecutionLevel with "
                        "level=\"asInvoker\" to change");
    return manifest.substr(0, at) + "requireAdministrator" + manifest.substr(at + length);
}
