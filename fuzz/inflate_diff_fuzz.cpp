// Differential: the input is data plus compression parameters; zlib makes a
// raw Deflate stream of the data, and the Inflater must give the data back.
//
// Input layout: byte 0 level (mod 10), byte 1 strategy (mod 5), byte 2 window
// bits (9 + mod 7), byte 3 memory level (1 + mod 9), byte 4 a flush mode used
// at a cut point given by byte 5; the rest is the data. Flushes in the middle
// put empty stored blocks and byte alignment into the stream.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "codec/inflate.h"

namespace {

std::vector<uint8_t> Deflate(const uint8_t* data, size_t size, const uint8_t* params) {
    static const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, params[0] % 10, Z_DEFLATED, -(9 + params[2] % 7), 1 + params[3] % 9,
                     params[1] % 5) != Z_OK)
        abort();
    std::vector<uint8_t> out(deflateBound(&z, (uLong)size) + 64);
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    size_t cut = size * params[5] / 256;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = (uInt)cut;
    if (deflate(&z, flushes[params[4] % 5]) == Z_STREAM_ERROR) abort();
    z.avail_in = (uInt)(size - cut);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const size_t kParams = 6;
    if (size < kParams) return 0;
    const uint8_t* data = bytes + kParams;
    size_t length = size - kParams;
    std::vector<uint8_t> stream = Deflate(data, length, bytes);
    std::vector<uint8_t> plain(length + 1);
    uint32_t produced = (uint32_t)plain.size();
    int result = InflateMemory(plain.data(), &produced, stream.data(), (uint32_t)stream.size());
    if (result != 0 || produced != length || memcmp(plain.data(), data, length) != 0) abort();
    return 0;
}
