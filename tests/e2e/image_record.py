"""Reading and patching the configuration record of a built image, for cases
the builder does not make (a flag set or cleared by hand). A patched image gets
its stub CRC computed again, so the stub takes it as intact."""
import struct
import zlib

MARKER = b"KDW\x01sfx\x02"
FLAGS_AT = 28  # offset of the flags in the record
NT_HEADERS_SIZE = 248

PasswordProtected = 0x100
CrcSkipsPeHeaders = 0x800
MultiDiskSet = 0x1000
DiskFilesNamedExe = 0x8000
FolderHasVariables = 0x2000000
NoArchiverButton = 0x4000000


def _record_at(data):
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        raise AssertionError("the image holds no single configuration record")
    return at


def read_record(image):
    """(stubCrc, zipStart, flags) of an image file."""
    data = open(image, "rb").read()
    at = _record_at(data)
    crc, zip_start = struct.unpack_from("<II", data, at + 8)
    return crc, zip_start, struct.unpack_from("<I", data, at + FLAGS_AT)[0]


def stub_crc(data, zip_start, flags):
    """The Zip CRC-32 of bytes 0..zipStart-1 with the stubCrc field zeroed,
    from the first byte after the NT headers when CrcSkipsPeHeaders is set."""
    region = bytearray(data[:zip_start])
    at = _record_at(region)
    region[at + 8:at + 12] = bytes(4)
    start = 0
    if flags & CrcSkipsPeHeaders:
        start = struct.unpack_from("<I", region, 60)[0] + NT_HEADERS_SIZE
    return zlib.crc32(bytes(region[start:])) & 0xFFFFFFFF


def patch_flags(image, set_flags=0, clear_flags=0):
    """Sets and clears flag bits of the image's record in place and writes the
    stub CRC anew (unless the image has none); returns the new flags."""
    data = bytearray(open(image, "rb").read())
    at = _record_at(data)
    crc, zip_start = struct.unpack_from("<II", data, at + 8)
    flags = (struct.unpack_from("<I", data, at + FLAGS_AT)[0] | set_flags) & ~clear_flags
    struct.pack_into("<I", data, at + FLAGS_AT, flags)
    if crc != 0:
        struct.pack_into("<I", data, at + 8, stub_crc(data, zip_start, flags))
    with open(image, "wb") as f:
        f.write(data)
    return flags
