/*
 * Runs expat's namespace-aware parser over the whole manifest in one call and collects the level
 * attribute of each element whose local name is requestedExecutionLevel. A Reading passed as user
 * data is the state the handlers share: OnStart appends levels, and OnDoctype marks a document
 * type and stops the parser. After parsing, a document type or a parse error becomes a ToolError.
 */
#include <expat.h>
#include <limits.h>
#include <string.h>

#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/manifest_xml.h"

const char kExecutionLevelElement[] = "requestedExecutionLevel";

namespace {

// Names come as "namespace\x01local"; unprefixed attributes have no namespace.
const char kSeparator = '\x01';

// With no separator in the name (no namespace), the whole name is the local name.
const char* LocalName(const char* name) {
    const char* cut = strrchr(name, kSeparator);
    return cut ? cut + 1 : name;
}

struct Reading {
    XML_Parser parser;
    std::vector<std::string> levels;
    bool doctype = false;
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reading* r = static_cast<Reading*>(data);
    if (strcmp(LocalName(name), kExecutionLevelElement) != 0) return;
    std::string level;
    // The attribute array alternates name and value and ends at a null name; an element without
    // level still adds an empty string.
    for (const XML_Char** a = attributes; a[0]; a += 2)
        if (!strcmp(a[0], "level")) level = a[1];
    r->levels.push_back(level);
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Reading* r = static_cast<Reading*>(data);
    r->doctype = true;
    XML_StopParser(r->parser, XML_FALSE);
}

} // namespace

std::vector<std::string> ExecutionLevels(const std::string& manifest) {
    Reading r;
    r.parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!r.parser) throw ToolError("out of memory reading the manifest");
    XML_SetUserData(r.parser, &r);
    XML_SetStartElementHandler(r.parser, OnStart);
    XML_SetStartDoctypeDeclHandler(r.parser, OnDoctype);
    // XML_Parse takes an int length, so larger input is refused before the call.
    if (manifest.size() > (size_t)INT_MAX) {
        XML_ParserFree(r.parser);
        throw ToolError("the manifest is too large to be one");
    }
    bool ok = XML_Parse(r.parser, manifest.data(), (int)manifest.size(), XML_TRUE) == XML_STATUS_OK;
    std::string reason;
    // Stopping the parser also makes XML_Parse fail, so the document type is tested first to give
    // that reason rather than an abort error.
    if (r.doctype)
        reason = "it declares a document type";
    else if (!ok)
        reason = "line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": " +
                 XML_ErrorString(XML_GetErrorCode(r.parser));
    XML_ParserFree(r.parser);
    if (!reason.empty()) throw ToolError("the manifest is not well-formed XML (" + reason + ")");
    return r.levels;
}
