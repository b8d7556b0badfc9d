/*
 * Wraps zlib for raw Deflate (negative window bits, no zlib header or trailer) in two one-shot
 * helpers, each a single Z_FINISH call over the whole buffer, so nothing is streamed in pieces.
 */
#include "tests/support/zlib_streams.h"

#include <gtest/gtest.h>
#include <zlib.h>

Bytes RawDeflate(const Bytes& data, const Compression& c) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, -c.windowBits, c.memLevel, c.strategy), Z_OK);
    Bytes out(deflateBound(&z, (uLong)data.size()) + 16);
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes RawInflate(const Bytes& stream, size_t size) {
    // One spare byte: a stream that decodes to more than size bytes comes back longer than size or
    // as the marker.
    Bytes out(size + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = (Bytef*)stream.data();
    z.avail_in = (uInt)stream.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int r = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    if (r != Z_STREAM_END || z.avail_in != 0) return BytesOf("<not one Deflate stream>");
    return out;
}
