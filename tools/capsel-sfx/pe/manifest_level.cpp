#include "tools/capsel-sfx/pe/manifest_level.h"

#include <vector>

#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/manifest_xml.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// In the start tag whose element name ends at `at`, where the value of its
// level attribute starts and its length; false when the tag has none. The
// attributes are read one by one, so that a value holding "level=" is not
// taken for the attribute.
bool FindLevelValue(const std::string& m, size_t at, size_t* value, size_t* length) {
    while (at < m.size()) {
        while (at < m.size() && IsSpace(m[at]))
            at++;
        if (at >= m.size() || m[at] == '/' || m[at] == '>') return false;
        size_t name = at;
        while (at < m.size() && !IsSpace(m[at]) && m[at] != '=' && m[at] != '>')
            at++;
        std::string attribute = m.substr(name, at - name);
        while (at < m.size() && IsSpace(m[at]))
            at++;
        if (at >= m.size() || m[at] != '=') return false;
        at++;
        while (at < m.size() && IsSpace(m[at]))
            at++;
        if (at >= m.size() || (m[at] != '"' && m[at] != '\'')) return false;
        size_t end = m.find(m[at], at + 1);
        if (end == std::string::npos) return false;
        if (attribute == "level") {
            *value = at + 1;
            *length = end - at - 1;
            return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace

std::string RequestedLevel(const std::string& manifest) {
    std::vector<std::string> levels = ExecutionLevels(manifest);
    if (levels.size() > 1)
        throw ToolError("the manifest has " + std::to_string(levels.size()) + " " +
                        kExecutionLevelElement + " elements; Windows takes one");
    return levels.empty() ? std::string() : levels.front();
}

// The parser says which level the manifest requests, not where its bytes lie:
// each place the element's name follows "<" (or a namespace prefix) is
// changed in turn, and the change the parser reads back as
// requireAdministrator is kept. A name inside a comment, CDATA or an
// attribute value changes nothing the parser sees.
std::string ElevatedManifest(const std::string& manifest) {
    const std::string element = kExecutionLevelElement;
    std::string level;
    try {
        level = RequestedLevel(manifest);
    } catch (const ToolError& e) {
        throw ToolError(std::string("--elevate: the stub's manifest cannot be changed: ") +
                        e.what());
    }
    if (level == "asInvoker") {
        for (size_t at = manifest.find(element); at != std::string::npos;
             at = manifest.find(element, at + 1)) {
            if (at == 0 || (manifest[at - 1] != '<' && manifest[at - 1] != ':')) continue;
            size_t value = 0, length = 0;
            if (!FindLevelValue(manifest, at + element.size(), &value, &length) ||
                manifest.compare(value, length, "asInvoker") != 0)
                continue;
            std::string changed = manifest.substr(0, value) + "requireAdministrator" +
                                  manifest.substr(value + length);
            try {
                if (RequestedLevel(changed) == "requireAdministrator") return changed;
            } catch (const ToolError&) {
            }
        }
    }
    throw ToolError("--elevate: the stub's manifest has no requestedExecutionLevel with "
                    "level=\"asInvoker\" to change");
}
