"""What capsel-stub.exe is as a file: it imports only DLLs that every Windows
has in its system folder, and it holds the configuration record's marker once."""
import struct

from images import STUB

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "msvcrt.dll"}


def imported_dlls(path):
    data = open(path, "rb").read()
    nt = struct.unpack_from("<I", data, 60)[0]
    sections_count = struct.unpack_from("<H", data, nt + 6)[0]
    optional_size = struct.unpack_from("<H", data, nt + 20)[0]
    optional = nt + 24
    import_rva = struct.unpack_from("<I", data, optional + 96 + 8)[0]
    sections = []
    for i in range(sections_count):
        s = optional + optional_size + 40 * i
        vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
        sections.append((rva, max(vsize, raw_size), raw))

    def offset(rva):
        for start, size, raw in sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise AssertionError("RVA 0x%x lies in no section" % rva)

    names, at = [], offset(import_rva)
    while True:
        lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", data, at)
        if name_rva == 0:
            return names
        name_at = offset(name_rva)
        names.append(data[name_at:data.index(b"\0", name_at)].decode().lower())
        at += 20


def test_the_stub_imports_only_system_dlls():
    dlls = imported_dlls(STUB)
    assert dlls, "no import directory found"
    assert set(dlls) <= SYSTEM_DLLS, dlls


def test_the_stub_holds_the_record_marker_once():
    data = open(STUB, "rb").read()
    assert data.count(b"KDW\x01sfx\x02") == 1
