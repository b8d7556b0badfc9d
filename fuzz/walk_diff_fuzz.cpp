// The engine's record walk and the tool's walk as the stub does it
// (WalkAsTheStub) over the same archive must agree: the engine's run ends
// cleanly exactly when the tool's walk finds nothing to stop it.
//
// The archive is built from the input as a list of records (local headers,
// central headers, end records, markers, raw bytes, a cut), so that only the
// walk decides: every name is empty or a safe name whose file already exists
// under C:\OUT, and the user answers each overwrite question No, so the engine
// passes over every file's data as the walk does and never inflates, checks a
// CRC or asks for a password; no extra field is a Unicode path field.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/little_endian.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/entry_name.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "fuzz/engine_glue.h"
#include "fuzz/memory_file.h"
#include "image/zip_records.h"
#include "platform/ui_port.h"
#include "tests/support/memory_platform.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/sfx/record_walk.h"

namespace {

// The names an entry may carry: each file already exists under C:\OUT, each
// folder is one the engine may make. The last one is over the name limit.
const std::string kNames[] = {"", "a", "b.txt", "d/", "d/e", "f/", "d\\g", "h\\"};
const char* const kExistingFiles[] = {"C:\\OUT\\a", "C:\\OUT\\b.txt", "C:\\OUT\\d\\e",
                                      "C:\\OUT\\d\\g"};
const unsigned kNameChoices = sizeof kNames / sizeof kNames[0] + 1;

std::string NameFor(uint8_t choice) {
    unsigned n = choice % kNameChoices;
    if (n == kNameChoices - 1) return std::string(kLongestEntryName + 1, 'x');
    return kNames[n];
}

// Reads the input front to back; past its end every byte is 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Done() const { return p_ == end_; }
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t Word() { return (uint16_t)(Byte() | Byte() << 8); }
    void Append(std::vector<uint8_t>& out, size_t count) {
        for (size_t i = 0; i < count; i++)
            out.push_back(Byte());
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, (uint16_t)v);
    Put16(out, (uint16_t)(v >> 16));
}

// An extra field of `length` bytes from the input, with every field the
// engine would take for a Unicode path field given another id.
std::vector<uint8_t> ExtraField(Input& in, uint16_t length) {
    std::vector<uint8_t> extra;
    in.Append(extra, length);
    for (size_t at = 0; at + 4 <= extra.size();) {
        if (Le16(&extra[at]) == kUnicodePathField) extra[at] ^= 1;
        at += 4 + Le16(&extra[at + 2]);
    }
    return extra;
}

// A size as the input gives it: mostly the true one, sometimes off by a few
// bytes or anything at all.
uint32_t SizeFor(Input& in, uint32_t truth) {
    uint8_t how = in.Byte();
    switch (how & 3) {
    case 0:
    case 1:
        return truth;
    case 2:
        return truth + (int8_t)in.Byte();
    default:
        return (uint32_t)in.Word() | (uint32_t)in.Word() << 16;
    }
}

void LocalRecord(Input& in, std::vector<uint8_t>& out) {
    uint8_t choice = in.Byte();
    uint16_t flags = (choice & 1 ? kFlagEncrypted : 0) | (choice & 2 ? kFlagDataDescriptor : 0) |
                     (choice & 4 ? kUtf8NameFlag : 0);
    std::string name = NameFor(in.Byte());
    uint16_t extraLength = in.Byte() % 24;
    uint32_t dataLength = in.Byte();
    std::vector<uint8_t> extra = ExtraField(in, extraLength);
    Put32(out, kLocalHeaderSignature);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, choice & 8 ? 8 : 0);
    Put32(out, 0);
    Put32(out, 0); // the CRC: the data is never checked
    Put32(out, SizeFor(in, dataLength));
    Put32(out, SizeFor(in, dataLength));
    Put16(out, (uint16_t)name.size());
    Put16(out, extraLength);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    in.Append(out, dataLength);
    if (flags & kFlagDataDescriptor) in.Append(out, kDataDescriptorSize);
}

void CentralHeader(Input& in, std::vector<uint8_t>& out) {
    std::string name = NameFor(in.Byte());
    uint16_t extraLength = in.Byte() % 24, commentLength = in.Byte() % 24;
    Put32(out, kCentralHeaderSignature);
    in.Append(out, kCentralNameLength - kSignatureSize);
    Put16(out, (uint16_t)name.size());
    Put16(out, extraLength);
    Put16(out, commentLength);
    in.Append(out, kCentralHeaderSize - kCentralCommentLength - 2);
    out.insert(out.end(), name.begin(), name.end());
    in.Append(out, extraLength + commentLength);
}

void EndRecord(Input& in, std::vector<uint8_t>& out) {
    uint16_t commentLength = in.Byte() % 24;
    Put32(out, kEndRecordSignature);
    in.Append(out, kEndCommentLength - kSignatureSize);
    Put16(out, commentLength);
    in.Append(out, commentLength);
}

std::vector<uint8_t> ArchiveFrom(Input& in) {
    std::vector<uint8_t> out;
    while (!in.Done()) {
        switch (in.Byte() % 8) {
        case 0:
        case 1:
        case 2:
            LocalRecord(in, out);
            break;
        case 3:
            CentralHeader(in, out);
            break;
        case 4:
            EndRecord(in, out);
            break;
        case 5:
            Put32(out, in.Byte() & 1 ? kSingleDiskMarker : kDescriptorSignature);
            break;
        case 6:
            in.Append(out, in.Byte() % 16);
            break;
        default: {
            // A cut: the archive ends up to 31 bytes before here.
            size_t cut = in.Byte() % 32;
            out.resize(out.size() > cut ? out.size() - cut : 0);
            return out;
        }
        }
    }
    return out;
}

int AnswerNo(const char*, const char*, TextCoding) {
    return kAnswerNo;
}

// RunExtraction over the archive as an image of its own, into C:\OUT on the
// in-memory platform: true when the run ends cleanly.
bool EngineWalks(const std::vector<uint8_t>& archive) {
    MemoryFileSystem fs;
    fs.writeLimit = 1u << 20;
    fs.files["C:\\image.exe"] = archive;
    for (const char* f : kExistingFiles)
        fs.files[f];
    for (const char* f : {"C:", "C:\\OUT", "C:\\OUT\\d"})
        fs.folders.insert(f);
    Platform before = UseMemoryPlatform(&fs);
    memset(&sfxConfig, 0, sizeof sfxConfig);
    multiDisk = exeNaming = false;
    currentDisk = 1;
    imageProtected = passwordHeld = false;
    overwriteWithoutPrompt = false;
    outputFile = 0;
    CopyText(imagePath, sizeof imagePath, "C:\\image.exe");
    CopyText(defaultFolder, sizeof defaultFolder, "C:\\OUT");
    imageFile = platform.OpenImage(imagePath);
    int result = RunExtraction();
    platform.Close(imageFile);
    imageFile = 0;
    platform = before;
    // No file may have been written: every question was answered No.
    for (const char* f : kExistingFiles)
        if (!fs.files[f].empty()) __builtin_trap();
    return result == 0;
}

bool ToolWalks(const std::vector<uint8_t>& archive) {
    static MemoryFile file;
    file.Fill(archive);
    InputFile in(file.Path());
    OneFileSource source(in, 0);
    return WalkAsTheStub(source, 0, nullptr).empty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
    EngineStartForFuzzing();
    ui.AskOverwrite = AnswerNo;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    std::vector<uint8_t> archive = ArchiveFrom(in);
    if (EngineWalks(archive) != ToolWalks(archive)) __builtin_trap();
    return 0;
}
