/*
 * Loads a whole image file and checks it the way the stub would. It finds the configuration record
 * by its marker and copies it out, then splits the text block, recomputes the stub CRC over bytes
 * 0..zipStart-1, looks for the end record's signature and compares the NT header's entry point
 * with the record's. Each check sets one flag of ImageInfo, and Complete() combines them; the CRC
 * and end record checks pass when their field is 0.
 */
#include "tools/capsel-sfx/image_reader.h"

#include <string.h>

#include <fstream>
#include <iterator>

#include "codec/crc32.h"
#include "extract/little_endian.h"
#include "image/stub_crc.h"
#include "image/text_block.h"

// A missing text block (offset 0) does not count against completeness; entryPointOk stays false
// for files under 64 bytes.
bool ImageInfo::Complete() const {
    return markerOffset >= 0 && config.completeMark != 0 && (!hasTextBlock || textBlockOk) &&
           stubCrcOk && endRecordOk && entryPointOk;
}

namespace {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end sets only eof and fail, which is normal here; only a read error (badbit)
    // makes it fail.
    return !in.bad();
}

} // namespace

bool ReadImageInfo(const std::string& path, ImageInfo* info, std::string* error) {
    if (!ReadWholeFile(path, &info->bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    const std::vector<uint8_t>& b = info->bytes;
    // Offsets in the record are 32-bit, so the search and every bound below stop at 4 GiB.
    uint32_t size = b.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)b.size();
    info->markerOffset = FindMarker(b.data(), size);
    // The whole record must lie in the file before it is copied out.
    if (info->markerOffset < 0 || (uint32_t)info->markerOffset + sizeof(SfxConfig) > size) {
        *error = path + " holds no self-extractor configuration record";
        // Reset so that Complete() stays false for this file.
        info->markerOffset = -1;
        return false;
    }
    memcpy(&info->config, b.data() + info->markerOffset, sizeof(SfxConfig));
    const SfxConfig& c = info->config;

    info->hasTextBlock = c.textBlockOffset != 0;
    // The block lies between textBlockOffset and zipStart: offset 0x5000 with zipStart 0x5028
    // gives 40 bytes, read only when in order, in the file and at most kTextBlockMax.
    if (info->hasTextBlock && c.textBlockOffset <= c.zipStart && c.zipStart <= size &&
        c.zipStart - c.textBlockOffset <= kTextBlockMax) {
        const char* strings[5];
        const char* block = (const char*)b.data() + c.textBlockOffset;
        if (SplitTextBlock(block, c.zipStart - c.textBlockOffset, strings)) {
            info->textBlockOk = true;
            for (int i = 0; i < 5; i++)
                info->strings[i] = strings[i];
        }
    }

    info->stubCrcOk = c.stubCrc == 0;
    BuildCrcTable();
    // The flags go along because they decide whether the PE headers are left out of the CRC.
    if (c.stubCrc != 0 && c.zipStart != 0 && c.zipStart <= size) {
        std::vector<uint8_t> region(b.begin(), b.begin() + c.zipStart);
        uint32_t crc = 0;
        info->stubCrcOk =
            ComputeStubCrc(region.data(), c.zipStart, c.flags, &crc) && crc == c.stubCrc;
    }

    // "PK\x05\x06" is the Zip end of central directory signature; for a multi-disk set it is not
    // looked for.
    info->endRecordOk = c.endRecordOffset == 0 || (c.flags & MultiDiskSet) != 0 ||
                        (size >= 4 && c.endRecordOffset <= size - 4 &&
                         memcmp(b.data() + c.endRecordOffset, "PK\x05\x06", 4) == 0);

    if (size >= 64) {
        // Offset 60 holds the NT header's offset; 248 bytes are signature, file header and a PE32
        // optional header, and +40 is its entry point field.
        uint32_t nt = Le32(b.data() + 60);
        info->entryPointOk =
            nt <= size && size - nt >= 248 && Le32(b.data() + nt + 40) == c.entryPoint;
    }
    return true;
}
