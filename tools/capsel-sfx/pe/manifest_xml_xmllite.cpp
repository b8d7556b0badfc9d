// XmlLite is loaded from the system folder when first needed: mingw-w64 ships
// its header but no import library, and a program that imported it by name
// would also look for it beside itself first.
#include <windows.h>
#include <objidl.h>
#include <xmllite.h>

#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/manifest_xml.h"

const char kExecutionLevelElement[] = "requestedExecutionLevel";

namespace {

typedef HRESULT(WINAPI* CreateXmlReaderFunction)(REFIID, void**, IMalloc*);

CreateXmlReaderFunction LoadXmlLite() {
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    const wchar_t name[] = L"\\xmllite.dll";
    if (length == 0 || length + sizeof name / sizeof name[0] > MAX_PATH) return nullptr;
    memcpy(path + length, name, sizeof name);
    HMODULE dll = LoadLibraryW(path);
    return dll ? reinterpret_cast<CreateXmlReaderFunction>(
                     reinterpret_cast<void*>(GetProcAddress(dll, "CreateXmlReader")))
               : nullptr;
}

// Releases a COM object when it goes out of scope.
template <class T> struct Held {
    T* p = nullptr;
    ~Held() {
        if (p) p->Release();
    }
};

std::string Utf8(const wchar_t* text, UINT length) {
    if (length == 0) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, (int)length, &out[0], size, nullptr, nullptr);
    return out;
}

} // namespace

std::vector<std::string> ExecutionLevels(const std::string& manifest) {
    static CreateXmlReaderFunction create = LoadXmlLite();
    if (!create) throw ToolError("the system's XML reader (xmllite.dll) cannot be loaded");
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, manifest.size() ? manifest.size() : 1);
    if (!memory) throw ToolError("out of memory reading the manifest");
    memcpy(GlobalLock(memory), manifest.data(), manifest.size());
    GlobalUnlock(memory);
    Held<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream.p))) {
        GlobalFree(memory);
        throw ToolError("out of memory reading the manifest");
    }
    ULARGE_INTEGER size;
    size.QuadPart = manifest.size();
    stream.p->SetSize(size);
    Held<IXmlReader> reader;
    if (FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader.p), nullptr)) ||
        FAILED(reader.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
        FAILED(reader.p->SetInput(stream.p)))
        throw ToolError("the system's XML reader (xmllite.dll) does not start");
    std::vector<std::string> levels;
    XmlNodeType type;
    HRESULT result;
    // Each node takes at least one byte: a reader that goes on past that has
    // met the end too early (under Wine, Read kept answering S_OK at the end
    // of a document whose root element was never closed).
    size_t nodes = 0;
    while ((result = reader.p->Read(&type)) == S_OK) {
        if (type == XmlNodeType_None || ++nodes > manifest.size()) {
            result = E_FAIL;
            break;
        }
        if (type != XmlNodeType_Element) continue;
        const wchar_t* name = nullptr;
        UINT length = 0;
        if (FAILED(reader.p->GetLocalName(&name, &length))) break;
        if (Utf8(name, length) != kExecutionLevelElement) continue;
        std::string level;
        const wchar_t* value = nullptr;
        if (reader.p->MoveToAttributeByName(L"level", nullptr) == S_OK &&
            SUCCEEDED(reader.p->GetValue(&value, &length)))
            level = Utf8(value, length);
        levels.push_back(level);
    }
    if (result != S_FALSE) {
        UINT line = 0;
        reader.p->GetLineNumber(&line);
        char code[12];
        wsprintfA(code, "%08lX", (unsigned long)result);
        throw ToolError("the manifest is not well-formed XML (line " + std::to_string(line) +
                        ": the system's XML reader stops with error 0x" + code + ")");
    }
    return levels;
}
