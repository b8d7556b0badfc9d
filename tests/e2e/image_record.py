"""Reading and editing the configuration record of a built image, for cases
the builder does not make (a flag set or cleared by hand, a field or a byte of
the stub changed). An edited image gets its stub CRC computed again, as a
tamperer who knows the algorithm would, so the stub takes it as intact; the
CRC is zlib's, independent of the code under test."""
import struct
import zlib

MARKER = b"KDW\x01sfx\x02"
# Offsets inside the configuration record.
REC_STUB_CRC, REC_ZIP_START, REC_TOTAL, REC_FLAGS = 8, 12, 24, 28
REC_ENTRY_POINT = 54
NT_HEADERS_SIZE = 248

PasswordProtected = 0x100
CrcSkipsPeHeaders = 0x800
MultiDiskSet = 0x1000
DiskFilesNamedExe = 0x8000
FolderHasVariables = 0x2000000
NoArchiverButton = 0x4000000
RecreateDuplicates = 0x8000000


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def put32(data, at, value):
    struct.pack_into("<I", data, at, value)


def record_at(data):
    """Where the image's one configuration record begins."""
    data = bytes(data)
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        raise AssertionError("the image holds no single configuration record")
    return at


def nt_headers_at(data):
    return u32(data, 60)


def read_record(image):
    """(stubCrc, zipStart, flags) of an image file."""
    data = open(image, "rb").read()
    at = record_at(data)
    return u32(data, at + REC_STUB_CRC), u32(data, at + REC_ZIP_START), u32(data, at + REC_FLAGS)


def stub_crc(data, zip_start, flags):
    """The Zip CRC-32 of bytes 0..zipStart-1 with the stubCrc field zeroed,
    from the first byte after the NT headers when CrcSkipsPeHeaders is set."""
    region = bytearray(data[:zip_start])
    put32(region, record_at(region) + REC_STUB_CRC, 0)
    start = nt_headers_at(region) + NT_HEADERS_SIZE if flags & CrcSkipsPeHeaders else 0
    return zlib.crc32(bytes(region[start:])) & 0xFFFFFFFF


def refresh_stub_crc(data):
    """Writes the stub CRC of `data` (a bytearray, changed in place) anew over
    its changed bytes, unless the image has none (the check off)."""
    at = record_at(data)
    if u32(data, at + REC_STUB_CRC) != 0:
        put32(data, at + REC_STUB_CRC,
              stub_crc(data, u32(data, at + REC_ZIP_START), u32(data, at + REC_FLAGS)))


def edit_image(image, edit):
    """Calls edit(data) on the bytes of the image file (a bytearray), writes
    them back with the stub CRC made good again, and answers what edit did."""
    data = bytearray(open(image, "rb").read())
    result = edit(data)
    refresh_stub_crc(data)
    with open(image, "wb") as f:
        f.write(data)
    return result


def patch_flags(image, set_flags=0, clear_flags=0):
    """Sets and clears flag bits of the image's record in place and writes the
    stub CRC anew (unless the image has none); returns the new flags."""
    def edit(data):
        at = record_at(data) + REC_FLAGS
        flags = (u32(data, at) | set_flags) & ~clear_flags
        put32(data, at, flags)
        return flags
    return edit_image(image, edit)
