// Name decoding, in the stub and in the builder side by side: the flags, the
// stored name and the local extra field of one entry go through the engine's
// ReadExtraField and CheckEntryName (on the in-memory platform) and through
// the tool's NameTheStubUses. They must agree on the name, on its coding and
// on whether the stub refuses it, with no case set aside; the UTF-8 check must
// agree with a decoder written here from the definition; and the tool's
// escaping must leave no control byte.
//
// Input: byte 0 bit 0 sets the UTF-8 flag (bit 11), byte 1 is the stored
// name's length (at most 200, as both sides refuse longer stored names), then
// the stored name, then the extra field.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/entry_name.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "fuzz/engine_glue.h"
#include "tests/support/memory_platform.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/zip/entry_names.h"

namespace {

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

// UTF-8 as defined: a lead byte gives the length, continuation bytes carry six
// bits each, and the code point must need that length, lie outside the
// surrogates and not pass U+10FFFF.
bool ReferenceUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint8_t lead = (uint8_t)text[i];
        size_t n = lead < 0x80             ? 1
                   : (lead & 0xE0) == 0xC0 ? 2
                   : (lead & 0xF0) == 0xE0 ? 3
                   : (lead & 0xF8) == 0xF0 ? 4
                                           : 0;
        if (n == 0 || text.size() - i < n) return false;
        uint32_t code = n == 1 ? lead : lead & (0x7F >> n);
        for (size_t k = 1; k < n; k++) {
            uint8_t c = (uint8_t)text[i + k];
            if ((c & 0xC0) != 0x80) return false;
            code = code << 6 | (c & 0x3F);
        }
        const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// How far the engine got with the name: refused while its extra field was read
// (a decoded name too long, empty, or a folder where the stored name is a file
// or the other way round), refused by the name checks, or taken.
enum Stage { kFieldRefused, kNameRefused, kNameTaken };

struct EngineName {
    Stage stage;
    uint16_t length;   // of the name in entryPath
    uint32_t consumed; // bytes of the extra field read or passed over
};

EngineName engine; // outside the frame that longjmp returns to

// The engine's part; no object with a destructor lives here, as the abort
// point requires.
void RunEngine(const uint8_t* name, uint16_t nameLength, uint16_t extraLength, uint16_t flags) {
    memcpy(entryPath, name, nameLength);
    entryPath[nameLength] = 0;
    imageFile = platform.OpenRead("C:\\extra");
    engine = {kFieldRefused, 0, 0};
    AbortPoint point;
    PushAbortPoint(point);
    if (setjmp(point.resume) == 0) {
        engine.length = ReadExtraField(nameLength, extraLength, flags);
        engine.consumed = platform.Seek(imageFile, 0, kSeekCurrent);
        engine.stage = kNameRefused;
        if (engine.length) CheckEntryName(engine.length);
        engine.stage = kNameTaken;
    }
    DisarmAbortPoint(point);
    platform.Close(imageFile);
    imageFile = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        EngineStartForFuzzing();
        ready = true;
    }
    if (size < 2) return 0;
    uint16_t flags = (data[0] & 1) ? kUtf8NameFlag : 0;
    size_t nameLength = data[1];
    if (nameLength > kLongestEntryName) nameLength = kLongestEntryName;
    if (nameLength > size - 2) nameLength = size - 2;
    const uint8_t* name = data + 2;
    const uint8_t* extra = name + nameLength;
    size_t extraLength = size - 2 - nameLength;
    if (extraLength > 0xFFFF) extraLength = 0xFFFF;

    MemoryFileSystem fs;
    fs.files["C:\\extra"].assign(extra, extra + extraLength);
    fs.folders.insert("C:");
    fs.folders.insert("C:\\OUT");
    Platform before = UseMemoryPlatform(&fs);
    multiDisk = false;
    CopyText(defaultFolder, sizeof defaultFolder, "C:\\OUT");
    PrepareUtf8Destination();
    RunEngine(name, (uint16_t)nameLength, (uint16_t)extraLength, flags);
    platform = before;

    ZipEntry e;
    e.name.assign((const char*)name, nameLength);
    e.localFlags = flags;
    e.localExtra.assign(extra, extra + extraLength);
    bool utf8 = false;
    std::string decoded = NameTheStubUses(e, &utf8);

    Check(ReferenceUtf8(e.name) == IsUtf8(e.name));
    Check(ReferenceUtf8(decoded) == IsUtf8(decoded));
    // The builder refuses exactly the Unicode names that the stub refuses.
    bool fieldProblem = !UnicodeNameProblem(e).empty();
    Check(fieldProblem == (engine.stage == kFieldRefused));
    if (engine.stage != kFieldRefused) {
        Check(decoded == std::string(entryPath, engine.length));
        Check(utf8 == (entryCoding == kUtf8Text));
        Check(engine.consumed == extraLength);
        // The builder warns of exactly the names the stub refuses.
        bool warned = (utf8 && !IsUtf8(decoded)) ||
                      CheckNameSafety(decoded.data(), (uint32_t)decoded.size()) != kNameSafe;
        // A nameless entry is passed over by the stub, never judged.
        if (decoded.empty())
            Check(engine.stage == kNameTaken);
        else
            Check(warned == (engine.stage == kNameRefused));
    }
    for (const std::string& shown :
         {EscapeControls(decoded), QuotedName(decoded), Literal(decoded)})
        for (char c : shown)
            Check((uint8_t)c >= 0x20 && c != 0x7F);
    return 0;
}
